#include "app/shell/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/widgets/app_settings.h"
#include "app/widgets/theme.h"

using namespace hm::app;

namespace {

// A draw list of its own, so the painters can be run without a window.
struct Painter {
    ImDrawListSharedData shared;
    ImDrawList list{&shared};
    Painter() {
        shared.ClipRectFullscreen = ImVec4(-8192, -8192, 8192, 8192);
        list._ResetForNewFrame();
        list.Flags |= ImDrawListFlags_AllowVtxOffset;
        list.PushClipRectFullScreen();
        list.PushTextureID(nullptr);
    }
    // Every vertex written is reached by some index: a mesh that passed the
    // 16-bit index range would wrap and leave vertices unreferenced.
    bool every_vertex_indexed() const {
        std::vector<bool> seen(list.VtxBuffer.Size, false);
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const unsigned v = cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i)];
                if (v >= seen.size()) return false;
                seen[v] = true;
            }
        for (bool s : seen)
            if (!s) return false;
        return true;
    }
};

SceneParams neutral() {
    SceneParams p;
    p.strength = 1;
    p.saturation = 1;
    p.hue_shift = 0;
    return p;
}

}  // namespace

TEST(SceneColours, PalettesParametersAndFilters) {
    struct PaletteCase {
        const char* gradient;
        bool follow;
        const char* accent;
        SceneRgb primary, secondary;
    };
    const PaletteCase cases[] = {
        {"none", false, "#0A84FF", {10, 132, 255}, {76, 154, 190}},
        {"linear-gradient(135deg, #0a1a2d 0%, #000000 100%)",
         false,
         "#0A84FF",
         {10, 132, 255},
         {76, 154, 190}},
        {"linear-gradient(135deg, #0a1a2d 0%, #2d0a1a 100%)",
         false,
         "#0A84FF",
         {14, 165, 233},
         {168, 85, 247}},
        {"#0a192f #1a0a0a", false, "#0A84FF", {10, 132, 255}, {6, 182, 212}},
        {"#1a0a0a", true, "#30D158", {48, 209, 88}, {255, 107, 53}},
        {"#1a0a0a", true, "not a colour", {10, 132, 255}, {255, 107, 53}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gradient);
        ScenePalette p = scene_palette(c.gradient, c.follow, c.accent);
        EXPECT_EQ(p.primary, c.primary);
        EXPECT_EQ(p.secondary, c.secondary);
    }

    AppSettings s = default_settings();
    s.bg_intensity = 0;
    s.color_intensity = "subtle";
    EXPECT_NEAR(scene_params(s).strength, 0.17472f, 1e-5);
    s.bg_intensity = 100;
    s.color_intensity = "vivid";
    EXPECT_FLOAT_EQ(scene_params(s).strength, 0.94f);
    s.bg_animation_speed = "fast";
    EXPECT_FLOAT_EQ(scene_params(s).cycle, 17);

    SceneParams p = neutral();
    EXPECT_EQ(scene_color(p, {200, 100, 50}, 0), Color{});
    p.strength = 0;
    EXPECT_EQ(scene_color(p, {200, 100, 50}, 1), Color{});
    p = neutral();
    const Color opaque_colour = scene_color(p, {200, 100, 50}, 1);
    EXPECT_NEAR(opaque_colour.r, 200, 1);
    EXPECT_NEAR(opaque_colour.g, 100, 1);
    EXPECT_NEAR(opaque_colour.b, 50, 1);
    EXPECT_EQ(opaque_colour.a, 255);
    const Color half = scene_color(p, {255, 255, 255}, 0.5f);
    EXPECT_EQ(half.a, 127);
    EXPECT_EQ(half.r, 127);
    p.saturation = 0.6f;
    const Color greyer = scene_color(p, {10, 132, 255}, 1);
    EXPECT_GT(greyer.r, 10);
    EXPECT_LT(greyer.b, 255);
}

