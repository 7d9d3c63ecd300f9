// Files hovered over and dropped on the window: the hover raises the drop
// overlay (not on the settings page, nor for the window's own drag-out);
// dropped files go to the converter on its page, else into the library.
#include <algorithm>

#include "app/shell/app.h"
#include "app/shell/pages.h"
#include "app/toolkit/input.h"

namespace hm::app {

void route_hovered_and_dropped_files(App& app, toolkit::UiContext&) {
    const toolkit::RawInput& input = toolkit::frame_input();
    std::vector<std::string> hovered, dropped;
    // Paths stay the bytes they are: a name that is not UTF-8 (a file named
    // on another system) names no file once its bytes are replaced. Each
    // request sends such a path as its bytes, and shows it replaced.
    for (const auto& p : input.hovered_files)
        if (!p.empty()) hovered.push_back(p);
    for (const auto& p : input.dropped_files) dropped.push_back(p);

    if (app.view.kind == View::Kind::Settings) {
        app.drop_hover_active = false;
        return;
    }
    // Another program's drag tells no paths until the drop; it still counts.
    const bool outside = input.outside_drag;
    if (hovered.empty() && !outside) {
        app.drop_hover_active = false;
    } else if (own_drag_running(app)) {
        app.drop_hover_active = false;
    } else {
        app.drop_hover_active =
            outside || std::any_of(hovered.begin(), hovered.end(),
                                   [&](const std::string& p) { return !is_own_drag_file(app, p); });
    }
    if (dropped.empty()) return;
    app.drop_hover_active = false;
    if (app.view.kind == View::Kind::Converter) {
        std::erase_if(dropped, [&](const std::string& p) { return is_own_drag_file(app, p); });
        convert_dropped_files(app, std::move(dropped));
        return;
    }
    import_dropped_files(app, std::move(dropped));
}

}  // namespace hm::app
