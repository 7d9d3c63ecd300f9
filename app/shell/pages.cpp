// The pages' registration: each call the shell makes of a page, handed to
// the page's own module.
#include "app/shell/pages.h"

#include "app/converter/converter_page.h"
#include "app/library/context_menu.h"
#include "app/library/detail.h"
#include "app/library/drag_out.h"
#include "app/library/hover_preview.h"
#include "app/library/imports.h"
#include "app/library/keyboard.h"
#include "app/library/library_page.h"
#include "app/library/player_bar.h"
#include "app/settings_page/library_tools.h"
#include "app/settings_page/page.h"
#include "app/shell/app.h"
#include "core/base/text_rules.h"

namespace hm::app {

// ---------------------------------------------------------------- frame phases

void expire_page_marks(App& app) {
    expire_fresh_sounds(app);
}

void update_page_previews(App& app, toolkit::UiContext* ui) {
    update_hover_preview(app, ui);
}

void poll_page_jobs(App& app, toolkit::UiContext* ui) {
    // Imports are polled before their summary is checked for expiry, so the expiry sees the state
    // this frame's poll left behind.
    poll_import_jobs(app, ui);
    expire_import_summary(app, ui);
    poll_convert_jobs(app, ui);
}

void handle_page_keys(App& app, toolkit::UiContext& ui) {
    handle_keyboard_shortcuts(app, ui);
}

void paint_page_body(App& app, toolkit::UiContext& ui, const Rect& area) {
    switch (app.view.kind) {
        case View::Kind::Converter:
            converter_view(app, ui, area);
            break;
        case View::Kind::Settings:
            settings_page(app, ui, area);
            break;
        // Every view kind other than the converter and the settings shares the library body, so a
        // newly added kind lands here until it gets a case of its own.
        default:
            library_body(app, ui, area);
            break;
    }
}

void paint_sidebar_list(App& app, toolkit::UiContext& ui, bool rail) {
    sidebar_panel(app, ui, rail);
}

Response settings_sidebar_row(App& app, toolkit::UiContext& ui, bool active, bool rail) {
    return sidebar_row(app, ui, "view:Settings", SidebarMark{"settings", std::nullopt, std::nullopt},
                       "Settings", 0, active, rail);
}

void paint_page_panels(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    paint_player_bar(app, ui, frame);
    paint_detail_panel(app, ui, frame);
    paint_context_menu(app, ui, frame);
    paint_drop_overlay(app, ui, frame);
}

std::optional<float> status_pill_ceiling(const App& app) {
    // The library's import cards set a limit only for library views; on these two pages the pill
    // is given none, whatever value the library state holds.
    if (app.view.kind == View::Kind::Converter || app.view.kind == View::Kind::Settings) return std::nullopt;
    return app.library.import_cards_top;
}

void start_page_drags(App& app, toolkit::Frame& frame) {
    // Second half of arm_drag_out: a card only records a path while it is painted, and the drag
    // itself begins from here, once per call.
    start_drag_out_if_armed(app, frame);
}

// ---------------------------------------------------------------- services of one page to the others

void reload_sounds(App& app) {
    request_sound_list(app);
}

void reload_sounds_and_categories(App& app) {
    request_sound_list_and_categories(app);
}

const std::vector<Sound>& library_sounds(const App& app) {
    // This is a reference into the App's own list, not a copy. A caller that keeps a Sound while
    // the list may change copies it first, as play_from_list and play_neighbour do; the latter
    // also looks queued ids up here and does nothing for an id the list no longer holds.
    return app.library.sounds;
}

bool library_list_loading(const App& app) {
    return app.library.list_loading;
}

bool own_drag_running(const App& app) {
    // While this is true the drop routing keeps the overlay down, even if the hovered paths are
    // not the window's own.
    return drag_out_running(app.drag_out);
}

bool is_own_drag_file(const App& app, const std::string& path) {
    // Asked once per path by the drop routing: during a hover a single foreign path is enough to
    // raise the overlay, while on the converter page each own path is removed before conversion.
    return is_own_drag_path(app.drag_out, path);
}

void convert_dropped_files(App& app, std::vector<std::string> paths) {
    convert_files(app, std::move(paths));
}

void import_dropped_files(App& app, std::vector<std::string> paths) {
    import_paths(app, std::move(paths));
}

void arm_drag_out(App& app, const std::string& path) {
    // Nothing is dragged yet; the path waits in the drag-out state for start_page_drags.
    set_pending_drag_path(app.drag_out.pending_path, path);
}

void open_settings_section(App& app, std::string_view id) {
    // The view changes first, so the section is requested with the settings page already current.
    navigate(app, View{View::Kind::Settings});
    show_settings_section(app, id);
}

// ---------------------------------------------------------------- replies, dialogs, scenes

bool handle_page_response(App& app, RouterReply& reply) {
    // The handlers are tried in this order and the first to return true ends the search. They
    // share one mutable reply, so a handler that declines has to leave it intact for the next.
    return handle_library_response(app, reply) || handle_settings_page_response(app, reply) ||
           handle_converter_response(app, reply);
}

void delete_confirmed_downloads(App& app, const std::vector<std::string>& names) {
    delete_downloads(app, names);
}

void normalize_confirmed_library(App& app) {
    start_library_normalization(app);
}

void replace_confirmed_library(App& app, const std::string& archive_path) {
    // The mode word selects replacing the library rather than another kind of archive import, so
    // it must match what the import expects.
    start_library_archive_import(app, archive_path, "replace");
}

bool apply_page_demo_scene(App& app, const std::string& scene, const Sound& first) {
    if (scene == "menu") {
        // The menu has to be opened before its opening time can be set back, since that time lives
        // in the record the call fills.
        open_context_menu(app, first, ImVec2(520, 180));
        // Fully open at once.
        app.library.context_menu->opened_at = app.frame_time - 1.0;
        return true;
    }
    if (scene == "detail") {
        open_detail(app, first);
        return true;
    }
    // An unknown scene name changes nothing, and false leaves the caller free to try scenes of its
    // own.
    return false;
}

}  // namespace hm::app
