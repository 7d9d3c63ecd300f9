// Application shell figures: the time from start to the first frame (and to
// the first applied sound list) with a library of 100,000 sounds, in this
// process and for the whole program from its exec; the program's CPU share
// and audio thread after a minute with nothing playing; and the main-thread
// time of applying a list reply of 5,000 sounds, whose decoding happens on
// the request thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app.h"
#include "app/toolkit/fonts.h"
#include "bench/helpers/bench_util.h"
#include "core/db/library.h"
#include "core/media/tools.h"

// Runs up to three benchmarks in turn, picked by name through an environment variable, and prints
// a line for each figure. The reply benchmark works on a list built in memory; the other two fill
// a database of 100,000 rows in a temporary home, start a virtual X display and set the process
// environment for both before the app opens. The in-process one wraps the App in a window class
// that leaves its times in static members; the whole-process one spawns the program and times it
// by a line on its standard error.
extern char** environ;

using namespace hm::app;
using hm::core::Json;
using Clock = std::chrono::steady_clock;
using hm::bench::audio_threads;
using hm::bench::beside_this_program;
using hm::bench::ms_since;
using hm::bench::process_cpu_seconds;
using hm::bench::wait_for_line;

namespace {

// HM_BENCH_ONLY=<text> runs only the parts whose names hold that text
// ("reply", "start", "idle").
bool wanted(const std::string& name) {
    // The name must contain the variable's text: "start" picks both start_in_process and
    // process_start, "reply" picks reply_apply. An empty value is found in every name and so runs
    // everything.
    const char* only = std::getenv("HM_BENCH_ONLY");
    return !only || name.find(only) != std::string::npos;
}

// Computes 200 peaks from 0 to 0.99 from the seed alone, so repeated runs get the same data while
// neighbouring sounds differ. With seed 1, i = 0 gives 0.01 and i = 3 gives (111 + 1) % 100 = 12,
// so 0.12.
std::string peaks_json(int seed) {
    std::string s = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) s += ",";
        s += std::to_string(((i * 37 + seed) % 100) / 100.0);
    }
    return s + "]";
}

Json sound_json(int64_t id) {
    Json s = Json::object();
    s["id"] = id;
    s["name"] = "Sound " + std::to_string(id);
    s["filename"] = "sound-" + std::to_string(id) + ".mp3";
    s["filepath"] = "/library/Foley/sound-" + std::to_string(id) + ".mp3";
    s["category"] = "Foley";
    s["subcategory"] = nullptr;
    s["tags"] = Json::array({"door", "wood"});
    s["description"] = "A door";
    s["duration"] = 1.25;
    s["file_size"] = 20480;
    // Parsed into a real array, where make_library stores the same text as it is. Over 5,000
    // sounds the body holds 1,000,000 numbers.
    s["waveform_data"] = Json::parse(peaks_json(int(id)));
    s["times_played"] = 0;
    s["is_favorite"] = false;
    s["created_at"] = "2026-01-01 00:00:00";
    s["updated_at"] = "2026-01-01 00:00:00";
    return s;
}

// Times the two halves of a list reply separately, decode_reply and then handle_response on the
// same object. Both run on this thread, so the figures hold the work itself and no waiting between
// threads. Building the body stays outside both.
void bench_reply_apply() {
    Json body = Json::object();
    body["sounds"] = Json::array();
    for (int i = 1; i <= 5000; ++i) body["sounds"].push_back(sound_json(i));
    body["total"] = 100000;

    App app;
    auto ch = std::make_shared<ReplyChannel>();
    app.backend = BackendHandle{ch, ch, nullptr, nullptr};
    // The first round replaces these large values. The best of five is kept because other load on
    // the machine can only add time.
    double decode_best = 1e9, apply_best = 1e9;
    for (int round = 0; round < 5; ++round) {
        RouterReply reply;
        // Read from the App in each round, so the reply bears the current generation even if
        // applying the previous reply changed it.
        reply.record = replies::SoundList{app.library.list_generation};
        reply.status = 200;
        // Copied before the clock starts. The reply is decoded in place and then moved away, so
        // the shared body must stay whole for the next round.
        reply.body = body;
        auto t = Clock::now();
        decode_reply(reply);
        decode_best = std::min(decode_best, ms_since(t));
        t = Clock::now();
        handle_response(app, std::move(reply));
        apply_best = std::min(apply_best, ms_since(t));
    }
    std::printf("sound_list_5000_decode_request_thread: %.2f ms\n", decode_best);
    // The ratio is the time over the target: 3 ms prints 0.75, and a value above 1 misses it.
    std::printf("sound_list_5000_apply_main_thread: %.2f ms (target 4 ms, ratio %.2f)\n", apply_best,
                apply_best / 4.0);
}

