// What the App plays (its `playback` over its `audio`): the record of the
// current sound and its queue, the operations of the player bar, the pages'
// cards, rows, panels and downloads, and the player's frame phase.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/shell/reply_records.h"

namespace hm::app {

class App;
namespace toolkit {
class UiContext;
}

// What is playing (the player works on it).
struct PlaybackState {
    std::vector<int64_t> queue;
    std::optional<Sound> current;
    double position = 0;
    double duration = 0;
    float volume = 0.8f;
    bool playing = false;
    bool looping = false;
};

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

// The frame phase of the player. ui may be null (tests); with it it asks for
// the frames it needs.
void player_tick(App& app, toolkit::UiContext* ui);

}  // namespace hm::app
