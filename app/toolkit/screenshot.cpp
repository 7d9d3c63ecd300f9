/*
 * Draws a frame into a temporary framebuffer backed by a colour renderbuffer and returns its
 * pixels as RGBA. The driver's functions and the size are checked before any OpenGL object exists;
 * after that, success and failure leave through the same cleanup. Rows come back bottom-up, so
 * flip_rows reorders them before the image is returned.
 */
#include "app/toolkit/screenshot.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstring>

#include "app/toolkit/gl_api.h"

namespace hm::app::toolkit {

void flip_rows(Image& image) {
    size_t stride = size_t(image.width) * 4;
    if (stride == 0) return;
    std::vector<uint8_t> row(stride);
    // Swaps pairs from the outside in; with 5 rows, 0 and 4 then 1 and 3 change places and row 2
    // stays.
    for (int y = 0; y < image.height / 2; ++y) {
        uint8_t* a = image.rgba.data() + size_t(y) * stride;
        uint8_t* b = image.rgba.data() + size_t(image.height - 1 - y) * stride;
        std::memcpy(row.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, row.data(), stride);
    }
}

core::Result<Image> capture_draw_data(ImDrawData* draw_data, int width, int height,
                                      const std::array<float, 4>& clear) {
    const GlApi* gl = gl_api();
    if (!gl) return core::make_error("the OpenGL driver has no framebuffer objects");
    const GlApi& api = *gl;
    if (width <= 0 || height <= 0) return core::make_error("the window has no size");

    // Errors left by earlier calls are drained, or the check after the read would blame them on
    // this capture.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous_fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fbo);
    GLuint fbo = 0, color = 0;
    api.gen_framebuffers(1, &fbo);
    api.bind_framebuffer(GL_FRAMEBUFFER, fbo);
    api.gen_renderbuffers(1, &color);
    api.bind_renderbuffer(GL_RENDERBUFFER, color);
    api.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    api.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);

    core::Result<Image> result = core::make_error("the offscreen framebuffer is incomplete");
    if (api.check_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, width, height);
        // glClear obeys the scissor, so one left enabled would keep parts of the image uncleared.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(draw_data);
        glFinish();
        Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(size_t(width) * size_t(height) * 4);
        // Rows must be packed tightly to fit the buffer: at width 3 an alignment of 8 would
        // stretch 12 bytes to 16.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        if (glGetError() == GL_NO_ERROR) {
            flip_rows(image);
            result = std::move(image);
        } else {
            result = core::make_error("reading the framebuffer failed");
        }
    }
    api.bind_framebuffer(GL_FRAMEBUFFER, GLuint(previous_fbo));
    api.delete_renderbuffers(1, &color);
    api.delete_framebuffers(1, &fbo);
    return result;
}

}  // namespace hm::app::toolkit
