// The converter's job table and scheduler: time and ids, the table and its
// pruning, the steps both job kinds share, the test seams, the text of a
// failure, and the scheduler that runs at most three jobs at a time.
// converter.h names the files that hold the rest of the converter.
#include "core/convert/converter.h"

#include <openssl/rand.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/file_system.h"
#include "core/base/json_reader.h"
#include "core/base/text_rules.h"
#include "core/convert/converter_shared.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

using namespace converter_parts;

// ---------------------------------------------------------------- time and ids

int64_t now_epoch_ms() {
    using namespace std::chrono;
    // This is wall-clock time, which can jump when the system clock is set, so a difference
    // between two readings is not a dependable duration.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339_utc(int64_t seconds, int64_t nanoseconds) {
    // Keep the fraction in [0, 1e9) so times before 1970 still print right.
    if (nanoseconds < 0 || nanoseconds >= 1000000000) {
        // Division truncates toward zero, so a negative remainder borrows one second. 0 seconds
        // and -1 nanoseconds become -1 and 999999999, which prints as
        // 1969-12-31T23:59:59.999999999+00:00.
        seconds += nanoseconds / 1000000000;
        nanoseconds %= 1000000000;
        if (nanoseconds < 0) {
            nanoseconds += 1000000000;
            seconds -= 1;
        }
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm tm_utc {};
    // Writes into the local struct, so threads formatting times together do not share the static
    // buffer that gmtime uses.
    gmtime_r(&t, &tm_utc);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm_utc.tm_year + 1900,
                  tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec);
    std::string out = date;
    // A zero fraction is left out; otherwise the shortest exact form of 3, 6 or 9 digits is used:
    // 500000000 gives ".500", 250000 gives ".000250" and 1500 gives ".000001500".
    if (nanoseconds != 0) {
        char frac[16];
        if (nanoseconds % 1000000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanoseconds / 1000000));
        else if (nanoseconds % 1000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanoseconds / 1000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanoseconds));
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::string rfc3339_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return format_rfc3339_utc(ts.tv_sec, ts.tv_nsec);
}

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system generator is the fallback; ids only need to be unique.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<unsigned char>(rd());
    }
    // The high half of byte 6 holds the version, so the third group starts with "4".
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 are set to binary 10, so the fourth group starts with 8, 9, a or
    // b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 layout, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------- job table

bool is_job_finished(const ConvertJob& job) {
    return job_status_finished(job.status);
}

// The file path, file name and error appear only when they are set, so a reader must treat those
// keys as optional.
Json convert_job_to_json(const ConvertJob& job) {
    Json out = Json::object();
    out["id"] = valid_utf8(job.id);
    out["url"] = valid_utf8(job.url);
    out["format"] = valid_utf8(job.format);
    out["status"] = job_status_text(job.status);
    // JSON has no way to write NaN or infinity, so such a progress value becomes null.
    out["progress"] = std::isfinite(job.progress) ? Json(job.progress) : Json(nullptr);
    out["message"] = valid_utf8(job.message);
    if (job.file_path) out["filePath"] = valid_utf8(*job.file_path);
    if (job.file_name) out["fileName"] = valid_utf8(*job.file_name);
    if (job.error) out["error"] = valid_utf8(*job.error);
    return out;
}

Result<ConvertJob> read_convert_job(const Json& value) {
    JsonRecordReader r(value, "struct ConvertJob");
    ConvertJob j;
    // The chain stops at the first field that fails, and the reader's error for that field is
    // returned in place of a partly filled job.
    bool ok = r.object() && r.text("id", j.id, true) && r.text("url", j.url, true) &&
              r.text("format", j.format, true) && r.named("status", j.status, read_job_status) &&
              r.real("progress", j.progress, true) && r.text("message", j.message, true) &&
              r.opt_text("error", j.error) && r.opt_text("filePath", j.file_path) &&
              r.opt_text("fileName", j.file_name);
    if (!ok) return make_error(r.error());
    return j;
}

