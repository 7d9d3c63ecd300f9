// What several benchmarks share: the clock readings, the CPU, memory and
// audio threads of a process as /proc and getrusage tell them, the binaries
// built beside the bench, a pipe read for a line, and a core over a fresh
// data folder.
#pragma once

#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/base/core_state.h"
#include "core/db/library.h"

namespace hm::bench {

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The most memory this process has held, in KiB.
inline long self_peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// User plus system time of a process and all its threads, in seconds.
inline double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stod(f);
        if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The process's threads whose names SDL gives its audio threads: one runs
// while a sound plays.
inline int audio_threads(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        if (name.rfind("SDLAudio", 0) == 0) ++n;
    }
    return n;
}

// A binary built beside this one: the program's own, or a bare window.
inline std::string beside_this_program(const char* name) {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

// Reads the pipe into `seen` until it holds `token`; false after `seconds`
// or at the pipe's end.
inline bool wait_for_line(int fd, const std::string& token, double seconds, std::string& seen) {
    auto start = std::chrono::steady_clock::now();
    char buf[4096];
    while (ms_since(start) < seconds * 1000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, size_t(n));
        if (seen.find(token) != std::string::npos) return true;
    }
    return false;
}

// A core over the data folder `root` (HOLLOWMERE_HOME, as at start-up) with
// its library database open and the user's Downloads folder inside it;
// exits when the database cannot be opened.
inline std::shared_ptr<core::CoreState> open_core(const std::string& root) {
    setenv("HOLLOWMERE_HOME", root.c_str(), 1);
    auto state = std::make_shared<core::CoreState>();
    state->paths = core::data_paths();
    state->paths.user_downloads_dir = root + "/Downloads";
    for (const auto& dir : {state->paths.data_dir, state->paths.library_dir, state->paths.downloads_dir})
        std::filesystem::create_directories(dir);
    auto db = core::open_library_db(state->paths.db_path);
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        std::exit(1);
    }
    state->db = db.value();
    return state;
}

}  // namespace hm::bench
