// Long sounds: the memory of measuring the peaks of a three-hour sound; the
// wall time of normalising and of trimming a 45-minute sound beside the same
// ffmpeg command run by hand; and "Normalize all" over many sounds beside
// the same ffmpeg loudness runs started side by side on every core.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/bench_util.h"
#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/base/import_pool.h"
#include "core/db/library.h"
#include "core/edit/audio_edit.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"

using namespace hm::core;
using Clock = std::chrono::steady_clock;
using hm::bench::open_core;
using hm::bench::seconds_since;
using hm::bench::self_peak_kb;

namespace {

// Ends the process on failure, so callers can go straight on to use the output file and the time
// taken.
void ffmpeg_or_exit(const std::vector<std::string>& args) {
    auto run = run_checked("ffmpeg", args);
    if (!run) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", run.error().c_str());
        std::exit(1);
    }
}

// The sine comes from ffmpeg's own lavfi source, so no input sound is needed. The result is mono,
// and `bitrate` is in ffmpeg's notation, such as "128k".
void make_tone(const std::string& path, int seconds, int rate, const char* bitrate, int freq = 440) {
    ffmpeg_or_exit({"-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
                        ":duration=" + std::to_string(seconds),
                    "-ac", "1", "-b:a", bitrate, "-y", path});
}

// The ids of the sounds the import made of `paths`.
std::vector<int64_t> import_all(const std::shared_ptr<CoreState>& core,
                                const std::vector<std::string>& paths) {
    auto answer = dispatch_api(core, "POST", {"import", "paths"}, {}, Json{{"paths", paths}});
    size_t imported = 0;
    // Each comparison adds 0 or 1. A failed request leaves the count at 0, which the check below
    // turns into an exit for any non-empty `paths`.
    if (answer.ok())
        for (const auto& r : answer.value().body["results"]) imported += r["status"] == "imported";
    if (imported != paths.size()) {
        std::fprintf(stderr, "only %zu of %zu files were imported\n", imported, paths.size());
        std::exit(1);
    }
    // Reads every id in the library, not just those of this import, so the library must have been
    // empty before. The order is by id, which need not be the order of `paths`.
    std::vector<int64_t> ids;
    std::lock_guard lock(core->db_mutex);
    auto rows = query_rows(core->db, "SELECT id FROM sounds ORDER BY id");
    for (const auto& r : rows.value()) ids.push_back(r["id"].get<int64_t>());
    return ids;
}

// `id` must belong to a sound in the library, since the row is used unchecked. The lock is held
// only for this lookup.
std::string path_of(const std::shared_ptr<CoreState>& core, int64_t id) {
    std::lock_guard lock(core->db_mutex);
    return (*get_sound(core->db, id).value())["filepath"].get<std::string>();
}

