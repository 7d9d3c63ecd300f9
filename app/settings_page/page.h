// The settings page frame: header, centred column with the navigation of the
// nine sections, the scroll area that stacks them, and the scroll-spy.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::app {

class App;
struct Rect;
struct RouterReply;
namespace toolkit {
class UiContext;
}

// The page's entry point, drawn inside the page frame's area.
void settings_page(App& app, toolkit::UiContext& ui, const Rect& area);
// Applies a reply of the library tools' kinds (normalisation, duplicate
// scan, export, archive and file imports); false, and nothing changed, for
// another's.
bool handle_settings_page_response(App& app, RouterReply& reply);
// Marks the section `id` current and scrolls to it (the page is shown).
void show_settings_section(App& app, std::string_view id);

// The sections in page order: the one place their ids are spelled. Their
// cards are drawn by page.cpp's kSectionCards, in the same order.
struct SettingsSection {
    std::string_view id, title, icon, subtitle;
};
inline constexpr std::array<SettingsSection, 9> kSettingsSections{{
    {"looks", "Looks", "wand",
     "One click restyles everything. Mix and match afterwards — nothing is locked."},
    {"appearance", "Colour & type", "sliders", "Accent colours, typeface, surfaces, contrast and text size."},
    {"style", "Shape & glass", "collection", "Panels, corners, glass, glow and spacing."},
    {"library", "Library", "grid", "How sounds are presented in the grid and list."},
    {"layout", "Layout", "list", "Where the workspace furniture sits."},
    {"motion", "Motion", "loop", "Set “Speed” to Off to disable all non-essential movement."},
    {"scene", "Ambient scene", "shuffle",
     "A decorative animated backdrop. Entirely optional and off by default."},
    {"tools", "Audio tools", "waveform", "Batch operations across your library."},
    {"data", "Import & backup", "download", "Move audio in and out of Hollowmere."},
}};
bool is_settings_section(std::string_view id);
// The subtitle of a section; an unknown id reads as the last section's.
std::string_view section_subtitle(std::string_view id);

using SectionTops = std::vector<std::pair<std::string, float>>;

struct SettingsColumn {
    float column_width = 0, column_left = 0;
    float nav_width = 0;
    float content_left = 0, content_width = 0;
};
SettingsColumn settings_column(float page_left, float page_width);

// What a pending scroll target does this frame.
struct ScrollTargetStep {
    std::optional<float> scroll_to;
    bool clear = false;
};
ScrollTargetStep scroll_target_step(const SectionTops& tops, const std::string& target);

// The section the scroll position marks, or nothing when the active one stays.
std::optional<std::string> scroll_spy(const SectionTops& tops, float offset, float content_height,
                                      float viewport_height);

// Reveal progress of a section first seen at `revealed_at` (nullopt: never).
float reveal_progress(std::optional<double> revealed_at, double now, float speed);

}  // namespace hm::app
