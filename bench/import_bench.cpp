// File import: the wall time of POST /api/import/paths for 200 two-second
// MP3 files beside the ffprobe and ffmpeg runs it makes on them alone, one
// after another and side by side on every core (the machine's own bound for
// an import that measures in parallel); the same for merging an archive of
// those 200 sounds into an empty library; and the time per imported file
// into an empty library and into one of 100,000 sounds (duplicate detection
// must not grow with the library).
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/bench_util.h"
#include "core/api/router.h"
#include "core/archive/library_archive.h"
#include "core/base/core_state.h"
#include "core/base/import_pool.h"
#include "core/db/library.h"
#include "core/media/tools.h"

using namespace hm::core;
using Clock = std::chrono::steady_clock;
using hm::bench::open_core;
using hm::bench::seconds_since;

namespace {

// Two-second sines of distinct frequencies, so every file has its own bytes.
std::vector<std::string> make_files(const std::string& folder, int count, int first_frequency) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths(count);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < count;) {
                paths[i] = folder + "/take " + std::to_string(i) + ".mp3";
                auto run =
                    run_checked("ffmpeg",
                                {"-v", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(first_frequency + i * 7) + ":duration=2",
                                 "-ac", "1", "-b:a", "128k", "-y", paths[i]},
                                std::nullopt, false);
                if (!run.ok()) failed = true;
            }
        });
    for (auto& w : workers) w.join();
    if (failed) {
        std::fprintf(stderr, "could not make the MP3 fixtures with ffmpeg\n");
        std::exit(1);
    }
    return paths;
}

double import_all(const std::shared_ptr<CoreState>& core, const std::vector<std::string>& paths,
                  const char* expected = "imported") {
    Json body = {{"paths", paths}};
    auto start = Clock::now();
    auto answer = dispatch_api(core, "POST", {"import", "paths"}, {}, body);
    double took = seconds_since(start);
    size_t imported = 0;
    if (answer.ok())
        for (const auto& r : answer.value().body["results"]) imported += r["status"] == expected;
    if (imported != paths.size()) {
        std::fprintf(stderr, "only %zu of %zu files were %s\n", imported, paths.size(), expected);
        std::exit(1);
    }
    return took;
}

void fill_library(sqlite3* db, int rows) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int64_t> size(20'000, 5'000'000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO sounds (name, filename, filepath, category, duration, file_size, waveform_data) "
        "VALUES (?, ?, ?, 'Foley', 2.0, ?, '[]')",
        -1, &stmt, nullptr);
    for (int i = 0; i < rows; ++i) {
        std::string name = "filler " + std::to_string(i);
        std::string file = "filler-" + std::to_string(i) + ".mp3";
        std::string path = "/nowhere/" + file;
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 4, size(rng));
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hm-import-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string root = tmpl;
    const int kFiles = 200;

    auto files = make_files(root + "/in", kFiles, 200);
    auto more = make_files(root + "/more", kFiles, 3000);

    // The measuring runs alone, as the import makes them for each file: one
    // after another, then on as many threads as the import pool has workers.
    // A merge runs the same two programs on the same files.
    const std::string tools = root + "/tools";
    auto measure = [&](const std::string& f) {
        (void)probe_duration(tools, f, false);
        (void)waveform_peaks(tools, f);
    };
    auto start = Clock::now();
    for (const auto& f : files) measure(f);
    const double alone = seconds_since(start);
    const size_t cores = import_worker_count(files.size());
    start = Clock::now();
    {
        std::atomic<size_t> next{0};
        std::vector<std::thread> side_by_side;
        for (size_t w = 0; w < cores; ++w)
            side_by_side.emplace_back([&] {
                for (size_t i; (i = next++) < files.size();) measure(files[i]);
            });
        for (auto& t : side_by_side) t.join();
    }
    const double parallel = seconds_since(start);

    auto empty = open_core(root + "/empty");
    const double into_empty = import_all(empty, files);
    std::printf("import_cores: %zu cores\n", cores);
    std::printf("import_paths_200_files: %.3f s\n", into_empty);
    std::printf("ffprobe_ffmpeg_alone_200_files: %.3f s\n", alone);
    std::printf("ffprobe_ffmpeg_side_by_side_200_files: %.3f s\n", parallel);
    std::printf("import_paths_to_tools_ratio: %.3f x\n", into_empty / alone);
    std::printf("import_paths_to_parallel_tools_ratio: %.3f x\n", into_empty / parallel);

    // The library of those 200 sounds as an export archive, merged into an
    // empty library.
    auto exported = export_library(*empty);
    if (!exported.ok()) {
        std::fprintf(stderr, "export failed: %s\n", exported.error().c_str());
        std::exit(1);
    }
    auto merged_into = open_core(root + "/merged");
    start = Clock::now();
    auto merged = import_archive_file(merged_into, exported.value()["savedTo"].get<std::string>(), "merge");
    const double merge = seconds_since(start);
    if (!merged.ok() || merged.value()["imported"] != kFiles) {
        std::fprintf(stderr, "merge failed: %s\n",
                     merged.ok() ? merged.value().dump().c_str() : merged.error().c_str());
        std::exit(1);
    }
    std::printf("merge_archive_200_sounds: %.3f s\n", merge);
    std::printf("merge_archive_to_tools_ratio: %.3f x\n", merge / alone);
    std::printf("merge_archive_to_parallel_tools_ratio: %.3f x\n", merge / parallel);
    sqlite3_close(merged_into->db);

    auto large = open_core(root + "/large");
    fill_library(large->db, 100'000);
    const double into_large = import_all(large, more);
    std::printf("import_per_file_empty_library: %.2f ms\n", into_empty * 1000 / kFiles);
    std::printf("import_per_file_100k_library: %.2f ms\n", into_large * 1000 / kFiles);
    std::printf("import_per_file_100k_to_empty_ratio: %.3f x\n", into_large / into_empty);

    // The same files again: each is found as a duplicate, so no tool runs and
    // what is timed is the library's own lookup work (stored path, rows of the
    // same size, digests), which must not grow with the library.
    const double again_small = import_all(empty, files, "skipped");
    const double again_large = import_all(large, more, "skipped");
    std::printf("duplicate_check_per_file_200_sounds: %.3f ms\n", again_small * 1000 / kFiles);
    std::printf("duplicate_check_per_file_100k_sounds: %.3f ms\n", again_large * 1000 / kFiles);
    std::printf("duplicate_check_100k_to_200_ratio: %.3f x\n", again_large / again_small);

    sqlite3_close(empty->db);
    sqlite3_close(large->db);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
