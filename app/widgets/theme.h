// The ready-to-paint appearance values that every painter reads, derived from
// the settings record in one place so that the settings' words and
// percentages are interpreted only here.
#pragma once

#include <algorithm>

#include "app/widgets/colors.h"

namespace hm::app {

struct AppSettings;

// Every colour is opaque and premultiplied.
struct Theme {
    Color text_1, text_2, text_3, text_4;
    Color surface_base, surface_1, surface_2, surface_3, surface_4, surface_half;
    Color accent;
    float brightness = 1;
    float speed = 1;
    float card_hover_lift = -2;
    float button_lift = -1;
    float press_scale = 0.975f;
    float card_width = 190;
    float color_presence = 0;
    float font_size = 14;
    float corner_scale = 1;
    float density = 1;
    float panel_opacity = 0.82f;
    float glow = 0.45f;
    Color accent_partner;
    Rgb accent_rgb;
    Rgb partner_rgb;
    bool animated_background = false;
    bool floating_layout = true;
    bool gradient_accent = true;
    bool spotlight = true;

    // `accent_rgb` has an HSV value of at least 0.35.
    bool accent_bright() const { return is_bright(accent_rgb); }
    // Scales a colour by the brightness factor.
    Color scaled(Color c) const { return scale_brightness(c, brightness); }
};

Theme theme_from_settings(const AppSettings& settings);

// The colour of a label painted on the accent fill (the accent, running into
// the partner under a gradient accent): white, unless white reads below 3:1
// on either end of the fill, as on a light accent; then the darkest surface
// tone.
Color label_on_accent(const Theme& theme);

// Seconds of a standard hover/focus fade: 120 ms times `speed`, never 0 so a
// fade still ends within one frame when animation is off.
inline double fade_seconds(const Theme& theme, double base = 0.12) {
    const double s = theme.speed * base;
    return s > 0.0001 ? s : 0.0001;
}

// A corner radius of k points at the look's corner scale, at most 60.
inline float scaled_corner(const Theme& theme, float k) {
    return std::clamp(k * theme.corner_scale, 0.0f, 60.0f);
}

}  // namespace hm::app
