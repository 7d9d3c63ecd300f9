/*
 * Starts, stops and reports on two sounds, a main one and a preview, that share one output.
 * Starting either drops its old channel, checks the path with stat, then gives the output a
 * function that opens the decoder on the channel's thread. A start therefore returns before the
 * open has succeeded or failed; for the main channel, take_open_error() must be called afterwards
 * to collect the failure or the duration. Without an output, starts return an error.
 */
#include "app/audio/player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace hm::app {

// Member-wise assignment would follow declaration order and replace the output first, while the
// old channels still hold a raw pointer to it. The moved channels stay valid because moving the
// unique_ptr leaves the output at its address.
AudioPlayer& AudioPlayer::operator=(AudioPlayer&& other) noexcept {
    if (this == &other) return *this;
    preview_channel.reset();
    main_channel.reset();
    output = std::move(other.output);
    main_channel = std::move(other.main_channel);
    preview_channel = std::move(other.preview_channel);
    output_error = std::move(other.output_error);
    loaded_duration = other.loaded_duration;
    volume = other.volume;
    return *this;
}

AudioPlayer open_audio_player() {
    AudioPlayer player;
    auto output = AudioOutput::open_default();
    if (output.ok()) {
        player.output = std::move(output.value());
    } else {
        player.output_error = "No audio output: " + output.error();
    }
    return player;
}

namespace {

// What can be told without opening the file: it is missing, a folder, or
// no regular file. Looking costs no wait; opening and probing it do, and
// run on the channel's thread.
std::optional<std::string> unplayable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "Could not open " + path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "Could not open " + path + ": " + std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "Could not open " + path + ": Not a regular file";
    return std::nullopt;
}

core::Result<PlaybackChannel> start_file_channel(AudioPlayer& player, AudioOutput::Slot slot,
                                                 const std::string& path, float volume, double start) {
    // The lambda copies the path because it runs on the channel's thread, possibly after the
    // caller's string is gone.
    auto channel = player.output->start_channel(
        slot, [path]() -> core::Result<std::unique_ptr<AudioDecoder>> { return AudioDecoder::open(path); },
        volume, start);
    if (!channel.ok()) return core::make_error("Could not decode " + path + ": " + channel.error());
    channel->set_paused(false);
    return channel;
}

}  // namespace

core::Result<double> play_file(AudioPlayer& player, const std::string& path) {
    stop_main_sink(player);
    if (auto why = unplayable_file(path)) return core::make_error(*why);
    if (!player.output) return core::make_error(player.output_error.value_or("No audio output"));
    auto channel = start_file_channel(player, AudioOutput::kMain, path, player.volume, 0.0);
    if (!channel.ok()) return core::make_error(channel.error());
    player.main_channel.emplace(std::move(channel.value()));
    // The length comes with the open, on the channel's thread.
    player.loaded_duration = 0.0;
    // Zero stands for "not known yet"; take_open_error() stores the real length later.
    return 0.0;
}

core::Result<void> start_preview(AudioPlayer& player, const std::string& path, float volume, double start) {
    stop_preview(player);
    if (auto why = unplayable_file(path)) return core::make_error(*why);
    if (!player.output) return core::make_error("No audio output");
    // A start the file cannot seek to leaves the preview at its beginning.
    double from = std::isfinite(start) && start > 0 ? start : 0.0;
    auto channel = start_file_channel(player, AudioOutput::kPreview, path, volume, from);
    if (!channel.ok()) return core::make_error(channel.error());
    player.preview_channel.emplace(std::move(channel.value()));
    return {};
}

std::optional<std::string> take_open_error(AudioPlayer& player) {
    if (!player.main_channel) return std::nullopt;
    auto error = player.main_channel->open_error();
    if (error) {
        // This destroys the channel, so the error is held in a local copy and a second call finds
        // no channel.
        stop_main_sink(player);
    } else if (auto d = player.main_channel->opened_duration(); d && player.loaded_duration <= 0) {
        player.loaded_duration = *d;
    }
    return error;
}

void stop_preview(AudioPlayer& player) {
    player.preview_channel.reset();
}

void stop_main_sink(AudioPlayer& player) {
    player.main_channel.reset();
    player.loaded_duration = 0.0;
}

std::optional<double> preview_position(AudioPlayer& player) {
    // A preview whose file failed to open also counts as empty, so it yields no position.
    if (!player.preview_channel || player.preview_channel->empty()) return std::nullopt;
    return player.preview_channel->position();
}

void set_volume(AudioPlayer& player, float v) {
    // NaN must go before the clamp, whose comparisons are false for it and would let it through.
    // Otherwise 1.7 becomes 1 and -0.2 becomes 0.
    if (std::isnan(v)) v = 0.0f;
    player.volume = std::clamp(v, 0.0f, 1.0f);
    if (player.main_channel) player.main_channel->set_volume(player.volume);
}

}  // namespace hm::app
