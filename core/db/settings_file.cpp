// settings.json: reading it (a damaged file reads as empty and is kept
// aside before its first save) and saving a request's keys into it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "core/base/file_read.h"
#include "core/base/file_system.h"
#include "core/base/file_write.h"
#include "core/db/library.h"

namespace hm::core {

// Far above any settings file the program writes (300,000 keys take about
// 10 MB); a file past it is damaged or not ours, and is kept aside.
static constexpr size_t kSettingsFileLimit = 64u << 20;

// The stored object; `unreadable` tells a file that is there but holds no
// readable object (damaged, not UTF-8, not an object, too large, not a
// regular file, or with a value nested too deep) from a missing one.
static Json read_settings_object(const std::string& settings_path, bool& unreadable) {
    bool missing = false;
    auto text = read_regular_file(settings_path, kSettingsFileLimit, &missing);
    unreadable = !missing;
    if (!text.ok()) return Json::object();
    if (valid_utf8(text.value()) != text.value()) return Json::object();
    // A value nested past the bound reads as its default; the others stay,
    // and the file is still kept aside before its first save.
    bool dropped = false;
    Json value = parse_json_dropping_deep_values(text.value(), dropped);
    if (value.is_discarded() || !value.is_object()) return Json::object();
    unreadable = dropped;
    return value;
}

Json read_settings_file(const std::string& settings_path) {
    bool unreadable = false;
    return read_settings_object(settings_path, unreadable);
}

// The first save over an unreadable file would replace it wholesale; the
// user's old file is kept beside it, under a name of its own.
static void keep_unreadable_settings(const std::string& settings_path) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
    std::string aside = settings_path + ".unreadable-" + stamp;
    bool kept = true;
    for (int n = 1; ::link(settings_path.c_str(), aside.c_str()) != 0; ++n) {
        if (errno != EEXIST || n > 100) {
            // A copy reads the file: only of a regular one (a FIFO would
            // hold the save, a device would fill the disk).
            std::error_code ec;
            kept = std::filesystem::is_regular_file(std::filesystem::symlink_status(settings_path, ec)) &&
                   std::filesystem::copy_file(settings_path, aside, ec);
            break;
        }
        aside = settings_path + ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    if (kept)
        std::fprintf(stderr, "Hollowmere: %s could not be read; it is kept as %s\n", settings_path.c_str(),
                     aside.c_str());
}

// Sets each key of `body` in `current`: a stored key keeps its place, a new
// one goes last. One pass over each, whatever the number of stored keys.
static void merge_top_level_keys(Json& current, const Json& body) {
    auto& members = static_cast<Json::object_t::Container&>(current.get_ref<Json::object_t&>());
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    std::vector<std::pair<std::string, Json>> fresh;
    for (const auto& [key, value] : body.items()) {
        auto at = index.find(key);
        if (at != index.end()) {
            members[at->second].second = value;
        } else {
            fresh.emplace_back(key, value);
        }
    }
    // Appended only now: growing the vector would move the keys the index
    // views. The body's keys are distinct, so none is appended twice.
    for (auto& [key, value] : fresh) members.emplace_back(std::move(key), std::move(value));
}

// Writes the text to the temporary sibling and renames it over the file.
// The sibling is created afresh (a leftover, or a link planted there, is
// removed first and never followed); every failure removes it again.
static Result<void> write_settings_text(const std::string& temporary, const std::string& target,
                                        const std::string& text) {
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return make_error(errno_text(errno));
    if (auto written = write_new_file(temporary, text); !written.ok()) return make_error(written.error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return make_error(errno_text(error));
    }
    return {};
}

Result<Json> save_settings(const DataPaths& paths, const Json& body) {
    // Read, merge, write and rename form one step: two saves on two request
    // threads would otherwise share the temporary file or lose a key.
    static std::mutex save_mutex;
    std::lock_guard lock(save_mutex);

    bool unreadable = false;
    Json current = read_settings_object(paths.settings_path, unreadable);
    if (unreadable) keep_unreadable_settings(paths.settings_path);
    if (body.is_object()) merge_top_level_keys(current, body);

    std::filesystem::path target(paths.settings_path);
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return make_error(valid_utf8(ec.message()));
    }

    std::filesystem::path temporary = target;
    temporary.replace_extension(".json.tmp");
    std::string text = dump_pretty(current);
    if (auto written = write_settings_text(temporary.string(), target.string(), text); !written.ok())
        return make_error(written.error());
    // The answer is what the file now holds (text that was not UTF-8 is
    // stored with replacement characters).
    bool dropped = false;
    Json stored = parse_json_dropping_deep_values(text, dropped);
    return stored.is_discarded() ? current : stored;
}

}  // namespace hm::core
