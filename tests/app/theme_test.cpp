/*
 * Checks how a set of settings becomes a Theme and how helpers such as fade_seconds,
 * panel_fill_color and label_on_accent draw on that Theme. The usual path is default_settings(),
 * one or more changed fields, theme_from_settings(), then a comparison of the resulting fields.
 * The expected values pin three rules: numbers outside their range are clamped, words that are not
 * recognised fall back instead of failing, and brightness scales the painted colours. Each test
 * builds its own settings and themes, so nothing carries over from one test to the next.
 */
#include "app/widgets/theme.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/settings_page/looks.h"
#include "app/widgets/app_settings.h"

using namespace hm::app;

namespace {
// Starts from fresh defaults on every call, so a difference in the returned theme comes from the
// fields the callback changed and from nothing an earlier case did.
Theme with(const std::function<void(AppSettings&)>& change) {
    AppSettings s = default_settings();
    change(s);
    return theme_from_settings(s);
}
}  // namespace

TEST(Theme, DefaultsMapToTheDocumentedValues) {
    const Theme t = theme_from_settings(default_settings());
    EXPECT_EQ(t.text_1, hex(0xEDEFF2));
    EXPECT_EQ(t.text_2, hex(0xA9B0B9));
    EXPECT_EQ(t.text_3, hex(0x7C848E));
    EXPECT_EQ(t.text_4, hex(0x575E67));
    EXPECT_EQ(t.surface_base, hex(0x08090b));
    EXPECT_EQ(t.surface_half, hex(0x0b0d10));
    EXPECT_EQ(t.accent, hex(0x0A84FF));
    EXPECT_EQ(t.accent_partner, hex(0xBF5AF2));
    EXPECT_EQ(t.brightness, 1);
    EXPECT_EQ(t.speed, 1);
    EXPECT_EQ(t.card_hover_lift, -2);
    EXPECT_EQ(t.button_lift, -1);
    EXPECT_FLOAT_EQ(t.press_scale, 0.975f);
    EXPECT_EQ(t.card_width, 190);
    EXPECT_EQ(t.color_presence, 0);
    EXPECT_EQ(t.font_size, 14);
    EXPECT_EQ(t.corner_scale, 1);
    EXPECT_EQ(t.density, 1);
    EXPECT_FLOAT_EQ(t.panel_opacity, 0.82f);
    EXPECT_FLOAT_EQ(t.glow, 0.45f);
    EXPECT_FALSE(t.animated_background);
    EXPECT_TRUE(t.floating_layout);
    EXPECT_TRUE(t.gradient_accent);
    EXPECT_TRUE(t.spotlight);
}

TEST(Theme, BrightnessClampsAndSkipsNearOne) {
    // A brightness within a hair of 1 counts as 1: at 1.0005 the surface keeps its exact unscaled
    // bytes.
    EXPECT_EQ(with([](AppSettings& s) { s.ui_brightness = 1.0005f; }).surface_4, hex(0x232a31));
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.ui_brightness = 5; }).brightness, 1.45f);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.ui_brightness = 0; }).brightness, 0.64f);
    // 0.2 is below the floor, so the accent has to be scaled by the clamped 0.64 and not by the
    // 0.2 that was asked for.
    const Theme dim = with([](AppSettings& s) { s.ui_brightness = 0.2f; });
    EXPECT_EQ(dim.accent, scale_brightness(hex(0x0A84FF), 0.64f));
    EXPECT_EQ(dim.accent_rgb, (Rgb{10, 132, 255}));  // raw bytes stay unscaled
}

TEST(Theme, FontBrightnessBendsTheTextColours) {
    const Theme bright = with([](AppSettings& s) { s.font_brightness = 2; });
    EXPECT_EQ(bright.text_1, hex(0xF6F7F8));
    EXPECT_EQ(bright.text_2, hex(0xD0D4D9));
    EXPECT_EQ(bright.text_3, hex(0xB2B7BE));
    EXPECT_EQ(bright.text_4, hex(0x959BA2));
    const Theme dark = with([](AppSettings& s) { s.font_brightness = 0.5f; });
    EXPECT_EQ(dark.text_1, hex(0xDCE0E6));
    EXPECT_EQ(dark.text_2, hex(0x707986));
    EXPECT_EQ(dark.text_3, hex(0x3C444F));
    EXPECT_EQ(dark.text_4, hex(0x1E232A));
    // 9 gives the same colour as 2, so values above the top of the range bend the text no further.
    EXPECT_EQ(with([](AppSettings& s) { s.font_brightness = 9; }).text_4, bright.text_4);
}

