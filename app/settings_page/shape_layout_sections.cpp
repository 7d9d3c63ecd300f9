/*
 * Builds the rows with which the user sets the look and the arrangement of the window. The slider,
 * segmented and toggle rows read the current value from app.settings and are handed a setter for
 * the new one, so their functions assign nothing themselves. The layout chooser works differently:
 * it paints a small preview for both styles, then stores the picked value and applies the change
 * on its own. The define has to stand before the first ImGui header, or ImGui's vector operators
 * are not declared.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Shape & glass" and "Layout" sections.
#include <algorithm>
#include <cmath>

#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/app.h"

namespace hm::app {

void layout_style_chooser(App& app) {
    // The first string of a pair is the value that gets stored, and the painter compares against
    // it; the second is the label.
    static const std::vector<SettingOption> kStyles{{"floating", "Floating glass"},
                                                    {"classic", "Classic edge-to-edge"}};
    const Theme theme = app.theme;
    // The painter holds the local theme by reference, so it may be called only while this function
    // runs.
    auto painter = [&theme](ImDrawList* dl, const ImRect& R, std::string_view value) {
        fill_rounded_gradient(dl, R, theme.scaled(hex(0x282c3c)), theme.surface_base, 0, 160);
        const bool floating = value == "floating";
        // Floating insets the panels by 6 and parts them by 6; classic uses 0, so they touch each
        // other and the edges. In a rect 200 wide, floating leaves 188 inside and a sidebar of
        // 0.24 × 188, about 45.
        const float m = floating ? 6 : 0;
        const float k = floating ? scaled_corner(theme, 8) : 0;
        const float inner_left = R.Min.x + m, inner_right = R.Max.x - m;
        const ImRect side(inner_left, R.Min.y + m, inner_left + 0.24f * (inner_right - inner_left),
                          R.Max.y - m);
        const ImRect main(side.Max.x + m, R.Min.y + m, R.Max.x - m, R.Max.y - m);
        const ImRect panels[2] = {side, main};
        for (int i = 0; i < 2; ++i) {
            // The shadow goes down first, so that the panel's fill and outline lie on top of it.
            if (floating) paint_shadow(dl, panels[i], Color{0, 0, 0, 0x59}, k, 3, 10, 0);
            paint_rect(dl, panels[i], white(i == 0 ? 0.10f : 0.08f), std::round(k));
            stroke_rect(dl, panels[i], white(0.08f), k, 1);
        }
        // The 20 is two side paddings of 6 and two gaps of 4. A main panel 140 wide gives tiles of
        // 40, starting at 6, 50 and 94.
        const float w = (main.GetWidth() - 20) / 3;
        const float tile_corner = std::round(scaled_corner(theme, 4));
        for (int i = 0; i < 3; ++i) {
            const float x = main.Min.x + 6 + (w + 4) * float(i);
            paint_rect(dl, ImRect(x, R.Min.y + m + 18, x + w, R.Max.y - m - 8), white(0.07f), tile_corner);
        }
    };
    // The result is empty until a style is picked, so a frame without a pick changes no setting.
    if (auto v =
            settings_choice_row(app, "layout-style", 2, kStyles, 86, app.settings.layout_style, painter)) {
        app.settings.layout_style = *v;
        apply_settings_change(app);
    }
}

void shape_glass_rows(App& app) {
    static const std::vector<SettingOption> kDensity{
        {"compact", "Compact"}, {"comfortable", "Comfortable"}, {"spacious", "Spacious"}};
    static const std::vector<SettingOption> kHeader{{"large", "Large"}, {"compact", "Compact"}};
    AppSettings& s = app.settings;
    settings_slider_row(app, true, "Roundness", "From crisp square corners to soft, bubbly ones.", "round",
                        s.corner_radius, 0, 200, 5, format_percent, set_corner_radius);
    settings_slider_row(app, false, "Glass",
                        "How see-through the floating panels are over the backdrop and ambient scene.",
                        "glass", s.panel_opacity, 35, 100, 1, format_opacity, set_panel_opacity);
    settings_slider_row(app, false, "Accent glow",
                        "Light around the play button, primary actions and the playing sound.", "glow",
                        s.accent_glow, 0, 100, 1, format_percent, set_accent_glow);
    settings_segmented_row(app, false, "Density", std::nullopt, "density", kDensity, s.density, set_density);
    settings_segmented_row(app, false, "Page titles", std::nullopt, "header", kHeader, s.header_style,
                           set_header_style);
    settings_toggle_row(app, false, "Pointer spotlight",
                        "A soft light follows the pointer across cards and rows.", "spotlight", s.spotlight,
                        set_spotlight);
}

void workspace_rows(App& app) {
    static const std::vector<SettingOption> kSide{{"left", "Left"}, {"right", "Right"}};
    static const std::vector<SettingOption> kTransport{{"bottom", "Bottom"}, {"top", "Top"}};
    // Stored value and label may differ: "bars" is what the settings keep, "Meter" is what the
    // reader sees.
    static const std::vector<SettingOption> kViz{{"off", "Off"}, {"pulse", "Pulse"}, {"bars", "Meter"}};
    AppSettings& s = app.settings;
    // The range starts at 110, below the 132 px named in the text, so the icon rail can be reached
    // with this slider.
    settings_slider_row(app, true, "Sidebar width", "Below 132px the sidebar collapses to an icon rail.",
                        "sw", s.sidebar_width, 110, 340, 1, format_pixels, set_sidebar_width);
    settings_segmented_row(app, false, "Sidebar position", std::nullopt, "sp", kSide, s.sidebar_position,
                           set_sidebar_position);
    settings_segmented_row(app, false, "Transport position", std::nullopt, "tp", kTransport,
                           s.transport_position, set_transport_position);
    settings_segmented_row(app, false, "Now-playing visualiser",
                           "Pulse rings around the play button, or a live meter on the artwork.", "viz", kViz,
                           s.visualizer, set_visualizer);
}

}  // namespace hm::app
