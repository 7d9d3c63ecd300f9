// Colour arithmetic shared by every painter: settings colours, premultiplied
// opacity, brightness, mixing, HSV, the category table, card-art tints and the
// cubic-bezier easing of animations. All colours in our code are premultiplied
// RGBA bytes; `to_imgui` converts at the boundary to what ImGui blends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

typedef unsigned int ImU32;

namespace hm::app {

struct Theme;

// Premultiplied RGBA: every colour channel is at most the alpha.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Hsv {
    float h = 0, s = 0, v = 0;
};

constexpr Rgb kWhiteRgb{255, 255, 255};
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kTransparent{0, 0, 0, 0};

constexpr Color opaque(Rgb c) {
    return Color{c.r, c.g, c.b, 255};
}
constexpr Rgb rgb_of(Color c) {
    return Rgb{c.r, c.g, c.b};
}
// A hex literal 0xRRGGBB as an opaque colour or RGB.
constexpr Rgb rgb_hex(uint32_t v) {
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
constexpr Color hex(uint32_t v) {
    return opaque(rgb_hex(v));
}

std::optional<Rgb> parse_hex_color(std::string_view text);
Color with_alpha(Rgb rgb, float t);
inline Color with_alpha(Color c, float t) {
    return with_alpha(rgb_of(c), t);
}
// White at opacity t (the hairlines, fills and glints of every painter).
inline Color white(float t) {
    return with_alpha(kWhiteRgb, t);
}
Color scale_brightness(Color c, float k);
Color lerp_color(Color a, Color b, float t);
// lerp_color with t clamped to 0..1 (the "Mix" of the painters).
Color mix(Color a, Color b, float t);
Color fade_color_if(bool flag, Color c, float k);
// Every premultiplied channel × k, plus 0.5, truncated and capped at 255.
Color times(Color c, float k);
Color panel_fill_color(const Theme& theme, Color c);
Hsv color_to_hsv(Rgb rgb);
Rgb color_from_hsv(float h, float s, float v);
// True when the colour's HSV value is at least 0.35.
bool is_bright(Rgb rgb);
// Relative luminance of an opaque colour (sRGB, 0 for black to 1 for white)
// and the contrast ratio of two of them (1 to 21), as WCAG measures them.
float relative_luminance(Rgb rgb);
float contrast_ratio(Rgb a, Rgb b);
std::optional<std::string_view> category_color(std::string_view name);
Color category_color_or(Color fallback, std::string_view name, bool on, float k);
Color tint_or_white(Rgb rgb, float k, float t);
std::optional<std::pair<Color, Color>> card_art_tints(Rgb accent, std::string_view mode,
                                                      std::string_view category, int64_t id, bool on,
                                                      float k);
std::pair<Color, Color> faint_overlay_pair(bool flag);

// Straight-alpha ImGui colour (IM_COL32 layout) of a premultiplied colour.
ImU32 to_imgui(Color c);

}  // namespace hm::app
