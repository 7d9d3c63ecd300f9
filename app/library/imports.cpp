// Imports from the window. Sections: helpers; job polling; file imports;
// the file dialog; link imports; the Add-sounds popover.
#include "app/library/imports.h"

#include <algorithm>

#include "app/library/drag_out.h"
#include "app/library/library_page.h"
#include "app/platform/platform.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/file_chooser.h"
#include "app/toolkit/context.h"
#include "app/toolkit/input.h"
#include "app/toolkit/keys.h"
#include "app/widgets/icons.h"
#include "app/widgets/widgets.h"
#include "core/base/text_rules.h"

namespace hm::app {

// ---------------------------------------------------------------- helpers

std::string placeholder_job_id(App& app, std::string_view prefix) {
    // The frame clock has one value for the whole frame, so two placeholders made in the same
    // frame start from the same base.
    const std::string base = std::string(prefix) + core::js_number_to_string(app.frame_time);
    const auto taken = [&](const std::string& id) {
        return std::any_of(app.library.import_jobs.begin(), app.library.import_jobs.end(),
                           [&](const ImportJob& j) { return j.id == id; });
    };
    std::string id = base;
    // Counting starts at 2 because the plain base is the first: with "starting-12.5" taken the
    // next id is "starting-12.5-2", then "starting-12.5-3". The list is finite, so the loop ends
    // at the first free number.
    for (int n = 2; taken(id); ++n) id = base + "-" + std::to_string(n);
    return id;
}

// Expects a count of at least 1, which import_paths checks before calling. One gives "1 file
// skipped", three give "3 files skipped".
std::string skipped_files_text(size_t skipped) {
    return std::to_string(skipped) + " file" + (skipped > 1 ? "s" : "") +
           " skipped — only .mp3 files are supported";
}

// ---------------------------------------------------------------- job polling

bool import_jobs_active(const std::vector<ImportJob>& jobs) {
    // An empty list has no active job, so it asks for no frames.
    return std::any_of(jobs.begin(), jobs.end(),
                       [](const ImportJob& j) { return !core::job_status_finished(j.status); });
}

std::vector<std::string> import_jobs_to_poll(const App& app) {
    const LibraryPageState& lib = app.library;
    return api::jobs_due(lib.import_jobs, lib.import_polled_at, lib.import_polls_in_flight, app.frame_time,
                         kStartingJobPrefix);
}

void poll_import_jobs(App& app, toolkit::UiContext* ui) {
    // The loop runs over a returned list of ids, so changing the poll records inside it does not
    // disturb it. Each id is stamped and marked in flight before its request goes out, so the next
    // frame's jobs_due call sees the poll under way.
    for (const auto& id : import_jobs_to_poll(app)) {
        app.library.import_polled_at[id] = app.frame_time;
        app.library.import_polls_in_flight.insert(id);
        api::import_status(app.backend, id);
    }
    // An idle window draws no frames, and polls are sent from frames. This wakes it about four
    // times a second until every job has finished.
    if (import_jobs_active(app.library.import_jobs) && ui) ui->request_repaint_after(0.25);
}

void expire_import_summary(App& app, toolkit::UiContext* ui) {
    if (app.library.import_summary) {
        // With a repaint each half second, an otherwise idle window may show the summary slightly
        // longer than 9 s, until the first frame past the limit.
        if (app.frame_time - app.library.import_summary->shown_at > 9.0)
            app.library.import_summary.reset();
        else if (ui)
            ui->request_repaint_after(0.5);
    }
}

// ---------------------------------------------------------------- file imports

void import_paths(App& app, std::vector<std::string> paths) {
    // A sound dragged out of this window can be dropped back onto it; such paths leave the list
    // first, so they are neither imported again nor counted as skipped. With five paths, one of
    // them our own and three MP3s, the message reports one skipped file.
    std::erase_if(paths, [&](const std::string& p) { return is_own_drag_path(app.drag_out, p); });
    if (paths.empty()) return;
    const std::vector<std::string> kept = mp3_paths_only(paths);
    const size_t skipped = paths.size() - kept.size();
    if (skipped > 0) show_status(app, skipped_files_text(skipped));
    // Leaves before the busy flag is raised: no request goes out here, so no answer would come to
    // end the blocking card. The message about skipped files has already been shown.
    if (kept.empty()) return;
    app.library.file_import_busy = true;
    app.library.import_summary.reset();
    api::import_files(app.backend, kept, api::ImportedFrom::LibraryPage,
                      api::ListAfterImport{app.library.list_generation, shown_list_filter(app)});
}

// ---------------------------------------------------------------- the file dialog

void choose_audio_files(App& app) {
    // The chosen paths go through import_paths, so they meet the same MP3 rule as dropped files.
    // The callback keeps a reference to app, which must outlive the open chooser. Both spellings
    // of the extension are listed for choosers that match case.
    open_file_chooser(app, {"Add audio files", "MP3 audio", {"mp3", "MP3"}, true},
                      [&app](std::vector<std::string> paths) { import_paths(app, std::move(paths)); });
}

// ---------------------------------------------------------------- link imports

void submit_link_import(App& app, const std::string& text) {
    std::vector<std::string> links = api::split_links(text);
    // Text without a link adds no row and sends nothing; links.front() below relies on this.
    if (links.empty()) return;
    ImportJob placeholder;
    placeholder.id = placeholder_job_id(app, kStartingJobPrefix);
    // A batch gets one placeholder row however many links it has, and the row shows the first of
    // them.
    placeholder.url = links.front();
    placeholder.status = core::JobStatus::Pending;
    app.library.import_jobs.push_back(std::move(placeholder));
    // Stored as a copy, since import_links below still needs the list.
    app.library.pending_link_batches.push_back(links);
    api::import_links(app.backend, links, app.settings.download_browser);
}

// ---------------------------------------------------------------- the Add-sounds popover

namespace {

// Strips ASCII white space at both ends and leaves the inside alone; text that is all white space
// becomes empty.
std::string trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// What the popover's widgets reported in this frame. add_sounds_popover acts on it after drawing,
// because closing clears the link text that the field is still working with.
struct PopoverOutcome {
    bool choose_files = false;
    bool close = false;
    std::optional<std::string> submitted;
};

// `width` is the popover's inner width: the buttons end at its right edge,
// inside the frame's margin.
void link_dialog_buttons(const Theme& theme, std::string& text, float width, PopoverOutcome& out) {
    const std::string link = trimmed(text);
    const ButtonSpec cancel{.label = "Cancel", .kind = ButtonKind::Ghost, .small = true};
    const ButtonSpec import{.label = "Import",
                            .kind = ButtonKind::Primary,
                            .small = true,
                            .enabled = !link.empty(),
                            .icon = std::string_view("download")};
    const float need = button_size(cancel) + button_size(import) + 6;
    // The space that pushes both buttons to the right edge, rounded to 1/32 point: 149.98 becomes
    // 149.96875. It is 0 when the popover is too narrow, so the buttons then start at the left.
    const float lead = std::round(std::max(width - need, 0.0f) * 32) / 32;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
    ImGui::Dummy(ImVec2(lead, 28));
    ImGui::SameLine(0, 0);
    if (button(cancel, theme).clicked) out.close = true;
    ImGui::SameLine();
    if (button(import, theme).clicked && !link.empty()) out.submitted = link;
    ImGui::PopStyleVar();
}

void link_import_dialog(const Theme& theme, float width, LibraryPageState& page, PopoverOutcome& out) {
    std::string& text = page.import_link_text;
    const float d = width - 24;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(d, 34));
    const float mid = top.y + 17;
    paint_icon_tile(dl, theme, ImRect(top.x, mid - 15, top.x + 30, mid + 15), "link", 14);
    paint_text_truncated(dl, "Import from link", ui_font(FontFamily::Bold, 13), theme.text_1, top.x + 40,
                         mid - 7.5f, d - 44);
    paint_text_truncated(dl, "The audio is added to your library", ui_font(FontFamily::Proportional, 11),
                         theme.text_4, top.x + 40, mid + 9, d - 44);
    ImGui::Dummy(ImVec2(d, 12));
    // Focus stays in the field so a paste goes straight in, unless the user
    // just left it.
    const ImGuiID edit_id = ImGui::GetID("##import-link");
    // SetKeyboardFocusHere aims at the next widget submitted, so it has to stay directly before
    // the text field.
    if (GImGui->ActiveId != edit_id && !page.import_link_left_field) ImGui::SetKeyboardFocusHere(0);
    Response field = text_field(theme, "import-link", text, "https://…", d, 34, 12.5f);
    // Reads the state of the last submitted item, so no other widget may come between the field
    // and this call.
    const bool lost = ImGui::IsItemDeactivated();
    page.import_link_left_field = lost && !field.focused;
    const std::string link = trimmed(text);
    // Enter itself can end the edit, in which case the field is no longer focused in the frame of
    // the press; accepting lost keeps that press from being dropped. The link is trimmed again
    // after the field because the text may have changed in this frame.
    if ((field.focused || lost) && toolkit::key_presses(toolkit::Key::Enter, false) > 0 && !link.empty())
        out.submitted = link;
    ImGui::Dummy(ImVec2(d, 10));
    link_dialog_buttons(theme, text, width, out);
}

}  // namespace

