// Start-up, the window-shell callbacks of the App, the services the pages
// share, and the frame update.
//
// Sections: process entry; create_app; services; frame phases; the frame
// update. Reply handling is in app_replies.cpp.
#include "app/shell/app.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "app/platform/platform.h"
#include "app/shell/api.h"
#include "app/shell/background.h"
#include "app/shell/pages.h"
#include "app/shell/playback.h"
#include "app/shell/window_alert.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/layers.h"
#include "app/widgets/app_icon.h"
#include "app/widgets/icons.h"
#include "core/archive/leftovers.h"
#include "core/base/text_rules.h"
#include "core/convert/updater.h"
#include "core/db/library.h"
#include "core/db/library_lock.h"

namespace hm::app {

// ---------------------------------------------------------------- process entry

std::string extended_path(const char* current) {
    std::string path = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin";
    if (current && *current) {
        path += ":";
        path += current;
    }
    return path;
}

namespace {
// The window's class and the desktop entry's name.
constexpr const char* kAppId = "app.hollowmere.Hollowmere";

bool automation_requested() {
    return std::getenv("HM_SCREENSHOT") != nullptr || std::getenv("HM_SCRIPT") != nullptr;
}
}  // namespace

void keep_freed_memory() {
    // Up to 64 MB stay with the allocator, and blocks below that size come
    // from its heaps rather than from a mapping of their own.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

int run_app_main() {
    toolkit::note_start_phase("main");
    keep_freed_memory();
    setenv("PATH", extended_path(std::getenv("PATH")).c_str(), 1);
    bool hidden = automation_requested();
    // Nobody is there to dismiss an alert in the automation mode.
    platform::set_alerts_print_only(hidden);

    toolkit::WindowOptions options;
    options.title = "Hollowmere";
    options.app_id = kAppId;
    options.width = 1400;
    options.height = 900;
    options.min_width = 900;
    options.min_height = 600;
    options.visible = !hidden;
    options.decorated = false;
    options.drag_and_drop = true;
    options.icon_size = 64;
    options.icon_rgba = rasterize_svg(app_icon_svg(), options.icon_size, false);

    // Before the first thread: the environment is not to change after.
    toolkit::prepare_window_environment(options);
    // The fonts of the default typeface bake while the window and its GL
    // context are made; the stored typeface, when it differs, follows once
    // the settings arrive, as it would anyway.
    toolkit::start_early_fonts(default_settings().font_family, 1.0f);

    auto result = toolkit::run_window(
        options,
        [](toolkit::CreationContext& cc) -> std::unique_ptr<toolkit::ShellApp> { return create_app(cc); });
    // The window is gone: what the user asked for last (the settings save at
    // close among it) still reaches the library, for a few seconds at most.
    request_pool().stop(5.0);
    if (!result.ok()) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return automation_failed_flag()->load() ? 1 : 0;
}

void report_fatal_startup_error(const std::string& text) {
    std::fprintf(stderr, "Hollowmere could not start: %s\n", text.c_str());
    std::fflush(stderr);
    // The line above is all the automation mode (or a machine without a
    // display) gets; otherwise the alert waits for the user.
    if (!platform::alerts_print_only()) platform::show_critical_alert("Hollowmere could not start", text);
    std::_Exit(1);
}

// ---------------------------------------------------------------- create_app

namespace {

std::optional<std::string> valid_env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (core::valid_utf8(s) != s) return std::nullopt;
    return s;
}

void create_folder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) report_fatal_startup_error("Could not create " + path + ": " + ec.message());
    // create_directories reports success for an existing path of any kind.
    if (!std::filesystem::is_directory(path, ec))
        report_fatal_startup_error("Could not create " + path + ": " + std::strerror(EEXIST));
}

std::string library_in_use_text(const std::string& root, int64_t holder, bool raised) {
    std::string text = "The library in " + root + " is already open in another Hollowmere window";
    if (holder > 0) text += " (process " + std::to_string(holder) + ")";
    text += ". A library is used by one Hollowmere at a time, so this one did not start and changed nothing.";
    text +=
        raised ? " That window has been brought to the front." : " Switch to that window, or close it first.";
    return text;
}

