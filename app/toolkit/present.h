// Showing a frame without rasterising what did not change.
//
// The window's picture is kept in an offscreen image between frames. Each
// frame's draw data is compared with the previous frame's, triangle by
// triangle; only the framebuffer rectangles where a triangle appeared,
// went or changed are cleared and drawn again (the whole draw data, cut to
// each rectangle by the scissor), and the kept image is copied to the
// window. A frame that changes no pixel is not drawn or shown at all. The
// pixels are exactly those of drawing the whole frame: a pixel that no
// changed triangle touches is covered by the same triangles, in the same
// order, with the same clip, as before.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <vector>

namespace hm::app::toolkit {

// Framebuffer pixels, top-down, half-open: x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect&) const = default;
};

// A copy of a frame's draw data, kept to compare the next frame with.
struct FrameCopy {
    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vtx_offset, idx_offset, elem_count;
    };
    struct Triangle {
        uint32_t command;
        uint32_t first_index;
    };
    struct List {
        const void* owner = nullptr;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
        std::vector<Triangle> triangles;
    };
    std::vector<List> lists;
    size_t list_count = 0;  // lists in use (the vectors above are reused)
    ImVec2 display_pos{0, 0}, display_size{0, 0}, scale{1, 1};
    bool has_callbacks = false;

    void assign(const ImDrawData& data);
};

// The scissor the OpenGL 3 renderer sets for a clip rectangle, in top-down
// framebuffer pixels (its integer truncations included).
PixelRect renderer_scissor(const ImVec4& clip, ImVec2 display_pos, ImVec2 scale, int fb_height);

// A clip rectangle for which the renderer sets exactly `rect` as its
// scissor; false when floating point offers none near it.
bool clip_for_scissor(const PixelRect& rect, ImVec2 display_pos, ImVec2 scale, int fb_height, ImVec4& clip);

// The rectangles of a `width` × `height` framebuffer whose pixels may differ
// between `before` and `after` (none when they draw the same); the whole
// framebuffer when the lists, their order or the geometry's scale differ.
std::vector<PixelRect> changed_rects(const FrameCopy& before, const FrameCopy& after, int width, int height);

class Presenter {
public:
    Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;
    ~Presenter();

    // Brings the kept image up to `data` and copies it to the bound window's
    // framebuffer. False when no pixel changed: nothing was drawn, and the
    // window still shows the frame, so there is nothing to swap.
    bool draw(ImDrawData* data, int fb_width, int fb_height, const std::array<float, 4>& clear);
    // The next frame is drawn whole (a texture's pixels changed, the window
    // was exposed).
    void invalidate() { whole_ = true; }
    // What the last draw redrew (for tests and traces).
    const std::vector<PixelRect>& last_rects() const { return last_rects_; }
    // Reads the kept image (RGBA, top row first) for tests; empty without one.
    std::vector<uint8_t> read_pixels() const;
    // Drops the OpenGL objects; the context must be current.
    void release();

private:
    bool ensure_target(int width, int height);
    // False (and nothing drawn) when a clip cannot be cut to `rect` exactly.
    bool draw_rect(ImDrawData* data, const PixelRect& rect, const std::array<float, 4>& clear);

    FrameCopy shown_, next_;
    std::vector<PixelRect> last_rects_;
    unsigned fbo_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    bool whole_ = true;
};

}  // namespace hm::app::toolkit
