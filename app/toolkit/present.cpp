#include "app/toolkit/present.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/toolkit/gl_api.h"

namespace hm::app::toolkit {

namespace {

// Changed areas are gathered on a grid of tiles of this many pixels, so a
// frame redraws a handful of rectangles however many triangles moved.
constexpr int kTile = 16;
// More rectangles than this are joined: each is one more scissor per
// command that meets it and one more copy to the window.
constexpr size_t kMostRects = 12;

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

// The same commands over the same indices: only vertices can differ.
bool same_layout(const FrameCopy::List& a, const FrameCopy::List& b) {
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
    return std::memcmp(a.indices.data(), b.indices.data(), a.indices.size() * sizeof(ImDrawIdx)) == 0;
}

PixelRect bounds(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

long area(const PixelRect& r) {
    return long(r.x1 - r.x0) * long(r.y1 - r.y0);
}

bool overlap(const PixelRect& a, const PixelRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Tiles touched by the changed triangles.
class TileGrid {
public:
    TileGrid(int width, int height)
        : width_(width),
          height_(height),
          cols_((width + kTile - 1) / kTile),
          rows_((height + kTile - 1) / kTile),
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
                row.push_back({tx * kTile, ty * kTile, std::min(end * kTile, width_),
                               std::min((ty + 1) * kTile, height_)});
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
        // Too many: the two whose bounding box adds the least joined, and
        // whatever that box then overlaps taken in, until few enough are
        // left. They never overlap, since one pass draws them all.
        while (out.size() > kMostRects) {
            size_t a = 0, b = 1;
            long best = -1;
            for (size_t i = 0; i < out.size(); ++i)
                for (size_t j = i + 1; j < out.size(); ++j) {
                    const long extra = area(bounds(out[i], out[j])) - area(out[i]) - area(out[j]);
                    if (best < 0 || extra < best) best = extra, a = i, b = j;
                }
            PixelRect box = bounds(out[a], out[b]);
            out.erase(out.begin() + ptrdiff_t(b));
            out.erase(out.begin() + ptrdiff_t(a));
            for (bool grew = true; grew;) {
                grew = false;
                for (size_t i = 0; i < out.size(); ++i)
                    if (overlap(box, out[i])) {
                        box = bounds(box, out[i]);
                        out.erase(out.begin() + ptrdiff_t(i));
                        grew = true;
                        break;
                    }
            }
            out.push_back(box);
        }
        return out;
    }

private:
    int width_, height_, cols_, rows_;
    std::vector<uint8_t> marked_;
};

// `changed`, when given, gets a flag for each triangle of `b`: set for those
// that are not the same as in `a`.
void mark_changes(TileGrid& grid, const FrameCopy& before, const FrameCopy::List& a, const FrameCopy& after,
                  const FrameCopy::List& b, std::vector<uint8_t>* changed) {
    if (changed) changed->assign(b.triangles.size(), 0);
    const bool layout = same_layout(a, b);
    if (layout &&
        std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0)
        return;
    const size_t na = a.triangles.size(), nb = b.triangles.size();
    if (na == nb && layout) {
        // Only vertices moved or changed colour, as when a waveform dances:
        // they are found a block at a time, and a triangle changed if one
        // of its corners did.
        thread_local std::vector<uint8_t> moved;
        const size_t nv = b.vertices.size();
        moved.assign(nv, 0);
        constexpr size_t kBlock = 64;
        for (size_t v0 = 0; v0 < nv; v0 += kBlock) {
            const size_t n = std::min(kBlock, nv - v0);
            if (std::memcmp(&a.vertices[v0], &b.vertices[v0], n * sizeof(ImDrawVert)) == 0) continue;
            for (size_t v = v0; v < v0 + n; ++v) moved[v] = !same_vertex(a.vertices[v], b.vertices[v]);
        }
        for (size_t i = 0; i < nb; ++i) {
            const FrameCopy::Triangle& t = b.triangles[i];
            const size_t base = b.commands[t.command].vtx_offset;
            const ImDrawIdx* idx = &b.indices[t.first_index];
            if (!(moved[base + idx[0]] | moved[base + idx[1]] | moved[base + idx[2]])) continue;
            grid.mark_triangle(before, a, a.triangles[i]);
            grid.mark_triangle(after, b, t);
            if (changed) (*changed)[i] = 1;
        }
        return;
    }
    if (na == nb) {
        for (size_t i = 0; i < na; ++i)
            if (!same_triangle(a, i, b, i)) {
                grid.mark_triangle(before, a, a.triangles[i]);
                grid.mark_triangle(after, b, b.triangles[i]);
                if (changed) (*changed)[i] = 1;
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
    for (size_t i = head; i < nb - tail; ++i) {
        grid.mark_triangle(after, b, b.triangles[i]);
        if (changed) (*changed)[i] = 1;
    }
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
            dst.commands.push_back(
                {cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount});
            if (size_t(cmd.IdxOffset) + cmd.ElemCount > dst.indices.size()) {
                has_callbacks = true;  // not a list this comparison can read: drawn whole
                continue;
            }
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                const unsigned first = cmd.IdxOffset + i;
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && size_t(cmd.VtxOffset) + dst.indices[first + k] < dst.vertices.size();
                if (!inside)
                    has_callbacks = true;
                else
                    dst.triangles.push_back({c, first});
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
                    const ImVec4 c(nudge(first.x, sx0), nudge(first.y, sy0), nudge(first.z, sx1),
                                   nudge(first.w, sy1));
                    if (renderer_scissor(c, display_pos, scale, fb_height) == rect) {
                        clip = c;
                        return true;
                    }
                }
    return false;
}

bool comparable(const FrameCopy& before, const FrameCopy& after) {
    if (before.has_callbacks || after.has_callbacks || before.list_count != after.list_count ||
        before.display_pos.x != after.display_pos.x || before.display_pos.y != after.display_pos.y ||
        before.display_size.x != after.display_size.x || before.display_size.y != after.display_size.y ||
        before.scale.x != after.scale.x || before.scale.y != after.scale.y)
        return false;
    for (size_t l = 0; l < after.list_count; ++l)
        if (before.lists[l].owner != after.lists[l].owner) return false;
    return true;
}

std::vector<PixelRect> changed_rects(const FrameCopy& before, const FrameCopy& after, int width, int height,
                                     std::vector<std::vector<uint8_t>>* changed) {
    if (!comparable(before, after)) return {{0, 0, width, height}};
    TileGrid grid(width, height);
    if (changed && changed->size() < after.list_count) changed->resize(after.list_count);
    for (size_t l = 0; l < after.list_count; ++l)
        mark_changes(grid, before, before.lists[l], after, after.lists[l],
                     changed ? &(*changed)[l] : nullptr);
    return grid.rects();
}

// ---------------------------------------------------------------- Presenter

Presenter::~Presenter() = default;

void Presenter::release() {
    const GlApi* api = gl_api();
    if (api && fbo_) api->delete_framebuffers(1, &fbo_);
    if (api && kept_fbo_) api->delete_framebuffers(1, &kept_fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    drop_kept();
    fbo_ = texture_ = kept_fbo_ = 0;
    width_ = height_ = 0;
    whole_ = true;
}

bool Presenter::ensure_target(int width, int height) {
    const GlApi* api = gl_api();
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

void Presenter::draw_whole(ImDrawData* data, const std::array<float, 4>& clear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
}

bool Presenter::gather(const ImDrawData& data, const std::vector<PixelRect>& rects) {
    cuts_.clear();
    if (passes_.size() < rects.size()) passes_.resize(rects.size());
    for (size_t r = 0; r < rects.size(); ++r) passes_[r].clear();
    const ImVec2 pos = data.DisplayPos, scale = data.FramebufferScale;
    rect_clips_.resize(rects.size());
    for (size_t r = 0; r < rects.size(); ++r)
        if (!clip_for_scissor(rects[r], pos, scale, height_, rect_clips_[r])) return false;
    struct Met {
        size_t rect;
        uint32_t cut;
        struct {
            float x0, y0, x1, y1;
        } reach;  // the scissor grown by a pixel each way
    };
    std::vector<Met> met;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const std::vector<uint8_t>* changed = size_t(l) < changed_.size() ? &changed_[size_t(l)] : nullptr;
        // The list's triangles counted as the frame's copy counts them.
        size_t triangle = 0;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) return false;
            if (cmd.ElemCount < 3) continue;
            const size_t first_triangle = triangle;
            triangle += cmd.ElemCount / 3;
            const PixelRect scissor = renderer_scissor(cmd.ClipRect, pos, scale, height_);
            met.clear();
            for (size_t r = 0; r < rects.size(); ++r) {
                const PixelRect& rect = rects[r];
                const PixelRect s = {std::max(scissor.x0, rect.x0), std::max(scissor.y0, rect.y0),
                                     std::min(scissor.x1, rect.x1), std::min(scissor.y1, rect.y1)};
                if (s.empty()) continue;
                ImVec4 clip;
                if (!clip_for_scissor(s, pos, scale, height_, clip)) return false;
                met.push_back({r,
                               uint32_t(cuts_.size()),
                               {float(s.x0 - 1), float(s.y0 - 1), float(s.x1 + 1), float(s.y1 + 1)}});
                cuts_.push_back({&list, cmd.TextureId, cmd.VtxOffset, s, clip});
            }
            if (met.empty()) continue;
            if (size_t(cmd.IdxOffset) + cmd.ElemCount > size_t(list.IdxBuffer.Size)) return false;
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
                for (int k = 0; k < 3; ++k) {
                    const size_t at = size_t(cmd.VtxOffset) + list.IdxBuffer.Data[cmd.IdxOffset + i + k];
                    if (at >= size_t(list.VtxBuffer.Size)) return false;
                    const ImVec2 p = list.VtxBuffer.Data[at].pos;
                    const float x = (p.x - pos.x) * scale.x, y = (p.y - pos.y) * scale.y;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                // A triangle whose box (grown as the comparison grows it)
                // misses a scissor leaves no pixel in it. Not a number: kept.
                // (For a whole k, ceil(x) + 1 > k is x > k - 1, and
                // floor(x) - 1 < k is x < k + 1.)
                const bool known = x0 <= x1 && y0 <= y1;
                const size_t t = first_triangle + i / 3;
                const bool was_changed = !changed || t >= changed->size() || (*changed)[t];
                for (const Met& m : met)
                    if (!known || (x1 > m.reach.x0 && x0 < m.reach.x1 && y1 > m.reach.y0 && y0 < m.reach.y1))
                        passes_[m.rect].push_back({m.cut, cmd.IdxOffset + i, was_changed});
            }
        }
    }
    return true;
}

Presenter::Piece Presenter::piece(const Step& s) const {
    const Cut& c = cuts_[s.cut];
    Piece p{c.texture, c.scissor, {}};
    for (int k = 0; k < 3; ++k)
        p.corners[k] = c.list->VtxBuffer.Data[c.vtx_offset + c.list->IdxBuffer.Data[s.first + k]];
    return p;
}

void Presenter::build_part(const ImDrawData& data, const std::vector<PixelRect>& rects,
                           const std::vector<size_t>& from, const std::vector<size_t>& to,
                           const std::vector<size_t>* under) {
    // 16-bit indices reach this many vertices from a command's vertex offset.
    constexpr size_t kMostVertices = size_t(1) << (8 * sizeof(ImDrawIdx));
    part_.CmdBuffer.resize(0);
    part_.IdxBuffer.resize(0);
    part_.VtxBuffer.resize(0);
    // The rectangles do not overlap, so the order between them does not
    // matter; within each the triangles keep theirs.
    // The kept pixels go first, each as a quad over its whole rectangle
    // that samples every pixel at its centre: the renderer's own pass puts
    // them back without waiting for what it has drawn so far, as a copy
    // between framebuffers would. Blending is off for them, so they are put
    // back as they were, alpha and all, whatever the clear colour.
    bool any_kept = false;
    for (size_t r = 0; under && r < from.size(); ++r) {
        if ((*under)[r] >= kept_.size()) continue;
        if (!any_kept) {
            ImDrawCmd off;
            off.UserCallback = [](const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); };
            part_.CmdBuffer.push_back(off);
            any_kept = true;
        }
        const Kept& k = kept_[(*under)[r]];
        const PixelRect& rc = rects[r];
        const ImVec2 pos = data.DisplayPos, scale = data.FramebufferScale;
        ImDrawCmd quad;
        quad.ClipRect = rect_clips_[r];
        quad.TextureId = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(k.texture));
        quad.VtxOffset = unsigned(part_.VtxBuffer.Size);
        quad.IdxOffset = unsigned(part_.IdxBuffer.Size);
        quad.ElemCount = 6;
        const float x0 = float(rc.x0) / scale.x + pos.x, x1 = float(rc.x1) / scale.x + pos.x;
        const float y0 = float(rc.y0) / scale.y + pos.y, y1 = float(rc.y1) / scale.y + pos.y;
        // The copy's first row is the rectangle's bottom one, as OpenGL
        // counts rows.
        const ImDrawVert corners[4] = {{ImVec2(x0, y0), ImVec2(0, 1), IM_COL32_WHITE},
                                       {ImVec2(x1, y0), ImVec2(1, 1), IM_COL32_WHITE},
                                       {ImVec2(x1, y1), ImVec2(1, 0), IM_COL32_WHITE},
                                       {ImVec2(x0, y1), ImVec2(0, 0), IM_COL32_WHITE}};
        for (const ImDrawVert& v : corners) part_.VtxBuffer.push_back(v);
        for (int i : {0, 1, 2, 0, 2, 3}) part_.IdxBuffer.push_back(ImDrawIdx(i));
        part_.CmdBuffer.push_back(quad);
    }
    if (any_kept) {
        ImDrawCmd on;
        on.UserCallback = ImDrawCallback_ResetRenderState;
        part_.CmdBuffer.push_back(on);
    }
    for (size_t r = 0; r < from.size(); ++r) {
        const std::vector<Step>& pass = passes_[r];
        ImDrawCmd out;
        uint32_t cut = UINT32_MAX;
        for (size_t i = from[r]; i < to[r]; ++i) {
            const Step& s = pass[i];
            const Cut& c = cuts_[s.cut];
            if (s.cut != cut || size_t(part_.VtxBuffer.Size) + 3 - out.VtxOffset > kMostVertices) {
                if (out.ElemCount) part_.CmdBuffer.push_back(out);
                cut = s.cut;
                out = ImDrawCmd();
                out.ClipRect = c.clip;
                out.TextureId = c.texture;
                out.VtxOffset = unsigned(part_.VtxBuffer.Size);
                out.IdxOffset = unsigned(part_.IdxBuffer.Size);
                out.ElemCount = 0;
            }
            for (int k = 0; k < 3; ++k) {
                part_.IdxBuffer.push_back(ImDrawIdx(unsigned(part_.VtxBuffer.Size) - out.VtxOffset));
                part_.VtxBuffer.push_back(
                    c.list->VtxBuffer.Data[c.vtx_offset + c.list->IdxBuffer.Data[s.first + k]]);
            }
            out.ElemCount += 3;
        }
        if (out.ElemCount) part_.CmdBuffer.push_back(out);
    }
}

void Presenter::render_part(ImDrawData* data) {
    if (part_.CmdBuffer.empty()) return;
    ImDrawData part = *data;
    ImDrawList* lists[] = {&part_};
    part.CmdLists = lists;
    part.CmdListsCount = 1;
    part.TotalVtxCount = part_.VtxBuffer.Size;
    part.TotalIdxCount = part_.IdxBuffer.Size;
    ImGui_ImplOpenGL3_RenderDrawData(&part);
}

void Presenter::copy_kept(Kept& k, const PixelRect& r, unsigned target) {
    const GlApi* api = gl_api();
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int gl_y = height_ - r.y1;
    api->bind_framebuffer(GL_FRAMEBUFFER, kept_fbo_);
    api->framebuffer_texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, k.texture, 0);
    api->bind_framebuffer(GL_READ_FRAMEBUFFER, target);
    api->blit(r.x0, gl_y, r.x1, gl_y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void Presenter::drop_kept() {
    for (Kept& k : kept_)
        if (k.texture) glDeleteTextures(1, &k.texture);
    kept_.clear();
    rects_before_.clear();
}

void Presenter::invalidate() {
    whole_ = true;
    drop_kept();
}

bool Presenter::draw_rects(ImDrawData* data, const std::vector<PixelRect>& rects,
                           const std::array<float, 4>& clear, unsigned target) {
    // Each rectangle is drawn by the triangles that may reach it, in their
    // order, every command cut to the rectangle: its own scissor, as the
    // renderer would set it, met with the rectangle, given back as a clip
    // the renderer turns into exactly that. The rectangles do not overlap,
    // so one pass draws them all.
    if (!gather(*data, rects)) return false;
    const GlApi* api = gl_api();
    if (api && !kept_fbo_) api->gen_framebuffers(1, &kept_fbo_);
    const bool keeping = api && kept_fbo_;
    ++draws_;
    last_kept_ = 0;
    const size_t n = rects.size();
    // Where each rectangle's pass begins (after the kept copy it puts back)
    // and ends, and where a new copy is taken.
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> begin(n, 0), end(n), keep_at(n, 0);
    // Indices into kept_ of the copy each rectangle begins from or makes.
    std::vector<size_t> from_kept(n, kNone), to_kept(n, kNone);
    for (size_t r = 0; r < n; ++r) {
        const std::vector<Step>& pass = passes_[r];
        end[r] = pass.size();
        if (!keeping) continue;
        auto k = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& x) { return x.rect == rects[r]; });
        if (k != kept_.end() && k->texture && k->clear == clear && k->under.size() <= pass.size()) {
            bool same = true;
            for (size_t i = 0; i < k->under.size() && same; ++i) {
                const Piece p = piece(pass[i]), &q = k->under[i];
                same = p.texture == q.texture && p.scissor == q.scissor;
                for (int c = 0; c < 3 && same; ++c) same = same_vertex(p.corners[c], q.corners[c]);
            }
            if (same) {
                from_kept[r] = size_t(k - kept_.begin());
                begin[r] = k->under.size();
                k->used = draws_;
                ++last_kept_;
                continue;
            }
        }
        // A rectangle that changed in the frame before as well is likely to
        // change again from the same triangle: what lies under that is kept.
        // So is the whole window, when it changed (the ambient scene moving
        // under everything): it does again a few frames later.
        const bool whole_window = rects[r] == PixelRect{0, 0, width_, height_};
        if (!whole_window &&
            std::find(rects_before_.begin(), rects_before_.end(), rects[r]) == rects_before_.end())
            continue;
        size_t first_changed = 0;
        while (first_changed < pass.size() && !pass[first_changed].changed) ++first_changed;
        if (first_changed == 0) continue;
        if (k == kept_.end()) {
            kept_.push_back(Kept{rects[r], clear, {}, 0, 0, 0, 0});
            k = kept_.end() - 1;
        }
        keep_at[r] = first_changed;
        to_kept[r] = size_t(k - kept_.begin());
    }
    glEnable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    for (size_t r = 0; r < n; ++r) {
        if (from_kept[r] != kNone) continue;
        const PixelRect& rc = rects[r];
        glScissor(rc.x0, height_ - rc.y1, rc.x1 - rc.x0, rc.y1 - rc.y0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    GLint last_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    // The rectangles that keep a new copy: drawn up to their first change,
    // copied aside, then drawn on from there with the others.
    if (std::any_of(to_kept.begin(), to_kept.end(), [](size_t k) { return k != kNone; })) {
        std::vector<size_t> zero(n, 0), upto(n, 0);
        for (size_t r = 0; r < n; ++r)
            if (to_kept[r] != kNone) upto[r] = keep_at[r];
        build_part(*data, rects, zero, upto);
        render_part(data);
        for (size_t r = 0; r < n; ++r) {
            if (to_kept[r] == kNone) continue;
            Kept* k = &kept_[to_kept[r]];
            const int w = rects[r].x1 - rects[r].x0, h = rects[r].y1 - rects[r].y0;
            if (!k->texture || k->width != w || k->height != h) {
                if (!k->texture) glGenTextures(1, &k->texture);
                glBindTexture(GL_TEXTURE_2D, k->texture);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                k->width = w, k->height = h;
            }
            copy_kept(*k, rects[r], target);
            k->clear = clear;
            k->under.clear();
            for (size_t i = 0; i < keep_at[r]; ++i) k->under.push_back(piece(passes_[r][i]));
            k->used = draws_;
            begin[r] = keep_at[r];
        }
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
    if (api) api->bind_framebuffer(GL_FRAMEBUFFER, target);
    build_part(*data, rects, begin, end, &from_kept);
    render_part(data);
    // Copies not begun from for a while are let go.
    std::erase_if(kept_, [&](Kept& k) {
        const bool old = draws_ - k.used > 120;
        if (old && k.texture) glDeleteTextures(1, &k.texture);
        return old;
    });
    rects_before_ = rects;
    return true;
}

Presenter::Shown Presenter::draw(ImDrawData* data, int fb_width, int fb_height,
                                 const std::array<float, 4>& clear) {
    const GlApi* api = gl_api();
    last_rects_.clear();
    last_kept_ = 0;
    // With the window's copy, the back buffer is drawn into directly: the
    // window keeps the picture, and a frame redraws and copies just what
    // changed. Without it the picture is kept in a texture, copied whole.
    const bool copying = window_copy_ && window_copy_->available();
    if (copying && fbo_) release();
    if (!data || (!copying && (!api || !ensure_target(fb_width, fb_height)))) {
        // No offscreen image: the frame is drawn whole into the window.
        glViewport(0, 0, fb_width, fb_height);
        if (data) {
            draw_whole(data, clear);
        } else {
            glClearColor(clear[0], clear[1], clear[2], clear[3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        last_rects_.push_back({0, 0, fb_width, fb_height});
        whole_ = true;
        return Shown::Swap;
    }
    if (copying && (fb_width != width_ || fb_height != height_)) {
        width_ = fb_width, height_ = fb_height;
        whole_ = true;
    }
    next_.assign(*data);
    const std::vector<PixelRect> all = {{0, 0, width_, height_}};
    // A frame compared triangle by triangle that changed everywhere is
    // drawn as one rectangle, so it can keep what lies under its change.
    bool compared = !whole_ && comparable(shown_, next_);
    std::vector<PixelRect> rects = whole_ ? all : changed_rects(shown_, next_, width_, height_, &changed_);
    std::swap(shown_, next_);
    whole_ = false;
    if (rects.empty()) return Shown::Nothing;
    // The renderer sizes its viewport from the draw data: when that is not
    // the kept picture's size, no scissor of ours means what it says.
    if (int(data->DisplaySize.x * data->FramebufferScale.x) != width_ ||
        int(data->DisplaySize.y * data->FramebufferScale.y) != height_) {
        rects = all;
        compared = false;
    }
    GLint last_fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &last_fbo);
    if (!copying) api->bind_framebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
    // A clip the renderer cannot be given exactly (a scale whose quotients
    // fall badly): the frame is drawn whole.
    const unsigned target = copying ? GLuint(last_fbo) : fbo_;
    if ((rects != all || compared) && !draw_rects(data, rects, clear, target)) {
        rects = all;
        compared = false;
    }
    // What was kept aside was drawn by the geometry of frames like this
    // one; a whole frame (a new size, scale or texture) starts afresh.
    if (rects == all && !compared) {
        drop_kept();
        draw_whole(data, clear);
    }
    // The window may have been resized before the program is told (a
    // window manager restoring it from maximised): the driver has then
    // given the back buffer the new size, with none of the kept picture in
    // it, and would place a copied rectangle by the new height, which for
    // one near the top lies outside the buffer (an X error that ends the
    // program). Such a frame is drawn whole and swapped, as is the next.
    if (copying && rects != all) {
        int real_w = 0, real_h = 0;
        if (!window_copy_->window_size(real_w, real_h) || real_w != width_ || real_h != height_) {
            rects = all;
            drop_kept();
            draw_whole(data, clear);
            whole_ = true;
        }
    }
    // A whole frame is swapped, not copied: the window may have lost its
    // pixels (exposed, resized), and a swap is what every driver shows.
    const bool swap = !copying || rects == all;
    if (copying) {
        if (!swap)
            for (const PixelRect& r : rects)
                window_copy_->copy(r.x0, height_ - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    } else {
        api->bind_framebuffer(GL_READ_FRAMEBUFFER, fbo_);
        api->bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLuint(last_fbo));
        glDisable(GL_SCISSOR_TEST);
        api->blit(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        api->bind_framebuffer(GL_FRAMEBUFFER, GLuint(last_fbo));
    }
    last_rects_ = std::move(rects);
    return swap ? Shown::Swap : Shown::Copied;
}

std::vector<uint8_t> Presenter::read_pixels() const {
    const GlApi* api = gl_api();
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
