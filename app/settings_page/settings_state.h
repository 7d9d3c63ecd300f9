// The settings page's own state record, held by the App: its navigation and
// scroll-spy, what its sections keep between frames, and the library tools'
// busy flags and notice, which the page's own replies (tools_replies.cpp)
// lower and set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/app_settings.h"
#include "app/widgets/widgets.h"

namespace hm::app {

// The library-wide tools of the page whose results come back as its notice.
enum class SettingsTool : uint8_t { None, Normalize, Scan, AddFiles, Export, ArchiveImport };

// Where the notice is drawn: under the card whose button gave it, in page
// order, so a result comes into view where the user acted and moves nothing
// above it. `PageTop` serves a notice no press on the page asked for.
enum class NoticeSpot : uint8_t { PageTop, AudioTools, ImportBackup, ArchiveImport };

struct NoticePlacement {
    SettingsTool pressed = SettingsTool::None;  // the tool the user last pressed
    bool awaiting = false;                      // its result has not come yet
    bool saw_busy = false;                      // its busy state was seen while awaiting
    NoticeSpot spot = NoticeSpot::PageTop;      // where the current notice goes
    // The notice as last seen, to tell a new result from the one shown.
    bool seen = false;
    uint8_t seen_kind = 0;
    std::string seen_text;
    // What the last frame drew: where, and the height it took with its gap.
    bool drawn = false;
    NoticeSpot drawn_spot = NoticeSpot::PageTop;
    float drawn_height = 0;
};

struct SettingsPageState {
    // ---- navigation and the scroll-spy
    std::string active_section;                               // marked in the navigation
    std::optional<std::string> scroll_target;                 // after a navigation click
    std::vector<std::pair<std::string, float>> section_tops;  // recorded by the last frame
    std::map<std::string, double> section_reveal;             // time each section was first drawn
    float scroll_offset = 0;
    float scroll_extent = 0;  // height of the visible part of the scroll area
    // The offset the mark was last placed at (by the scroll-spy, or where a
    // navigation click settled): the mark stays on what the user is looking
    // at until the user scrolls away from it (a notice or a result that
    // grows the page moves nothing and keeps the mark).
    std::optional<float> marked_offset;

    // ---- the sections
    std::optional<AppSettings> looks_undo;  // before a look or "Surprise me"
    std::optional<std::string> custom_color_draft;
    std::string archive_import_mode;  // "merge" or "replace"; "merge" from the first visit
    double playground_started_at = 0;

    // ---- the library tools: the result line and what is in flight
    std::optional<Toast> library_tools_notice;  // normalise, duplicate scan, export, imports
    bool normalizing = false;
    bool scanning_duplicates = false;
    bool exporting = false;
    bool importing_archive = false;  // an archive import, or "Add MP3 files"
    NoticePlacement notice;          // where library_tools_notice is drawn
};

}  // namespace hm::app
