// The library page below the sidebar: the toolbar, the import progress card,
// the import summary, and exactly one body — the loading skeleton, the
// "Library unavailable" panel, an empty state, or the sounds as a grid or a
// list.
//
// Sections: state rules; import card and summary; scroll areas; the bodies;
// library_body.
#include <algorithm>
#include <cmath>

#include "app/library/imports.h"
#include "app/library/library_page.h"
#include "app/shell/page_frame.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/icons.h"
#include "app/widgets/plural.h"
#include "app/widgets/progress.h"
#include "core/base/text_rules.h"

namespace hm::app {

// ---------------------------------------------------------------- state rules

BodyState body_state(const App& app) {
    // Order decides here. Loading shows the skeleton only while there are no sounds, so a reload
    // over a filled list keeps that list on screen, and a retry from an empty library shows the
    // skeleton even if an error is still set.
    if (app.library.list_loading && app.library.sounds.empty()) return BodyState::Skeleton;
    // An error wins over sounds already held: the panel replaces the list until library_error is
    // cleared.
    if (app.library.library_error) return BodyState::Error;
    if (app.library.sounds.empty()) return BodyState::Empty;
    // Any view_mode other than "list" falls back to the grid.
    return app.settings.view_mode == "list" ? BodyState::List : BodyState::Grid;
}

// Picks the wording and the button for a page with no sounds. Active filters are tested before the
// view, so an empty Favorites page under a filter offers to clear the filter and does not claim
// there are no favorites.
EmptyChoice empty_choice(const App& app) {
    using A = EmptyChoice::Action;
    if (filters_active(app)) {
        // The trimmed text only chooses the wording. A search that trims to nothing gets the
        // duration message, so empty quotes are never shown.
        const std::string trimmed = core::js_trim(app.library.search_text);
        if (!trimmed.empty())
            return {"search", "No matching sounds",
                    "Nothing matches “" + trimmed + "”. Try a broader search or clear the filters.",
                    "Clear filters", A::ClearFilters};
        return {"search", "No matching sounds",
                "No sounds match this duration. Try another range or reset the filter.", "Clear filters",
                A::ClearFilters};
    }
    switch (app.view.kind) {
        case View::Kind::Favorites:
            return {"heart", "No favorites yet",
                    "Favorite the sounds you reach for most and they will appear here.", "Browse all sounds",
                    A::BrowseAll};
        case View::Kind::Recent:
            return {"clock", "Nothing played recently",
                    "Sounds you play will appear here in listening order.", "Browse all sounds",
                    A::BrowseAll};
        case View::Kind::Collection:
            return {"collection", "This collection is empty",
                    "Use a sound’s action menu to add it to this collection.", "Browse all sounds",
                    A::BrowseAll};
        default:
            return {"waveform", "Your library is empty",
                    "Import audio files or a link to start building your sound library.", "Add audio files",
                    A::AddFiles};
    }
}

// Turns per-file results into a title and a detail line. Two imports in Rain, one in Uncategorized
// named a.wav and one skipped file give the title "Imported 3 sounds — 2 Rain, 1 Uncategorized".
// The detail names a.wav as needing a category, then adds "1 duplicate was skipped", and clean is
// false.
SummaryText import_summary_text(const std::vector<FileImportResult>& results) {
    size_t imported = 0, skipped = 0, failed = 0;
    std::vector<std::pair<std::string, size_t>> groups;
    std::vector<std::string> uncategorised;
    for (const FileImportResult& r : results) {
        if (r.status == core::ImportOutcome::Imported) {
            ++imported;
            // A linear search over a vector keeps the categories in the order they first appear in
            // the results, which is the order the title lists them.
            auto it =
                std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == r.category; });
            if (it == groups.end())
                groups.push_back({r.category, 1});
            else
                ++it->second;
            // An uncategorized file is counted in its group as well, so the numbers in the title
            // still add up to the imported total.
            if (r.category == "Uncategorized") uncategorised.push_back(r.display_name);
        } else if (r.status == core::ImportOutcome::Skipped) {
            ++skipped;
        } else if (r.status == core::ImportOutcome::Error) {
            ++failed;
        }
    }
    SummaryText s;
    if (imported > 0) {
        s.title = "Imported " + std::to_string(imported) + " sound" + plural(imported);
        std::string joined;
        for (const auto& [name, n] : groups)
            joined += (joined.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        if (!joined.empty()) s.title += " — " + joined;
    } else if (skipped == 0) {
        // Reached when nothing was imported and nothing was skipped. With even one duplicate the
        // title speaks of the duplicates instead, and failures are told only in the detail.
        s.title = "Import failed";
    } else if (skipped == 1) {
        s.title = "1 sound is already in Hollowmere";
    } else {
        s.title = std::to_string(skipped) + " sounds are already in Hollowmere";
    }
    std::vector<std::string> lines;
    if (!uncategorised.empty()) {
        std::string names;
        for (const auto& n : uncategorised) names += (names.empty() ? "" : ", ") + n;
        lines.push_back(std::to_string(uncategorised.size()) + " couldn’t be auto-categorized (" + names +
                        ") — assign a category manually");
    }
    if (skipped == 1)
        lines.push_back("1 duplicate was skipped");
    else if (skipped > 1)
        lines.push_back(std::to_string(skipped) + " duplicates were skipped");
    if (failed == 1)
        lines.push_back("1 file failed");
    else if (failed > 1)
        lines.push_back(std::to_string(failed) + " files failed");
    for (size_t i = 0; i < lines.size(); ++i) s.detail += (i ? " · " : "") + lines[i];
    // Clean means no detail line at all: no duplicate, no failure and nothing left uncategorized.
    // import_summary_layout takes its green or amber colouring from this.
    s.clean = lines.empty();
    return s;
}

