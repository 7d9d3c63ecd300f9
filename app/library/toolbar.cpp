// The library toolbar: title and count, view switch, sort and length menus,
// Import with its popover, the search field, and the second row of filter
// chips. Controls are registered before the band's drag strip, so they take
// the pointer ahead of it.
#include <algorithm>
#include <cmath>

#include "app/library/imports.h"
#include "app/library/library_page.h"
#include "app/shell/page_frame.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/icons.h"
#include "core/base/text_rules.h"
#include "core/import/importer.h"

namespace hm::app {

namespace {

// A band too narrow for one row puts the search field and Import on a row
// of their own, this far below the first.
constexpr float kStackedRowStep = 40;

bool second_row_shown(const App& app) {
    const std::string trimmed = core::js_trim(app.library.search_text);
    return filters_active(app) || core::is_youtube_url(trimmed);
}

float title_start(const App& app, const ImRect& page) {
    return page.Min.x + page_title_inset(app);
}

void clear_search(App& app) {
    app.library.search_text.clear();
    app.library.search_focus_requested = true;
    request_sound_list(app);
}

// The popover that the Import button opens, right-aligned with it.
void import_popover(App& app, toolkit::UiContext& ui, const ImRect& import_button) {
    const float width = app.library.import_link_mode ? 320.0f : 264.0f;
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID height_key = ImHashStr("import-popover-height");
    const float height = store->GetFloat(height_key, 120.0f);
    const ImVec2 pos(import_button.Max.x - width, import_button.Max.y + 8);
    const FrameStyle style = popup_frame(app.theme.brightness, app.theme.corner_scale);
    toolkit::begin_layer(toolkit::Layer::Menu, "import-popover", pos, ImVec2(width, height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    paint_frame(dl, style, ImRect(pos, ImVec2(pos.x + width, pos.y + height)));
    dl->PopClipRect();
    ImGui::SetCursorScreenPos(ImVec2(pos.x + style.inner_margin, pos.y + style.inner_margin));
    ImGui::BeginGroup();
    add_sounds_popover(app, ui, width - 2 * style.inner_margin);
    ImGui::EndGroup();
    const float used = ImGui::GetItemRectSize().y + 2 * style.inner_margin;
    toolkit::end_layer();
    if (std::fabs(used - height) > 0.5f && used > 2 * style.inner_margin) {
        store->SetFloat(height_key, used);
        ui.request_repaint();
    }
    const ImRect area(pos, ImVec2(pos.x + width, pos.y + height));
    const ImVec2 m = ImGui::GetIO().MousePos;
    for (int b = 0; b < 3; ++b) {
        if (ImGui::IsMouseClicked(b) && !area.Contains(m) && !import_button.Contains(m)) {
            app.library.import_popover_open = false;
            app.library.import_link_mode = false;
            app.library.import_link_text.clear();
            break;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- pure rules

std::string_view sort_label(const View& view, std::string_view key) {
    const core::SortKey* entry = core::find_sort_key(key);
    if (!entry) return core::kDefaultSort.label;
    if (view.kind == View::Kind::Recent && !entry->recent_label.empty()) return entry->recent_label;
    return entry->label;
}

// The dropdown's label may take its width less 38, so the label is shown whole.
float dropdown_width_for(std::string_view label) {
    return std::ceil(text_width(label, ui_font(FontFamily::Medium, 12.5f))) + 38;
}

float toolbar_height(const App& app, float band_width) {
    const bool compact = app.settings.header_style == "compact";
    const float stacked = toolbar_stacked(app, band_width) ? kStackedRowStep : 0.0f;
    return (compact ? 56.0f : 74.0f) + stacked + (second_row_shown(app) ? 34.0f : 0.0f);
}

float search_field_width(float band_width, float right_edge, float start) {
    const float preferred = band_width > 1100 ? 260.0f : 220.0f;
    return std::max(std::min(preferred, right_edge - start - 200), 120.0f);
}

SearchFieldParts search_field_parts(const ImRect& field, bool has_text, float badge_text_width) {
    const float cy = field.GetCenter().y;
    SearchFieldParts p;
    float edit_right = field.Max.x - 30;
    if (has_text) {
        const float cx = field.Max.x - 17;
        p.clear = ImRect(cx - 13, cy - 13, cx + 13, cy + 13);
    } else {
        // The hint stops short of the shortcut badge at the right end.
        const float w = std::max(26.0f, std::ceil(badge_text_width) + 10);
        p.badge = ImRect(field.Max.x - 8 - w, cy - 9, field.Max.x - 8, cy + 9);
        edit_right = p.badge->Min.x - 6;
    }
    p.edit = ImRect(field.Min.x + 33, cy - 9, std::max(edit_right, field.Min.x + 34), cy + 9);
    return p;
}

std::string page_title(const App& app) {
    if (!app.category_filter.empty()) return app.category_filter;
    switch (app.view.kind) {
        case View::Kind::Favorites:
            return "Favorites";
        case View::Kind::Recent:
            return "Recents";
        case View::Kind::Collection:
            for (const Collection& c : app.library.collections)
                if (c.id == app.view.collection_id) return c.name;
            return "Collection";
        default:
            return "All Sounds";
    }
}

std::string count_text(const App& app) {
    const int64_t loaded = int64_t(app.library.sounds.size());
    if (loaded < app.library.total_count)
        return std::to_string(loaded) + " of " + std::to_string(app.library.total_count) + " sounds";
    if (app.library.total_count == 1) return "1 sound";
    return std::to_string(app.library.total_count) + " sounds";
}

// ---------------------------------------------------------------- the band

namespace {

ButtonSpec import_spec(const App& app) {
    return ButtonSpec{.label = "Import",
                      .kind = ButtonKind::Primary,
                      .busy = import_jobs_active(app.library.import_jobs),
                      .icon = "upload",
                      .trailing_icon = "chevron-down",
                      .tooltip = "Import audio"};
}

const char* const kSearchHint = "Search sounds";
const char* const kSearchBadge = "Ctrl K";

FontRef title_font(bool compact) {
    return ui_font(FontFamily::Bold, compact ? 17.0f : 24.0f);
}

FontRef count_font() {
    return ui_font(FontFamily::Semibold, 11);
}

float count_pill_width(const std::string& count) {
    return std::min(text_width(count, count_font()), 150.0f) + 16;
}

// The narrowest search field whose hint still reads whole beside the
// shortcut badge.
float search_field_least_width() {
    const FontRef kf = ui_font(FontFamily::Semibold, 10);
    const float badge = std::max(26.0f, std::ceil(text_width(kSearchBadge, kf)) + 10);
    return 33 + std::ceil(text_width(kSearchHint, ui_font(FontFamily::Proportional, 12.5f))) + 6 + badge + 8;
}

// From the right limit to the left end of the length filter: the view
// switch, the sort menu and the length filter with their gaps.
float pickers_width(const App& app) {
    return 77 + dropdown_width_for(sort_label(app.view, app.library.sort_key)) + 5.25f +
           dropdown_width_for(app.library.duration_filter.label);
}

}  // namespace

bool toolbar_stacked(const App& app, float band_width) {
    if (!std::isfinite(band_width)) return false;
    const float start = page_title_inset(app);
    const float limit = band_width - page_side_margin(app.theme.density);
    // One row holds, right to left, the pickers, the divider, Import and
    // the search field, then the title and its count: only when all of them
    // read whole there. The count keeps room for five digits, so a list that
    // grows does not change the band under the pointer.
    const float field_right = limit - pickers_width(app) - 7 - 8 - button_size(import_spec(app)) - 7;
    const float field_w = search_field_width(band_width, field_right, start);
    const float count_w = std::max(count_pill_width(count_text(app)), count_pill_width("00000 sounds"));
    const float title_w = text_width(page_title(app), title_font(app.settings.header_style == "compact"));
    return field_w < search_field_least_width() || field_right - field_w - start < title_w + 10 + count_w + 8;
}

namespace {

// Where the band's parts sit, worked out once per frame.
struct ToolbarRow {
    float top = 0;     // top of the control row
    float centre = 0;  // its vertical centre
    float limit = 0;   // right end of the controls
    float start = 0;   // left end of the title
    float bottom = 0;  // bottom of the last row of controls (the search row of a stacked band)
};

void paint_classic_band(const Theme& th, ImDrawList* dl, const ImRect& band) {
    paint_rect(dl, band, fade_color_if(th.animated_background, th.surface_1, 0.86f), 0);
    paint_line(dl, ImVec2(band.Min.x, band.Max.y - 0.5f), ImVec2(band.Max.x, band.Max.y - 0.5f),
               white(0.062f));
}

// The grid / list switch; a change is saved like any setting.
void view_mode_switch(App& app, const ToolbarRow& row) {
    ImGui::SetCursorScreenPos(ImVec2(row.limit - 70, row.centre - 16));
    const std::vector<SegmentedOption> modes = {{"grid", "Grid view", std::string("grid")},
                                                {"list", "List view", std::string("list")}};
    if (auto mode =
            segmented_control(app.theme, "view-mode", modes, app.settings.view_mode, 70, true, true)) {
        change_settings(app, [&](AppSettings& s) { s.view_mode = *mode; });
    }
}

// The sort menu ending at `right`; returns its left edge.
float sort_menu(App& app, const ToolbarRow& row, float right) {
    std::vector<DropdownOption> sorts;
    for (const core::SortKey& entry : core::kSortKeys)
        sorts.push_back({std::string(entry.key), std::string(sort_label(app.view, entry.key))});
    const std::string sort_text(sort_label(app.view, app.library.sort_key));
    const float sort_w = dropdown_width_for(sort_text);
    ImGui::SetCursorScreenPos(ImVec2(right - sort_w, row.centre - 16));
    // A key outside the table reads "Newest" in every view (a value that
    // matches no option is shown as it stands, and marks no row).
    const bool known_sort = core::find_sort_key(app.library.sort_key) != nullptr;
    if (auto chosen = dropdown(app.theme, "sort", sorts, known_sort ? app.library.sort_key : sort_text,
                               sort_w, false)) {
        app.library.sort_key = *chosen;
        request_sound_list(app);
    }
    return right - sort_w;
}

// The length filter ending at `right`, lit while it filters; returns its left edge.
float length_filter(App& app, const ToolbarRow& row, float right) {
    const core::DurationFilter& shown = app.library.duration_filter;
    std::vector<DropdownOption> lengths;
    for (const core::DurationFilter& entry : core::kDurationFilters)
        lengths.push_back({std::string(entry.key), std::string(entry.label)});
    const float len_w = dropdown_width_for(shown.label);
    ImGui::SetCursorScreenPos(ImVec2(right - len_w, row.centre - 16));
    if (auto chosen = dropdown(app.theme, "length", lengths, std::string(shown.key), len_w,
                               shown.key != core::kAnyLength.key)) {
        if (const core::DurationFilter* entry = core::find_duration_filter(*chosen)) {
            app.library.duration_filter = *entry;
            request_sound_list(app);
        }
    }
    return right - len_w;
}

// The Import button ending at `right`; a click opens or closes its popover.
ImRect import_button(App& app, float centre, float right) {
    const ButtonSpec import = import_spec(app);
    const float import_w = button_size(import);
    const ImRect import_rect(right - import_w, centre - 16, right, centre + 16);
    // Busy only shows the spinner: the button stays usable, so the
    // click is read from the area rather than from the painted button.
    Response ir = interact(import_rect, ImHashStr("toolbar-import"), Sense::Click);
    paint_button(import, app.theme, import_rect, ir);
    if (ir.clicked) {
        app.library.import_popover_open = !app.library.import_popover_open;
        app.library.import_link_mode = false;
        app.library.import_link_text.clear();
    }
    return import_rect;
}

// The shortcut badge at the right end of an empty search field.
void search_shortcut_badge(const Theme& th, ImDrawList* dl, const ImRect& badge, const char* hint,
                           FontRef kf) {
    const float c = badge.GetCenter().y;
    const float corner = std::min({std::max(th.corner_scale * 6, 0.0f), 60.0f, 9.0f});
    paint_rect(dl, badge, white(0.06f), corner);
    stroke_rect(dl, badge, white(0.062f), corner);
    const float tw = text_width(hint, kf);
    paint_text(dl, hint, kf, th.text_4, ImVec2(badge.GetCenter().x - tw / 2, c - kf.size / 2));
}

// The search field over `field`, editing `search_text`; every change
// reloads the list.
void search_field(App& app, const ImRect& field) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float C = field.GetCenter().y, r = th.corner_scale, b = th.brightness;
    const ImGuiID fid = ImHashStr("library-search-focus");
    const bool had_focus = ImGui::GetStateStorage()->GetBool(fid, false);
    const double span = std::max(0.16 * th.speed, 0.0001);
    const float f = toolkit::animate_bool(child_id(fid, "f"), had_focus, span);
    const float k = std::min({std::max(r * 16, 0.0f), 60.0f, 16.0f});
    if (f > 0) {
        stroke_rect(dl, ImRect(field.Min.x - 3, field.Min.y - 3, field.Max.x + 3, field.Max.y + 3),
                    tint_or_white(th.accent_rgb, b, 0.16f * f), k + 3, 3);
        paint_accent_glow(dl, th, field, k, 0.5f * f);
    }
    paint_rect(dl, field, Color{0, 0, 0, uint8_t(std::round(51 + 15 * f))}, k);
    stroke_rect(dl, field, mix(white(0.115f), tint_or_white(th.accent_rgb, b, 0.5f), f), k);
    const ImVec2 ic(field.Min.x + 17.5f, C);
    paint_icon(dl, ImRect(ic.x - 7.5f, ic.y - 7.5f, ic.x + 7.5f, ic.y + 7.5f), "search",
               mix(th.text_4, th.text_2, f), 15);
    const bool take_focus = app.library.search_focus_requested;
    app.library.search_focus_requested = false;
    // The clear button (or the shortcut badge) sits at the right end;
    // the edit and its hint stop short of it.
    const FontRef kf = ui_font(FontFamily::Semibold, 10);
    const SearchFieldParts parts =
        search_field_parts(field, !app.library.search_text.empty(), text_width(kSearchBadge, kf));
    if (parts.clear) {
        IconButtonSpec spec{.icon = "close", .tooltip = "Clear search", .icon_size = 12.0f, .small = true};
        if (icon_button(spec, th, *parts.clear, ImHashStr("clear-search")).clicked) clear_search(app);
    } else if (parts.badge) {
        search_shortcut_badge(th, dl, *parts.badge, kSearchBadge, kf);
    }
    const ImRect& edit_box = parts.edit;
    const FontRef sf = ui_font(FontFamily::Proportional, 12.5f);
    const std::string hint = truncate_text(kSearchHint, sf, edit_box.GetWidth());
    const std::string before = app.library.search_text;
    const Response edit = edit_text(th, "library-search", app.library.search_text, hint, edit_box, field, sf,
                                    false, take_focus);
    app.library.search_edit_id = edit.id;
    const bool focused = GImGui->ActiveId == edit.id;
    ImGui::GetStateStorage()->SetBool(fid, focused);
    if (app.library.search_text != before) request_sound_list(app);
}

// The page title and, when it fits before `right` (the search field, or the
// pickers of a stacked band), the count pill.
void title_and_count(App& app, const ToolbarRow& row, float right, bool compact) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float C = row.centre, start = row.start;
    const FontRef tf = title_font(compact);
    const FontRef cf = count_font();
    // Before the first list has answered the count is not known: a
    // placeholder while it loads, nothing when it failed.
    const bool known = list_answered(app);
    const std::string count = known ? count_text(app) : std::string();
    const float pill_w = known ? count_pill_width(count) : 64.0f;
    // The title reads whole while it and the count fit; a longer one is cut
    // to leave the count its room, and however narrow the band it ends 8
    // before `right`: cut shorter, or left out when not even the "…" fits.
    const std::string name = page_title(app);
    const float room = right - 8 - start;
    float title_w = room;
    if (text_width(name, tf) + 10 + pill_w > room)
        title_w = std::min(std::max(room - 10 - pill_w, 60.0f), room);
    ImRect title(start, C, start, C);
    if (title_w >= text_width("\u2026", tf))
        title = paint_text_truncated(dl, name, tf, th.text_1, start, C, title_w);
    if (!known && !app.library.list_loading) return;
    const float pill_left = title.Max.x + 10;
    if (pill_left + pill_w + 8 <= right) {
        const float top = C - 10 + (compact ? 0.5f : 1.5f);
        const ImRect pill(pill_left, top, pill_left + pill_w, top + 20);
        if (!known) {
            paint_skeleton(dl, pill, std::min(th.corner_scale, 10.0f / 14));
            toolkit::trace_mark("loading", pill.Min, pill.Max);
            return;
        }
        const float corner = std::min({std::max(th.corner_scale * 10, 0.0f), 60.0f, 10.0f});
        paint_rect(dl, pill, white(0.06f), corner);
        stroke_rect(dl, pill, white(0.05f), corner);
        paint_text_truncated(dl, count, cf, th.text_3, pill.Min.x + 8, pill.GetCenter().y, pill_w - 15);
    }
}

// "Clear all": empties the search and the length filter, leaving the
// category and the sort order.
void clear_all_filters(App& app, float x, float y) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const FontRef f = ui_font(FontFamily::Medium, 11.5f);
    const float w = text_width("Clear all", f) + 4;
    Response cr = interact(ImRect(x, y, x + w, y + 24), ImHashStr("clear-all"), Sense::Click);
    paint_text(dl, "Clear all", f, cr.hovered ? th.text_1 : th.text_3, ImVec2(x + 2, y + 12 - f.size / 2));
    if (cr.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (cr.clicked) {
        app.library.search_text.clear();
        app.library.duration_filter = core::kAnyLength;
        app.library.search_focus_requested = true;
        request_sound_list(app);
    }
}

// The second row: the search and length chips, "Clear all", and "Import
// this link" for a typed YouTube link.
void filter_row(App& app, const ToolbarRow& row) {
    const Theme& th = app.theme;
    const std::string trimmed = core::js_trim(app.library.search_text);
    const float y = row.bottom + 12;
    float x = row.start;
    if (!trimmed.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        if (removable_chip(th, "chip-search", "search", trimmed, true, 190)) clear_search(app);
        x = ImGui::GetItemRectMax().x + 7;
    }
    if (app.library.duration_filter.key != core::kAnyLength.key) {
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        if (removable_chip(th, "chip-length", "clock", app.library.duration_filter.label, true, 190)) {
            app.library.duration_filter = core::kAnyLength;
            request_sound_list(app);
        }
        x = ImGui::GetItemRectMax().x + 7;
    }
    if (filters_active(app)) clear_all_filters(app, x, y);
    if (core::is_youtube_url(trimmed)) {
        ButtonSpec link{
            .label = "Import this link", .kind = ButtonKind::Primary, .small = true, .icon = "download"};
        ImGui::SetCursorScreenPos(ImVec2(row.limit - button_size(link), y + 12 - 14));
        if (button(link, th).clicked) {
            submit_link_import(app, trimmed);
            app.library.search_text.clear();
            request_sound_list(app);
        }
    }
}

}  // namespace

float library_toolbar(App& app, toolkit::UiContext& ui, const ImRect& page) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool compact = app.settings.header_style == "compact";
    const float height = toolbar_height(app, page.GetWidth());
    const float L = page.Min.x, T = page.Min.y, R = page.Max.x;
    const float pad = page_side_margin(th.density);
    ToolbarRow row;
    row.top = T + (compact ? 12.0f : 22.0f);
    row.centre = row.top + 16;
    row.limit = R - pad;
    row.start = title_start(app, page);
    const bool stacked = toolbar_stacked(app, R - L);
    row.bottom = row.top + 32 + (stacked ? kStackedRowStep : 0.0f);

    if (!th.floating_layout) paint_classic_band(th, dl, ImRect(L, T, R, T + height));

    // The controls from right to left, each placed beside the one before.
    view_mode_switch(app, row);
    const float sort_left = sort_menu(app, row, row.limit - 77);
    const float length_left = length_filter(app, row, sort_left - 5.25f);
    ImRect import_rect, field;
    if (!stacked) {
        const float divider_x = length_left - 7;
        paint_line(dl, ImVec2(divider_x - 0.5f, row.centre - 9), ImVec2(divider_x - 0.5f, row.centre + 9),
                   white(0.062f));
        import_rect = import_button(app, row.centre, divider_x - 8);
        const float right = import_rect.Min.x - 7;
        const float search_w = search_field_width(R - L, right, row.start);
        field = ImRect(right - search_w, row.centre - 16, right, row.centre + 16);
        title_and_count(app, row, field.Min.x, compact);
    } else {
        // The title and its count keep the first row with the pickers; the
        // search field takes the row below, as wide as Import leaves it.
        const float centre = row.bottom - 16;
        import_rect = import_button(app, centre, row.limit);
        field = ImRect(row.start, centre - 16, import_rect.Min.x - 7, centre + 16);
        title_and_count(app, row, length_left - 8, compact);
    }
    search_field(app, field);
    if (second_row_shown(app)) filter_row(app, row);

    // The popover goes above the page.
    if (app.library.import_popover_open) import_popover(app, ui, import_rect);

    // The band moves the window; registered last so every control above
    // keeps the pointer.
    window_drag_strip(ImRect(L, T, R, T + height), "toolbar-drag");
    return height;
}

}  // namespace hm::app
