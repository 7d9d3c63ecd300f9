// The library page's regions: the card grid and its cards, the list rows,
// the toolbar, the content area with its states, and the sidebar's list.
// Each region is one module of app/library; the page's entry points and the
// pure layout and state rules they share are declared here, so tests can
// check them without a window. The detail panel, menu, player bar, imports,
// keyboard map, hover preview, drag-out and replies have headers or files
// of their own.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app.h"
#include "core/db/sound_query.h"

namespace hm::app {

// ---------------------------------------------------------------- entry points

// The page's body inside the page frame's area, and the sidebar's list.
void library_body(App& app, toolkit::UiContext& ui, const Rect& area);
void sidebar_panel(App& app, toolkit::UiContext& ui, bool rail);

// Applies a reply of the library's kinds (the sound list, categories,
// collections, single-sound edits, file and link imports); false, and
// nothing changed, for another page's.
bool handle_library_response(App& app, RouterReply& reply);

// One navigation row of the sidebar, the full available width: its leading
// mark is an icon (another while active) or a colour dot.
struct SidebarMark {
    std::string icon;
    std::optional<std::string> active_icon;
    std::optional<Color> dot;
};
Response sidebar_row(App& app, toolkit::UiContext& ui, std::string_view identity, const SidebarMark& mark,
                     std::string_view label, int64_t count, bool active, bool rail);

// ---------------------------------------------------------------- list filters (list_filters.cpp)

// The search text trimmed of Unicode white space is empty.
bool search_is_blank(const std::string& text);
// A length filter or a search (not blank) narrows the list; the category
// does not count.
bool filters_active(const App& app);
// Asks for the sound list of the current view, filters and sort; with the
// categories, after an import (the sounds new to the list are marked). The
// registration offers them to the shell and the other pages as
// reload_sounds and reload_sounds_and_categories.
void request_sound_list(App& app);
void request_sound_list_and_categories(App& app);
// The list the page asks for: the current view, filters and sort.
core::SoundQuery shown_list_filter(const App& app);
// Drops the fresh-sound marks older than 1.9 s.
void expire_fresh_sounds(App& app);

// ---------------------------------------------------------------- grid (cards.cpp)

struct GridGeometry {
    float gap = 14;
    float pad = 20;
    size_t columns = 1;
    float card_width = 190;
    float card_height = 154;
    size_t rows = 0;
    float content_height = 0;
};

// Cards are taller when they show a second line (badges or tags).
bool cards_have_second_line(const AppSettings& settings);
GridGeometry grid_geometry(const Theme& theme, bool second_line, float width, size_t count);

// Lays out and paints the visible rows of cards. `content` is the whole
// scrolled content (its top moves with the scroll), `viewport` the visible
// part of it, both in screen points.
void card_grid_body(App& app, toolkit::UiContext& ui, const GridGeometry& grid, const ImRect& content,
                    const ImRect& viewport);
void sound_card(App& app, toolkit::UiContext& ui, const ImRect& rect, const Sound& sound, size_t index,
                float fade);

// Input shared by cards and rows: hover preview, drag-out arming, click to
// select / mark / open, secondary click for the menu.
void handle_card_input(App& app, const Response& response, const Sound& sound, size_t index,
                       bool over_button);

// Sends the negated favourite flag; the list changes when the reply lands.
void toggle_favorite(App& app, const Sound& sound);
// A heart click: sparkles for a new favourite, then the toggle.
void favorite_clicked(App& app, const Sound& sound, ImVec2 centre);
// The menu for a sound at `anchor` (a button's corner or the pointer).
void open_sound_menu(App& app, const Sound& sound, ImVec2 anchor);
// The pointer position when known, else `fallback`.
ImVec2 pointer_or(ImVec2 fallback);
// The arrival ring's progress 0..1 for a sound that appeared at `arrived`.
float arrival_progress(const App& app, double arrived);

// ---------------------------------------------------------------- list (list_rows.cpp)

struct RowLayout {
    std::optional<ImRect> waveform;
    ImRect grip, play, name, time, actions;
};

float list_row_height(const Theme& theme);
bool list_shows_waveform(float width);
RowLayout list_row_layout(bool floating, const ImRect& row, bool show_waveform);
void sound_list_body(App& app, toolkit::UiContext& ui, float row_height, bool show_waveform,
                     const ImRect& content, const ImRect& viewport);

// ---------------------------------------------------------------- toolbar (toolbar.cpp)

// The band's height for the current header style and filters, at a band
// width (a band too narrow for one row of controls takes two).
float toolbar_height(const App& app, float band_width = std::numeric_limits<float>::infinity());
// Whether a band this wide puts the search field on a row of its own.
bool toolbar_stacked(const App& app, float band_width);
// Draws the band at the top of `page`; returns its height.
float library_toolbar(App& app, toolkit::UiContext& ui, const ImRect& page);
std::string_view sort_label(const View& view, std::string_view key);
std::string page_title(const App& app);
std::string count_text(const App& app);
// Whether a list has answered since the start: until then the page knows
// no count and no empty state.
bool list_answered(const App& app);
// Width of a toolbar dropdown that shows `label` whole.
float dropdown_width_for(std::string_view label);
float search_field_width(float band_width, float right_edge, float title_start);
// The search field's inner parts: the editable text, and at its right end
// the clear button (with text) or the shortcut badge (without).
struct SearchFieldParts {
    ImRect edit;
    std::optional<ImRect> clear, badge;
};
SearchFieldParts search_field_parts(const ImRect& field, bool has_text, float badge_text_width);

// ---------------------------------------------------------------- content (content.cpp)

enum class BodyState { Skeleton, Error, Empty, List, Grid };
BodyState body_state(const App& app);

struct EmptyChoice {
    std::string icon, title, text, button;
    enum class Action { ClearFilters, BrowseAll, AddFiles } action = Action::BrowseAll;
};
EmptyChoice empty_choice(const App& app);

struct SummaryText {
    std::string title, detail;
    bool clean = true;  // no detail lines: the green form
};
SummaryText import_summary_text(const std::vector<FileImportResult>& results);

// ---------------------------------------------------------------- sidebar (sidebar.cpp)

std::string sidebar_active_key(const App& app);
float sidebar_row_height(const Theme& theme);

// Upper case with a hair space between characters (section titles).
std::string spaced_title(std::string_view title);

}  // namespace hm::app