// The scene steps every 50 ms where a repaint is cheap, and no more often
// than a quarter of a core allows (a second apart at most) where it is not.
TEST(SceneMotion, StepsEvery50msOrAsOftenAsARepaintAllows) {
    EXPECT_DOUBLE_EQ(scene_repaint_interval(0), 0.05);
    EXPECT_DOUBLE_EQ(scene_repaint_interval(0.004), 0.05);
    EXPECT_NEAR(scene_repaint_interval(0.09), 0.36, 1e-9);
    EXPECT_DOUBLE_EQ(scene_repaint_interval(3), 1.0);
    struct Case {
        double shown, clock, interval, expected;
    };
    const Case cases[] = {
        {0.10, 0.149, 0.05, 0.10},  // within the step
        {0.10, 0.151, 0.05, 0.15},  // the next step
        {0.10, 0.420, 0.05, 0.40},  // frames far apart: the latest step
        {0.10, 0.420, 0.36, 0.10},  // a slow repaint: not yet
        {0.10, 0.470, 0.36, 0.45},  // ...then the latest step
        {0.50, 0.120, 0.36, 0.10},  // a clock behind what was shown is followed
    };
    for (const Case& c : cases)
        EXPECT_NEAR(next_scene_shown(c.shown, c.clock, c.interval), c.expected, 1e-9)
            << c.shown << " " << c.clock << " " << c.interval;
    // Stepping a clock by 60 frames a second for a minute: every 50 ms with
    // a cheap repaint, every 0.35 s with a slow one, never moving backwards.
    for (const auto& [interval, steps] : {std::pair{0.05, 1200}, std::pair{0.35, 171}}) {
        double shown = 0, clock = 0;
        int moved = 0;
        for (int f = 0; f < 3600; ++f) {
            clock += 1.0 / 60;
            const double next = next_scene_shown(shown, clock, interval);
            ASSERT_GE(next, shown);
            moved += next != shown;
            shown = next;
        }
        EXPECT_NEAR(moved, steps, 2) << interval;
    }
}

TEST(SceneMotion, SwayAndGeometry) {
    EXPECT_FLOAT_EQ(scene_sway(0, 28, 1), 0);
    EXPECT_NEAR(scene_sway(28, 28, 1), 1, 1e-5);
    EXPECT_NEAR(scene_sway(56, 28, 1), 0, 1e-5);
    EXPECT_NEAR(scene_sway(14, 28, 1), 0.5, 1e-4);
    // After twelve days the clock still moves by a 0.05 s step.
    const double late = 12 * 86400.0;
    EXPECT_NE(scene_sway(late, 28, 1), scene_sway(late + 0.05, 28, 1));

    const SpectrumLayout narrow = spectrum_layout(20, 380, 400);
    EXPECT_FLOAT_EQ(narrow.gap, 5);
    EXPECT_NEAR(narrow.bar_width, 8.04f, 0.01f);
    const SpectrumLayout wide = spectrum_layout(100, 1900, 2000);
    EXPECT_FLOAT_EQ(wide.bar_width, 18);
    EXPECT_NEAR(wide.step * 27 + wide.bar_width, 1800, 0.01f);

    EXPECT_NEAR(horizon_depth_y(0, 800, 0), 272, 0.01);
    EXPECT_NEAR(horizon_depth_y(0, 800, 42), 253.9, 0.1);
    EXPECT_NEAR(horizon_depth_y(0, 800, 84), 231.4, 0.1);
    EXPECT_NEAR(horizon_depth_y(0, 400, 0), 136, 0.01);
    EXPECT_NEAR(horizon_depth_y(0, 400, 42), 139.7, 0.1);
    EXPECT_NEAR(horizon_depth_y(0, 400, 84), 144.4, 0.1);

    std::vector<SceneStop> stops{{0.2f, {}}, {0.5f, {}}, {0.7f, {}}};
    widen_stop_ends(stops, 8, 800);
    EXPECT_FLOAT_EQ(stops[0].position, 0.19f);
    EXPECT_FLOAT_EQ(stops[1].position, 0.5f);
    EXPECT_FLOAT_EQ(stops[2].position, 0.71f);
    std::vector<SceneStop> capped{{0.2f, {}}, {0.7f, {}}};
    widen_stop_ends(capped, 80, 400);
    EXPECT_FLOAT_EQ(capped[0].position, 0.0f);
}

