/*
 * Edits the background fields of app.settings and draws moving samples of what they select.
 * ambient_scene_card flips the switch or copies a whole scene_surprise result into the settings;
 * scene_preview_card changes one field at a time through its rows. After the switch, a surprise or
 * a choice of scene, the settings are written first and apply_settings_change follows once. The
 * miniatures keep no state of their own: paint_scene_preview works out each picture from the frame
 * time, the accent colour and the tile's rectangle. The scene, depth and texture ids are plain
 * strings repeated in several tables here, so they have to be changed together.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Ambient scene" section: the switch and the scene's own "Surprise me",
// the chooser with a live miniature of each scene, and the tuning rows.
#include <algorithm>
#include <cmath>

#include "app/settings_page/palettes.h"
#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/widgets/random.h"

namespace hm::app {

namespace {

// The first string of each pair is what gets stored in bg_animation_style and what
// paint_scene_preview compares against. scene_surprise draws from six entries, so a change in
// length needs a change there too.
const std::vector<SettingOption> kScenes{{"studio", "Studio"},   {"aurora", "Aurora"},
                                         {"waves", "Waves"},     {"spectrum", "Spectrum"},
                                         {"horizon", "Horizon"}, {"orbit", "Orbit"}};
constexpr std::string_view kTextures[4] = {"none", "grid", "grain", "scanlines"};
constexpr std::string_view kDepths[3] = {"soft", "layered", "immersive"};
// Zero stands twice among the six, so an even draw leaves the hue unshifted one time in three.
constexpr float kShifts[6] = {-24, -12, 0, 0, 12, 24};

constexpr float kPi = 3.14159265358979f;

// Ping-pong ease over `period` seconds.
float ping_pong(float t, float period, float phase) {
    // The remainder runs from 0 to 2, one unit out and one back, so a full cycle lasts two
    // periods. With period 7 and t = 9, w is 1.29 and folds back to 0.71.
    float w = std::fmod((t + phase) / period, 2.0f);
    // fmod keeps the sign of its first argument, so a negative time is lifted into the same 0 to 2
    // range.
    if (w < 0) w += 2;
    if (w >= 1) w = 2 - w;
    return toolkit::cubic_bezier_ease(0.42f, 0, 0.58f, w);
}

// Alpha is scaled along with the colour, so a smaller k also makes the result more transparent.
// Channels are rounded and capped at 255: 255 at k = 0.5 gives 128. k must not be negative,
// because the result goes into an unsigned byte.
Color accent_times(Color a, float k) {
    auto ch = [k](uint8_t v) { return uint8_t(std::min(std::round(float(v) * k), 255.0f)); };
    return Color{ch(a.r), ch(a.g), ch(a.b), ch(a.a)};
}

// Any value that matches none of the named branches is drawn as the rings of the last one. The
// clip rectangle pushed at the start is popped at the end, so a new branch must not return early.
void paint_scene_preview(ImDrawList* dl, const Theme& theme, float t, const ImRect& R,
                         std::string_view value) {
    const float W = R.GetWidth(), H = R.GetHeight();
    const Color A = theme.accent;
    dl->PushClipRect(R.Min, R.Max, true);
    auto background = [&](uint32_t a, uint32_t b, float angle) {
        paint_linear_gradient(dl, R, {GradientStop{0, hex(a)}, GradientStop{1, hex(b)}}, angle);
    };
    background(0x0a0c10, 0x141822, 145);
    const float cy = R.GetCenter().y;
    if (value == "studio") {
        // Each row is the position as a share of the width, the strength, and a phase in seconds
        // that keeps the beams out of step.
        const float beams[4][3] = {{0.07f, 1.0f, 0}, {0.31f, 0.75f, 2}, {0.57f, 0.56f, 4}, {0.82f, 0.38f, 1}};
        for (const auto& b : beams) {
            const float e = ping_pong(t, 7, b[2]);
            const float x = R.Min.x + W * b[0] + 13 * e - 5;
            // The beam leans 18 to 24 degrees from the vertical. It spans twice the tile's height,
            // so its ends lie outside and the clip cuts them; with H = 58 and e = 0, s is about 19
            // pixels.
            const float s = H * std::tan((6 * e + 18) * kPi / 180);
            // A wide faint line under a narrow stronger one gives the beam a soft edge.
            paint_line(dl, ImVec2(x + s, cy - H), ImVec2(x - s, cy + H), accent_times(A, 0.3f * b[1]), 10);
            paint_line(dl, ImVec2(x + s, cy - H), ImVec2(x - s, cy + H), accent_times(A, 0.5f * b[1]), 4);
        }
    } else if (value == "aurora") {
        const Color C = lerp_color(A, hex(0x30d5c8), 0.48f);
        const float bands[3][3] = {{-0.08f, 1.0f, 0}, {0.26f, 0.8f, 3}, {0.61f, 0.58f, 5}};
        for (const auto& b : bands) {
            const float e = ping_pong(t, 8, b[2]);
            const float x0 = R.Min.x + W * b[0] + 15 * e - 6;
            // The lean swings from -12 to 8 degrees. Half the height's offset goes to each end, so
            // the band tilts about its middle.
            const float k = H * std::tan((20 * e - 12) * kPi / 180) * 0.5f;
            std::vector<MeshVertex> v;
            for (int c = 0; c < 3; ++c) {
                const float xc = x0 + 0.34f * W * 0.5f * float(c);
                const Color col = c == 1 ? accent_times(C, 0.55f * b[1]) : kTransparent;
                v.push_back({ImVec2(xc + k, R.Min.y), col});
                v.push_back({ImVec2(xc - k, R.Max.y), col});
            }
            // Vertices come in top and bottom pairs for three columns, so these four triangles
            // form two quads. Only the middle column has colour, which makes the band fade out to
            // both sides.
            add_mesh(dl, v, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4});
        }
    } else if (value == "waves") {
        const Color C = lerp_color(A, hex(0x5eead4), 0.24f);
        const float arcs[3][3] = {{12, 1.0f, 0}, {23, 0.7f, 2}, {34, 0.45f, 4}};
        for (const auto& a : arcs) {
            const float e = ping_pong(t, 6, a[2]);
            // The arc is 1.13 to 1.25 times as wide as the tile, so its two ends always fall
            // outside the clip.
            const float w = 1.2f * W * (0.94f + 0.1f * e);
            const float left = R.GetCenter().x - w / 2;
            const float base = R.Min.y + a[0] + 9 * e - 4 + 17;
            std::vector<ImVec2> points;
            for (int k = 0; k <= 40; ++k) {
                // q runs from -1 to 1 and traces the upper half of an ellipse 17 pixels high, with
                // its crest at k = 20. The max below keeps a rounding error from reaching the
                // square root as a negative number.
                const float q = 2 * float(k) / 40 - 1;
                points.push_back(
                    ImVec2(left + w * float(k) / 40, base - 17 * std::sqrt(std::max(1 - q * q, 0.0f))));
            }
            dl->AddPolyline(points.data(), int(points.size()), to_imgui(accent_times(C, a[1])), 0, 1);
        }
    } else if (value == "spectrum") {
        const float V = W - 24;
        // Twelve bars share the width left after eleven gaps of at least 4 pixels, and no bar is
        // wider than 6. For W = 140, V is 116, b is 6 and the pitch is 10, so the last bar ends 12
        // pixels from the right edge.
        const float b = std::min((V - 44) / 12, 6.0f);
        const float pitch = (V - b) / 11;
        for (int l = 0; l < 12; ++l) {
            const float x = R.Min.x + 12 + b / 2 + pitch * float(l);
            // The test for every third bar comes first, so the twelfth bar gets 0.72 and not 0.54.
            const float f = (l + 1) % 3 == 0 ? 0.72f : (l + 1) % 4 == 0 ? 0.54f : 0.4f;
            const float e = ping_pong(t, 2.8f, 0.09f * float(l));
            const float half = (0.48f + 0.52f * e) * H * f / 2;
            paint_rect(dl, ImRect(x - b / 2, cy - half, x + b / 2, cy + half),
                       accent_times(A, 0.55f + 0.45f * e), std::trunc(b / 2));
        }
    } else if (value == "horizon") {
        // Covers the gradient already painted above with this scene's own, before the grid goes on
        // top.
        background(0x090b0f, 0x131a27, 180);
        for (float y = R.Min.y; y < R.Max.y; y += 14)
            paint_line(dl, ImVec2(R.Min.x, y + 0.5f), ImVec2(R.Max.x, y + 0.5f), accent_times(A, 0.26f));
        for (float x = R.Min.x; x < R.Max.x; x += 18)
            paint_line(dl, ImVec2(x + 0.5f, R.Min.y), ImVec2(x + 0.5f, R.Max.y), accent_times(A, 0.22f));
        const float hy = R.Min.y + 0.45f * H;
        paint_line(dl, ImVec2(R.Min.x, hy), ImVec2(R.Max.x, hy), accent_times(A, 0.2f), 4);
        paint_line(dl, ImVec2(R.Min.x, hy), ImVec2(R.Max.x, hy), accent_times(A, 0.7f), 1);
    } else {
        const ImVec2 c(R.Min.x + 0.62f * W, R.Min.y + 0.48f * H);
        // Each row is the diameter, the strength, the seconds per turn and the direction of
        // rotation.
        const float rings[3][4] = {{68, 1.0f, 8, 1}, {50, 0.75f, 8, -1}, {32, 0.55f, 5, 1}};
        for (const auto& r : rings) {
            float turn = t / r[2];
            // Keeps only the fraction of the current turn: t = 10 with 8 seconds a turn gives
            // 0.25, which starts the first ring at 225 degrees.
            turn -= std::floor(turn);
            const float start = 135 + r[3] * 360 * turn;
            std::vector<ImVec2> points;
            // 37 points at 7.5 degree steps cover 270 degrees. The open quarter is what makes the
            // rotation visible.
            for (int k = 0; k < 37; ++k) {
                const float a = (start + 7.5f * float(k)) * kPi / 180;
                points.push_back(ImVec2(c.x + r[0] / 2 * std::cos(a), c.y + r[0] / 2 * std::sin(a)));
            }
            dl->AddPolyline(points.data(), int(points.size()), to_imgui(accent_times(A, 0.58f * r[1])), 0, 1);
        }
    }
    dl->PopClipRect();
}

// A framed box around a group of rows, drawn behind what the body painted.
template <typename F>
void framed_box(const Theme& theme, F&& body) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 top = window->DC.CursorPos;
    // The box's height is known only once the body has run, so the body paints into channel 1 and
    // the box goes into channel 0 afterwards; the merge puts it underneath. The body must not
    // split this draw list's channels itself, as ImGui does not nest splits.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(w);
    body();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const float bottom = window->DC.CursorPos.y;
    dl->ChannelsSetCurrent(0);
    const float corner = std::round(scaled_corner(theme, 16));
    const ImRect box(top, ImVec2(top.x + w, bottom));
    paint_rect(dl, box, white(0.032f), corner);
    stroke_rect(dl, box, white(0.07f), corner);
    // Keeps the highlight line clear of the rounded corners, and 6 pixels in when the corners are
    // square.
    const float inset = std::max(corner, 6.0f);
    paint_line(dl, ImVec2(box.Min.x + inset, box.Min.y + 1), ImVec2(box.Max.x - inset, box.Min.y + 1),
               white(0.06f));
    dl->ChannelsMerge();
}

struct Draw {
    uint64_t x;
    float next() { return random_uniform(x); }
};

}  // namespace

// The time in seconds becomes the seed. Setting the lowest bit keeps it from being zero, even for
// a zero or negative time: 2.0 gives 2000006 and then 2000007.
SceneSurprise scene_surprise(double ui_time) {
    const double scaled = ui_time * 1000003.0;
    Draw d{(scaled > 0 ? uint64_t(scaled) : 0) | 1};
    SceneSurprise s;
    // A draw of 0.5 gives index 3, "spectrum". The remainder keeps the index in range should a
    // draw ever reach 1.
    s.style = std::string(kScenes[size_t(std::floor(6 * d.next())) % 6].value);
    // Starts at index 1 to pass over "None"; a draw of 0.5 gives index 4, "Forest".
    s.gradient = std::string(kBackgroundPalettes[1 + size_t(std::floor(7 * d.next())) % 7].css);
    s.texture = std::string(kTextures[size_t(std::floor(4 * d.next())) % 4]);
    s.depth = std::string(kDepths[size_t(std::floor(3 * d.next())) % 3]);
    // For draws from 0 up to but not including 1, intensity is a whole number from 48 to 82,
    // softness 38 to 79 and saturation 96 to 133, all inside the ranges of the sliders below.
    s.intensity = std::floor(35 * d.next()) + 48;
    s.softness = std::floor(42 * d.next()) + 38;
    s.saturation = std::floor(38 * d.next()) + 96;
    s.hue_shift = kShifts[size_t(std::floor(6 * d.next())) % 6];
    return s;
}

void ambient_scene_card(App& app) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ButtonSpec surprise{
        .label = "Surprise me", .kind = ButtonKind::Secondary, .small = true, .icon = "shuffle"};
    // The width is needed before the row is laid out, so that the title leaves room for the
    // button, an 8 pixel gap and 40 pixels for the switch.
    const float bw = button_size(surprise);
    const TitledRow row = titled_row(theme, true, "Animated background",
                                     "Adds a slow, GPU-light scene behind the workspace.", bw + 8 + 40);
    const float right = row.rect.Max.x - 13;
    const ImRect brect(right - bw, row.centre_y - 14, right, row.centre_y + 14);
    const bool surprised =
        paint_button(surprise, theme, brect, interact(brect, window->GetID("scene-surprise"), Sense::Click))
            .clicked;
    // The switch draws at the layout cursor, so the cursor is moved into the row and then put
    // back. Restoring the maximum as well keeps this detour from counting towards the content
    // size.
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    window->DC.CursorPos = ImVec2(brect.Min.x - 8 - 40, std::round(row.centre_y - 12));
    const bool toggled = toggle_switch(theme, "scene-toggle", app.settings.animated_background);
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    if (toggled) {
        app.settings.animated_background = !app.settings.animated_background;
        apply_settings_change(app);
    } else if (surprised) {
        // Turns the scene on too, so the result shows at once. Scene speed, accent blending and
        // background animation keep the user's values.
        const SceneSurprise s = scene_surprise(app.frame_time);
        AppSettings& st = app.settings;
        st.animated_background = true;
        st.bg_animation_style = s.style;
        st.theme_gradient = s.gradient;
        st.bg_texture = s.texture;
        st.bg_depth = s.depth;
        st.bg_intensity = s.intensity;
        st.bg_softness = s.softness;
        st.bg_saturation = s.saturation;
        st.bg_hue_shift = s.hue_shift;
        apply_settings_change(app);
    }
}

void scene_preview_card(App& app, float off_amount, bool scene_on) {
    // A copy, so the whole card keeps one set of colours even if a row applies a change halfway
    // through.
    const Theme theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Marks where this card's vertices begin; the fade at the end touches only what is added after
    // it.
    const int vertex_mark = dl->VtxBuffer.Size;
    if (!scene_on) ImGui::BeginDisabled();
    const ImVec2 cap = window->DC.CursorPos;
    // Reserves the caption's line in the layout; the text itself is painted by hand, centred 7
    // pixels down.
    ImGui::ItemSize(ImVec2(ImGui::GetContentRegionAvail().x, 14));
    paint_text_truncated(dl, "SCENE", ui_font(FontFamily::Bold, 10), theme.text_4, cap.x + 2, cap.y + 7, 300);
    ImGui::Dummy(ImVec2(0, 8));
    framed_box(theme, [&] {
        const float t = float(app.frame_time);
        auto painter = [&](ImDrawList* d, const ImRect& r, std::string_view v) {
            paint_scene_preview(d, theme, t, r, v);
        };
        const int columns = ImGui::GetContentRegionAvail().x >= 560 ? 3 : 2;
        if (auto v = settings_choice_row(app, "scene", columns, kScenes, 58, app.settings.bg_animation_style,
                                         painter)) {
            app.settings.bg_animation_style = *v;
            app.settings.animated_background = true;
            apply_settings_change(app);
        }
        // Asks for about 20 frames a second to keep the miniatures moving, and only while the
        // scene is on.
        if (app.settings.animated_background) toolkit::request_repaint_after(0.05);
    });
    ImGui::Dummy(ImVec2(0, 16));
    framed_box(theme, [&] {
        // These ids must match kDepths and kTextures above, so that a surprise always lands on a
        // segment shown here.
        static const std::vector<SettingOption> kDepth{
            {"soft", "Soft"}, {"layered", "Layered"}, {"immersive", "Immersive"}};
        static const std::vector<SettingOption> kTexture{
            {"none", "Clean"}, {"grid", "Grid"}, {"grain", "Grain"}, {"scanlines", "Lines"}};
        static const std::vector<SettingOption> kSpeed{
            {"slow", "Slow"}, {"default", "Default"}, {"fast", "Fast"}};
        AppSettings& s = app.settings;
        settings_slider_row(app, true, "Intensity", std::nullopt, "bi", s.bg_intensity, 10, 100, 1,
                            format_percent, set_bg_intensity);
        settings_slider_row(app, false, "Softness", std::nullopt, "bs", s.bg_softness, 0, 100, 1,
                            format_percent, set_bg_softness);
        settings_slider_row(app, false, "Saturation", std::nullopt, "bsat", s.bg_saturation, 60, 160, 1,
                            format_percent, set_bg_saturation);
        settings_slider_row(app, false, "Colour shift", std::nullopt, "bh", s.bg_hue_shift, -180, 180, 1,
                            format_degrees, set_bg_hue_shift);
        settings_segmented_row(app, false, "Depth", std::nullopt, "bd", kDepth, s.bg_depth, set_bg_depth);
        settings_segmented_row(app, false, "Texture", std::nullopt, "bt", kTexture, s.bg_texture,
                               set_bg_texture);
        settings_segmented_row(app, false, "Scene speed", std::nullopt, "bsp", kSpeed, s.bg_animation_speed,
                               set_bg_animation_speed);
        settings_toggle_row(app, false, "Blend the accent colour into the scene", std::nullopt, "bfa",
                            s.bg_follow_accent, set_bg_follow_accent);
        settings_toggle_row(app, false, "Keep animating when the window is hidden",
                            "Leave off to save power when Hollowmere is in the background.", "bab",
                            s.bg_animate_in_background, set_bg_animate_in_background);
    });
    ImGui::Dummy(ImVec2(0, 16));
    // Must test the same scene_on as the start of the card, or ImGui's disabled stack is left
    // unbalanced.
    if (!scene_on) ImGui::EndDisabled();
    // Fades the finished card as a whole: off_amount 0 leaves it at full strength, 0.5 gives 0.725
    // and 1 gives 0.45.
    fade_vertices_since(dl, vertex_mark, std::clamp(1 - 0.55f * off_amount, 0.0f, 1.0f));
}

}  // namespace hm::app