namespace {

// ---------------------------------------------------------------- import card and summary

void import_progress_card(App& app, toolkit::UiContext& ui, const ImRect& page, float top, float pad) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const size_t n = app.library.import_jobs.size();
    // These counts are taken once, before the Clear button can erase jobs, and the card's size and
    // labels keep to them for the whole frame.
    const size_t active =
        size_t(std::count_if(app.library.import_jobs.begin(), app.library.import_jobs.end(),
                             [](const ImportJob& j) { return !core::job_status_finished(j.status); }));
    const size_t finished = n - active;
    const bool floating = th.floating_layout;
    // The same sum as in import_progress_height, which reserves the space, so change both
    // together. Rows are 54 each up to 176, the header is 48, and the bottom edge takes 6 or 1.
    // Three jobs floating give 162 + 48 + 6 = 216; four would need 216 for rows alone, are held to
    // 176, and give 230.
    const float height = std::min(54.0f * float(n), 176.0f) + 48 + (floating ? 6.0f : 1.0f);
    const ImRect card = floating ? ImRect(page.Min.x + pad, top, page.Max.x - pad, top + height)
                                 : ImRect(page.Min.x, top, page.Max.x, top + height);
    const float corner = std::min(std::max(th.corner_scale * 16, 0.0f), 60.0f);
    if (floating) {
        paint_shadow(dl, card, Color{0, 0, 0, 0x38}, corner, 6, 20, 0);
        paint_rect(dl, card, th.scaled(with_alpha(rgb_hex(0x16191F), 0.9f)), corner);
        stroke_rect(dl, card, white(0.08f), corner);
        // The accent wash covers the left 60% of the card, and only while a job is still running.
        if (active > 0) {
            const ImRect wash(card.Min.x, card.Min.y, card.Min.x + 0.6f * card.GetWidth(), card.Max.y);
            fill_rounded_gradient(dl, wash, tint_or_white(th.accent_rgb, th.brightness, 0.07f), kTransparent,
                                  corner, 90);
        }
        // The highlight starts past the rounded corners, and at least 8 in, so it does not stick
        // out where the card's edge curves away.
        const float inset = std::max(corner, 8.0f);
        paint_line(dl, ImVec2(card.Min.x + inset, card.Min.y + 1), ImVec2(card.Max.x - inset, card.Min.y + 1),
                   white(0.07f));
    } else {
        paint_rect(dl, card, fade_color_if(th.animated_background, th.surface_2, 0.92f), 0);
        // The card lies along the page's bottom: its line parts it from the list above.
        paint_line(dl, ImVec2(card.Min.x, card.Min.y + 0.5f), ImVec2(card.Max.x, card.Min.y + 0.5f),
                   white(0.062f));
    }
    // The middle of the 48 tall header; the tile, title, pill and Clear button are all centred on
    // it.
    const float hc = card.Min.y + 24;
    const ImRect tile(card.Min.x + 14, hc - 14, card.Min.x + 42, hc + 14);
    paint_icon_tile(dl, th, tile, "download", 13);
    const std::string title = active > 0 ? "Importing " + std::to_string(active) + " sound" + plural(active)
                                         : std::string("Import finished");
    const ImRect t =
        paint_text_truncated(dl, title, ui_font(FontFamily::Bold, 13), th.text_1, tile.Max.x + 10, hc, 300);
    if (finished > 0) {
        const FontRef f = ui_font(FontFamily::Semibold, 11);
        const std::string text = std::to_string(finished) + " of " + std::to_string(n) + " complete";
        const float w = text_width(text, f) + 16;
        const ImRect pill(t.Max.x + 10, hc - 10, t.Max.x + 10 + w, hc + 10);
        // The pill is 20 tall, so a radius of 10 already makes its ends full half circles and is
        // the upper limit.
        const float pc = std::min({std::max(th.corner_scale * 10, 0.0f), 60.0f, 10.0f});
        paint_rect(dl, pill, white(0.06f), pc);
        stroke_rect(dl, pill, white(0.05f), pc);
        paint_text(dl, text, f, th.text_3, ImVec2(pill.Min.x + 8, hc - f.size / 2));
        ButtonSpec clear{.label = "Clear", .kind = ButtonKind::Ghost, .small = true};
        ImGui::SetCursorScreenPos(ImVec2(card.Max.x - 12 - button_size(clear), hc - 14));
        if (button(clear, th).clicked) {
            // Only finished jobs go; running ones stay in their order. The list may be empty from
            // here on while n, active and finished still hold the earlier counts, so code below
            // must check the list itself before using it.
            app.library.import_jobs.erase(
                std::remove_if(app.library.import_jobs.begin(), app.library.import_jobs.end(),
                               [](const ImportJob& j) { return core::job_status_finished(j.status); }),
                app.library.import_jobs.end());
        }
    }
    const float line_y = card.Min.y + 48 - 2;
    if (active > 0) {
        // A finished job counts as a whole whatever its progress field says, and the others count
        // by percentage held between 0 and 1. One finished job and one at 50 give (1 + 0.5) / 2, a
        // bar filled to 0.75.
        double sum = 0;
        for (const ImportJob& j : app.library.import_jobs)
            sum += (core::job_status_finished(j.status)) ? 1.0 : std::clamp(j.progress / 100.0, 0.0, 1.0);
        paint_progress_bar(dl, th, ImRect(card.Min.x + 14, line_y - 1, card.Max.x - 14, line_y + 1),
                           float(sum / double(std::max<size_t>(n, 1))));
    } else {
        paint_line(dl, ImVec2(card.Min.x + 14, line_y), ImVec2(card.Max.x - 14, line_y), white(0.038f));
    }
    const ImRect rows(card.Min.x, card.Min.y + 48, card.Max.x, card.Max.y - (floating ? 6.0f : 1.0f));
    // Clear may have emptied the list a moment ago, so the row area is begun only if jobs remain.
    if (!app.library.import_jobs.empty() && rows.GetHeight() > 0) {
        ImGui::SetCursorScreenPos(rows.Min);
        ImGui::BeginChild("import-rows", rows.GetSize(), false, ImGuiWindowFlags_NoBackground);
        // The rows are drawn from a copy because import_job_rows also receives the mutable app: a
        // change to app.library.import_jobs during the call leaves the vector being drawn intact.
        const std::vector<ImportJob> jobs = app.library.import_jobs;
        import_job_rows(app, ui, jobs, 54, floating ? 6.0f : 0.0f);
        ImGui::EndChild();
    }
}

