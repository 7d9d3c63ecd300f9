// The link download job: yt-dlp fetches a link (retried while the failure
// looks temporary), the output it wrote is checked and saved under the
// video's title with its sidecar.
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/base/file_system.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/convert/converter_shared.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

using namespace converter_parts;

namespace {

// Prefix that marks the title line in yt-dlp's standard output. download_arguments puts it into
// the print template and printed_title_stem looks for it at the start of a line, so both must use
// this one constant.
constexpr std::string_view kTitleMarker = "__HOLLOWMERE_TITLE__";

// Failure texts worth another attempt, matched anywhere in the text and in any letter case. The
// function-local static compiles the expression once, on first use, and C++ makes that
// initialisation thread-safe, so several workers may call this at the same time.
const RE2& transient_pattern() {
    static const RE2 re(
        "(?i)rehydration|unexpected response from webpage request|unable to extract universal data|unable to "
        "extract "
        "webpage(?: video)? data|unable to download (?:webpage|api page)|http error (?:408|425|429|5\\d\\d)|"
        "incompleteread|connection (?:reset|closed)|remote end closed|timed out|temporarily "
        "unavailable|challenge");
    return re;
}

// Vetoes a retry even when transient_pattern matches as well. A text saying both "unable to
// download webpage" and "your IP address is blocked" ends the job at once, since running again
// would not lift the block.
const RE2& blocked_pattern() {
    static const RE2 re(
        "(?i)your ip address is blocked|requiring login|log ?in for access|private (?:post|account)");
    return re;
}

}  // namespace

// Holds the converter lock for the whole chunk, so the lines of one chunk are applied together and
// the job pointer stays usable between them. Code called from here must not take that lock again.
void on_download_progress_line(const std::string& job_id, CoreState& state, std::string_view chunk) {
    static const RE2 download_line("(?i)\\[download\\]");
    static const RE2 percent("(\\d+(?:\\.\\d+)?)%");
    static const RE2 post_processing("(?i)\\[(?:ExtractAudio|Merger|FFmpeg|Fixup)");
    std::lock_guard<std::mutex> lock(state.converter_mutex);
    ConvertJob* job = state.converter.jobs.find(job_id);
    // The job may no longer be in the table; its output is then ignored.
    if (!job) return;
    for (std::string_view line : split_lines(chunk)) {
        re2::StringPiece piece(line.data(), line.size());
        std::string number;
        if (RE2::PartialMatch(piece, download_line) && RE2::PartialMatch(piece, percent, &number)) {
            double p = js_to_number(number).value_or(0);
            // Written as a negated comparison so that NaN, which fails every comparison, also
            // becomes 0.
            if (!(p >= 0)) p = 0;
            if (p > 100) p = 100;
            // Maps the download onto 5 to 89 of the job's bar: 50% gives 5 + 42 = 47, and 100%
            // gives 89, just under the 90 set for post-processing. Video and audio can arrive as
            // two downloads, each counting from 0%, so the maximum keeps the bar from falling back
            // while the message shows the current download's own figure.
            job->progress = std::max(job->progress, 5 + 0.84 * p);
            job->message = "Downloading... " + js_number_to_string(p) + "%";
        }
        // The pattern leaves the bracket open, so longer tags such as "[FixupM4a]" match too.
        // Later download lines change the progress and message but do not set the status back to
        // Downloading.
        if (RE2::PartialMatch(piece, post_processing)) {
            job->status = JobStatus::Converting;
            job->progress = std::max(job->progress, 90.0);
            job->message = job->format == "mp3" ? "Converting to MP3..." : "Finalizing video...";
        }
    }
}

