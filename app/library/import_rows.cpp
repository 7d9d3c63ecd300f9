// What the user sees of imports beyond the import card: the job rows and
// the drop overlay with the blocking import card.
#include <algorithm>
#include <cmath>

#include "app/library/imports.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/layers.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

// A job's place in the row's five-segment meter, 0 to 4 from the left, and the caption that goes
// with it. Index -1 belongs to a status that lights no segment.
struct Stage {
    const char* label;
    int index;
};

// Looks the status up in a small table by linear search. A status that is not listed gives a null
// label, which tells import_job_rows to take core::job_status_text instead, so a new status still
// gets a caption without an entry here.
Stage stage_of(core::JobStatus status) {
    using core::JobStatus;
    static const std::pair<JobStatus, Stage> table[] = {
        {JobStatus::Pending, {"Queued", -1}},
        {JobStatus::FetchingMetadata, {"Reading source", 0}},
        {JobStatus::Categorizing, {"Categorizing", 1}},
        {JobStatus::Downloading, {"Downloading", 2}},
        {JobStatus::Converting, {"Converting audio", 3}},
        {JobStatus::GeneratingWaveform, {"Analyzing waveform", 4}},
        {JobStatus::Done, {"Added to library", -1}},
        {JobStatus::Error, {"Failed", -1}},
    };
    for (const auto& [s, stage] : table)
        if (status == s) return stage;
    return {nullptr, -1};
}

}  // namespace

void import_job_rows(App& app, toolkit::UiContext&, const std::vector<ImportJob>& jobs, float row_height,
                     float side_inset) {
    const Theme& theme = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    const double now = app.frame_time;
    bool running_shown = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const ImportJob& job = jobs[i];
        const ImVec2 top = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(width, row_height));
        const ImRect row(top, ImVec2(top.x + width, top.y + row_height));
        // The Dummy above has already reserved the row's height, so skipping the painting of a row
        // that is scrolled out keeps the positions of the rows below. Such a row also leaves
        // running_shown alone and asks for no animation frames.
        if (!ImGui::IsItemVisible()) continue;
        const float left = row.Min.x + side_inset, right = row.Max.x - side_inset;
        const float m = row.GetCenter().y;
        // The fixed layout draws a full-width line at the top of each row. The floating layout
        // draws an inset line between rows, so its first row gets none.
        if (!theme.floating_layout)
            paint_line(dl, ImVec2(row.Min.x, row.Min.y + 0.5f), ImVec2(row.Max.x, row.Min.y + 0.5f),
                       white(0.038f));
        else if (i > 0)
            paint_line(dl, ImVec2(left + 10, row.Min.y), ImVec2(right - 10, row.Min.y), white(0.038f));

        // Running is whatever is neither failed nor done, so a queued job counts as running too
        // and gets the spinner and the meter.
        const bool failed = job.status == core::JobStatus::Error, done = job.status == core::JobStatus::Done;
        const bool running = !failed && !done;
        const ImRect mark(left + 10, m - 16, left + 42, m + 16);
        const float corner = std::min(scaled_corner(theme, 10), 16.0f);
        if (failed) {
            paint_rect(dl, mark, theme.scaled(with_alpha(rgb_hex(0xFF453A), 0.12f)), corner);
            stroke_rect(dl, mark, theme.scaled(with_alpha(rgb_hex(0xFF453A), 0.24f)), corner);
            paint_icon(dl, mark, "alert", theme.scaled(hex(0xFF7B73)), 15);
        } else if (done) {
            paint_rect(dl, mark, theme.scaled(with_alpha(rgb_hex(0x30D158), 0.12f)), corner);
            stroke_rect(dl, mark, theme.scaled(with_alpha(rgb_hex(0x30D158), 0.22f)), corner);
            // A job without a recorded finish time gets an age of 1e9 seconds, so its check counts
            // as finished long ago and not as new.
            auto at = app.library.import_done_at.find(job.id);
            const ImVec2 c = mark.GetCenter();
            paint_done_check(dl, theme.brightness, c.x, c.y,
                             at == app.library.import_done_at.end() ? 1e9 : now - at->second);
        } else {
            paint_rect(dl, mark, tint_or_white(theme.accent_rgb, theme.brightness, 0.1f), corner);
            stroke_rect(dl, mark, white(0.07f), corner);
            paint_spinner(dl, theme.accent, theme.accent_rgb, mark.GetCenter().x, mark.GetCenter().y, 14);
        }

        const float text_left = left + 54;
        // A running row gives up 97 points for the meter: five segments of 14 with steps of 17
        // span 4 * 17 + 14 = 82, which leaves a gap of 15 beside the text. In a very narrow row
        // the width stops at 0 instead of turning negative.
        const float column = std::max(right - 12 - (running ? 97.0f : 0.0f) - text_left, 0.0f);
        const std::optional<std::string> made = api::job_sound_name(job);
        // The title is the name of the sound the job made, then its link, then a fixed text when
        // it has neither.
        const std::string title = made ? *made : !job.url.empty() ? job.url : std::string("YouTube link");
        // Names and errors come in any script; their glyphs are baked on sight.
        toolkit::note_shown_text(title);
        paint_text_truncated(dl, title, ui_font(FontFamily::Semibold, 12.5f), theme.text_1, text_left, m - 8,
                             column);
        const Stage stage = stage_of(job.status);
        std::string detail;
        // An error text takes precedence over the stage caption. Its line breaks become spaces
        // because the row has room for a single line; a CR LF pair turns into two spaces.
        if (job.error) {
            detail = *job.error;
            std::replace(detail.begin(), detail.end(), '\n', ' ');
            std::replace(detail.begin(), detail.end(), '\r', ' ');
        } else {
            detail = stage.label ? stage.label : core::job_status_text(job.status);
        }
        toolkit::note_shown_text(detail);
        paint_text_truncated(dl, detail, ui_font(FontFamily::Proportional, 11.5f),
                             failed ? theme.scaled(hex(0xFF7B73)) : theme.text_4, text_left, m + 9.5f,
                             column);

        if (running) {
            running_shown = true;
            const Color a = theme.accent_bright() ? theme.accent : kWhite;
            // The fraction of a 1.1 s cycle, folded into a triangle wave: phase 0.25 gives w =
            // 0.5, phase 0.5 the peak of 1, and phase 0.75 is back at 0.5. The pulse therefore
            // rises and falls without a jump at the end of a cycle.
            const double phase = app.frame_time / 1.1 - std::floor(app.frame_time / 1.1);
            const float w = float(phase < 0.5 ? 2 * phase : 2 - 2 * phase);
            const float last_right = right - 12;
            for (int s = 0; s < 5; ++s) {
                // Segments are placed from the right edge: s = 4 ends at last_right, s = 0 ends 68
                // points before it, with 3 points between neighbours.
                const float seg_right = last_right - float(4 - s) * 17;
                const ImRect seg(seg_right - 14, m - 2, seg_right, m + 2);
                Color c;
                // Segments before the current stage are nearly solid, the current one pulses and
                // later ones stay dim. Converting has index 3, so segments 0 to 2 are solid, 3
                // pulses and 4 is dim. With index -1 neither test matches and all five stay dim.
                if (s < stage.index)
                    c = times(a, 0.9f);
                else if (s == stage.index)
                    c = times(a, 0.3f + 0.6f * toolkit::cubic_bezier_ease(0.45f, 0, 0.15f, w));
                else
                    c = white(0.09f);
                paint_rect(dl, seg, c, 2);
            }
        }
    }
    // The spinner and the pulse follow the frame clock, so they would stand still without a new
    // frame. Asked for once after the loop, however many rows are running.
    if (running_shown) toolkit::request_repaint();
}

