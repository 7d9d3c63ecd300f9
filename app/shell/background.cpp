// Window background, ambient scene and top glow.
//
// Sections: palette and parameters; meshes; the six styles; texture and
// vignette; the phases; the frame-update entry points.
#include "app/shell/background.h"

#include <algorithm>
#include <cmath>

#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

constexpr float kPi = 3.14159265358979f;

float lerp(float a, float b, float e) {
    return a + (b - a) * e;
}

SceneRgb rgb3(float r, float g, float b) {
    return {r, g, b};
}

constexpr SceneRgb kSceneWhite{255, 255, 255};

// Positive remainder of x / m, in [0, m).
double wrap(double x, double m) {
    // std::fmod keeps the sign of x: for x = -0.5 and m = 2 it gives -0.5, which the next step
    // lifts to 1.5.
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    // Adding m to a tiny negative remainder can round to m itself, which would break the half-open
    // range. For m = 2, a remainder of -1e-20 becomes exactly 2 and is set to 0 here.
    if (r >= m) r = 0;
    return r;
}

}  // namespace

// ---------------------------------------------------------------- palette and parameters

ScenePalette scene_palette(std::string_view gradient, bool follow_accent, std::string_view accent_color) {
    // A row matches when its key occurs anywhere in the gradient text and, if it has a second key,
    // that one occurs too. The search is case-sensitive.
    struct Row {
        const char* key;
        const char* second_key;
        SceneRgb a, b, c;
    };
    static const Row rows[] = {
        {"0a192f", nullptr, rgb3(10, 132, 255), rgb3(6, 182, 212), rgb3(13, 79, 140)},
        {"1a0a0a", nullptr, rgb3(255, 69, 58), rgb3(255, 107, 53), rgb3(204, 85, 0)},
        {"0a1628", nullptr, rgb3(10, 132, 255), rgb3(8, 145, 178), rgb3(6, 78, 140)},
        {"0a1a0d", nullptr, rgb3(48, 209, 88), rgb3(45, 212, 191), rgb3(5, 150, 105)},
        {"1a0d1a", nullptr, rgb3(191, 90, 242), rgb3(255, 55, 95), rgb3(249, 115, 22)},
        {"14082a", nullptr, rgb3(124, 58, 237), rgb3(168, 85, 247), rgb3(109, 40, 217)},
        {"0a1a2d", "2d0a1a", rgb3(14, 165, 233), rgb3(168, 85, 247), rgb3(236, 72, 153)},
    };
    // Stays in use when no row matches. The loop stops at the first match, so the order of the
    // rows decides for a gradient that holds several keys.
    ScenePalette p{rgb3(10, 132, 255), rgb3(76, 154, 190), rgb3(68, 78, 92)};
    for (const Row& row : rows) {
        if (gradient.find(row.key) == std::string_view::npos) continue;
        if (row.second_key && gradient.find(row.second_key) == std::string_view::npos) continue;
        p = ScenePalette{row.a, row.b, row.c};
        break;
    }
    // Following the accent replaces the primary colour alone; secondary and tertiary still come
    // from the gradient. An accent that does not parse gives the default blue.
    if (follow_accent) {
        auto accent = parse_hex_color(accent_color);
        p.primary = accent ? rgb3(accent->r, accent->g, accent->b) : rgb3(10, 132, 255);
    }
    return p;
}

SceneParams scene_params(const AppSettings& s) {
    SceneParams p;
    ScenePalette palette = scene_palette(s.theme_gradient, s.bg_follow_accent, s.accent_color);
    p.primary = palette.primary;
    p.secondary = palette.secondary;
    p.tertiary = palette.tertiary;
    const float k = s.color_intensity == "vivid" ? 1.18f : s.color_intensity == "balanced" ? 1.0f : 0.84f;
    // A balanced intensity of 50 gives 0.14 + 0.34 = 0.48. Vivid at 100 would give 1.18 * 0.82 =
    // 0.97 and is held at 0.94.
    p.strength = std::min(k * (0.14f + 0.0068f * std::clamp(s.bg_intensity, 10.0f, 100.0f)), 0.94f);
    p.softness = 8 + 0.72f * std::clamp(s.bg_softness, 0.0f, 100.0f);
    p.depth = s.bg_depth == "immersive" ? 1.18f : s.bg_depth == "soft" ? 0.78f : 1.0f;
    p.saturation = std::clamp(s.bg_saturation, 60.0f, 160.0f) / 100;
    p.hue_shift = std::clamp(s.bg_hue_shift, -180.0f, 180.0f);
    p.cycle = s.bg_animation_speed == "fast" ? 17.0f : s.bg_animation_speed == "slow" ? 42.0f : 28.0f;
    return p;
}

