// Stand-ins for the frame phases that the pages, panels and overlays of
// later work own (phases 14 to 34 of the frame update). Whoever lands the
// real phase deletes its stand-in here. Until then the window shows its
// background and a line on the library's state.
#include "app/shell/app.h"
#include "app/kit/icons.h"
#include "app/toolkit/layers.h"

namespace hm::app {

void route_hovered_and_dropped_files(App&, toolkit::UiContext&) {}

void converter_view(App&, toolkit::UiContext&, const Rect&) {}

void settings_page(App&, toolkit::UiContext&, const Rect&) {}

void import_paths(App&, std::vector<std::string>) {}

void choose_audio_files(App&) {}

void submit_link_import(App&, const std::string&) {}

void add_sounds_popover(App&, toolkit::UiContext&, float) {}

void import_job_rows(App&, toolkit::UiContext&, const std::vector<ImportJob>&, float, float) {}

void paint_status_pill(App&, toolkit::UiContext&, toolkit::Frame&) {}

void paint_drop_overlay(App&, toolkit::UiContext&, toolkit::Frame&) {}

void start_drag_out_if_armed(App&, toolkit::Frame&) {}

}  // namespace hm::app