TEST(ScenePainting, EveryStyleAndTextureStaysInTheIndexRangeAndFreezesWhenOff) {
    const char* styles[] = {"studio", "aurora", "waves", "spectrum", "horizon", "orbit", "anything"};
    const char* textures[] = {"grid", "grain", "scanlines", "none"};
    const ImRect window(0, 0, 1400, 900);
    for (const char* style : styles)
        for (const char* texture : textures) {
            SCOPED_TRACE(std::string(style) + " / " + texture);
            AppSettings s = default_settings();
            s.animated_background = true;
            s.bg_animation_style = style;
            s.bg_texture = texture;
            Theme theme = theme_from_settings(s);
            Painter a;
            paint_scene(&a.list, window, s, theme, 3.7);
            EXPECT_GT(a.list.VtxBuffer.Size, 300);
            EXPECT_TRUE(a.every_vertex_indexed());
            // Moves with the clock...
            Painter b;
            paint_scene(&b.list, window, s, theme, 9.1);
            const bool same = a.list.VtxBuffer.Size == b.list.VtxBuffer.Size &&
                              std::memcmp(a.list.VtxBuffer.Data, b.list.VtxBuffer.Data,
                                          size_t(a.list.VtxBuffer.Size) * sizeof(ImDrawVert)) == 0;
            EXPECT_FALSE(same);
            // ...and stands still with animation off, whatever the clock holds.
            s.animation_speed = "off";
            theme = theme_from_settings(s);
            Painter c, d;
            paint_scene(&c.list, window, s, theme, 3.7);
            paint_scene(&d.list, window, s, theme, 500.2);
            ASSERT_EQ(c.list.VtxBuffer.Size, d.list.VtxBuffer.Size);
            EXPECT_EQ(std::memcmp(c.list.VtxBuffer.Data, d.list.VtxBuffer.Data,
                                  size_t(c.list.VtxBuffer.Size) * sizeof(ImDrawVert)),
                      0);
        }
    // Off: nothing at all.
    AppSettings off = default_settings();
    Painter e;
    const int before = e.list.VtxBuffer.Size;
    paint_scene(&e.list, window, off, theme_from_settings(off), 1);
    paint_top_glow(&e.list, window, theme_from_settings(off));
    EXPECT_EQ(e.list.VtxBuffer.Size, before);
}

namespace {

// The straight colour ImGui was handed for each vertex.
struct PaintedVertex {
    ImVec2 pos;
    int r, g, b, a;
};

std::vector<PaintedVertex> vertices(const Painter& p) {
    std::vector<PaintedVertex> out;
    for (const ImDrawVert& v : p.list.VtxBuffer)
        out.push_back({v.pos, int(v.col & 0xFF), int((v.col >> 8) & 0xFF), int((v.col >> 16) & 0xFF),
                       int(v.col >> 24)});
    return out;
}

// The palette colour up to the filter's rounding and to what a faint
// premultiplied colour keeps of its channels.
bool colour_is(const PaintedVertex& v, int alpha, SceneRgb rgb) {
    const int tolerance = 3 + (alpha > 0 ? 255 / alpha : 255);
    return v.a == alpha && std::abs(v.r - int(rgb[0])) <= tolerance &&
           std::abs(v.g - int(rgb[1])) <= tolerance && std::abs(v.b - int(rgb[2])) <= tolerance;
}

// A vertex within `near` of `at` in that colour and alpha.
bool painted_at(const Painter& p, ImVec2 at, int alpha, SceneRgb rgb, float near = 0.05f) {
    for (const PaintedVertex& v : vertices(p))
        if (std::abs(v.pos.x - at.x) <= near && std::abs(v.pos.y - at.y) <= near && colour_is(v, alpha, rgb))
            return true;
    return false;
}

bool any_of_alpha(const Painter& p, int alpha, SceneRgb rgb) {
    for (const PaintedVertex& v : vertices(p))
        if (colour_is(v, alpha, rgb)) return true;
    return false;
}

SceneParams default_palette() {
    SceneParams p = neutral();
    p.primary = {10, 132, 255};
    p.secondary = {76, 154, 190};
    p.tertiary = {68, 78, 92};
    p.softness = 8 + 0.72f * 58;
    return p;
}

constexpr SceneRgb kWhiteScene{255, 255, 255};

}  // namespace

