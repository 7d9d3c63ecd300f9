// The library list's filters. The list request is the shell's
// (reload_sounds); its replies are applied in library_replies.cpp.
#include "app/library/library_page.h"
#include "app/shell/app.h"
#include "core/js.h"

namespace hm::app {

bool search_is_blank(const std::string& text) {
    return core::js_trim(text).empty();
}

bool filters_active(const App& app) {
    return app.library.duration_filter != "all" || !search_is_blank(app.library.search_text);
}

}  // namespace hm::app
