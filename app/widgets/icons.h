// The 38 line icons: SVG documents compiled into the program, rasterised with
// librsvg once per pixel size into a texture, and painted tinted into a square.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/widgets/colors.h"

namespace hm::app {

struct IconSource {
    std::string_view id;   // "bytes://../assets/icons/<name>.svg"
    std::string_view svg;  // the embedded document (not copied)
};

// Throws std::logic_error("unknown icon <name>") for a name outside the set:
// names are written in the program, so an unknown one is a programming error.
IconSource icon_source(std::string_view name);
// Every icon name in sorted order.
std::vector<std::string_view> icon_names();

// The square of side `size` centred on the centre of `rect`.
ImRect icon_square(const ImRect& rect, float size);

// Paints the icon into icon_square(rect, size) multiplied by the tint. Takes
// no layout space and no input. Without a GL context (headless tests) it
// paints nothing.
void paint_icon(ImDrawList* painter, const ImRect& rect, std::string_view name, Color tint, float size);

// White icon pixels (straight alpha, RGBA, rows top to bottom) rendered at
// `pixels` × `pixels`; empty when the SVG cannot be rendered.
std::vector<uint8_t> rasterize_icon(std::string_view name, int pixels);

// Any SVG document rasterised at `pixels` × `pixels` (straight alpha);
// with `white_mask` only its alpha is kept, under white.
std::vector<uint8_t> rasterize_svg(std::string_view svg, int pixels, bool white_mask);
// Paints an SVG document (kept alive by the caller: its bytes key the
// texture cache) into icon_square(rect, size), rasterised at the painted
// size in pixels.
void paint_svg(ImDrawList* painter, const ImRect& rect, std::string_view svg, float size, Color tint,
               bool white_mask);

}  // namespace hm::app
