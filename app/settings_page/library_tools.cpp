#include "app/settings_page/library_tools.h"

#include <functional>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "core/base/text_rules.h"

namespace hm::app {

namespace {

// Runs `send`, which queues the archive import's next step; a step that
// cannot be queued lowers the flag again and says so in the notice.
void queue_archive_step(App& app, const std::function<void()>& send) {
    try {
        send();
    } catch (const std::exception& e) {
        app.settings_page.importing_archive = false;
        app.settings_page.library_tools_notice =
            Toast{ToastKind::Error, "Could not start the archive import: " + core::valid_utf8(e.what())};
    }
}

}  // namespace

void start_library_normalization(App& app) {
    app.settings_page.normalizing = true;
    api::normalize_library(app.backend);
}

void start_library_archive_import(App& app, const std::string& path, const std::string& mode) {
    // The flag rises with the start, so the zone is busy (and takes no
    // second click) while the archive is looked at. A second start while one
    // runs is queued like the first: the library refuses a second archive
    // import at once, and that answer comes back as the reply like any
    // other.
    app.settings_page.importing_archive = true;
    queue_archive_step(app, [&] { api::check_archive(app.backend, path, mode); });
}

void import_checked_archive(App& app, const std::string& path, const std::string& mode) {
    // Raised again: another import's reply may have lowered it meanwhile.
    // The bytes are read by the worker, so a large archive does not hold up
    // a frame.
    app.settings_page.importing_archive = true;
    queue_archive_step(app, [&] { api::import_archive(app.backend, path, mode); });
}

}  // namespace hm::app
