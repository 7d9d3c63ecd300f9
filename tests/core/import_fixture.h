// A temporary data folder with the real library database, driven through
// dispatch_api as the user interface drives it. Shared by the import and
// sound-edit tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/library.h"
#include "core/router.h"
#include "core/tools.h"
#include "tests/core/core_fixture.h"

namespace hm::test {

using hm::core::ApiResponse;
using hm::core::testing::read_file;
using hm::core::testing::write_file;
using hm::core::CoreState;
using hm::core::Json;

// A short MP3 made by ffmpeg; `frequency` makes the bytes differ.
inline void make_mp3(const std::string& path, int frequency, double seconds = 1.0) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto run = hm::core::run_checked(
        "ffmpeg",
        {"-v", "error", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds), "-ac", "1",
         "-b:a", "64k", "-y", path},
        std::nullopt, false);
    ASSERT_TRUE(run.ok()) << run.error();
}

class LibraryTest : public ::testing::Test {
protected:
    // The "%" shows that no part of the data folder's path is read as a template.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "hm-test-%-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        setenv("HOLLOWMERE_HOME", home_.c_str(), 1);
        core_ = std::make_shared<CoreState>();
        core_->paths = hm::core::data_paths();
        for (const auto& dir : {core_->paths.data_dir, core_->paths.library_dir, core_->paths.downloads_dir,
                                core_->paths.tools_dir})
            std::filesystem::create_directories(dir);
        auto db = hm::core::open_library_db(core_->paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        core_->db = db.value();
    }

    void TearDown() override {
        if (core_ && core_->db) sqlite3_close(core_->db);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    ApiResponse call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        std::vector<std::string> segments;
        std::string trimmed = path;
        while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(0, 1);
        std::stringstream ss(trimmed);
        std::string segment;
        while (std::getline(ss, segment, '/')) segments.push_back(segment);
        if (!segments.empty() && segments.front() == "api") segments.erase(segments.begin());
        auto answer = hm::core::dispatch_api(core_, method, segments, {}, body);
        if (!answer) return ApiResponse{Json{{"error", answer.error()}}, 500};
        return answer.value();
    }

    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(core_->db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }

    // One value of the first row of `sql`, as text (NULL gives "NULL").
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(core_->db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out = "(no row)";
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string path_in(const std::string& rel) const { return home_ + "/" + rel; }
    const hm::core::DataPaths& paths() const { return core_->paths; }

    std::string home_;
    std::shared_ptr<CoreState> core_;
};

}  // namespace hm::test
