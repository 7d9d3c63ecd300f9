#include "core/converter.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace hm::core {

int64_t now_epoch_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_job_finished(const ConvertJob& job) { return job.status == "done" || job.status == "error"; }

Json convert_job_to_json(const ConvertJob& job) {
    Json out = Json::object();
    out["id"] = valid_utf8(job.id);
    out["url"] = valid_utf8(job.url);
    out["format"] = valid_utf8(job.format);
    out["status"] = job.status;
    out["progress"] = std::isfinite(job.progress) ? Json(job.progress) : Json(nullptr);
    out["message"] = valid_utf8(job.message);
    if (job.file_path) out["filePath"] = valid_utf8(*job.file_path);
    if (job.file_name) out["fileName"] = valid_utf8(*job.file_name);
    if (job.error) out["error"] = valid_utf8(*job.error);
    return out;
}

Json collect_convert_jobs(const ConvertJobTable& jobs) {
    Json out = Json::array();
    for (const ConvertJob& job : jobs) out.push_back(convert_job_to_json(job));
    return out;
}

void prune_convert_jobs(ConvertJobTable& jobs) {
    constexpr size_t kLimit = 100;
    if (jobs.size() <= kLimit) return;
    std::vector<std::string> finished;
    for (const ConvertJob& job : jobs)
        if (is_job_finished(job)) finished.push_back(job.id);
    for (const std::string& id : finished) {
        if (jobs.size() <= kLimit) break;
        jobs.erase(id);
    }
}

}  // namespace hm::core
