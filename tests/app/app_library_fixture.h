// An App whose backend answers from a real library in a temporary data
// folder, with every request it sends recorded.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app.h"
#include "app/shell/request_pool.h"
#include "core/db/library.h"

namespace hm::app::testing {

class AppOnLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "hm-app-XXXXXX").string();
        root = mkdtemp(t.data());
        setenv("HOLLOWMERE_HOME", root.c_str(), 1);
        auto paths = hm::core::data_paths();
        std::filesystem::create_directories(paths.data_dir);
        std::filesystem::create_directories(paths.downloads_dir);
        auto db = hm::core::open_library_db(paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        core = std::make_shared<hm::core::CoreState>();
        core->paths = paths;
        core->db = db.value();
        auto ch = std::make_shared<ReplyChannel>();
        app.backend = BackendHandle{ch, ch, core, nullptr};
        set_request_observer([this](const PendingRequest& r) {
            std::lock_guard lock(sent_mutex);
            sent.push_back(r);
        });
    }
    void TearDown() override {
        set_request_observer(nullptr);
        // Requests sent by the handlers still run on their threads; let them
        // answer before the database goes.
        while (app.backend.reply_rx->receive_for(0.5)) {
        }
        sqlite3_close_v2(core->db);
        std::filesystem::remove_all(root);
    }

    PendingRequest last_sent() {
        std::lock_guard lock(sent_mutex);
        return sent.back();
    }
    size_t sent_count() {
        std::lock_guard lock(sent_mutex);
        return sent.size();
    }

    std::string root;
    std::shared_ptr<hm::core::CoreState> core;
    App app;
    std::mutex sent_mutex;
    std::vector<PendingRequest> sent;
};

}  // namespace hm::app::testing