// Told in place of a start on a library another program has open.
[[noreturn]] void report_library_in_use(const core::DataPaths& paths, int64_t holder) {
    const bool raised = platform::raise_window_of_process(holder, kAppId);
    report_fatal_startup_error(library_in_use_text(paths.root, holder, raised));
}

}  // namespace

void read_automation_variables(App& app) {
    if (const char* shot = std::getenv("HM_SCREENSHOT")) {
        ScreenshotRequest request;
        request.path = shot;
        app.screenshot = std::move(request);
    }
    app.script = script_from_environment(std::getenv("HM_SCRIPT"), std::getenv("HM_SCRIPT_START"));
    app.demo_scene_request = valid_env_text("HM_SCENE").value_or("");
}

std::unique_ptr<App> create_app(toolkit::CreationContext& context) {
    auto app = std::make_unique<App>();
    if (context.ui) toolkit::install_fonts(*context.ui, app->installed_typeface);
    // Copy and paste in text fields reach other programs.
    if (ImGui::GetCurrentContext()) platform::install_clipboard(ImGui::GetIO());

    // A relative HOLLOWMERE_HOME is read once, against the folder we start in.
    core::DataPaths paths = core::absolute_data_paths(core::data_paths());
    create_folder(paths.data_dir);
    // Before anything reads or sweeps the library: another program's running
    // work is not ours to touch. Held until the process ends, one per
    // library (a second lock of the same file in one process would drop the
    // first one's when either closed).
    static std::map<std::string, core::LibraryLock> library_locks;
    if (auto [it, fresh] = library_locks.try_emplace(core::library_lock_path(paths)); fresh) {
        it->second = core::lock_library(paths);
        if (it->second.state() == core::LibraryLock::State::InUse)
            report_library_in_use(paths, it->second.holder());
        if (it->second.state() == core::LibraryLock::State::Unlockable)
            std::fprintf(
                stderr, "The library in %s could not be locked (%s); another Hollowmere could open it too.\n",
                paths.root.c_str(), it->second.reason().c_str());
    }
    create_folder(paths.library_dir);
    create_folder(paths.downloads_dir);

    auto db = core::open_library_db(paths.db_path);
    if (!db.ok()) report_fatal_startup_error("Could not open the library database: " + db.error());

    auto core_state = std::make_shared<core::CoreState>();
    core_state->paths = paths;
    core_state->db = db.value();
    // What a killed run left behind. Anything this run starts from now on is
    // younger than the cut-off and stays (file times come from a coarser
    // clock that can lag this one by a tick, hence the second's margin).
    std::thread([core_state, cutoff = std::chrono::system_clock::now() - std::chrono::seconds(1)] {
        core::sweep_leftovers(*core_state, cutoff);
    }).detach();

    app->settings = default_settings();
    app->theme = theme_from_settings(app->settings);

    auto channel = std::make_shared<ReplyChannel>();
    app->backend.reply_tx = channel;
    app->backend.reply_rx = channel;
    app->backend.core = core_state;
    app->backend.ui_context = context.ui;

    // Without an output the program runs on silently; the error is kept.
    app->audio = open_audio_player();

    read_automation_variables(*app);

    api::load_settings(app->backend);
    // A trim or normalisation cut short by a kill leaves its row agreeing
    // with its file before anything reads the library: the first reads are
    // sent when that reply comes (handle_response), so the window shows
    // without waiting for the database.
    api::finish_interrupted_sound_edits(app->backend);
    return app;
}

// ---------------------------------------------------------------- services

std::string view_text(const View& v) {
    switch (v.kind) {
        case View::Kind::All:
            return "All";
        case View::Kind::Favorites:
            return "Favorites";
        case View::Kind::Recent:
            return "Recent";
        case View::Kind::Converter:
            return "Converter";
        case View::Kind::Settings:
            return "Settings";
        case View::Kind::Collection:
            return "Collection(" + std::to_string(v.collection_id) + ")";
    }
    return "All";
}

void navigate(App& app, View view, std::string category) {
    app.view = view;
    app.category_filter = std::move(category);
    // Only a library view shows the list; the converter and the settings ask
    // for nothing, and the way back to a library view asks anew.
    if (view.kind != View::Kind::Converter && view.kind != View::Kind::Settings) reload_sounds(app);
}

