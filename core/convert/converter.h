// The link converter's back end: the job table and its scheduler (at most
// three jobs at a time, the rest queued in order), file conversions with
// ffmpeg, link downloads with yt-dlp, output names and sidecars, and the
// converter routes. Knows nothing of the user interface.
//
// Where each part lives:
//   converter.cpp           time and ids, the job table, the test seams, the
//                           failure text and the scheduler
//   converter_names.cpp     output names and sidecars
//   converter_file_job.cpp  the file conversion (ffmpeg)
//   converter_link_job.cpp  the link download (yt-dlp)
//   converter_routes.cpp    the routes that queue jobs
//   converter_shared.h      what those files share, for them alone
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// Wall-clock milliseconds since 1970-01-01T00:00:00 UTC (parts of a
// millisecond dropped).
int64_t now_epoch_ms();

// UTC in RFC 3339 form, offset written +00:00, with a fraction of the second
// (3, 6 or 9 digits, the fewest that are exact) only when it is not zero.
std::string format_rfc3339_utc(int64_t seconds, int64_t nanoseconds);
std::string rfc3339_now();

// A random version-4 UUID in its hyphenated lower-case form.
std::string new_uuid_v4();

// ---- job table ----

bool is_job_finished(const ConvertJob& job);

// {"id","url","format","status","progress","message"} then "filePath",
// "fileName" and "error" only when set.
Json convert_job_to_json(const ConvertJob& job);
// Strict, as the window reads a job's status.
Result<ConvertJob> read_convert_job(const Json& value);

// Every job in table order, as a JSON array.
Json collect_convert_jobs(const ConvertJobTable& jobs);

// Keeps the table at 100 entries by dropping finished jobs, oldest first;
// unfinished jobs are never dropped. Call with the converter lock held.
void prune_convert_jobs(ConvertJobTable& jobs);

// ---- scheduler ----

// Starts workers for queued requests while fewer than three run. Call
// without the converter lock held.
void pump_convert_queue(const std::shared_ptr<CoreState>& state);

// The body of one worker thread.
void convert_worker_main(std::shared_ptr<CoreState> state, ConvertJobRequest request);

// Runs one job to its end, records the outcome and frees its running slot.
void run_convert_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request);

// The text a user reads for a failed job: ANSI sequences removed, trimmed,
// its last 4000 UTF-16 units, with a sign-in explanation or the TikTok notice
// in front when one applies.
std::string convert_failure_text(std::string_view raw, std::string_view browser);

// ---- output files ----

// A clean, non-empty file stem of at most 150 characters.
std::string safe_title_stem(std::string_view text);

// The ending of the sidecar written next to every output file.
inline constexpr std::string_view kSidecarSuffix = ".meta.json";

struct ReservedOutput {
    std::string name;  // without extension
    std::string path;
};

// Picks the first free "{stem}.{ext}", "{stem} (1).{ext}", ... in the
// downloads folder and holds it in reserved_outputs until the caller
// releases it under the converter lock.
ReservedOutput reserve_output_path(CoreState& state, std::string_view stem, std::string_view ext);

// ---- progress callbacks (run on the runner's reader threads) ----

void on_ffmpeg_progress_line(const std::string& job_id, const std::string& upper_format, double duration,
                             CoreState& state, std::string_view chunk);
void on_download_progress_line(const std::string& job_id, CoreState& state, std::string_view chunk);

// The duration in seconds that ffmpeg's input header (as printed under
// "-v level+info") gives its first input: above 0 when it gives one, -1
// when it says "N/A", 0 while the header has not reached that line.
double ffmpeg_header_duration(std::string_view header);

// ---- link download ----

struct DownloadInputs {
    std::string temp_dir;
    std::string output_template;  // the -o value: folder (with "%" doubled) + "/output.%(ext)s"
    std::string output_ext;       // "mp3" or "mp4"
};

// A saved output: the job is marked done with it once its working files
// are gone, so a finished job leaves nothing behind.
struct SavedOutput {
    std::string path;
    std::string file_name;
};

// Runs yt-dlp with retries and saves the result; returns the raw failure
// text on error. `reserved_slot` receives the output path it reserved.
Result<SavedOutput> download_link(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request,
                                  const DownloadInputs& inputs, std::string& reserved_slot);

// ---- routes ----

bool is_supported_link(std::string_view text);
ApiResponse start_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body);
ApiResponse start_file_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body);

// ---- seams for tests ----

// Starts one detached worker running `body`; throws std::system_error when
// no thread can be started.
using ConvertWorkerStarter = std::function<void(std::function<void()> body)>;
void set_convert_worker_starter(ConvertWorkerStarter starter);  // empty: std::thread

// Sleeps between download attempts (the argument is whole seconds).
using DownloadRetryPause = std::function<void(int seconds)>;
void set_download_retry_pause(DownloadRetryPause pause);  // empty: std::this_thread::sleep_for

}  // namespace hm::core
