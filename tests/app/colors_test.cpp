/*
 * Pins the colour arithmetic of the app's widgets to exact bytes, from parsing a hex string to
 * packing a colour for ImGui. Rgb holds plain channels, while Color holds channels already
 * multiplied by their alpha, so a valid Color has no channel above its alpha. Values go from Rgb
 * through with_alpha to Color, and to_imgui divides the alpha out again at the end. The tests
 * share no state and can run in any order.
 */
#include "app/widgets/colors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/widgets/theme.h"

using namespace hm::app;

// Outer whitespace goes first, including the UTF-8 no-break space (C2 A0), then any run of leading
// hashes. Exactly six hex digits must remain, so a space after the hash is an error.
TEST(Colors, HexParsingTrimsAndRejects) {
    struct Case {
        const char* text;
        std::optional<Rgb> want;
    } cases[] = {
        {"#0a84ff", Rgb{10, 132, 255}},
        {"0A84FF", Rgb{10, 132, 255}},
        {" ##0A84FF ", Rgb{10, 132, 255}},
        {"\xC2\xA0#0a84ff\t", Rgb{10, 132, 255}},
        {"#0A84F", std::nullopt},
        {"#0A84FFF", std::nullopt},
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"blue", std::nullopt},
        {"# 0a84ff", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
}

TEST(Colors, AlphaRoundsToPremultipliedBytes) {
    EXPECT_EQ(with_alpha(Rgb{200, 100, 50}, 0), (Color{0, 0, 0, 0}));
    // 0.5 × 255 = 127.5 rounds up to 128, in the colour channels as in alpha.
    EXPECT_EQ(with_alpha(kWhiteRgb, 0.5f), (Color{128, 128, 128, 128}));
    EXPECT_EQ(with_alpha(Rgb{10, 20, 30}, 1), (Color{10, 20, 30, 255}));
    EXPECT_EQ(with_alpha(Rgb{10, 20, 30}, 7), (Color{10, 20, 30, 255}));  // clamped
    EXPECT_EQ(with_alpha(Rgb{10, 20, 30}, -1), (Color{0, 0, 0, 0}));
    // 0.001 × 255 rounds to 0 alpha: fully transparent, not a faint colour.
    EXPECT_EQ(with_alpha(kWhiteRgb, 0.001f), (Color{0, 0, 0, 0}));
    // Rounding must not lift a channel above its alpha at any partial opacity. The full 255
    // channel is the tightest case, as it has to land on alpha itself.
    for (int a = 1; a < 255; ++a) {
        Color c = with_alpha(Rgb{255, 128, 3}, a / 255.0f);
        EXPECT_LE(c.r, c.a);
        EXPECT_LE(c.g, c.a);
    }
}

TEST(Colors, BrightnessCapsAtAlphaAndSkipsNearOne) {
    // Red would double to 200 but stops at the alpha of 128; green and blue have room to double,
    // and alpha is left alone.
    EXPECT_EQ(scale_brightness(Color{100, 60, 20, 128}, 2), (Color{128, 120, 40, 128}));
    const Color c{100, 60, 20, 128};
    EXPECT_EQ(scale_brightness(c, 1.0009f), c);
    EXPECT_EQ(scale_brightness(Color{100, 60, 20, 255}, 0.5f), (Color{50, 30, 10, 255}));
    EXPECT_EQ(scale_brightness(Color{250, 250, 250, 255}, 1.45f), (Color{255, 255, 255, 255}));
}

TEST(Colors, LerpTimesAndFade) {
    const Color a{10, 20, 30, 40}, b{200, 100, 0, 255};
    EXPECT_EQ(lerp_color(a, b, 0), a);
    EXPECT_EQ(lerp_color(a, b, 1), b);
    // Red 10 + 2 × 190 = 390 saturates to 255, green reaches 180, and blue 30 − 60 = −30 stops at
    // 0. mix clamps t to 1 instead, so it returns b.
    EXPECT_EQ(lerp_color(a, b, 2), (Color{255, 180, 0, 255}));  // unclamped t, saturated bytes
    EXPECT_EQ(mix(a, b, 2), b);
    EXPECT_EQ(fade_color_if(false, b, 0.5f), b);
    // Fading scales all four bytes together, which keeps the colour premultiplied.
    EXPECT_EQ(fade_color_if(true, b, 0.5f), (Color{100, 50, 0, 128}));
}

TEST(Colors, HsvRoundTripAndWrap) {
    EXPECT_EQ(color_from_hsv(-30, 1, 1), color_from_hsv(330, 1, 1));
    // 330 degrees is halfway from magenta to red, so blue is 127.5, rounded to 128.
    EXPECT_EQ(color_from_hsv(330, 1, 1), (Rgb{255, 0, 128}));
    EXPECT_EQ(color_from_hsv(720, 1, 1), (Rgb{255, 0, 0}));
    const Hsv grey = color_to_hsv(Rgb{90, 90, 90});
    EXPECT_EQ(grey.h, 0);
    EXPECT_EQ(grey.s, 0);
    EXPECT_NEAR(grey.v, 90 / 255.0f, 1e-6);
    // Black has a maximum channel of 0, which saturation would otherwise be divided by.
    const Hsv black = color_to_hsv(Rgb{0, 0, 0});
    EXPECT_EQ(black.s, 0);
    struct Case {
        Rgb rgb;
    } cases[] = {{{10, 132, 255}}, {{191, 90, 242}}, {{255, 214, 10}}, {{3, 200, 5}}, {{255, 0, 128}}};
    for (const Case& c : cases) {
        const Hsv h = color_to_hsv(c.rgb);
        EXPECT_EQ(color_from_hsv(h.h, h.s, h.v), c.rgb);
    }
    EXPECT_TRUE(is_bright(Rgb{10, 132, 255}));
    EXPECT_FALSE(is_bright(Rgb{80, 20, 20}));  // value 0.31
}

TEST(Colors, CategoryTableIsExact) {
    EXPECT_EQ(category_color("UI / Digital"), std::optional<std::string_view>("#0ea5e9"));
    EXPECT_EQ(category_color("ui / digital"), std::nullopt);
    EXPECT_EQ(category_color("Foley "), std::nullopt);
    const Color fb{1, 2, 3, 255};
    // Either a false flag or an unknown name is enough to get the fallback.
    EXPECT_EQ(category_color_or(fb, "Foley", false, 1), fb);
    EXPECT_EQ(category_color_or(fb, "Nope", true, 1), fb);
    EXPECT_EQ(category_color_or(fb, "Foley", true, 1), hex(0xf97316));
}

TEST(Colors, TintsFallBackToWhiteOnDarkAccents) {
    EXPECT_EQ(tint_or_white(Rgb{10, 132, 255}, 1, 0.5f), with_alpha(Rgb{10, 132, 255}, 0.5f));
    // White comes at 0.3 here, not at the 0.4 passed in; a bright accent keeps the opacity asked
    // for.
    EXPECT_EQ(tint_or_white(Rgb{20, 20, 40}, 1.4f, 0.4f), with_alpha(kWhiteRgb, 0.3f));
}

TEST(Colors, CardArtTints) {
    const Rgb accent{10, 132, 255};
    // "mono" yields an empty optional, so callers must test the result before reading the pair.
    EXPECT_FALSE(card_art_tints(accent, "mono", "Foley", 1, true, 1));
    // Category mode with colours off takes the accent, as the accent mode does.
    EXPECT_EQ(card_art_tints(accent, "category", "Foley", 1, false, 1),
              card_art_tints(accent, "accent", "x", 9, true, 1));
    EXPECT_NE(card_art_tints(accent, "category", "Foley", 1, true, 1),
              card_art_tints(accent, "accent", "", 1, true, 1));
    // Spectrum hues are stable per id.
    EXPECT_EQ(card_art_tints(accent, "spectrum", "", 42, true, 1),
              card_art_tints(Rgb{}, "spectrum", "Foley", 42, false, 1));
    auto t = card_art_tints(accent, "accent", "", 1, true, 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first.a, 77);   // 0.30
    EXPECT_EQ(t->second.a, 31);  // 0.12
    // A very dark accent is lifted so the artwork still shows.
    auto dark = card_art_tints(Rgb{5, 5, 10}, "accent", "", 1, true, 1);
    ASSERT_TRUE(dark);
    // Unlifted, 5 + 5 + 10 at opacity 0.30 would sum to only about 6 once premultiplied.
    EXPECT_GT(int(dark->first.r) + dark->first.g + dark->first.b, 60);
}

TEST(Colors, OverlayPairs) {
    EXPECT_EQ(faint_overlay_pair(false).first, (Color{0, 0, 0, 36}));
    EXPECT_EQ(faint_overlay_pair(true).first, with_alpha(kWhiteRgb, 0.032f));
}

TEST(Colors, ImGuiBoundaryUnpremultiplies) {
    // Zero alpha needs its own answer, since unpremultiplying divides by alpha.
    EXPECT_EQ(to_imgui(Color{0, 0, 0, 0}), 0u);
    EXPECT_EQ(to_imgui(Color{128, 128, 128, 128}), IM_COL32(255, 255, 255, 128));
    EXPECT_EQ(to_imgui(Color{10, 20, 30, 255}), IM_COL32(10, 20, 30, 255));
}

// Contrast as WCAG measures it: the same either way round, 21 from black to
// white, and the figures a reader can check by hand.
TEST(Colors, ContrastRatios) {
    struct Case {
        Rgb a, b;
        float ratio;
    } cases[] = {
        {kWhiteRgb, {0, 0, 0}, 21.0f},          {kWhiteRgb, kWhiteRgb, 1.0f},
        {kWhiteRgb, rgb_hex(0xE5E5EA), 1.255f},  // white on the monochrome accent
        {kWhiteRgb, rgb_hex(0x0A84FF), 3.647f}, {rgb_hex(0x08090B), rgb_hex(0xE5E5EA), 15.867f},
        {rgb_hex(0x777777), kWhiteRgb, 4.478f},
    };
    for (const Case& c : cases) {
        // The expected ratios are rounded to three decimals, hence the tolerance. Black on white
        // is (1 + 0.05) / (0 + 0.05) = 21.
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01f) << c.ratio;
        EXPECT_FLOAT_EQ(contrast_ratio(c.a, c.b), contrast_ratio(c.b, c.a));
    }
}