// Must agree with the height import_progress_card works out for itself. A result of 0 means there
// is no card, and import_cards relies on that to leave out both the card and its gap.
float import_progress_height(const App& app) {
    if (app.library.import_jobs.empty()) return 0;
    const float n = float(app.library.import_jobs.size());
    return std::min(54.0f * n, 176.0f) + 48 + (app.theme.floating_layout ? 6.0f : 1.0f);
}

// The summary's texts laid out at the page's width, and the card's height.
struct SummaryLayout {
    SummaryText text;
    // Green for a clean import, amber otherwise; it colours the card's ground, outline and icon
    // tile.
    Rgb tint;
    Galley title;
    // Absent when there is no detail text, so the title alone is centred in the card.
    std::optional<Galley> detail;
    // margin is the card's distance from each side of the page, block is the height of title and
    // detail together, and height is the card's own, without the classic layout's band.
    float margin = 0, block = 0, height = 0;
};

// Needs import_summary to be set, as it is dereferenced unchecked; both callers test it first. The
// text may wrap, so the height depends on the page's width and is measured anew for each call.
SummaryLayout import_summary_layout(const App& app, const ImRect& page, float pad) {
    const Theme& th = app.theme;
    SummaryLayout l;
    l.text = import_summary_text(app.library.import_summary->results);
    const SummaryText& s = l.text;
    l.margin = th.floating_layout ? pad : 16.0f;
    // Of the 94, 54 lie left of the text (12 of padding, the 30 wide tile, 12 of space) and 40 are
    // kept on the right for the close button. A page 800 wide with a margin of 16 leaves 800 - 32
    // - 94 = 674.
    const float text_w = page.GetWidth() - 2 * l.margin - 94;
    l.tint = s.clean ? rgb_hex(0x30D158) : rgb_hex(0xFFB340);
    l.title = layout_text(s.title, ui_font(FontFamily::Semibold, 12.5f),
                          s.clean ? th.scaled(hex(0x7EE89B)) : th.text_1, text_w, 18.75f);
    if (!s.detail.empty())
        l.detail = layout_text(s.detail, ui_font(FontFamily::Proportional, 11.5f), th.scaled(hex(0xFFB340)),
                               text_w, 16.675f);
    l.block = l.title.size.y + (l.detail ? l.detail->size.y + 3 : 0.0f);
    // The card never gets lower than its 30 tall tile, with 12 above and 12 below. A text block of
    // 18.75 gives 54; one of 38.425 gives 62.425.
    l.height = std::max(l.block, 30.0f) + 24;
    return l;
}

