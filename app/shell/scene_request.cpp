// HM_SCENE: the state a screenshot or demonstration run puts the window in,
// applied once, as soon as the settings and the first list have arrived.
#include "app/shell/app.h"

namespace hm::app {

void apply_scene_request(App& app, toolkit::UiContext&) {
    if (app.scene_request.empty() || !app.settings_loaded || app.list_loading) return;
    const std::string scene = std::move(app.scene_request);
    app.scene_request.clear();
    if (scene == "settings") app.view = View{View::Kind::Settings};
    else if (scene == "converter") app.view = View{View::Kind::Converter};
    else if (scene == "list") app.settings.view_mode = "list";
    else if (scene == "grid") app.settings.view_mode = "grid";
}

}  // namespace hm::app