// Applies the saturation matrix, then the hue rotation, then multiplies the channels by alpha, so
// the result is premultiplied. The weights of each matrix row add up to 1, so greys and white keep
// their value, apart from rounding, whatever the saturation and hue.
Color scene_color(const SceneParams& params, const SceneRgb& c, float a) {
    // Truncated, not rounded: an opacity of 0.003 at strength 0.94 gives 0.72 and so 0. Painters
    // therefore test the alpha of the result before they draw faint lines.
    const int alpha = int(std::clamp(a * params.strength, 0.0f, 1.0f) * 255);
    if (alpha <= 0) return kTransparent;
    const float s = params.saturation;
    const float r = c[0], g = c[1], b = c[2];
    const float r1 = std::clamp(
        (0.213f + 0.787f * s) * r + (0.715f - 0.715f * s) * g + (0.072f - 0.072f * s) * b, 0.0f, 255.0f);
    const float g1 = std::clamp(
        (0.213f - 0.213f * s) * r + (0.715f + 0.285f * s) * g + (0.072f - 0.072f * s) * b, 0.0f, 255.0f);
    const float b1 = std::clamp(
        (0.213f - 0.213f * s) * r + (0.715f - 0.715f * s) * g + (0.072f + 0.928f * s) * b, 0.0f, 255.0f);
    const float th = params.hue_shift * kPi / 180;
    const float cs = std::cos(th), sn = std::sin(th);
    const auto chan = [](float v) { return int(std::clamp(v, 0.0f, 255.0f)); };
    const int r2 =
        chan((0.213f + 0.787f * cs - 0.213f * sn) * r1 + (0.715f - 0.715f * cs - 0.715f * sn) * g1 +
             (0.072f - 0.072f * cs + 0.928f * sn) * b1);
    const int g2 =
        chan((0.213f - 0.213f * cs + 0.143f * sn) * r1 + (0.715f + 0.285f * cs + 0.140f * sn) * g1 +
             (0.072f - 0.072f * cs - 0.283f * sn) * b1);
    const int b2 =
        chan((0.213f - 0.213f * cs - 0.787f * sn) * r1 + (0.715f - 0.715f * cs + 0.715f * sn) * g1 +
             (0.072f + 0.928f * cs + 0.072f * sn) * b1);
    if (alpha >= 255) return Color{uint8_t(r2), uint8_t(g2), uint8_t(b2), 255};
    const auto pre = [alpha](int ch) {
        // Integer form of ch * alpha / 255, rounded. For ch = 200 and alpha = 128, v is 25728 and
        // the result (25728 + 100) / 256 = 100, where the exact value is 100.4.
        const int v = ch * alpha + 128;
        return uint8_t((v + v / 256) / 256);
    };
    return Color{pre(r2), pre(g2), pre(b2), uint8_t(alpha)};
}

// A back-and-forth movement between 0 and 1 with eased ends; one leg lasts cycle * m. With cycle
// 28 and m = 1, w is 0.5 at t = 14, 1 at 28, 0.5 again at 42 and 0 at 56, so the motion has no
// jump where p wraps.
float scene_sway(double t, float cycle, float m) {
    const double u = t / (double(cycle) * m);
    const double p = wrap(u, 2.0);
    const double w = p < 1 ? p : 2 - p;
    return toolkit::cubic_bezier_ease(0.42f, 0, 0.58f, float(w));
}

// A theme speed of 0 or less pins the time to 0, which leaves the scene painted but still.
double scene_time(const Theme& theme, double scene_clock) {
    return theme.speed <= 0 ? 0.0 : scene_clock;
}

namespace {
// The finest step of the scene's clock, which limits it to 20 different pictures a second.
constexpr double kSceneStep = 0.05;
}  // namespace

// Spaces repaints so that they take about a quarter of the time: a cost of 0.02 gives 0.08, a cost
// of 0.01 gives 0.04 and is raised to the 0.05 step.
double scene_repaint_interval(double repaint_cpu) {
    // A slower step would show as a jump in the slow sway: a second at most.
    return std::clamp(repaint_cpu / 0.25, kSceneStep, 1.0);
}

double next_scene_shown(double shown, double clock, double interval) {
    const double step = std::floor(clock / kSceneStep) * kSceneStep;
    // Half a step of slack: the steps are sums of floating-point fiftieths.
    if (step < shown || step - shown > interval - kSceneStep / 2) return step;
    return shown;
}

// ---------------------------------------------------------------- meshes

namespace {

// A band mesh: two vertices per stop (one at each end of the band's length),
// consecutive stops joined by two triangles.
void add_band_mesh(ImDrawList* painter, const std::vector<std::pair<ImVec2, ImVec2>>& ends,
                   const std::vector<SceneStop>& stops) {
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    v.reserve(ends.size() * 2);
    for (size_t i = 0; i < ends.size(); ++i) {
        // ends[i] and stops[i] belong together, so there must be at least as many stops as ends.
        v.push_back({ends[i].first, stops[i].color});
        v.push_back({ends[i].second, stops[i].color});
        if (i == 0) continue;
        // The previous stop owns vertices a and b, this one c and d: for i = 2 they are 2, 3, 4
        // and 5. The two triangles share the edge from b to c, which leaves no gap.
        const uint32_t a = uint32_t(2 * (i - 1)), b = a + 1, c = a + 2, d = a + 3;
        idx.insert(idx.end(), {a, b, c, b, d, c});
    }
    add_mesh(painter, v, idx);
}

// Each entry is a position, a colour index and an opacity. The opacity goes through scene_color
// first; `factor` then scales the finished premultiplied colour, so it must scale all four
// channels alike.
std::vector<SceneStop> scaled_stops(const SceneParams& p,
                                    std::initializer_list<std::pair<float, std::pair<int, float>>> list,
                                    float factor) {
    // Colour index: 0 transparent, 1 A, 2 B, 3 C.
    std::vector<SceneStop> stops;
    for (const auto& [pos, col] : list) {
        Color c = kTransparent;
        if (col.first == 1) c = scene_color(p, p.primary, col.second);
        if (col.first == 2) c = scene_color(p, p.secondary, col.second);
        if (col.first == 3) c = scene_color(p, p.tertiary, col.second);
        stops.push_back({pos, times(c, factor)});
    }
    return stops;
}

}  // namespace

