// Sections: time and ids · job table · failure text · scheduler · output
// names and sidecars · file conversion · link download · routes.
#include "core/converter.h"

#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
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

#include "core/curl_api.h"
#include "core/file_read.h"
#include "core/file_system.h"
#include "core/file_write.h"
#include "core/js.h"
#include "core/safety.h"
#include "core/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

// ---------------------------------------------------------------- time and ids

int64_t now_epoch_ms() {
    using namespace std::chrono;
    // Wall-clock time, so it can jump when the system clock is set. In this file it only builds
    // fallback names such as "media_<ms>", where reserve_output_path settles clashes.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Prints seconds plus nanoseconds since 1970 as UTC, with the fraction in the shortest of 3, 6 or
// 9 digits that loses nothing, or left out when it is zero.
std::string format_rfc3339_utc(int64_t seconds, int64_t nanoseconds) {
    // Keep the fraction in [0, 1e9) so times before 1970 still print right.
    if (nanoseconds < 0 || nanoseconds >= 1000000000) {
        // Division truncates toward zero, so a negative rest needs one more borrow: 0 s and -1 ns
        // gives 0 s and -1 ns here, then -1 s and 999999999 ns, printed as
        // 1969-12-31T23:59:59.999999999+00:00.
        seconds += nanoseconds / 1000000000;
        nanoseconds %= 1000000000;
        if (nanoseconds < 0) {
            nanoseconds += 1000000000;
            seconds -= 1;
        }
    }
    time_t t = static_cast<time_t>(seconds);
    // gmtime_r fills this local struct; plain gmtime shares one static buffer, and several workers
    // may be stamping sidecars at the same time.
    struct tm tm_utc {};
    gmtime_r(&t, &tm_utc);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm_utc.tm_year + 1900,
                  tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec);
    std::string out = date;
    if (nanoseconds != 0) {
        char frac[16];
        // Tested from coarse to fine: 120000000 ns prints ".120", 120000 ns prints ".000120" and
        // 1500 ns prints ".000001500". The leading zeros in the formats keep the value right.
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

// Reads the realtime clock at nanosecond resolution, so the text usually carries a fraction; it
// becomes "convertedAt" in the sidecars.
std::string rfc3339_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return format_rfc3339_utc(ts.tv_sec, ts.tv_nsec);
}

// Builds a random version 4 UUID in lower-case text. The id keys the job table and also names the
// job's temporary folder, so two live jobs must not share one.
std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system generator is the fallback; ids only need to be unique.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<unsigned char>(rd());
    }
    // Overwrites the version and variant bits that the UUID format fixes: a random 0xff becomes
    // 0x4f in byte 6 and 0xbf in byte 8. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits and 4
        // dashes make the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------- job table

bool is_job_finished(const ConvertJob& job) {
    // These two states are final: pruning may drop such a job, while one that is pending,
    // downloading or converting stays in the table.
    return job.status == "done" || job.status == "error";
}

// Text from links, file names and tools may hold broken UTF-8, so it passes through valid_utf8
// before it enters the JSON value. The caller must keep the job from changing meanwhile.
Json convert_job_to_json(const ConvertJob& job) {
    Json out = Json::object();
    out["id"] = valid_utf8(job.id);
    out["url"] = valid_utf8(job.url);
    out["format"] = valid_utf8(job.format);
    out["status"] = job.status;
    // JSON has no infinity or NaN, so a progress that is not finite is sent as null.
    out["progress"] = std::isfinite(job.progress) ? Json(job.progress) : Json(nullptr);
    out["message"] = valid_utf8(job.message);
    // The three optional fields are left out while unset, so a reader must test for the key and
    // not for null.
    if (job.file_path) out["filePath"] = valid_utf8(*job.file_path);
    if (job.file_name) out["fileName"] = valid_utf8(*job.file_name);
    if (job.error) out["error"] = valid_utf8(*job.error);
    return out;
}

// Takes no lock itself; the table is shared with the workers, so hold converter_mutex around the
// call.
Json collect_convert_jobs(const ConvertJobTable& jobs) {
    Json out = Json::array();
    for (const ConvertJob& job : jobs) out.push_back(convert_job_to_json(job));
    return out;
}

// Trims the table to 100 entries by dropping finished jobs in table order. Unfinished ones are
// kept even if that leaves more: 103 jobs with 2 finished end at 101. Call it with converter_mutex
// held, as queue_job does.
void prune_convert_jobs(ConvertJobTable& jobs) {
    constexpr size_t kLimit = 100;
    if (jobs.size() <= kLimit) return;
    // Ids are collected first because erasing while the loop walks the table could invalidate its
    // iterator.
    std::vector<std::string> finished;
    for (const ConvertJob& job : jobs)
        if (is_job_finished(job)) finished.push_back(job.id);
    for (const std::string& id : finished) {
        if (jobs.size() <= kLimit) break;
        jobs.erase(id);
    }
}

