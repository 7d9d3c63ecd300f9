// What lies behind every panel: the window background (a theme gradient or a
// plain fill), the optional animated ambient scene in one of six styles with
// its base glows, texture and vignette, and the faint accent glow at the top.
// Everything is derived anew each frame from the settings and the scene time;
// nothing is cached between frames.
//
// Sections: palette and parameters; the three phases; the six styles and
// their helpers (exposed for tests and the benchmark).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string_view>
#include <vector>

#include "app/widgets/colors.h"

namespace hm::app {

struct AppSettings;
struct Theme;

// ---------------------------------------------------------------- palette and parameters

using SceneRgb = std::array<float, 3>;  // 0..255 per channel, no alpha

struct ScenePalette {
    SceneRgb primary{}, secondary{}, tertiary{};
};

struct SceneParams {
    SceneRgb primary{}, secondary{}, tertiary{};
    float strength = 0;
    float softness = 0;
    float depth = 1;
    float saturation = 1;
    float hue_shift = 0;
    float cycle = 28;
};

ScenePalette scene_palette(std::string_view theme_gradient, bool follow_accent,
                           std::string_view accent_color);
SceneParams scene_params(const AppSettings& settings);
// A palette colour through saturate() and hue-rotate(), at opacity
// a × strength, premultiplied.
Color scene_color(const SceneParams& params, const SceneRgb& c, float a);
// The slow there-and-back motion: 0..1, one sway out and back per
// 2 × cycle × m seconds.
float scene_sway(double t, float cycle, float m);
// The time the scene is drawn at: frozen at 0 while animation is off.
double scene_time(const Theme& theme, double scene_clock);
// How far apart, in scene time, the scene is drawn anew: every 50 ms step,
// or less often where one repaint of the whole window costs more than a
// quarter of that in processor time (a software rasteriser), so that the
// scene takes at most about a quarter of a core and what moves in front of
// it keeps every frame. `repaint_cpu` is the last such repaint's cost.
double scene_repaint_interval(double repaint_cpu);
// The scene time to draw: `shown`, the one drawn last, or the latest 50 ms
// step of `clock` once that lies `interval` beyond it.
double next_scene_shown(double shown, double clock, double interval);

// ---------------------------------------------------------------- the phases

void paint_background_fill(ImDrawList* painter, const ImRect& window, const AppSettings& settings,
                           const Theme& theme);
void paint_scene(ImDrawList* painter, const ImRect& window, const AppSettings& settings, const Theme& theme,
                 double scene_clock);
void paint_top_glow(ImDrawList* painter, const ImRect& window, const Theme& theme);

// ---------------------------------------------------------------- styles

struct SceneStop {
    float position = 0;
    Color color;
};

void paint_studio_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_aurora_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_waves_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_spectrum_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_horizon_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_orbit_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t);
void paint_scene_texture(ImDrawList* painter, const ImRect& w, const SceneParams& p,
                         std::string_view texture);
void paint_vignette(ImDrawList* painter, const ImRect& w, const SceneParams& p);

void widen_stop_ends(std::vector<SceneStop>& stops, float softness, float band_width);

// Geometry of the spectrum bars for a span: bar width, step between bar
// starts and the gap.
struct SpectrumLayout {
    float bar_width = 0, step = 0, gap = 0;
};
SpectrumLayout spectrum_layout(float span_left, float span_right, float window_width);
// The horizon's perspective: the y of depth d.
float horizon_depth_y(float y0, float height, float d);

}  // namespace hm::app