// Moves the outermost stops outwards, which lengthens the fade at both edges without touching the
// stops between. A softness of 44 on a band 800 wide moves each by 0.055 of the width; 0.2 is the
// limit, and also the value for a band without width. A single stop moves only once.
void widen_stop_ends(std::vector<SceneStop>& stops, float softness, float band_width) {
    if (stops.empty()) return;
    const float d = band_width > 0 ? std::min(softness / band_width, 0.2f) : 0.2f;
    stops.front().position -= d;
    if (stops.size() > 1) stops.back().position += d;
}

// ---------------------------------------------------------------- styles

void paint_studio_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    // a0 to a1 is the tilt in degrees, x0 to x1 and y0 to y1 the shift in percent of the window, c
    // the offset of the band's pivot as a share of the width, and m stretches the sway cycle. The
    // different m values keep the bands from moving in step.
    struct Band {
        std::vector<SceneStop> stops;
        float a0, a1, x0, x1, y0, y1, c, m;
    };
    const float W = w.GetWidth(), H = w.GetHeight();
    Band bands[] = {
        {scaled_stops(p,
                      {{0.18f, {0, 0}},
                       {0.40f, {1, 0.06f}},
                       {0.49f, {1, 0.58f}},
                       {0.55f, {2, 0.16f}},
                       {0.75f, {0, 0}}},
                      p.depth * 0.68f),
         18, 22, -4, 8, -3, 8, -0.32f, 1.0f},
        {scaled_stops(p, {{0.20f, {0, 0}}, {0.40f, {2, 0.05f}}, {0.50f, {2, 0.5f}}, {0.72f, {0, 0}}},
                      p.depth * 0.56f),
         -24, -18, 5, -7, 5, -4, 0.24f, 1.2f},
        {scaled_stops(p, {{0.22f, {0, 0}}, {0.42f, {3, 0.04f}}, {0.50f, {3, 0.46f}}, {0.72f, {0, 0}}},
                      p.depth * 0.46f),
         29, 34, -3, 5, 5, -5, 0.62f, 1.4f},
    };
    for (Band& band : bands) {
        const float e = scene_sway(t, p.cycle, band.m);
        const float th = lerp(band.a0, band.a1, e) * kPi / 180;
        const float dx = lerp(band.x0, band.x1, e) / 100 * W;
        const float dy = lerp(band.y0, band.y1, e) / 100 * H;
        widen_stop_ends(band.stops, p.softness, 0.8f * W);
        const ImVec2 pivot(w.Min.x + (0.4f + band.c) * W, w.Min.y + 0.5f * H);
        const float cs = std::cos(th), sn = std::sin(th);
        // Turns band coordinates, u across the band and v along it, into window points rotated by
        // th around the pivot.
        const auto at = [&](float u, float v) {
            return ImVec2(pivot.x + u * cs - v * sn, pivot.y + u * sn + v * cs);
        };
        std::vector<std::pair<ImVec2, ImVec2>> ends;
        for (const SceneStop& s : band.stops) {
            // Maps positions 0 to 1 onto a band 0.8 W wide around the pivot: position 0.5 lands on
            // dx alone. widen_stop_ends must have run before, with that same width.
            const float u = 0.8f * W * s.position - 0.4f * W + dx;
            ends.push_back({at(u, -0.95f * H + dy), at(u, 0.95f * H + dy)});
        }
        add_band_mesh(painter, ends, band.stops);
    }
}

void paint_aurora_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    // As the bands of the studio scene, with s0 to s1 added as a horizontal stretch that changes
    // during the sway.
    struct Curtain {
        std::vector<SceneStop> stops;
        float a0, a1, x0, x1, y0, y1, s0, s1, c, m;
    };
    const float W = w.GetWidth(), H = w.GetHeight();
    Curtain curtains[] = {
        {scaled_stops(
             p,
             {{0.03f, {0, 0}}, {0.22f, {1, 0.05f}}, {0.48f, {1, 0.5f}}, {0.68f, {2, 0.16f}}, {0.91f, {0, 0}}},
             p.depth * 0.62f),
         -8, 7, -8, 10, -3, 4, 0.86f, 1.08f, -0.1f, 1.0f},
        {scaled_stops(p, {{0.06f, {0, 0}}, {0.28f, {2, 0.08f}}, {0.53f, {2, 0.48f}}, {0.86f, {0, 0}}},
                      p.depth * 0.52f),
         9, -6, 4, -8, 3, -4, 1.06f, 0.9f, 0.28f, 1.15f},
        {scaled_stops(p, {{0.07f, {0, 0}}, {0.30f, {3, 0.06f}}, {0.54f, {3, 0.46f}}, {0.88f, {0, 0}}},
                      p.depth * 0.44f),
         -5, 9, -3, 7, 5, -3, 1.0f, 1.0f, 0.62f, 1.35f},
    };
    for (Curtain& cur : curtains) {
        const float e = scene_sway(t, p.cycle, cur.m);
        const float th = lerp(cur.a0, cur.a1, e) * kPi / 180;
        const float dx = lerp(cur.x0, cur.x1, e) / 100 * W;
        const float dy = lerp(cur.y0, cur.y1, e) / 100 * H;
        const float s = lerp(cur.s0, cur.s1, e);
        widen_stop_ends(cur.stops, 0.72f * p.softness, 0.58f * W);
        const float yt = w.Min.y - 0.2f * H + dy;
        const float yb = w.Min.y + 1.25f * H + dy;
        const float xc = w.Min.x + (0.29f + cur.c) * W;
        const float tn = std::tan(th);
        std::vector<std::pair<ImVec2, ImVec2>> ends;
        for (const SceneStop& st : cur.stops) {
            // The stretch acts around the curtain's middle: position 0.5 gives u = dx for any s,
            // so s widens a curtain without moving it.
            const float u = (0.58f * W * st.position - 0.29f * W) * s + dx;
            ends.push_back({ImVec2(xc + u + dy * tn, yt), ImVec2(xc + u + (1.45f * H + dy) * tn, yb)});
        }
        add_band_mesh(painter, ends, cur.stops);
    }
}

