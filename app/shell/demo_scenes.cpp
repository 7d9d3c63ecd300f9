// Demonstration scenes: HM_SCENE names a state the window puts itself into
// once its first data is there, so screenshots can show a page, a playing
// sound, a dialog, a menu or a panel without scripted clicks.
#include "app/audio/player.h"
#include "app/shell/app.h"
#include "app/shell/pages.h"
#include "app/shell/playback.h"

namespace hm::app {

void apply_demo_scene(App& app, toolkit::UiContext&) {
    if (app.demo_scene_request.empty()) return;
    if (!app.settings_loaded || library_list_loading(app)) return;
    const std::string scene = std::move(app.demo_scene_request);
    app.demo_scene_request.clear();
    std::optional<Sound> first;
    if (!library_sounds(app).empty()) first = library_sounds(app).front();
    if (scene == "settings") {
        navigate(app, View{View::Kind::Settings});
    } else if (scene == "converter") {
        navigate(app, View{View::Kind::Converter});
    } else if (scene == "list" || scene == "grid") {
        // Shown for this run only: not marked as a change, so never saved.
        app.settings.view_mode = scene;
    } else if (!first) {
        return;
    } else if (scene == "playing") {
        play_from_list(app, *first);
    } else if (scene == "confirm") {
        confirm_delete_sound(app, *first);
    } else {
        apply_page_demo_scene(app, scene, *first);
    }
}

}  // namespace hm::app
