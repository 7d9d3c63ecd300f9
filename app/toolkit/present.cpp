#include "app/toolkit/present.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hm::app::toolkit {

namespace {

// Changed areas are gathered on a grid of tiles of this many pixels, so a
// frame redraws a handful of rectangles however many triangles moved.
constexpr int kTile = 32;
// More rectangles than this are drawn as their bounding box: every
// rectangle is one pass over the whole draw data.
constexpr size_t kMostRects = 6;

bool same_command(const FrameCopy::Command& a, const FrameCopy::Command& b) {
    return a.clip.x == b.clip.x && a.clip.y == b.clip.y && a.clip.z == b.clip.z && a.clip.w == b.clip.w &&
           a.texture == b.texture;
}

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

const ImDrawVert& corner(const FrameCopy::List& list, const FrameCopy::Triangle& t, int k) {
    const FrameCopy::Command& c = list.commands[t.command];
    return list.vertices[c.vtx_offset + list.indices[t.first_index + k]];
}

bool same_triangle(const FrameCopy::List& a, size_t i, const FrameCopy::List& b, size_t j) {
    const FrameCopy::Triangle& ta = a.triangles[i];
    const FrameCopy::Triangle& tb = b.triangles[j];
    if (!same_command(a.commands[ta.command], b.commands[tb.command])) return false;
    for (int k = 0; k < 3; ++k)
        if (!same_vertex(corner(a, ta, k), corner(b, tb, k))) return false;
    return true;
}

bool same_list(const FrameCopy::List& a, const FrameCopy::List& b) {
    if (a.vertices.size() != b.vertices.size() || a.indices.size() != b.indices.size() ||
        a.commands.size() != b.commands.size())
        return false;
    for (size_t i = 0; i < a.commands.size(); ++i) {
        const auto& ca = a.commands[i];
        const auto& cb = b.commands[i];
        if (!same_command(ca, cb) || ca.vtx_offset != cb.vtx_offset || ca.idx_offset != cb.idx_offset ||
            ca.elem_count != cb.elem_count)
            return false;
    }
    return std::memcmp(a.indices.data(), b.indices.data(), a.indices.size() * sizeof(ImDrawIdx)) == 0 &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0;
}

// Tiles touched by the changed triangles.
class TileGrid {
public:
    TileGrid(int width, int height)
        : width_(width), height_(height), cols_((width + kTile - 1) / kTile), rows_((height + kTile - 1) / kTile),
          marked_(size_t(cols_) * size_t(rows_), 0) {}