namespace {

// seg holds two cubic curves in a drawing space 1200 wide and 500 high. The second must start at
// the point where the first ends, or the line breaks. mode picks the colouring in
// stroke_wave_dash, and period stretches the cycle.
struct WaveLayer {
    ImVec2 seg[2][4];
    float width, opacity, period;
    bool reversed;
    int mode;
};

const WaveLayer kWaveLayers[] = {
    {{{{-80, 260}, {120, 40}, {300, 470}, {520, 235}}, {{520, 235}, {740, 0}, {900, 80}, {1280, 265}}},
     1.6f,
     1.0f,
     1.0f,
     false,
     0},
    {{{{-80, 320}, {180, 110}, {320, 420}, {590, 260}}, {{590, 260}, {860, 100}, {980, 170}, {1280, 330}}},
     1.1f,
     0.68f,
     1.22f,
     true,
     1},
    {{{{-80, 195}, {170, 360}, {350, 70}, {620, 235}}, {{620, 235}, {890, 400}, {990, 365}, {1280, 180}}},
     0.8f,
     0.54f,
     0.86f,
     false,
     2},
};

// The point at k, from 0 to 1, of the cubic curve with control points c[0] to c[3]; it passes
// through c[0] and c[3].
ImVec2 bezier(const ImVec2* c, float k) {
    const float u = 1 - k;
    const float a = u * u * u, b = 3 * u * u * k, d = 3 * u * k * k, e = k * k * k;
    return ImVec2(a * c[0].x + b * c[1].x + d * c[2].x + e * c[3].x,
                  a * c[0].y + b * c[1].y + d * c[2].y + e * c[3].y);
}

// Draws the points gathered so far as one dash and empties `run` on every path, so the caller can
// go on filling it. A dash has one colour, taken at its first point.
void stroke_wave_dash(ImDrawList* painter, std::vector<ImVec2>& run, const WaveLayer& layer,
                      const SceneParams& p, const ImRect& area, float sx) {
    if (run.size() < 2) {
        run.clear();
        return;
    }
    const float xf = run.front().x;
    Color c;
    if (layer.mode == 0) {
        // e runs from 0 to 1 over the drawing's x from -80 to 1280, hence 1360. The primary colour
        // fades in up to e = 0.5, then blends into the secondary while fading out: at e = 0.75 the
        // mix is half and half at opacity 0.5.
        const float e = std::clamp((xf - (area.Min.x - 80 * sx)) / (1360 * sx), 0.0f, 1.0f);
        if (e < 0.5f) {
            c = scene_color(p, p.primary, 2 * e);
        } else {
            const float o = 2 * (e - 0.5f);
            const SceneRgb mixed{lerp(p.primary[0], p.secondary[0], o), lerp(p.primary[1], p.secondary[1], o),
                                 lerp(p.primary[2], p.secondary[2], o)};
            c = scene_color(p, mixed, 1 - o);
        }
    } else if (layer.mode == 1) {
        c = scene_color(p, p.secondary, 0.9f);
    } else {
        c = scene_color(p, p.tertiary, 0.75f);
    }
    // Fades the dashes over the outer 12 percent at each side: a dash at 6 or at 94 percent of the
    // area is drawn at half weight.
    float g = std::clamp((xf - area.Min.x) / area.GetWidth(), 0.0f, 1.0f);
    if (g < 0.12f)
        g = g / 0.12f;
    else if (g > 0.88f)
        g = (1 - g) / 0.12f;
    else
        g = 1;
    c = times(c, g * layer.opacity * 0.82f * p.depth);
    if (layer.width > 0 && c.a > 0)
        painter->AddPolyline(run.data(), int(run.size()), to_imgui(c), 0, layer.width);
    run.clear();
}

}  // namespace

