// The file conversion job: ffmpeg reads a file of the user's and writes WAV,
// MP3 or M4A, its progress read from ffmpeg's own output; the result is
// checked, named and saved with its sidecar.
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/file_system.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/convert/converter_shared.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

using namespace converter_parts;

void on_ffmpeg_progress_line(const std::string& job_id, const std::string& upper_format, double duration,
                             CoreState& state, std::string_view chunk) {
    static const RE2 progress("out_time_us=(\\d+)");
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
    double f = us / 1000000.0 / duration;
    if (!(f >= 0)) f = 0;
    if (f > 1) f = 1;
    update_job(state, job_id, [&](ConvertJob& job) {
        job.progress = std::max(job.progress, 5 + 90 * f);
        job.message = "Converting to " + upper_format + "... " +
                      std::to_string(static_cast<long long>(std::round(100 * f))) + "%";
    });
}

double ffmpeg_header_duration(std::string_view header) {
    // Anchored to its own line: a tag's value (a title of "Duration: 9:00:00",
    // say) is printed in the header above the real line.
    static const RE2 line(
        "(?m)^(?:\\[[a-z]+\\] )?  Duration: (?:(N/A)|(\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?))");
    std::string na, h, m, sec;
    if (!RE2::PartialMatch(re2::StringPiece(header.data(), header.size()), line, &na, &h, &m, &sec)) return 0;
    if (!na.empty()) return -1;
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (seconds_ > 0 || probing_) return seconds_;
        bool progress = chunk.find("progress=") != std::string::npos;
        // A header that fills its room without a duration line has none.
        const bool header_full = header_.size() >= 65536;
        if (!progress && !header_full) header_ += chunk;
        double found = header_full ? -1 : ffmpeg_header_duration(header_);
        if (found > 0) {
            seconds_ = found;
            return seconds_;
        }
        if (progress || found < 0) {
            probing_ = true;
            auto self = shared_from_this();
            try {
                std::thread([self, tools_dir, input] {
                    double measured = probe_duration(tools_dir, input, false);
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
    std::mutex mutex_;
    std::string header_;
    double seconds_ = 0;
    bool probing_ = false;
};

// What "-v error" would have printed: the lines of level error, fatal or
// panic, without their level tag. A line without a tag continues the
// message of the line before it.
StreamedOutput ffmpeg_errors_only(const StreamedOutput& out) {
    StreamedOutput errors = out;
    errors.stderr_tail.clear();
    bool keep = false;
    for (std::string_view line : split_lines(out.stderr_tail)) {
        std::string kept;
        size_t at = 0;
        bool tagged = false;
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
            kept += line.substr(at, close + 2 - at);
            at = close + 2;
        }
        if (!tagged) kept = std::string(line);
        if (keep) {
            errors.stderr_tail += kept;
            errors.stderr_tail += '\n';
        }
    }
    return errors;
}

std::string ffmpeg_failure(const StreamedOutput& out) {
    std::string err = js_trim(out.stderr_tail);
    if (err.find("matches no streams") != std::string::npos) return "This file has no audio to convert";
    if (err.find("Invalid data found") != std::string::npos ||
        err.find("could not find codec") != std::string::npos ||
        err.find("Unknown input format") != std::string::npos)
        return "ffmpeg couldn't read this file \xE2\x80\x94 it may be damaged or not really audio";
    std::vector<std::string_view> lines = split_lines(err);
    if (lines.empty() || err.empty()) return "ffmpeg failed to convert the file";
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
    if (dot != std::string::npos && dot != 0 && name != "..") name.resize(dot);
    return valid_utf8(name);
}

}  // namespace

Result<SavedOutput> converter_parts::run_file_job(const std::shared_ptr<CoreState>& state,
                                                  const ConvertJobRequest& request) {
    const std::string& source = *request.source_path;
    if (!is_regular_file_following_links(source)) return make_error("The file no longer exists");

    std::string temp_dir = job_temp_dir(*state, request.id);
    if (auto made = make_folder(temp_dir); !made.ok()) return make_error(made.error());
    WorkingPath working(temp_dir);

    std::string reserved;
    SavedOutput saved;
    auto cleanup = [&] {
        release_reservation(*state, reserved);
        remove_tree_quietly(temp_dir);
    };
    try {
        const std::string upper = upper_ascii(request.format);
        update_job(*state, request.id, [&](ConvertJob& job) {
            job.status = JobStatus::Converting;
            job.message = "Converting to " + upper + "...";
            job.progress = 5;
        });

        // A relative name such as "x:y" would be read by ffmpeg as a
        // protocol; an absolute path is always a plain file. Paths go to the
        // programs as their own bytes, so a name that is not valid UTF-8
        // still names the file.
        std::string input = fs::absolute(fs::path(source)).string();
        auto duration = std::make_shared<SourceDuration>();

        std::string intermediate = join_path(temp_dir, "output." + request.format);
        // Its own input header tells ffmpeg's progress its total, so no
        // ffprobe runs first; the level of every line keeps the error
        // output what "-v error" alone would print.
        std::vector<std::string> args = {"-nostdin",  "-hide_banner", "-v",       "level+info", "-y",
                                         "-progress", "pipe:1",       "-nostats", "-i",         input};
        for (const char* a : {"-map", "0:a:0", "-vn", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters",
                              "-1", "-ar", "48000"})
            args.emplace_back(a);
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
        CoreState* raw_state = state.get();
        auto on_output = std::make_shared<const OutputCallback>(
            [id, upper, duration, raw_state, input](const std::string& chunk) {
                double seconds = duration->take(chunk, raw_state->paths.tools_dir, input);
                on_ffmpeg_progress_line(id, upper, seconds, *raw_state, chunk);
            });
        auto run = run_streaming(resolve_tool("ffmpeg", state->paths.tools_dir), args, on_output);
        if (!run.ok()) {
            cleanup();
            return make_error(run.error());
        }
        const StreamedOutput& out = run.value();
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
        ReservedOutput target = reserve_output_path(*state, stem, request.format);
        reserved = target.path;

        if (auto moved = move_file(intermediate, target.path); !moved.ok()) {
            cleanup();
            return make_error(moved.error());
        }
        Json sidecar = Json::object();
        sidecar["sourceFile"] = last_component(source);
        sidecar["title"] = safe_title_stem(stem);
        sidecar["format"] = request.format;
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
    cleanup();
    return saved;
}

}  // namespace hm::core
