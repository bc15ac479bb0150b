// A stand-in libmpv.so.2 for tests: found first on LD_LIBRARY_PATH, it
// forwards every libmpv function to the real library and records what
// mpv_render_context_create was given, and which OpenGL context was current
// then, as one JSON line appended to $VELMORA_RENDER_PARAMS_LOG.
//
// The player opens "libmpv.so.2" by name and looks each function up in it, so
// a preloaded symbol would never be seen: the stand-in has to be that library.
// Forwarding is by a jump through a pointer, which keeps every signature as
// the real library has it (x86-64 only).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mpv/render.h>
#include <mpv/render_gl.h>

#ifndef REAL_LIBMPV
#error "REAL_LIBMPV must name the real library's path"
#endif

#define FORWARD(name)                                                                                                  \
    __attribute__((visibility("hidden"))) void *real_##name;                                                           \
    __asm__(".globl " #name "\n.type " #name ",@function\n" #name ":\n\tjmp *real_" #name "(%rip)\n");
#include "forwarded.inc"
#undef FORWARD

static void *real;
static int (*real_create)(mpv_render_context **, mpv_handle *, mpv_render_param *);

__attribute__((constructor)) static void bindReal(void)
{
    real = dlopen(REAL_LIBMPV, RTLD_NOW | RTLD_LOCAL);
    if (!real) {
        fprintf(stderr, "recordingmpv: %s\n", dlerror());
        abort();
    }
#define FORWARD(name) real_##name = dlsym(real, #name);
#include "forwarded.inc"
#undef FORWARD
    real_create =
        (int (*)(mpv_render_context **, mpv_handle *, mpv_render_param *))dlsym(real, "mpv_render_context_create");
}

// A function of a library the process has already loaded, or null.
static void *loaded(const char *lib, const char *symbol)
{
    void *h = dlopen(lib, RTLD_NOW | RTLD_NOLOAD);
    return h ? dlsym(h, symbol) : NULL;
}

static void jsonString(FILE *f, const char *s)
{
    fputc('"', f);
    for (; s && *s; ++s) {
        if (*s == '"' || *s == '\\')
            fputc('\\', f);
        if ((unsigned char)*s >= 0x20)
            fputc(*s, f);
    }
    fputc('"', f);
}

__attribute__((visibility("default"))) int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv,
                                                                     mpv_render_param *params)
{
    const char *api = NULL;
    void *x11 = NULL, *wl = NULL;
    int glInit = 0;
    for (mpv_render_param *p = params; p && p->type != MPV_RENDER_PARAM_INVALID; ++p) {
        if (p->type == MPV_RENDER_PARAM_API_TYPE)
            api = (const char *)p->data;
        else if (p->type == MPV_RENDER_PARAM_X11_DISPLAY)
            x11 = p->data;
        else if (p->type == MPV_RENDER_PARAM_WL_DISPLAY)
            wl = p->data;
        else if (p->type == MPV_RENDER_PARAM_OPENGL_INIT_PARAMS)
            glInit = p->data != NULL;
    }
    // Proves the pointers are live displays, not just non-null.
    const char *x11Name = NULL;
    if (x11) {
        char *(*displayString)(void *) = (char *(*)(void *))loaded("libX11.so.6", "XDisplayString");
        x11Name = displayString ? displayString(x11) : NULL;
    }
    int wlFd = -1;
    if (wl) {
        int (*getFd)(void *) = (int (*)(void *))loaded("libwayland-client.so.0", "wl_display_get_fd");
        wlFd = getFd ? getFd(wl) : -1;
    }
    void *(*eglCurrent)(void) = (void *(*)(void))loaded("libEGL.so.1", "eglGetCurrentContext");
    void *(*glxCurrent)(void) = (void *(*)(void))loaded("libGLX.so.0", "glXGetCurrentContext");
    const int egl = eglCurrent && eglCurrent() != NULL;
    const int glx = glxCurrent && glxCurrent() != NULL;

    const int rc = real_create(res, mpv, params);

    const char *path = getenv("VELMORA_RENDER_PARAMS_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f) {
        fprintf(f, "{\"api\":");
        jsonString(f, api);
        fprintf(f, ",\"glInit\":%s,\"x11Display\":", glInit ? "true" : "false");
        if (x11Name)
            jsonString(f, x11Name);
        else
            fprintf(f, x11 ? "\"(not a display)\"" : "null");
        fprintf(f, ",\"wlDisplay\":%s,\"wlFd\":%d,\"egl\":%s,\"glx\":%s,\"result\":%d}\n", wl ? "true" : "false", wlFd,
                egl ? "true" : "false", glx ? "true" : "false", rc);
        fclose(f);
    }
    return rc;
}
