/*
 * Translates the settings record into numbers and colours in a single pass that starts from the
 * theme's defaults. The brightness factor is worked out first because the text, surface and accent
 * colours are all scaled by it. Words that match no listed choice fall to the last branch of their
 * group, so an unknown value still gives a complete theme.
 */
#include "app/widgets/theme.h"

#include <algorithm>
#include <cmath>

#include "app/widgets/app_settings.h"

namespace hm::app {

namespace {

// Applies a power curve to each channel before scaling. Black and full white channels stay put
// while the middle tones move, lighter for an exponent below 1.
Color text_color(Rgb base, float exponent, float brightness) {
    auto ch = [exponent](uint8_t c) {
        const float v = std::round(255.0f * std::pow(float(c) / 255.0f, exponent));
        return uint8_t(std::min(255.0f, std::max(0.0f, v)));
    };
    return scale_brightness(Color{ch(base.r), ch(base.g), ch(base.b), 255}, brightness);
}

}  // namespace

Theme theme_from_settings(const AppSettings& s) {
    Theme t;
    const float b = std::clamp(s.ui_brightness, 0.2f, 2.0f);
    // Only 45% of the deviation from 1 is used, so the setting's range of 0.2 to 2 becomes 0.64 to
    // 1.45.
    t.brightness = (b - 1.0f) * 0.45f + 1.0f;
    const float k = t.brightness;

    const float f = std::clamp(s.font_brightness, 0.2f, 2.0f);
    // The clamp above keeps this division away from zero. A font brightness of 2 gives exponent
    // 0.5, which lifts a channel of 87 to 149 before brightness is applied.
    const float e = 1.0f / f;
    t.text_1 = text_color(rgb_hex(0xEDEFF2), e, k);
    t.text_2 = text_color(rgb_hex(0xA9B0B9), e, k);
    t.text_3 = text_color(rgb_hex(0x7C848E), e, k);
    t.text_4 = text_color(rgb_hex(0x575E67), e, k);

    struct Surfaces {
        uint32_t base, s1, s2, s3, s4, half;
    };
    Surfaces sf{0x08090b, 0x0e1114, 0x14181c, 0x1b2026, 0x232a31, 0x0b0d10};
    if (s.background_color == "dark-gray")
        sf = {0x111316, 0x171a1e, 0x1d2126, 0x242a30, 0x2c333a, 0x141619};
    else if (s.background_color == "midnight")
        sf = {0x080b12, 0x0e1219, 0x141a24, 0x1b222e, 0x232c3b, 0x0a0e15};
    t.surface_base = scale_brightness(hex(sf.base), k);
    t.surface_1 = scale_brightness(hex(sf.s1), k);
    t.surface_2 = scale_brightness(hex(sf.s2), k);
    t.surface_3 = scale_brightness(hex(sf.s3), k);
    t.surface_4 = scale_brightness(hex(sf.s4), k);
    t.surface_half = scale_brightness(hex(sf.half), k);

    // The unscaled colour is kept beside the scaled one because the test for a bright accent must
    // not depend on the brightness setting. Text that does not parse falls back to the default
    // accent.
    t.accent_rgb = parse_hex_color(s.accent_color).value_or(rgb_hex(0x0A84FF));
    t.accent = scale_brightness(opaque(t.accent_rgb), k);
    t.partner_rgb = parse_hex_color(s.accent_secondary).value_or(rgb_hex(0xBF5AF2));
    t.accent_partner = scale_brightness(opaque(t.partner_rgb), k);

    if (s.animation_speed == "fast")
        t.speed = 0.68f;
    else if (s.animation_speed == "slow")
        t.speed = 1.5f;
    else if (s.animation_speed == "off")
        t.speed = 0.0f;
    else
        t.speed = 1.0f;

    if (s.motion_character == "quiet") {
        t.card_hover_lift = 0, t.button_lift = 0, t.press_scale = 0.99f;
    } else if (s.motion_character == "expressive") {
        t.card_hover_lift = -3, t.button_lift = -1, t.press_scale = 0.96f;
    } else {
        t.card_hover_lift = -2, t.button_lift = -1, t.press_scale = 0.975f;
    }

    t.card_width = s.card_size == "small" ? 158.0f : s.card_size == "large" ? 250.0f : 190.0f;
    // The intensity word counts only when tinted surfaces are on.
    if (!s.tinted_surfaces)
        t.color_presence = 0.0f;
    else
        t.color_presence = s.color_intensity == "vivid"      ? 0.072f
                           : s.color_intensity == "balanced" ? 0.042f
                                                             : 0.022f;
    t.font_size = s.font_size == "large" ? 15.5f : s.font_size == "compact" ? 13.0f : 14.0f;
    t.corner_scale = std::clamp(s.corner_radius / 100.0f, 0.0f, 2.0f);
    t.density = s.density == "spacious" ? 1.3f : s.density == "compact" ? 0.8f : 1.0f;
    // The floor of 0.35 keeps panels from vanishing even at a setting of 0.
    t.panel_opacity = std::clamp(s.panel_opacity / 100.0f, 0.35f, 1.0f);
    t.glow = std::clamp(s.accent_glow / 100.0f, 0.0f, 1.0f);
    t.animated_background = s.animated_background;
    t.floating_layout = s.layout_style != "classic";
    t.gradient_accent = s.accent_mode == "gradient";
    t.spotlight = s.spotlight;
    return t;
}

Color label_on_accent(const Theme& theme) {
    const Rgb fill_start = rgb_of(theme.accent);
    const Rgb fill_end = rgb_of(theme.gradient_accent ? theme.accent_partner : theme.accent);
    // The worse end of the fill decides, since the label may lie over both. With a white accent
    // the ratio there is 1, so the dark tone is chosen whatever the partner is.
    const float white_reads =
        std::min(contrast_ratio(kWhiteRgb, fill_start), contrast_ratio(kWhiteRgb, fill_end));
    return white_reads >= 3.0f ? kWhite : theme.surface_base;
}

}  // namespace hm::app
