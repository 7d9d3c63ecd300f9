/*
 * Works out where the data lives and translates job statuses to and from text. data_paths picks
 * the root from the environment and data_paths_under lays out the rest; absolute_data_paths is a
 * separate step, needed because the environment may supply a relative root. Both status functions
 * read one table, so the two directions agree.
 */
#include "core/base/core_state.h"

#include <cstdlib>
#include <utility>

#include "core/base/enum_names.h"
#include "core/base/file_system.h"
#include "core/base/safety.h"

namespace hm::core {

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // Only an unset HOME gives "/". One set to an empty text passes through, and join_path then
    // yields a relative path.
    return home ? std::string(home) : std::string("/");
}

DataPaths data_paths_under(const std::string& root, const std::string& user_downloads_dir) {
    DataPaths p;
    p.root = root;
    p.data_dir = join_path(p.root, "data");
    p.db_path = join_path(p.data_dir, "hollowmere.db");
    p.library_dir = join_path(p.root, "sfx-library");
    p.downloads_dir = join_path(p.root, "downloads");
    p.tools_dir = join_path(p.root, "tools");
    p.settings_path = join_path(p.root, "settings.json");
    p.user_downloads_dir = user_downloads_dir;
    return p;
}

DataPaths data_paths() {
    // The override moves the data root only; the user's Downloads folder still comes from HOME.
    const char* override_root = std::getenv("HOLLOWMERE_HOME");
    return data_paths_under(
        override_root ? std::string(override_root) : join_path(home_folder(), "Hollowmere"),
        join_path(home_folder(), "Downloads"));
}

DataPaths absolute_data_paths(DataPaths p) {
    // The list holds pointers so the loop changes p's own fields. The empty test comes first
    // because front() is undefined on an empty string.
    for (std::string* path : {&p.root, &p.data_dir, &p.db_path, &p.library_dir, &p.downloads_dir,
                              &p.tools_dir, &p.settings_path, &p.user_downloads_dir})
        if (path->empty() || path->front() != '/') *path = normalize_path(".", *path);
    return p;
}

namespace {

// Each status needs a row: name_in falls back to the last one, so a status left out would be
// written as "error".
const std::pair<JobStatus, const char*> kJobStatusTexts[] = {
    {JobStatus::Pending, "pending"},
    {JobStatus::FetchingMetadata, "fetching_metadata"},
    {JobStatus::Categorizing, "categorizing"},
    {JobStatus::Downloading, "downloading"},
    {JobStatus::Converting, "converting"},
    {JobStatus::GeneratingWaveform, "generating_waveform"},
    {JobStatus::Done, "done"},
    {JobStatus::Error, "error"},
};

}  // namespace

const char* job_status_text(JobStatus status) {
    return name_in(kJobStatusTexts, status);
}

std::optional<JobStatus> read_job_status(std::string_view text) {
    return value_named(kJobStatusTexts, text);
}

}  // namespace hm::core
