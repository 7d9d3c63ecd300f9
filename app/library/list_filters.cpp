// The library list's filters and the favourite toggle. The list request and
// its replies live in app/shell (reload_sounds, handle_response).
#include "app/library/library.h"
#include "app/shell/app.h"
#include "app/shell/api.h"
#include "core/js.h"

namespace hm::app {

bool search_is_blank(const std::string& text) { return core::js_trim(text).empty(); }

bool filters_active(const App& app) { return app.library.duration_filter != "all" || !search_is_blank(app.library.search_text); }

void toggle_favorite(App& app, const Sound& sound) {
    api::set_favorite(app.backend, sound.id, !sound.is_favorite);
}

}  // namespace hm::app
