/*
 * Draws SVG icons through ImGui. A name is looked up in the embedded table, its SVG is rasterised
 * on the CPU at the exact pixel size, uploaded as an OpenGL texture and kept in a process-wide
 * cache, so later frames just add a tinted quad. Painting needs a current GL context and returns
 * quietly without one, while an unknown name throws in either case.
 */
#include "app/widgets/icons.h"

#include <GL/gl.h>
#include <SDL.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/toolkit/paint_trace.h"

namespace hm::app {

struct EmbeddedIcon {
    std::string_view name;
    std::string_view svg;
};
// Declared outside the unnamed namespace because the table has external linkage; inside it, these
// would name different objects.
extern const EmbeddedIcon kEmbeddedIcons[];
extern const std::size_t kEmbeddedIconCount;

namespace {

const EmbeddedIcon* find_icon(std::string_view name) {
    for (std::size_t i = 0; i < kEmbeddedIconCount; ++i)
        if (kEmbeddedIcons[i].name == name) return &kEmbeddedIcons[i];
    return nullptr;
}

// One identifier text per icon, built once; icon_source hands out views.
const std::string& icon_id(const EmbeddedIcon* icon) {
    // Keyed by the entry's address in the table. Map nodes do not move, so views of a stored text
    // remain valid as more icons are added.
    static std::map<const EmbeddedIcon*, std::string> ids;
    auto it = ids.find(icon);
    if (it == ids.end())
        it = ids.emplace(icon, "bytes://../assets/icons/" + std::string(icon->name) + ".svg").first;
    return it->second;
}

// Texture per SVG address and pixel size; 0 records an SVG that could not be rasterised. The
// address stands for the content, so cached SVG bytes must stay in place and unchanged.
std::map<std::pair<const void*, int>, GLuint>& texture_cache() {
    static std::map<std::pair<const void*, int>, GLuint> cache;
    return cache;
}

}  // namespace

IconSource icon_source(std::string_view name) {
    const EmbeddedIcon* icon = find_icon(name);
    if (!icon) throw std::logic_error("unknown icon " + std::string(name));
    return IconSource{icon_id(icon), icon->svg};
}

std::vector<std::string_view> icon_names() {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kEmbeddedIconCount; ++i) names.push_back(kEmbeddedIcons[i].name);
    return names;
}

// The square is centred and may reach beyond rect when size is larger.
ImRect icon_square(const ImRect& rect, float size) {
    const ImVec2 c = rect.GetCenter();
    return ImRect(c.x - size / 2, c.y - size / 2, c.x + size / 2, c.y + size / 2);
}

std::vector<uint8_t> rasterize_svg(std::string_view svg, int pixels, bool white_mask) {
    std::vector<uint8_t> out;
    // Failure is reported as an empty vector; success gives pixels * pixels * 4 bytes of RGBA, top
    // row first.
    if (pixels <= 0) return out;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return out;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(pixels), double(pixels)};
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    if (ok) {
        out.resize(size_t(pixels) * pixels * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < pixels; ++y) {
            // Rows are stepped by Cairo's stride. A pixel is one native-endian 32-bit word with
            // alpha on top, so channels are taken by shifts and not by byte position.
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
            for (int x = 0; x < pixels; ++x) {
                uint8_t* px = &out[(size_t(y) * pixels + x) * 4];
                const uint32_t v = row[x];
                const uint8_t a = uint8_t(v >> 24);
                px[3] = a;
                if (white_mask) {
                    // The line icons are pure white, so the alpha alone
                    // carries the shape; the tint multiplies the white.
                    px[0] = px[1] = px[2] = 255;
                } else {
                    // Cairo keeps premultiplied pixels; ImGui blends straight ones.
                    auto un = [a](uint32_t c) {
                        // Same rounded division as in to_imgui; alpha 0 yields 0 and avoids
                        // dividing by zero.
                        return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : 0;
                    };
                    px[0] = un((v >> 16) & 0xFF);
                    px[1] = un((v >> 8) & 0xFF);
                    px[2] = un(v & 0xFF);
                }
            }
        }
    }
    if (error) g_error_free(error);
    // The pixel pointer belongs to the surface, so this must come after the copy.
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return out;
}

std::vector<uint8_t> rasterize_icon(std::string_view name, int pixels) {
    return rasterize_svg(icon_source(name).svg, pixels, true);
}

void paint_svg(ImDrawList* painter, const ImRect& rect, std::string_view svg, float size, Color tint,
               bool white_mask) {
    if (!painter || size <= 0 || tint.a == 0 || svg.empty()) return;
    if (!SDL_GL_GetCurrentContext()) return;
    float scale = 1.0f;
    if (ImGui::GetCurrentContext()) scale = ImGui::GetIO().DisplayFramebufferScale.x;
    // Written as a negation so that NaN also falls back to 1.
    if (!(scale > 0)) scale = 1.0f;
    // Rasterised at the painted size in pixels, once per size.
    const int pixels = std::max(1, int(std::lround(size * scale)));
    auto& cache = texture_cache();
    auto key = std::make_pair(static_cast<const void*>(svg.data()), pixels);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The zero is cached as well if rasterising fails, so a broken SVG is tried once per size
        // and not on every frame.
        GLuint tex = 0;
        std::vector<uint8_t> rgba = rasterize_svg(svg, pixels, white_mask);
        if (!rgba.empty()) {
            // The previous binding is remembered and restored below, because this may run while
            // other GL code relies on it.
            GLint last = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // With the default repeat mode, linear filtering would blend opposite edges into each
            // other at the border.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels, pixels, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         rgba.data());
            glBindTexture(GL_TEXTURE_2D, GLuint(last));
        }
        it = cache.emplace(key, tex).first;
    }
    if (!it->second) return;
    const ImRect sq = icon_square(rect, size);
    // The quad is placed in points at the requested size; the tint is converted to straight alpha
    // because ImGui blends it that way.
    painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(it->second)), sq.Min, sq.Max,
                      ImVec2(0, 0), ImVec2(1, 1), to_imgui(tint));
}

void paint_icon(ImDrawList* painter, const ImRect& rect, std::string_view name, Color tint, float size) {
    const IconSource src = icon_source(name);  // an unknown name throws, even headless
    paint_svg(painter, rect, src.svg, size, tint, true);
    if (toolkit::paint_trace_on() && tint.a > 0) {
        ImRect r = icon_square(rect, size);
        // The trace gets the visible part. ClipWithFull clamps both corners, so an icon wholly
        // outside the clip collapses to zero width or height and is not recorded.
        r.ClipWithFull(ImRect(painter->GetClipRectMin(), painter->GetClipRectMax()));
        if (r.GetWidth() > 0 && r.GetHeight() > 0) toolkit::trace_icon(name, r.Min, r.Max);
    }
}

}  // namespace hm::app