EntrancePose card_entrance(App& app, int64_t sound_id, size_t position, size_t columns, float distance) {
    const EntranceClock clock{app.animation_clock, app.card_entrance_start,
                              app.entrance_restart_since.has_value(), &app.entrance_seen};
    return card_entrance(app.settings.card_stagger, app.settings.entrance_style, app.theme.speed, clock,
                         sound_id, position, columns, distance);
}

void restart_card_entrance(App& app) {
    app.entrance_seen.clear();
    app.page_transition_start = app.animation_clock + 0.03;
    app.card_entrance_start = app.animation_clock + 0.03;
}

void start_waiting_card_entrance(App& app) {
    if (!app.entrance_restart_since) return;
    app.entrance_restart_since.reset();
    restart_card_entrance(app);
}

void reveal_in_file_manager(const std::string& path) {
    platform::reveal_in_file_manager(path);
}

void open_link(const std::string& url) {
    platform::open_link(url);
}

// ---------------------------------------------------------------- frame phases

void advance_clocks(FrameClock& clock, double t, double* scene_step) {
    double delta = t - clock.frame_time;
    if (scene_step) *scene_step = std::clamp(delta, 0.0, 0.1);
    clock.animation_clock += std::clamp(delta, 0.0, 1.0 / 30.0);
    if (clock.first_frame_clock == 0) clock.first_frame_clock = clock.animation_clock;
    clock.frame_time = t;
}

void advance_scene_clock(FrameClock& clock, const AppSettings& settings, toolkit::UiContext& ui,
                         double scene_step) {
    if (clock.scene_moved) clock.scene_repaint_cpu = ui.last_draw_cpu();
    clock.scene_moved = false;
    if (!settings.animated_background || !(settings.bg_animate_in_background || ui.focused())) return;
    clock.scene_clock += scene_step;
    const double shown = next_scene_shown(clock.scene_shown, clock.scene_clock,
                                          scene_repaint_interval(clock.scene_repaint_cpu));
    clock.scene_moved = shown != clock.scene_shown;
    clock.scene_shown = shown;
    ui.request_repaint_after(0.05);
}

void update_page_key(App& app) {
    std::string key = view_text(app.view) + ":" + app.category_filter;
    if (key != app.page_key) {
        app.page_key = key;
        app.entrance_seen.clear();
        app.page_transition_start = app.animation_clock;
        if (app.view.kind != View::Kind::Converter && app.view.kind != View::Kind::Settings)
            app.entrance_restart_since = app.animation_clock;
        else
            app.entrance_restart_since.reset();
    } else if (app.entrance_restart_since && app.animation_clock - *app.entrance_restart_since > 0.4) {
        start_waiting_card_entrance(app);
    }
}

void drain_replies(App& app) {
    if (!app.backend.reply_rx) return;
    std::vector<RouterReply> replies;
    while (auto r = app.backend.reply_rx->try_receive()) replies.push_back(std::move(*r));
    for (auto& r : replies) handle_response(app, std::move(r));
}

namespace {

ImVec4 style_color(Color c) {
    ImU32 u = to_imgui(c);
    return ImGui::ColorConvertU32ToFloat4(u);
}

}  // namespace

// ImGui's own widgets (text fields, scroll bars, tooltips, selections) are
// styled from the Theme every frame; all layout spacing is explicit, so the
// automatic spacing is zero.
void apply_toolkit_style(const Theme& theme) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(0, 0);
    style.ItemInnerSpacing = ImVec2(0, 0);
    style.ScrollbarSize = 4.0f;
    style.ScrollbarRounding = 2.0f;
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.PopupBorderSize = 0;
    ImVec4* c = style.Colors;
    c[ImGuiCol_TextDisabled] = style_color(theme.text_2);
    c[ImGuiCol_FrameBg] = style_color(with_alpha(kWhiteRgb, 0.09f));
    c[ImGuiCol_FrameBgHovered] = style_color(with_alpha(kWhiteRgb, 0.18f));
    c[ImGuiCol_FrameBgActive] = style_color(with_alpha(kWhiteRgb, 0.18f));
    c[ImGuiCol_Button] = c[ImGuiCol_FrameBg];
    c[ImGuiCol_ButtonHovered] = c[ImGuiCol_FrameBgHovered];
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_FrameBgActive];
    c[ImGuiCol_TextSelectedBg] = style_color(text_selection_fill(theme));
    c[ImGuiCol_NavHighlight] = style_color(theme.text_1);
    c[ImGuiCol_WindowBg] = style_color(theme.surface_2);
    c[ImGuiCol_PopupBg] = style_color(theme.surface_2);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = style_color(with_alpha(kWhiteRgb, 0.18f));
    c[ImGuiCol_ScrollbarGrabHovered] = style_color(with_alpha(kWhiteRgb, 0.28f));
    c[ImGuiCol_ScrollbarGrabActive] = style_color(with_alpha(kWhiteRgb, 0.34f));
    c[ImGuiCol_Text] = style_color(theme.text_1);
}