namespace {

// Runs `change` on the job when it is still in the table.
template <typename F>
void update_job(CoreState& state, const std::string& id, F&& change) {
    // The lock is held while `change` runs, so `change` must not call anything that takes
    // converter_mutex, and no caller may hold it already: the mutex is not recursive. A job that
    // is gone is skipped silently.
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    if (ConvertJob* job = state.converter.jobs.find(id)) change(*job);
}

// Sets the final state, progress and both result fields under one lock, so a reader holding the
// lock cannot see "done" without the path.
void mark_job_done(CoreState& state, const std::string& id, const std::string& path,
                   const std::string& file_name) {
    update_job(state, id, [&](ConvertJob& job) {
        job.status = "done";
        job.progress = 100;
        job.message = "Saved: " + file_name;
        job.file_path = valid_utf8(path);
        job.file_name = file_name;
    });
}

// An empty path means the job failed before it reserved a name. Otherwise the name becomes free
// again, unless a file now exists there, which reserve_output_path checks for itself.
void release_reservation(CoreState& state, const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    state.converter.reserved_outputs.erase(path);
}

// The error code form does not throw on file system errors, so cleanup can run inside a catch
// block without replacing the failure being reported. A folder that does not exist is no error.
void remove_tree_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Placed inside the downloads folder on purpose: the finished file is moved by rename, which fails
// across file systems. The job id keeps parallel jobs apart.
std::string job_temp_dir(const CoreState& state, const std::string& id) {
    return join_path(state.paths.downloads_dir, ".hollowmere-convert-" + id);
}

// Splits at line feeds, dropping one carriage return at the end of a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the line
    // feed at the end opens no extra empty line, while empty lines in the middle are kept. Empty
    // text gives no lines.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            if (!line.empty() || start < text.size()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// Meant for display and JSON: invalid bytes may be changed by valid_utf8, so the result must not
// be used to open the file.
std::string last_component(const std::string& path) {
    return valid_utf8(fs::path(path).filename().string());
}

// yt-dlp reads "%" in the -o value as template syntax, so a "%" in the
// folder's own name is written "%%".
std::string escape_template_text(std::string_view text) {
    // A folder named "100%" becomes "100%%", which yt-dlp turns back into "100%". Only the folder
    // goes through here; the "%(ext)s" added after it must stay a template.
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

Result<void> write_sidecar(const std::string& output_path, const Json& sidecar) {
    // Through a fresh temporary sibling: a link planted under the sidecar's
    // name is replaced, never written through.
    auto written = write_file_atomically(output_path + std::string(kSidecarSuffix), dump_compact(sidecar), true);
    if (!written.ok()) return make_error(written.error());
    return {};
}

// A rename replaces an existing target without asking, so callers pass a path from
// reserve_output_path, which was unused when it was reserved. Source and target must be on one
// file system.
Result<void> move_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return make_error(std::generic_category().message(errno));
    return {};
}

// ---------------------------------------------------------------- test seams

std::mutex g_seam_mutex;
// Both hooks are guarded by g_seam_mutex; an empty one selects the normal behaviour, a detached
// thread here and a real sleep below.
ConvertWorkerStarter g_worker_starter;
DownloadRetryPause g_retry_pause;

// Runs the body through the hook if one is set, otherwise on a new thread. Creating the thread can
// throw, which pump_convert_queue handles.
void start_worker(std::function<void()> body) {
    ConvertWorkerStarter starter;
    {
        // The hook is copied under the lock and called after it is released. A hook that runs the
        // body inline comes back here through pump_convert_queue, and would deadlock if the mutex
        // were still held.
        std::lock_guard<std::mutex> lock(g_seam_mutex);
        starter = g_worker_starter;
    }
    if (starter) {
        starter(std::move(body));
        return;
    }
    // Nothing joins the thread, so the body must own all it uses; the one built by
    // pump_convert_queue holds the state by shared pointer.
    std::thread(std::move(body)).detach();
}

// Same copy-then-call pattern as start_worker. The pause blocks the worker, and its conversion
// slot stays taken for that time.
void retry_pause(int seconds) {
    DownloadRetryPause pause;
    {
        std::lock_guard<std::mutex> lock(g_seam_mutex);
        pause = g_retry_pause;
    }
    if (pause)
        pause(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

// Affects workers started from now on; those already running are untouched. Passing an empty
// function restores the detached thread.
void set_convert_worker_starter(ConvertWorkerStarter starter) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_worker_starter = std::move(starter);
}

// Takes effect at the next pause, even in a download already under way, because retry_pause reads
// the hook each time.
void set_download_retry_pause(DownloadRetryPause pause) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_retry_pause = std::move(pause);
}

// ---------------------------------------------------------------- failure text

std::string convert_failure_text(std::string_view raw, std::string_view browser) {
    // Matches terminal colour and cursor sequences. They are stripped before the patterns run,
    // since a colour code in the middle of a phrase would prevent a match.
    static const RE2 ansi("\x1b\\[[0-?]*[ -/]*[@-~]");
    // With the "s" flag the dot also crosses line feeds, so the "[TikTok]" tag and the phrase may
    // stand on different lines.
    static const RE2 tiktok(
        "(?is)\\[TikTok\\].*(?:unexpected response from webpage request|unable to extract universal data|"
        "challenge)");
    std::string text = valid_utf8(raw);
    RE2::GlobalReplace(&text, ansi, "");
    text = js_trim(text);

    // Keep the tail that fits in 4000 UTF-16 units, cut at a character.
    constexpr size_t kLimit = 4000;
    // The end is kept because tools tend to print the deciding error last. The length is counted
    // in UTF-16 units, where a character above U+FFFF counts as two.
    if (utf16_len(text) > kLimit) {
        std::vector<std::pair<size_t, int>> chars;  // byte offset, UTF-16 width
        for (size_t pos = 0; pos < text.size();) {
            size_t at = pos;
            char32_t c = next_code_point(text, pos);
            chars.emplace_back(at, c > 0xFFFF ? 2 : 1);
        }
        size_t units = 0;
        size_t keep_from = text.size();
        // Walks back from the end while whole characters fit. With 3999 units taken, a two-unit
        // character would make 4001, so the loop stops and keeps 3999 rather than splitting it.
        for (size_t i = chars.size(); i-- > 0;) {
            if (units + chars[i].second > kLimit) break;
            units += chars[i].second;
            keep_from = chars[i].first;
        }
        text = text.substr(keep_from);
    }

    // The general explanation is tried first and the TikTok text is used only if there is none.
    // Either way the tool's own words follow after a blank line, so no detail is lost.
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
    // Starts queued jobs until three run or the queue is empty. It is called after each new job
    // and by each worker as it ends, so no separate scheduler thread is needed. The caller must
    // not hold converter_mutex.
    for (;;) {
        ConvertJobRequest request;
        {
            std::lock_guard<std::mutex> lock(state->converter_mutex);
            ConverterState& conv = state->converter;
            // More than 2 running means all three slots are taken. Test, removal and count happen
            // under one lock, so two threads pumping at once cannot take the same request or start
            // a fourth job.
            if (conv.running > 2 || conv.queue.empty()) return;
            request = std::move(conv.queue.front());
            conv.queue.pop_front();
            conv.running += 1;
        }
        // Copied now because the request is moved into the worker's closure below, and the failure
        // path still needs the id.
        std::string id = request.id;
        std::string reason;
        try {
            // The closure is mutable so that state and request can be moved on into the worker
            // instead of being copied.
            start_worker([state_ref = state, req = std::move(request)]() mutable {
                convert_worker_main(std::move(state_ref), std::move(req));
            });
            // Goes round again to fill the remaining slots; the loop ends at the check above.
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
            // After this block the loop tries the next queued request, so one failed start does
            // not stall the rest of the queue.
            std::lock_guard<std::mutex> lock(state->converter_mutex);
            state->converter.running -= 1;
            if (ConvertJob* job = state->converter.jobs.find(id)) {
                job->status = "error";
                job->error = text;
                job->message = text;
            }
        }
    }
}

// Takes both arguments by value: they live on the worker's own stack and keep the shared state
// alive until the job has ended.
void convert_worker_main(std::shared_ptr<CoreState> state, ConvertJobRequest request) {
    run_convert_job(state, request);
}

namespace {
// Declared here because run_convert_job needs it and its definition follows the ffmpeg helpers
// further down.
Result<SavedOutput> run_file_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request);
}

