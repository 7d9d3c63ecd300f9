// The one temporary library of the core tests: a data folder made with
// mkdtemp, the real library database, requests sent to dispatch_api the way
// the request bridge sends them, and sounds made as real audio by ffmpeg.
// A test can hold several libraries at once (an export's source and its
// import's target); the fixture classes below each hold one.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/db/library.h"
#include "core/media/tools.h"

namespace hm::core::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders it needs.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string make_temp_dir(const char* tag = "hm-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The user's Downloads folder stays inside the temporary folder too.
inline DataPaths paths_under(const std::string& root) {
    return data_paths_under(root, root + "/home/Downloads");
}

// A sound row for insert_sound; unset fields take the schema's defaults.
struct SoundSeed {
    std::string name = "Sound";
    std::string category = "Foley";
    std::string tags = "[]";
    std::string description = "";
    double duration = 1.0;
    int64_t file_size = 1000;
    std::string waveform = "[0.1,0.5]";
    std::string youtube_title = "";
    int64_t times_played = 0;
    int64_t is_favorite = 0;
    std::string created_at = "";  // empty: CURRENT_TIMESTAMP
    std::string last_played_at = "";
};

// Splits a path as the request bridge does: "/" trimmed from both ends,
// split at every "/", the first segment "api" dropped.
inline std::vector<std::string> api_segments(const std::string& path) {
    size_t b = path.find_first_not_of('/');
    size_t e = path.find_last_not_of('/');
    std::string trimmed = b == std::string::npos ? "" : path.substr(b, e - b + 1);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = trimmed.find('/', start);
        parts.push_back(
            trimmed.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.empty() || parts.front() != "api") throw std::runtime_error("not an /api path: " + path);
    parts.erase(parts.begin());
    return parts;
}

// The reply as the request bridge makes it: an error text becomes 500.
inline ApiResponse bridge_reply(const std::shared_ptr<CoreState>& state, const std::string& method,
                                const std::string& path, const QueryMap& query = {},
                                const Json& body = nullptr) {
    auto r = dispatch_api(state, method, api_segments(path), query, body);
    if (!r.ok()) return error_response_owned(500, r.error());
    return r.value();
}

inline std::string run_tool_ok(const std::string& program, const std::vector<std::string>& args,
                               std::optional<std::string> cwd = std::nullopt) {
    auto r = run_checked(program, args, cwd, false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value().stdout + r.value().stderr : "";
}

inline void make_tone(const std::filesystem::path& path, double seconds, double volume_db = 0,
                      int freq = 440) {
    std::filesystem::create_directories(path.parent_path());
    run_tool_ok("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(freq) + ":duration=" + std::to_string(seconds),
                           "-af", "volume=" + std::to_string(volume_db) + "dB", "-y", path.native()});
}

struct TempLibraryOptions {
    const char* tag = "hm-library";
    // HOLLOWMERE_HOME names the folder and the paths are data_paths(), as at
    // start-up (the user's Downloads folder is then the real one); otherwise
    // paths_under the folder.
    bool as_home = false;
    // Made before the database opens (the database's own folder always is).
    std::vector<std::string DataPaths::*> folders = {&DataPaths::library_dir};
};

struct TempLibrary {
    std::filesystem::path root;
    std::shared_ptr<CoreState> core = std::make_shared<CoreState>();

    explicit TempLibrary(const TempLibraryOptions& options = {}) : root(make_temp_dir(options.tag)) {
        if (options.as_home) {
            setenv("HOLLOWMERE_HOME", root.c_str(), 1);
            core->paths = data_paths();
        } else {
            core->paths = paths_under(root.native());
        }
        std::filesystem::create_directories(core->paths.data_dir);
        for (std::string DataPaths::*folder : options.folders)
            std::filesystem::create_directories(core->paths.*folder);
        auto db = open_library_db(core->paths.db_path);
        EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
        if (db.ok()) core->db = db.value();
    }
    ~TempLibrary() {
        if (core->db) sqlite3_close_v2(core->db);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempLibrary(const TempLibrary&) = delete;
    TempLibrary& operator=(const TempLibrary&) = delete;

    // The reply's body; an error text fails the test.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        auto r = dispatch_api(core, method, api_segments(path), {}, body);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? r.value().body : Json();
    }

    // A row and its audio file, as an earlier import would have left them.
    int64_t add_tone_sound(const std::filesystem::path& file, double seconds, double volume_db = 0,
                           int freq = 440) {
        make_tone(file, seconds, volume_db, freq);
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::string name = file.filename().native();
        std::string category = file.parent_path().filename().native();
        auto r = execute(core->db,
                         "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {name, name, file.native(), category, seconds,
                          static_cast<int64_t>(std::filesystem::file_size(file))});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return sqlite3_last_insert_rowid(core->db);
    }

    std::filesystem::path in_library(const std::string& category, const std::string& name) const {
        return std::filesystem::path(core->paths.library_dir) / category / name;
    }

    std::vector<std::string> column(const std::string& sql) {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(core->db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
};

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(state->db, nullptr); }

    ApiResponse call(const std::string& method, const std::string& path, const QueryMap& query = {},
                     const Json& body = nullptr) {
        return bridge_reply(state, method, path, query, body);
    }

    int64_t insert_sound(const SoundSeed& s) {
        static int counter = 0;
        std::string filename = "file-" + std::to_string(++counter) + ".mp3";
        SqlValues values{s.name,
                         filename,
                         state->paths.library_dir + "/" + s.category + "/" + filename,
                         s.category,
                         s.tags,
                         s.description.empty() ? SqlValue(nullptr) : SqlValue(s.description),
                         s.duration,
                         s.file_size,
                         s.waveform,
                         s.youtube_title.empty() ? SqlValue(nullptr) : SqlValue(s.youtube_title),
                         s.times_played,
                         s.is_favorite,
                         s.created_at.empty() ? SqlValue(nullptr) : SqlValue(s.created_at),
                         s.last_played_at.empty() ? SqlValue(nullptr) : SqlValue(s.last_played_at)};
        auto r =
            execute(state->db,
                    "INSERT INTO sounds (name, filename, filepath, category, tags, description, duration, "
                    "file_size, waveform_data, youtube_title, times_played, is_favorite, created_at, "
                    "last_played_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "COALESCE(?, CURRENT_TIMESTAMP), ?)",
                    values);
        EXPECT_TRUE(r.ok()) << r.error();
        return sqlite3_last_insert_rowid(state->db);
    }

    void sql(const std::string& text) {
        auto r = exec_sql(state->db, text.c_str());
        ASSERT_TRUE(r.ok()) << r.error();
    }

    TempLibrary library{{.tag = "hm-test", .folders = {&DataPaths::library_dir, &DataPaths::downloads_dir}}};
    std::string root = library.root.native();
    std::shared_ptr<CoreState>& state = library.core;
};

}  // namespace hm::core::testing
