/*
 * Plays audio files on two channels of one output, main and preview, with all state held in an
 * AudioPlayer. Starting a sound drops the channel of that kind, opens a decoder for the path,
 * hands it to the output and keeps the channel that comes back. Without an output the player still
 * exists, and starting a sound returns an error.
 */
#include "app/player.h"

#include <algorithm>
#include <cmath>

namespace hm::app {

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

core::Result<OpenedDecoder> open_decoder(AudioPlayer&, const std::string& path) {
    auto decoder = AudioDecoder::open(path);
    if (!decoder.ok()) return core::make_error(decoder.error());
    OpenedDecoder opened;
    // Read while the result still holds the decoder, which the next line moves out.
    opened.duration = decoder.value()->total_duration();
    opened.decoder = std::move(decoder.value());
    return opened;
}

core::Result<double> play_file(AudioPlayer& player, const std::string& path) {
    // Stopping comes first, so a failure further down leaves no main channel and a loaded duration
    // of 0. An unknown duration is also returned as 0.
    stop_main_sink(player);
    auto opened = open_decoder(player, path);
    if (!opened.ok()) return core::make_error(opened.error());
    double duration = opened->duration.value_or(0.0);
    if (!player.output) return core::make_error(player.output_error.value_or("No audio output"));
    auto channel = player.output->start_channel(AudioOutput::kMain, std::move(opened->decoder), player.volume, 0.0);
    if (!channel.ok()) return core::make_error("Could not decode " + path + ": " + channel.error());
    channel->set_paused(false);
    player.main_channel.emplace(std::move(channel.value()));
    player.loaded_duration = duration;
    return duration;
}

core::Result<void> start_preview(AudioPlayer& player, const std::string& path, float volume, double start) {
    stop_preview(player);
    auto opened = open_decoder(player, path);
    if (!opened.ok()) return core::make_error(opened.error());
    // Checked after the decoder is opened, so a file that cannot be opened gives its own error
    // even without an output.
    if (!player.output) return core::make_error("No audio output");
    // A start the file cannot seek to leaves the preview at its beginning.
    double from = std::isfinite(start) && start > 0 ? start : 0.0;
    auto channel = player.output->start_channel(AudioOutput::kPreview, std::move(opened->decoder), volume, from);
    if (!channel.ok()) return core::make_error("Could not decode " + path + ": " + channel.error());
    channel->set_paused(false);
    player.preview_channel.emplace(std::move(channel.value()));
    return {};
}

void stop_preview(AudioPlayer& player) { player.preview_channel.reset(); }

void stop_main_sink(AudioPlayer& player) {
    player.main_channel.reset();
    player.loaded_duration = 0.0;
}

std::optional<double> preview_position(AudioPlayer& player) {
    if (!player.preview_channel || player.preview_channel->empty()) return std::nullopt;
    return player.preview_channel->position();
}

void set_volume(AudioPlayer& player, float v) {
    // std::clamp would let NaN through, because every comparison with it is false.
    if (std::isnan(v)) v = 0.0f;
    // Kept even when nothing plays, as play_file passes it to the next channel. A preview keeps
    // the volume it was started with.
    player.volume = std::clamp(v, 0.0f, 1.0f);
    if (player.main_channel) player.main_channel->set_volume(player.volume);
}

}  // namespace hm::app
