// Stand-ins for operations of the widget kit, the player and the library
// browser. Whoever lands the real operation deletes its stand-in here.
#include "app/shell/app.h"

namespace hm::app {

void refresh_detail_sound(App& app, const Sound& sound, bool forced) {
    if (!app.detail || app.detail->sound.id != sound.id) return;
    DetailEdit& d = *app.detail;
    d.sound = sound;
    if (forced) {
        d.trim_start = 0;
        d.trim_end = sound.duration;
        return;
    }
    if (!d.saving && d.dirty) return;
    d.name = sound.name;
    d.category = sound.category;
    d.description = sound.description.value_or("");
    d.tags.clear();
    for (size_t i = 0; i < sound.tags.size(); ++i) d.tags += (i ? ", " : "") + sound.tags[i];
    d.trim_end = std::min(d.trim_end, sound.duration);
    if (d.saving) {
        d.saving = false;
        d.saved = true;
    }
}

void set_playback_queue(App& app, std::vector<int64_t> ids) { app.playback.queue = std::move(ids); }

void replace_current_sound(App& app, const Sound& sound) {
    if (app.playback.current && app.playback.current->id == sound.id) app.playback.current = sound;
}

std::optional<int64_t> current_sound_id(const App& app) {
    if (!app.playback.current) return std::nullopt;
    return app.playback.current->id;
}

}  // namespace hm::app
