// The OpenGL entry points beyond 1.1 that the toolkit calls itself (the
// package's renderer loads its own): framebuffer objects, for the kept
// picture of the window and for screenshots, and the window system's copy of
// part of the back buffer to the window.
#pragma once

#include <SDL_opengl.h>

namespace hm::app::toolkit {

struct GlApi {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
};

// Null when the driver has no framebuffer objects. Loaded on first use; the
// addresses do not depend on the context that is current.
const GlApi* gl_api();

// Copies rectangles of the current context's back buffer to its window
// without a swap (GLX_MESA_copy_sub_buffer), so a frame that changed a few
// pixels sends only those to the display.
class WindowCopy {
public:
    // Looks for the extension on the context current now; without it (or
    // with no GLX context, as under EGL or Wayland) available() stays false.
    void load();
    bool available() const { return copy_ != nullptr; }
    // `x`, `y` from the window's bottom-left corner, as OpenGL counts.
    void copy(int x, int y, int width, int height) const;
    // The window's size as the X server has it now (a round trip): it can
    // differ from the one the program has been told of, and the driver
    // sizes its buffers, and places a copied rectangle, by this one.
    bool window_size(int& width, int& height) const;

private:
    using CopyFn = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
    CopyFn copy_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

}  // namespace hm::app::toolkit
