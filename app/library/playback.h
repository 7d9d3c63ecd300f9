// What the App plays (its `playback` and `hover_preview` over its `audio`):
// the operations of the player bar, the cards, rows and panels, and the two
// frame phases of the player.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hm::core {
struct Sound;
}

namespace hm::app {

class App;
using Sound = core::Sound;
namespace toolkit {
class UiContext;
}

// The player's queue and its current sound.
void set_playback_queue(App& app, std::vector<int64_t> ids);
void replace_current_sound(App& app, const Sound& sound);
std::optional<int64_t> current_sound_id(const App& app);

void stop_playback(App& app);
void toggle_playback(App& app);
void play_sound(App& app, const Sound& sound, bool report);
void play_from_list(App& app, const Sound& sound);
void play_neighbour(App& app, int offset);
void seek_to(App& app, double t);
// 0..1: the sound's loudness at the play position, smoothed over 0.12 s.
float playback_level(App& app);

// Frame phases: the player tick, then the hover preview. ui may be null
// (tests); with it they ask for the frames they need.
void player_tick(App& app, toolkit::UiContext* ui);
void update_hover_preview(App& app, toolkit::UiContext* ui);

// The card and row side of the hover preview: call hovered every frame the
// pointer is over the sound, left once it is no longer.
void hover_preview_hovered(App& app, int64_t sound_id);
void hover_preview_left(App& app, int64_t sound_id);

}  // namespace hm::app
