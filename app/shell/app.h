// The one application object: everything the user interface knows, the
// start-up that builds it, and the per-frame update the window shell calls.
//
// Sections of app.h: small records shared by the shell and the pages (View,
// Rect, Placement, StatusLine); the App's records, each with one owner (the
// settings store, the frame clock, the overlay, navigation); the App;
// start-up; the shell's services and frame phases; the frame update; the
// settings store's functions.
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/player.h"
#include "app/shell/automation.h"
#include "app/shell/pages.h"
#include "app/shell/playback.h"
#include "app/shell/request_pool.h"
#include "app/toolkit/window.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/entrance.h"
#include "app/widgets/fx.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

// ---------------------------------------------------------------- records

struct View {
    enum class Kind { All, Favorites, Recent, Converter, Settings, Collection };
    Kind kind = Kind::All;
    int64_t collection_id = 0;

    static View all() { return {}; }
    static View collection(int64_t id) { return {Kind::Collection, id}; }
    bool operator==(const View&) const = default;
};
// "All", "Favorites", ..., "Collection(7)".
std::string view_text(const View& view);

struct Rect {
    float left = std::numeric_limits<float>::infinity();
    float top = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    float bottom = -std::numeric_limits<float>::infinity();
    bool empty() const { return !(left < right && top < bottom); }
};

// The regions of one frame, recomputed before the page is drawn. An empty
// player bar means no sound is loaded.
struct Placement {
    Rect sidebar;
    Rect page;
    Rect player_bar;
    Rect detail_column;
    float detail_panel_width = 0;  // the panel itself, right-aligned in the column less the inset
    float detail_inset = 0;
    bool sidebar_rail = false;  // icons without labels
    bool sidebar_right = false;
    bool floating = true;
};

struct StatusLine {
    std::string text;
    double set_at = 0;
};

// ---------------------------------------------------------------- the App's records

// Each record below has one owner, the shell module that writes it; the
// pages read them (the layering test names which each page folder may
// reach) and change them only through the owner's services.

// The settings record, the Theme made of it and their saving, written by
// the settings store (settings_store.cpp): a page changes a setting through
// change_settings, the settings page through its setters.
struct SettingsStore {
    AppSettings settings = default_settings();
    Theme theme = theme_from_settings(settings);
    std::optional<double> settings_changed_at;
    bool settings_loaded = false;
    std::string installed_typeface = "sf-pro";
    // Save book-keeping: one PATCH in flight at a time, the latest record
    // sent after it.
    bool settings_save_in_flight = false;
    bool settings_save_queued = false;
    // A failed save has been told in the status pill; cleared by the next
    // save that succeeds, so the failure is told once, not at every change.
    bool settings_save_failure_shown = false;
};

// The frame's clocks, advanced once a frame by the frame update
// (advance_clocks, advance_scene_clock).
struct FrameClock {
    double first_frame_clock = 0;
    double animation_clock = 0;
    double frame_time = 0;
    // The ambient scene behind the pages ("scene" alone always means it).
    // Double precision: after days of focus a float clock stops advancing.
    double scene_clock = 0;
    // The scene time last drawn, the processor time its repaint took, and
    // whether this frame moved it (its cost is read in the next frame).
    double scene_shown = 0;
    double scene_repaint_cpu = 0;
    bool scene_moved = false;
};

// What lies over the pages: the status pill's line, the one confirmation
// dialog and the particles, written by the dialog layer and the effects
// (dialog_layer.cpp, click_effects.cpp) and by the services that open them
// (show_status, open_confirm_dialog, confetti_burst, sparkle_burst).
struct Overlay {
    std::optional<StatusLine> status_line;
    std::optional<ConfirmDialog> confirm_dialog;
    // The dialog layer's decision of this frame and a copy of the action it
    // was about, carried out right after by run_confirmed_actions.
    DialogChoice dialog_choice = DialogChoice::Undecided;
    std::optional<ConfirmAction> dialog_action;
    std::vector<Particle> particles;
    uint64_t particle_seed = 0;
};

