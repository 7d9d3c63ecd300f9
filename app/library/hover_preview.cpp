// The hover preview of cards and rows, over the audio player's preview
// channel: two seconds of a sound after the pointer has rested on it for
// half a second.
#include "app/library/hover_preview.h"

#include <algorithm>

#include "app/shell/app.h"
#include "app/toolkit/context.h"

namespace hm::app {

void update_hover_preview(App& app, toolkit::UiContext* ui) {
    HoverPreview& hp = app.library.hover_preview;
    if (!app.settings.hover_preview) {
        if (hp.phase != HoverPhase::None) {
            hp.phase = HoverPhase::None;
            stop_preview(app.audio);
        }
        return;
    }
    double age = app.frame_time - hp.started_at;
    switch (hp.phase) {
        case HoverPhase::None:
            break;
        case HoverPhase::Waiting:
            if (age >= 0.5) {
                const PlaybackState& pb = app.playback;
                bool is_playing = pb.playing && pb.current && pb.current->id == hp.sound_id;
                if (!is_playing) {
                    auto found = std::find_if(app.sounds.begin(), app.sounds.end(),
                                              [&](const Sound& s) { return s.id == hp.sound_id; });
                    if (found != app.sounds.end()) (void)start_preview(app.audio, found->filepath, 0.4f, 0.0);
                }
                hp.phase = HoverPhase::Playing;
                // The stop at 2.5 s needs a frame then, whatever else moves
                // (in an idle window nothing else asks for one).
                if (ui) ui->request_repaint_after(std::clamp(2.5 - age, 0.0, 0.1));
            } else if (ui) {
                ui->request_repaint_after(0.06);
            }
            break;
        case HoverPhase::Playing:
            if (age >= 2.5)
                stop_preview(app.audio);
            else if (ui)
                ui->request_repaint_after(0.1);
            break;
    }
}

void hover_preview_hovered(App& app, int64_t sound_id) {
    HoverPreview& hp = app.library.hover_preview;
    if (hp.phase != HoverPhase::None && hp.sound_id == sound_id) return;
    stop_preview(app.audio);
    hp.sound_id = sound_id;
    hp.started_at = app.frame_time;
    hp.phase = HoverPhase::Waiting;
}

void hover_preview_left(App& app, int64_t sound_id) {
    HoverPreview& hp = app.library.hover_preview;
    if (hp.sound_id != sound_id || hp.phase == HoverPhase::None) return;
    stop_preview(app.audio);
    hp.phase = HoverPhase::None;
}

}  // namespace hm::app