// The space the summary takes: in the classic layout it stands 10 inside a
// band of its own, parted from the list by a line.
float summary_space(const App& app, const SummaryLayout& l) {
    // The 21 are 11 above the card, the line's 1 and 10 of space, and 10 below it.
    // import_summary_card uses the same figures to place the card and paint the band.
    return app.theme.floating_layout ? l.height : l.height + 21;
}

// Draws from a layout measured beforehand, so the card has the size its caller reserved. It still
// reads import_summary for the results and the time shown, so the summary must be set on entry; it
// may be gone on return.
void import_summary_card(App& app, const SummaryLayout& l, const ImRect& page, float top) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The icon depends on whether anything was imported, not on clean: an import with some
    // failures shows the check mark on an amber card.
    size_t imported = 0;
    for (const auto& r : app.library.import_summary->results)
        imported += r.status == core::ImportOutcome::Imported;
    const bool floating = th.floating_layout;
    const Rgb tint_rgb = l.tint;
    const float height = l.height;
    const float y0 = floating ? top : top + 11;
    const ImRect card(page.Min.x + l.margin, y0, page.Max.x - l.margin, y0 + height);
    const float corner = std::min(std::max(th.corner_scale * 14, 0.0f), 60.0f);
    if (!floating) {
        // The band hides the list behind it, as the page's own ground would.
        paint_rect(dl, ImRect(page.Min.x, top, page.Max.x, top + height + 21), th.surface_1, 0);
        paint_line(dl, ImVec2(page.Min.x, top + 0.5f), ImVec2(page.Max.x, top + 0.5f), white(0.062f));
    }
    if (floating) {
        paint_shadow(dl, card, Color{0, 0, 0, 0x33}, corner, 6, 20, 0);
        paint_rect(dl, card, th.scaled(with_alpha(rgb_hex(0x16191F), 0.9f)), corner);
    }
    fill_rounded_gradient(dl, card, th.scaled(with_alpha(tint_rgb, 0.11f)),
                          th.scaled(with_alpha(tint_rgb, 0.03f)), corner, 90);
    stroke_rect(dl, card, th.scaled(with_alpha(tint_rgb, 0.24f)), corner);
    const float inset = std::max(corner, 8.0f);
    paint_line(dl, ImVec2(card.Min.x + inset, card.Min.y + 1), ImVec2(card.Max.x - inset, card.Min.y + 1),
               white(0.06f));
    const ImRect tile(card.Min.x + 12, card.Min.y + 12, card.Min.x + 42, card.Min.y + 42);
    // The tile is 30 wide, so the radius stops at 15, where it is a circle.
    const float tc = std::min({std::max(th.corner_scale * 10, 0.0f), 60.0f, 15.0f});
    paint_rect(dl, tile, th.scaled(with_alpha(tint_rgb, 0.14f)), tc);
    stroke_rect(dl, tile, th.scaled(with_alpha(tint_rgb, 0.26f)), tc);
    if (imported > 0) {
        const ImVec2 c = tile.GetCenter();
        // The check mark is given the time since the summary appeared, which drives its animation.
        paint_done_check(dl, th.brightness, c.x, c.y, app.frame_time - app.library.import_summary->shown_at);
    } else {
        paint_icon(dl, tile, "alert", th.scaled(hex(0xFFB340)), 14);
    }
    const float tx = tile.Max.x + 12;
    // The text block is centred on the card's height, so a lone title lines up with the middle of
    // the card while longer texts fill it.
    float ty = card.GetCenter().y - l.block / 2;
    paint_galley(dl, l.title, ImVec2(tx, ty));
    if (l.detail) paint_galley(dl, *l.detail, ImVec2(tx, ty + l.title.size.y + 3));
    const ImVec2 cc(card.Max.x - 20, card.Min.y + 15);
    IconButtonSpec close{
        .icon = "close", .tooltip = "Dismiss import summary", .icon_size = 12.0f, .small = true};
    const bool dismissed = icon_button(close, th, ImRect(cc.x - 13, cc.y - 13, cc.x + 13, cc.y + 13),
                                       ImHashStr("dismiss-summary"))
                               .clicked;
    // Dismissal comes last because the drawing above still reads import_summary. The caller's
    // layout is a separate object and stays valid.
    if (dismissed) app.library.import_summary.reset();
}

