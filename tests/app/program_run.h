// Runs the whole program on an X server of its own (the launcher's) with a
// data folder of its own, and fills that folder through the router the way
// an import from the page does.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/db/library.h"
#include "core/media/tools.h"
#include "tests/app/launcher.h"

extern char** environ;

namespace hm::testing {

// The first column of a query's first row as a number; -1 when the library
// cannot be read or the query finds no row. Read-only, and it waits out the
// running program's writes rather than failing on them.
inline int64_t query_int(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t v = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return v;
}

// A PNG's pixels as 8-bit RGB, read with libpng; empty when it cannot be read.
struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool empty() const { return rgb.empty(); }
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3; }
    // How far the pixel is from grey (0 for greys, up to 255 for pure hues).
    int chroma(int x, int y) const {
        const uint8_t* p = at(x, y);
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    }
    int luma(int x, int y) const {
        const uint8_t* p = at(x, y);
        return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
    }
    // Pixels of the rectangle (x0, y0) .. (x1, y1), exclusive, that `test` accepts.
    template <class Test>
    int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) n += test(x, y) ? 1 : 0;
        return n;
    }
    // Pixels of the rectangle within `tolerance` of the colour on every channel.
    int count_near(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, int tolerance) const {
        return count(x0, y0, x1, y1, [&](int x, int y) {
            const uint8_t* p = at(x, y);
            return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                   std::abs(p[2] - b) <= tolerance;
        });
    }
};

inline Png read_png(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.w = int(image.width);
    out.h = int(image.height);
    out.rgb = std::move(pixels);
    return out;
}

// The processes whose parent is `parent`.
inline std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = slurp("/proc/" + std::string(e->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.insert(pid);
    }
    closedir(proc);
    return out;
}