// Each style at its starting pose in a 1400 × 900 window: a point of its
// geometry in the colour and opacity the style gives it.
TEST(ScenePainting, EachStyleStartsWhereItsTablesPutIt) {
    const ImRect window(0, 0, 1400, 900);
    const SceneParams p = default_palette();
    const SceneRgb A = p.primary, B = p.secondary, C = p.tertiary;
    struct Case {
        const char* style;
        void (*paint)(ImDrawList*, const ImRect&, const SceneParams&, double);
        std::vector<std::pair<ImVec2, int>> points;  // where, and the alpha there
        SceneRgb rgb;
        float near;  // a mesh vertex lies on its point; a 1-point line's within 1.6 of it
    } cases[] = {
        // Band 1 turned 18° about (0.08 W, H / 2), shifted −4 % and −3 %; its
        // brightest stop (0.49, A at 0.58) at 0.68 of the band's opacity.
        {"studio", paint_studio_scene, {{{320.64f, -409.60f}, 100}, {{-207.78f, 1216.70f}, 100}}, A, 0.1f},
        // Curtain 1 leaning −8° about y0 − 0.2 H, centred at 0.19 W, 0.86 as
        // wide; its stop 0.48 (A at 0.5) at 0.62.
        {"aurora", paint_aurora_scene, {{{143.83f, -207.0f}, 79}, {{-39.58f, 1098.0f}, 79}}, A, 0.1f},
        // Bar 0 from 0.05 W, 18 wide, at its lowest pulse: 0.22 × 0.58 H × 0.42
        // high about 0.63 H; its middle in A at 0.88 × 0.64 × 0.5.
        {"spectrum", paint_spectrum_scene, {{{70, 567}, 71}, {{88, 567}, 71}}, A, 0.1f},
        {"spectrum top", paint_spectrum_scene, {{{70, 542.88f}, 9}}, B, 0.1f},
        // The nearest receding line lies on the horizon at 0.34 H, 1.625 W wide,
        // in A at 0.486.
        {"horizon", paint_horizon_scene, {{{-437.5f, 306}, 123}, {{1837.5f, 306}, 123}}, A, 1.6f},
        // Ring 1 about (0.6624 W, 0.4184 H), radius 0.98 × 440 (the cap), its
        // first segment from the top in A at 0.42 × 0.72.
        {"orbit", paint_orbit_scene, {{{927.36f, -54.64f}, 77}}, A, 1.6f},
    };
    for (const Case& c : cases) {
        Painter painter;
        c.paint(&painter.list, window, p, 0);
        for (const auto& [at, alpha] : c.points)
            EXPECT_TRUE(painted_at(painter, at, alpha, c.rgb, c.near))
                << c.style << " at " << at.x << "," << at.y;
    }
    // The waves' second and third layers in B at 0.9 and C at 0.75, at their
    // opacity factors 0.68 and 0.54 times 0.82 away from the edges.
    Painter waves;
    paint_waves_scene(&waves.list, window, p, 0);
    EXPECT_TRUE(any_of_alpha(waves, 128, B));
    EXPECT_TRUE(any_of_alpha(waves, 85, C));
}