// Fills a library under root and leaves the environment pointing at it, for this process and for
// the programs it spawns later. The home variable is set before data_paths is asked for the
// locations. Returns false when the database cannot be opened.
bool make_library(const std::string& root, int count) {
    setenv("HOLLOWMERE_HOME", root.c_str(), 1);
    auto paths = hm::core::data_paths();
    std::filesystem::create_directories(paths.data_dir);
    auto db = hm::core::open_library_db(paths.db_path);
    if (!db.ok()) return false;
    sqlite3* h = db.value();
    // One transaction holds all the inserts. Without it SQLite would commit every row as a
    // transaction of its own, which is far slower for 100,000 rows.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, "
                       "waveform_data) VALUES (?, ?, ?, ?, '[\"door\",\"wood\"]', 1.25, 20480, ?)",
                       -1, &st, nullptr);
    for (int i = 1; i <= count; ++i) {
        std::string name = "Sound " + std::to_string(i), file = "sound-" + std::to_string(i) + ".mp3";
        // Only the row is written; no audio file is created at this path.
        std::string path = root + "/sfx-library/Foley/" + file, peaks = peaks_json(i);
        // Cycles through the categories: 1 gives Impacts, 2 Ambience, 3 Foley. Of 100,000 rows
        // Impacts gets 33,334 and the other two 33,333 each.
        const char* cat = (i % 3 == 0) ? "Foley" : (i % 3 == 1 ? "Impacts" : "Ambience");
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        // A string literal lives for the whole run, so SQLite may keep the pointer. The other
        // texts are locals of this loop pass and are bound as copies.
        sqlite3_bind_text(st, 4, cat, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, peaks.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // A statement must be reset before it takes new values. Old bindings survive the reset,
        // but all five are bound again in each pass.
        sqlite3_reset(st);
    }
    // Finalized before the close, since sqlite3_close_v2 keeps a connection alive for as long as a
    // statement on it remains.
    sqlite3_finalize(st);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(h);

    // Keeps the start-up tool check offline and quiet: a stand-in yt-dlp,
    // checked just now, and a proxy that refuses at once.
    std::string ytdlp = hm::core::ytdlp_bundle_path(paths.tools_dir);
    // Creating the inner folder also creates the tool's own folder above it, which the fopen
    // needs.
    std::filesystem::create_directories(std::filesystem::path(ytdlp).parent_path() / "_internal");
    FILE* f = std::fopen(ytdlp.c_str(), "w");
    if (f) {
        std::fputs("#!/bin/sh\necho 2026.01.01\n", f);
        std::fclose(f);
    }
    // A file made by fopen has no execute permission, and the script needs it to be run.
    std::filesystem::permissions(ytdlp, std::filesystem::perms::owner_all);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The latest version recorded here is the one the script prints, so the two agree.
    f = std::fopen((paths.tools_dir + "/yt-dlp-update.json").c_str(), "w");
    if (f) {
        std::fprintf(f, "{\"lastCheckedAt\": %lld, \"latestVersion\": \"2026.01.01\"}", (long long)now);
        std::fclose(f);
    }
    // Both spellings are set because programs differ in which one they read. The values stay for
    // the rest of the run and pass to spawned programs.
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    return true;
}