// The arguments a process was started with, joined by blanks.
inline std::string command_line_of(pid_t pid) {
    std::string line = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// Whether a process has ended: gone, or a zombie left for whoever adopted it.
inline bool process_ended(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

struct ProgramOutcome {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string err;  // its standard error, and how it ended when not by exiting
};

// One start of the program: its own X server, the program on it.
struct ProgramLaunch {
    pid_t pid = -1;
    std::string stderr_path;
    std::shared_ptr<XServer> display;
    std::shared_ptr<Child> child;
};

class ProgramRun : public ::testing::Test {
protected:
    // `screen` is the virtual display's size and depth; empty gives
    // 1280x1024x24.
    explicit ProgramRun(std::string tag = "hm-run", std::string screen = "1400x900x24")
        : tag_(std::move(tag)), screen_(std::move(screen)) {}

    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / (tag_ + "-XXXXXX")).string();
        dir = mkdtemp(t.data());
        home = dir + "/home";
        stand_in_tools();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The start-up tool check must neither reach the network nor raise an
    // alert: a stand-in yt-dlp where the lookup looks first, checked just now.
    void stand_in_tools() {
        std::string tools = home + "/tools";
        std::string ytdlp = core::ytdlp_bundle_path(tools);
        std::filesystem::create_directories(std::filesystem::path(ytdlp).parent_path() / "_internal");
        std::ofstream(ytdlp) << "#!/bin/sh\necho 2026.01.01\n";
        std::filesystem::permissions(ytdlp, std::filesystem::perms::owner_all);
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        std::ofstream(tools + "/yt-dlp-update.json")
            << "{\"lastCheckedAt\": " << now << ", \"latestVersion\": \"2026.01.01\"}";
    }

    core::DataPaths paths() const { return core::data_paths_under(home, dir + "/Downloads"); }

    // One request to the router over the data folder, with its own
    // connection (the program is not running meanwhile).
    core::Json api(const std::string& method, const std::vector<std::string>& segments,
                   const core::Json& body) {
        auto state = std::make_shared<core::CoreState>();
        state->paths = paths();
        std::filesystem::create_directories(state->paths.data_dir);
        std::filesystem::create_directories(state->paths.library_dir);
        std::filesystem::create_directories(state->paths.downloads_dir);
        auto db = core::open_library_db(state->paths.db_path);
        EXPECT_TRUE(db.ok()) << db.error();
        state->db = db.value();
        auto r = core::dispatch_api(state, method, segments, {}, body);
        sqlite3_close_v2(state->db);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? r.value().body : core::Json();
    }

    // MP3 files made by ffmpeg, named as given, imported through
    // POST /api/import/paths.
    void import_sounds(const std::vector<std::pair<std::string, double>>& named_seconds) {
        std::string src = dir + "/sources";
        std::filesystem::create_directories(src);
        core::Json list = core::Json::array();
        int freq = 220;
        for (const auto& [name, seconds] : named_seconds) {
            std::string path = src + "/" + name + ".mp3";
            std::string filter =
                "sine=frequency=" + std::to_string(freq += 37) + ":duration=" + std::to_string(seconds);
            auto run =
                core::run_checked(core::resolve_tool("ffmpeg", home + "/tools"),
                                  {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", filter,
                                   "-af", "volume='0.2+0.8*abs(sin(t*3))':eval=frame", "-q:a", "7", path});
            ASSERT_TRUE(run.ok()) << run.error();
            list.push_back(path);
        }
        core::Json body = {{"paths", list}};
        core::Json reply = api("POST", {"import", "paths"}, body);
        ASSERT_TRUE(reply.contains("results")) << reply.dump();
    }

    void write_settings(const core::Json& settings) {
        std::filesystem::create_directories(home);
        std::ofstream(home + "/settings.json") << settings.dump(2);
    }

    // Starts the binary on an X server of its own with the given variables
    // added, its standard error in a file of its own. Does not wait for it.
    ProgramLaunch start(const std::vector<std::string>& vars, const std::string& binary = HM_BINARY,
                        const std::vector<std::string>& arguments = {}) {
        ProgramLaunch l;
        l.stderr_path = dir + "/stderr-" + std::to_string(++launches) + ".txt";
        l.display = std::make_shared<XServer>();
        auto up = l.display->start(dir, screen_.empty() ? "1280x1024x24" : screen_);
        if (!up) {
            std::ofstream(l.stderr_path) << up.message();
            ADD_FAILURE() << up.message();
            return l;
        }
        std::vector<std::string> env = l.display->env();
        env.insert(env.end(), {"LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIODRIVER=dummy", "HOLLOWMERE_HOME=" + home,
                               // Any request that still tried would fail at once, offline.
                               "HTTPS_PROXY=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                               "ALL_PROXY=http://127.0.0.1:9", "NO_PROXY=", "no_proxy="});
        env.insert(env.end(), vars.begin(), vars.end());
        std::vector<std::string> args = {binary};
        args.insert(args.end(), arguments.begin(), arguments.end());
        SpawnOptions o;
        o.out = l.stderr_path;
        o.quiet_stdout = true;
        o.vars = env;
        l.child = std::make_shared<Child>(spawn(args, o));
        l.pid = l.child->pid;
        if (!l.child->started()) {
            std::ofstream(l.stderr_path) << l.child->start_error;
            ADD_FAILURE() << l.child->start_error;
        }
        return l;
    }

    // Waits for the program's end and takes its server down. The limit is a
    // guard against a program that hangs, never a budget its work must fit
    // in: a loaded machine takes what it takes.
    ProgramOutcome finish(const ProgramLaunch& l, int timeout_seconds = 600) {
        ProgramOutcome o;
        if (l.child && l.child->started()) {
            if (!l.child->wait_end(timeout_seconds)) {
                kill(-l.pid, SIGKILL);
                l.child->wait_end(30);
                ADD_FAILURE() << "the program did not end on its own within " << timeout_seconds << " s";
            }
            o.status = l.child->exit_code();
        }
        o.err = slurp(l.stderr_path);
        if (l.child && l.child->killed_by_signal())
            o.err += "\n(the program was " + l.child->how_it_ended() + ")";
        if (l.display) l.display->stop();
        return o;
    }

    // A start that showed no window within the guard is started again once;
    // one that found no display to open, too. Any other end before a window
    // is the run's outcome (a start that fails is a result of its own).
    ProgramOutcome run(const std::vector<std::string>& vars, int timeout_seconds = 600,
                       const std::string& binary = HM_BINARY,
                       const std::vector<std::string>& arguments = {}) {
        std::string first;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ProgramLaunch l = start(vars, binary, arguments);
            if (!l.child || !l.child->started()) return finish(l, 10);
            const std::string failed = watch_start(
                *l.child, [&] { return l.display->has_window(); }, kWindowGuardSeconds);
            const bool hung = failed.rfind("hung", 0) == 0;
            const bool no_display =
                !failed.empty() && failed.find("no display could be opened") != std::string::npos;
            if (!hung && !no_display) return finish(l, timeout_seconds);
            ProgramOutcome o = finish(l, 10);
            if (attempt == 1) {
                ADD_FAILURE() << "the program did not come up.\nFirst start: " << first
                              << "\nStarted again: " << failed;
                return o;
            }
            first = failed;
            std::cerr << "the program was started again; the first start " << first << "\n";
        }
        return {};
    }

    // The pid of our program, found by its data root.
    pid_t find_program(const std::string& data_root) {
        std::string marker = "HOLLOWMERE_HOME=" + data_root;
        DIR* d = opendir("/proc");
        pid_t found = -1;
        while (dirent* e = d ? readdir(d) : nullptr) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 0) continue;
            std::string base = std::string("/proc/") + e->d_name;
            std::error_code ec;
            auto exe = std::filesystem::read_symlink(base + "/exe", ec);
            if (ec || exe != std::filesystem::path(HM_BINARY)) continue;
            std::string env = slurp(base + "/environ");
            if (env.find(marker + '\0') != std::string::npos) found = pid;
        }
        if (d) closedir(d);
        return found;
    }

    // Starts the program and waits until it has made its window; a start
    // that ended first or made none within the guard is started again once.
    // The pid is -1 (and the test has failed with what happened) when
    // neither came up.
    std::pair<ProgramLaunch, pid_t> start_running(const std::vector<std::string>& vars,
                                                  const std::string& /*data_root*/) {
        ProgramLaunch l;
        auto up = twice("The program", [&] {
            if (l.child) finish(l, 10);
            l = start(vars);
            if (!l.child || !l.child->started()) return std::string("could not be started");
            return watch_start(
                *l.child, [&] { return l.display->has_window(); }, kWindowGuardSeconds);
        });
        if (!up) {
            ADD_FAILURE() << up.message();
            finish(l, 10);
            return {l, -1};
        }
        return {l, l.pid};
    }

    // Runs the program until `done` holds (looked at every 200 ms, guarded
    // by `limit_seconds`), then closes its window as the window manager
    // would. A program that ends before that fails the test with how it
    // ended.
    ProgramOutcome run_until(const std::vector<std::string>& vars, const std::function<bool()>& done,
                             const std::string& data_root, int limit_seconds = 600) {
        auto [l, pid] = start_running(vars, data_root);
        if (pid <= 0) return finish(l, 10);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
        bool met = false;
        while (!(met = done()) && l.child->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        met = met || done();
        if (!met && l.child->ended())
            ADD_FAILURE() << "the program " << l.child->how_it_ended()
                          << " before the condition held; its standard error:\n"
                          << slurp(l.stderr_path);
        else
            EXPECT_TRUE(met) << "the condition never held within " << limit_seconds
                             << " s; its standard error:\n"
                             << slurp(l.stderr_path);
        kill(pid, SIGTERM);
        return finish(l, 60);
    }

    // How long a start may take to make its window before it counts as hung.
    static constexpr int kWindowGuardSeconds = 60;

    std::string dir, home;
    int launches = 0;

private:
    std::string tag_, screen_;
};

}  // namespace hm::testing