Json collect_convert_jobs(const ConvertJobTable& jobs) {
    Json out = Json::array();
    for (const ConvertJob& job : jobs) out.push_back(convert_job_to_json(job));
    return out;
}

// Unfinished jobs are not removed, so the table can stay above the limit: 103 jobs with 2 finished
// leave 101. No lock is taken here, so a caller with a shared table must already hold its mutex.
void prune_convert_jobs(ConvertJobTable& jobs) {
    constexpr size_t kLimit = 100;
    if (jobs.size() <= kLimit) return;
    // The ids are copied out first, because erasing while walking the table would disturb the
    // walk.
    std::vector<std::string> finished;
    for (const ConvertJob& job : jobs)
        if (is_job_finished(job)) finished.push_back(job.id);
    for (const std::string& id : finished) {
        // Checked before each removal, so finished jobs go in table order and only as many as the
        // limit requires.
        if (jobs.size() <= kLimit) break;
        jobs.erase(id);
    }
}

// ---------------------------------------------------------------- shared by the job kinds

namespace converter_parts {

// An empty path means that nothing was reserved. The function locks converter_mutex itself, so the
// caller must not hold it.
void release_reservation(CoreState& state, const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    state.converter.reserved_outputs.erase(path);
}

void remove_tree_quietly(const std::string& path) {
    std::error_code ec;
    // The error_code form reports a failed removal in ec, which is ignored, so leftovers on disk
    // do not change the job's outcome.
    fs::remove_all(path, ec);
}

// The job's id in the name gives each job a folder of its own, which can then be removed whole
// without touching another job's files.
std::string job_temp_dir(const CoreState& state, const std::string& id) {
    return join_path(state.paths.downloads_dir, ".hollowmere-convert-" + id);
}

// The views point into text, which must outlive them. Both "\n" and "\r\n" end a line and empty
// lines in the middle are kept: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            // A final newline does not add an empty line, but a last line made of a lone "\r"
            // still counts as one.
            if (!line.empty() || start < text.size()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// A path that ends in "/" gives an empty string here, unlike path_basename, which ignores trailing
// slashes.
std::string last_component(const std::string& path) {
    return valid_utf8(fs::path(path).filename().string());
}

Result<void> move_file(const std::string& from, const std::string& to) {
    // rename replaces an existing target file without asking and fails when the two paths are on
    // different file systems; there is no fallback to copying. errno is read at once, before
    // another call can change it.
    if (std::rename(from.c_str(), to.c_str()) != 0) return make_error(errno_text(errno));
    return {};
}

}  // namespace converter_parts

// ---------------------------------------------------------------- test seams

namespace {

// Guards the two hooks below. An empty hook means the normal behaviour: a real thread, and a real
// sleep.
std::mutex g_seam_mutex;
ConvertWorkerStarter g_worker_starter;
DownloadRetryPause g_retry_pause;

void start_worker(std::function<void()> body) {
    ConvertWorkerStarter starter;
    {
        std::lock_guard<std::mutex> lock(g_seam_mutex);
        // Copied under the lock and called outside it. A starter may run the body on this same
        // thread, and the end of a job pumps the queue and comes back here, which would deadlock
        // if the mutex were still held.
        starter = g_worker_starter;
    }
    if (starter) {
        starter(std::move(body));
        return;
    }
    // The thread constructor throws when the system cannot create a thread; pump_convert_queue
    // catches that. Nothing joins the thread, so the body must own whatever it uses.
    std::thread(std::move(body)).detach();
}

}  // namespace

void converter_parts::retry_pause(int seconds) {
    DownloadRetryPause pause;
    {
        std::lock_guard<std::mutex> lock(g_seam_mutex);
        // Copied out for the same reason as in start_worker; holding the lock through a pause
        // would also block the setters and every worker start.
        pause = g_retry_pause;
    }
    if (pause)
        pause(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// Passing an empty function restores real threads. The change affects workers started later, not
// those already running.
void set_convert_worker_starter(ConvertWorkerStarter starter) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_worker_starter = std::move(starter);
}

void set_download_retry_pause(DownloadRetryPause pause) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_retry_pause = std::move(pause);
}

// ---------------------------------------------------------------- failure text

std::string convert_failure_text(std::string_view raw, std::string_view browser) {
    // Matches terminal sequences such as ESC [31m: parameters, then intermediate bytes, then one
    // final byte. The patterns are static so that each is compiled once.
    static const RE2 ansi("\x1b\\[[0-?]*[ -/]*[@-~]");
    // The "s" flag lets "." match a newline, so the site's tag and the phrase may be on different
    // lines.
    static const RE2 tiktok(
        "(?is)\\[TikTok\\].*(?:unexpected response from webpage request|unable to extract universal data|"
        "challenge)");
    std::string text = valid_utf8(raw);
    // Done before trimming and measuring, so colour codes neither hide white space at the ends nor
    // use up the limit.
    RE2::GlobalReplace(&text, ansi, "");
    text = js_trim(text);

    // Keep the tail that fits in 4000 UTF-16 units, cut at a character.
    constexpr size_t kLimit = 4000;
    if (utf16_len(text) > kLimit) {
        std::vector<std::pair<size_t, int>> chars;  // byte offset, UTF-16 width
        for (size_t pos = 0; pos < text.size();) {
            size_t at = pos;
            char32_t c = next_code_point(text, pos);
            chars.emplace_back(at, c > 0xFFFF ? 2 : 1);
        }
        size_t units = 0;
        size_t keep_from = text.size();
        // Walks back from the end and stops at the first character that does not fit. If 3999
        // units are taken and the next character needs two, the result stays at 3999 and the pair
        // is not split.
        for (size_t i = chars.size(); i-- > 0;) {
            if (units + chars[i].second > kLimit) break;
            units += chars[i].second;
            keep_from = chars[i].first;
        }
        text = text.substr(keep_from);
    }

    // This explanation takes precedence over the TikTok one. Both look at the shortened text, so a
    // phrase that was cut away no longer counts, and both keep the raw text below the advice.
    if (auto explanation = explain_ytdlp_error(text, std::string(browser)))
        return *explanation + "\n\n" + text;
    if (RE2::PartialMatch(text, tiktok))
        return "TikTok is temporarily blocking downloads. Try again in a minute; if it keeps happening, sign "
               "in to "
               "TikTok in your browser and choose it in Settings \xE2\x86\x92 Audio tools \xE2\x86\x92 Use "
               "sign-ins "
               "from.\n\n" +
               text;
    return text;
}

// ---------------------------------------------------------------- scheduler

void pump_convert_queue(const std::shared_ptr<CoreState>& state) {
    // Each pass claims one request and starts it, until three jobs are running or the queue is
    // empty. It takes converter_mutex itself, so callers must not hold it.
    for (;;) {
        ConvertJobRequest request;
        {
            std::lock_guard<std::mutex> lock(state->converter_mutex);
            ConverterState& conv = state->converter;
            if (conv.running > 2 || conv.queue.empty()) return;
            request = std::move(conv.queue.front());
            conv.queue.pop_front();
            // Counted under the same lock as the test above, so two threads pumping at once cannot
            // both take the last slot.
            conv.running += 1;
        }
        // Copied now because the request is moved into the worker below, and the failure path
        // still needs the id.
        std::string id = request.id;
        std::string reason;
        try {
            // Called with converter_mutex released: a starter that runs the job on this thread
            // would lock that mutex again. The lambda holds a shared_ptr, so the state outlives
            // the caller for as long as the worker needs it.
            start_worker([state_ref = state, req = std::move(request)]() mutable {
                convert_worker_main(std::move(state_ref), std::move(req));
            });
            continue;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown error";
        }
        // The request is already counted; give the slot back and fail the
        // job so it neither waits forever nor holds a slot it never uses.
        std::string text = "Could not start the conversion: " + reason;
        {
            std::lock_guard<std::mutex> lock(state->converter_mutex);
            state->converter.running -= 1;
            // The job may have left the table since it was queued, so a missing entry is skipped.
            // The loop then goes on to the next request.
            if (ConvertJob* job = state->converter.jobs.find(id)) {
                job->status = JobStatus::Error;
                job->error = text;
                job->message = text;
            }
        }
    }
}

// Owns the state and the request by value for the whole job, since run_convert_job takes both by
// reference and the thread is detached.
void convert_worker_main(std::shared_ptr<CoreState> state, ConvertJobRequest request) {
    run_convert_job(state, request);
}

namespace {

void mark_job_done(CoreState& state, const std::string& id, const std::string& path,
                   const std::string& file_name) {
    update_job(state, id, [&](ConvertJob& job) {
        job.status = JobStatus::Done;
        job.progress = 100;
        job.message = "Saved: " + file_name;
        job.file_path = valid_utf8(path);
        job.file_name = file_name;
    });
}

// yt-dlp reads "%" in the -o value as template syntax, so a "%" in the
// folder's own name is written "%%".
std::string escape_template_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

// Runs one job that the queue has already counted. Failures and exceptions from the work both end
// up in outcome, so the code after the try block records a result, gives the slot back and starts
// the next job.
void run_convert_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request) {
    Result<SavedOutput> outcome = make_error("Unknown error");
    try {
        // Without a source path the job is a link to download; otherwise it converts a local file.
        if (!request.source_path) {
            DownloadInputs inputs;
            // Every format other than "mp4" produces an mp3.
            inputs.output_ext = request.format == "mp4" ? "mp4" : "mp3";
            inputs.temp_dir = job_temp_dir(*state, request.id);
            // Only the folder is escaped; "%(ext)s" must reach yt-dlp intact, because yt-dlp fills
            // in the real extension.
            inputs.output_template = escape_template_text(inputs.temp_dir) + "/output.%(ext)s";
            // Declared outside the inner try, so a reservation recorded by download_link before it
            // throws can still be released.
            std::string reserved;
            WorkingPath working(inputs.temp_dir);
            try {
                outcome = download_link(state, request, inputs, reserved);
            } catch (...) {
                // Cleans up as the normal path does, then rethrows, so the outer handlers turn the
                // exception into the job's error text.
                release_reservation(*state, reserved);
                remove_tree_quietly(inputs.temp_dir);
                throw;
            }
            release_reservation(*state, reserved);
            remove_tree_quietly(inputs.temp_dir);
        } else {
            outcome = run_file_job(state, request);
        }
    } catch (const std::exception& e) {
        outcome = make_error(e.what());
    } catch (...) {
        outcome = make_error("Unknown error");
    }

    if (outcome.ok()) {
        mark_job_done(*state, request.id, outcome->path, outcome->file_name);
    } else {
        // The raw error is cleaned and explained before it is stored, and the same text serves as
        // both error and message.
        std::string text = convert_failure_text(outcome.error(), request.browser);
        update_job(*state, request.id, [&](ConvertJob& job) {
            job.status = JobStatus::Error;
            job.error = text;
            job.message = text;
        });
    }
    {
        // The block ends the lock before the pump below, which locks the same non-recursive mutex.
        // The job's final status is written first, so its slot is not reused while it still looks
        // unfinished.
        std::lock_guard<std::mutex> lock(state->converter_mutex);
        state->converter.running -= 1;
    }
    // The freed slot goes to the next waiting request; without this call the queue would stand
    // still until something else pumped it.
    pump_convert_queue(state);
}

}  // namespace hm::core
