// Imports from the window: drop routing, file and link imports, the
// placeholder rows and the Add-sounds popover, against the real router.
#include "app/library/imports.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/library/drag_out.h"
#include "app/library/library_page.h"
#include "app/platform/platform.h"
#include "app/shell/app.h"
#include "app/shell/file_chooser.h"
#include "app/toolkit/input.h"
#include "app_library_fixture.h"
#include "core/base/file_read.h"
#include "core/base/json.h"
#include "core/db/library.h"
#include "core/media/tools.h"

using namespace hm::app;
using hm::core::Json;

namespace {

class Imports : public hm::app::testing::AppOnLibrary {
protected:
    // One frame of drop routing with these hovered and dropped paths.
    void route(std::vector<std::string> hovered, std::vector<std::string> dropped, bool outside = false) {
        hm::app::toolkit::RawInput input;
        input.hovered_files = std::move(hovered);
        input.dropped_files = std::move(dropped);
        input.outside_drag = outside;
        hm::app::toolkit::set_frame_input(input);
        hm::app::toolkit::UiContext ui;
        route_hovered_and_dropped_files(app, ui);
    }
};

}  // namespace

TEST(ImportHelpers, Mp3Names) {
    EXPECT_EQ(mp3_paths_only({"/x/a.mp3", "/x/b.wav", "/x/c.MP3", "mp3", ".Mp3"}),
              (std::vector<std::string>{"/x/a.mp3", "/x/c.MP3", ".Mp3"}));
    EXPECT_EQ(skipped_files_text(1), "1 file skipped — only .mp3 files are supported");
    EXPECT_EQ(skipped_files_text(2), "2 files skipped — only .mp3 files are supported");
}

TEST_F(Imports, ADropOnTheLibrarySendsTheMp3FilesAndCountsTheRest) {
    route({"/m/a.mp3", "/m/b.wav", "/m/c.MP3"}, {});
    EXPECT_TRUE(app.drop_hover_active);
    EXPECT_TRUE(sent.empty());
    route({}, {"/m/a.mp3", "/m/b.wav", "/m/c.MP3"});
    EXPECT_FALSE(app.drop_hover_active);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/import/paths");
    EXPECT_EQ(sent[0].body.dump(), R"({"paths":["/m/a.mp3","/m/c.MP3"]})");
    ASSERT_TRUE(app.status_line);
    EXPECT_EQ(app.status_line->text, "1 file skipped — only .mp3 files are supported");
    EXPECT_TRUE(app.library.file_import_busy);

    // Only non-MP3 files: the line, no request, the summary left alone.
    app.library.file_import_busy = false;
    app.library.import_summary = ImportSummary{};
    route({}, {"/m/x.wav", "/m/y.wav"});
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(app.status_line->text, "2 files skipped — only .mp3 files are supported");
    EXPECT_TRUE(app.library.import_summary);
    EXPECT_FALSE(app.library.file_import_busy);
}

