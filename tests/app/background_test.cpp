#include <gtest/gtest.h>

#include <vector>

#include "app/widgets/theme.h"
#include "app/shell/background.h"
#include "app/widgets/settings.h"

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
        {"linear-gradient(135deg, #0a1a2d 0%, #000000 100%)", false, "#0A84FF", {10, 132, 255}, {76, 154, 190}},
        {"linear-gradient(135deg, #0a1a2d 0%, #2d0a1a 100%)", false, "#0A84FF", {14, 165, 233}, {168, 85, 247}},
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