void paint_waves_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    const float W = w.GetWidth(), H = w.GetHeight();
    // Reaches 8 percent of the width past both sides of the window, so the faded ends of the lines
    // lie mostly outside it.
    const ImRect area(w.Min.x - 0.08f * W, w.Min.y + 0.14f * H, w.Max.x + 0.08f * W, w.Min.y + 0.96f * H);
    const float sx = area.GetWidth() / 1200, sy = area.GetHeight() / 500;
    std::vector<ImVec2> line, run;
    for (const WaveLayer& layer : kWaveLayers) {
        double q = wrap(t / (double(p.cycle) * layer.period), 1.0);
        if (layer.reversed) q = 1 - q;
        const float dy = sy * float(20 * q - 8);
        // 230 is ten times the dash period of 23, so the dashes are back in the same places when q
        // wraps from 1 to 0.
        const double delta = 230 * q;
        line.clear();
        for (const auto& seg : layer.seg)
            for (int k = 0; k <= 80; ++k) {
                const ImVec2 d = bezier(seg, float(k) / 80);
                line.push_back(ImVec2(area.Min.x + sx * d.x, area.Min.y + sy * d.y + dy));
            }
        // The length of the line up to the current piece. Measuring dashes from it, not from each
        // piece, lets them run on across the joints.
        double s0 = 0;
        run.clear();
        for (size_t i = 1; i < line.size(); ++i) {
            const ImVec2 a = line[i - 1], b = line[i];
            const float L = std::hypot(b.x - a.x, b.y - a.y);
            // Samples lie at most 3 pixels apart: a piece 10 long gets n = 4 and a point every
            // 2.5. max keeps n at 1 for a piece without length, where f would divide by zero.
            const int n = std::max(int(std::ceil(L / 3)), 1);
            for (int j = 0; j <= n; ++j) {
                const float f = float(j) / n;
                // Of every 23 pixels the first 9 are drawn. The first sample in the gap strokes
                // the finished dash; later ones find `run` empty and draw nothing.
                const double r = wrap(s0 + L * f + delta, 23.0);
                if (r < 9)
                    run.push_back(ImVec2(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f));
                else
                    stroke_wave_dash(painter, run, layer, p, area, sx);
            }
            s0 += L;
        }
        // Strokes a dash still open at the end of the line. Without it the dash would be joined to
        // the start of the next layer, which shares `run`.
        stroke_wave_dash(painter, run, layer, p, area, sx);
    }
}

// Fits 28 bars and 27 gaps between xl and xr. For W = 1000 and a span of 900 the gap is 12 and the
// bars would be 20.6 wide, so they are held at 18; step then becomes 882 / 27 = 32.7, which still
// puts the last bar's right edge on xr.
SpectrumLayout spectrum_layout(float xl, float xr, float W) {
    SpectrumLayout l;
    l.gap = std::clamp(0.012f * W, 5.0f, 18.0f);
    l.bar_width = std::min(((xr - xl) - 27 * l.gap) / 28, 18.0f);
    l.step = ((xr - xl) - l.bar_width) / 27;
    return l;
}

void paint_spectrum_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    const float W = w.GetWidth(), H = w.GetHeight();
    const float xl = w.Min.x + 0.05f * W, xr = w.Max.x - 0.05f * W;
    const float yc = w.Min.y + 0.63f * H, hb = 0.58f * H;
    const SpectrumLayout l = spectrum_layout(xl, xr, W);
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    for (int i = 0; i < 28; ++i) {
        // Each bar runs 0.18 ahead of its left neighbour, so the movement travels across the row.
        // One leg lasts 0.34 of the cycle, 9.52 for a cycle of 28.
        const double u = (t + 0.18 * i) / (0.34 * p.cycle);
        const double pw = wrap(u, 2.0);
        const float fw = float(pw < 1 ? pw : 2 - pw);
        float f, a;
        // The height goes from 0.42 to 1 in the first half and down to 0.64 in the second, the
        // opacity from 0.5 to 1 and down to 0.72. Both halves give 1 at fw = 0.5, so nothing jumps
        // there.
        if (fw < 0.5f) {
            const float E = toolkit::cubic_bezier_ease(0.42f, 0, 0.58f, 2 * fw);
            f = 0.42f + 0.58f * E;
            a = 0.5f + 0.5f * E;
        } else {
            const float E = toolkit::cubic_bezier_ease(0.42f, 0, 0.58f, 2 * fw - 1);
            f = 1 - 0.36f * E;
            a = 1 - 0.28f * E;
        }
        // The base height repeats every seven bars, from 22 to 64 percent of hb, and f then scales
        // it.
        const float h = (22 + 7 * (i % 7)) / 100.0f * hb * f;
        const float x0 = xl + l.step * i, x1 = x0 + l.bar_width;
        const float o = 0.64f * p.depth * a;
        const Color top = scene_color(p, p.secondary, 0.12f * o);
        const Color mid = scene_color(p, p.primary, 0.88f * o);
        const Color bot = scene_color(p, p.tertiary, 0.1f * o);
        // Six vertices a bar in three rows. The index list joins them into two quads that share
        // the middle row, where the colour is strongest.
        const uint32_t b = uint32_t(v.size());
        v.push_back({ImVec2(x0, yc - h / 2), top});
        v.push_back({ImVec2(x1, yc - h / 2), top});
        v.push_back({ImVec2(x0, yc), mid});
        v.push_back({ImVec2(x1, yc), mid});
        v.push_back({ImVec2(x0, yc + h / 2), bot});
        v.push_back({ImVec2(x1, yc + h / 2), bot});
        idx.insert(idx.end(),
                   {b, b + 1, b + 2, b + 1, b + 3, b + 2, b + 2, b + 3, b + 4, b + 3, b + 5, b + 4});
    }
    add_mesh(painter, v, idx);
}

// Gives the height on screen of depth d under a perspective with a viewing distance of 480. At d =
// 0 the factor k is 1 and the halves of H cancel, leaving the horizon yh. d must stay below about
// 427, where 480 - 1.1235 * d reaches zero; the callers stop at 400.
float horizon_depth_y(float y0, float H, float d) {
    const float yh = y0 + 0.34f * H;
    const float k = 480 / (480 - 1.1235f * d);
    return yh + 0.5f * H + (0.548f * d - 0.5f * H) * k;
}

