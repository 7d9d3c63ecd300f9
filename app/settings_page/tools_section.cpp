/*
 * Draws the rows that hold the Resolve and browser preferences and the buttons that start work on
 * the whole library. Preferences are read from app.settings; the Resolve rows hand over setters,
 * while the browser row stores its choice itself. A tool button takes its busy look from a flag in
 * app.settings_page, which the tool's reply handler clears. The scan starts at the click, but
 * normalising waits for a confirm dialog because it rewrites the files.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Audio tools" section: the DaVinci Resolve tracks, the browser whose
// sign-ins downloads borrow, and the library-wide normalise and duplicate scan.
#include <algorithm>

#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/api.h"
#include "app/shell/app.h"

namespace hm::app {

void resolve_rows(App& app) {
    // Both track numbers count from 1, as Resolve numbers its tracks, and go up to 8.
    AppSettings& s = app.settings;
    settings_slider_row(app, true, "Add to Resolve track",
                        "Where “Add to Resolve” places the sound. Missing tracks are created.",
                        "resolve-track", s.resolve_track, 1, 8, 1, format_track_label, set_resolve_track);
    settings_slider_row(app, false, "Auto-Align track",
                        "Where “Add & Auto-Align” places the sound before syncing it to the video.",
                        "resolve-align-track", s.resolve_align_track, 1, 8, 1, format_track_label,
                        set_resolve_align_track);
    settings_toggle_row(app, false, "Mute audio track 1 after aligning",
                        "Turns off A1 (usually the camera audio) so only the aligned sound plays.",
                        "resolve-mute", s.resolve_mute_a1, set_resolve_mute_a1);
}

std::vector<BrowserOption> browser_options(std::string_view current) {
    std::vector<BrowserOption> options{
        {"", "Don't use"}, {"chrome", "Chrome"}, {"firefox", "Firefox"}, {"brave", "Brave"},
        {"edge", "Edge"},  {"opera", "Opera"},   {"vivaldi", "Vivaldi"}, {"chromium", "Chromium"}};
    // An empty value matches the "Don't use" entry, so it adds nothing. An unlisted value is
    // appended as a view into the caller's string, which must therefore outlive the returned
    // options.
    const bool listed = std::any_of(options.begin(), options.end(),
                                    [&](const BrowserOption& o) { return o.value == current; });
    // A value stored on another system (Safari) stays shown as it is.
    if (!listed) options.push_back({current, current == "safari" ? std::string_view("Safari") : current});
    return options;
}

std::string_view browser_description(std::string_view browser) {
    // The empty value is tested first; a browser without a text of its own falls through to the
    // keyring hint.
    if (browser.empty()) return "Pick the browser where you're signed in to TikTok, Instagram or YouTube.";
    if (browser == "firefox") return "Uses the sign-ins from your Firefox profile.";
    if (browser == "safari") return "Safari's sign-ins can't be read on this computer. Pick another browser.";
    return "The first time, your desktop keyring may ask to be unlocked so the browser's sign-ins can be "
           "read. Allow it.";
}

void download_browser_rows(App& app) {
    // browser_options returns views into this string, so it has to live until the loop below has
    // copied them into owned strings.
    const std::string current = app.settings.download_browser;
    const TitledRow row = titled_row(app.theme, true, "Use sign-ins from", browser_description(current), 150);
    std::vector<DropdownOption> options;
    for (const BrowserOption& o : browser_options(current))
        options.push_back({std::string(o.value), std::string(o.label)});
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The dropdown is placed by hand on top of a finished row. Putting both cursor values back
    // keeps it from shifting the rows that follow or enlarging the window's content.
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    // The 150 is the dropdown's width and 13 its distance from the right edge: a row ending at x =
    // 700 puts it at 537. Rounding keeps it on whole pixels.
    window->DC.CursorPos = ImVec2(row.rect.Max.x - 13 - 150, std::round(row.centre_y - 16));
    auto chosen = dropdown(app.theme, "download-browser", options, current, 150, !current.empty());
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    // Picking the browser already in use neither stores nor applies anything.
    if (chosen && *chosen != current) {
        app.settings.download_browser = *chosen;
        apply_settings_change(app);
    }
}

void audio_tools_card(App& app) {
    const Theme& theme = app.theme;
    const ButtonSpec normalize{.label = "Normalize all",
                               .kind = ButtonKind::Danger,
                               .small = true,
                               .busy = app.settings_page.normalizing};
    const ButtonSpec scan{.label = "Scan",
                          .kind = ButtonKind::Secondary,
                          .small = true,
                          .busy = app.settings_page.scanning_duplicates};
    // A braced list is evaluated left to right, so the normalise row is laid out first. Both rows
    // are drawn before either click is acted on.
    const bool clicked[2] = {
        titled_button_row(theme, true, "Normalize volume",
                          "Levels every sound toward −16 LUFS. Rewrites the original files.", normalize,
                          "tool-normalize"),
        titled_button_row(theme, false, "Find duplicates",
                          "Scans for similar sounds by duration and file size. Read-only.", scan,
                          "tool-scan"),
    };
    if (clicked[0]) note_tool_pressed(app, SettingsTool::Normalize);
    if (clicked[1]) note_tool_pressed(app, SettingsTool::Scan);
    // This click sends no request; the dialog carries NormalizeAll as the action to confirm.
    if (clicked[0])
        open_confirm_dialog(
            app,
            new_confirm_dialog(
                "Normalize all sounds?",
                "This modifies the original audio files, bringing them toward −16 LUFS. It cannot be undone.",
                "Normalize all", NormalizeAll{}));
    if (clicked[1]) {
        // Set together with the request, so the button shows busy while the scan runs;
        // apply_duplicate_scan resets it.
        app.settings_page.scanning_duplicates = true;
        api::scan_duplicates(app.backend);
    }
}

}  // namespace hm::app
