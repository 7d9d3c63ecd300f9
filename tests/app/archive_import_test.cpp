#include "app/shell/archive_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "app_library_fixture.h"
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

namespace {

class ArchiveStart : public app::testing::AppOnLibrary {};

}  // namespace

TEST_F(ArchiveStart, AnUnreadableArchiveIsRefusedBeforeAnythingStarts) {
    struct Case {
        std::string path, why;
    } cases[] = {{root + "/missing.zip", "No such file or directory"}, {root, "Is a directory"}};
    for (const Case& c : cases) {
        app.library_tools_notice.reset();
        app::start_library_archive_import(app, c.path, "merge");
        EXPECT_FALSE(app.importing_archive) << c.path;
        ASSERT_TRUE(app.library_tools_notice) << c.path;
        EXPECT_EQ(app.library_tools_notice->kind, app::ToastKind::Error);
        EXPECT_EQ(app.library_tools_notice->text, "Could not read the archive: " + c.why);
        EXPECT_FALSE(app.backend.reply_rx->receive_for(0.2)) << "a thread started for " << c.path;
    }
}

TEST_F(ArchiveStart, EachStartRunsAnUploadOfItsOwnAndItsReplyLowersTheFlag) {
    const std::string archive = root + "/export.zip";
    std::ofstream(archive) << "not a zip";
    app::start_library_archive_import(app, archive, "merge");
    EXPECT_TRUE(app.importing_archive);
    EXPECT_FALSE(app.library_tools_notice);
    app::start_library_archive_import(app, archive, "merge");  // while the first may still run
    for (int i = 0; i < 2; ++i) {
        auto reply = app.backend.reply_rx->receive_for(60);
        ASSERT_TRUE(reply) << "upload " << i << " never answered";
        EXPECT_EQ(reply->kind.tag, app::ReplyKind::ArchiveImport);
        EXPECT_EQ(reply->status, 500);
        app::handle_response(app, std::move(*reply));
        EXPECT_FALSE(app.importing_archive);
        ASSERT_TRUE(app.library_tools_notice);
        EXPECT_EQ(app.library_tools_notice->kind, app::ToastKind::Error);
    }
}
