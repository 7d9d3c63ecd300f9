// Where the shell meets the pages (library, converter, settings): their
// state records, which the App holds, and what the frame update, the reply
// handling, the sidebar, the dialog layer and the scenes call of them.
// pages.cpp hands each call to the page's own modules; no other shell file
// includes a page header, and the pages include the shell, never each other.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/converter/converter_state.h"
#include "app/library/library_state.h"
#include "app/settings_page/settings_state.h"

namespace hm::app {

class App;
struct Rect;
struct Response;
struct RouterReply;
namespace toolkit {
class UiContext;
struct Frame;
}  // namespace toolkit

// ---------------------------------------------------------------- frame phases, in update_frame's order

// The fresh-sound marks of the last import go 1.9 s after they appeared.
void expire_page_marks(App& app);
// The cards' hover preview, after the player tick. ui may be null (tests).
void update_page_previews(App& app, toolkit::UiContext* ui);
// The pages' jobs: link-import status polls and the import summary's expiry,
// then the converter's status polls. ui may be null (tests).
void poll_page_jobs(App& app, toolkit::UiContext* ui);
// The library's keyboard map.
void handle_page_keys(App& app, toolkit::UiContext& ui);
// The page of the current View inside the page frame's area.
void paint_page_body(App& app, toolkit::UiContext& ui, const Rect& area);
// The sidebar's navigation list, and its footer's Settings row.
void paint_sidebar_list(App& app, toolkit::UiContext& ui, bool rail);
Response settings_sidebar_row(App& app, toolkit::UiContext& ui, bool active, bool rail);
// After the sidebar: the player bar, the detail panel, the context menu and
// the drop overlay.
void paint_page_panels(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
// The top of what the current page keeps at its bottom and the status pill
// stays above (the library's import cards); none when nothing is there.
std::optional<float> status_pill_ceiling(const App& app);
// After the confirmed actions: a drag-out armed this frame starts.
void start_page_drags(App& app, toolkit::Frame& frame);

// ---------------------------------------------------------------- services of one page to the others

// Asks for the sound list of the current view, filters and sort (the
// library page's data).
void reload_sounds(App& app);
// After an import: the sound list, with the sounds new to it marked, and
// the categories with their counts.
void reload_sounds_and_categories(App& app);
// The library's loaded sound list, and whether a list request is in flight
// (playback's queue, the demonstration scenes).
const std::vector<Sound>& library_sounds(const App& app);
bool library_list_loading(const App& app);

// For the drop routing (drop_routing.cpp): whether the window's own
// drag-out is running or carries the file at `path`, and the pages that take
// dropped files.
bool own_drag_running(const App& app);
bool is_own_drag_file(const App& app, const std::string& path);
void convert_dropped_files(App& app, std::vector<std::string> paths);
void import_dropped_files(App& app, std::vector<std::string> paths);

// Arms the drag-out of the file at `path` (a card, a row's grip, a
// download); it starts at the end of the frame (start_page_drags).
void arm_drag_out(App& app, const std::string& path);
// Navigates to the settings page scrolled to the section `id`.
void open_settings_section(App& app, std::string_view id);

// ---------------------------------------------------------------- replies, dialogs, scenes

// A reply of a page's kind, applied by that page; false when none took it.
bool handle_page_response(App& app, RouterReply& reply);
// The confirmation dialog's actions that belong to a page: DeleteDownloads,
// NormalizeAll and ReplaceLibrary.
void delete_confirmed_downloads(App& app, const std::vector<std::string>& names);
void normalize_confirmed_library(App& app);
void replace_confirmed_library(App& app, const std::string& archive_path);
// The scenes that open a page's panel on the first sound ("menu", "detail");
// false for any other scene.
bool apply_page_demo_scene(App& app, const std::string& scene, const Sound& first);

}  // namespace hm::app
