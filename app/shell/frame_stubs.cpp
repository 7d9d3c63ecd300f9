// Stand-ins for the frame phases that the pages, panels and overlays of
// later work own (phases 14 to 34 of the frame update). Whoever lands the
// real phase deletes its stand-in here. Until then the window shows its
// background and a line on the library's state.
#include "app/shell/app.h"
#include "app/kit/icons.h"
#include "app/toolkit/layers.h"

namespace hm::app {

void handle_keyboard_shortcuts(App&, toolkit::UiContext&) {}

void route_hovered_and_dropped_files(App&, toolkit::UiContext&) {}


// Until the library page lands: a line on the library's state.
void library_body(App& app, toolkit::UiContext&, const Rect&) {
    ImGui::SetCursorPos(ImVec2(32, 32));
    ImGui::TextUnformatted("Hollowmere");
    ImGui::SetCursorPos(ImVec2(32, 56));
    if (app.list_loading) ImGui::TextUnformatted("Loading…");
    else if (app.library_error) ImGui::Text("Library unavailable: %s", app.library_error->c_str());
    else ImGui::Text("%lld sounds", static_cast<long long>(app.total_count));
}

void converter_view(App&, toolkit::UiContext&, const Rect&) {}

void settings_page(App&, toolkit::UiContext&, const Rect&) {}

void sidebar_panel(App&, toolkit::UiContext&, bool) {}

// Until the library's sidebar lands: an icon, the label, a hover fill.
Response sidebar_row(App& app, toolkit::UiContext&, std::string_view identity, const SidebarMark& mark,
                     std::string_view label, int64_t, bool active, bool rail) {
    const Theme& theme = app.theme;
    const float h = std::max(std::round(33 * theme.density), 28.0f);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const ImRect row(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + h));
    ImGui::ItemSize(row.GetSize());
    Response r = interact(row, window->GetID(identity.data(), identity.data() + identity.size()), Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered && !active) paint_rect(dl, row, with_alpha(kWhiteRgb, 0.05f), corner_radius(theme, 10));
    const float cx = rail ? row.GetCenter().x : row.Min.x + 16;
    const ImRect icon(cx - 8, row.GetCenter().y - 8, cx + 8, row.GetCenter().y + 8);
    paint_icon(dl, icon, mark.icon, active ? theme.accent : theme.text_3, 16);
    if (!rail)
        paint_text_truncated(dl, label, ui_font(active ? FontFamily::Semibold : FontFamily::Medium, 12.5f),
                             active ? theme.text_1 : theme.text_2, row.Min.x + 34, row.GetCenter().y,
                             row.GetWidth() - 40);
    else
        attach_tooltip(r, label);
    return r;
}

void import_paths(App&, std::vector<std::string>) {}

void choose_audio_files(App&) {}

void submit_link_import(App&, const std::string&) {}

void add_sounds_popover(App&, toolkit::UiContext&, float) {}

void import_job_rows(App&, toolkit::UiContext&, const std::vector<ImportJob>&, float, float) {}

void paint_status_pill(App&, toolkit::UiContext&, toolkit::Frame&) {}

void open_detail_panel(App& app, const Sound& sound) {
    app.detail = DetailEdit{};
    app.detail->sound = sound;
}

void open_context_menu(App& app, const Sound& sound, ImVec2 position) {
    app.context_menu = ContextMenu{sound, position, app.frame_time};
}

void paint_player_bar(App&, toolkit::UiContext&, toolkit::Frame&) {}

void paint_detail_panel(App&, toolkit::UiContext&, toolkit::Frame&) {}

void paint_context_menu(App&, toolkit::UiContext&, toolkit::Frame&) {}

void paint_drop_overlay(App&, toolkit::UiContext&, toolkit::Frame&) {}

void start_drag_out_if_armed(App&, toolkit::Frame&) {}


}  // namespace hm::app
