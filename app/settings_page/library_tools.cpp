#include "app/settings_page/library_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "core/js.h"

namespace hm::app {

std::optional<std::string> archive_read_error(const std::string& path) {
    // Non-blocking, so a FIFO in the archive's place cannot hold the frame.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return core::valid_utf8(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0)
        error = core::valid_utf8(std::strerror(errno));
    else if (S_ISDIR(st.st_mode))
        error = core::valid_utf8(std::strerror(EISDIR));
    else if (!S_ISREG(st.st_mode))
        error = std::string("not a file");
    ::close(fd);
    return error;
}

void start_library_normalization(App& app) {
    app.settings_page.normalizing = true;
    api::normalize_library(app.backend);
}

void start_library_archive_import(App& app, const std::string& path, const std::string& mode) {
    // Whether the archive can be read is known before anything starts; the
    // bytes themselves are read by the worker, so a large archive does not
    // hold up a frame. A second start while one runs is queued like the
    // first: the library refuses a second archive import at once, and that
    // answer comes back as the reply like any other.
    if (auto unreadable = archive_read_error(path)) {
        app.settings_page.library_tools_notice =
            Toast{ToastKind::Error, "Could not read the archive: " + *unreadable};
        return;
    }
    app.settings_page.importing_archive = true;
    try {
        api::import_archive(app.backend, path, mode);
    } catch (const std::exception& e) {
        app.settings_page.importing_archive = false;
        app.settings_page.library_tools_notice =
            Toast{ToastKind::Error, "Could not start the archive import: " + core::valid_utf8(e.what())};
    }
}

}  // namespace hm::app
