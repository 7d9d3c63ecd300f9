// Stand-ins for the frame phases that the pages, panels and overlays of
// later work own (phases 14 to 34 of the frame update). Whoever lands the
// real phase deletes its stand-in here. Until then the window shows its
// background and a line on the library's state.
#include "app/shell/app.h"
#include "app/toolkit/layers.h"

namespace hm::app {

void handle_keyboard_shortcuts(App&, toolkit::UiContext&) {}

void route_hovered_and_dropped_files(App&, toolkit::UiContext&) {}

void place_panels(App& app, toolkit::Frame& frame) { app.content_rect = Rect{0, 0, frame.width, frame.height}; }

void paint_window_chrome(App&, toolkit::UiContext&, toolkit::Frame&) {}

void paint_page(App& app, toolkit::UiContext&, toolkit::Frame& frame) {
    toolkit::begin_layer(toolkit::Layer::Page, "library", ImVec2(0, 0), ImVec2(frame.width, frame.height));
    ImGui::SetCursorPos(ImVec2(32, 32));
    ImGui::TextUnformatted("Hollowmere");
    ImGui::SetCursorPos(ImVec2(32, 56));
    if (app.list_loading) ImGui::TextUnformatted("Loading…");
    else if (app.library_error) ImGui::Text("Library unavailable: %s", app.library_error->c_str());
    else ImGui::Text("%lld sounds", static_cast<long long>(app.total_count));
    toolkit::end_layer();
}

void paint_sidebar(App&, toolkit::UiContext&, toolkit::Frame&) {}

void library_body(App&, toolkit::UiContext&, const Rect&) {}

void converter_view(App&, toolkit::UiContext&, const Rect&) {}

void settings_page(App&, toolkit::UiContext&, const Rect&) {}

void sidebar_panel(App&, toolkit::UiContext&, bool) {}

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