TEST_F(Imports, SettingsPageOwnDragOutsAndOutsideDrags) {
    app.view.kind = View::Kind::Settings;
    route({"/m/a.mp3"}, {}, true);
    EXPECT_FALSE(app.drop_hover_active);
    route({}, {"/m/a.mp3"});
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(app.status_line);

    app.view = View::all();
    // Another program's drag: no paths yet, the overlay all the same.
    route({}, {}, true);
    EXPECT_TRUE(app.drop_hover_active);
    route({}, {});
    EXPECT_FALSE(app.drop_hover_active);

    // The window's own drag-out: no overlay while it runs, nothing imported
    // when it falls back onto the window; another file of the same drop is.
    app.drag_out.active_path = "/lib/own.mp3";
    *app.drag_out.shared_path = "/lib/own.mp3";
    route({"/lib/own.mp3"}, {});
    EXPECT_FALSE(app.drop_hover_active);
    app.drag_out.shared_path->reset();
    route({"/lib/own.mp3"}, {});
    EXPECT_FALSE(app.drop_hover_active);
    route({}, {"/lib/own.mp3"});
    EXPECT_TRUE(sent.empty());
    route({}, {"/lib/own.mp3", "/m/new.mp3"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.dump(), R"({"paths":["/m/new.mp3"]})");
}

TEST_F(Imports, LinkSubmissionsPlaceholdersAndFailuresOfOneFrameGetDistinctIds) {
    app.settings.download_browser = "firefox";
    submit_link_import(app, "  \n ");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(app.library.import_jobs.empty());
    submit_link_import(app, " https://youtu.be/a \n\nhttps://youtu.be/b ");
    submit_link_import(app, "https://youtu.be/c");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body.dump(),
              R"({"urls":["https://youtu.be/a","https://youtu.be/b"],"browser":"firefox"})");
    ASSERT_EQ(app.library.import_jobs.size(), 2u);
    EXPECT_EQ(app.library.import_jobs[0].id.rfind("starting-", 0), 0u);
    EXPECT_NE(app.library.import_jobs[0].id, app.library.import_jobs[1].id);
    EXPECT_TRUE(import_jobs_to_poll(app).empty());

    // Both refusals land in the same frame: two error rows, two ids.
    for (int i = 0; i < 2; ++i) {
        RouterReply r;
        r.record = replies::LinkImport{};
        r.status = 400;
        r.body = Json{{"error", "Invalid YouTube URL(s): x"}};
        handle_response(app, std::move(r));
    }
    ASSERT_EQ(app.library.import_jobs.size(), 2u);
    EXPECT_EQ(app.library.import_jobs[0].id.rfind("error-", 0), 0u);
    EXPECT_NE(app.library.import_jobs[0].id, app.library.import_jobs[1].id);
    EXPECT_EQ(app.library.import_jobs[0].url, "https://youtu.be/a");
    EXPECT_EQ(app.library.import_jobs[1].url, "https://youtu.be/c");
    EXPECT_EQ(*app.library.import_jobs[1].error, "Invalid YouTube URL(s): x");
}

TEST_F(Imports, DragOutArmingOwnPathsAndTheDragImage) {
    DragOutState state;
    set_pending_drag_path(state.pending_path, root + "/missing.mp3");
    start_drag_out(state, nullptr, Rgb{10, 132, 255});
    // A file gone before the frame ended starts nothing.
    EXPECT_FALSE(state.pending_path);
    EXPECT_FALSE(state.active_path);

    const std::string file = root + "/own.mp3";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    set_pending_drag_path(state.pending_path, file);
    start_drag_out(state, nullptr, Rgb{10, 132, 255});
    // No window to drag from: the start fails, the path stays the own one.
    EXPECT_FALSE(drag_out_running(state));
    EXPECT_TRUE(is_own_drag_path(state, file));
    EXPECT_FALSE(is_own_drag_path(state, root + "/other.mp3"));

    auto image = drag_image(Rgb{255, 0, 0});
    ASSERT_EQ(image.rgba.size(), 64u * 64 * 4);
    auto at = [&](int x, int y) { return &image.rgba[size_t(y * 64 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0);      // outside the tile
    EXPECT_EQ(at(29, 32)[0], 255);  // inside the tallest bar
    EXPECT_EQ(at(29, 32)[3], 255);
    EXPECT_EQ(at(8, 32)[0], 20);   // tile, between the edge and the first bar
    EXPECT_EQ(at(8, 32)[3], 235);  // 0.92 opacity
    EXPECT_EQ(drag_error_debug({DragError::Kind::UnsupportedWindowHandle, {}}), "UnsupportedWindowHandle");
    EXPECT_EQ(drag_error_text({DragError::Kind::FailedToDrop, {}}), "failed to drop items");
}

// A dropped file's card comes with the import: the list the page showed
// when the file came is read right after the answer, so the page does not
// ask for it again; a list asked for while the import ran (a new search)
// may have been read before the sound came in, so then the page asks again.
TEST_F(Imports, TheListFollowsADropUnlessThePageAskedForAnotherMeanwhile) {
    const std::string file = root + "/knock.mp3";
    auto made = hm::core::run_checked(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=500:duration=0.5", "-y", file});
    ASSERT_TRUE(made.ok()) << made.error();
    // Applies replies as frames do until a list of generation `generation`
    // has been applied.
    auto until_list = [&](uint64_t generation) {
        for (int i = 0; i < 600; ++i) {
            auto reply = app.backend.reply_rx->receive_for(0.5);
            if (!reply) continue;
            const auto* list = std::get_if<replies::SoundList>(&reply->record);
            const bool wanted = list && list->generation == generation;
            handle_response(app, std::move(*reply));
            if (wanted && app.library.list_generation == generation) return true;
            if (app.library.list_generation > generation) return false;  // the page asked for another
        }
        return false;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& sound : app.library.sounds) out.push_back(sound.name);
        return out;
    };
    request_sound_list(app);
    ASSERT_TRUE(until_list(app.library.list_generation));
    ASSERT_TRUE(app.library.sounds.empty());

    const uint64_t shown = app.library.list_generation;
    route({}, {file});
    ASSERT_TRUE(until_list(shown));
    EXPECT_EQ(app.library.list_generation, shown);
    EXPECT_EQ(names(), std::vector<std::string>{"Knock"});
    EXPECT_TRUE(app.library.highlight_new_sounds);

    made = hm::core::run_checked("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                            "sine=frequency=700:duration=0.5", "-y", root + "/thud.mp3"});
    ASSERT_TRUE(made.ok()) << made.error();
    route({}, {root + "/thud.mp3"});
    app.library.search_text = "thud";
    request_sound_list(app);
    const uint64_t searched = app.library.list_generation;
    ASSERT_TRUE(until_list(searched + 1)) << "the page asked for no list after the import";
    EXPECT_EQ(names(), std::vector<std::string>{"Thud"});
}

// A file named in Latin-1 ("café crowd" with é as the one byte E9, as old
// disks and archives from other systems have it) is imported by a drop and
// by the file dialog: the path reaches the core as its bytes, and the name
// shown has the byte replaced.
TEST_F(Imports, ALatin1NamedFileIsImportedByDropAndByTheDialog) {
    namespace fs = std::filesystem;
    const fs::path in = fs::path(root) / "in";
    fs::create_directories(in);
    const std::string dropped = (in / "caf\xE9 crowd.mp3").native();
    const std::string chosen = (in / "caf\xE9 rain.mp3").native();
    int frequency = 300;
    for (const auto& path : {dropped, chosen}) {
        auto made = hm::core::run_checked(
            "ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=" + std::to_string(frequency += 200) + ":duration=0.5", "-y", path});
        ASSERT_TRUE(made.ok()) << made.error();
    }
    // The file import's reply, applied as a frame applies it.
    auto answered = [&](const char* what) {
        for (int i = 0; i < 600; ++i) {
            auto reply = app.backend.reply_rx->receive_for(0.5);
            if (!reply) continue;
            const bool file_import = reply->is<replies::FileImport>();
            handle_response(app, std::move(*reply));
            if (file_import) return;
        }
        ADD_FAILURE() << what << ": no reply";
    };

    route({}, {dropped});
    ASSERT_EQ(sent_count(), 1u);
    EXPECT_EQ(last_sent().body, (Json{{"paths", {hm::core::bytes_to_json(dropped)}}}));
    answered("drop");
    ASSERT_TRUE(app.library.import_summary);
    ASSERT_EQ(app.library.import_summary->results.size(), 1u);
    EXPECT_EQ(app.library.import_summary->results[0].status, hm::core::ImportOutcome::Imported)
        << app.library.import_summary->results[0].error.value_or("");
    EXPECT_EQ(app.library.import_summary->results[0].display_name, "Caf\xEF\xBF\xBD Crowd");

    // The dialog prints the chosen path as the bytes it is.
    const fs::path bin = fs::path(root) / "bin";
    fs::create_directories(bin);
    {
        std::ofstream zenity(bin / "zenity", std::ios::binary);
        zenity << "#!/bin/sh\nprintf '%s\\n' '" << chosen << "'\n";
    }
    ::chmod((bin / "zenity").c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.native() + ":" + old_path).c_str(), 1);
    // The drop's reply may have sent requests of its own (the list's reload).
    const size_t before_dialog = sent_count();
    choose_audio_files(app);
    for (int i = 0; i < 3000 && sent_count() == before_dialog; ++i) {
        platform::deliver_file_dialog_result();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(sent_count(), before_dialog + 1);
    EXPECT_EQ(last_sent().body, (Json{{"paths", {hm::core::bytes_to_json(chosen)}}}));
    answered("dialog");
    ASSERT_TRUE(app.library.import_summary);
    ASSERT_EQ(app.library.import_summary->results.size(), 1u);
    EXPECT_EQ(app.library.import_summary->results[0].status, hm::core::ImportOutcome::Imported)
        << app.library.import_summary->results[0].error.value_or("");

    // Both are in the library, each under a name that is valid UTF-8.
    sqlite3_stmt* stmt = nullptr;
    std::lock_guard lock(core->db_mutex);
    ASSERT_EQ(
        sqlite3_prepare_v2(core->db, "SELECT name, filepath FROM sounds ORDER BY id", -1, &stmt, nullptr),
        SQLITE_OK);
    std::vector<std::string> names;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        const std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(hm::core::valid_utf8(path), path);
    }
    sqlite3_finalize(stmt);
    EXPECT_EQ(names, (std::vector<std::string>{"Caf\xEF\xBF\xBD Crowd", "Caf\xEF\xBF\xBD Rain"}));
}