// The import progress card and the summary lie over the bottom of the body,
// the summary lowest, so no card or row moves when they come or go; the
// list keeps room at its end to scroll its last sounds clear of them.
// Returns the height they cover above the body's bottom.
float import_cards_height(const App& app, const ImRect& page, float pad) {
    // The sum here must equal the total in import_cards, or the list's end room and cut would not
    // match where the cards stand. Each card brings its own gap below it, so two floating cards
    // add 28 of gaps.
    const float gap = app.theme.floating_layout ? 14.0f : 0.0f;
    float h = 0;
    if (!app.library.import_jobs.empty()) h += import_progress_height(app) + gap;
    if (app.library.import_summary) h += summary_space(app, import_summary_layout(app, page, pad)) + gap;
    return h;
}

void import_cards(App& app, toolkit::UiContext& ui, const ImRect& page, const ImRect& rest, float pad) {
    if (app.library.import_jobs.empty() && !app.library.import_summary) return;
    const float gap = app.theme.floating_layout ? 14.0f : 0.0f;
    std::optional<SummaryLayout> summary;
    // Measured once here, then used both for the placement and for the drawing, so the two cannot
    // differ within a frame.
    if (app.library.import_summary) summary = import_summary_layout(app, page, pad);
    const float progress_h = import_progress_height(app);
    const float summary_h = summary ? summary_space(app, *summary) : 0.0f;
    const float total = (progress_h > 0 ? progress_h + gap : 0) + (summary ? summary_h + gap : 0);
    // Cards taller than the body start at its top, below the toolbar, and the child window then
    // cuts off their lower end.
    const float top = std::max(rest.Max.y - total, rest.Min.y);
    // Holds the cards' upper edge for this frame. library_body resets it first, so it stays unset
    // when the early return above is taken.
    app.library.import_cards_top = top;
    // A window of their own, begun after the body's, so they are drawn over
    // it and take the pointer from the cards beneath.
    ImGui::SetCursorScreenPos(ImVec2(page.Min.x, top));
    ImGui::BeginChild(
        "import-cards", ImVec2(page.GetWidth(), rest.Max.y - top), false,
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Replaces the child window's clip with the whole page, not intersected with it, so the
    // floating cards' shadows can spread past the child's edges.
    ImGui::PushClipRect(page.Min, page.Max, false);
    float y = top;
    if (progress_h > 0) {
        import_progress_card(app, ui, page, y, pad);
        // Uses the height measured before the card was drawn, so pressing Clear does not shift the
        // summary within the same frame.
        y += progress_h + gap;
    }
    if (summary) import_summary_card(app, *summary, page, y);
    ImGui::PopClipRect();
    ImGui::EndChild();
}

// ---------------------------------------------------------------- scroll areas

// A vertical scroll area over `area` whose content is `height` tall. The
// body gets the content rectangle (moving with the scroll) and the visible
// part. `target` (from the offset of the previous frame) scrolls it.
// What lies over the bottom of a scroll area: `reserve` is room after the
// content, so its last rows can scroll clear of it, which shrinks only as
// far as the offset allows, so its going moves nothing; nothing of the
// content is drawn below `clip_bottom`.
struct AreaCover {
    float reserve = 0;
    float clip_bottom = 0;
};

// A list whose query changed starts at its top (`from_top`).
template <typename Body, typename Target>
void scroll_area(const char* id, const ImRect& area, float content_height, const AreaCover& cover,
                 bool from_top, Target target, Body body) {
    if (area.GetWidth() <= 0 || area.GetHeight() <= 0) return;
    ImGui::SetCursorScreenPos(area.Min);
    // Must precede BeginChild to count for this frame. A negative x leaves the horizontal scroll
    // as it is.
    if (from_top) ImGui::SetNextWindowScroll(ImVec2(-1, 0));
    ImGui::BeginChild(id, area.GetSize(), false, ImGuiWindowFlags_NoBackground);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImGuiID last_key = ImGui::GetID("end-room");
    // How far the present offset reaches past the real content, that is, how much end room the
    // user is looking at.
    const float kept = std::max(ImGui::GetScrollY() + area.GetHeight() - content_height, 0.0f);
    // Room grows to the reserve at once but shrinks only as the user scrolls up. Take a view of
    // 500, content of 1000 and a reserve of 100, scrolled to 600. When the reserve drops to 0,
    // kept is 600 + 500 - 1000 = 100, so the room stays 100 and nothing jumps. At offset 540 it
    // falls to 40, and the smaller value is stored, so it cannot grow back without a new reserve.
    const float room = std::max(cover.reserve, std::min(kept, w->StateStorage.GetFloat(last_key, 0)));
    w->StateStorage.SetFloat(last_key, room);
    const float height = content_height + room;
    const float max_offset = std::max(height - area.GetHeight(), 0.0f);
    const float offset = std::clamp(ImGui::GetScrollY(), 0.0f, max_offset);
    // The target sees an offset already held to the current range and may answer with any value,
    // as the result is clamped too.
    if (std::optional<float> to = target(offset, area.GetHeight())) {
        // ImGui applies a new scroll position when the window is next begun, so this frame is
        // still drawn at the old offset and a repaint is requested to show the move.
        ImGui::SetScrollY(std::clamp(*to, 0.0f, max_offset));
        toolkit::request_repaint();
    }
    const float scroll = ImGui::GetScrollY();
    // The rectangle's height includes the end room, so its bottom is not the end of the last row
    // when cards are showing.
    const ImRect content(w->Pos.x, w->Pos.y - scroll, w->Pos.x + area.GetWidth(), w->Pos.y - scroll + height);
    // Intersected with the window's own clip. Only painting is cut at clip_bottom; the viewport
    // handed to the body is still the full area.
    ImGui::PushClipRect(w->Pos, ImVec2(w->Pos.x + area.GetWidth(), std::min(cover.clip_bottom, area.Max.y)),
                        true);
    body(content, ImRect(w->Pos, ImVec2(w->Pos.x + area.GetWidth(), w->Pos.y + area.GetHeight())));
    ImGui::PopClipRect();
    // The body may leave the cursor anywhere, so it goes back to the content's start. The dummy
    // then gives ImGui the full height, from which it derives the scroll range; without it the
    // area would not scroll to the end.
    ImGui::SetCursorScreenPos(content.Min);
    ImGui::Dummy(ImVec2(1, std::max(height, 1.0f)));
    ImGui::EndChild();
}

// ---------------------------------------------------------------- the bodies

void skeleton_body(App& app, const ImRect& rest) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect area(rest.Min.x + 16, rest.Min.y + 16, rest.Max.x - 16, rest.Max.y);
    toolkit::trace_mark("loading", area.Min, area.Max);
    const float W = area.GetWidth();
    // The placeholder counts below are fixed and take no account of the page's height, so whatever
    // runs past the body is clipped here.
    dl->PushClipRect(rest.Min, rest.Max, true);
    if (app.settings.view_mode == "list") {
        for (int i = 0; i < 12; ++i) {
            const float y = area.Min.y + 52.0f * float(i);
            paint_skeleton(dl, ImRect(area.Min.x, y, area.Max.x, y + 46), app.theme.corner_scale);
        }
    } else {
        const float g = std::round(14 * app.theme.density);
        // Fits as many columns as the preferred card width allows, at least one, then widens the
        // cards to fill the row. With W 800, card width 200 and a gap of 14, 814 / 214 gives 3
        // columns of (800 - 28) / 3, about 257.3 each.
        const int c = int(std::max(1.0f, std::floor((W + g) / (app.theme.card_width + g))));
        const float bw = (W - g * float(c - 1)) / float(c);
        for (int i = 0; i < 18; ++i) {
            const float x = area.Min.x + float(i % c) * (bw + g), y = area.Min.y + float(i / c) * (154 + g);
            paint_skeleton(dl, ImRect(x, y, x + bw, y + 154), app.theme.corner_scale);
        }
    }
    dl->PopClipRect();
}