// The textures' spacing and opacity, the vignette's rings and the top glow.
TEST(ScenePainting, TexturesVignetteAndTopGlowTakeTheirMeasures) {
    SceneParams p = neutral();
    p.strength = 10;  // opacities large enough to tell apart
    {
        Painter grain;
        paint_scene_texture(&grain.list, ImRect(0, 0, 100, 50), p, "grain");
        // 1-point squares every 5 points on rows 2.5 apart, odd rows 2.5 in.
        EXPECT_TRUE(painted_at(grain, ImVec2(0, 0), 44, kWhiteScene));
        EXPECT_TRUE(painted_at(grain, ImVec2(2.5f, 2.5f), 44, kWhiteScene));
        EXPECT_TRUE(painted_at(grain, ImVec2(95, 45), 44, kWhiteScene));
        EXPECT_TRUE(painted_at(grain, ImVec2(97.5f, 47.5f), 44, kWhiteScene));
        EXPECT_FALSE(painted_at(grain, ImVec2(0, 2.5f), 44, kWhiteScene));
        int squares = 0;
        for (const PaintedVertex& v : vertices(grain)) squares += v.a == 44;
        EXPECT_EQ(squares, 20 * 20 * 4);
    }
    {
        Painter lines;
        paint_scene_texture(&lines.list, ImRect(0, 0, 100, 50), p, "scanlines");
        EXPECT_TRUE(painted_at(lines, ImVec2(0, 0.5f), 36, kWhiteScene, 1.6f));
        EXPECT_TRUE(painted_at(lines, ImVec2(100, 45.5f), 36, kWhiteScene, 1.6f));
    }
    {
        Painter grid;
        paint_scene_texture(&grid.list, ImRect(0, 0, 1400, 900), p, "grid");
        // Full weight between 28 % and 75 % of the height: the row at 288 in
        // white at 0.035 × 0.16, the columns' segments at 0.026 × 0.16.
        EXPECT_TRUE(painted_at(grid, ImVec2(0, 288.5f), 14, kWhiteScene, 1.6f));
        EXPECT_TRUE(painted_at(grid, ImVec2(72.5f, 300), 10, kWhiteScene, 1.6f));
        // Fading in: the row at 72 carries a sixth of it.
        EXPECT_TRUE(painted_at(grid, ImVec2(0, 72.5f), 2, kWhiteScene, 1.6f));
    }
    {
        Painter vignette;
        p.strength = 1;
        paint_vignette(&vignette.list, ImRect(0, 0, 1400, 900), p);
        // Black rings at 0.48, 0.6, 0.75, 0.9 and 1 of the radii through the
        // corners, from clear to 0.54.
        const float rx = 700 * std::sqrt(2.0f), ry = 450 * std::sqrt(2.0f);
        const std::pair<float, int> rings[] = {{0.48f, 0}, {0.6f, 31}, {0.75f, 71}, {0.9f, 111}, {1.0f, 137}};
        for (const auto& [f, alpha] : rings) {
            EXPECT_TRUE(painted_at(vignette, ImVec2(700 + rx * f, 450), alpha, {0, 0, 0}, 0.05f)) << f;
            EXPECT_TRUE(painted_at(vignette, ImVec2(700, 450 - ry * f), alpha, {0, 0, 0}, 0.05f)) << f;
        }
    }
    // The top glow: the accent at the colour presence, only with the scene on.
    for (auto [intensity, alpha] :
         {std::pair{"vivid", 18}, std::pair{"balanced", 11}, std::pair{"subtle", 6}}) {
        AppSettings s = default_settings();
        s.tinted_surfaces = true;
        s.color_intensity = intensity;
        s.animated_background = true;
        Painter glow;
        paint_top_glow(&glow.list, ImRect(0, 0, 1400, 900), theme_from_settings(s));
        int most = 0;
        for (const PaintedVertex& v : vertices(glow)) most = std::max(most, v.a);
        EXPECT_EQ(most, alpha) << intensity;
        s.animated_background = false;
        Painter none;
        const int before = none.list.VtxBuffer.Size;
        paint_top_glow(&none.list, ImRect(0, 0, 1400, 900), theme_from_settings(s));
        EXPECT_EQ(none.list.VtxBuffer.Size, before) << intensity;
    }
}
