// The program's start over the bench's library of 100,000 sounds (and of
// 1,000,000 with HM_BENCH_MILLION=1; HM_BENCH_LIBRARY_DIR keeps both, as the
// list bench does): from exec until the newest sound's name is on screen
// (the paint trace), with the database in the page cache and, where this
// runs as root, after the page cache was dropped; then what the start read
// of the database (its file's pages mapped in the program: the pages it
// touched through the memory map), what it read by read calls, and its
// anonymous memory, a few seconds after the list was shown.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/bench_library.h"
#include "bench/helpers/bench_util.h"
#include "core/db/library.h"
#include "core/media/tools.h"

extern char** environ;

using Clock = std::chrono::steady_clock;
using hm::bench::beside_this_program;
using hm::bench::ms_since;

namespace {

constexpr int kRuns = 3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "library_start_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library of `count` sounds under `tag`, made when it is not there;
// gives its data root.
std::string bench_library(const char* tag, int count) {
    bool keep = false;
    std::string root = hm::bench::bench_library_root(tag, keep);
    const std::string db_path = root + "/data/hollowmere.db";
    const bool reuse = std::filesystem::exists(db_path);
    std::filesystem::create_directories(root + "/data");
    auto db = hm::core::open_library_db(db_path);
    if (!db.ok()) fail(db.error());
    hm::core::wait_for_library_upgrades();
    if (!reuse) {
        auto start = Clock::now();
        hm::bench::build_library(db.value(), count, hm::bench::make_vocabulary(3000));
        std::printf("library_build_%s: %.2f s\n", tag, ms_since(start) / 1000);
    }
    // The write-ahead log is folded in, so every start reads the same file.
    sqlite3_exec(db.value(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db.value());

    // The start-up tool check stays offline and quiet: a stand-in yt-dlp,
    // checked just now.
    std::string ytdlp = hm::core::ytdlp_bundle_path(root + "/tools");
    std::filesystem::create_directories(std::filesystem::path(ytdlp).parent_path() / "_internal");
    if (FILE* f = std::fopen(ytdlp.c_str(), "w")) {
        std::fputs("#!/bin/sh\necho 2026.01.01\n", f);
        std::fclose(f);
    }
    std::filesystem::permissions(ytdlp, std::filesystem::perms::owner_all);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (FILE* f = std::fopen((root + "/tools/yt-dlp-update.json").c_str(), "w")) {
        std::fprintf(f, "{\"lastCheckedAt\": %lld, \"latestVersion\": \"2026.01.01\"}", (long long)now);
        std::fclose(f);
    }
    return root;
}

std::string newest_name(const std::string& db_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("open");
    sqlite3_stmt* st = nullptr;
    std::string name;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sounds ORDER BY created_at DESC, id DESC LIMIT 1", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (name.empty()) fail("no sounds");
    return name;
}

// Xvfb on a display it picks itself.
pid_t start_xvfb(std::string& display) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                     "tcp",  "-screen",    "0", "1600x1000x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The write end stays open in the child (the pipe is close-on-exec).
    posix_spawn_file_actions_adddup2(&fa, fds[1], fds[1]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string seen;
    bool told = hm::bench::wait_for_line(fds[0], "\n", 30, seen);
    close(fds[0]);
    if (!told) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + seen.substr(0, seen.find('\n'));
    return pid;
}

// Reads the whole file, so its pages are in the page cache.
void warm(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

bool drop_page_cache() {
    if (geteuid() != 0) return false;
    sync();
    std::ofstream out("/proc/sys/vm/drop_caches");
    out << "3\n";
    return bool(out);
}

// A value in kB of a "Key:  value kB" line of a /proc file.
double proc_kb(const std::string& text, const std::string& key) {
    size_t at = text.find(key + ":");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + key.size() + 1);
}

// Resident kB of the mappings of files whose path ends with `suffix`.
double mapped_kb(pid_t pid, const std::string& suffix) {
    std::istringstream smaps(read_file("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line;
    bool ours = false;
    double kb = 0;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            ours = line.size() >= suffix.size() &&
                   line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        } else if (ours && line.rfind("Rss:", 0) == 0) {
            kb += std::atof(line.c_str() + 4);
        }
    }
    return kb;
}

struct StartRun {
    double ms = -1;
    double db_mapped_mb = 0, read_calls_mb = 0, disk_read_mb = 0, anon_mb = 0;
};

StartRun start_once(const std::string& root, const std::string& name, const std::string& display) {
    const std::string trace = root + "/start-trace.txt";
    std::filesystem::remove(trace);
    // The name as a card shows it: long names end in an ellipsis.
    const std::string shown = name.substr(0, std::min<size_t>(name.size(), 10));
    std::vector<std::string> env_text = {
        "HOLLOWMERE_HOME=" + root,        "HM_PAINT_TRACE=" + trace,     "DISPLAY=" + display,
        "LIBGL_ALWAYS_SOFTWARE=1",        "SDL_AUDIODRIVER=dummy",       "HTTPS_PROXY=http://127.0.0.1:9",
        "https_proxy=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9"};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& mine : env_text) replaced |= mine.compare(0, key.size() + 1, key + "=") == 0;
        if (!replaced && key.rfind("HM_", 0) != 0) env_text.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string path = beside_this_program("hollowmere");
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    StartRun run;
    auto start = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return run;
    while (ms_since(start) < 60000) {
        if (read_file(trace).find(shown) != std::string::npos) {
            run.ms = ms_since(start);
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return run;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run.ms >= 0) {
        // What the start goes on to do once the list is shown (the other
        // first requests, the sweep of leftovers) counts too.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::string proc = "/proc/" + std::to_string(pid);
        run.db_mapped_mb = mapped_kb(pid, "/data/hollowmere.db") / 1024;
        const std::string io = read_file(proc + "/io");
        auto io_value = [&](const char* key) {
            size_t at = io.find(std::string(key) + ": ");
            return at == std::string::npos ? -1.0 : std::atof(io.c_str() + at + std::strlen(key) + 2);
        };
        run.read_calls_mb = io_value("rchar") / 1048576;
        run.disk_read_mb = io_value("read_bytes") / 1048576;
        run.anon_mb = proc_kb(read_file(proc + "/status"), "RssAnon") / 1024;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return run;
}

struct SizeFigures {
    double warm_ms = -1, cold_ms = -1, db_mapped_mb = 0, read_calls_mb = 0, cold_disk_mb = -1, anon_mb = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

SizeFigures bench_start(const char* tag, int count, const std::string& display) {
    const std::string root = bench_library(tag, count);
    const std::string db_path = root + "/data/hollowmere.db";
    const std::string name = newest_name(db_path);
    SizeFigures f;
    std::vector<double> warm_ms, mapped, calls, anon;
    warm(db_path);
    (void)start_once(root, name, display);  // the program's own files into the cache
    for (int i = 0; i < kRuns; ++i) {
        warm(db_path);
        StartRun r = start_once(root, name, display);
        if (r.ms < 0) fail(std::string("no list shown at ") + tag);
        warm_ms.push_back(r.ms);
        mapped.push_back(r.db_mapped_mb);
        calls.push_back(r.read_calls_mb);
        anon.push_back(r.anon_mb);
    }
    f.warm_ms = median(warm_ms);
    f.db_mapped_mb = median(mapped);
    f.read_calls_mb = median(calls);
    f.anon_mb = median(anon);
    std::sort(warm_ms.begin(), warm_ms.end());
    std::printf("start_%s_to_first_list_shown_warm: %.1f ms (runs %.0f..%.0f ms)\n", tag, f.warm_ms,
                warm_ms.front(), warm_ms.back());
    std::printf("start_%s_database_pages_touched: %.1f MB (its file's pages mapped in the program)\n", tag,
                f.db_mapped_mb);
    std::printf(
        "start_%s_read_calls: %.1f MB (every file, the database's pages past its mapping among them)\n", tag,
        f.read_calls_mb);
    std::printf("start_%s_anonymous_memory: %.1f MB\n", tag, f.anon_mb);

    std::vector<double> cold_ms, disk;
    for (int i = 0; i < kRuns && drop_page_cache(); ++i) {
        StartRun r = start_once(root, name, display);
        if (r.ms < 0) fail(std::string("no list shown at ") + tag);
        cold_ms.push_back(r.ms);
        disk.push_back(r.disk_read_mb);
    }
    if (cold_ms.empty()) {
        std::printf("start_%s_to_first_list_shown_cold: skipped (dropping the page cache needs root)\n", tag);
    } else {
        f.cold_ms = median(cold_ms);
        f.cold_disk_mb = median(disk);
        std::sort(cold_ms.begin(), cold_ms.end());
        std::printf("start_%s_to_first_list_shown_cold: %.1f ms (page cache dropped; runs %.0f..%.0f ms)\n",
                    tag, f.cold_ms, cold_ms.front(), cold_ms.back());
        std::printf(
            "start_%s_disk_reads_cold: %.1f MB (the whole program: binary, libraries, fonts, database)\n",
            tag, f.cold_disk_mb);
    }
    if (!std::getenv("HM_BENCH_LIBRARY_DIR")) std::filesystem::remove_all(root);
    return f;
}

void bound_line(const std::string& name, double value, const char* unit, double bound) {
    std::printf("%s: %.2f %s (bound %g %s, %s)\n", name.c_str(), value, unit, bound, unit,
                value <= bound ? "met" : "MISSED");
}

}  // namespace

int main() {
    std::string display;
    pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) {
        std::printf("library_start: skipped (no Xvfb)\n");
        return 0;
    }
    SizeFigures small = bench_start("100k", 100000, display);
    if (const char* million = std::getenv("HM_BENCH_MILLION"); million && std::string(million) == "1") {
        SizeFigures large = bench_start("1m", 1000000, display);
        bound_line("start_1m_vs_100k_warm", large.warm_ms / small.warm_ms, "x", 1.5);
        if (large.cold_ms > 0 && small.cold_ms > 0)
            bound_line("start_1m_vs_100k_cold", large.cold_ms / small.cold_ms, "x", 2);
        // A database larger than the memory map is read past it by read
        // calls: both count, and every read call (fonts and all) is taken
        // as the database's, so the figure is an upper bound.
        bound_line("start_1m_database_pages_read", large.db_mapped_mb + large.read_calls_mb, "MB", 64);
        bound_line("start_1m_anonymous_memory_vs_100k", large.anon_mb / small.anon_mb, "x", 1.5);
    } else {
        std::printf("library_start_1m: skipped (HM_BENCH_MILLION=1 runs it)\n");
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::fflush(stdout);
    std::_Exit(0);
}