    // The pixels a triangle of `list` may touch: its bounding box, cut to the
    // scissor of its command.
    void mark_triangle(const FrameCopy& frame, const FrameCopy::List& list, const FrameCopy::Triangle& t) {
        const FrameCopy::Command& c = list.commands[t.command];
        const PixelRect scissor = renderer_scissor(c.clip, frame.display_pos, frame.scale, height_);
        float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (int k = 0; k < 3; ++k) {
            const ImVec2 p = corner(list, t, k).pos;
            const float x = (p.x - frame.display_pos.x) * frame.scale.x;
            const float y = (p.y - frame.display_pos.y) * frame.scale.y;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        if (!(x0 <= x1 && y0 <= y1)) {  // not a number: take the scissor
            mark(scissor);
            return;
        }
        PixelRect box;
        box.x0 = int(std::max(std::floor(x0) - 1.0f, float(scissor.x0)));
        box.y0 = int(std::max(std::floor(y0) - 1.0f, float(scissor.y0)));
        box.x1 = int(std::min(std::ceil(x1) + 1.0f, float(scissor.x1)));
        box.y1 = int(std::min(std::ceil(y1) + 1.0f, float(scissor.y1)));
        mark(box);
    }

    void mark(PixelRect r) {
        r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
        r.x1 = std::min(r.x1, width_), r.y1 = std::min(r.y1, height_);
        if (r.empty()) return;
        for (int ty = r.y0 / kTile; ty <= (r.y1 - 1) / kTile; ++ty)
            for (int tx = r.x0 / kTile; tx <= (r.x1 - 1) / kTile; ++tx) marked_[size_t(ty) * cols_ + tx] = 1;
    }

    // Runs of marked tiles per row, joined with the same run of the row
    // above; the bounding box when that gives too many.
    std::vector<PixelRect> rects() const {
        std::vector<PixelRect> out, open;
        for (int ty = 0; ty < rows_; ++ty) {
            std::vector<PixelRect> row;
            for (int tx = 0; tx < cols_;) {
                if (!marked_[size_t(ty) * cols_ + tx]) {
                    ++tx;
                    continue;
                }
                int end = tx;
                while (end < cols_ && marked_[size_t(ty) * cols_ + end]) ++end;
                row.push_back({tx * kTile, ty * kTile, std::min(end * kTile, width_), std::min((ty + 1) * kTile, height_)});
                tx = end;
            }
            std::vector<PixelRect> still_open;
            for (PixelRect& r : row) {
                auto above = std::find_if(open.begin(), open.end(), [&](const PixelRect& o) {
                    return o.x0 == r.x0 && o.x1 == r.x1 && o.y1 == r.y0;
                });
                if (above != open.end()) {
                    r.y0 = above->y0;
                    open.erase(above);
                }
                still_open.push_back(r);
            }
            out.insert(out.end(), open.begin(), open.end());
            open = std::move(still_open);
        }
        out.insert(out.end(), open.begin(), open.end());
        if (out.size() > kMostRects) {
            PixelRect box = out.front();
            for (const PixelRect& r : out)
                box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
            out = {box};
        }
        return out;
    }

private:
    int width_, height_, cols_, rows_;
    std::vector<uint8_t> marked_;
};

void mark_changes(TileGrid& grid, const FrameCopy& before, const FrameCopy::List& a, const FrameCopy& after,
                  const FrameCopy::List& b) {
    if (same_list(a, b)) return;
    const size_t na = a.triangles.size(), nb = b.triangles.size();
    if (na == nb) {
        for (size_t i = 0; i < na; ++i)
            if (!same_triangle(a, i, b, i)) {
                grid.mark_triangle(before, a, a.triangles[i]);
                grid.mark_triangle(after, b, b.triangles[i]);
            }
        return;
    }
    // Triangles came or went: what lies between the common start and the
    // common end changed.
    const size_t shorter = std::min(na, nb);
    size_t head = 0;
    while (head < shorter && same_triangle(a, head, b, head)) ++head;
    size_t tail = 0;
    while (tail < shorter - head && same_triangle(a, na - 1 - tail, b, nb - 1 - tail)) ++tail;
    for (size_t i = head; i < na - tail; ++i) grid.mark_triangle(before, a, a.triangles[i]);
    for (size_t i = head; i < nb - tail; ++i) grid.mark_triangle(after, b, b.triangles[i]);
}

// ---- OpenGL entry points beyond 1.1, as the screenshot reads them

struct GlApi {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;

    bool load() {
        auto get = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        gen_framebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(get("glGenFramebuffers"));
        bind_framebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(get("glBindFramebuffer"));
        delete_framebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(get("glDeleteFramebuffers"));
        framebuffer_texture = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(get("glFramebufferTexture2D"));
        check_status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(get("glCheckFramebufferStatus"));
        blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(get("glBlitFramebuffer"));
        return gen_framebuffers && bind_framebuffer && delete_framebuffers && framebuffer_texture && check_status &&
               blit;
    }
};

GlApi* gl_api() {
    static GlApi api;
    static const bool loaded = api.load();
    return loaded ? &api : nullptr;
}

}  // namespace

void FrameCopy::assign(const ImDrawData& data) {
    display_pos = data.DisplayPos;
    display_size = data.DisplaySize;
    scale = data.FramebufferScale;
    has_callbacks = false;
    list_count = size_t(std::max(data.CmdListsCount, 0));
    if (lists.size() < list_count) lists.resize(list_count);
    for (size_t l = 0; l < list_count; ++l) {
        const ImDrawList& src = *data.CmdLists[l];
        List& dst = lists[l];
        dst.owner = &src;
        dst.vertices.assign(src.VtxBuffer.Data, src.VtxBuffer.Data + src.VtxBuffer.Size);
        dst.indices.assign(src.IdxBuffer.Data, src.IdxBuffer.Data + src.IdxBuffer.Size);
        dst.commands.clear();
        dst.triangles.clear();
        for (const ImDrawCmd& cmd : src.CmdBuffer) {
            if (cmd.UserCallback) {
                has_callbacks = true;
                continue;
            }
            const auto c = uint32_t(dst.commands.size());
            dst.commands.push_back({cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount});
            if (size_t(cmd.IdxOffset) + cmd.ElemCount > dst.indices.size()) {
                has_callbacks = true;  // not a list this comparison can read: drawn whole
                continue;
            }
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                const unsigned first = cmd.IdxOffset + i;
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && size_t(cmd.VtxOffset) + dst.indices[first + k] < dst.vertices.size();
                if (!inside) has_callbacks = true;
                else dst.triangles.push_back({c, first});
            }
        }
    }
}

