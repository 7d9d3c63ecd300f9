// The library page's state, as the App holds it: the records of its panels
// and menu, of the drag-out and the hover preview, and the page's own record. The
// operations on them are declared by the page's modules.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library/text_standins.h"
#include "app/shell/reply_records.h"
#include "core/db/duration_filters.h"
#include "core/db/sort_keys.h"

namespace hm::app {

struct ContextMenu {
    Sound sound;
    ImVec2 position{0, 0};
    double opened_at = 0;
};

// The detail panel's edit state. Name and description hold the editor's
// form of the text (see text_standins.h); the rest is as stored.
struct DetailEdit {
    Sound sound;
    std::string name, category, description;
    std::vector<std::string> tags;
    std::string new_tag;
    std::optional<std::string> save_error;
    std::optional<std::string> trim_error;
    double trim_start = 0;
    double trim_end = 0;
    std::optional<double> trim_preview_end;
    double opened_at = 0;
    bool dirty = false;
    bool saving = false;
    bool saved = false;
    bool trim_expanded = false;
    // The body opens each sound at its top, not where the previous one was
    // scrolled to; lowered once the body has been placed.
    bool scroll_to_top = true;
    // What the save in flight sent, so its reply replaces only the buffers
    // that still hold it.
    struct Sent {
        std::string name, category, description;
        std::vector<std::string> tags;
    };
    std::optional<Sent> sent;
    TextStandIns stand_ins;
};

struct ImportSummary {
    std::vector<FileImportResult> results;
    double shown_at = 0;
};

struct DragOutState {
    std::optional<std::string> pending_path;
    std::optional<std::string> active_path;
    std::shared_ptr<std::mutex> shared_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::string>> shared_path = std::make_shared<std::optional<std::string>>();
    std::shared_ptr<std::atomic<bool>> drag_ended = std::make_shared<std::atomic<bool>>(false);
};

enum class HoverPhase { None, Waiting, Playing };

// The hover preview of cards and rows.
struct HoverPreview {
    int64_t sound_id = 0;
    double started_at = 0;  // frame time at which the pointer came to the sound
    HoverPhase phase = HoverPhase::None;
};

// The selected sound by its list position, and the sounds picked with
// Ctrl-click.
struct SoundSelection {
    std::optional<size_t> index;
    // The selected sound while the list shown leaves it out (a search that
    // does not match it): it takes its mark back when a list has it again.
    std::optional<int64_t> hidden_id;
    std::set<int64_t> ids;
};

// The library page's own record: the library's loaded data and the list
// query that fills it, selection, panels, menu, imports and hover preview.
struct LibraryPageState {
    // ---- the loaded library data, as the page's replies applied it
    std::vector<Sound> sounds;  // of the last accepted list reply, in its order
    int64_t total_count = 0;    // all matches, not only the loaded ones
    // Raised by each list request; a reply of another generation is dropped.
    uint64_t list_generation = 0;
    bool list_loading = true;
    // The query of the request in flight and of the list on screen: a list
    // that answers another query than the one shown starts at its top.
    std::string list_query, shown_query;
    bool list_from_top = false;                // the next body drawn starts at its top
    std::optional<std::string> library_error;  // why the last list request failed
    std::set<int64_t> known_sound_ids;         // of the last accepted list reply
    std::map<int64_t, double> fresh_sounds;    // sound id → frame time it appeared after an import
    // The next list reply marks the ids it did not know as fresh.
    bool highlight_new_sounds = false;
    std::vector<CategoryInfo> categories;
    bool categories_answered = false;  // none are known before the first reply
    int64_t category_total_count = 0;
    std::vector<Collection> collections;

    // ---- the list query (with the App's category_filter, which navigate
    // sets together with the view)
    std::string search_text;
    std::string sort_key{core::kDefaultSort.key};             // a key of core::kSortKeys
    core::DurationFilter duration_filter = core::kAnyLength;  // a row of core::kDurationFilters

    // ---- list and keyboard
    SoundSelection selection;
    size_t grid_columns = 1;  // of the last grid layout, for the arrow keys
    bool scroll_to_selection = false;
    bool search_focus_requested = false;
    ImGuiID search_edit_id = 0;  // the search field's edit, as last drawn
    std::optional<ContextMenu> context_menu;
    std::optional<DetailEdit> detail;
    HoverPreview hover_preview;
    // Peaks of the playing card moved by its "dance", rebuilt each frame.
    std::vector<float> dancing_peaks;

    // ---- imports
    std::vector<ImportJob> import_jobs;
    // The links of each import request in flight, in sending order.
    std::deque<std::vector<std::string>> pending_link_batches;
    std::map<std::string, double> import_polled_at;
    std::set<std::string> import_polls_in_flight;
    std::map<std::string, double> import_done_at;
    std::optional<ImportSummary> import_summary;
    // The top of the import cards over the page's bottom, as last drawn.
    std::optional<float> import_cards_top;
    bool file_import_busy = false;

    // ---- the Import popover
    bool import_popover_open = false;
    bool import_link_mode = false;
    std::string import_link_text;
    // The link field gave up the keyboard last frame: it does not take it
    // straight back, so the user can leave it.
    bool import_link_left_field = false;

    // ---- the sidebar
    bool categories_expanded = true;
    bool collections_expanded = true;
    std::optional<std::string> new_collection_name;  // none: not editing
    // The active row's rectangle of the previous frame, relative to the
    // list's scrolled content, so the pill glides after a scroll.
    std::optional<ImRect> sidebar_active_row;
};

}  // namespace hm::app