// Resetting the link mode makes the next opening start with the two choices instead of the link
// field.
void close_import_popover(App& app) {
    app.library.import_popover_open = false;
    app.library.import_link_mode = false;
    app.library.import_link_text.clear();
}

void add_sounds_popover(App& app, toolkit::UiContext&, float width) {
    const Theme& theme = app.theme;
    PopoverOutcome out;
    ImGui::Dummy(ImVec2(width - 12, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    if (app.library.import_link_mode) {
        link_import_dialog(theme, width, app.library, out);
    } else {
        if (popover_action_row(theme, "folder", "Add audio files…", "MP3 files from your computer").clicked)
            out.choose_files = true;
        ImGui::Dummy(ImVec2(1, 2));
        // The branch for this frame is already chosen, so the link form appears with the next
        // frame.
        if (popover_action_row(theme, "link", "Import from link…", "Paste a YouTube link").clicked)
            app.library.import_link_mode = true;
        menu_separator();
        // The text begins 28 points in, after the icon, and width - 38 leaves 10 points free at
        // the right.
        const Galley hint =
            layout_text("You can also drop files anywhere in the window.",
                        ui_font(FontFamily::Proportional, 11), theme.text_4, width - 38, 17.05f);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(width, hint.size.y + 8));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        paint_icon(dl, ImRect(top.x + 9, top.y + 1, top.x + 22, top.y + 14), "download", theme.text_4, 13);
        paint_galley(dl, hint, ImVec2(top.x + 28, top.y));
    }
    ImGui::PopStyleVar();
    // At most one outcome is acted on, a submitted link first. The link is a copy in out, and it
    // is sent before the popover's text is cleared.
    if (out.submitted) {
        submit_link_import(app, *out.submitted);
        close_import_popover(app);
    } else if (out.choose_files) {
        close_import_popover(app);
        choose_audio_files(app);
    } else if (out.close) {
        close_import_popover(app);
    }
}

}  // namespace hm::app
