// Showing a frame without rasterising what did not change.
//
// Each frame's draw data is compared with the previous frame's, triangle by
// triangle; only the framebuffer rectangles where a triangle appeared, went
// or changed are cleared and drawn again, by the triangles that may reach
// them, each command cut to the rectangle by the scissor. Where the window
// system can copy part of the back buffer to the window, the window keeps
// the picture: the rectangles are drawn into the back buffer and copied to
// it, nothing else. Otherwise the picture is kept in an offscreen image,
// which is copied whole to the window and swapped. A frame that changes no
// pixel is not drawn or shown at all. The pixels are exactly those of
// drawing the whole frame: a pixel that no changed triangle touches is
// covered by the same triangles, in the same order, with the same clip, as
// before.
//
// Where the same rectangle changes frame after frame (a playing card's
// waveform, a pulse), what lies under the moving triangles (the scene, the
// panels, the card) is kept too: the rectangle's pixels as they stand
// before its first changed triangle are copied aside, and a later frame
// whose triangles up to there are the same puts the copy back and draws
// only the rest. The copy is exactly what those triangles drew, so the
// pixels stay those of the whole frame.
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

// Whether two frames can be compared triangle by triangle: the same lists
// in the same order, the same display and scale, no callbacks.
bool comparable(const FrameCopy& before, const FrameCopy& after);

// The rectangles of a `width` × `height` framebuffer whose pixels may differ
// between `before` and `after` (none when they draw the same); the whole
// framebuffer when the lists, their order or the geometry's scale differ.
// `changed`, when given and the frames are comparable, gets a flag for
// each triangle of each list of `after`: set where it is not the same as
// in `before`.
std::vector<PixelRect> changed_rects(const FrameCopy& before, const FrameCopy& after, int width, int height,
                                     std::vector<std::vector<uint8_t>>* changed = nullptr);

class WindowCopy;

class Presenter {
public:
    Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;
    ~Presenter();

    // What a frame's draw left for the window.
    enum class Shown {
        Nothing,  // no pixel changed: nothing was drawn, the window still shows the frame
        Copied,   // the changed rectangles were copied to the window already
        Swap,     // the whole picture is in the back buffer, to be swapped
    };
    // With a copy that is available, a frame that changed part of the
    // picture copies just that part to the window instead of asking for a
    // swap. Not owned; null (the default) swaps every drawn frame.
    void set_window_copy(const WindowCopy* copy) { window_copy_ = copy; }
    // Brings the kept image up to `data` and puts what changed into the
    // bound window's framebuffer.
    Shown draw(ImDrawData* data, int fb_width, int fb_height, const std::array<float, 4>& clear);
    // The next frame is drawn whole and swapped (a texture's pixels changed,
    // the window was exposed); what was kept aside is dropped.
    void invalidate();
    // What the last draw redrew (for tests and traces).
    const std::vector<PixelRect>& last_rects() const { return last_rects_; }
    // How many of those rectangles the last draw began from a kept copy of
    // what lies under their changes.
    int last_kept() const { return last_kept_; }
    // Reads the kept image (RGBA, top row first) for tests; empty without one
    // (as when the window keeps the picture).
    std::vector<uint8_t> read_pixels() const;
    // Drops the OpenGL objects; the context must be current.
    void release();

private:
    // A triangle as one rectangle's pass draws it: its texture, its
    // command's scissor met with the rectangle, its corners.
    struct Piece {
        ImTextureID texture;
        PixelRect scissor;
        ImDrawVert corners[3];
    };
    // One command's triangles met with one rectangle.
    struct Cut {
        const ImDrawList* list;
        ImTextureID texture;
        unsigned vtx_offset;
        PixelRect scissor;
        ImVec4 clip;
    };
    // A triangle of a rectangle's pass: its cut and its first index.
    struct Step {
        uint32_t cut;
        uint32_t first;
        bool changed;  // not the same as in the frame before
    };
    // A rectangle's pixels as they stood before its first changed triangle,
    // with the triangles that drew them.
    struct Kept {
        PixelRect rect;
        std::array<float, 4> clear;
        std::vector<Piece> under;
        unsigned texture = 0;
        int width = 0, height = 0;
        long used = 0;  // the draw that last made or began from it
    };

    bool ensure_target(int width, int height);
    void draw_whole(ImDrawData* data, const std::array<float, 4>& clear);
    // Gathers, for each of `rects`, the triangles that may touch it in the
    // order they are drawn; false when a clip cannot be cut to one exactly
    // (or the data holds what cannot be cut at all).
    bool gather(const ImDrawData& data, const std::vector<PixelRect>& rects);
    Piece piece(const Step& s) const;
    // Puts into part_ the steps [from, to) of each rectangle's pass, each
    // after the copy in kept_ that `under` names for it (if any).
    void build_part(const ImDrawData& data, const std::vector<PixelRect>& rects,
                    const std::vector<size_t>& from, const std::vector<size_t>& to,
                    const std::vector<size_t>* under = nullptr);
    void render_part(ImDrawData* data);
    // The rectangles whose kept copy fits this frame put it back, the others
    // are cleared; their passes are drawn, and rectangles that changed in
    // the frame before too (and the whole window, whenever it is one of
    // them) keep what lies under their first change. False, and nothing
    // drawn, when gather fails.
    bool draw_rects(ImDrawData* data, const std::vector<PixelRect>& rects, const std::array<float, 4>& clear,
                    unsigned target);
    // Copies `r` of the framebuffer `target` into the texture of `k`.
    void copy_kept(Kept& k, const PixelRect& r, unsigned target);
    void drop_kept();

    FrameCopy shown_, next_;
    // Per list of the frame being drawn, which of its triangles changed.
    std::vector<std::vector<uint8_t>> changed_;
    std::vector<Cut> cuts_;
    // For each rectangle being drawn, the clip that gives the renderer
    // exactly it as its scissor.
    std::vector<ImVec4> rect_clips_;
    std::vector<std::vector<Step>> passes_;  // one per rectangle
    // The triangles near the rectangles being redrawn, copied out of the
    // frame's lists so the renderer is sent those alone.
    ImDrawList part_{nullptr};
    std::vector<PixelRect> last_rects_, rects_before_;
    std::vector<Kept> kept_;
    long draws_ = 0;
    int last_kept_ = 0;
    const WindowCopy* window_copy_ = nullptr;
    unsigned fbo_ = 0, texture_ = 0, kept_fbo_ = 0;
    int width_ = 0, height_ = 0;
    bool whole_ = true;
};

}  // namespace hm::app::toolkit
