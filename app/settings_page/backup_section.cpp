/*
 * Draws two settings cards anew on each call and starts the work their controls ask for. Adding
 * files and importing an archive go through a file chooser, whose callback filters the paths or
 * picks between merging and asking first; the export goes straight to the backend. The state
 * shared between calls lives in app.settings_page: the import mode, and the busy flags that dim or
 * hold back the controls while work runs.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The "Import & backup" section: adding MP3 files, exporting the library,
// and importing an archive by merging or, after a confirmation, replacing.
#include <algorithm>
#include <cmath>

#include "app/platform/platform.h"
#include "app/settings_page/library_tools.h"
#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/file_chooser.h"
#include "app/toolkit/anim.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {

// Overwrites the notice already there, so only the latest one is kept.
void set_notice(App& app, ToastKind kind, std::string text) {
    app.settings_page.library_tools_notice = Toast{kind, std::move(text)};
}

// The callback holds the App by reference, so the App must outlive the chooser.
void choose_mp3_files(App& app) {
    open_file_chooser(app, {"Add MP3 files", "MP3 audio", {"mp3", "MP3"}, true},
                      [&app](std::vector<std::string> paths) {
                          std::vector<std::string> kept = mp3_paths_only(paths);
                          // Other files are dropped silently as long as one MP3 remains; the error
                          // appears only when none does.
                          if (kept.empty())
                              return set_notice(app, ToastKind::Error, "Only .mp3 files can be imported.");
                          // The archive import's own flag, so adding files disables Browse and
                          // also holds back the archive zone.
                          app.settings_page.importing_archive = true;
                          api::import_files(app.backend, kept, api::ImportedFrom::SettingsPage);
                      });
}

void choose_archive(App& app) {
    // The mode is the one shown when the chooser opened.
    const std::string mode = app.settings_page.archive_import_mode;
    open_file_chooser(app, {"Choose a .zip export", "Hollowmere export", {"zip"}, false},
                      [&app, mode](std::vector<std::string> paths) {
                          const std::string& path = paths.front();
                          // Replacing starts nothing here: the path travels in ReplaceLibrary with
                          // the dialog. Any other mode merges at once.
                          if (mode == "replace")
                              open_confirm_dialog(
                                  app,
                                  new_confirm_dialog("Replace your library?",
                                                     "Every sound currently in Hollowmere will be removed "
                                                     "and replaced with the contents of this archive. "
                                                     "This cannot be undone.",
                                                     "Replace library", ReplaceLibrary{path}));
                          else
                              start_library_archive_import(app, path, "merge");
                      });
}

}  // namespace

void import_backup_card(App& app) {
    const Theme& theme = app.theme;
    const ButtonSpec browse{.label = "Browse…",
                            .kind = ButtonKind::Secondary,
                            .enabled = !app.settings_page.importing_archive,
                            .icon = "upload"};
    const ButtonSpec exporting{.label = "Export",
                               .kind = ButtonKind::Secondary,
                               .small = true,
                               .busy = app.settings_page.exporting,
                               .icon = "download"};
    // Both rows are drawn before either click is handled, and the braces fix their order from
    // first to second.
    const bool clicked[2] = {
        titled_button_row(theme, true, "Add MP3 files",
                          "Each file is auto-categorized and renamed on import.", browse, "data-browse"),
        titled_button_row(theme, false, "Export library",
                          "Saves every sound and its metadata as a .zip in your Downloads folder.", exporting,
                          "data-export"),
    };
    if (clicked[0]) {
        note_tool_pressed(app, SettingsTool::AddFiles);
        choose_mp3_files(app);
    }
    if (clicked[1]) {
        note_tool_pressed(app, SettingsTool::Export);
        // Set at once, so the button is drawn busy the next time the card is drawn.
        app.settings_page.exporting = true;
        api::export_library(app.backend);
    }
}

void archive_import_card(App& app) {
    const Theme& theme = app.theme;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // An unset mode becomes merge, the one that keeps the existing sounds, before the row and the
    // control read it.
    if (app.settings_page.archive_import_mode.empty()) app.settings_page.archive_import_mode = "merge";
    const bool replace = app.settings_page.archive_import_mode == "replace";
    const TitledRow mode_row = titled_row(theme, true, "Mode",
                                          replace ? "Replaces your entire library with the archive contents."
                                                  : "Adds new sounds and keeps everything you already have.",
                                          130);
    // The control is laid over a row that has already taken its space. Putting the cursor back
    // makes the zone below start under the row, and putting CursorMaxPos back keeps the control
    // from counting towards the content size.
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    // Right-aligned with a margin of 13: in a row ending at x = 600, the control of width 130
    // starts at 457.
    window->DC.CursorPos = ImVec2(mode_row.rect.Max.x - 13 - 130, std::round(mode_row.centre_y - 16));
    auto mode = segmented_control(theme, "archive-mode",
                                  {{"merge", "Merge", std::nullopt}, {"replace", "Replace", std::nullopt}},
                                  app.settings_page.archive_import_mode, 130, true, false);
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    // The row's text above was chosen from the old mode, so it changes on the next draw.
    if (mode) app.settings_page.archive_import_mode = *mode;

    const float w = ImGui::GetContentRegionAvail().x;
    const ImRect row(window->DC.CursorPos, window->DC.CursorPos + ImVec2(w, 72));
    // The layout advances by the full height of 72, while the zone sits 12 inside it and is 48
    // tall.
    ImGui::ItemSize(row.GetSize());
    const ImRect Z(row.Min + ImVec2(12, 12), row.Max - ImVec2(12, 12));
    const bool busy = app.settings_page.importing_archive;
    const ImGuiID zid = window->GetID("archive-zone");
    Response r = interact(Z, zid, Sense::Click);
    // Hover drives the blend of both the border and the text colour. Being busy counts as not
    // hovered, so the highlight goes away during an import.
    const float h = toolkit::animate_bool(child_id(zid, "h"), r.hovered && !busy, fade_seconds(theme, 0.15));
    auto halve = [busy](Color c) { return busy ? times(c, 0.5f) : c; };
    const Color border =
        halve(lerp_color(white(0.115f), theme.scaled(with_alpha(theme.accent_rgb, 0.34f)), h));
    // Dashed border: dashes 6 long every 10 px along each edge, arcs at the corners.
    const float l = Z.Min.x + 0.5f, t = Z.Min.y + 0.5f, rr = Z.Max.x - 0.5f, b = Z.Max.y - 0.5f;
    // The 9 px at each end are left to the corner arcs, and the last dash is cut to fit. In a zone
    // 100 wide starting at 0, dashes begin at 9, 19 and so on up to 89, and that last one ends at
    // 91 instead of 95.
    for (float x = Z.Min.x + 9; x < Z.Max.x - 9; x += 10) {
        const float e = std::min(x + 6, Z.Max.x - 9);
        paint_line(dl, ImVec2(x, t), ImVec2(e, t), border);
        paint_line(dl, ImVec2(x, b), ImVec2(e, b), border);
    }
    for (float y = Z.Min.y + 9; y < Z.Max.y - 9; y += 10) {
        const float e = std::min(y + 6, Z.Max.y - 9);
        paint_line(dl, ImVec2(l, y), ImVec2(l, e), border);
        paint_line(dl, ImVec2(rr, y), ImVec2(rr, e), border);
    }
    const ImVec2 corners[4] = {ImVec2(Z.Max.x - 9, Z.Min.y + 9), ImVec2(Z.Max.x - 9, Z.Max.y - 9),
                               ImVec2(Z.Min.x + 9, Z.Max.y - 9), ImVec2(Z.Min.x + 9, Z.Min.y + 9)};
    // Start angles in degrees, in the order of the corners above. With y pointing down, -90 is
    // straight up, so the first arc runs from the top edge round to the right edge. Seven points
    // 15 degrees apart span 90.
    const float starts[4] = {-90, 0, 90, 180};
    for (int k = 0; k < 4; ++k) {
        ImVec2 points[7];
        for (int j = 0; j < 7; ++j) {
            const float a = (starts[k] + 15 * float(j)) * 3.14159265f / 180;
            // The centres lie 9 inside the zone, so a radius of 8.5 ends half a pixel from its
            // edge, right on the dashed lines.
            points[j] = corners[k] + ImVec2(8.5f * std::cos(a), 8.5f * std::sin(a));
        }
        dl->AddPolyline(points, 7, to_imgui(border), 0, 1);
    }
    const std::string_view label = busy ? "Importing…" : "Choose a .zip export";
    const FontRef font = ui_font(FontFamily::Proportional, 12.5f);
    const float lw = text_width(label, font);
    // Icon, gap and label are centred as one group. With a label 117 wide the group is 140, so it
    // starts 70 left of the centre and the text follows 23 later.
    const float cx = Z.GetCenter().x - (15 + 8 + lw) / 2, cy = Z.GetCenter().y;
    const Color text = halve(lerp_color(theme.text_3, theme.text_1, h));
    // The ring is centred where the icon's middle would be, so the label keeps the same gap in
    // both states.
    if (busy)
        paint_busy_ring(dl, theme, ImVec2(cx + 7.5f, cy), 14);
    else
        paint_icon(dl, ImRect(cx, cy - 7.5f, cx + 15, cy + 7.5f), "upload", text, 15);
    paint_text(dl, label, font, text, ImVec2(cx + 23, cy - font.size / 2));
    // The zone still registers clicks while busy, so this check is what stops a second import from
    // being started here.
    if (r.clicked && !busy) {
        note_tool_pressed(app, SettingsTool::ArchiveImport);
        choose_archive(app);
    }
}

}  // namespace hm::app