// Carries one job from start to end: picks the download or the file path, turns each exception
// into an error text, records the result, then frees the slot and pumps the queue. An exception
// must not leave the work step, as it would end the thread with the slot still counted.
void run_convert_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request) {
    Result<SavedOutput> outcome = make_error("Unknown error");
    try {
        // A request without a source path is a link download; start_convert_jobs leaves it empty
        // and start_file_convert_jobs sets it.
        if (!request.source_path) {
            DownloadInputs inputs;
            // Every format other than "mp4" is treated as MP3, matching the argument choice in
            // download_link.
            inputs.output_ext = request.format == "mp4" ? "mp4" : "mp3";
            inputs.temp_dir = job_temp_dir(*state, request.id);
            // yt-dlp fills in the extension itself, so the file is later looked up by its
            // "output." prefix.
            inputs.output_template = escape_template_text(inputs.temp_dir) + "/output.%(ext)s";
            // download_link writes the reserved path here as soon as it has one, so it can be
            // released below whether the call returns a result, returns an error or throws.
            std::string reserved;
            WorkingPath working(inputs.temp_dir);
            try {
                outcome = download_link(state, request, inputs, reserved);
            } catch (...) {
                release_reservation(*state, reserved);
                remove_tree_quietly(inputs.temp_dir);
                throw;
            }
            // Released after the file has been moved into place: from then on its existence on
            // disk keeps other jobs off the name.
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

    // The result is recorded before the slot is given back, so a job no longer counted as running
    // already shows its outcome.
    if (outcome.ok()) {
        mark_job_done(*state, request.id, outcome->path, outcome->file_name);
    } else {
        std::string text = convert_failure_text(outcome.error(), request.browser);
        update_job(*state, request.id, [&](ConvertJob& job) {
            job.status = "error";
            job.error = text;
            job.message = text;
        });
    }
    {
        // The inner scope ends the lock before pump_convert_queue, which takes the same mutex.
        std::lock_guard<std::mutex> lock(state->converter_mutex);
        state->converter.running -= 1;
    }
    pump_convert_queue(state);
}

// ---------------------------------------------------------------- output names

std::string safe_title_stem(std::string_view text) {
    // The clean-up steps build on each other: removing characters can leave runs of spaces,
    // collapsing makes them single, and the trim then takes those at the ends.
    std::string s = strip_unsafe_chars(valid_utf8(text), "@#");
    s = collapse_dot_runs(s);
    s = collapse_whitespace(s, ' ');
    s = js_trim(s);
    // 150 Unicode scalar values (not UTF-16 units).
    size_t pos = 0;
    // next_code_point moves `pos` past one whole character, so after at most 150 steps it sits on
    // a character boundary and the resize cannot split one.
    for (int count = 0; pos < s.size() && count < 150; ++count) next_code_point(s, pos);
    s.resize(pos);
    // A title made up of removed characters alone would give a nameless file, so a fixed stem
    // stands in.
    if (s.empty()) return "media";
    return s;
}

// Finds a free name in the downloads folder and holds it until release_reservation. For a taken
// "Song.mp3" it tries "Song (1).mp3", then "Song (2).mp3" and so on.
ReservedOutput reserve_output_path(CoreState& state, std::string_view stem, std::string_view ext) {
    std::string base = safe_title_stem(stem);
    // One lock covers both the test and the insert; otherwise two workers finishing the same title
    // could each find the name free and one rename would overwrite the other.
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    for (uint64_t n = 0;; ++n) {
        // A name (and its ".meta.json" sidecar) must fit the file system's
        // 255 bytes; a long title is cut at a character, the number kept.
        std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
        // For "mp3" and the number " (1)", a limit of 255 leaves 255 - 4 - 1 - 3 - 10 = 237 bytes
        // for the title; the 1 is the dot and the 10 is ".meta.json".
        const size_t room = kFileNameByteLimit - number.size() - 1 - ext.size() - kSidecarSuffix.size();
        std::string candidate = truncate_utf8_bytes(base, room) + number;
        std::string path = join_path(state.paths.downloads_dir, candidate + "." + std::string(ext));
        // Three things make a name taken: the file itself, a partial download beside it, and a
        // reservation by a job that has not moved its file yet.
        if (exists_following_links(path) || exists_following_links(path + ".part") ||
            state.converter.reserved_outputs.count(path))
            continue;
        state.converter.reserved_outputs.insert(path);
        return ReservedOutput{candidate, path};
    }
}

// ---------------------------------------------------------------- file conversion

void on_ffmpeg_progress_line(const std::string& job_id, const std::string& upper_format, double duration,
                             CoreState& state, std::string_view chunk) {
    // ffmpeg reports the position reached in the output in microseconds. One chunk may hold
    // several reports, and the last one wins.
    static const RE2 progress("out_time_us=(\\d+)");
    // Written as a negation so that 0 (not known yet), -1 (no duration in the header) and NaN all
    // leave the job's text as it is.
    if (!(duration > 0)) return;
    re2::StringPiece input(chunk.data(), chunk.size());
    std::string digits;
    std::string last;
    bool found = false;
    while (RE2::FindAndConsume(&input, progress, &digits)) {
        last = digits;
        found = true;
    }
    if (!found) return;
    char* end = nullptr;
    double us = std::strtod(last.c_str(), &end);
    if (end == last.c_str()) return;
    // At 90000000 us of a 180 s source this is 0.5, which gives progress 5 + 45 = 50 and the text
    // "50%". The two checks below force NaN or a negative value to 0 and an overrun to 1.
    double f = us / 1000000.0 / duration;
    if (!(f >= 0)) f = 0;
    if (f > 1) f = 1;
    update_job(state, job_id, [&](ConvertJob& job) {
        // Conversion fills the range 5 to 95; mark_job_done sets 100. Taking the maximum keeps the
        // bar from moving back.
        job.progress = std::max(job.progress, 5 + 90 * f);
        job.message = "Converting to " + upper_format + "... " +
                      std::to_string(static_cast<long long>(std::round(100 * f))) + "%";
    });
}

// Gives seconds, 0 when no duration line has been seen, or -1 when ffmpeg printed "N/A". The
// caller waits for more text on 0 and starts ffprobe on -1.
double ffmpeg_header_duration(std::string_view header) {
    // Anchored to its own line: a tag's value (a title of "Duration: 9:00:00",
    // say) is printed in the header above the real line.
    static const RE2 line("(?m)^(?:\\[[a-z]+\\] )?  Duration: (?:(N/A)|(\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?))");
    std::string na, h, m, sec;
    if (!RE2::PartialMatch(re2::StringPiece(header.data(), header.size()), line, &na, &h, &m, &sec)) return 0;
    if (!na.empty()) return -1;
    // "00:03:25.50" gives 0 + 180 + 25.5 = 205.5 seconds.
    return std::stod(h) * 3600 + std::stod(m) * 60 + std::stod(sec);
}

namespace {

// The source's duration for the progress texts, from the "Duration:" of
// ffmpeg's input header; ffprobe measures it (off the pipe readers) only
// when the header has none or never shows up before the progress does.
class SourceDuration : public std::enable_shared_from_this<SourceDuration> {
public:
    // Looks at one piece of ffmpeg's output; gives the duration known so
    // far in seconds (0 while unknown).
    double take(const std::string& chunk, const std::string& tools_dir, const std::string& input) {
        // Callbacks and the probe thread both use this object, so the whole step runs under the
        // lock. It must stay quick, which is why measuring is handed to another thread.
        std::lock_guard<std::mutex> lock(mutex_);
        // Once a duration is known or a probe has been started there is nothing left to search
        // for; later calls return at once.
        if (seconds_ > 0 || probing_) return seconds_;
        // ffmpeg prints the input header before it reports progress, so a progress block means
        // that no duration line is still to come.
        bool progress = chunk.find("progress=") != std::string::npos;
        // A header that fills its room without a duration line has none.
        const bool header_full = header_.size() >= 65536;
        // Chunks are joined because the duration line may be cut between two of them. The text
        // stops growing once it has reached 65536 bytes.
        if (!progress && !header_full) header_ += chunk;
        double found = header_full ? -1 : ffmpeg_header_duration(header_);
        if (found > 0) {
            seconds_ = found;
            return seconds_;
        }
        if (progress || found < 0) {
            // Set before the thread starts and not cleared again, so a job starts at most one
            // probe, even if creating the thread fails.
            probing_ = true;
            // The detached thread may outlast the conversion; holding a shared pointer keeps the
            // object alive until the result is stored.
            auto self = shared_from_this();
            try {
                std::thread([self, tools_dir, input] {
                    double measured = probe_duration(tools_dir, input, false);
                    // Locked only after the measuring is done, so output callbacks are not held up
                    // while ffprobe runs.
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->seconds_ = measured;
                }).detach();
            } catch (const std::exception&) {
                // No thread: the job goes on without a percentage.
            }
        }
        return seconds_;
    }

private:
    // Guards the three fields below.
    std::mutex mutex_;
    std::string header_;
    // Seconds from the header or from the probe; 0 means not known yet.
    double seconds_ = 0;
    bool probing_ = false;
};

// What "-v error" would have printed: the lines of level error, fatal or
// panic, without their level tag. A line without a tag continues the
// message of the line before it.
StreamedOutput ffmpeg_errors_only(const StreamedOutput& out) {
    // Copies the exit code and the rest of the result and rebuilds just the error text, so the
    // caller can pass it on like the original.
    StreamedOutput errors = out;
    errors.stderr_tail.clear();
    // Starts false, so untagged lines before the first level tag are dropped; after that, the last
    // tag seen decides.
    bool keep = false;
    for (std::string_view line : split_lines(out.stderr_tail)) {
        std::string kept;
        size_t at = 0;
        bool tagged = false;
        // Walks over the bracketed tags at the start of a line. "[mp3 @ 0x1] [error] Header
        // missing" keeps the component tag, drops the level and becomes "[mp3 @ 0x1] Header
        // missing".
        while (at < line.size() && line[at] == '[') {
            size_t close = line.find("] ", at);
            if (close == std::string_view::npos) break;
            std::string_view tag = line.substr(at + 1, close - at - 1);
            if (tag == "error" || tag == "fatal" || tag == "panic" || tag == "info" || tag == "warning" ||
                tag == "verbose" || tag == "debug" || tag == "trace") {
                keep = tag == "error" || tag == "fatal" || tag == "panic";
                tagged = true;
                kept += line.substr(close + 2);
                break;
            }
            // A bracket that is not a level is a component name and stays in the text; the search
            // goes on behind it.
            kept += line.substr(at, close + 2 - at);
            at = close + 2;
        }
        // Without a level tag the loop may have gathered just the leading brackets, so the whole
        // line is taken instead.
        if (!tagged) kept = std::string(line);
        if (keep) {
            errors.stderr_tail += kept;
            errors.stderr_tail += '\n';
        }
    }
    return errors;
}

// Known causes get a plain sentence; anything else is shown as ffmpeg's last lines. It expects
// text already filtered by ffmpeg_errors_only, or ordinary info lines would fill those last lines.
std::string ffmpeg_failure(const StreamedOutput& out) {
    std::string err = js_trim(out.stderr_tail);
    // This is ffmpeg's answer when "-map 0:a:0" finds no audio stream, as with a silent video.
    if (err.find("matches no streams") != std::string::npos) return "This file has no audio to convert";
    if (err.find("Invalid data found") != std::string::npos ||
        err.find("could not find codec") != std::string::npos ||
        err.find("Unknown input format") != std::string::npos)
        return "ffmpeg couldn't read this file \xE2\x80\x94 it may be damaged or not really audio";
    std::vector<std::string_view> lines = split_lines(err);
    if (lines.empty() || err.empty()) return "ffmpeg failed to convert the file";
    // Keeps at most three lines: with five lines it starts at index 2, with two lines at index 0.
    size_t from = lines.size() > 3 ? lines.size() - 3 : 0;
    std::string joined;
    for (size_t i = from; i < lines.size(); ++i) {
        if (i > from) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

// The source's stem: its name without the last extension; a name whose
// only dot is its first character stays whole.
std::string source_stem(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    size_t dot = name.rfind('.');
    // "a.b.wav" gives "a.b" and ".hidden" stays whole. ".." needs its own test because its last
    // dot is not the first character.
    if (dot != std::string::npos && dot != 0 && name != "..") name.resize(dot);
    return valid_utf8(name);
}

// Converts into a private temporary folder, checks the result, and only then reserves a name and
// moves the file out, so an unfinished conversion does not appear under a final name. The request
// must have a source path; run_convert_job makes sure of it.
Result<SavedOutput> run_file_job(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request) {
    const std::string& source = *request.source_path;
    // The route checked this already, but the job may have waited in the queue while the file was
    // moved or deleted.
    if (!is_regular_file_following_links(source)) return make_error("The file no longer exists");

    std::string temp_dir = job_temp_dir(*state, request.id);
    if (auto made = make_folder(temp_dir); !made.ok()) return make_error(made.error());
    WorkingPath working(temp_dir);

    std::string reserved;
    SavedOutput saved;
    // Needed before each return and in the catch below. It captures `reserved` by reference, so it
    // releases nothing before a name is taken and the right one afterwards.
    auto cleanup = [&] {
        release_reservation(*state, reserved);
        remove_tree_quietly(temp_dir);
    };
    try {
        const std::string upper = upper_ascii(request.format);
        update_job(*state, request.id, [&](ConvertJob& job) {
            job.status = "converting";
            job.message = "Converting to " + upper + "...";
            job.progress = 5;
        });

        // A relative name such as "x:y" would be read by ffmpeg as a
        // protocol; an absolute path is always a plain file. Paths go to the
        // programs as their own bytes, so a name that is not valid UTF-8
        // still names the file.
        std::string input = fs::absolute(fs::path(source)).string();
        auto duration = std::make_shared<SourceDuration>();

        // The extension matters: ffmpeg picks the container from it.
        std::string intermediate = join_path(temp_dir, "output." + request.format);
        // Its own input header tells ffmpeg's progress its total, so no
        // ffprobe runs first; the level of every line keeps the error
        // output what "-v error" alone would print.
        std::vector<std::string> args = {"-nostdin",  "-hide_banner", "-v",       "level+info", "-y",
                                         "-progress", "pipe:1",       "-nostats", "-i",         input};
        // Takes the first audio stream only and leaves out video, subtitles, data streams, tags
        // and chapters. The output is resampled to 48000 Hz in each format.
        for (const char* a : {"-map", "0:a:0", "-vn", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters",
                              "-1", "-ar", "48000"})
            args.emplace_back(a);
        // The requested bitrate applies to MP3 alone: M4A is fixed at 256k AAC, and the last
        // branch writes 24-bit PCM, which is WAV since the route admits just three formats.
        if (request.format == "mp3") {
            for (const std::string& a : {std::string("-c:a"), std::string("libmp3lame"), std::string("-b:a"),
                                         request.bitrate + "k", std::string("-write_xing"), std::string("1"),
                                         std::string("-id3v2_version"), std::string("3")})
                args.push_back(a);
        } else if (request.format == "m4a") {
            for (const char* a : {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"})
                args.emplace_back(a);
        } else {
            for (const char* a : {"-c:a", "pcm_s24le"}) args.emplace_back(a);
        }
        args.push_back(intermediate);

        std::string id = request.id;
        // The callback holds a plain pointer, so it must not be used after this job has dropped
        // its reference to the state.
        CoreState* raw_state = state.get();
        auto on_output = std::make_shared<const OutputCallback>(
            [id, upper, duration, raw_state, input](const std::string& chunk) {
                // The duration is updated first, so a chunk can complete the header and later
                // progress is scaled at once. While it is unknown, the call below changes nothing.
                double seconds = duration->take(chunk, raw_state->paths.tools_dir, input);
                on_ffmpeg_progress_line(id, upper, seconds, *raw_state, chunk);
            });
        auto run = run_streaming(resolve_tool("ffmpeg", state->paths.tools_dir), args, on_output);
        if (!run.ok()) {
            cleanup();
            return make_error(run.error());
        }
        const StreamedOutput& out = run.value();
        // The exit code is optional; a run that ended without one counts as failed, as does a zero
        // exit that left no file.
        bool ok = out.exit_code && *out.exit_code == 0 && is_regular_file_following_links(intermediate);
        if (!ok) {
            cleanup();
            return make_error(ffmpeg_failure(ffmpeg_errors_only(out)));
        }
        // Only audio is ever saved: an ffmpeg that exits 0 having written
        // nothing or text must not leave a "download".
        if (auto written = check_written_media(state->paths.tools_dir, intermediate, 0); !written.ok()) {
            cleanup();
            return make_error("ffmpeg did not write a playable file: " + written.error());
        }

        std::string stem = source_stem(source);
        if (stem.empty()) stem = "audio_" + std::to_string(now_epoch_ms());
        // Reserved after the checks, so a failing conversion does not hold a name or push another
        // job to a numbered one.
        ReservedOutput target = reserve_output_path(*state, stem, request.format);
        // Stored at once, before the move can fail, so that cleanup knows what to release.
        reserved = target.path;

        if (auto moved = move_file(intermediate, target.path); !moved.ok()) {
            cleanup();
            return make_error(moved.error());
        }
        Json sidecar = Json::object();
        sidecar["sourceFile"] = last_component(source);
        sidecar["title"] = safe_title_stem(stem);
        sidecar["format"] = request.format;
        // Null for the other formats, whose encoding did not use the requested bitrate.
        sidecar["bitrate"] = request.format == "mp3" ? Json(request.bitrate) : Json(nullptr);
        sidecar["convertedAt"] = rfc3339_now();
        if (auto written = write_sidecar(target.path, sidecar); !written.ok()) {
            cleanup();
            return make_error(written.error());
        }
        saved = SavedOutput{target.path, target.name + "." + request.format};
    } catch (...) {
        cleanup();
        throw;
    }
    // On success this removes the emptied temporary folder and drops the reservation; the moved
    // file now keeps the name taken.
    cleanup();
    return saved;
}

}  // namespace

// ---------------------------------------------------------------- link download

namespace {

// Put in front of the title that yt-dlp prints, so the line can be told apart from its other
// output.
constexpr std::string_view kTitleMarker = "__HOLLOWMERE_TITLE__";

const RE2& transient_pattern() {
    // Failures worth another try: timeouts, dropped connections, rate limits, server errors and
    // pages that came back incomplete.
    static const RE2 re(
        "(?i)rehydration|unexpected response from webpage request|unable to extract universal data|unable to "
        "extract "
        "webpage(?: video)? data|unable to download (?:webpage|api page)|http error (?:408|425|429|5\\d\\d)|"
        "incompleteread|connection (?:reset|closed)|remote end closed|timed out|temporarily "
        "unavailable|challenge");
    return re;
}

const RE2& blocked_pattern() {
    // Failures that waiting cannot cure. They overrule a transient match, so a text that has both,
    // such as a failed webpage request that asks for a login, is not retried.
    static const RE2 re(
        "(?i)your ip address is blocked|requiring login|log ?in for access|private (?:post|account)");
    return re;
}

}  // namespace

// Reads one piece of yt-dlp output and moves the job's bar and text. The lock is held for the
// whole piece, so update_job must not be called from in here.
void on_download_progress_line(const std::string& job_id, CoreState& state, std::string_view chunk) {
    static const RE2 download_line("(?i)\\[download\\]");
    static const RE2 percent("(\\d+(?:\\.\\d+)?)%");
    static const RE2 post_processing("(?i)\\[(?:ExtractAudio|Merger|FFmpeg|Fixup)");
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    ConvertJob* job = state.converter.jobs.find(job_id);
    if (!job) return;
    for (std::string_view line : split_lines(chunk)) {
        re2::StringPiece piece(line.data(), line.size());
        std::string number;
        // Both patterns must match the same line; a percent sign in another message does not move
        // the bar.
        if (RE2::PartialMatch(piece, download_line) && RE2::PartialMatch(piece, percent, &number)) {
            double p = js_to_number(number).value_or(0);
            if (!(p >= 0)) p = 0;
            if (p > 100) p = 100;
            // The download fills 5 to 89: 50% gives 5 + 42 = 47. Video and audio may arrive as two
            // downloads, each counting from 0%, and the maximum keeps the bar in place while the
            // second catches up.
            job->progress = std::max(job->progress, 5 + 0.84 * p);
            job->message = "Downloading... " + js_number_to_string(p) + "%";
        }
        if (RE2::PartialMatch(piece, post_processing)) {
            job->status = "converting";
            // Just above the 89 a finished download reaches; 94 follows when the file is about to
            // be moved, and 100 at the end.
            job->progress = std::max(job->progress, 90.0);
            job->message = job->format == "mp3" ? "Converting to MP3..." : "Finalizing video...";
        }
    }
}

// Runs yt-dlp with retries, picks and checks the file it wrote, then moves it under a reserved
// name with a sidecar. Removing the temporary folder and releasing `reserved_slot` is left to
// run_convert_job on every way out.
Result<SavedOutput> download_link(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request,
                           const DownloadInputs& inputs, std::string& reserved_slot) {
    if (auto made = make_folder(inputs.temp_dir); !made.ok()) return make_error(made.error());
    update_job(*state, request.id, [](ConvertJob& job) {
        job.status = "downloading";
        job.message = "Downloading...";
        job.progress = 5;
    });

    // "--newline" puts each progress update on its own line, as the line parser needs.
    // "--progress" is needed because "--print" further down makes yt-dlp quiet.
    std::vector<std::string> base = {"--no-playlist",
                                     "--no-warnings",
                                     "--newline",
                                     "--progress",
                                     "--retries",
                                     "10",
                                     "--fragment-retries",
                                     "10",
                                     "--extractor-retries",
                                     "3",
                                     "--file-access-retries",
                                     "3",
                                     "--concurrent-fragments",
                                     "4"};
    for (std::string& a : cookie_args(request.browser)) base.push_back(std::move(a));
    base.push_back("--print");
    // The "before_dl:" stage prints the title and still downloads; a plain "--print" would only
    // simulate.
    base.push_back("before_dl:" + std::string(kTitleMarker) + "%(title)s");
    base.push_back("-o");
    base.push_back(inputs.output_template);
    if (request.format != "mp4") {
        for (const std::string& a :
             {std::string("--format"), std::string("bestaudio[ext=m4a]/bestaudio/best"),
              std::string("--extract-audio"), std::string("--audio-format"), std::string("mp3"),
              std::string("--audio-quality"), request.bitrate + "K"})
            base.push_back(a);
    } else {
        // "720" becomes "[height<=720]", while "best" sets no limit.
        std::string h = request.video_quality == "best" ? "" : "[height<=" + request.video_quality + "]";
        base.push_back("--format");
        // Tried from left to right: separate MP4 video and M4A audio, a single MP4, any single
        // file within the height, and at last any file at all, so a height that is not offered
        // does not fail the job.
        base.push_back("bestvideo" + h + "[ext=mp4]+bestaudio[ext=m4a]/best" + h + "[ext=mp4]/best" + h +
                       "/best");
        base.push_back("--merge-output-format");
        base.push_back("mp4");
    }
    // The link test already demands a scheme; "--" keeps a link that looks
    // like an option from ever being read as one.
    base.push_back("--");
    base.push_back(request.url);

    bool tiktok = false;
    for (const std::string& a : base)
        if (lower_ascii(a).find("tiktok.com") != std::string::npos) tiktok = true;

    const std::string program = resolve_tool("yt-dlp", state->paths.tools_dir);
    std::string id = request.id;
    CoreState* raw_state = state.get();
    auto callback = std::make_shared<const OutputCallback>(
        [id, raw_state](const std::string& chunk) { on_download_progress_line(id, *raw_state, chunk); });

    std::string stdout_tail;
    // At most five runs. The pauses grow with the attempt, 1, 2, 3 and 4 seconds, so giving up
    // costs ten seconds of waiting besides the runs.
    for (int attempt = 1;; ++attempt) {
        std::vector<std::string> args;
        // Slows down repeated TikTok requests. The option must come before the base list, which
        // ends in "--" and the link: anything after that would be read as another link.
        if (tiktok && attempt > 1) {
            args.push_back("--sleep-requests");
            args.push_back("1");
        }
        args.insert(args.end(), base.begin(), base.end());
        auto run = run_streaming(program, args, callback);
        std::string text;
        // The text comes from the best source at hand: the start error, then the error output,
        // then the normal output, then the exit code. It decides about the retry and is also what
        // the user gets to see.
        if (!run.ok()) {
            text = run.error();
        } else if (run->exit_code && *run->exit_code == 0) {
            stdout_tail = run->stdout_tail;
            break;
        } else if (!run->stderr_tail.empty()) {
            text = run->stderr_tail;
        } else if (!run->stdout_tail.empty()) {
            text = run->stdout_tail;
        } else {
            text = "Process exited with code " + (run->exit_code ? std::to_string(*run->exit_code) : "null");
        }
        // After the fifth attempt, or for a text that is not transient, the error is returned at
        // once without a pause.
        bool retry = attempt < 5 && RE2::PartialMatch(text, transient_pattern()) &&
                     !RE2::PartialMatch(text, blocked_pattern());
        if (!retry) return make_error(text);
        retry_pause(attempt);
    }

    // Pick the output yt-dlp wrote.
    std::vector<std::string> candidates;
    {
        std::error_code ec;
        fs::directory_iterator it(inputs.temp_dir, ec);
        if (ec) return make_error("Download completed but no output file was found");
        // The error code form of increment is used so that a failing directory read ends the
        // search instead of throwing; names found so far are kept.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = valid_utf8(it->path().filename().string());
            // yt-dlp was told to name its file "output.<ext>"; a ".part" ending marks an
            // unfinished download and is passed over.
            if (name.size() >= 7 && name.rfind("output.", 0) == 0 &&
                !(name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0))
                candidates.push_back(name);
        }
    }
    if (candidates.empty()) return make_error("Download completed but no output file was found");
    // Directory order is not defined, so sorting makes the fallback choice below the same on each
    // run.
    std::sort(candidates.begin(), candidates.end());
    std::string chosen = candidates.front();
    const std::string wanted_suffix = "." + inputs.output_ext;
    // A file with the wanted extension beats the first in order: from "output.m4a" and
    // "output.mp3", an MP3 job takes the second. If none fits, the first stays chosen and must
    // pass the media check.
    for (const std::string& name : candidates) {
        std::string lower = lower_ascii(name);
        if (lower.size() >= wanted_suffix.size() &&
            lower.compare(lower.size() - wanted_suffix.size(), wanted_suffix.size(), wanted_suffix) == 0) {
            chosen = name;
            break;
        }
    }

    // What yt-dlp left must be media of the kind asked for; a downloader
    // that exits 0 having written text is no download.
    if (auto written =
            check_written_media(state->paths.tools_dir, join_path(inputs.temp_dir, chosen), 0, inputs.output_ext == "mp4");
        !written.ok())
        return make_error("yt-dlp did not write a playable file: " + written.error());

    // The title line printed before the download.
    std::string title;
    bool have_marker = false;
    for (std::string_view line : split_lines(stdout_tail)) {
        if (line.substr(0, kTitleMarker.size()) == kTitleMarker) {
            title = js_trim(line.substr(kTitleMarker.size()));
            have_marker = true;
            break;
        }
    }
    // Without a marker line or with an empty title, the name is built from the current time, for
    // example "media_1700000000000".
    std::string stem =
        have_marker && !title.empty() ? safe_title_stem(title) : "media_" + std::to_string(now_epoch_ms());

    ReservedOutput target = reserve_output_path(*state, stem, inputs.output_ext);
    // Handed to the caller before the next step can fail; otherwise an error in the move would
    // leave the name reserved for the rest of the run.
    reserved_slot = target.path;

    update_job(*state, request.id, [&](ConvertJob& job) {
        job.status = "converting";
        job.message = request.format == "mp3" ? "Finalizing MP3..." : "Finalizing video...";
        job.progress = std::max(job.progress, 94.0);
    });

    if (auto moved = move_file(join_path(inputs.temp_dir, chosen), target.path); !moved.ok()) return make_error(moved.error());

    Json sidecar = Json::object();
    sidecar["sourceUrl"] = valid_utf8(request.url);
    sidecar["title"] = safe_title_stem(stem);
    sidecar["format"] = inputs.output_ext;
    sidecar["bitrate"] = request.format == "mp3" ? Json(valid_utf8(request.bitrate)) : Json(nullptr);
    sidecar["convertedAt"] = rfc3339_now();
    if (auto written = write_sidecar(target.path, sidecar); !written.ok()) return make_error(written.error());

    return SavedOutput{target.path, target.name + "." + inputs.output_ext};
}

// ---------------------------------------------------------------- routes

bool is_supported_link(std::string_view text) {
    static const RE2 hosts("(?i)tiktok\\.com|instagram\\.com|youtube\\.com|youtu\\.be");
    std::string trimmed = js_trim(text);
    // libcurl reads C strings and would stop at a zero byte, so the text checked would differ from
    // the text stored.
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return false;
    // Any scheme parses (as the URL Standard allows); a scheme is required.
    auto host = curl_url_part(trimmed, CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE, CURLUPART_HOST, CURLU_URLDECODE);
    return host && !host->empty() && RE2::PartialMatch(lower_ascii(*host), hosts);
}

namespace {

// A missing key, another type or a body that is no object all give an empty string, which the
// routes then replace with their default.
std::string string_field(const Json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

void queue_job(const std::shared_ptr<CoreState>& state, ConvertJob job, ConvertJobRequest request) {
    {
        // The job enters the table before its request can be taken, so the worker finds it.
        // Pruning in the same lock cannot drop it, since a pending job is not finished. The scope
        // ends before the pump takes the mutex again.
        std::lock_guard<std::mutex> lock(state->converter_mutex);
        state->converter.jobs.insert(std::move(job));
        prune_convert_jobs(state->converter.jobs);
        state->converter.queue.push_back(std::move(request));
    }
    pump_convert_queue(state);
}

// `url` is what the user is shown for the job: the link for a download, the file's name for a
// conversion.
ConvertJob pending_job(const std::string& id, std::string url, const std::string& format) {
    ConvertJob job;
    job.id = id;
    job.url = std::move(url);
    job.format = format;
    job.status = "pending";
    job.progress = 0;
    job.message = "Queued";
    return job;
}

}  // namespace

// Checks the whole list before queuing anything, so one unsupported link refuses the request and
// leaves no jobs behind.
ApiResponse start_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body) {
    std::vector<std::string> links = read_url_list(body);
    std::string format = string_field(body, "format");
    if (format.empty()) format = "mp3";
    std::string bitrate = string_field(body, "bitrate");
    if (bitrate.empty()) bitrate = "192";
    std::string quality = string_field(body, "videoQuality");
    // Any other value, including a missing one, becomes "1080", so the height put into yt-dlp's
    // format text is a known one.
    if (quality != "720" && quality != "best") quality = "1080";

    if (links.empty()) return error_response(400, "No URL provided");
    for (const std::string& link : links)
        if (!is_supported_link(link))
            return error_response(400, "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.");

    Json ids = Json::array();
    for (const std::string& link : links) {
        std::string browser = cookie_browser(string_field(body, "browser"));
        std::string id = new_uuid_v4();
        // The empty source path at the end sends the job to download_link. The id is the same as
        // in the table entry, which is how the worker finds its job.
        ConvertJobRequest request{id, link, format, bitrate, quality, browser, std::nullopt};
        queue_job(state, pending_job(id, link, format), std::move(request));
        ids.push_back(id);
    }
    return ApiResponse{Json{{"jobIds", std::move(ids)}}, 200};
}

// The file counterpart of start_convert_jobs: entries that give no path are skipped, then every
// remaining path must be an existing file before the first job is queued.
ApiResponse start_file_convert_jobs(const std::shared_ptr<CoreState>& state, const Json& body) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array())
            for (const Json& p : *it)
                if (auto path = text_or_bytes(p)) paths.push_back(*path);
    }
    std::string format = string_field(body, "format");
    if (format.empty()) format = "wav";
    std::string bitrate = string_field(body, "bitrate");
    // Just these three rates are passed on; anything else becomes 320, even when the format is not
    // MP3 and the rate goes unused.
    if (bitrate != "128" && bitrate != "192" && bitrate != "320") bitrate = "320";

    if (paths.empty()) return error_response(400, "No files provided");
    if (format != "wav" && format != "mp3" && format != "m4a")
        return error_response(400, "Unsupported format. Use wav, mp3 or m4a.");
    for (const std::string& path : paths)
        if (!is_regular_file_following_links(path))
            return error_response_owned(400, "File not found: " + valid_utf8(path_basename(path)));

    Json ids = Json::array();
    for (const std::string& path : paths) {
        std::string id = new_uuid_v4();
        // The path keeps its own bytes so that a name that is not valid UTF-8 can still be opened;
        // the entry made on the next line gets the cleaned name for display.
        ConvertJobRequest request{id, "", format, bitrate, "", "", path};
        queue_job(state, pending_job(id, last_component(path), format), std::move(request));
        ids.push_back(id);
    }
    return ApiResponse{Json{{"jobIds", std::move(ids)}}, 200};
}

}  // namespace hm::core
