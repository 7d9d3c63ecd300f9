// Three and twelve one-minute WAV-to-MP3 conversions through the router
// (three at a time by the converter's scheduler) beside the same ffmpeg
// commands run three at a time on their own.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/api/router.h"
#include "core/convert/converter.h"
#include "core/media/tools.h"

using namespace hm::core;
namespace fs = std::filesystem;

namespace {

// Times batches of WAV-to-MP3 conversions submitted as API requests, and the same work done by
// starting ffmpeg directly from three threads. A generated one-minute tone is copied once per job,
// and the same copies then feed both sides. The routed side submits one request and polls the job
// statuses until all are done, while the direct side pulls indices from a shared counter. The best
// time of each side goes into the printed ratio, and a failed conversion ends the run with status
// 1.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// These arguments have to stay in line with the request sent in compare(): MP3 at 192k there means
// libmp3lame at 192k here, or the ratio would compare different work. Only the first audio stream
// is mapped, and metadata and chapters are dropped.
std::vector<std::string> ffmpeg_args(const std::string& source, const std::string& out) {
    return {"-nostdin", "-hide_banner", "-v",    "error",          "-y",         "-progress",
            "pipe:1",   "-nostats",     "-i",    source,           "-map",       "0:a:0",
            "-vn",      "-sn",          "-dn",   "-map_metadata",  "-1",         "-map_chapters",
            "-1",       "-ar",          "48000", "-c:a",           "libmp3lame", "-b:a",
            "192k",     "-write_xing",  "1",     "-id3v2_version", "3",          out};
}

// Returns 0 once both sides have completed, or 1 as soon as a request, a job or a direct run
// fails.
int compare(const std::shared_ptr<CoreState>& state, const std::string& root, const std::string& src,
            const std::string& ffmpeg, int kFiles) {
    // Holds the number of files, not the round. It keeps the two calls from main apart, as
    // tone3-0.wav and tone12-0.wav, since copy_file throws when the target exists.
    const std::string round_tag = std::to_string(kFiles);
    Json paths = Json::array();
    for (int i = 0; i < kFiles; ++i) {
        std::string p = src + "/tone" + round_tag + "-" + std::to_string(i) + ".wav";
        fs::copy_file(src + "/tone.wav", p);
        paths.push_back(p);
    }

    // Best of two rounds of each, interleaved, so a busy machine or a cold
    // cache does not favour either side.
    double routed = 1e300, direct = 1e300;
    for (int round = 0; round < 2; ++round) {
        // Through the router.
        auto start = std::chrono::steady_clock::now();
        auto reply = dispatch_api(state, "POST", {"convert", "files"}, {},
                                  Json{{"paths", paths}, {"format", "mp3"}, {"bitrate", "192"}});
        if (!reply.ok() || reply->status != 200) return 1;
        Json ids = reply->body["jobIds"];
        // There is no time limit: any status other than "done" or "error", including a missing
        // one, means another pass. Each pass asks for all jobs again, and the 10 ms sleep between
        // passes adds a little to the routed time.
        for (;;) {
            bool all = true;
            for (const Json& id : ids) {
                auto st =
                    dispatch_api(state, "GET", {"convert", "status", id.get<std::string>()}, {}, nullptr);
                std::string s = st.ok() ? st->body.value("status", "") : "error";
                if (s == "error") {
                    std::fprintf(stderr, "job failed: %s\n",
                                 st.ok() ? st->body.dump().c_str() : st.error().c_str());
                    return 1;
                }
                if (s != "done") all = false;
            }
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        routed = std::min(routed, seconds_since(start));

        // The same commands, three at a time, on their own.
        const std::string out_dir = root + "/direct" + round_tag;
        fs::create_directories(out_dir);
        // The output directory is made before the clock starts. The second round writes to the
        // same names, which the -y flag allows.
        start = std::chrono::steady_clock::now();
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                // The atomic increment hands each index to exactly one worker. With 3 files the
                // indices 0, 1 and 2 are converted, and the next values, 3 to 5, end the three
                // loops.
                for (int i; (i = next++) < kFiles;) {
                    auto r = run_checked(ffmpeg,
                                         ffmpeg_args(paths[i].get<std::string>(),
                                                     out_dir + "/tone" + std::to_string(i) + ".mp3"),
                                         std::nullopt, false);
                    if (!r.ok()) failed = true;
                }
            });
        // Joining comes before the clock is read and before failed is tested. The threads also
        // hold references to this round's locals, which must outlive them.
        for (auto& t : workers) t.join();
        direct = std::min(direct, seconds_since(start));
        if (failed) return 1;
    }

    std::printf("converter_%dx60s_wav_to_mp3_router: %.3f s\n", kFiles, routed);
    std::printf("converter_%dx60s_wav_to_mp3_direct_ffmpeg: %.3f s\n", kFiles, direct);
    // The bound is only reported: 10.5 s against 10.0 s prints 1.050 and "met", while a ratio
    // above 1.1 prints "MISSED" and the function still returns 0.
    std::printf("converter_%dx60s_router_vs_direct_ratio: %.3f x (bound 1.1 x, %s)\n", kFiles,
                routed / direct, routed / direct <= 1.1 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main() {
    std::string root = (fs::temp_directory_path() / "hm-bench-convert-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so root holds the real path from
    // here on.
    if (!mkdtemp(root.data())) return 1;
    // Set before data_paths() is called, so that the paths can follow the temporary root.
    setenv("HOLLOWMERE_HOME", root.c_str(), 1);
    auto state = std::make_shared<CoreState>();
    state->paths = data_paths();
    fs::create_directories(state->paths.downloads_dir);
    const std::string src = root + "/src";
    fs::create_directories(src);
    const std::string ffmpeg = resolve_tool("ffmpeg", state->paths.tools_dir);

    // The tone is already 48000 Hz, the rate the conversion asks for, so no resampling is part of
    // the measured work. Both channels carry the same sine.
    auto made =
        run_checked(ffmpeg,
                    {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000",
                     "-ac", "2", src + "/tone.wav"},
                    std::nullopt, false);
    if (!made.ok()) {
        std::fprintf(stderr, "fixture: %s\n", made.error().c_str());
        return 1;
    }
    // Stops at the first batch that fails and passes its code on as the exit status.
    for (int files : {3, 12})
        if (int r = compare(state, root, src, ffmpeg, files); r != 0) return r;

    while (state.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // By this point the wait above has seen the reference count fall to one, so no other holder of
    // the state is left to write into the directory being removed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