// Where the user is and the page entrance that follows a move, written by
// navigate, update_page_key, restart_card_entrance and
// start_waiting_card_entrance (app.cpp).
struct Navigation {
    View view;
    std::string category_filter;
    std::string page_key;
    std::optional<double> entrance_restart_since;
    double page_transition_start = 0;
    double card_entrance_start = 0;
    std::map<int64_t, double> entrance_seen;
};

// ---------------------------------------------------------------- the App

// The records above, the pages' own records, playback and the backend. The
// records are bases, so a member reads the same wherever it is used and a
// function that needs one record alone takes just that record
// (advance_clocks takes the FrameClock) and is still called with the App.
class App : public toolkit::ShellApp,
            public SettingsStore,
            public FrameClock,
            public Overlay,
            public Navigation {
public:
    // ---- request backend
    BackendHandle backend;

    // ---- the frame's regions, the pointer, and files hovered over the window
    Rect content_rect;
    Placement placement;
    ImVec2 pointer_pos{0, 0};
    bool drop_hover_active = false;

    // ---- the pages' own records
    LibraryPageState library;
    SettingsPageState settings_page;
    ConverterPageState converter;

    // ---- playback
    PlaybackState playback;
    AudioPlayer audio;

    // ---- drag-out and automation
    // The demonstration scene HM_SCENE names (apply_demo_scene), not the
    // ambient one: emptied once it has been applied.
    std::string demo_scene_request;
    DragOutState drag_out;
    std::optional<ScreenshotRequest> screenshot;
    std::optional<ScriptRun> script;

    // ---- window-shell callbacks
    void raw_input_hook(toolkit::UiContext& ui, toolkit::RawInput& input) override;
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override;
    void after_first_frame() override;
    void on_exit() override;
    std::array<float, 4> clear_color() const override {
        return {8.0f / 255, 8.0f / 255, 8.0f / 255, 180.0f / 255};
    }

    // Every settings change calls this: it stamps the change so the record
    // is saved 0.3 s after the last one.
    void settings_changed() { settings_changed_at = frame_time; }
};

// ---------------------------------------------------------------- start-up

// The process entry: PATH, the window, the frame loop. Returns the exit status.
int run_app_main();
// Keeps freed memory in the process: what a request thread allocates is
// often freed on another (a list that arrived too late, a set of ids), and
// memory handed back to the system costs a page fault per page when it is
// touched again.
void keep_freed_memory();
std::string extended_path(const char* current);
std::unique_ptr<App> create_app(toolkit::CreationContext& context);
[[noreturn]] void report_fatal_startup_error(const std::string& text);

// The automation variables (HM_SCREENSHOT, HM_SCRIPT, HM_SCRIPT_START,
// HM_SCENE) read into the App.
void read_automation_variables(App& app);

// ---------------------------------------------------------------- services

// The shell's services to the pages. Each page declares its own entry
// points in its own headers (app/library, app/converter, app/settings_page);
// the shell reaches them through pages.h only.

// The one way to another view: the view and its category filter (empty:
// every category) change together, then a library view asks for its list.
// Every page and the shell go through it, so each move clears or keeps the
// same things.
void navigate(App& app, View view, std::string category = {});
void restart_card_entrance(App& app);
// The list a page move waits for has arrived: the card entrance that waits
// for it (update_page_key) starts now.
void start_waiting_card_entrance(App& app);
// The kit's card entrance over the App's entrance clock and settings.
EntrancePose card_entrance(App& app, int64_t sound_id, size_t position, size_t columns, float distance);
void reveal_in_file_manager(const std::string& path);
void open_link(const std::string& url);

