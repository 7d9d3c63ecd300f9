#include "app/shell/archive_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/library.h"

namespace fs = std::filesystem;
using namespace hm;

TEST(ArchiveUpload, AnswersItsOwnRoutesOnTheReplyChannel) {
    char tmpl[] = "/tmp/hm-upload-test-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    auto core = std::make_shared<core::CoreState>();
    core->paths.data_dir = (root / "data").native();
    core->paths.db_path = (root / "data" / "hollowmere.db").native();
    core->paths.library_dir = (root / "sfx-library").native();
    core->paths.tools_dir = (root / "tools").native();
    auto db = core::open_library_db(core->paths.db_path);
    ASSERT_TRUE(db.ok());
    core->db = db.value();

    auto channel = std::make_shared<app::ReplyChannel>();
    app::ArchiveUpload upload;
    upload.reply_tx = channel;
    upload.core = core;
    upload.route = "elsewhere";
    app::import_library_archive(upload);
    auto reply = channel->try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind.tag, app::ReplyKind::ArchiveImport);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body.dump(), R"({"error":"Not found"})");

    upload.route = "library-import";
    upload.bytes = "not a zip";
    app::import_library_archive(upload);
    reply = channel->try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body["error"].get<std::string>().rfind("Archive cannot be read: ", 0), 0u) << reply->body.dump();

    sqlite3_close_v2(core->db);
    fs::remove_all(root);
}
