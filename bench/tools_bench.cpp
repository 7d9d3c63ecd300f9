// Waveform peaks and duration of a 10-minute MP3 and of 100 three-second
// MP3s, beside the bare ffmpeg decode and ffprobe runs on the same files.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/helpers/bench_util.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"

using namespace hm::core;
using Clock = std::chrono::steady_clock;
using hm::bench::ms_since;
using hm::bench::self_peak_kb;

namespace {

// The peak of the single largest child waited for so far, not a sum, in kilobytes on Linux. It
// covers the whole run, so the ffmpeg runs that made the test files count too.
long child_peak_kb() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

// Encodes a mono 440 Hz tone at 128 kbit/s: 600 seconds make about 9.6 MB, 3 seconds about 48 kB.
// This uses a fixed ffmpeg path, while the measured runs go through the tools folder.
bool make_mp3(const std::string& path, const std::string& seconds) {
    auto r = run_checked("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440", "-t",
                                             seconds, "-ac", "1", "-b:a", "128k", "-y", path});
    if (!r) std::fprintf(stderr, "fixture failed: %s\n", r.error().c_str());
    return r.ok();
}

// The baseline: one ffmpeg run that decodes to 8 kHz mono samples and discards them, and one
// ffprobe run for the duration. For ten minutes that is 600 × 8000 × 2 bytes, or 9.6 MB of
// samples.
void bare_runs(const std::string& tools, const std::string& file) {
    run_checked(resolve_tool("ffmpeg", tools),
                {"-v", "error", "-i", file, "-ac", "1", "-ar", "8000", "-f", "s16le", "-y", "/dev/null"});
    run_checked(resolve_tool("ffprobe", tools), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                 "default=noprint_wrappers=1:nokey=1", file});
}

void measured_runs(const std::string& tools, const std::string& file) {
    auto peaks = waveform_peaks(tools, file);
    if (!peaks) std::fprintf(stderr, "peaks failed: %s\n", peaks.error().c_str());
    probe_duration(tools, file);
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-tools-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    std::string dir = tmpl, tools = dir + "/tools";

    std::string long_file = dir + "/long.mp3";
    if (!make_mp3(long_file, "600")) return 1;
    std::vector<std::string> short_files;
    for (int i = 0; i < 100; ++i) {
        short_files.push_back(dir + "/short-" + std::to_string(i) + ".mp3");
        if (!make_mp3(short_files.back(), "3")) return 1;
    }

    // The peak never falls during a process's life, so it is read before the long file and again
    // right after it, ahead of the short ones.
    long rss_before = self_peak_kb();
    auto t = Clock::now();
    bare_runs(tools, long_file);
    double bare_long = ms_since(t);
    t = Clock::now();
    measured_runs(tools, long_file);
    double ours_long = ms_since(t);
    long rss_after_long = self_peak_kb();

    t = Clock::now();
    // With two tool runs for each file this starts 200 processes, so start-up cost weighs far more
    // here than in the long file.
    for (const auto& f : short_files) bare_runs(tools, f);
    double bare_short = ms_since(t);
    t = Clock::now();
    for (const auto& f : short_files) measured_runs(tools, f);
    double ours_short = ms_since(t);

    std::printf("peaks_duration_10min_mp3: %.1f ms\n", ours_long);
    std::printf("bare_ffmpeg_ffprobe_10min_mp3: %.1f ms\n", bare_long);
    std::printf("peaks_duration_10min_mp3_ratio: %.2f x\n", ours_long / bare_long);
    std::printf("peaks_duration_100x3s_mp3: %.1f ms\n", ours_short);
    std::printf("bare_ffmpeg_ffprobe_100x3s_mp3: %.1f ms\n", bare_short);
    std::printf("peaks_duration_100x3s_mp3_ratio: %.2f x\n", ours_short / bare_short);
    std::printf("peak_rss_before_measuring: %.1f MB\n", rss_before / 1024.0);
    std::printf("peak_rss_after_10min_peaks: %.1f MB\n", rss_after_long / 1024.0);
    // Prints 0 when the measured work stayed below a peak reached earlier.
    std::printf("peak_rss_growth_10min_peaks: %.1f MB\n", (rss_after_long - rss_before) / 1024.0);
    std::printf("peak_rss_largest_child: %.1f MB\n", child_peak_kb() / 1024.0);

    std::error_code ec;
    // With an error code given, a failed removal does not throw.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