// Both by-hand baselines take their arguments from here, so they do the same work per sound. The
// explicit rate matters because loudnorm may otherwise hand on audio at 192 kHz.
std::vector<std::string> loudnorm_args(const std::string& in, const std::string& out) {
    return {"-i", in, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar", "44100", "-y", out};
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hm-long-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string; `root` is copied only
    // afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string root = tmpl;
    const std::string tools = root + "/tools";

    // Three hours at a low rate, made of one minute copied over and over.
    const std::string minute = root + "/minute.mp3", hours = root + "/three-hours.mp3";
    make_tone(minute, 60, 8000, "8k", 300);
    // -stream_loop counts the repeats after the first pass: 180 passes of 60 s give the 10800 s
    // passed to measure_waveform. Copying the stream avoids encoding three hours.
    ffmpeg_or_exit({"-v", "error", "-stream_loop", "179", "-i", minute, "-c", "copy", "-y", hours});
    // A process's peak only rises, so this part runs ahead of the library work: a higher peak
    // reached earlier would hide what the measuring adds.
    const long before = self_peak_kb();
    auto start = Clock::now();
    auto waveform = measure_waveform(tools, hours, 10800);
    const double took = seconds_since(start);
    if (!waveform) {
        std::fprintf(stderr, "peaks failed: %s\n", waveform.error().c_str());
        return 1;
    }
    std::printf("waveform_3h_samples: %llu samples\n", static_cast<unsigned long long>(waveform->samples));
    std::printf("waveform_3h_peaks: %.3f s\n", took);
    std::printf("waveform_3h_peak_rss_delta: %.1f MiB\n", (self_peak_kb() - before) / 1024.0);
    // Size of the decoded sound at two bytes a sample, to set beside the growth in peak memory.
    // For example, 10800 s at 8000 samples a second is 86,400,000 samples, or 164.8 MiB.
    std::printf("waveform_3h_decoded_bytes: %.1f MiB\n", waveform->samples * 2 / 1048576.0);

    // 45 minutes as an ambience would be kept: 44.1 kHz at 128 kbit/s.
    auto core = open_core(root + "/library");
    const std::string source = root + "/in/forest-night-ambience.mp3";
    std::filesystem::create_directories(root + "/in");
    make_tone(source, 45 * 60, 44100, "128k", 220);
    const int64_t id = import_all(core, {source}).front();
    const std::string stored = path_of(core, id);

    // The by-hand run goes first, so it reads the file as imported, and it writes outside the
    // library.
    start = Clock::now();
    ffmpeg_or_exit(loudnorm_args(stored, root + "/by-hand-norm.mp3"));
    const double norm_by_hand = seconds_since(start);
    start = Clock::now();
    auto normalised = normalize_sounds(core, Json{{"ids", {id}}});
    const double norm_ours = seconds_since(start);
    // A call can succeed and still normalise nothing, so the count is checked as well.
    if (!normalised || normalised.value().body["normalized"] != 1) {
        std::fprintf(stderr, "normalising failed: %s\n",
                     normalised ? normalised.value().body.dump().c_str() : normalised.error().c_str());
        return 1;
    }
    std::printf("normalize_45min: %.3f s\n", norm_ours);
    std::printf("normalize_45min_ffmpeg_by_hand: %.3f s\n", norm_by_hand);
    std::printf("normalize_45min_to_ffmpeg_ratio: %.3f x\n", norm_ours / norm_by_hand);

    start = Clock::now();
    // -t is a length, not an end time: 2698 s from second 1 ends at 2699, the same span trim_sound
    // is given below.
    ffmpeg_or_exit({"-i", stored, "-ss", "1", "-t", "2698", "-codec:a", "libmp3lame", "-b:a", "192k", "-y",
                    root + "/by-hand-trim.mp3"});
    const double trim_by_hand = seconds_since(start);
    start = Clock::now();
    auto trimmed = trim_sound(core, Json{{"id", id}, {"startTime", 1}, {"endTime", 2699}});
    const double trim_ours = seconds_since(start);
    if (!trimmed || trimmed.value().status != 200) {
        std::fprintf(stderr, "trimming failed: %s\n",
                     trimmed ? trimmed.value().body.dump().c_str() : trimmed.error().c_str());
        return 1;
    }
    std::printf("trim_45min: %.3f s\n", trim_ours);
    std::printf("trim_45min_ffmpeg_by_hand: %.3f s\n", trim_by_hand);
    std::printf("trim_45min_to_ffmpeg_ratio: %.3f x\n", trim_ours / trim_by_hand);
    sqlite3_close(core->db);

    // "Normalize all" over a library of short sounds.
    const int kSounds = 48;
    std::vector<std::string> files;
    for (int i = 0; i < kSounds; ++i) {
        files.push_back(root + "/many/take-" + std::to_string(i) + ".mp3");
        std::filesystem::create_directories(root + "/many");
        // The pitches run from 200 Hz to 623 Hz in steps of 9, so no two files hold the same tone.
        make_tone(files.back(), 8, 44100, "128k", 200 + 9 * i);
    }
    // A second, empty library, as import_all needs; the 45-minute sound stays out of the "all"
    // run.
    auto library = open_core(root + "/many-library");
    const auto ids = import_all(library, files);
    std::vector<std::string> stored_files;
    for (int64_t sound : ids) stored_files.push_back(path_of(library, sound));
    const size_t cores = import_worker_count(stored_files.size());
    start = Clock::now();
    {
        // Shared by the threads: each `next++` hands out one index once, so a thread that finishes
        // early takes the next sound, and stops when the index reaches the file count.
        std::atomic<size_t> next{0};
        std::vector<std::thread> side_by_side;
        for (size_t w = 0; w < cores; ++w)
            side_by_side.emplace_back([&] {
                for (size_t i; (i = next++) < stored_files.size();)
                    (void)run_checked("ffmpeg",
                                      loudnorm_args(stored_files[i], stored_files[i] + ".by-hand.mp3"));
            });
        // The threads use `next` and `stored_files` by reference, so they must end before this
        // block does. Joining here also makes the time cover the slowest run.
        for (auto& t : side_by_side) t.join();
    }
    const double parallel = seconds_since(start);
    // These outputs lie beside the stored sounds, so they are cleared before the library's own
    // run, outside both timings.
    for (const auto& f : stored_files) std::filesystem::remove(f + ".by-hand.mp3");
    start = Clock::now();
    // No ids are given, and the check below expects all 48 sounds to be normalised.
    auto all = normalize_sounds(library, Json::object());
    const double ours = seconds_since(start);
    if (!all || all.value().body["normalized"] != kSounds) {
        std::fprintf(stderr, "normalize all failed: %s\n",
                     all ? all.value().body.dump().c_str() : all.error().c_str());
        return 1;
    }
    std::printf("normalize_all_cores: %zu cores\n", cores);
    std::printf("normalize_all_48_sounds: %.3f s\n", ours);
    std::printf("loudnorm_side_by_side_48_sounds: %.3f s\n", parallel);
    // Below 1 means the library finished sooner than the side-by-side runs.
    std::printf("normalize_all_to_parallel_tools_ratio: %.3f x\n", ours / parallel);
    sqlite3_close(library->db);

    std::error_code ec;
    // With an error code passed in, a failed removal does not throw, and the bench still returns
    // 0.
    std::filesystem::remove_all(root, ec);
    return 0;
}
