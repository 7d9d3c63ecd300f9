// The player bar, the detail panel and the trim strip draw a sound's peaks
// through the kit's one waveform painter; this is the shape they call it in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/colors.h"

namespace hm::app {

class App;

struct SoundWaveColors {
    Color played, unplayed;
};

SoundWaveColors sound_waveform_colors(const App& app, const std::string& category);
void paint_sound_waveform(ImDrawList* painter, const ImRect& rect, const std::string& style,
                          const std::optional<std::vector<float>>& peaks, float progress, float bar_width, float gap,
                          bool playhead, const SoundWaveColors& colors);

}  // namespace hm::app