PixelRect renderer_scissor(const ImVec4& clip, ImVec2 display_pos, ImVec2 scale, int fb_height) {
    // As the renderer computes it, in the same float arithmetic.
    const ImVec2 clip_min((clip.x - display_pos.x) * scale.x, (clip.y - display_pos.y) * scale.y);
    const ImVec2 clip_max((clip.z - display_pos.x) * scale.x, (clip.w - display_pos.y) * scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) return {};
    const int x = int(clip_min.x), w = int(clip_max.x - clip_min.x);
    const int gl_y = int(float(fb_height) - clip_max.y), h = int(clip_max.y - clip_min.y);
    // GL rows count from the bottom.
    return {x, fb_height - (gl_y + h), x + w, fb_height - gl_y};
}

bool clip_for_scissor(const PixelRect& rect, ImVec2 display_pos, ImVec2 scale, int fb_height, ImVec4& clip) {
    if (rect.empty() || scale.x <= 0 || scale.y <= 0) return false;
    const ImVec4 first(float(rect.x0) / scale.x + display_pos.x, float(rect.y0) / scale.y + display_pos.y,
                       float(rect.x1) / scale.x + display_pos.x, float(rect.y1) / scale.y + display_pos.y);
    // A few units in the last place either way for each edge, should the
    // quotient land just beside the value the renderer truncates to.
    constexpr int kSteps[] = {0, 1, -1, 2, -2};
    for (int sx0 : kSteps)
        for (int sx1 : kSteps)
            for (int sy0 : kSteps)
                for (int sy1 : kSteps) {
                    auto nudge = [](float v, int steps) {
                        for (; steps > 0; --steps) v = std::nextafter(v, INFINITY);
                        for (; steps < 0; ++steps) v = std::nextafter(v, -INFINITY);
                        return v;
                    };
                    const ImVec4 c(nudge(first.x, sx0), nudge(first.y, sy0), nudge(first.z, sx1), nudge(first.w, sy1));
                    if (renderer_scissor(c, display_pos, scale, fb_height) == rect) {
                        clip = c;
                        return true;
                    }
                }
    return false;
}

std::vector<PixelRect> changed_rects(const FrameCopy& before, const FrameCopy& after, int width, int height) {
    const std::vector<PixelRect> whole = {{0, 0, width, height}};
    if (before.has_callbacks || after.has_callbacks || before.list_count != after.list_count ||
        before.display_pos.x != after.display_pos.x || before.display_pos.y != after.display_pos.y ||
        before.display_size.x != after.display_size.x || before.display_size.y != after.display_size.y ||
        before.scale.x != after.scale.x || before.scale.y != after.scale.y)
        return whole;
    for (size_t l = 0; l < after.list_count; ++l)
        if (before.lists[l].owner != after.lists[l].owner) return whole;
    TileGrid grid(width, height);
    for (size_t l = 0; l < after.list_count; ++l) mark_changes(grid, before, before.lists[l], after, after.lists[l]);
    return grid.rects();
}

// ---------------------------------------------------------------- Presenter

Presenter::~Presenter() = default;

void Presenter::release() {
    GlApi* api = gl_api();
    if (api && fbo_) api->delete_framebuffers(1, &fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
    whole_ = true;
}

bool Presenter::ensure_target(int width, int height) {
    GlApi* api = gl_api();
    if (!api) return false;
    if (fbo_ && width == width_ && height == height_) return true;
    release();
    GLint last_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
    api->gen_framebuffers(1, &fbo_);
    api->bind_framebuffer(GL_FRAMEBUFFER, fbo_);
    api->framebuffer_texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = api->check_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    api->bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        release();
        return false;
    }
    width_ = width, height_ = height;
    whole_ = true;
    return true;
}

