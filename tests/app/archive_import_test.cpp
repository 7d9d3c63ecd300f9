/*
 * Drives the start of a library archive import by hand, standing in for the app's loop: a start
 * puts a check in the background, and its reply comes back over the backend's channel. Nothing
 * reaches the page until that reply is passed to handle_response, so the tests look at the busy
 * flag and the notice on both sides of that call. A failed check ends the flow there with an error
 * notice, while a passed one is followed by a second reply, from the import itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/settings_page/library_tools.h"
#include "app/shell/api.h"
#include "app_library_fixture.h"
#include "core/db/library.h"

namespace fs = std::filesystem;
using namespace hm;

namespace {

class ArchiveStart : public app::testing::AppOnLibrary {};

}  // namespace

TEST_F(ArchiveStart, AnUnreadableArchiveIsRefusedByItsCheckBeforeTheImport) {
    const std::string fifo = root + "/pipe.zip";
    // Opening a FIFO to read normally blocks until a writer comes, and none does here, so a check
    // that merely opened the path would hang instead of answering.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    } cases[] = {
        {root + "/missing.zip", "No such file or directory"}, {root, "Is a directory"}, {fifo, "not a file"}};
    for (const Case& c : cases) {
        // The cases share one app, so the previous case's error must go or the check for no notice
        // right after the start would fail.
        app.settings_page.library_tools_notice.reset();
        app::start_library_archive_import(app, c.path, "merge");
        // Busy from the start, while the check runs on the request pool.
        EXPECT_TRUE(app.settings_page.importing_archive) << c.path;
        EXPECT_FALSE(app.settings_page.library_tools_notice) << c.path;
        auto reply = app.backend.reply_rx->receive_for(60);
        ASSERT_TRUE(reply) << "the check of " << c.path << " never answered";
        EXPECT_TRUE(reply->is<app::replies::ArchiveChecked>());
        EXPECT_EQ(reply->as<app::replies::ArchiveChecked>().path, c.path);
        // The reply is moved away here, so its type and path have to be examined first.
        app::handle_response(app, std::move(*reply));
        EXPECT_FALSE(app.settings_page.importing_archive) << c.path;
        ASSERT_TRUE(app.settings_page.library_tools_notice) << c.path;
        EXPECT_EQ(app.settings_page.library_tools_notice->kind, app::ToastKind::Error);
        EXPECT_EQ(app.settings_page.library_tools_notice->text, "Could not read the archive: " + c.why);
        // An import would answer on this same channel. A passing case waits out the whole timeout,
        // hence the short one.
        EXPECT_FALSE(app.backend.reply_rx->receive_for(0.2)) << "an import started for " << c.path;
    }
}

TEST_F(ArchiveStart, EachStartRunsAnUploadOfItsOwnAndItsReplyLowersTheFlag) {
    // Each start's archive and mode, which its check hands on to the import.
    const std::map<std::string, std::string> modes = {{root + "/merge.zip", "merge"},
                                                      {root + "/replace.zip", "replace"}};
    // Plain text can be read, so the check passes, but it cannot be unzipped, so each import ends
    // in an error.
    for (const auto& [archive, mode] : modes) std::ofstream(archive) << "not a zip";
    app::start_library_archive_import(app, root + "/merge.zip", "merge");
    EXPECT_TRUE(app.settings_page.importing_archive);
    EXPECT_FALSE(app.settings_page.library_tools_notice);
    // While the first may still run.
    app::start_library_archive_import(app, root + "/replace.zip", "replace");
    int unreadable = 0, checks = 0, imports = 0;
    // Both uploads answer on one channel, so replies are told apart by type and path, and the
    // second import reply ends the loop.
    while (imports < 2) {
        auto reply = app.backend.reply_rx->receive_for(60);
        ASSERT_TRUE(reply) << "upload " << imports << " never answered";
        if (reply->is<app::replies::ArchiveChecked>()) {
            // A readable archive goes on to its import with its mode.
            ++checks;
            EXPECT_TRUE(reply->success()) << reply->body.dump();
            const auto& checked = reply->as<app::replies::ArchiveChecked>();
            // Stops before modes.at, which throws for a path that is not in the map.
            ASSERT_TRUE(modes.count(checked.path)) << checked.path;
            EXPECT_EQ(checked.mode, modes.at(checked.path));
            app::handle_response(app, std::move(*reply));
            EXPECT_TRUE(app.settings_page.importing_archive);
            continue;
        }
        ++imports;
        EXPECT_TRUE(reply->is<app::replies::ArchiveImport>());
        EXPECT_EQ(reply->status, 500);
        // The unzip's own refusal, unless the other import was running then.
        const std::string error = reply->body["error"].get<std::string>();
        // Searching backwards from position 0 can match only at the start, making this a prefix
        // test that adds 0 or 1.
        unreadable += error.rfind("Archive cannot be read: ", 0) == 0;
        EXPECT_TRUE(error.rfind("Archive cannot be read: ", 0) == 0 ||
                    error == "An archive import is already running")
            << error;
        app::handle_response(app, std::move(*reply));
        EXPECT_FALSE(app.settings_page.importing_archive);
        ASSERT_TRUE(app.settings_page.library_tools_notice);
        EXPECT_EQ(app.settings_page.library_tools_notice->kind, app::ToastKind::Error);
    }
    EXPECT_EQ(checks, 2);
    // Gives 2 when the imports do not overlap, and 1 when one is turned away because the other is
    // running.
    EXPECT_GE(unreadable, 1);
}