TEST(Theme, WordsAndNumbersAtTheEndsOfTheirRanges) {
    // Five digits do not make a colour, and neither does a colour word: both give the default
    // accent.
    EXPECT_EQ(with([](AppSettings& s) { s.accent_color = "#12345"; }).accent, hex(0x0A84FF));
    EXPECT_EQ(with([](AppSettings& s) { s.accent_color = "blue"; }).accent, hex(0x0A84FF));
    // Surrounding spaces and repeated leading # signs are dropped before the digits are read, so
    // this is plain ff0000.
    EXPECT_EQ(with([](AppSettings& s) { s.accent_color = "  ##ff0000  "; }).accent, hex(0xFF0000));
    EXPECT_EQ(with([](AppSettings& s) { s.accent_secondary = std::string("x"); }).accent_partner,
              hex(0xBF5AF2));
    // Names are matched with their case: "Midnight" is unknown and leaves the default base, while
    // "midnight" below selects its own surfaces.
    EXPECT_EQ(with([](AppSettings& s) { s.background_color = "Midnight"; }).surface_base, hex(0x08090b));
    EXPECT_EQ(with([](AppSettings& s) { s.background_color = "midnight"; }).surface_4, hex(0x232c3b));
    EXPECT_EQ(with([](AppSettings& s) { s.background_color = "dark-gray"; }).surface_1, hex(0x171a1e));
    // The switch wins over the strength: with tinting off even "vivid" gives 0.
    EXPECT_EQ(with([](AppSettings& s) {
                  s.tinted_surfaces = false;
                  s.color_intensity = "vivid";
              }).color_presence,
              0);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) {
                        s.tinted_surfaces = true;
                        s.color_intensity = "vivid";
                    }).color_presence,
                    0.072f);
    // With tinting on, an unknown strength still tints, at 0.022, and does not drop to 0.
    EXPECT_FLOAT_EQ(with([](AppSettings& s) {
                        s.tinted_surfaces = true;
                        s.color_intensity = "x";
                    }).color_presence,
                    0.022f);
    // The setting is in percent and the theme holds a factor limited to 0..2, so -20 ends at 0 and
    // 350 at 2.
    EXPECT_EQ(with([](AppSettings& s) { s.corner_radius = -20; }).corner_scale, 0);
    EXPECT_EQ(with([](AppSettings& s) { s.corner_radius = 350; }).corner_scale, 2);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.panel_opacity = 10; }).panel_opacity, 0.35f);
    EXPECT_EQ(with([](AppSettings& s) { s.panel_opacity = 400; }).panel_opacity, 1);
    EXPECT_EQ(with([](AppSettings& s) { s.accent_glow = -5; }).glow, 0);
    EXPECT_EQ(with([](AppSettings& s) { s.accent_glow = 250; }).glow, 1);
    // Speed multiplies durations, so "fast" is below 1, "slow" is above 1 and "off" is 0.
    EXPECT_EQ(with([](AppSettings& s) { s.animation_speed = "off"; }).speed, 0);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.animation_speed = "fast"; }).speed, 0.68f);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.animation_speed = "slow"; }).speed, 1.5f);
    const Theme expressive = with([](AppSettings& s) { s.motion_character = "expressive"; });
    EXPECT_EQ(expressive.card_hover_lift, -3);
    EXPECT_FLOAT_EQ(expressive.press_scale, 0.96f);
    const Theme quiet = with([](AppSettings& s) { s.motion_character = "quiet"; });
    EXPECT_EQ(quiet.button_lift, 0);
    EXPECT_FLOAT_EQ(quiet.press_scale, 0.99f);
    EXPECT_EQ(with([](AppSettings& s) { s.card_size = "small"; }).card_width, 158);
    EXPECT_EQ(with([](AppSettings& s) { s.card_size = "large"; }).card_width, 250);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.font_size = "large"; }).font_size, 15.5f);
    EXPECT_EQ(with([](AppSettings& s) { s.font_size = "compact"; }).font_size, 13);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.density = "spacious"; }).density, 1.3f);
    EXPECT_FLOAT_EQ(with([](AppSettings& s) { s.density = "compact"; }).density, 0.8f);
    EXPECT_FALSE(with([](AppSettings& s) { s.layout_style = "classic"; }).floating_layout);
    // The capital letter makes this an unknown mode, and an unknown mode paints a solid accent.
    EXPECT_FALSE(with([](AppSettings& s) { s.accent_mode = "Gradient"; }).gradient_accent);
    EXPECT_TRUE(with([](AppSettings& s) { s.animated_background = true; }).animated_background);
}

