#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/settings_page/library_tools.h"
#include "app_library_fixture.h"
#include "core/library.h"

namespace fs = std::filesystem;
using namespace hm;

namespace {

class ArchiveStart : public app::testing::AppOnLibrary {};

}  // namespace

TEST_F(ArchiveStart, AnUnreadableArchiveIsRefusedBeforeAnythingStarts) {
    struct Case {
        std::string path, why;
    } cases[] = {{root + "/missing.zip", "No such file or directory"}, {root, "Is a directory"}};
    for (const Case& c : cases) {
        app.settings_page.library_tools_notice.reset();
        app::start_library_archive_import(app, c.path, "merge");
        EXPECT_FALSE(app.settings_page.importing_archive) << c.path;
        ASSERT_TRUE(app.settings_page.library_tools_notice) << c.path;
        EXPECT_EQ(app.settings_page.library_tools_notice->kind, app::ToastKind::Error);
        EXPECT_EQ(app.settings_page.library_tools_notice->text, "Could not read the archive: " + c.why);
        EXPECT_FALSE(app.backend.reply_rx->receive_for(0.2)) << "a thread started for " << c.path;
    }
}

TEST_F(ArchiveStart, EachStartRunsAnUploadOfItsOwnAndItsReplyLowersTheFlag) {
    const std::string archive = root + "/export.zip";
    std::ofstream(archive) << "not a zip";
    app::start_library_archive_import(app, archive, "merge");
    EXPECT_TRUE(app.settings_page.importing_archive);
    EXPECT_FALSE(app.settings_page.library_tools_notice);
    app::start_library_archive_import(app, archive, "merge");  // while the first may still run
    int unreadable = 0;
    for (int i = 0; i < 2; ++i) {
        auto reply = app.backend.reply_rx->receive_for(60);
        ASSERT_TRUE(reply) << "upload " << i << " never answered";
        EXPECT_EQ(reply->kind.tag, app::ResponseTag::ArchiveImport);
        EXPECT_EQ(reply->status, 500);
        // The unzip's own refusal, unless the other import was running then.
        const std::string error = reply->body["error"].get<std::string>();
        unreadable += error.rfind("Archive cannot be read: ", 0) == 0;
        EXPECT_TRUE(error.rfind("Archive cannot be read: ", 0) == 0 ||
                    error == "An archive import is already running")
            << error;
        app::handle_response(app, std::move(*reply));
        EXPECT_FALSE(app.settings_page.importing_archive);
        ASSERT_TRUE(app.settings_page.library_tools_notice);
        EXPECT_EQ(app.settings_page.library_tools_notice->kind, app::ToastKind::Error);
    }
    EXPECT_GE(unreadable, 1);
}
