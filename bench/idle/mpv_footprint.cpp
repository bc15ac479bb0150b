// libmpv's own resident memory: loads it as the shell does (dlopen of
// libmpv.so.2), creates and initializes one player with the shell's options,
// sets vo=libmpv and prints the resident set before and after, in KiB:
//   "before AFTER_LOAD AFTER_INIT". No Qt, so nothing else is counted.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

long residentKiB()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%ld", &kib);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

template <typename F> F symbol(void *lib, const char *name) { return reinterpret_cast<F>(dlsym(lib, name)); }

} // namespace

int main(int argc, char **argv)
{
    const char *soname = argc > 1 ? argv[1] : "libmpv.so.2";
    const long before = residentKiB();
    void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", soname, dlerror());
        return 1;
    }
    const long loaded = residentKiB();
    using Create = void *(*)();
    using SetString = int (*)(void *, const char *, const char *);
    using Initialize = int (*)(void *);
    auto create = symbol<Create>(lib, "mpv_create");
    auto setOption = symbol<SetString>(lib, "mpv_set_option_string");
    auto setProperty = symbol<SetString>(lib, "mpv_set_property_string");
    auto initialize = symbol<Initialize>(lib, "mpv_initialize");
    if (!create || !setOption || !setProperty || !initialize) {
        std::fprintf(stderr, "%s lacks the client functions\n", soname);
        return 1;
    }
    void *h = create();
    if (!h)
        return 1;
    for (const char *name : {"load-scripts", "osc", "load-stats-overlay", "load-osd-console", "load-auto-profiles",
                             "input-default-bindings", "input-builtin-bindings", "input-vo-keyboard", "input-terminal"})
        setOption(h, name, "no");
    if (initialize(h) < 0)
        return 1;
    setProperty(h, "vo", "libmpv");
    setProperty(h, "audio-fallback-to-null", "yes");
    std::printf("%ld %ld %ld\n", before, loaded, residentKiB());
    return 0;
}
