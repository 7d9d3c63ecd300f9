// The audio player: the output with its main and preview channels, and the
// operations the pages call on it. Everything here runs on the main thread;
// decoding runs on each channel's own thread and mixing in the output's
// callback (app/audio/audio_output.h).
#pragma once

#include "app/audio/audio_decoder.h"
#include "app/audio/audio_output.h"
#include "core/result.h"

#include <memory>
#include <optional>
#include <string>

namespace hm::app {

class App;
struct Sound;
namespace toolkit {
class UiContext;
}

struct AudioPlayer {
    AudioPlayer() = default;
    AudioPlayer(AudioPlayer&&) = default;
    // The old channels must go before the output they play on.
    AudioPlayer& operator=(AudioPlayer&& other) noexcept;

    // "No audio output: {}" when the default output could not be opened.
    std::optional<std::string> output_error;
    // Declared before the channels, so the channels go first when dropped.
    std::unique_ptr<AudioOutput> output;
    std::optional<PlaybackChannel> main_channel;
    std::optional<PlaybackChannel> preview_channel;
    double loaded_duration = 0.0;  // seconds of the file on the main channel
    float volume = 1.0f;           // gain of every new main channel
};

// Opens the default output; on failure keeps the error and goes on silent.
AudioPlayer open_audio_player();

struct OpenedDecoder {
    std::unique_ptr<AudioDecoder> decoder;
    std::optional<double> duration;  // seconds, when the file states it
};

// "Could not open {}: {}" / "Could not decode {}: {}".
core::Result<OpenedDecoder> open_decoder(AudioPlayer& player, const std::string& path);
// Starts the file from its beginning on a new main channel; its duration in
// seconds (0 when unknown) or the error.
// The file is opened and probed on the channel's thread: errors that need
// the open ("Could not decode {}: {}") and the duration come later, through
// take_open_error(); what a look at the path tells comes at once.
core::Result<double> play_file(AudioPlayer& player, const std::string& path);
core::Result<void> start_preview(AudioPlayer& player, const std::string& path, float volume, double start);
// The main channel's open failure, once (the channel is dropped with it);
// otherwise takes the opened file's duration into loaded_duration.
std::optional<std::string> take_open_error(AudioPlayer& player);
void stop_preview(AudioPlayer& player);
void stop_main_sink(AudioPlayer& player);
std::optional<double> preview_position(AudioPlayer& player);
void set_volume(AudioPlayer& player, float v);

// ---- hover preview state (the App's `hover_preview`)

enum class HoverPhase { None, Waiting, Playing };

struct HoverPreview {
    int64_t sound_id = 0;
    double started_at = 0;  // frame time at which the pointer came to the sound
    HoverPhase phase = HoverPhase::None;
};

// ---- playback operations on the App (its `playback` and `audio`)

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
