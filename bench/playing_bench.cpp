// What playing a sound costs the machine: the whole program's CPU (all its
// threads, from /proc/<pid>/stat) while a 12-minute sound plays on the
// library page of a visible 1400x900 window on a virtual display with a
// window manager and Mesa's software OpenGL, with the ambient scene off (the
// default look) and on: on and moving, as in front of a user (asked to move
// also without the focus, so the reading does not hang on where the window
// manager puts it), and on but still, in a window that has lost the focus
// (a window of the bench's own takes it once the program's is up); beside it the same
// reading of a bare SDL + OpenGL window that clears and presents 60 frames
// a second on the same display, and the ratio of the two. Both are read in the same run, one after the
// other, so they see the same load.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/bench_util.h"
#include "core/db/library.h"

// After the others: Xlib defines None and Bool.
#include <X11/Xlib.h>

extern char** environ;

using Clock = std::chrono::steady_clock;
using hm::bench::audio_threads;
using hm::bench::beside_this_program;
using hm::bench::ms_since;
using hm::bench::process_cpu_seconds;
using hm::bench::wait_for_line;

namespace {

constexpr double kSoundSeconds = 720;
constexpr double kMeasureSeconds = 8;

pid_t spawn(const std::vector<std::string>& args, int err_fd = -1) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

bool run(const std::vector<std::string>& args) {
    pid_t pid = spawn(args);
    if (pid <= 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Cores used by a program started with `args` (standard error on a pipe,
// "first frame shown" on it when its window is up), read over
// kMeasureSeconds after `settle` seconds. Negative when it did not come up;
// `playing` tells whether an audio thread ran during the reading. With
// `unfocused` another window (the bench's own) takes the focus once the
// program's is up, as when the user turns to another program.
double cores_of(const std::vector<std::string>& args, double settle, bool* playing = nullptr,
                bool unfocused = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(args, fds[1]);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return -1;
    }
    std::string seen;
    const bool up = wait_for_line(fds[0], "first frame shown", 60, seen);
    double cores = -1;
    Display* other = nullptr;
    if (up && unfocused && (other = XOpenDisplay(nullptr))) {
        // A focus given to no window the window manager would hand back to
        // the program's; a window of another program keeps it.
        // The window may not be shown yet when it is first given the focus.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(other, w);
        XSync(other, False);
        for (int i = 0; i < 100; ++i) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(other, &focus, &revert);
            if (focus == w) break;
            XSetInputFocus(other, w, RevertToParent, CurrentTime);
            XSync(other, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (up) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        const double c0 = process_cpu_seconds(pid);
        const auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
        cores = (process_cpu_seconds(pid) - c0) / (ms_since(w0) / 1000.0);
        if (playing) *playing = audio_threads(pid) > 0;
    }
    stop(pid);
    if (other) XCloseDisplay(other);
    close(fds[0]);
    return cores;
}

std::string peaks_json() {
    std::string s = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) s += ",";
        s += std::to_string(0.2 + 0.6 * (((i * 37) % 100) / 100.0));
    }
    return s + "]";
}

// A library of a few rows and one long sound, the long one first in the
// default order (newest first), so the playing scene starts it. The other
// rows name the same file: they fill the page, and only the long one plays.
bool make_library(const std::string& root) {
    setenv("HOLLOWMERE_HOME", root.c_str(), 1);
    auto paths = hm::core::data_paths();
    std::filesystem::create_directories(paths.library_dir + "/Ambience");
    const std::string file = paths.library_dir + "/Ambience/long-room-tone.mp3";
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=220:sample_rate=16000:duration=" + std::to_string(int(kSoundSeconds)), "-ac",
              "1", "-b:a", "24k", file}))
        return false;
    auto db = hm::core::open_library_db(paths.db_path);
    if (!db.ok()) return false;
    sqlite3* h = db.value();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, "
                       "waveform_data, created_at) VALUES (?, ?, ?, ?, '[\"room\"]', ?, 2048000, ?, ?)",
                       -1, &st, nullptr);
    const std::string peaks = peaks_json();
    for (int i = 0; i < 12; ++i) {
        const bool long_one = i == 11;
        const std::string name = long_one ? "Long room tone" : "Door " + std::to_string(i + 1);
        const std::string created = "2026-01-01 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        const std::string filename =
            long_one ? "long-room-tone.mp3" : "door-" + std::to_string(i + 1) + ".mp3";
        sqlite3_bind_text(st, 2, filename.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, long_one ? "Ambience" : "Foley", -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 5, long_one ? kSoundSeconds : 1.5);
        sqlite3_bind_text(st, 6, peaks.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, created.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(h);
    // The start-up tool check stays offline: a proxy that refuses at once.
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    return true;
}

void write_settings(const std::string& root, bool scene, bool moving = false) {
    auto paths = hm::core::data_paths();
    std::ofstream out(paths.settings_path, std::ios::trunc);
    out << "{\"animatedBackground\": " << (scene ? "true" : "false")
        << ", \"bgAnimateInBackground\": " << (moving ? "true" : "false") << "}";
}

pid_t start_display(std::string& display) {
    for (int n = 420 + getpid() % 100; n < 700; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        display = ":" + std::to_string(n);
        pid_t pid = spawn({"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1600x1000x24"});
        if (pid <= 0) return -1;
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return pid;
    }
    return -1;
}

}  // namespace