// Resets the search and the duration together, then asks for the list again, since the sounds held
// were fetched for the old filters. The current view is left as it is.
void clear_filters(App& app) {
    app.library.search_text.clear();
    app.library.duration_filter = core::kAnyLength;
    request_sound_list(app);
}

void browse_all(App& app) {
    navigate(app, View::all());
}

void empty_body(App& app, const ImRect& rest) {
    // Held as a local copy, so the button's action below still matches the panel that was drawn
    // even though it changes app.
    const EmptyChoice e = empty_choice(app);
    ButtonSpec b{.label = e.button};
    if (e.action == EmptyChoice::Action::AddFiles) {
        b.kind = ButtonKind::Primary;
        b.icon = "upload";
    }
    EmptyStateSpec spec{.icon = e.icon, .title = e.title, .body = e.text, .button = b};
    if (!empty_state_panel(app.theme, rest, spec)) return;
    switch (e.action) {
        case EmptyChoice::Action::ClearFilters:
            clear_filters(app);
            break;
        case EmptyChoice::Action::BrowseAll:
            browse_all(app);
            break;
        case EmptyChoice::Action::AddFiles:
            choose_audio_files(app);
            break;
    }
}

void list_body(App& app, toolkit::UiContext& ui, const ImRect& rest, const AreaCover& cover) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A list is a grid of one column to whatever reads grid_columns, so each body sets it when
    // drawn.
    app.library.grid_columns = 1;
    // The header lies outside the scroll area, which starts at its lower edge, so the column names
    // stay put while the rows move.
    const ImRect header(rest.Min.x, rest.Min.y, rest.Max.x, rest.Min.y + 30);
    if (th.floating_layout) {
        paint_line(dl, ImVec2(header.Min.x + 20, header.Max.y - 0.5f),
                   ImVec2(header.Max.x - 20, header.Max.y - 0.5f), white(0.038f));
    } else {
        paint_rect(dl, header, th.surface_1, 0);
        paint_line(dl, ImVec2(header.Min.x, header.Max.y - 0.5f), ImVec2(header.Max.x, header.Max.y - 0.5f),
                   white(0.062f));
    }
    // Decided once from the page's width and passed to both the header and the rows, so the
    // WAVEFORM heading and its column come and go together.
    const bool wave = list_shows_waveform(rest.GetWidth());
    const RowLayout cols = list_row_layout(th.floating_layout, header, wave);
    const FontRef f = ui_font(FontFamily::Semibold, 10.5f);
    const float ty = header.GetCenter().y - f.size / 2;
    paint_text(dl, "NAME", f, th.text_4, ImVec2(cols.name.Min.x, ty));
    if (cols.waveform) paint_text(dl, "WAVEFORM", f, th.text_4, ImVec2(cols.waveform->Min.x, ty));
    // Set against the right edge of its column, unlike the other headings, which start at the
    // left.
    paint_text(dl, "TIME", f, th.text_4, ImVec2(cols.time.Max.x - text_width("TIME", f), ty));

    const float rh = list_row_height(th);
    const float height = rh * float(app.library.sounds.size());
    const ImRect area(rest.Min.x, header.Max.y, rest.Max.x, rest.Max.y);
    auto target = [&](float offset, float view) -> std::optional<float> {
        // Without a pending request the list never scrolls by itself, so the user can scroll away
        // from the selection.
        if (!app.library.scroll_to_selection || !app.library.selection.index) return std::nullopt;
        const float row_top = float(*app.library.selection.index) * rh;
        // A row even partly out of view is brought to the middle; a visible one causes no
        // movement. With rows 50 tall, a view of 400 and offset 0, row 10 starts at 500 and ends
        // at 550, past 400, so the new offset is 500 - 200 = 300.
        if (row_top < offset || row_top + rh > offset + view) return std::max(row_top - view / 2, 0.0f);
        return std::nullopt;
    };
    scroll_area("library-list", area, height, cover, app.library.list_from_top, target,
                [&](const ImRect& content, const ImRect& viewport) {
                    sound_list_body(app, ui, rh, wave, content, viewport);
                });
}

