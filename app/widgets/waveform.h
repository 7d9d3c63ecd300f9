// The one waveform painter of the program (cards, rows, player bar, detail
// panel, the settings preview) in five styles, and the colours a sound's
// waveform takes from the waveformColor setting.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/widgets/colors.h"

namespace hm::app {

struct Theme;
struct AppSettings;

struct WaveformParams {
    std::optional<Color> unplayed_end;  // unplayed runs from `unplayed` (left) to this (right)
    std::optional<Color> played_end;
    std::string_view style = "bars";  // "bars", "mirror", "dots", "line", "smooth"; others draw bars
    std::span<const float> peaks;     // borrowed; may be empty
    float progress = 0;               // play position as a fraction of the duration
    float bar_width = 2;
    float bar_gap = 1.5f;
    Color played = kWhite;
    Color unplayed = kWhite;
    bool playhead = false;
};

struct WaveformColors {
    std::optional<Color> unplayed_end;
    Color unplayed;
    Color played;
    std::optional<Color> played_end;
};

// Paints into the rectangle, clipped to it and to the current clip.
void paint_waveform(ImDrawList* painter, const ImRect& rect, const WaveformParams& params);
WaveformColors waveform_colors(const Theme& theme, const AppSettings& settings, std::string_view category,
                               bool has_tints);
Color unplayed_color_at(const WaveformParams& params, float t);
Color played_color_at(const WaveformParams& params, float t);

// The geometry behind the painter, for its callers' tests and previews.
// Peaks normalised to the loudest: max((peak / max)^0.68, 0.04).
std::vector<float> normalised_peaks(std::span<const float> peaks);
struct WaveformColumn {
    float left = 0;
    float value = 0;  // the loudest normalised value of the column's samples
    bool played = false;
    Color color;  // the column colour (unplayed × 0.85, played × 1)
    Color base;   // before that factor
};
// The columns of "bars", "mirror" and "dots" (no columns for an empty rectangle).
std::vector<WaveformColumn> waveform_columns(const ImRect& rect, const WaveformParams& params,
                                             const std::vector<float>& values);
// The playhead's 1-point rectangle, when one is drawn.
std::optional<ImRect> waveform_playhead(const ImRect& rect, const WaveformParams& params);
// One line-style polyline (sign −1 upper, +1 lower).
std::vector<ImVec2> waveform_polyline(const ImRect& rect, const std::vector<float>& values, float sign);

}  // namespace hm::app
