// A library in a temporary data folder that a test can hold several of at
// once (an export's source and its import's target), with sounds made as
// real audio files by ffmpeg.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/tools.h"
#include "tests/core/core_fixture.h"

namespace hm::core::testing {

// A failed run is recorded as a non-fatal test failure and gives an empty string, so the calling
// test goes on. On success standard error follows standard output in one string.
inline std::string run_tool_ok(const std::string& program, const std::vector<std::string>& args,
                               std::optional<std::string> cwd = std::nullopt) {
    auto r = run_checked(program, args, cwd, false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value().stdout + r.value().stderr : "";
}

// ffmpeg does not create missing folders, so the parent is made first. Numbers go in with six
// decimals (0.5 seconds becomes duration=0.500000), and -y replaces a file already at the path.
inline void make_tone(const std::filesystem::path& path, double seconds, double volume_db = 0, int freq = 440) {
    std::filesystem::create_directories(path.parent_path());
    run_tool_ok("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(freq) + ":duration=" + std::to_string(seconds), "-af",
                           "volume=" + std::to_string(volume_db) + "dB", "-y", path.native()});
}

struct TempLibrary {
    std::filesystem::path root = make_temp_dir("hm-library");
    std::shared_ptr<CoreState> core = std::make_shared<CoreState>();

    TempLibrary() {
        core->paths = paths_under(root.native());
        std::filesystem::create_directories(core->paths.data_dir);
        std::filesystem::create_directories(core->paths.library_dir);
        // SQLite can create a missing database file but not its folder, hence the directories
        // above come first.
        auto db = open_library_db(core->paths.db_path);
        EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
        if (db.ok()) core->db = db.value();
    }
    ~TempLibrary() {
        // The connection is closed before its folder is removed. The error_code form of remove_all
        // keeps a failed cleanup from throwing out of the destructor.
        if (core->db) sqlite3_close_v2(core->db);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Runs a route with an empty query; a failed call is recorded and answers a null Json.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        auto r = dispatch_api(core, method, api_segments(path), {}, body);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? r.value().body : Json();
    }

    // A row and its audio file, as an earlier import would have left them.
    int64_t add_tone_sound(const std::filesystem::path& file, double seconds, double volume_db = 0, int freq = 440) {
        // The file must exist before file_size reads it below, and making it ahead of the lock
        // keeps db_mutex free while ffmpeg runs.
        make_tone(file, seconds, volume_db, freq);
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::string name = file.filename().native();
        // The folder holding the file names the category: Foley/a.mp3 gives name a.mp3 and
        // category Foley.
        std::string category = file.parent_path().filename().native();
        auto r = execute(core->db,
                         "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {name, name, file.native(), category, seconds,
                          static_cast<int64_t>(std::filesystem::file_size(file))});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        // The last row id belongs to the connection, so it is read before the lock is released.
        return sqlite3_last_insert_rowid(core->db);
    }

    std::filesystem::path in_library(const std::string& category, const std::string& name) const {
        return std::filesystem::path(core->paths.library_dir) / category / name;
    }

    // Gives the first column of each row as text, a number 5 as "5" and a null as "NULL". It takes
    // db_mutex itself, so the caller must not hold it.
    std::vector<std::string> column(const std::string& sql) {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        // If the SQL does not compile, stmt stays null: the loop ends at once and finalize does
        // nothing.
        EXPECT_EQ(sqlite3_prepare_v2(core->db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
};

}  // namespace hm::core::testing
