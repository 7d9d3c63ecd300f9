/*
 * Does byte-level colour arithmetic. Straight RGB comes from hex text or HSV, is premultiplied on
 * its way to a Color, then scaled, mixed or faded in that form, and is divided by its alpha again
 * for ImGui. Float results return to bytes through two saturating helpers, one truncating and one
 * rounding. The card tints chain most of these steps. No state is kept, so calls may come in any
 * order.
 */
#include "app/widgets/colors.h"

#include <algorithm>
#include <cmath>

#include "app/widgets/theme.h"

namespace hm::app {

namespace {

uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also catches NaN
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

uint8_t round_byte(float v) {
    return to_byte(std::round(v));
}

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Trims Unicode white space at both ends: ASCII spaces and controls plus the
// multi-byte spaces (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
size_t unicode_space_len(std::string_view s, size_t i, bool backwards) {
    auto is_multi = [](std::string_view seq) {
        static const char* spaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                       "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        for (const char* sp : spaces)
            if (seq == sp) return true;
        // U+2000..U+200A differ only in the third byte, 0x80 to 0x8A. The cast matters where char
        // is signed, since such bytes would compare as negative.
        if (seq.size() == 3 && seq[0] == '\xE2' && seq[1] == '\x80' && (unsigned char)seq[2] >= 0x80 &&
            (unsigned char)seq[2] <= 0x8A)
            return true;
        return false;
    };
    // Returns the byte length of one space beside i, or 0 for none. Forwards, i is the space's
    // first byte and must be below s.size(); backwards, i is one past its last byte and must be
    // above 0.
    if (!backwards) {
        if (is_space(s[i])) return 1;
        for (size_t n : {2u, 3u})
            if (i + n <= s.size() && is_multi(s.substr(i, n))) return n;
    } else {
        if (is_space(s[i - 1])) return 1;
        for (size_t n : {2u, 3u})
            if (i >= n && is_multi(s.substr(i - n, n))) return n;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = unicode_space_len(s, b, false);
        if (!n) break;
        b += n;
    }
    // Stopping at b keeps all-space input from running past the front trim; it gives an empty
    // view. The result points into the caller's text.
    while (e > b) {
        size_t n = unicode_space_len(s, e, true);
        if (!n) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
    std::string_view s = trim_unicode(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // The length is checked after trimming and dropping leading '#' signs, so "##f97316" passes
    // while a three-digit form gives nullopt.
    if (s.size() != 6) return std::nullopt;
    int d[6];
    for (int i = 0; i < 6; ++i) {
        d[i] = hex_digit(s[i]);
        if (d[i] < 0) return std::nullopt;
    }
    // Two digits make one byte: "f97316" gives 15*16+9 = 249, 7*16+3 = 115 and 1*16+6 = 22.
    return Rgb{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5])};
}

Color with_alpha(Rgb rgb, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    const unsigned a = round_byte(t * 255.0f);
    if (a == 0) return kTransparent;
    if (a == 255) return opaque(rgb);
    auto ch = [a](unsigned c) {
        // Integer division by 255 with rounding, which keeps the channel at or below a. For t =
        // 0.5, a is 128 and c = 255 gives v = 32768, then (32768 + 128) >> 8 = 128.
        unsigned v = c * a + 128;
        return uint8_t((v + (v >> 8)) >> 8);
    };
    return Color{ch(rgb.r), ch(rgb.g), ch(rgb.b), uint8_t(a)};
}

Color scale_brightness(Color c, float k) {
    if (std::fabs(k - 1.0f) < 0.001f) return c;
    // The cap at alpha keeps the colour premultiplied: with alpha 128 and k = 1.5, a channel of
    // 100 becomes 128 instead of 150, while 50 becomes 75.
    auto ch = [&](uint8_t v) { return std::min(round_byte(k * float(v)), c.a); };
    return Color{ch(c.r), ch(c.g), ch(c.b), c.a};
}

Color lerp_color(Color a, Color b, float t) {
    // t is not clamped, so values outside 0..1 extrapolate and saturate at 0 and 255. A channel
    // may then pass its alpha: red 0 to 100 at t = 1.25 gives 125 while an alpha of 100 at both
    // ends stays 100. Use mix where t may leave the range.
    auto ch = [t](uint8_t x, uint8_t y) { return round_byte(float(x) + t * (float(y) - float(x))); };
    return Color{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

Color mix(Color a, Color b, float t) {
    return lerp_color(a, b, std::clamp(t, 0.0f, 1.0f));
}

Color times(Color c, float k) {
    // Scaling alpha along with the channels changes opacity and keeps the hue, unlike
    // scale_brightness, which leaves alpha alone.
    auto ch = [k](uint8_t v) { return to_byte(k * float(v) + 0.5f); };
    return Color{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

Color fade_color_if(bool flag, Color c, float k) {
    return flag ? times(c, k) : c;
}

Color panel_fill_color(const Theme& theme, Color c) {
    // The floating layout wins, so its opacity and the 0.86 of an animated background are never
    // multiplied together.
    if (theme.floating_layout) return times(c, theme.panel_opacity);
    return fade_color_if(theme.animated_background, c, 0.86f);
}

Hsv color_to_hsv(Rgb rgb) {
    const float r = rgb.r / 255.0f, g = rgb.g / 255.0f, b = rgb.b / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    float h = 0.0f;
    // A grey has no hue; returning 0 here also avoids dividing by zero below.
    if (d == 0.0f) {
        h = 0.0f;
    } else if (mx == r) {
        // fmod keeps the sign of its first operand, so hues between blue and red come out negative
        // and need the added 6. Magenta gives -1, then 5, then 300 degrees.
        float m = std::fmod((g - b) / d, 6.0f);
        if (m < 0) m += 6.0f;
        h = 60.0f * m;
    } else if (mx == g) {
        h = 60.0f * ((b - r) / d + 2.0f);
    } else {
        h = 60.0f * ((r - g) / d + 4.0f);
    }
    return Hsv{h, mx == 0.0f ? 0.0f : d / mx, mx};
}

Rgb color_from_hsv(float h, float s, float v) {
    // Any finite hue is wrapped into one turn, so callers may pass 399 or -10.
    h = std::fmod(h, 360.0f);
    if (h < 0) h += 360.0f;
    const float hp = h / 60.0f;
    const int sector = static_cast<int>(hp);
    const float c = s * v;
    // The fabs argument is hp modulo 2, minus 1, so x rises and falls between 0 and c across
    // neighbouring sectors. At 30 degrees hp is 0.5 and x is c / 2.
    const float x = c * (1.0f - std::fabs(hp - 2.0f * std::trunc(hp / 2.0f) - 1.0f));
    const float m = v - c;
    float r = 0, g = 0, b = 0;
    switch (sector) {
        case 0:
            r = c, g = x, b = 0;
            break;
        case 1:
            r = x, g = c, b = 0;
            break;
        case 2:
            r = 0, g = c, b = x;
            break;
        case 3:
            r = 0, g = x, b = c;
            break;
        case 4:
            r = x, g = 0, b = c;
            break;
        // Sector 5, and also 6, which appears when a tiny negative hue plus 360 rounds to exactly
        // 360; x is 0 there, giving the same red as hue 0.
        default:
            r = c, g = 0, b = x;
            break;
    }
    auto ch = [m](float v) { return round_byte(std::clamp(std::round((v + m) * 255.0f), 0.0f, 255.0f)); };
    return Rgb{ch(r), ch(g), ch(b)};
}

bool is_bright(Rgb rgb) {
    return color_to_hsv(rgb).v >= 0.35f;
}

float relative_luminance(Rgb rgb) {
    auto linear = [](uint8_t c) {
        const float v = float(c) / 255.0f;
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(rgb.r) + 0.7152f * linear(rgb.g) + 0.0722f * linear(rgb.b);
}

float contrast_ratio(Rgb a, Rgb b) {
    const float la = relative_luminance(a), lb = relative_luminance(b);
    // The order of the arguments does not matter. The 0.05 also keeps the divisor above zero:
    // white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

std::optional<std::string_view> category_color(std::string_view name) {
    struct Entry {
        std::string_view name, color;
    };
    // The texts are literals, so returned views stay valid for the whole run. Names match exactly,
    // including case.
    static constexpr Entry table[] = {
        {"Foley", "#f97316"},       {"Vocals", "#ec4899"},       {"Musical", "#a855f7"},
        {"Ambience", "#06b6d4"},    {"Cinematic", "#ef4444"},    {"Realistic", "#22c55e"},
        {"Transitions", "#eab308"}, {"UI / Digital", "#0ea5e9"},
    };
    for (const Entry& e : table)
        if (e.name == name) return e.color;
    return std::nullopt;
}

Color category_color_or(Color fallback, std::string_view name, bool on, float k) {
    // The fallback is returned as it is on all three exits; k dims only a category colour that was
    // found.
    if (!on) return fallback;
    auto text = category_color(name);
    if (!text) return fallback;
    auto rgb = parse_hex_color(*text);
    if (!rgb) return fallback;
    return scale_brightness(opaque(*rgb), k);
}

Color tint_or_white(Rgb rgb, float k, float t) {
    if (is_bright(rgb)) return scale_brightness(with_alpha(rgb, t), k);
    // Too dark a colour is replaced by white at three quarters of t, and k is not applied.
    return with_alpha(kWhiteRgb, 0.75f * t);
}

std::optional<std::pair<Color, Color>> card_art_tints(Rgb accent, std::string_view mode,
                                                      std::string_view category, int64_t id, bool on,
                                                      float k) {
    Rgb base = accent;
    if (mode == "mono") return std::nullopt;
    if (mode == "spectrum") {
        const uint64_t mixed = static_cast<uint64_t>(id) * 2654435761ull;
        // The id picks a stable hue from 170 to 399, which wraps so that 40 to 169 is never used.
        // Id 1 gives 2654435761 >> 7 = 20737779, modulo 230 = 59, hue 229.
        const float hue = float((mixed >> 7) % 230 + 170);
        base = color_from_hsv(hue, 0.7f, 0.95f);
    } else if (mode == "accent") {
        base = accent;
    } else if (on) {
        if (auto text = category_color(category))
            if (auto rgb = parse_hex_color(*text)) base = *rgb;
    }
    Hsv hb = color_to_hsv(base);
    // A nearly black base is lifted to a muted mid-tone of the same hue. HSV is taken again
    // afterwards because base may have changed.
    if (hb.v < 0.35f) base = color_from_hsv(hb.h, std::min(hb.s, 0.25f), 0.55f);
    Hsv m = color_to_hsv(base);
    // Yellows move to orange: hue 60 becomes 38, while #eab308, at about 45.4, stays just outside
    // the band.
    if (m.h >= 46.0f && m.h <= 80.0f) m.h = 38.0f;
    const Rgb main = color_from_hsv(m.h, std::min(m.s * 0.92f, 0.85f), std::max(m.v, 0.6f));
    const Color main_tint = scale_brightness(with_alpha(main, 0.30f), k);
    const Hsv p = color_to_hsv(main);
    const Rgb partner = color_from_hsv(p.h + 36.0f, p.s, p.v);
    const Color partner_tint = scale_brightness(with_alpha(partner, 0.12f), k);
    return std::make_pair(main_tint, partner_tint);
}

std::pair<Color, Color> faint_overlay_pair(bool flag) {
    if (flag) return {with_alpha(kWhiteRgb, 0.032f), with_alpha(kWhiteRgb, 0.068f)};
    return {Color{0, 0, 0, 36}, with_alpha(kWhiteRgb, 0.062f)};
}

ImU32 to_imgui(Color c) {
    if (c.a == 0) return 0;
    // Undoes the premultiplication with rounding: channel 64 at alpha 128 gives (64*255 + 64) /
    // 128 = 128. Alpha 0 has already returned, so the division is defined.
    auto un = [&](uint8_t v) -> ImU32 {
        if (c.a == 255) return v;
        return std::min<ImU32>(255, (ImU32(v) * 255 + c.a / 2) / c.a);
    };
    return (ImU32(c.a) << 24) | (un(c.b) << 16) | (un(c.g) << 8) | un(c.r);
}

}  // namespace hm::app
