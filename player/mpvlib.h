#pragma once
// libmpv, loaded at run time instead of linked: linking it pulls in ~170 shared
// libraries and slows every start, including secondary starts that never play.
// The table below is filled by dlopen() on a worker thread, so that the GUI
// thread goes on while it loads.
//
// Only libmpv's headers are used here, for types and constants.

#include <mpv/client.h>
#include <mpv/render.h>

#include <functional>

namespace mpvlib {

struct Api {
    unsigned long (*client_api_version)();
    const char *(*error_string)(int error);
    mpv_handle *(*create)();
    int (*initialize)(mpv_handle *ctx);
    void (*terminate_destroy)(mpv_handle *ctx);
    int (*set_option_string)(mpv_handle *ctx, const char *name, const char *data);
    int (*set_property)(mpv_handle *ctx, const char *name, mpv_format format, void *data);
    int (*get_property)(mpv_handle *ctx, const char *name, mpv_format format, void *data);
    int (*command_node)(mpv_handle *ctx, mpv_node *args, mpv_node *result);
    int (*observe_property)(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format);
    mpv_event *(*wait_event)(mpv_handle *ctx, double timeout);
    void (*set_wakeup_callback)(mpv_handle *ctx, void (*cb)(void *d), void *d);
    void (*free_node_contents)(mpv_node *node);
    int (*request_log_messages)(mpv_handle *ctx, const char *min_level);
    int (*hook_add)(mpv_handle *ctx, uint64_t reply_userdata, const char *name, int priority);
    int (*hook_continue)(mpv_handle *ctx, uint64_t id);
    void (*wakeup)(mpv_handle *ctx);
    // Further clients of one player instance (player observers, playerobserver.h).
    mpv_handle *(*create_client)(mpv_handle *ctx, const char *name);
    void (*destroy)(mpv_handle *ctx);

    int (*render_context_create)(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params);
    void (*render_context_set_update_callback)(mpv_render_context *ctx, mpv_render_update_fn callback,
                                               void *callback_ctx);
    int (*render_context_render)(mpv_render_context *ctx, mpv_render_param *params);
    uint64_t (*render_context_update)(mpv_render_context *ctx);
    void (*render_context_free)(mpv_render_context *ctx);
};

// Starts loading libmpv on a worker thread. Call from the GUI thread, only in
// the primary instance. Further calls do nothing.
void preloadAsync();

// The loaded table, or null if libmpv could not be loaded (the reason is
// logged once). Blocks until loading has finished; starts it if nobody did.
// Callable from any thread.
const Api *api();

// Says that preloadAsync() will be called later: until loading has finished,
// loading() is true and whenLoaded() waits for it. The dynamic loader takes
// one library at a time, so libmpv's ~170 libraries loading beside the web
// engine's and the document's would hold those up rather than overlap them;
// the program starts loading once its page is in.
void preloadLater();

// Whether loading is announced or running and has not finished; never blocks.
bool loading();

// Runs `call` once loading has finished: at once on this thread if loading is
// neither announced nor running, else on the loading thread when it ends.
void whenLoaded(std::function<void()> call);

// Called after a player instance has started and after one has ended, on
// the thread that did it. libmpv with its terminal on installs signal
// handlers of its own at the start and resets them to the default at the
// end; the program puts its own back here.
void setInstanceHook(void (*hook)());
void runInstanceHook();

// Loads from `soname` instead of "libmpv.so.2". Only has an effect before
// loading has started; returns whether it took effect. For tests.
bool setLibraryName(const char *soname);

} // namespace mpvlib
