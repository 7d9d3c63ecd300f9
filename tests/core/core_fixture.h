// A temporary data folder with the real library database, and requests sent
// to dispatch_api the way the request bridge sends them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/json.h"
#include "core/library.h"
#include "core/router.h"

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

inline DataPaths paths_under(const std::string& root) {
    DataPaths p;
    p.root = root;
    p.data_dir = root + "/data";
    p.db_path = p.data_dir + "/hollowmere.db";
    p.library_dir = root + "/sfx-library";
    p.downloads_dir = root + "/downloads";
    p.tools_dir = root + "/tools";
    p.settings_path = root + "/settings.json";
    p.user_downloads_dir = root + "/home/Downloads";
    return p;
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
        parts.push_back(trimmed.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.empty() || parts.front() != "api") throw std::runtime_error("not an /api path: " + path);
    parts.erase(parts.begin());
    return parts;
}

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir();
        state = std::make_shared<CoreState>();
        state->paths = paths_under(root);
        std::filesystem::create_directories(state->paths.library_dir);
        std::filesystem::create_directories(state->paths.downloads_dir);
        auto db = open_library_db(state->paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        state->db = db.value();
    }

    void TearDown() override {
        if (state && state->db) sqlite3_close(state->db);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The reply as the request bridge makes it: an error text becomes 500.
    ApiResponse call(const std::string& method, const std::string& path, const QueryMap& query = {},
                     const Json& body = nullptr) {
        auto r = dispatch_api(state, method, api_segments(path), query, body);
        if (!r.ok()) return error_response_owned(500, r.error());
        return r.value();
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
        auto r = execute(state->db,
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

    std::string root;
    std::shared_ptr<CoreState> state;
};

}  // namespace hm::core::testing
