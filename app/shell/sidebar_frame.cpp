// The sidebar as the frame draws it: the panel, the header strip that drags
// the window, the brand, the Settings row in the footer, the scroll area
// that hosts the navigation list, and the intro at start-up.
#include <algorithm>
#include <cmath>

#include "app/shell/app.h"
#include "app/shell/pages.h"
#include "app/shell/placement.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/shapes.h"
#include "app/widgets/app_icon.h"
#include "app/widgets/selection.h"

namespace hm::app {

namespace {

// The brand: the icon, the name, and the way back to all sounds.
void paint_brand(App& app, const Rect& col, const SidebarHeader& hdr, bool rail) {
    const Theme& theme = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float top = col.top + hdr.top, bottom = col.top + hdr.height;
    const float cy = (top + bottom) / 2;
    ImRect area, icon_box;
    const FontRef name_font = ui_font(FontFamily::Bold, 15);
    float name_width = 0;
    if (rail) {
        const float cx = (col.left + hdr.left + col.right - 12) / 2;
        area = ImRect(cx - 18, cy - 16, cx + 18, cy + 16);
        icon_box = ImRect(cx - 16, cy - 16, cx + 16, cy + 16);
    } else {
        name_width = text_width("Hollowmere", name_font);
        const float left = col.left + hdr.left - 4;
        area = ImRect(left, cy - 16, left + name_width + 50, cy + 16);
        icon_box = ImRect(area.Min.x + 2, cy - 16, area.Min.x + 34, cy + 16);
    }
    Response r = interact(area, ImGui::GetID("brand"), Sense::Click);
    const float h = fade(theme, child_id(r.id, "h"), r.hovered);
    if (h > 0) paint_rect(dl, area, with_alpha(kWhiteRgb, 0.045f * h), corner_radius(theme, 10));
    // Painted into the icon box grown by 3 on each side.
    paint_app_icon(dl, icon_box, 38);
    if (!rail)
        paint_text_truncated(dl, "Hollowmere", name_font, theme.text_1, icon_box.Max.x + 8, cy,
                             name_width + 1);
    attach_tooltip(r, "Hollowmere — show all sounds");
    if (r.clicked) navigate(app, View::all());
}

void paint_settings_row(App& app, toolkit::UiContext& ui, const Rect& col, bool rail) {
    const float hr = std::max(std::round(33 * app.theme.density), 28.0f);
    const float top = col.bottom - 52 + (52 - hr) / 2;
    const ImRect row(col.left + 8, top, col.right - 8, top + hr);
    const bool active = app.view.kind == View::Kind::Settings;
    if (active) paint_active_row(ImGui::GetWindowDrawList(), app.theme, row, 1.0f);
    ImGui::SetCursorScreenPos(row.Min);
    ImGui::BeginChild(
        "##settings-row", row.GetSize(), false,
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const Response r = settings_sidebar_row(app, ui, active, rail);
    ImGui::EndChild();
    if (r.clicked) navigate(app, View{View::Kind::Settings});
}

}  // namespace

float sidebar_intro(const App& app) {
    const double t =
        (app.animation_clock - app.first_frame_clock - 0.02) / std::max(app.theme.speed * 0.38, 0.0001);
    return toolkit::ease_out(float(std::clamp(t, 0.0, 1.0)));
}

void paint_sidebar(App& app, toolkit::UiContext& ui, toolkit::Frame&) {
    const Rect col = app.placement.sidebar;
    if (col.empty()) return;
    const Theme& theme = app.theme;
    const bool rail = app.placement.sidebar_rail;
    const bool right = app.placement.sidebar_right;
    const float e = sidebar_intro(app);
    if (e < 1) ui.request_repaint();
    const toolkit::ShapeMark region = toolkit::mark_shapes(toolkit::Layer::Sidebar);

    // The panel (its shadow reaches past the column, so it is painted on the
    // layer's full-window surface).
    const ImRect panel(col.left, col.top, col.right, col.bottom);
    ImDrawList* surface = toolkit::layer_draw_list(toolkit::Layer::Sidebar);
    if (theme.floating_layout) {
        paint_surface_panel(surface, theme, panel, theme.surface_half,
                            std::min(std::max(18 * theme.corner_scale, 0.0f), 60.0f));
    } else {
        paint_surface_panel(surface, theme, panel, theme.surface_half, 0);
        const float x = right ? col.left + 0.5f : col.right - 0.5f;
        paint_line(surface, ImVec2(x, col.top), ImVec2(x, col.bottom), with_alpha(kWhiteRgb, 0.062f));
    }

    // The column's own area: clipped to the column grown by 1.
    toolkit::begin_layer(toolkit::Layer::Sidebar, "column", ImVec2(col.left - 1, col.top - 1),
                         ImVec2(col.right - col.left + 2, col.bottom - col.top + 2));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const SidebarHeader hdr = sidebar_header(right, theme.floating_layout, app.settings.sidebar_width);
    window_drag_strip(ImRect(col.left, col.top, col.right, col.top + hdr.height), "sidebar-header");
    paint_brand(app, col, hdr, rail);

    paint_line(dl, ImVec2(col.left + 12, col.bottom - 52 + 0.5f),
               ImVec2(col.right - 12, col.bottom - 52 + 0.5f), with_alpha(kWhiteRgb, 0.038f));
    paint_settings_row(app, ui, col, rail);

    const ImRect body(col.left + 8, col.top + hdr.height, col.right - 8, col.bottom - 52);
    if (body.GetHeight() > 0 && body.GetWidth() > 0) {
        ImGui::SetCursorScreenPos(body.Min);
        ImGui::BeginChild("##sidebar-list", body.GetSize(), false, ImGuiWindowFlags_NoBackground);
        paint_sidebar_list(app, ui, rail);
        ImGui::EndChild();
    }
    toolkit::end_layer();

    // The intro: the whole sidebar, panel and content, fades in while it
    // comes the last 6 points from the right into place.
    toolkit::translate_shapes_since(region, ImVec2((1 - e) * 6, 0));
    toolkit::fade_shapes_since(region, e);
}

}  // namespace hm::app