void paint_horizon_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    const float W = w.GetWidth(), H = w.GetHeight();
    const float yh = w.Min.y + 0.34f * H, cx = w.Min.x + W / 2;
    // The same factor as in horizon_depth_y. The two must change together, or widths and heights
    // no longer belong to one perspective.
    const auto k = [](float d) { return 480 / (480 - 1.1235f * d); };
    const auto y = [&](float d) { return horizon_depth_y(w.Min.y, H, d); };
    // Glow band.
    {
        const float e = scene_sway(t, p.cycle, 1);
        const float bw = 1.3f * W * (0.9f + 0.18f * e), bh = 0.25f * H;
        const float bcx = cx + 1.3f * W * (0.15f * e - 0.07f), bcy = w.Min.y + 0.325f * H;
        const float fr[] = {0, 0.34f, 0.6f, 1.0f};
        const Color cols[] = {kTransparent, scene_color(p, p.primary, 0.396f * p.depth),
                              scene_color(p, p.secondary, 0.45f * p.depth), kTransparent};
        std::vector<MeshVertex> v;
        std::vector<uint32_t> idx;
        // Four columns of three points: the top and bottom rows are transparent, so the glow fades
        // up and down from its middle row as well as towards its sides.
        for (int c = 0; c < 4; ++c) {
            const float x = bcx - bw / 2 + fr[c] * bw;
            v.push_back({ImVec2(x, bcy - bh / 2), kTransparent});
            v.push_back({ImVec2(x, bcy), cols[c]});
            v.push_back({ImVec2(x, bcy + bh / 2), kTransparent});
            if (c == 0) continue;
            const uint32_t a = uint32_t(3 * (c - 1)), b = a + 3;
            for (uint32_t r = 0; r < 2; ++r)
                idx.insert(idx.end(), {a + r, b + r, a + r + 1, b + r, b + r + 1, a + r + 1});
        }
        add_mesh(painter, v, idx);
    }
    // Receding lines.
    const double q = wrap(t / (0.42 * p.cycle), 1.0);
    // The lines stand 42 apart and move by 84, two whole spacings, in a turn of q, so the pattern
    // is the same at both ends of the turn. m is the depth of the first line.
    const float m = float(wrap(84 * q, 42.0));
    for (float d = m; d < 400; d += 42) {
        // Fades with depth to nothing at d = 0.86 H; lines past that are skipped.
        const Color c =
            scene_color(p, p.primary, 0.486f * p.depth * std::clamp(1 - d / (0.86f * H), 0.0f, 1.0f));
        if (c.a == 0) continue;
        const float half = 0.8125f * W * k(d);
        painter->AddLine(ImVec2(cx - half, y(d)), ImVec2(cx + half, y(d)), to_imgui(c), 1);
    }
    // Converging lines.
    for (float o = std::floor(-0.65f * W / 54) * 54; o <= 0.65f * W; o += 54) {
        ImVec2 prev(cx + 1.25f * o * k(0), y(0));
        // Cut into 19 pieces because AddLine takes one colour: each piece fades by how far its
        // starting point lies from the horizon.
        for (int j = 1; j <= 19; ++j) {
            const float d = 400.0f * j / 19;
            const ImVec2 pt(cx + 1.25f * o * k(d), y(d));
            const Color c = scene_color(
                p, p.secondary,
                0.378f * p.depth * std::clamp(1 - std::fabs(prev.y - yh) / (0.86f * H), 0.0f, 1.0f));
            if (c.a > 0) painter->AddLine(prev, pt, to_imgui(c), 1);
            prev = pt;
        }
    }
}

void paint_orbit_scene(ImDrawList* painter, const ImRect& w, const SceneParams& p, double t) {
    const float W = w.GetWidth(), H = w.GetHeight();
    const ImVec2 centre(w.Min.x + 0.6624f * W, w.Min.y + 0.4184f * H);
    const float o = 0.72f * p.depth;
    // The drawn diameter is the smaller of diameter and cap, which stops the rings growing on wide
    // windows. colour 0 takes the four quarter colours, 1 to 3 one palette colour at `opacity`.
    struct Ring {
        float diameter, cap, period;
        bool reversed;
        int colour;
        float opacity;
    };
    const Ring rings[] = {{0.72f * W, 880, 1.5f, false, 0, 0},
                          {0.55f * W, 670, 1.2f, true, 2, 0.34f},
                          {0.39f * W, 470, 0.9f, false, 3, 0.30f},
                          {0.24f * W, 290, 0.72f, true, 1, 0.26f}};
    // One colour for each quarter of the first ring, in order top, right, bottom and left before
    // it turns.
    const Color quarter[] = {scene_color(p, p.primary, 0.42f * o), scene_color(p, p.primary, 0.42f * o),
                             scene_color(p, p.tertiary, 0.2f * o), scene_color(p, p.secondary, 0.06f * o)};
    for (const Ring& ring : rings) {
        double q = wrap(t / (double(p.cycle) * ring.period), 1.0);
        if (ring.reversed) q = 1 - q;
        // The ring widens from 0.98 to 1.02 of its radius in the course of one turn.
        const float r = 0.5f * std::min(ring.diameter, ring.cap) * (0.98f + 0.04f * float(q));
        const float rho = 360 * float(q);
        Color fixed = kTransparent;
        if (ring.colour == 1) fixed = scene_color(p, p.primary, ring.opacity * o);
        if (ring.colour == 2) fixed = scene_color(p, p.secondary, ring.opacity * o);
        if (ring.colour == 3) fixed = scene_color(p, p.tertiary, ring.opacity * o);
        for (int j = 0; j < 120; ++j) {
            // Each ring is 120 straight pieces of 3 degrees. The -90 puts piece 0 at the top,
            // since angle 0 points right.
            const float a0 = (rho + 3 * j - 90) * kPi / 180, a1 = (rho + 3 * (j + 1) - 90) * kPi / 180;
            Color c = fixed;
            // 1.5 takes the middle of the piece and 45 centres each quarter on its side: piece 14
            // gives 88.5 and quarter 0, piece 15 gives 91.5 and quarter 1. fmod keeps the index at
            // 3 or less.
            if (ring.colour == 0) c = quarter[int(std::fmod(3 * j + 1.5f + 45, 360.0f) / 90)];
            if (c.a == 0) continue;
            painter->AddLine(ImVec2(centre.x + r * std::cos(a0), centre.y + r * std::sin(a0)),
                             ImVec2(centre.x + r * std::cos(a1), centre.y + r * std::sin(a1)), to_imgui(c),
                             1);
        }
    }
}

