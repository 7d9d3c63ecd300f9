/*
 * Looks up OpenGL and GLX functions by name at run time through SDL and offers them in two ways.
 * The framebuffer functions fill one table for the whole process, which is handed out only when it
 * is complete. The partial window copy is found separately, after checks that X11 and GLX are in
 * use and that the extension is announced. Its load() has to succeed before copy() or
 * window_size() does anything, because both test the copy pointer first.
 */
#include "app/toolkit/gl_api.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstring>

namespace hm::app::toolkit {

namespace {

template <typename F>
F load_as(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

bool load(GlApi& api) {
    api.gen_framebuffers = load_as<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    api.bind_framebuffer = load_as<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    api.delete_framebuffers = load_as<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    api.framebuffer_texture = load_as<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D");
    api.gen_renderbuffers = load_as<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    api.bind_renderbuffer = load_as<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    api.delete_renderbuffers = load_as<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
    api.renderbuffer_storage = load_as<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    api.framebuffer_renderbuffer = load_as<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    api.check_status = load_as<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
    api.blit = load_as<PFNGLBLITFRAMEBUFFERPROC>("glBlitFramebuffer");
    return api.gen_framebuffers && api.bind_framebuffer && api.delete_framebuffers &&
           api.framebuffer_texture && api.gen_renderbuffers && api.bind_renderbuffer &&
           api.delete_renderbuffers && api.renderbuffer_storage && api.framebuffer_renderbuffer &&
           api.check_status && api.blit;
}

// A name in a space-separated list of extensions, whole.
bool has_extension(const char* list, const char* name) {
    // Only a whole word counts: "GLX_A" is not found in "GLX_AB GLX_CA", where the first hit is
    // followed by 'B'. After a rejected hit the search goes on behind it, which stays within the
    // string because n characters matched.
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

}  // namespace

const GlApi* gl_api() {
    static GlApi api;
    // Runs once, on the first call, and a failure is kept as well: later calls return null without
    // trying again.
    static const bool loaded = load(api);
    return loaded ? &api : nullptr;
}

void WindowCopy::load() {
    // Cleared first, so that a second load() that returns early leaves the copy unavailable
    // instead of keeping the pointer of an earlier context.
    copy_ = nullptr;
    if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0) return;
    // SDL may have made the context with EGL: then there is no current GLX
    // context, and nothing here applies.
    using CurrentContextFn = void* (*)();
    using CurrentDisplayFn = Display* (*)();
    using CurrentDrawableFn = unsigned long (*)();
    using ExtensionsFn = const char* (*)(Display*, int);
    const auto current_context = load_as<CurrentContextFn>("glXGetCurrentContext");
    const auto current_display = load_as<CurrentDisplayFn>("glXGetCurrentDisplay");
    const auto current_drawable = load_as<CurrentDrawableFn>("glXGetCurrentDrawable");
    const auto extensions = load_as<ExtensionsFn>("glXQueryExtensionsString");
    if (!current_context || !current_display || !current_drawable || !extensions || !current_context())
        return;
    Display* display = current_display();
    const unsigned long drawable = current_drawable();
    if (!display || !drawable) return;
    const char* list = extensions(display, DefaultScreen(display));
    // The name has to be in the extension list because GLX may return a non-null address even for
    // a function the driver does not support.
    if (!list || !has_extension(list, "GLX_MESA_copy_sub_buffer")) return;
    copy_ = load_as<CopyFn>("glXCopySubBufferMESA");
    display_ = display;
    drawable_ = drawable;
}

void WindowCopy::copy(int x, int y, int width, int height) const {
    if (copy_ && width > 0 && height > 0) copy_(display_, drawable_, x, y, width, height);
}

// Leaves width and height untouched when it returns false.
bool WindowCopy::window_size(int& width, int& height) const {
    if (!copy_) return false;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(static_cast<Display*>(display_), drawable_, &root, &x, &y, &w, &h, &border, &depth))
        return false;
    width = int(w), height = int(h);
    return true;
}

}  // namespace hm::app::toolkit