namespace {

// The yt-dlp arguments of one request: retries, the browser's sign-in, the
// title printed before the download, the output template, the format, and
// the link after "--".
std::vector<std::string> download_arguments(const ConvertJobRequest& request, const DownloadInputs& inputs) {
    // "--newline" ends each progress update with a line break, which the line-based progress
    // reader relies on. "--progress" is needed because "--print" makes yt-dlp quiet and would
    // otherwise hide the percentages.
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
    // The "before_dl:" stage matters: a plain "--print" makes yt-dlp only simulate, while this
    // stage prints the title and still downloads.
    base.push_back("before_dl:" + std::string(kTitleMarker) + "%(title)s");
    base.push_back("-o");
    base.push_back(inputs.output_template);
    // Every format other than "mp4" is extracted to MP3. A bitrate of "192" is passed as "192K".
    if (request.format != "mp4") {
        for (const std::string& a :
             {std::string("--format"), std::string("bestaudio[ext=m4a]/bestaudio/best"),
              std::string("--extract-audio"), std::string("--audio-format"), std::string("mp3"),
              std::string("--audio-quality"), request.bitrate + "K"})
            base.push_back(a);
    } else {
        // A quality of "720" gives "[height<=720]", while "best" adds no filter. The alternatives
        // are tried from left to right: separate MP4 video and M4A audio, a single MP4 file, any
        // single file within the height, and last "/best" without a limit, so a link offering only
        // taller videos still downloads.
        std::string h = request.video_quality == "best" ? "" : "[height<=" + request.video_quality + "]";
        base.push_back("--format");
        base.push_back("bestvideo" + h + "[ext=mp4]+bestaudio[ext=m4a]/best" + h + "[ext=mp4]/best" + h +
                       "/best");
        base.push_back("--merge-output-format");
        base.push_back("mp4");
    }
    // The link test already demands a scheme; "--" keeps a link that looks
    // like an option from ever being read as one.
    base.push_back("--");
    base.push_back(request.url);
    return base;
}

// Runs yt-dlp, again while its failure looks temporary (up to five times);
// the standard output's tail of the run that succeeded, or the failure.
Result<std::string> run_download(const std::shared_ptr<CoreState>& state, const std::string& job_id,
                                 const std::vector<std::string>& base) {
    bool tiktok = false;
    for (const std::string& a : base)
        if (lower_ascii(a).find("tiktok.com") != std::string::npos) tiktok = true;

    const std::string program = resolve_tool("yt-dlp", state->paths.tools_dir);
    CoreState* raw_state = state.get();
    // The callback holds a plain pointer, not a share in the state, so it is valid only while the
    // caller keeps the state alive.
    auto callback = std::make_shared<const OutputCallback>([job_id, raw_state](const std::string& chunk) {
        on_download_progress_line(job_id, *raw_state, chunk);
    });

    // The loop has no condition of its own; it ends by returning the output or the failure. With
    // five attempts at most there are at most four pauses, given the attempt numbers 1 to 4.
    for (int attempt = 1;; ++attempt) {
        std::vector<std::string> args;
        // From the second attempt on, TikTok links are fetched with a one-second sleep between
        // requests. The option goes in front of the base arguments because anything after their
        // "--" would be read as a link.
        if (tiktok && attempt > 1) {
            args.push_back("--sleep-requests");
            args.push_back("1");
        }
        args.insert(args.end(), base.begin(), base.end());
        auto run = run_streaming(program, args, callback);
        std::string text;
        if (!run.ok()) {
            text = run.error();
        } else if (run->exit_code && *run->exit_code == 0) {
            return run->stdout_tail;
        } else if (!run->stderr_tail.empty()) {
            // Standard error is preferred because standard output also carries the title and
            // progress lines; it serves only when standard error is empty. The text chosen here is
            // both what the retry patterns test and what the caller gets.
            text = run->stderr_tail;
        } else if (!run->stdout_tail.empty()) {
            text = run->stdout_tail;
        } else {
            text = "Process exited with code " + (run->exit_code ? std::to_string(*run->exit_code) : "null");
        }
        bool retry = attempt < 5 && RE2::PartialMatch(text, transient_pattern()) &&
                     !RE2::PartialMatch(text, blocked_pattern());
        if (!retry) return make_error(text);
        retry_pause(attempt);
    }
}

// The output yt-dlp wrote into `temp_dir`: an "output.*" file that is not a
// ".part", the one with the wanted extension when there is one.
Result<std::string> written_output(const std::string& temp_dir, const std::string& output_ext) {
    std::vector<std::string> candidates;
    {
        std::error_code ec;
        fs::directory_iterator it(temp_dir, ec);
        if (ec) return make_error("Download completed but no output file was found");
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = valid_utf8(it->path().filename().string());
            if (name.size() >= 7 && name.rfind("output.", 0) == 0 &&
                !(name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0))
                candidates.push_back(name);
        }
    }
    if (candidates.empty()) return make_error("Download completed but no output file was found");
    // Directory order is unspecified, so sorting makes the choice below repeatable.
    std::sort(candidates.begin(), candidates.end());
    const std::string wanted_suffix = "." + output_ext;
    for (const std::string& name : candidates) {
        // Compared in lower case, so "output.MP4" counts as "mp4". With "output.jpg" and
        // "output.mp3" present and "mp3" wanted, the second is returned although the first sorts
        // earlier.
        std::string lower = lower_ascii(name);
        if (lower.size() >= wanted_suffix.size() &&
            lower.compare(lower.size() - wanted_suffix.size(), wanted_suffix.size(), wanted_suffix) == 0)
            return name;
    }
    return candidates.front();
}

