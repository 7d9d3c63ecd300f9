// The audio player: the output with its main and preview channels, and the
// operations on them. What the App plays, and when, is the shell's
// (app/shell/playback.h). Everything here runs on the main thread;
// decoding runs on each channel's own thread and mixing in the output's
// callback (app/audio/audio_output.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_decoder.h"
#include "app/audio/audio_output.h"
#include "core/base/result.h"

namespace hm::app {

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

}  // namespace hm::app