TEST(Theme, FadeTimeFollowsSpeedWithAFloor) {
    Theme t;
    t.speed = 0.68f;
    // The base fade is 0.12 s: 0.12 × 0.68 = 0.0816. The tolerance covers 0.68 having no exact
    // float value.
    EXPECT_NEAR(fade_seconds(t), 0.0816, 1e-6);
    t.speed = 0;
    // With animation off the product would be 0; the floor keeps the duration positive.
    EXPECT_EQ(fade_seconds(t), 0.0001);
}

TEST(Theme, PanelFillFollowsLayout) {
    Theme t = theme_from_settings(default_settings());
    const Color c{200, 100, 50, 255};
    EXPECT_EQ(panel_fill_color(t, c), times(c, 0.82f));
    // Only the layout flag changes and panel_opacity stays 0.82, so the unchanged colour below
    // shows that the classic layout ignores the opacity.
    t.floating_layout = false;
    EXPECT_EQ(panel_fill_color(t, c), c);
    t.animated_background = true;
    // Classic panels over a moving background use a fixed 0.86 on all four channels: 200 gives
    // 172, 100 gives 86, 50 gives 43, and 255 gives 219.3, stored as 219.
    EXPECT_EQ(panel_fill_color(t, c), (Color{172, 86, 43, 219}));
}

// The floating panel's fill is the colour at the glass's own opacity, read
// from the settings (clamped to 35..100 %), not at the default's 82 %.
TEST(Theme, PanelFillTakesTheGlassOpacityOfTheSettings) {
    const Color c{200, 100, 50, 255};
    struct Case {
        double panel_opacity;
        Color fill;
    } cases[] = {
        {55, {110, 55, 28, 140}},
        {35, {70, 35, 18, 89}},
        {10, {70, 35, 18, 89}},
        {100, {200, 100, 50, 255}},
    };
    // Colour and alpha are scaled together and rounded: at 55 %, 50 becomes 27.5 and is stored as
    // 28, and 255 becomes 140.25 and is stored as 140. The row for 10 must equal the row for 35.
    for (const Case& k : cases) {
        const Theme t = with([&](AppSettings& s) { s.panel_opacity = k.panel_opacity; });
        EXPECT_EQ(panel_fill_color(t, c), k.fill) << k.panel_opacity;
    }
}

// A label on the accent fill stays white where white reads at least 3:1 on
// both ends of the fill, and turns to the darkest surface tone on a light
// accent.
TEST(Theme, ALabelOnALightAccentTakesTheDarkText) {
    struct Case {
        const char* accent;
        const char* partner;
        const char* mode;
        bool white;
    } cases[] = {
        {"#0A84FF", "#BF5AF2", "gradient", true},   // the default
        {"#E5E5EA", "#8E8E93", "solid", false},     // monochrome
        {"#E5E5EA", "#0A84FF", "gradient", false},  // light at one end
        {"#0A84FF", "#64D2FF", "gradient", false},  // light at the other
        {"#0A84FF", "#64D2FF", "solid", true},      // the partner is not painted
        {"#1C1C1E", "#2C2C2E", "gradient", true},   // dark
    };
    for (const Case& k : cases) {
        const Theme t = with([&](AppSettings& s) {
            s.accent_color = k.accent;
            s.accent_secondary = k.partner;
            s.accent_mode = k.mode;
        });
        // The dark choice is compared with this theme's own surface_base, not with a fixed colour.
        EXPECT_EQ(label_on_accent(t), k.white ? kWhite : t.surface_base) << k.accent << " " << k.partner;
    }
    // Every look offered on the settings page has to meet the same 3:1 limit, so a new look with
    // an unreadable accent label fails here under its id.
    for (const Look& look : looks()) {
        AppSettings s = default_settings();
        look.apply(s);
        const Theme t = theme_from_settings(s);
        const Rgb label = rgb_of(label_on_accent(t));
        EXPECT_GE(contrast_ratio(label, rgb_of(t.accent)), 3.0f) << look.id;
        // The second colour counts only when the fill is a gradient; a solid fill never shows it.
        if (t.gradient_accent) {
            EXPECT_GE(contrast_ratio(label, rgb_of(t.accent_partner)), 3.0f) << look.id;
        }
    }
}
