// The player bar: what plays, the transport, times, a waveform that seeks,
// volume, loop and close.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace hm::app {

class App;
struct Theme;
namespace toolkit {
class UiContext;
struct Frame;
}  // namespace toolkit

// The frame phase that draws the bar while a sound is loaded.
void paint_player_bar(App& app, toolkit::UiContext& ui, toolkit::Frame& frame);

struct PlayerBarLayout {
    float gap = 10;
    ImRect title;  // the now-playing area (reveals the file)
    ImRect tile;
    ImRect previous, play, next, close, loop;
    std::optional<ImRect> volume_slider;
    std::optional<ImRect> volume_icon;
    float elapsed_right = 0;          // right edge of the elapsed time
    std::optional<float> total_left;  // left edge of the total time
    std::optional<ImRect> seek;       // the waveform, when wide enough
};

// The bar's parts for its rectangle; `under_window_buttons` is the bar at
// the window's top-left corner, `floating` the floating layout.
PlayerBarLayout player_bar_layout(const ImRect& bar, bool floating);

}  // namespace hm::app