// Seams to the widget kit.
void confetti_burst(App& app, ImVec2 origin, float scale);
// A favourite's sparkles at `centre` (none without celebrations or motion).
void sparkle_burst(App& app, ImVec2 centre);
void looks_celebration(App& app, toolkit::UiContext& ui);
// The one pending confirmation: a page opens it here (replacing any other)
// and the dialog layer or the page's reply closes it.
void open_confirm_dialog(App& app, ConfirmDialog dialog);
void close_confirm_dialog(App& app);
// The status pill's line, shown where the user acted and gone 3.5 s later.
void show_status(App& app, std::string text);
// The confirmation dialog's size for a window width: width min(W - 48, 420),
// the title and message laid out at width - 108.
struct DialogGeometry {
    float width = 0;
    float height = 0;
    float content_height = 0;
    Galley title, message;
};
DialogGeometry dialog_geometry(const ConfirmDialog& dialog, float window_width);
// Carries out the dialog layer's choice with the action copied before
// painting (a busy dialog never sends twice).
void carry_out_dialog_choice(App& app, DialogChoice choice, std::optional<ConfirmAction> action);
void confirm_delete_sound(App& app, const Sound& sound);

// The sidebar's start-up intro, 0..1 (eased).
float sidebar_intro(const App& app);

// The shell's own frame phases, in their order among the pages' phases
// (update_frame calls both).
void apply_demo_scene(App& app, toolkit::UiContext& ui);
// Files hovered over the window raise the drop overlay (not on the settings
// page, nor for the window's own drag-out); dropped files go to the
// converter on its page, else into the library.
void route_hovered_and_dropped_files(App& app, toolkit::UiContext& ui);
void paint_window_background(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void paint_ambient_scene(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void paint_top_accent_glow(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void place_panels(App& app, toolkit::Frame& frame);
void paint_window_chrome(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void paint_page(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void paint_sidebar(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void paint_status_pill_and_dialog(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void run_confirmed_actions(App& app, toolkit::UiContext& ui);
void paint_click_effects_and_particles(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);

// ---------------------------------------------------------------- frame

void update_frame(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);
void handle_response(App& app, RouterReply reply);
// Phases of the frame update that stand alone (also run by tests).
void advance_clocks(FrameClock& clock, double input_time, double* scene_step = nullptr);
// The ambient scene's clock runs while the scene is on (and the window has
// the focus, unless the scene animates in the background); the time shown
// moves at the pace its repaint's cost allows.
void advance_scene_clock(FrameClock& clock, const AppSettings& settings, toolkit::UiContext& ui,
                         double scene_step);
void update_page_key(App& app);
void drain_replies(App& app);
// The status line goes 3.5 s after it was set. ui may be null (tests).
void expire_status_line(App& app, toolkit::UiContext* ui);
void apply_toolkit_style(const Theme& theme);

// ---------------------------------------------------------------- the settings store (settings_store.cpp)

// The one way a page other than the settings page changes a setting:
// `edit` writes the record, then apply_settings_change follows.
template <class Edit>
void change_settings(App& app, Edit&& edit);
// After the record was written: the Theme is rebuilt and the change stamped
// so the record is saved 0.3 s after the last one.
void apply_settings_change(App& app);
void settings_replaced(SettingsStore& store);  // rebuilds the Theme from `settings`
// A frame phase: the fonts module installs the typeface the record names.
void install_chosen_typeface(SettingsStore& store, toolkit::UiContext& ui);
void save_settings_if_due(App& app, toolkit::UiContext* ui);
// Sends the whole record now (kept to one in flight).
void send_settings_save(App& app);
// On the way out: a change younger than the debounce is saved after any save
// on its way; the future (invalid when nothing was due) is ready once the
// file is written. The close does not wait for it: the request pool's stop
// at the end of the process does.
std::future<void> flush_settings_on_exit(App& app);
// The replies to the load at start-up and to a save.
void apply_settings_load(App& app, const RouterReply& reply);
void apply_settings_save(App& app, const RouterReply& reply);

template <class Edit>
void change_settings(App& app, Edit&& edit) {
    edit(app.settings);
    apply_settings_change(app);
}

}  // namespace hm::app