bool Presenter::draw_rect(ImDrawData* data, const PixelRect& rect, const std::array<float, 4>& clear) {
    const bool whole = rect == PixelRect{0, 0, width_, height_};
    // Every command cut to the rectangle: its own scissor, as the renderer
    // would set it, met with the rectangle, given back as a clip the
    // renderer turns into exactly that.
    std::vector<ImVec4> kept;
    bool exact = true;
    if (!whole)
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
                kept.push_back(cmd.ClipRect);
                if (cmd.UserCallback) continue;
                PixelRect s = renderer_scissor(cmd.ClipRect, data->DisplayPos, data->FramebufferScale, height_);
                s = {std::max(s.x0, rect.x0), std::max(s.y0, rect.y0), std::min(s.x1, rect.x1),
                     std::min(s.y1, rect.y1)};
                ImVec4 clip(0, 0, 0, 0);  // the renderer skips an empty clip
                if (!s.empty() && !clip_for_scissor(s, data->DisplayPos, data->FramebufferScale, height_, clip))
                    exact = false;
                cmd.ClipRect = clip;
            }
    if (exact) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect.x0, height_ - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }
    size_t k = 0;
    if (!whole)
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) cmd.ClipRect = kept[k++];
    return exact;
}

bool Presenter::draw(ImDrawData* data, int fb_width, int fb_height, const std::array<float, 4>& clear) {
    GlApi* api = gl_api();
    last_rects_.clear();
    if (!data || !api || !ensure_target(fb_width, fb_height)) {
        // No offscreen image: the frame is drawn whole into the window.
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        if (data) ImGui_ImplOpenGL3_RenderDrawData(data);
        last_rects_.push_back({0, 0, fb_width, fb_height});
        whole_ = true;
        return true;
    }
    next_.assign(*data);
    const PixelRect all{0, 0, width_, height_};
    std::vector<PixelRect> rects = whole_ ? std::vector<PixelRect>{all} : changed_rects(shown_, next_, width_, height_);
    std::swap(shown_, next_);
    whole_ = false;
    if (rects.empty()) return false;
    // The renderer sizes its viewport from the draw data: when that is not
    // the kept picture's size, no scissor of ours means what it says.
    if (int(data->DisplaySize.x * data->FramebufferScale.x) != width_ ||
        int(data->DisplaySize.y * data->FramebufferScale.y) != height_)
        rects = {all};
    GLint last_fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &last_fbo);
    api->bind_framebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
    for (const PixelRect& r : rects)
        if (!draw_rect(data, r, clear)) {
            // A clip the renderer cannot be given exactly (a scale whose
            // quotients fall badly): the frame is drawn whole.
            rects = {all};
            draw_rect(data, all, clear);
            break;
        }
    api->bind_framebuffer(GL_READ_FRAMEBUFFER, fbo_);
    api->bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLuint(last_fbo));
    glDisable(GL_SCISSOR_TEST);
    api->blit(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    api->bind_framebuffer(GL_FRAMEBUFFER, GLuint(last_fbo));
    last_rects_ = std::move(rects);
    return true;
}

std::vector<uint8_t> Presenter::read_pixels() const {
    GlApi* api = gl_api();
    if (!api || !fbo_) return {};
    GLint last_fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &last_fbo);
    api->bind_framebuffer(GL_FRAMEBUFFER, fbo_);
    std::vector<uint8_t> rgba(size_t(width_) * size_t(height_) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    api->bind_framebuffer(GL_FRAMEBUFFER, GLuint(last_fbo));
    // Top row first.
    const size_t stride = size_t(width_) * 4;
    for (int y = 0; y < height_ / 2; ++y)
        std::swap_ranges(rgba.begin() + ptrdiff_t(y * stride), rgba.begin() + ptrdiff_t((y + 1) * stride),
                         rgba.begin() + ptrdiff_t((height_ - 1 - y) * stride));
    return rgba;
}

}  // namespace hm::app::toolkit
