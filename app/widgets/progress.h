// Painters of things being imported, converted or waited for: the done
// mark, dashed drop-zone border, determinate and indeterminate bars, the
// spinner and the frosted overlay card (the icon tile is in widgets.h).
// They keep no state; the animated ones ask for the next frame while drawn.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/widgets/colors.h"
#include "app/widgets/theme.h"

namespace hm::app {

void paint_done_check(ImDrawList* painter, float brightness, float cx, float cy, double seconds_since_done);
void paint_dashed_border(ImDrawList* painter, const ImRect& rect, Color color, float corner);
void paint_progress_bar(ImDrawList* painter, const Theme& theme, const ImRect& rect, float fraction);
void paint_indeterminate_bar(ImDrawList* painter, const Theme& theme, const ImRect& rect);
void fill_bar_segment(ImDrawList* painter, const Theme& theme, const ImRect& rect);
// `raw` is the colour as set (before brightness): below HSV value 0.35 the
// spinner turns white so it stays visible.
void paint_spinner(ImDrawList* painter, Color color, Rgb raw, float cx, float cy, float size);
// The spinner's turning quarter arc alone, in `color`, without the faint ring.
void paint_spinner_arc(ImDrawList* painter, Color color, ImVec2 centre, float size);
void paint_overlay_card(ImDrawList* painter, const Theme& theme, std::string_view icon,
                        std::optional<std::pair<std::string_view, std::string_view>> texts, bool compact,
                        float cx, float cy);

// The same with the centre as a point.
inline void paint_done_check(ImDrawList* painter, float brightness, ImVec2 centre,
                             double seconds_since_done) {
    paint_done_check(painter, brightness, centre.x, centre.y, seconds_since_done);
}
inline void paint_spinner(ImDrawList* painter, Color color, Rgb raw, ImVec2 centre, float size) {
    paint_spinner(painter, color, raw, centre.x, centre.y, size);
}
inline void paint_overlay_card(ImDrawList* painter, const Theme& theme, std::string_view icon,
                               std::optional<std::pair<std::string_view, std::string_view>> texts,
                               bool compact, ImVec2 centre) {
    paint_overlay_card(painter, theme, icon, texts, compact, centre.x, centre.y);
}

// Geometry of the painters, for tests.
// The sliding segment of the indeterminate bar at time `t` (seconds),
// before clipping to the track.
std::pair<float, float> indeterminate_segment(float left, float width, double t);
// The pieces of the dashed outline: each (start, end) point pair drawn.
std::vector<std::pair<ImVec2, ImVec2>> dashed_border_pieces(const ImRect& rect, float corner);

}  // namespace hm::app