// Forwards to the App and notes when the first frame and the first applied
// list happen.
class TimedApp : public hm::app::toolkit::ShellApp {
public:
    // Takes over the App. The start time is the caller's reading from before the window was
    // opened, so both figures include opening it.
    TimedApp(std::unique_ptr<App> app, Clock::time_point start) : app_(std::move(app)), start_(start) {}
    void raw_input_hook(toolkit::UiContext& ui, toolkit::RawInput& in) override {
        app_->raw_input_hook(ui, in);
    }
    // The App's update runs first and the clock is read after it, so its work on the frame is
    // counted. Whatever the window loop does after this method returns is not.
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override {
        app_->update(ui, frame);
        if (first_frame_ms < 0) first_frame_ms = ms_since(start_);
        // A false list_loading is taken as the list having been applied, so the App must have set
        // it by the end of its first update. Otherwise an early frame would be noted with no
        // sounds, which the printed count would show.
        if (list_ms < 0 && !app_->library.list_loading)
            list_ms = ms_since(start_), sounds = app_->library.sounds.size();
        ++frames;
        // Closes the window once the list is in. Until then another frame is requested, so that
        // the flag is looked at again even without input.
        if (list_ms >= 0)
            ui.request_close();
        else
            ui.request_repaint_after(0.5);
    }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

    // Static so that they can be read after run_window has taken and dropped the object. A value
    // of -1 means not reached yet. A second instance in the same process would find the first
    // one's values and note nothing.
    static inline double first_frame_ms = -1, list_ms = -1;
    static inline size_t sounds = 0;
    static inline int frames = 0;

private:
    std::unique_ptr<App> app_;
    Clock::time_point start_;
};

// Starts a virtual X server, writes its name, such as ":171", into display and returns its process
// id, or -1 when it cannot be spawned or no number is free. The caller must kill the process and
// wait for it.
pid_t start_xvfb(std::string& display) {
    // Beginning at an offset taken from the process id keeps concurrent runs apart: process 4321
    // begins at 150 + 21 = 171. A lock file marks a number as taken.
    for (int n = 150 + getpid() % 100; n < 400; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        display = ":" + std::to_string(n);
        std::vector<std::string> args = {"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1600x1000x24"};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
        // The list has to end with a null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 0, 0);
        if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) return -1;
        posix_spawn_file_actions_destroy(&fa);
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        // The socket file shows that the server is coming up. The wait ends after 200 × 25 ms = 5
        // seconds even if it has not appeared.
        for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // The socket file can exist a moment before the server accepts connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return pid;
    }
    return -1;
}

// Runs the real window loop in this process with a hidden window. The library, display and
// environment come first, so that they are in place when the App and SDL start, and their cost
// stays out of the figures.
void bench_first_frame() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-bench-XXXXXX").string();
    std::string root = mkdtemp(t.data());
    if (!make_library(root, 100000)) {
        std::printf("first_frame_100k: skipped (no database)\n");
        return;
    }
    std::string display;
    pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) {
        std::printf("first_frame_100k: skipped (no Xvfb)\n");
        return;
    }
    setenv("DISPLAY", display.c_str(), 1);
    // Software rendering and the dummy audio driver let this run without graphics or sound
    // hardware, and keep both out of the figures.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("HM_SCRIPT");
    unsetenv("HM_SCREENSHOT");
    // Read before the fonts are started, because their loading belongs to the start being
    // measured.
    auto start = Clock::now();
    // As the program's entry does.
    toolkit::start_early_fonts(default_settings().font_family, 1.0f);
    toolkit::WindowOptions options;
    options.visible = false;
    auto r =
        toolkit::run_window(options, [&](toolkit::CreationContext& cc) -> std::unique_ptr<toolkit::ShellApp> {
            return std::make_unique<TimedApp>(create_app(cc), start);
        });
    // Done before the result is looked at, so a window that failed to open leaves neither the
    // server nor the folder behind. The wait collects the ended process.
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(root);
    if (!r.ok()) {
        std::printf("first_frame_100k: skipped (%s)\n", r.error().c_str());
        return;
    }
    std::printf("start_to_first_frame_100k_sounds: %.1f ms\n", TimedApp::first_frame_ms);
    std::printf("start_to_first_list_applied_100k_sounds: %.1f ms (%zu sounds loaded)\n", TimedApp::list_ms,
                TimedApp::sounds);
}