// ---------------------------------------------------------------- texture and vignette

namespace {

// Weight of the grid at height fraction v: nothing above 0.04, rising to full at 0.28, full until
// 0.75, then falling to 0 at the bottom. v = 0.16 gives 0.5 and v = 0.9 gives 0.4.
float grid_weight(float v) {
    if (v < 0.04f) return 0;
    if (v < 0.28f) return (v - 0.04f) / 0.24f;
    if (v < 0.75f) return 1;
    return std::max(4 * (1 - v), 0.0f);
}

// Many 1 × 1 squares of one colour. Written in batches so that no single
// reservation passes the 16-bit index range of the draw list.
void add_grain(ImDrawList* painter, const ImRect& w, Color colour) {
    if (colour.a == 0) return;
    const ImU32 col = to_imgui(colour);
    // The font texture's white pixel, so the squares come out in the plain vertex colour.
    const ImVec2 uv = painter->_Data->TexUvWhitePixel;
    // Every other row is shifted by half the spacing of 5, which staggers the squares.
    const auto row_start = [&](int row) { return w.Min.x + (row % 2 ? 2.5f : 0.0f); };
    const auto per_row = [&](int row) { return std::max(0, int(std::ceil((w.Max.x - row_start(row)) / 5))); };
    int total = 0;
    int rows = 0;
    // Counts the squares first, because PrimReserve needs exact numbers. This loop and the drawing
    // loop must step alike, or reserved vertices would stay unwritten.
    for (float y = w.Min.y; y < w.Max.y; y += 2.5f) total += per_row(rows++);
    constexpr int kBatch = 8000;  // 32,000 vertices
    int in_batch = 0;
    int row = 0;
    for (float y = w.Min.y; y < w.Max.y; y += 2.5f, ++row) {
        const int n = per_row(row);
        for (int i = 0; i < n; ++i) {
            // A new batch is reserved when the last one is used up: 18000 squares are reserved as
            // 8000, 8000 and 2000. total counts what is left to draw, so the last batch is no
            // larger than needed.
            if (in_batch == 0) {
                in_batch = std::min(kBatch, total);
                painter->PrimReserve(in_batch * 6, in_batch * 4);
            }
            const float x = row_start(row) + 5.0f * i;
            painter->PrimRectUV(ImVec2(x, y), ImVec2(x + 1, y + 1), uv, uv, col);
            --in_batch;
            --total;
        }
    }
}

}  // namespace

void paint_scene_texture(ImDrawList* painter, const ImRect& w, const SceneParams& p,
                         std::string_view texture) {
    const float H = w.GetHeight();
    if (texture == "grid") {
        const float T = 0.16f * p.depth;
        for (float y = w.Min.y; y < w.Max.y; y += 72) {
            const Color c = scene_color(p, kSceneWhite, 0.035f * T * grid_weight((y - w.Min.y) / H));
            if (c.a) painter->AddLine(ImVec2(w.Min.x, y + 0.5f), ImVec2(w.Max.x, y + 0.5f), to_imgui(c), 1);
        }
        for (float x = w.Min.x; x < w.Max.x; x += 72)
            for (int s = 0; s < 24; ++s) {
                // A vertical line is drawn in 24 pieces, each with the weight at its middle,
                // because one AddLine cannot fade.
                const float f = grid_weight((s + 0.5f) / 24);
                if (f == 0) continue;
                const Color c = scene_color(p, kSceneWhite, 0.026f * T * f);
                if (!c.a) continue;
                painter->AddLine(ImVec2(x + 0.5f, w.Min.y + H * s / 24),
                                 ImVec2(x + 0.5f, w.Min.y + H * (s + 1) / 24), to_imgui(c), 1);
            }
    } else if (texture == "grain") {
        add_grain(painter, w, scene_color(p, kSceneWhite, 0.11f * 0.16f * p.depth));
    } else if (texture == "scanlines") {
        const Color c = scene_color(p, kSceneWhite, 0.12f * 0.12f * p.depth);
        if (!c.a) return;
        for (float y = w.Min.y; y < w.Max.y; y += 5)
            painter->AddLine(ImVec2(w.Min.x, y + 0.5f), ImVec2(w.Max.x, y + 0.5f), to_imgui(c), 1);
    }
}