int main() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-playing-bench-XXXXXX").string();
    const std::string root = mkdtemp(t.data());
    if (!make_library(root)) {
        std::printf("playing_cpu: skipped (no library: ffmpeg or the database failed)\n");
        std::filesystem::remove_all(root);
        return 0;
    }
    std::string display;
    pid_t xvfb = start_display(display);
    if (xvfb <= 0) {
        std::printf("playing_cpu: skipped (no Xvfb)\n");
        std::filesystem::remove_all(root);
        return 0;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("HM_REPORT_FIRST_FRAME", "1", 1);
    unsetenv("HM_SCRIPT");
    unsetenv("HM_SCREENSHOT");
    pid_t wm = spawn({"openbox", "--sm-disable"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double bare = cores_of({beside_this_program("hm_bare_gl_window"), "--fps", "60"}, 1.0);
    setenv("HM_SCENE", "playing", 1);
    bool playing_off = false, playing_on = false, playing_still = false;
    write_settings(root, false);
    const double off = cores_of({beside_this_program("hollowmere")}, 3.0, &playing_off);
    write_settings(root, true, true);
    const double on = cores_of({beside_this_program("hollowmere")}, 3.0, &playing_on);
    write_settings(root, true);
    const double still = cores_of({beside_this_program("hollowmere")}, 3.0, &playing_still, true);

    stop(wm);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(root);

    if (bare < 0 || off < 0 || on < 0 || still < 0) {
        std::printf("playing_cpu: failed (a window did not come up)\n");
        return 1;
    }
    std::printf("bare_sdl_gl_window_60fps_cpu: %.3f cores (not ours: a clear and a swap 60 times a second)\n",
                bare);
    const auto line = [&](const char* name, double cores, bool playing) {
        const double ratio = bare > 0 ? cores / bare : 0;
        std::printf("%s: %.3f cores (bound 1, %s%s)\n", name, cores, cores <= 1.0 ? "met" : "MISSED",
                    playing ? "" : "; NO SOUND PLAYED");
        std::printf("%s_vs_bare_60fps_window: %.2f (bound 2, %s)\n", name, ratio,
                    ratio <= 2.0 ? "met" : "MISSED");
    };
    line("playing_library_page_cpu_scene_off", off, playing_off);
    line("playing_library_page_cpu_scene_on", on, playing_on);
    line("playing_library_page_cpu_scene_on_still", still, playing_still);
    std::fflush(stdout);
    return 0;
}