void grid_body(App& app, toolkit::UiContext& ui, const ImRect& rest, const AreaCover& cover) {
    const GridGeometry g = grid_geometry(app.theme, cards_have_second_line(app.settings), rest.GetWidth(),
                                         app.library.sounds.size());
    app.library.grid_columns = g.columns;
    auto target = [&](float offset, float view) -> std::optional<float> {
        if (!app.library.scroll_to_selection || !app.library.selection.index) return std::nullopt;
        // Whole-number division turns the index into a row; the 6 is the space above the first
        // row. With 4 columns, a gap of 14 and cards 154 tall, index 7 is in row 1, at 6 + 168 =
        // 174.
        const float row_top = 6 + float(*app.library.selection.index / g.columns) * (g.gap + g.card_height);
        // Unlike the list, the grid puts the row near the top of the view, with the same 6 above
        // it as the first row has.
        if (row_top < offset || row_top + g.card_height > offset + view) return std::max(row_top - 6, 0.0f);
        return std::nullopt;
    };
    scroll_area("library-grid", rest, g.content_height, cover, app.library.list_from_top, target,
                [&](const ImRect& content, const ImRect& viewport) {
                    card_grid_body(app, ui, g, content, viewport);
                });
}

}  // namespace

// ---------------------------------------------------------------- library_body

