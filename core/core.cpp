/*
 * Builds the application's paths from the environment and only then, on request, makes them
 * absolute. HOLLOWMERE_HOME replaces the root under the home folder, and every path but the user's
 * Downloads folder hangs from that root.
 */
#include "core/core.h"

#include <cstdlib>

#include "core/safety.h"

namespace hm::core {

std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string("/");
}

static std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

DataPaths data_paths() {
    DataPaths p;
    const char* override_root = std::getenv("HOLLOWMERE_HOME");
    // A variable set to nothing still counts as set: the root is then empty and join gives
    // relative paths such as "data".
    p.root = override_root ? std::string(override_root) : join(home_folder(), "Hollowmere");
    p.data_dir = join(p.root, "data");
    p.db_path = join(p.data_dir, "hollowmere.db");
    p.library_dir = join(p.root, "sfx-library");
    p.downloads_dir = join(p.root, "downloads");
    p.tools_dir = join(p.root, "tools");
    p.settings_path = join(p.root, "settings.json");
    p.user_downloads_dir = join(home_folder(), "Downloads");
    return p;
}

DataPaths absolute_data_paths(DataPaths p) {
    // Absolute paths stay untouched.
    for (std::string* path : {&p.root, &p.data_dir, &p.db_path, &p.library_dir, &p.downloads_dir, &p.tools_dir,
                              &p.settings_path, &p.user_downloads_dir})
        if (path->empty() || path->front() != '/') *path = normalize_path(".", *path);
    return p;
}

}  // namespace hm::core
