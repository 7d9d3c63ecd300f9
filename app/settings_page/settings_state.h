// The settings page's own state record, held by the App. The busy flags of
// the library tools and their notice stay on the App: the shell's reply
// handling lowers and sets them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/settings.h"

namespace hm::app {

struct SettingsPageState {
    // ---- navigation and the scroll-spy
    std::string active_section;                            // marked in the navigation
    std::optional<std::string> scroll_target;              // after a navigation click
    std::vector<std::pair<std::string, float>> section_tops;  // recorded by the last frame
    std::map<std::string, double> section_reveal;          // time each section was first drawn
    float scroll_offset = 0;
    float scroll_extent = 0;  // height of the visible part of the scroll area

    // ---- the sections
    std::optional<AppSettings> looks_undo;  // before a look or "Surprise me"
    std::optional<std::string> custom_color_draft;
    std::string archive_import_mode;  // "merge" or "replace"; "merge" from the first visit
    double playground_started_at = 0;
};

}  // namespace hm::app