// The file name stem from the title line printed before the download, or a
// time stamp when there was none.
std::string printed_title_stem(const std::string& stdout_tail) {
    for (std::string_view line : split_lines(stdout_tail)) {
        // substr shortens itself to the line's length, so a line shorter than the marker simply
        // does not match.
        if (line.substr(0, kTitleMarker.size()) == kTitleMarker) {
            const std::string title = js_trim(line.substr(kTitleMarker.size()));
            if (!title.empty()) return safe_title_stem(title);
            // The first marker line decides: if its title is blank, the search stops and the time
            // stamp is used.
            break;
        }
    }
    return "media_" + std::to_string(now_epoch_ms());
}

}  // namespace

// Neither the working folder nor the reserved name is released here, on success or on error; both
// are left to the caller. The name is reserved only after the download has passed its media check,
// so a failed download holds none.
Result<SavedOutput> download_link(const std::shared_ptr<CoreState>& state, const ConvertJobRequest& request,
                                  const DownloadInputs& inputs, std::string& reserved_slot) {
    if (auto made = make_folder(inputs.temp_dir); !made.ok()) return make_error(made.error());
    update_job(*state, request.id, [](ConvertJob& job) {
        job.status = JobStatus::Downloading;
        job.message = "Downloading...";
        job.progress = 5;
    });

    auto stdout_tail = run_download(state, request.id, download_arguments(request, inputs));
    if (!stdout_tail.ok()) return make_error(stdout_tail.error());
    auto chosen = written_output(inputs.temp_dir, inputs.output_ext);
    if (!chosen.ok()) return make_error(chosen.error());

    // What yt-dlp left must be media of the kind asked for; a downloader
    // that exits 0 having written text is no download.
    if (auto written = check_written_media(state->paths.tools_dir, join_path(inputs.temp_dir, chosen.value()),
                                           0, inputs.output_ext == "mp4");
        !written.ok())
        return make_error("yt-dlp did not write a playable file: " + written.error());

    const std::string stem = printed_title_stem(stdout_tail.value());
    ReservedOutput target = reserve_output_path(*state, stem, inputs.output_ext);
    // Handed over before the move, so that each error return below leaves the caller the path it
    // has to release.
    reserved_slot = target.path;

    update_job(*state, request.id, [&](ConvertJob& job) {
        job.status = JobStatus::Converting;
        job.message = request.format == "mp3" ? "Finalizing MP3..." : "Finalizing video...";
        // Above the 90 of post-processing and short of complete, since the move and the sidecar
        // are still to come.
        job.progress = std::max(job.progress, 94.0);
    });

    if (auto moved = move_file(join_path(inputs.temp_dir, chosen.value()), target.path); !moved.ok())
        return make_error(moved.error());

    Json sidecar = Json::object();
    sidecar["sourceUrl"] = valid_utf8(request.url);
    // Taken from the stem and not from the reserved name: a second "Song" may be saved as "Song
    // (1).mp3" while its title stays "Song".
    sidecar["title"] = safe_title_stem(stem);
    sidecar["format"] = inputs.output_ext;
    sidecar["bitrate"] = request.format == "mp3" ? Json(valid_utf8(request.bitrate)) : Json(nullptr);
    sidecar["convertedAt"] = rfc3339_now();
    if (auto written = write_sidecar(target.path, sidecar); !written.ok()) return make_error(written.error());

    return SavedOutput{target.path, target.name + "." + inputs.output_ext};
}

}  // namespace hm::core
