// What the App plays: the queue and the current sound over the audio
// player's main channel, and the player tick of the frame update.
#include "app/shell/playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"

namespace hm::app {

namespace {

void report_playback_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void set_playback_queue(App& app, std::vector<int64_t> ids) {
    app.playback.queue = std::move(ids);
}

void replace_current_sound(App& app, const Sound& sound) {
    if (app.playback.current && app.playback.current->id == sound.id) app.playback.current = sound;
}

std::optional<int64_t> current_sound_id(const App& app) {
    if (!app.playback.current) return std::nullopt;
    return app.playback.current->id;
}

void stop_playback(App& app) {
    stop_main_sink(app.audio);
    PlaybackState& pb = app.playback;
    pb.current.reset();
    pb.playing = false;
    pb.position = 0;
    pb.duration = 0;
}

void toggle_playback(App& app) {
    PlaybackState& pb = app.playback;
    if (!pb.current) return;
    auto& channel = app.audio.main_channel;
    if (pb.playing) {
        if (channel) channel->set_paused(true);
        pb.playing = false;
        return;
    }
    if (channel && !channel->empty()) {
        channel->set_paused(false);
        pb.playing = true;
        return;
    }
    // No channel, or the sound has finished: start it again from the top.
    auto r = play_file(app.audio, pb.current->filepath);
    if (r.ok()) {
        pb.duration = r.value();
        pb.playing = true;
    } else {
        report_playback_error(r.error());
    }
}

void play_sound(App& app, const Sound& sound, bool report) {
    PlaybackState& pb = app.playback;
    set_volume(app.audio, pb.volume);
    auto r = play_file(app.audio, sound.filepath);
    if (r.ok()) {
        pb.duration = r.value();
        pb.playing = true;
    } else {
        report_playback_error(r.error());
        pb.playing = false;
        pb.duration = 0;
    }
    pb.position = 0;
    if (report && sound.id > 0) api::sound_played(app.backend, sound.id);
    pb.current = sound;  // also after a failure: the bar shows it with a Play button
}

void play_from_list(App& app, const Sound& sound) {
    std::vector<int64_t> ids;
    const std::vector<Sound>& sounds = library_sounds(app);
    ids.reserve(sounds.size());
    for (const Sound& s : sounds) ids.push_back(s.id);
    app.playback.queue = std::move(ids);
    if (app.playback.current && app.playback.current->id == sound.id) {
        toggle_playback(app);
        return;
    }
    Sound copy = sound;
    play_sound(app, copy, true);
}

void play_neighbour(App& app, int offset) {
    PlaybackState& pb = app.playback;
    if (!pb.current || pb.queue.empty()) return;
    auto it = std::find(pb.queue.begin(), pb.queue.end(), pb.current->id);
    if (it == pb.queue.end()) return;
    auto j = static_cast<int64_t>(it - pb.queue.begin()) + offset;
    if (j < 0 || j >= static_cast<int64_t>(pb.queue.size())) return;  // no wrap-around
    int64_t id = pb.queue[static_cast<size_t>(j)];
    const std::vector<Sound>& sounds = library_sounds(app);
    auto found = std::find_if(sounds.begin(), sounds.end(), [&](const Sound& s) { return s.id == id; });
    if (found == sounds.end()) return;
    Sound copy = *found;
    play_sound(app, copy, true);
}

void seek_to(App& app, double t) {
    PlaybackState& pb = app.playback;
    auto& channel = app.audio.main_channel;
    bool was_playing = pb.playing;
    if (!channel) {
        pb.position = t;
        pb.playing = false;  // nothing can be playing without a channel
        return;
    }
    if (channel->empty() && pb.current) {
        auto r = play_file(app.audio, pb.current->filepath);
        if (!r.ok()) {
            // The old channel is gone with the reload: nothing plays any more.
            pb.position = t;
            pb.playing = false;
            return;
        }
        channel->set_paused(true);
    }
    channel->seek(std::isnan(t) ? 0.0 : std::max(t, 0.0));
    if (!was_playing) channel->set_paused(true);
    pb.position = t;
    // The shown state follows the channel: a finished sound reloaded here
    // stays paused at the new place even if the tick had not yet seen it end.
    pb.playing = !channel->is_paused();
}

float playback_level(App& app) {
    const PlaybackState& pb = app.playback;
    float target = 0.0f;
    if (pb.current && pb.playing && pb.duration > 0 && pb.current->waveform_data &&
        !pb.current->waveform_data->empty()) {
        const auto& peaks = *pb.current->waveform_data;
        float m = std::max(0.01f, *std::max_element(peaks.begin(), peaks.end()));
        size_t n = peaks.size();
        auto ratio = static_cast<float>(pb.position / pb.duration);
        float at = std::trunc(static_cast<float>(n) * ratio);
        size_t i = at > 0 ? std::min(n - 1, static_cast<size_t>(std::min(at, static_cast<float>(n)))) : 0;
        float v = std::clamp(peaks[i] / m, 0.0f, 1.0f);
        if (std::isnan(v)) v = 0.0f;
        target = std::pow(v, 0.7f);
    }
    static const ImGuiID id = toolkit::anim_id("playback-level");
    return toolkit::animate_value(id, target, 0.12);
}

void player_tick(App& app, toolkit::UiContext* ui) {
    PlaybackState& pb = app.playback;
    if (!pb.current || !pb.playing) return;
    if (auto error = take_open_error(app.audio)) {
        // The file could not be opened: told as a failed play is.
        report_playback_error(*error);
        pb.playing = false;
        pb.position = 0;
        pb.duration = 0;
        return;
    }
    bool ended = false;
    auto& channel = app.audio.main_channel;
    if (channel) {
        if (channel->empty()) {
            ended = true;
            if (pb.looping) {
                auto r = play_file(app.audio, pb.current->filepath);
                if (!r.ok()) {
                    // Shown as stopped, the sound still current, rather than
                    // "playing" with nothing playing.
                    report_playback_error(r.error());
                    pb.playing = false;
                }
            } else {
                pb.playing = false;
            }
            pb.position = 0;
        } else {
            pb.position = channel->position();
        }
    } else {
        pb.position = 0;
        pb.playing = false;  // the state follows the channel
    }
    if (!ended && pb.duration <= 0) pb.duration = app.audio.loaded_duration;
    if (ui) ui->request_repaint();
}

}  // namespace hm::app