void library_body(App& app, toolkit::UiContext& ui, const Rect& region) {
    const ImRect page(region.left, region.top, region.right, region.bottom);
    // With no room nothing is drawn, and the one-frame requests at the end are not cleared, so
    // they wait for the next frame that has a page.
    if (page.GetWidth() <= 0 || page.GetHeight() <= 0) return;
    const float pad = page_side_margin(app.theme.density);
    // The toolbar is drawn first because its returned height fixes where the body begins.
    const float y = page.Min.y + library_toolbar(app, ui, page);
    const ImRect rest(page.Min.x, y, page.Max.x, page.Max.y);
    // The list is cut above the import cards (half their gap above them),
    // so none of it shows through or beside them.
    AreaCover cover{.reserve = import_cards_height(app, page, pad), .clip_bottom = rest.Max.y};
    // With the body ending at 800 and one floating card of 54, the reserve is 68: the card starts
    // at 732 and the list is cut at 725, half of the 14 gap above it. In the classic layout the
    // cut falls exactly on the cards' top edge.
    if (cover.reserve > 0)
        cover.clip_bottom = rest.Max.y - cover.reserve - (app.theme.floating_layout ? 7.0f : 0.0f);
    app.library.import_cards_top.reset();
    switch (body_state(app)) {
        case BodyState::Skeleton:
            skeleton_body(app, rest);
            break;
        // body_state returns Error only when library_error is set, which is what makes the
        // dereference for the note valid.
        case BodyState::Error: {
            EmptyStateSpec spec{
                .icon = "alert",
                .title = "Library unavailable",
                .body = "Hollowmere could not reach your local library. Your files have not been changed.",
                .note = *app.library.library_error,
                .error = true,
                .button = ButtonSpec{.label = "Try again", .icon = "loop"}};
            if (empty_state_panel(app.theme, rest, spec)) request_sound_list(app);
            break;
        }
        case BodyState::Empty:
            empty_body(app, rest);
            break;
        case BodyState::List:
            list_body(app, ui, rest, cover);
            break;
        case BodyState::Grid:
            grid_body(app, ui, rest, cover);
            break;
    }
    // Runs after the body in every state, so import progress and the summary show over the
    // skeleton, the error panel and the empty state too.
    import_cards(app, ui, page, rest, pad);
    // Both requests last for one drawn frame. They are cleared only after the body has read them,
    // and whichever body was shown, so one made while no list or grid is on screen is dropped.
    // Left set, they would pull the scroll back each frame.
    app.library.scroll_to_selection = false;
    app.library.list_from_top = false;
}

}  // namespace hm::app
