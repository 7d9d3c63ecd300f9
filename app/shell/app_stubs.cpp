// Stand-ins for operations of the widget kit, the player and the library
// browser. Whoever lands the real operation deletes its stand-in here.
#include "app/shell/app.h"

namespace hm::app {

void set_playback_queue(App& app, std::vector<int64_t> ids) { app.playback.queue = std::move(ids); }

void replace_current_sound(App& app, const Sound& sound) {
    if (app.playback.current && app.playback.current->id == sound.id) app.playback.current = sound;
}

std::optional<int64_t> current_sound_id(const App& app) {
    if (!app.playback.current) return std::nullopt;
    return app.playback.current->id;
}

}  // namespace hm::app
