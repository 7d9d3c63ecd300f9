// What the converter's own files share: the job table's update step, the
// running slot's output reservation, working folders, the job kinds' common
// file steps and the retry pause. Nothing outside the converter includes it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/converter.h"

namespace hm::core::converter_parts {

// Runs `change` on the job when it is still in the table.
template <typename F>
void update_job(CoreState& state, const std::string& id, F&& change) {
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    if (ConvertJob* job = state.converter.jobs.find(id)) change(*job);
}

void release_reservation(CoreState& state, const std::string& path);
void remove_tree_quietly(const std::string& path);
// The job's working folder, a hidden one inside the downloads folder.
std::string job_temp_dir(const CoreState& state, const std::string& id);
// Splits at line feeds, dropping one carriage return at the end of a line.
std::vector<std::string_view> split_lines(std::string_view text);
// The file name of a path, as valid UTF-8.
std::string last_component(const std::string& path);
// Writes "{output_path}.meta.json".
Result<void> write_sidecar(const std::string& output_path, const Json& sidecar);
Result<void> move_file(const std::string& from, const std::string& to);
// Sleeps between download attempts (or calls the test's pause).
void retry_pause(int seconds);

// The file conversion; the link download is download_link.
Result<SavedOutput> run_file_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request);

}  // namespace hm::core::converter_parts
