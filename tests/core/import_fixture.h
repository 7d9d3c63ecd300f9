// The import and sound-edit tests' fixture: a temporary library named by
// HOLLOWMERE_HOME, driven through dispatch_api as the user interface drives it.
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

#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/db/library.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"

namespace hm::test {

using hm::core::ApiResponse;
using hm::core::CoreState;
using hm::core::Json;
using hm::core::testing::read_file;
using hm::core::testing::write_file;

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
    void SetUp() override { ASSERT_NE(core_->db, nullptr); }

    ApiResponse call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return hm::core::testing::bridge_reply(core_, method, path, {}, body);
    }

    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(core_->db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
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

    // The "%" shows that no part of the data folder's path is read as a template.
    hm::core::testing::TempLibrary library_{
        {.tag = "hm-test-%",
         .as_home = true,
         .folders = {&hm::core::DataPaths::library_dir, &hm::core::DataPaths::downloads_dir,
                     &hm::core::DataPaths::tools_dir}}};
    std::string home_ = library_.root.native();
    std::shared_ptr<CoreState>& core_ = library_.core;
};

}  // namespace hm::test
