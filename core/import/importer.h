// Link import: POST /api/import creates one ImportJob per YouTube link and
// a worker thread per job fetches metadata, downloads the audio with
// yt-dlp, measures it and stores the sound; the user interface polls the job.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/media/tools.h"

namespace hm::core {

bool is_youtube_url(std::string_view text);

Json import_job_to_json(const ImportJob& job);
// Strict; the job's "sound", when it has one, must read as a Sound.
Result<ImportJob> read_import_job(const Json& value);

// POST /api/import.
Result<ApiResponse> start_import_jobs(const std::shared_ptr<CoreState>& core, const Json& body);
// GET /api/import: {"jobs": [...]} in creation order.
ApiResponse collect_import_jobs(CoreState& core);
// GET /api/import/status/{id}.
ApiResponse import_job_status(CoreState& core, const std::string& id);

void set_import_stage(CoreState& core, const std::string& id, JobStatus status, uint32_t progress);
void finish_import_job(CoreState& core, const std::string& id, std::optional<Json> sound);
void fail_import_job(CoreState& core, const std::string& id, const std::string& text);

// The body of one worker thread.
void import_link(const std::string& id, const std::string& url, const std::string& browser,
                 std::shared_ptr<CoreState> core);

// Runs yt-dlp, repeating a run whose failure looks transient; its standard
// output, or the failure text. Every attempt runs under `options` (its
// limits; no working folder).
Result<std::string> run_ytdlp(const std::string& tools_dir, const std::vector<std::string>& args,
                              const RunOptions& options = {});

// The pause between two attempts of run_ytdlp. Tests replace it so that
// they can see the waits without sleeping; null restores the real sleep.
using RetryPause = std::function<void(std::chrono::milliseconds)>;
void set_ytdlp_retry_pause(RetryPause pause);

// Starts a detached thread; false when the system refuses one. Tests
// replace it to see a refused thread fail its job; null restores it.
using ThreadStarter = std::function<bool(std::function<void()>)>;
void set_import_thread_starter(ThreadStarter starter);

}  // namespace hm::core