// ---------------------------------------------------------------- the frame update

void update_frame(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    double scene_step = 0;
    advance_clocks(app, ui.frame_time(), &scene_step);
    update_page_key(app);
    // The card entrance restart's fallback timer needs its frame even when
    // nothing else moves.
    if (app.entrance_restart_since)
        ui.request_repaint_after(std::max(0.0, 0.4 - (app.animation_clock - *app.entrance_restart_since)) +
                                 0.02);
    advance_scene_clock(app, app.settings, ui, scene_step);
    drain_replies(app);
    // A file dialog that closed since the last frame hands over its choice.
    platform::deliver_file_dialog_result();
    save_settings_if_due(app, &ui);
    install_chosen_typeface(app, ui);
    float zoom = app.theme.font_size / 14.0f;
    if (std::fabs(ui.zoom() - zoom) > 0.001f) ui.set_zoom(zoom);
    expire_page_marks(app);
    player_tick(app, &ui);
    update_page_previews(app, &ui);
    expire_status_line(app, &ui);
    poll_page_jobs(app, &ui);
    ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid(&io.MousePos)) app.pointer_pos = io.MousePos;
    apply_toolkit_style(app.theme);
    // Once, after the first data load.
    apply_demo_scene(app, ui);
    handle_page_keys(app, ui);
    route_hovered_and_dropped_files(app, ui);
    paint_window_background(app, ui, frame);
    if (app.settings.animated_background) paint_ambient_scene(app, ui, frame);
    paint_top_accent_glow(app, ui, frame);
    place_panels(app, frame);
    paint_window_chrome(app, ui, frame);
    paint_page(app, ui, frame);
    paint_sidebar(app, ui, frame);
    paint_page_panels(app, ui, frame);
    paint_status_pill_and_dialog(app, ui, frame);
    run_confirmed_actions(app, ui);
    start_page_drags(app, frame);
    paint_click_effects_and_particles(app, ui, frame);
    // A setting changed by this frame's pages or panels is saved 0.3 s on;
    // that frame is asked for now, as nothing else may move by then.
    save_settings_if_due(app, &ui);
    automation_tail(app, ui);
}

void App::raw_input_hook(toolkit::UiContext& ui, toolkit::RawInput& input) {
    play_script_input(*this, ui, input);
}

void App::update(toolkit::UiContext& ui, toolkit::Frame& frame) {
    update_frame(*this, ui, frame);
}

namespace {

// The missing-tools alert is drawn in the window, above everything in it
// (the tools thread waits until the user dismisses it); where nobody is
// there to dismiss it, it is only printed.
void show_tools_alert(const std::string& title, const std::string& message) {
    if (platform::alerts_print_only())
        platform::show_critical_alert(title, message);
    else
        show_window_alert(title, message);
}

}  // namespace

void App::after_first_frame() {
    // The first sound played would otherwise wait for FFmpeg's libraries.
    AudioDecoder::preload();
    // The tools thread: the yt-dlp update check and the missing-tools alert.
    // It shares only its copy of the paths and is never waited for. Started
    // before the first frame, a due check would load libcurl while the main
    // thread needs the loader for the GL driver.
    if (!backend.core) return;
    core::DataPaths paths = backend.core->paths;
    std::thread([paths] { core::check_tools_at_startup(paths, show_tools_alert); }).detach();
}

void App::on_exit() {
    (void)flush_settings_on_exit(*this);
}

}  // namespace hm::app
