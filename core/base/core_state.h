// The data folders and the state every request and job thread shares.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/json.h"

struct sqlite3;

namespace hm::core {

struct DataPaths {
    std::string root;
    std::string data_dir;
    std::string db_path;
    std::string library_dir;
    std::string downloads_dir;
    std::string tools_dir;
    std::string settings_path;
    std::string user_downloads_dir;
};

std::string home_folder();
// The layout below a data folder: the database, the library, downloads,
// tools and settings; the user's Downloads folder is named apart.
DataPaths data_paths_under(const std::string& root, const std::string& user_downloads_dir);
DataPaths data_paths();
// The same paths with each relative one made absolute from the working
// folder (".." and "." folded). Start-up takes this once, so every later
// path check and every stored file path names the same place.
DataPaths absolute_data_paths(DataPaths paths);

// Where a link import or a converter job stands. Its text ("pending",
// "fetching_metadata", ..., "done", "error") is written and read at the JSON
// edge only (job_status_text, read_job_status).
enum class JobStatus : uint8_t {
    Pending,
    FetchingMetadata,
    Categorizing,
    Downloading,
    Converting,
    GeneratingWaveform,
    Done,
    Error,
};
const char* job_status_text(JobStatus status);
// None for a text that names no status.
std::optional<JobStatus> read_job_status(std::string_view text);
inline bool job_status_finished(JobStatus status) {
    return status == JobStatus::Done || status == JobStatus::Error;
}

// One link import, from POST /api/import to done or failed.
struct ImportJob {
    std::string id;
    std::string url;
    JobStatus status = JobStatus::Pending;
    uint32_t progress = 0;
    std::optional<std::string> error;
    std::optional<Json> sound;
    // The table is keyed by id; listing follows creation order through this.
    uint64_t sequence = 0;
};

// One converter job as the user sees it (polled through /api/convert/status).
struct ConvertJob {
    std::string id;
    std::string url;
    std::string format;
    JobStatus status = JobStatus::Pending;  // pending, downloading, converting, done or failed
    double progress = 0;
    std::string message;
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    std::optional<std::string> error;
};

// The queued work item. A request without a source path is a link job.
struct ConvertJobRequest {
    std::string id;
    std::string url;
    std::string format;
    std::string bitrate;
    std::string video_quality;
    std::string browser;
    std::optional<std::string> source_path;
};

// Jobs keyed by id, kept in insertion order; lookups stay cheap however
// many unfinished jobs pile up.
class ConvertJobTable {
public:
    using List = std::list<ConvertJob>;

    ConvertJobTable() = default;
    ConvertJobTable(const ConvertJobTable&) = delete;
    ConvertJobTable& operator=(const ConvertJobTable&) = delete;

    ConvertJob* find(const std::string& id) {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &*it->second;
    }
    const ConvertJob* find(const std::string& id) const {
        auto it = index_.find(id);
        return it == index_.end() ? nullptr : &*it->second;
    }
    // Appends; an id already present keeps its place and takes the new value.
    void insert(ConvertJob job) {
        if (ConvertJob* existing = find(job.id)) {
            *existing = std::move(job);
            return;
        }
        jobs_.push_back(std::move(job));
        index_[jobs_.back().id] = std::prev(jobs_.end());
    }
    bool erase(const std::string& id) {
        auto it = index_.find(id);
        if (it == index_.end()) return false;
        jobs_.erase(it->second);
        index_.erase(it);
        return true;
    }
    size_t size() const { return jobs_.size(); }
    bool empty() const { return jobs_.empty(); }
    List::const_iterator begin() const { return jobs_.begin(); }
    List::const_iterator end() const { return jobs_.end(); }

private:
    List jobs_;
    std::unordered_map<std::string, List::iterator> index_;
};

// The link converter's jobs and scheduler; every field is guarded by
// CoreState::converter_mutex.
struct ConverterState {
    ConvertJobTable jobs;
    std::list<ConvertJobRequest> queue;
    // Output paths chosen by running jobs and not yet released, so two jobs
    // finishing together never pick the same name.
    std::set<std::string> reserved_outputs;
    unsigned running = 0;
};

// Shared by reference counting between request and job threads. Its three
// locks are never held two at a time.
struct CoreState {
    DataPaths paths;

    std::mutex db_mutex;
    sqlite3* db = nullptr;

    std::mutex import_mutex;
    std::map<std::string, ImportJob> import_jobs;

    std::mutex converter_mutex;
    ConverterState converter;
};

}  // namespace hm::core
