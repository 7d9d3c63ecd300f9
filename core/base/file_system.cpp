/*
 * Wraps stat, lstat and folder creation so that callers get a plain bool or a Result. The three
 * tests answer false when the call fails for whatever reason, so a path that may not be searched
 * looks like one with nothing there.
 */
#include "core/base/file_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/base/json.h"

namespace hm::core {

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

bool exists_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entry_exists_without_following_links(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<void> make_folder(const std::string& path) {
    std::error_code ec;
    // An existing folder returns false without setting ec, so ec alone decides success.
    std::filesystem::create_directories(path, ec);
    if (ec) return make_error(ec.message());
    return {};
}

std::string errno_text(int error) {
    return valid_utf8(std::generic_category().message(error));
}

}  // namespace hm::core
