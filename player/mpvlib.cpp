/*
 * Loads libmpv with dlopen() once per process, on a thread of its own, and publishes its function
 * table. The first preloadAsync() or api() starts the load under g_startMutex; load() then fills
 * one static table or gives null. The result travels two ways: through g_loaded for callers that
 * arrive during the load, and through g_table with g_finished for later ones. A failure is
 * published like a success, as null, and is not retried.
 */
#include "mpvlib.h"
#include "playerlog.h"

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace mpvlib {
namespace {

std::mutex g_startMutex;
bool g_started = false;
std::string g_soname = "libmpv.so.2";
std::shared_future<const Api *> g_loaded;
std::atomic<void (*)()> g_instanceHook{nullptr};
bool g_announced = false; // under g_startMutex
// Written under g_startMutex; read without it by api(), which runs per frame
// and per call, once loading is over.
std::atomic<bool> g_finished{false};
const Api *g_table = nullptr; // set before g_finished
std::vector<std::function<void()>> g_waiting; // under g_startMutex

const Api *load(std::string soname)
{
    // Kept open for the life of the process: libmpv starts threads of its own.
    void *lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        qCWarning(lcPlayer, "could not load %s: %s", soname.c_str(), why ? why : "unknown error");
        return nullptr;
    }

    // Static, so the pointer outlives the loading thread; g_started lets load() run only once, so
    // nothing rewrites the table later.
    static Api table;
    bool complete = true;
    // Goes on after a missing symbol, so that one run logs every name the library lacks.
    auto bind = [&](auto &slot, const char *symbol) {
        void *fn = dlsym(lib, symbol);
        if (!fn) {
            qCWarning(lcPlayer, "could not load %s: %s is missing", soname.c_str(), symbol);
            complete = false;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(fn);
    };
    bind(table.client_api_version, "mpv_client_api_version");
    bind(table.error_string, "mpv_error_string");
    bind(table.create, "mpv_create");
    bind(table.initialize, "mpv_initialize");
    bind(table.terminate_destroy, "mpv_terminate_destroy");
    bind(table.set_option_string, "mpv_set_option_string");
    bind(table.set_property, "mpv_set_property");
    bind(table.get_property, "mpv_get_property");
    bind(table.command_node, "mpv_command_node");
    bind(table.observe_property, "mpv_observe_property");
    bind(table.wait_event, "mpv_wait_event");
    bind(table.set_wakeup_callback, "mpv_set_wakeup_callback");
    bind(table.free_node_contents, "mpv_free_node_contents");
    bind(table.request_log_messages, "mpv_request_log_messages");
    bind(table.hook_add, "mpv_hook_add");
    bind(table.hook_continue, "mpv_hook_continue");
    bind(table.wakeup, "mpv_wakeup");
    bind(table.create_client, "mpv_create_client");
    bind(table.destroy, "mpv_destroy");
    bind(table.render_context_create, "mpv_render_context_create");
    bind(table.render_context_set_update_callback, "mpv_render_context_set_update_callback");
    bind(table.render_context_render, "mpv_render_context_render");
    bind(table.render_context_update, "mpv_render_context_update");
    bind(table.render_context_free, "mpv_render_context_free");
    if (!complete)
        return nullptr;

    // The structures in the headers we were built with must match the library's.
    const unsigned long version = table.client_api_version();
    // The upper 16 bits hold the major version and must be equal; the minor may differ. 0x20003 is
    // 2.3 and passes with headers of 2.1, since both shift to 2.
    if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        qCWarning(lcPlayer, "could not load %s: client API %lu.%lu, built for %lu.x", soname.c_str(), version >> 16,
                  version & 0xffff, MPV_CLIENT_API_VERSION >> 16);
        return nullptr;
    }
    return &table;
}

// The caller holds g_startMutex. The loading thread needs it to publish, so g_loaded is assigned
// before g_finished can become true.
void startLocked()
{
    if (g_started)
        return;
    g_started = true;
    g_loaded = std::async(std::launch::async, [soname = g_soname] {
                   const Api *table = load(soname);
                   std::vector<std::function<void()>> waiting;
                   {
                       std::lock_guard<std::mutex> lock(g_startMutex);
                       // Set before the release store, which pairs with the acquire in api():
                       // whoever sees g_finished true also sees the table.
                       g_table = table;
                       g_finished.store(true, std::memory_order_release);
                       waiting.swap(g_waiting);
                   }
                   // Run without the mutex, because a call may use whenLoaded() or loading(),
                   // which lock it. The future is ready only after these calls return, so none may
                   // wait for a thread blocked in api().
                   for (auto &call : waiting)
                       call();
                   return table;
               }).share();
}

// Announced or running, and not finished; under g_startMutex.
bool loadingLocked() { return (g_started || g_announced) && !g_finished; }

} // namespace

void preloadAsync()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    startLocked();
}

const Api *api()
{
    if (g_finished.load(std::memory_order_acquire))
        return g_table;
    std::shared_future<const Api *> loaded;
    {
        std::lock_guard<std::mutex> lock(g_startMutex);
        startLocked();
        loaded = g_loaded;
    }
    // Waits with the mutex released; holding it would keep the loading thread from ever finishing.
    return loaded.get();
}

void preloadLater()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_announced = true;
}

bool loading()
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    return loadingLocked();
}

void whenLoaded(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(g_startMutex);
        // Tested and queued under the lock that swaps g_waiting out, so a call is either in that
        // batch or runs below, never lost.
        if (loadingLocked()) {
            g_waiting.push_back(std::move(call));
            return;
        }
    }
    call();
}

void setInstanceHook(void (*hook)()) { g_instanceHook = hook; }

void runInstanceHook()
{
    if (auto hook = g_instanceHook.load())
        hook();
}

bool setLibraryName(const char *soname)
{
    std::lock_guard<std::mutex> lock(g_startMutex);
    // An announcement alone does not block the change; only a started load has already copied the
    // name.
    if (g_started || !soname)
        return false;
    g_soname = soname;
    return true;
}

} // namespace mpvlib