void paint_vignette(ImDrawList* painter, const ImRect& w, const SceneParams& p) {
    const ImVec2 c = w.GetCenter();
    // The factor of the square root of 2 makes the outermost ellipse pass exactly through the
    // window's corners, so the mesh covers the whole window.
    const float rx = w.GetWidth() / 2 * std::sqrt(2.0f), ry = w.GetHeight() / 2 * std::sqrt(2.0f);
    const float fractions[] = {0.48f, 0.6f, 0.75f, 0.9f, 1.0f};
    // These belong to the fractions above: each is 0.54 * (fraction - 0.48) / 0.52, a straight
    // rise from the clear middle to the corners. For 0.75 that is 0.2804. Change both lists
    // together.
    const float opacities[] = {0, 0.12461538f, 0.28038463f, 0.43615386f, 0.54f};
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    for (int ring = 0; ring < 5; ++ring) {
        const uint8_t a = uint8_t(std::min(int(opacities[ring] * p.strength * 255), 255));
        for (int j = 0; j < 64; ++j) {
            const float phi = 2 * kPi * j / 64;
            // Black needs no premultiplying, so the alpha alone carries the darkness.
            v.push_back({ImVec2(c.x + std::cos(phi) * rx * fractions[ring],
                                c.y + std::sin(phi) * ry * fractions[ring]),
                         Color{0, 0, 0, a}});
        }
        if (ring == 0) continue;
        const uint32_t in = uint32_t(64 * (ring - 1)), out = uint32_t(64 * ring);
        for (uint32_t j = 1; j <= 64; ++j) {
            // The modulo closes the ring: j = 64 joins point 63 to point 0.
            const uint32_t jp = j - 1, jc = j % 64;
            idx.insert(idx.end(), {in + jp, in + jc, out + jp, in + jc, out + jc, out + jp});
        }
    }
    add_mesh(painter, v, idx);
}

// ---------------------------------------------------------------- the phases

void paint_background_fill(ImDrawList* painter, const ImRect& window, const AppSettings& settings,
                           const Theme& theme) {
    // A theme gradient that does not parse leaves the plain surface colour, so the window is never
    // without a fill.
    if (auto gradient = parse_linear_gradient(settings.theme_gradient)) {
        paint_linear_gradient(painter, window, gradient->stops, gradient->angle);
        return;
    }
    painter->AddRectFilled(window.Min, window.Max, to_imgui(theme.surface_base));
}

void paint_scene(ImDrawList* painter, const ImRect& w, const AppSettings& settings, const Theme& theme,
                 double scene_clock) {
    if (!settings.animated_background) return;
    const SceneParams p = scene_params(settings);
    const double t = scene_time(theme, scene_clock);
    // The bands, waves and lines reach past the window rectangle and are cut here. The pop at the
    // end has to match, so do not return in between.
    painter->PushClipRect(w.Min, w.Max, true);
    // Three faint gradients at fixed angles tint the window before the chosen style is drawn over
    // them.
    const float g = 0.45f * p.depth;
    paint_linear_gradient(painter, w, {{0, scene_color(p, p.primary, 0.13f * g)}, {0.42f, kTransparent}},
                          118);
    paint_linear_gradient(painter, w, {{0, scene_color(p, p.secondary, 0.10f * g)}, {0.48f, kTransparent}},
                          305);
    paint_linear_gradient(painter, w, {{0, scene_color(p, kSceneWhite, 0.015f * g)}, {0.38f, kTransparent}},
                          180);
    const std::string& style = settings.bg_animation_style;
    // A style name that is none of these is painted as the studio scene.
    if (style == "aurora")
        paint_aurora_scene(painter, w, p, t);
    else if (style == "waves")
        paint_waves_scene(painter, w, p, t);
    else if (style == "spectrum")
        paint_spectrum_scene(painter, w, p, t);
    else if (style == "horizon")
        paint_horizon_scene(painter, w, p, t);
    else if (style == "orbit")
        paint_orbit_scene(painter, w, p, t);
    else
        paint_studio_scene(painter, w, p, t);
    // A draw list paints in the order of the calls: the texture goes over the style, and the
    // vignette darkens both towards the corners.
    paint_scene_texture(painter, w, p, settings.bg_texture);
    paint_vignette(painter, w, p);
    painter->PopClipRect();
}

void paint_top_glow(ImDrawList* painter, const ImRect& window, const Theme& theme) {
    // Written as a negated comparison so that a NaN presence also draws nothing.
    if (!(theme.color_presence > 0) || !theme.animated_background) return;
    const Color top = scale_brightness(with_alpha(theme.accent_rgb, theme.color_presence), theme.brightness);
    paint_linear_gradient(painter, window, {{0, top}, {0.42f, kTransparent}}, 160);
}

// ---------------------------------------------------------------- frame-update entry points

namespace {
ImRect window_rect(const toolkit::Frame& frame) {
    return ImRect(0, 0, frame.width, frame.height);
}
}  // namespace

// This fill, the ambient scene and the top glow share the Background layer's draw list, so the
// order of the three calls is their stacking order. The fill has to come first, or it would cover
// the others.
void paint_window_background(App& app, toolkit::UiContext&, toolkit::Frame& frame) {
    paint_background_fill(toolkit::layer_draw_list(toolkit::Layer::Background), window_rect(frame),
                          app.settings, app.theme);
}

void paint_ambient_scene(App& app, toolkit::UiContext&, toolkit::Frame& frame) {
    // The scene moves in steps of its own repaint (scene_shown, kept by the
    // frame update): frames that come faster (every display frame while a
    // sound plays) leave the window's back as it was, so only what moves in
    // front of it is drawn again.
    paint_scene(toolkit::layer_draw_list(toolkit::Layer::Background), window_rect(frame), app.settings,
                app.theme, app.scene_shown);
}

void paint_top_accent_glow(App& app, toolkit::UiContext&, toolkit::Frame& frame) {
    paint_top_glow(toolkit::layer_draw_list(toolkit::Layer::Background), window_rect(frame), app.theme);
}

}  // namespace hm::app