void paint_drop_overlay(App& app, toolkit::UiContext&, toolkit::Frame& frame) {
    const Theme& theme = app.theme;
    const ImRect window(0, 0, frame.width, frame.height);
    const ImVec2 centre = window.GetCenter();
    // While a file import is busy the drop invitation gives way to the blocking card below, so the
    // two are not painted together.
    if (app.drop_hover_active && !app.library.file_import_busy) {
        toolkit::begin_layer(toolkit::Layer::Overlays, "drop-overlay", window.Min, window.GetSize(), false);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImRect r(window.Min.x + 10, window.Min.y + 10, window.Max.x - 10, window.Max.y - 10);
        const float k = theme.floating_layout ? scaled_corner(theme, 22) : 16.0f;
        paint_rect(dl, r, Color{0, 0, 0, 107}, k);
        // The glow's radius follows the shorter side, so it keeps its proportion in wide and tall
        // windows: a 1000 by 600 window leaves r at 980 by 580 and gives a radius of 406.
        paint_clipped_glow(dl, tint_or_white(theme.accent_rgb, theme.brightness, 0.1f), r, r.GetCenter(),
                           0.7f * std::min(r.GetWidth(), r.GetHeight()), k);
        paint_rect(dl, r, tint_or_white(theme.accent_rgb, theme.brightness, 0.04f), k);
        paint_dashed_border(dl, r, tint_or_white(theme.accent_rgb, theme.brightness, 0.6f), k);
        if (app.view.kind == View::Kind::Converter)
            paint_overlay_card(dl, theme, "wand",
                               std::pair<std::string_view, std::string_view>(
                                   "Drop to convert", "Audio or video files become Resolve-ready audio"),
                               false, centre.x, centre.y);
        else
            paint_overlay_card(dl, theme, "download",
                               std::pair<std::string_view, std::string_view>(
                                   "Drop to import", "Release your MP3 files anywhere in Hollowmere"),
                               false, centre.x, centre.y);
        toolkit::end_layer();
        toolkit::request_repaint();
    }
    if (app.library.file_import_busy) {
        // The page stays visible but takes no input until the import answers.
        toolkit::begin_layer(toolkit::Layer::Overlays, "import-block", window.Min, window.GetSize(), true);
        const ImGuiID id = ImGui::GetID("import-block");
        // One click-and-drag area as large as the window claims the pointer, so presses land here
        // and not on the page underneath. Without it the card would be mere decoration.
        interact(window, id, Sense::ClickAndDrag);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        paint_rect(dl, window, Color{0, 0, 0, 140}, 0);
        paint_overlay_card(dl, theme, "upload", std::nullopt, true, centre.x, centre.y);
        toolkit::end_layer();
        // Keeps frames coming while the import runs, so the card goes away soon after
        // file_import_busy is cleared, even if the user does nothing.
        toolkit::request_repaint();
    }
}

}  // namespace hm::app