// Starts the program (or another binary beside it) with its standard error
// on a pipe.
pid_t spawn_program(int& err_fd, const char* name = "hollowmere") {
    // On success the caller owns both the child and err_fd, the read end of the pipe. On failure
    // err_fd is left as it was and neither pipe end stays open.
    int fds[2];
    // Close-on-exec keeps the two pipe ends out of the program. The duplicate placed on descriptor
    // 2 does not carry the flag and so survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string path = beside_this_program(name);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // While this process held the write end, a reader would not see end of file after the program
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    err_fd = fds[0];
    return pid;
}

// Both measurements share one library and one display. Five pairs of short starts come first, then
// a single long-lived program for the idle figures.
void bench_whole_process() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-bench-XXXXXX").string();
    std::string root = mkdtemp(t.data());
    if (!make_library(root, 100000)) {
        std::printf("process_start_100k: skipped (no database)\n");
        return;
    }
    std::string display;
    pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) {
        std::printf("process_start_100k: skipped (no Xvfb)\n");
        return;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("HM_REPORT_FIRST_FRAME", "1", 1);
    unsetenv("HM_SCRIPT");
    unsetenv("HM_SCREENSHOT");
    unsetenv("HM_SCENE");

    // Start to first frame: the median of five starts, each from exec, each
    // followed by a start of the bare SDL and GL window on the same display
    // (what no program of this stack can avoid), so both see the same load.
    std::vector<double> starts, bare;
    // A map sorts its keys, so part_order keeps the part names in the order they were first met,
    // for printing.
    std::map<std::string, std::vector<double>> parts;
    std::vector<std::string> part_order;
    // Returns the milliseconds from just before the spawn until the line was read, or -1 when the
    // program did not start or the line did not come. The text read stays in seen for the failure
    // message.
    auto timed_start = [&](const char* name, std::string& seen) -> double {
        int err = -1;
        auto start = Clock::now();
        pid_t pid = spawn_program(err, name);
        if (pid <= 0) return -1;
        bool shown = wait_for_line(err, "first frame shown", 30, seen);
        double ms = ms_since(start);
        // Ended and collected before returning, so that the next start does not share the machine
        // with this one.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(err);
        if (!shown) return -1;
        // The phases the program noted, on the monotonic clock this process
        // reads too: each part is the time since the phase before (the
        // first since the exec).
        size_t at = seen.find("hollowmere: start phases");
        if (at != std::string::npos) {
            // Cuts out that one line. Without a newline, find gives npos, and the count is then
            // still large enough to take the rest of the text.
            std::istringstream words(seen.substr(at, seen.find('\n', at) - at));
            std::string word;
            double before = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
            std::string before_name = "exec";
            // Words without "=" are passed over. With the exec at 1000, the words a=1040 b=1100
            // add 40 to exec_to_a and 60 to a_to_b.
            while (words >> word) {
                size_t eq = word.find('=');
                if (eq == std::string::npos) continue;
                std::string phase = word.substr(0, eq);
                double t = std::atof(word.c_str() + eq + 1);
                std::string part = before_name + "_to_" + phase;
                if (!parts.count(part)) part_order.push_back(part);
                parts[part].push_back(t - before);
                before = t;
                before_name = phase;
            }
        }
        return ms;
    };
    // A failed start ends the series with fewer than five times, so no median is printed. A failed
    // bare window only loses its own reading.
    for (int run = 0; run < 5 && wanted("process_start"); ++run) {
        std::string seen;
        double ms = timed_start("hollowmere", seen);
        if (ms < 0) {
            std::printf("process_start_100k: failed (%s)\n", seen.c_str());
            break;
        }
        starts.push_back(ms);
        std::string bare_seen;
        double bare_ms = timed_start("hm_bare_gl_window", bare_seen);
        if (bare_ms >= 0) bare.push_back(bare_ms);
    }
    // Sorts a copy, so the caller's order stays. No values give 0, and an even count gives the
    // upper of the two middle ones.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // Of five sorted times, index 2 is the median and the ends give the range: 210, 220, 240, 250
    // and 290 print 240, met.
    if (starts.size() == 5) {
        std::sort(starts.begin(), starts.end());
        std::printf(
            "process_start_to_first_frame_100k_sounds: %.1f ms (bound 300 ms, %s; runs %.0f..%.0f ms)\n",
            starts[2], starts[2] <= 300 ? "met" : "MISSED", starts.front(), starts.back());
        // Only parts with exactly five readings are printed. Each median is taken on its own, so
        // the parts need not add up to the whole.
        for (const auto& part : part_order)
            if (parts[part].size() == 5)
                std::printf("process_start_part_%s: %.1f ms\n", part.c_str(), median(parts[part]));
    }
    if (starts.size() == 5 && bare.size() == 5) {
        std::sort(bare.begin(), bare.end());
        std::printf(
            "process_start_to_first_frame_bare_sdl_gl_window: %.1f ms (not ours: SDL, window, GL context, "
            "one clear and swap; runs %.0f..%.0f ms)\n",
            bare[2], bare.front(), bare.back());
        // This is the difference of two medians, not the median of the five paired differences.
        std::printf("process_start_to_first_frame_100k_sounds_beyond_bare_window: %.1f ms\n",
                    starts[2] - bare[2]);
    }

    // Idle: a minute after the start with nothing playing, then ten seconds
    // of the program's CPU time.
    int err = -1;
    // An unwanted part gets -1 and is skipped in the same way as a failed spawn.
    pid_t pid = wanted("process_idle") ? spawn_program(err) : -1;
    if (pid > 0) {
        std::string seen;
        wait_for_line(err, "first frame shown", 30, seen);
        int threads_early = audio_threads(pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        int threads_after = audio_threads(pid);
        // The CPU time used is divided by the wall time that really passed, not by the nominal ten
        // seconds: 0.02 s over 10 s is 0.2 % of a core.
        double c0 = process_cpu_seconds(pid);
        auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double share = 100.0 * (process_cpu_seconds(pid) - c0) / (ms_since(w0) / 1000.0);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(err);
        // The bound of 0 allows for up to 0.05 %, which over ten seconds is 5 ms of CPU time.
        std::printf("process_idle_cpu_share_after_1_minute: %.3f %% of a core (bound 0, %s)\n", share,
                    share < 0.05 ? "met" : "MISSED");
        std::printf("process_audio_threads_at_start: %d\n", threads_early);
        std::printf("process_audio_threads_after_1_minute: %d (bound 0, %s)\n", threads_after,
                    threads_after == 0 ? "met" : "MISSED");
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    unsetenv("HM_REPORT_FIRST_FRAME");
    std::filesystem::remove_all(root);
}

}  // namespace

// The two process parts share one call, which asks for each name again inside, so their library
// and display are set up once.
int main() {
    if (wanted("reply_apply")) bench_reply_apply();
    if (wanted("start_in_process")) bench_first_frame();
    if (wanted("process_start") || wanted("process_idle")) bench_whole_process();
    // _Exit neither flushes streams nor runs destructors, so the printed figures must be pushed
    // out first.
    std::fflush(stdout);
    std::_Exit(0);
}
