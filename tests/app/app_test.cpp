/*
 * Feeds replies to the window's App and drives its settings saving, link polling, clocks and
 * start-up variables, checking the state each one leaves behind. A reply comes either from a real
 * request against a temporary library, waited for on the reply channel, or from JSON written in
 * the test and decoded on the spot; both then go through handle_response. Requests run on other
 * threads, so a test applies the reply, or waits on the future it was given, before it reads the
 * file or list that the request changed. Most tests set app.frame_time by hand, which lets them
 * check delays and poll intervals without sleeping.
 */
#include "app/shell/app.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/library/imports.h"
#include "app/library/library_page.h"
#include "app/shell/api.h"
#include "app/shell/automation.h"
#include "app_library_fixture.h"
#include "core/db/library.h"
#include "tests/scoped_env.h"

using namespace hm::app;
using hm::core::Json;

namespace {

// The base class owns the data folder, the database and the reply channel. Its TearDown keeps
// draining the channel until half a second passes without a reply, so a test may end with replies
// still unread.
class AppFixture : public hm::app::testing::AppOnLibrary {
protected:
    // Applies the next reply of the given kind; other replies are applied too.
    void apply_until(ReplyRecord kind) {
        // Fifty replies, with at most 5 s of waiting for each, bound the loop: a kind that never
        // comes fails the test instead of hanging it.
        for (int i = 0; i < 50; ++i) {
            auto r = app.backend.reply_rx->receive_for(5.0);
            // A failed ASSERT returns from this helper only. The calling test goes on with the
            // failure recorded, so it still needs its own guards before it reads the result.
            ASSERT_TRUE(r.has_value()) << "no reply";
            // Only the kind of record is compared, not its contents: SoundList{} matches a list
            // reply of any generation. This is read before the reply is moved into
            // handle_response.
            bool done = r->record.index() == kind.index();
            handle_response(app, std::move(*r));
            if (done) return;
        }
        FAIL() << "reply never came";
    }

    // Reads the disk rather than the app's record, so a check sees what a save really wrote. Apply
    // the save's reply, or wait for its future, before calling this.
    Json settings_file() {
        std::ifstream f(root + "/settings.json");
        return Json::parse(f);
    }

    // Builds a reply without a request. The handlers read the decoded record, so decode_reply runs
    // last, once the kind, status and body it works from are in place.
    RouterReply reply(ReplyRecord kind, uint16_t status, const char* body) {
        RouterReply r;
        r.record = std::move(kind);
        r.status = status;
        r.body = Json::parse(body);
        decode_reply(r);
        return r;
    }
};

// The total of 40 is far above the two rows, so a test can tell a total taken from the reply from
// a count of the rows.
const char* kTwoSounds = R"({"sounds": [
    {"id": 1, "name": "a", "filepath": "p", "category": "c"},
    {"id": 2, "name": "b", "filepath": "p", "category": "c"}], "total": 40})";

}  // namespace

TEST_F(AppFixture, StaleListRepliesAreDroppedByGeneration) {
    app.library.list_generation = 3;
    app.library.list_loading = true;
    // Generation 2 arrives while 3 is wanted. The reply is dropped whole, and list_loading stays
    // on because the wanted answer has yet to come.
    handle_response(app, reply(replies::SoundList{2}, 200, kTwoSounds));
    EXPECT_TRUE(app.library.list_loading);
    EXPECT_TRUE(app.library.sounds.empty());
    handle_response(app, reply(replies::SoundList{3}, 200, kTwoSounds));
    EXPECT_FALSE(app.library.list_loading);
    EXPECT_EQ(app.library.sounds.size(), 2u);
    EXPECT_EQ(app.library.total_count, 40);
    // An accepted list also fills the playback queue with its sound ids, in list order.
    EXPECT_EQ(app.playback.queue, (std::vector<int64_t>{1, 2}));
}

TEST_F(AppFixture, ListRepliesTotalsErrorsAndSelection) {
    app.library.list_generation = 1;
    // A total that is not a whole number is not used: 12.5 gives way to the number of rows
    // received, 1.
    handle_response(
        app,
        reply(replies::SoundList{1}, 200,
              R"({"sounds": [{"id": 1, "name": "a", "filepath": "p", "category": "c"}], "total": 12.5})"));
    EXPECT_EQ(app.library.total_count, 1);
    // A failed list reply sets the error text but leaves the row already shown in place.
    handle_response(app,
                    reply(replies::SoundList{1}, 500, R"({"error": "Could not search the sound library"})"));
    EXPECT_EQ(*app.library.library_error, "Could not search the sound library");
    EXPECT_EQ(app.library.sounds.size(), 1u);
    // With no error text in the body, the message is made from the status code.
    handle_response(app, reply(replies::SoundList{1}, 502, "{}"));
    EXPECT_EQ(*app.library.library_error, "Request failed with status 502");
    // Index 2 is one past the last of the two rows about to arrive, so the selection must not
    // survive the new list.
    app.library.selection.index = 2;
    handle_response(app, reply(replies::SoundList{1}, 200, kTwoSounds));
    EXPECT_FALSE(app.library.selection.index.has_value());
}

TEST_F(AppFixture, NewSoundsAreMarkedOnlyAfterAFirstList) {
    app.library.list_generation = 1;
    app.library.highlight_new_sounds = true;
    handle_response(app, reply(replies::SoundList{1}, 200,
                               R"({"sounds": [{"id": 1, "name": "a", "filepath": "p", "category": "c"}]})"));
    EXPECT_TRUE(app.library.fresh_sounds.empty());
    EXPECT_TRUE(app.library.highlight_new_sounds);  // the first load marks nothing
    // Sound 1 was already listed, so only sound 2 counts as new. Its entry holds the frame time at
    // which it arrived, 7, and the flag is used up by this reply.
    app.frame_time = 7;
    handle_response(app, reply(replies::SoundList{1}, 200, kTwoSounds));
    EXPECT_EQ(app.library.fresh_sounds.size(), 1u);
    EXPECT_EQ(app.library.fresh_sounds[2], 7);
    EXPECT_FALSE(app.library.highlight_new_sounds);
}

TEST_F(AppFixture, EachDeleteLowersTheTotalByOneButNeverBelowZero) {
    // The total counts the whole library, loaded or not: a deleted sound that
    // is not among the loaded rows still leaves one fewer.
    app.library.list_generation = 1;
    handle_response(app, reply(replies::SoundList{1}, 200, kTwoSounds));
    handle_response(app, reply(replies::SoundDelete{99}, 200, R"({"success": true})"));
    EXPECT_EQ(app.library.sounds.size(), 2u);
    EXPECT_EQ(app.library.total_count, 39);
    handle_response(app, reply(replies::SoundDelete{2}, 200, R"({"success": true})"));
    EXPECT_EQ(app.library.sounds.size(), 1u);
    EXPECT_EQ(app.library.total_count, 38);
    // A refused delete takes nothing off the total, even for an id that was deleted before.
    handle_response(app, reply(replies::SoundDelete{2}, 404, R"({"error": "Sound not found"})"));
    EXPECT_EQ(app.library.total_count, 38);
    // The total is forced to 0 while sound 1 is still loaded, so this delete has a row to remove
    // but nothing left to subtract.
    app.library.total_count = 0;
    handle_response(app, reply(replies::SoundDelete{1}, 200, R"({"success": true})"));
    EXPECT_EQ(app.library.total_count, 0);
    EXPECT_TRUE(app.library.sounds.empty());
}

// A reply comes off the channel already read into its kind's record, so
// the main thread reads no JSON: a file import's results, a collection
// list, a sound's save.
TEST_F(AppFixture, RepliesArriveDecodedByTheRequestThread) {
    // Takes a reply without passing it to handle_response, so the checks below see what the
    // request thread decoded. On a time-out it returns an empty reply, because a lambda with a
    // result cannot use ASSERT; the check of the reply's kind then fails in the test itself.
    const auto next = [&] {
        auto r = app.backend.reply_rx->receive_for(60.0);
        EXPECT_TRUE(r.has_value()) << "no reply";
        return r ? std::move(*r) : RouterReply{};
    };
    // A file that does not exist still gets a result of its own, marked Error and carrying its
    // name.
    api::import_files(app.backend, {root + "/missing.mp3"}, api::ImportedFrom::LibraryPage);
    RouterReply imported = next();
    ASSERT_TRUE(imported.is<replies::FileImport>());
    const auto& results = imported.as<replies::FileImport>().results;
    ASSERT_EQ(results.size(), 1u) << imported.body.dump();
    EXPECT_EQ(results[0].original_name, "missing.mp3");
    EXPECT_EQ(results[0].status, hm::core::ImportOutcome::Error);

    // The create's reply is taken before the list is asked for. Sent together, the two could run
    // in either order, and the list might miss the new collection.
    api::create_collection(app.backend, "Rain");
    EXPECT_TRUE(next().success());
    api::list_collections(app.backend);
    RouterReply listed = next();
    ASSERT_TRUE(listed.is<replies::CollectionList>());
    ASSERT_EQ(listed.as<replies::CollectionList>().collections.size(), 1u);
    EXPECT_EQ(listed.as<replies::CollectionList>().collections[0].name, "Rain");

    // The first row of a new library gets id 1, the id that the save below names.
    ASSERT_TRUE(hm::core::execute(core->db,
                                  "INSERT INTO sounds (name, filename, filepath, category) "
                                  "VALUES ('door', 'door.mp3', '/x/door.mp3', 'Foley')",
                                  {})
                    .ok());
    api::save_sound_details(app.backend, 1, {"Door slam", "Foley", "", {}});
    RouterReply saved = next();
    ASSERT_TRUE(saved.is<replies::SoundSave>());
    EXPECT_EQ(saved.as<replies::SoundSave>().sound_id, 1);
    ASSERT_TRUE(saved.as<replies::SoundSave>().sound) << saved.body.dump();
    EXPECT_EQ(saved.as<replies::SoundSave>().sound->name, "Door slam");
}

// An edit the library refuses (it cannot write, or another program holds
// its write lock) is told in the pill with the reason in plain words, and
// the list, read again, shows what is stored: the favourite as it was, the
// sound still there with its file.
TEST_F(AppFixture, RefusedFavoritesAndDeletesAreToldAndTheListShowsWhatIsStored) {
    // The sound has a real file on disk, so the test can show that a refused delete leaves the
    // file alone as well as the row.
    const std::string file = core->paths.library_dir + "/Foley/door.mp3";
    std::filesystem::create_directories(core->paths.library_dir + "/Foley");
    std::ofstream(file) << "x";
    ASSERT_TRUE(hm::core::execute(core->db,
                                  "INSERT INTO sounds (name, filename, filepath, category) "
                                  "VALUES ('door', 'door.mp3', ?, 'Foley')",
                                  {file})
                    .ok());
    // The list has to be in before the rounds start, because each round takes its sound from
    // app.library.sounds.
    reload_sounds(app);
    apply_until(replies::SoundList{});
    ASSERT_EQ(app.library.sounds.size(), 1u);

    sqlite3* writer = nullptr;  // another program's connection, for the lock
    ASSERT_EQ(sqlite3_open(core->paths.db_path.c_str(), &writer), SQLITE_OK);
    // The request threads use this same connection, so a statement run straight on it holds
    // db_mutex.
    auto on_library = [&](const char* sql) {
        std::lock_guard lock(core->db_mutex);
        ASSERT_EQ(sqlite3_exec(core->db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    // One way of making the library refuse writes: `begin` brings it about, `end` lifts it, and
    // `reason` is the text the pill must show after the edit's own words. The two calls have to
    // stay paired, or the refusal leaks into the next round.
    struct Refusal {
        const char* label;
        std::function<void()> begin, end;
        std::string reason;
    };
    const Refusal refusals[] = {
        {"read-only", [&] { on_library("PRAGMA query_only = 1"); },
         [&] { on_library("PRAGMA query_only = 0"); }, "the library's data folder is read-only"},
        {"locked",
         [&] {
             // BEGIN IMMEDIATE takes the write lock at once, without writing anything. Reads still
             // work under it, which the list reload in the middle of the refusal depends on.
             ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
             std::lock_guard lock(core->db_mutex);
             // A write waits for the lock as long as this timeout says. At 100 ms the refusal
             // comes quickly, instead of after the 5000 ms that `end` sets.
             sqlite3_busy_timeout(core->db, 100);
         },
         [&] {
             sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
             std::lock_guard lock(core->db_mutex);
             sqlite3_busy_timeout(core->db, 5000);
         },
         "another program is using the library"},
    };
    // Runs one edit under a refusal. The order matters: the status line is copied once the edit's
    // reply is applied, before the list reply can change it, and the list is read again while the
    // refusal still holds. The refusal is lifted before the first ASSERT, since a failing one
    // returns at once and would leave the library locked or read-only.
    auto refused = [&](const Refusal& r, auto edit, ReplyRecord kind, const std::string& told) {
        app.status_line.reset();
        r.begin();
        edit();
        apply_until(kind);
        const std::optional<StatusLine> line = app.status_line;
        apply_until(replies::SoundList{});
        r.end();
        ASSERT_TRUE(line) << r.label;
        EXPECT_EQ(line->text, told + r.reason) << r.label;
    };
    for (const Refusal& r : refusals) {
        // A copy, because the list it comes from is replaced by the reloads during the round.
        const Sound sound = app.library.sounds.at(0);
        refused(
            r, [&] { toggle_favorite(app, sound); }, replies::FavoriteToggle{},
            sound.is_favorite ? "Could not remove from favorites: " : "Could not add to favorites: ");
        ASSERT_EQ(app.library.sounds.size(), 1u) << r.label;
        EXPECT_EQ(app.library.sounds[0].is_favorite, sound.is_favorite) << r.label;

        // The same refusal now meets a delete: the row, the total and the file on disk must all be
        // as they were.
        refused(
            r, [&] { api::delete_sound(app.backend, sound.id); }, replies::SoundDelete{},
            "Could not delete the sound: ");
        EXPECT_EQ(app.library.sounds.size(), 1u) << r.label;
        EXPECT_EQ(app.library.total_count, 1) << r.label;
        EXPECT_TRUE(std::filesystem::exists(file)) << r.label;

        // Stored as a favourite, the next round refuses its removal.
        toggle_favorite(app, sound);
        // This toggle runs after the refusal was lifted, so it has to succeed; if it did not, the
        // next round would test adding again instead of removing.
        apply_until(replies::FavoriteToggle{});
        ASSERT_TRUE(app.library.sounds[0].is_favorite != sound.is_favorite) << r.label;
    }
    sqlite3_close(writer);
}

// The other edits the library refuses are told in the pill too, with the
// reason: a save whose detail panel has closed, a recategorisation, a new
// collection and a sound added to one.
TEST_F(AppFixture, EveryRefusedEditIsToldWithItsReason) {
    ASSERT_TRUE(hm::core::execute(core->db,
                                  "INSERT INTO sounds (name, filename, filepath, category) "
                                  "VALUES ('door', 'door.mp3', '/nowhere/door.mp3', 'Foley')")
                    .ok());
    // Read at once, because the next insert on this connection replaces the last row id.
    const int64_t sound = sqlite3_last_insert_rowid(core->db);
    ASSERT_TRUE(hm::core::execute(core->db, "INSERT INTO collections (name) VALUES ('Doors')").ok());
    const int64_t collection = sqlite3_last_insert_rowid(core->db);
    {
        std::lock_guard lock(core->db_mutex);
        // Switched on only after the rows the edits need are stored. It is left on, since nothing
        // later in the test has to write and the connection is closed with the fixture.
        ASSERT_EQ(sqlite3_exec(core->db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // One edit to send, the kind of reply that answers it, and the words the pill must put before
    // the reason.
    struct Edit {
        std::function<void()> send;
        ReplyRecord kind;
        std::string told;
    };
    const Edit edits[] = {
        {[&] {
             api::save_sound_details(app.backend, sound, {"Door", "Foley", "", {}});
         },
         replies::SoundSave{}, "Could not save changes: "},
        {[&] { api::recategorize_sound(app.backend, sound); }, replies::SoundRecategorize{},
         "Could not recategorize the sound: "},
        {[&] { api::create_collection(app.backend, "Rain"); }, replies::CollectionCreate{},
         "Could not create the collection: "},
        {[&] { api::add_to_collection(app.backend, collection, sound); }, replies::CollectionAddSound{},
         "Could not add the sound to the collection: "},
    };
    for (const Edit& e : edits) {
        // Cleared so that the line left by the edit before cannot pass for this one's.
        app.status_line.reset();
        e.send();
        apply_until(e.kind);
        ASSERT_TRUE(app.status_line) << e.told;
        EXPECT_EQ(app.status_line->text, e.told + "the library's data folder is read-only");
    }
}

TEST_F(AppFixture, SettingsWaitForTheLoadThenKeepTheUsersChanges) {
    std::ofstream(root + "/settings.json")
        << R"({"cardSize": "large", "zzz": [1], "accentColor": "#00FF00"})";
    app.frame_time = 1.0;
    // Changed before the file has been read, while the file holds another colour. The user's value
    // must win over the stored one, and the untouched card size must still come from the file.
    app.settings.accent_color = "#FF0000";
    app.settings_changed();
    // A full second after the change the save would be due by time alone, so only the missing load
    // can be holding it back.
    app.frame_time = 2.0;
    save_settings_if_due(app, nullptr);
    EXPECT_FALSE(app.settings_save_in_flight);  // nothing may be saved before the stored settings are in

    api::load_settings(app.backend);
    apply_until(replies::SettingsLoad{});
    EXPECT_TRUE(app.settings_loaded);
    EXPECT_EQ(app.settings.card_size, "large");
    EXPECT_EQ(app.settings.accent_color, "#FF0000");

    // settings_changed is not called again: the change made before the load is still waiting to be
    // saved, and it goes out now that the stored settings are in.
    app.frame_time = 3.0;
    save_settings_if_due(app, nullptr);
    EXPECT_TRUE(app.settings_save_in_flight);
    apply_until(replies::SettingsSave{});
    Json stored = settings_file();
    EXPECT_EQ(stored["accentColor"], "#FF0000");
    EXPECT_EQ(stored["cardSize"], "large");
    EXPECT_EQ(stored["zzz"], Json::parse("[1]"));  // keys the record does not know survive
}

TEST_F(AppFixture, OneSaveInFlightTheLatestRecordAfterIt) {
    app.settings_loaded = true;
    app.settings.sidebar_width = 250;
    send_settings_save(app);
    app.settings.sidebar_width = 260;
    // With one save already out, this call sends nothing and only sets the queued flag. The reply
    // to the first save then sends the second.
    send_settings_save(app);
    EXPECT_TRUE(app.settings_save_queued);
    apply_until(replies::SettingsSave{});  // the first lands, the latest goes out
    EXPECT_TRUE(app.settings_save_in_flight);
    EXPECT_FALSE(app.settings_save_queued);
    apply_until(replies::SettingsSave{});
    EXPECT_EQ(settings_file()["sidebarWidth"], 260.0);
}

TEST_F(AppFixture, AYoungChangeIsSavedOnTheWayOut) {
    std::ofstream(root + "/settings.json") << R"({"viewMode": "list"})";
    // Loaded, changed 0.1 s ago.
    app.settings_loaded = true;
    app.frame_time = 5.0;
    app.settings.density = "compact";
    app.settings_changed();
    // At 0.1 s or less after a change the usual save is not yet due, so the flush must not wait
    // for that delay. It sends no reply to apply; the future tells when the file can be read.
    ASSERT_EQ(flush_settings_on_exit(app).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(settings_file()["density"], "compact");

    // Changed before the stored settings arrived: they are read now and the change laid over them.
    std::ofstream(root + "/settings.json") << R"({"viewMode": "list"})";
    // A second App on the same backend whose settings were never loaded. The stored viewMode must
    // survive, which shows that the file was read first and not simply replaced by this App's
    // record.
    App early;
    early.backend = app.backend;
    early.settings.bg_texture = "grain";
    early.settings_changed();
    ASSERT_EQ(flush_settings_on_exit(early).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Json stored = settings_file();
    EXPECT_EQ(stored["bgTexture"], "grain");
    EXPECT_EQ(stored["viewMode"], "list");
}

// A save that fails says so once in the status pill and leaves no
// temporary file; a save that succeeds again re-arms the notice.
TEST_F(AppFixture, AFailedSettingsSaveIsToldOnce) {
    // A folder stands where the settings file belongs, so the save cannot put its file there. It
    // has something inside, so it cannot be taken for an empty folder and replaced.
    std::filesystem::create_directories(root + "/settings.json/inside");
    app.settings_loaded = true;
    send_settings_save(app);
    apply_until(replies::SettingsSave{});
    ASSERT_TRUE(app.status_line);
    EXPECT_EQ(app.status_line->text, "Settings cannot be saved: Is a directory");
    EXPECT_FALSE(std::filesystem::exists(root + "/settings.json.tmp"));
    // Cleared so that the second failure can be seen to add no line of its own.
    app.status_line.reset();
    send_settings_save(app);
    apply_until(replies::SettingsSave{});
    EXPECT_FALSE(app.status_line);  // once

    // With the folder gone the save succeeds, and that success lets the next failure be told.
    std::filesystem::remove_all(root + "/settings.json");
    send_settings_save(app);
    apply_until(replies::SettingsSave{});
    EXPECT_FALSE(app.status_line);
    // This time the temporary file's name is blocked, so the save fails at another step. The
    // system's reason may differ, so only the start of the message is compared.
    std::filesystem::create_directories(root + "/settings.json.tmp/inside");
    send_settings_save(app);
    apply_until(replies::SettingsSave{});
    ASSERT_TRUE(app.status_line);  // a new failure after a success is told again
    EXPECT_EQ(app.status_line->text.rfind("Settings cannot be saved: ", 0), 0u);
}

// A settings file the load cannot wait on (a FIFO) is replaced by the save
// at close, which lays the user's change over the defaults and returns.
TEST_F(AppFixture, TheCloseNeverWaitsOnTheSettingsFile) {
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A close that simply read the file would hang.
    ASSERT_EQ(::mkfifo((root + "/settings.json").c_str(), 0600), 0);
    app.settings.density = "compact";
    app.settings_changed();
    (void)flush_settings_on_exit(app);
    // The close does not wait; the save itself lands soon after at worst.
    auto written = [&] {
        // The file type is tested first, so read_settings_file is not called while the FIFO is
        // still in place.
        return std::filesystem::is_regular_file(root + "/settings.json") &&
               hm::core::read_settings_file(root + "/settings.json").value("density", "") == "compact";
    };
    // Looks every 100 ms, up to 300 times, which gives the save about 30 s to land.
    for (int i = 0; i < 300 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(written());
}

// The cases fix both the wording and the counting. Five sounds outside the library with three
// names given read "and 2 more". Of three duplicate groups, the one without sounds is counted but
// not described, and a sound without a name is left out. In the file import, one of three results
// is imported, two are skipped, and the imported one needs a category because it is in
// Uncategorized.
TEST_F(AppFixture, LibraryToolNotices) {
    struct Case {
        ReplyRecord kind;
        uint16_t status;
        const char* body;
        // For normalization, a failed sound makes the notice an Error even when others were
        // skipped, and skipped sounds alone make it Info. An import that brought in nothing is
        // Info too, not Success.
        ToastKind toast;
        const char* text;
    } cases[] = {
        {replies::NormalizeLibrary{}, 200, R"({"normalized": 1})", ToastKind::Success, "Normalized 1 sound."},
        {replies::NormalizeLibrary{}, 200, R"({})", ToastKind::Success, "Normalized 0 sounds."},
        {replies::NormalizeLibrary{}, 200,
         R"({"normalized": 1, "failed": 2, "error": "a.mp3: ffmpeg timed out"})", ToastKind::Error,
         "Normalized 1 sound. 2 could not be normalized: a.mp3: ffmpeg timed out"},
        // Sounds passed over are counted and named; the notice is no success.
        {replies::NormalizeLibrary{}, 200,
         R"({"normalized": 1, "skipped": 6, "skippedGroups": [
             {"reason": "outsideLibrary", "count": 5, "names": ["a.mp3", "b.mp3", "c.mp3"]},
             {"reason": "missing", "count": 1, "names": ["kick.mp3"]}]})",
         ToastKind::Info,
         "Normalized 1 sound. Skipped 6: 5 outside the library folder (a.mp3, b.mp3, c.mp3 and 2 more) · 1 "
         "whose file is missing (kick.mp3)."},
        {replies::NormalizeLibrary{}, 200,
         R"({"normalized": 0, "skipped": 2, "skippedGroups": [{"reason": "missing", "count": 2, "names": ["x.mp3", "y.mp3"]}],
             "failed": 1, "error": "z.mp3: ffmpeg timed out"})",
         ToastKind::Error,
         "Normalized 0 sounds. Skipped 2: 2 whose files are missing (x.mp3, y.mp3). 1 could not be "
         "normalized: "
         "z.mp3: ffmpeg timed out"},
        {replies::NormalizeLibrary{}, 500, R"({})", ToastKind::Error, "Normalization failed"},
        {replies::DuplicateScan{}, 200, R"({"totalGroups": 0})", ToastKind::Success,
         "No similar sounds were found."},
        {replies::DuplicateScan{}, 200,
         R"({"totalGroups": 3, "duplicates": [{"count": 2, "sounds": [{"name": "Door"}, {"id": 1}, {"name": "Door copy"}]},
             {"count": 2, "sounds": [{"name": "A"}, {"name": "B"}]}, {"count": 5, "sounds": []}]})",
         ToastKind::Info, "Found 3 similar groups. 2 similar: Door, Door copy · 2 similar: A, B"},
        {replies::BackupFileImport{}, 200,
         R"({"results": [{"originalName": "a", "displayName": "a", "category": "Uncategorized", "status": "imported"},
             {"originalName": "b", "displayName": "b", "category": "x", "status": "skipped"},
             {"originalName": "c", "displayName": "c", "category": "x", "status": "skipped"}]})",
         ToastKind::Success, "Imported 1 of 3 files — 2 duplicates skipped · 1 needs a category."},
        {replies::BackupFileImport{}, 200,
         R"({"results": [{"originalName": "b", "displayName": "b", "category": "x", "status": "skipped"}]})",
         ToastKind::Info, "Imported 0 of 1 file — 1 duplicate skipped."},
        {replies::ArchiveImport{}, 200, R"({"imported": 2})", ToastKind::Success, "Imported 2 sounds."},
        {replies::LibraryExport{}, 400, R"({"error": "disk full"})", ToastKind::Error, "disk full"},
    };
    for (const auto& c : cases) {
        handle_response(app, reply(c.kind, c.status, c.body));
        // The notice of the case before is still set, so it is the kind and text below that show
        // this reply replaced it.
        ASSERT_TRUE(app.settings_page.library_tools_notice.has_value()) << c.text;
        EXPECT_EQ(app.settings_page.library_tools_notice->kind, c.toast) << c.text;
        EXPECT_EQ(app.settings_page.library_tools_notice->text, c.text);
    }
}

TEST_F(AppFixture, LinkImportsAndStatusPolls) {
    app.frame_time = 12.5;
    app.library.import_jobs.push_back(ImportJob{"starting-1", "", hm::core::JobStatus::Pending, 0, {}, {}});
    app.library.pending_link_batches.push_back({"https://youtu.be/a", "https://youtu.be/b"});
    handle_response(app, reply(replies::LinkImport{}, 400, R"({"error": "No URL provided"})"));
    // The placeholder job gives way to one failed job for the whole batch of two links. Its id
    // carries the frame time, 12.5, and its url is the batch's first link.
    ASSERT_EQ(app.library.import_jobs.size(), 1u);
    EXPECT_EQ(app.library.import_jobs[0].id, "error-12.5");
    EXPECT_EQ(app.library.import_jobs[0].url, "https://youtu.be/a");
    EXPECT_EQ(*app.library.import_jobs[0].error, "No URL provided");

    app.library.import_jobs.clear();
    app.library.pending_link_batches.push_back({"u1", "u2"});
    handle_response(app, reply(replies::LinkImport{}, 200, R"({"jobIds": ["j1", "j2", "j3"]})"));
    // Job ids are matched to the batch's links by position. There are three ids for two links, so
    // the third job has an empty url.
    ASSERT_EQ(app.library.import_jobs.size(), 3u);
    EXPECT_EQ(app.library.import_jobs[2].url, "");

    // Polling: due once the last poll is half a second old, never with one in flight.
    app.frame_time = 10.0;
    // No job has been asked about yet, so all three are due at once.
    EXPECT_EQ(import_jobs_to_poll(app).size(), 3u);
    app.library.import_polled_at["j1"] = 10.0;
    app.library.import_polls_in_flight.insert("j2");
    // At 10.4 the last poll of j1 is 0.4 s old, too young; at 10.5 exactly half a second is
    // enough. j3 has no poll on record and is due both times, while j2 is held back by its request
    // in flight.
    app.frame_time = 10.4;
    EXPECT_EQ(import_jobs_to_poll(app), std::vector<std::string>{"j3"});
    app.frame_time = 10.5;
    EXPECT_EQ(import_jobs_to_poll(app), (std::vector<std::string>{"j1", "j3"}));

    const char* done = R"({"id": "j2", "url": "", "status": "done", "progress": 100})";
    // The reply ends the poll in flight and updates the job, but its empty url does not overwrite
    // the link the job already has.
    handle_response(app, reply(replies::ImportStatus{"j2"}, 200, done));
    EXPECT_FALSE(app.library.import_polls_in_flight.count("j2"));
    EXPECT_EQ(app.library.import_jobs[1].status, hm::core::JobStatus::Done);
    EXPECT_EQ(app.library.import_jobs[1].url, "u2");
    uint64_t generation = app.library.list_generation;
    handle_response(app, reply(replies::ImportStatus{"j2"}, 200, done));
    EXPECT_EQ(app.library.list_generation, generation);  // categories refreshed only once

    // A finished job and a failed one are never asked about again, however
    // long ago their last poll was.
    const char* failed =
        R"({"id": "j3", "url": "", "status": "error", "progress": 0, "error": "Video unavailable"})";
    app.library.import_polls_in_flight.insert("j3");
    handle_response(app, reply(replies::ImportStatus{"j3"}, 200, failed));
    EXPECT_EQ(app.library.import_jobs[2].status, hm::core::JobStatus::Error);
    // j4 has never been polled, which alone would make it due; its Error status has to keep it
    // out.
    app.library.import_jobs.push_back(
        ImportJob{"j4", "u4", hm::core::JobStatus::Error, 0, std::string("No URL provided"), {}});
    app.frame_time = 60.0;
    EXPECT_EQ(import_jobs_to_poll(app), std::vector<std::string>{"j1"});
}

TEST_F(AppFixture, PageKeyRestartsTheEntranceOnlyForLibraryPages) {
    // Sets the clocks' starting point, from which the later steps are measured.
    advance_clocks(app, 0.0);
    update_page_key(app);
    EXPECT_TRUE(app.entrance_restart_since.has_value());
    app.view.kind = View::Kind::Settings;
    update_page_key(app);
    EXPECT_FALSE(app.entrance_restart_since.has_value());
    app.view = View::all();
    // A new category filter counts as another page even though the view is the library again, so
    // the entrance starts over.
    app.category_filter = "Foley";
    update_page_key(app);
    ASSERT_TRUE(app.entrance_restart_since.has_value());
    // Twenty steps of 1/30 s add up to about 0.67 s, past the 0.4 s timer. They are small because
    // one long step would be cut short, as the end of this test shows.
    for (int i = 1; i <= 20; ++i) {
        advance_clocks(app, i / 30.0);
        update_page_key(app);
    }
    EXPECT_FALSE(app.entrance_restart_since.has_value());  // the timer fired after 0.4 s
    // An idle gap of 2 s only moves the animation clock by a frame.
    double before = app.animation_clock;
    // The same 2 s gap is cut differently for the two clocks: 1/30 s for the animations and 0.1 s
    // for the scene.
    double scene = 0;
    advance_clocks(app, app.frame_time + 2.0, &scene);
    EXPECT_NEAR(app.animation_clock - before, 1.0 / 30.0, 1e-9);
    EXPECT_NEAR(scene, 0.1, 1e-9);
}

// With no PATH or an empty one the result must not end in a colon, since an empty entry in PATH
// means the current folder.
TEST(StartUp, PathGetsTheToolFoldersInFront) {
    const char* four = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin";
    EXPECT_EQ(extended_path(nullptr), four);
    EXPECT_EQ(extended_path(""), four);
    EXPECT_EQ(extended_path("/usr/bin:/bin"), std::string(four) + ":/usr/bin:/bin");
}

TEST(StartUp, AutomationVariables) {
    // Blank parts between semicolons are dropped, so "move 1,2; ;wait 3;" gives two steps, and a
    // script of blanks alone is still present with none. The wait accepts "+12" as 12. It falls
    // back to 40 when the variable is unset, when other characters follow the digits, as in "12a",
    // and when the number does not fit: 4294967296 is one more than a uint32_t can hold.
    struct Case {
        const char* script;
        const char* start;
        bool present;
        size_t steps;
        uint32_t wait;
    } cases[] = {
        {"move 1,2; ;wait 3;", "+12", true, 2, 12},
        {" ; ;  ", "12a", true, 0, 40},
        {"shot /tmp/x.png", nullptr, true, 1, 40},
        {"a", "4294967296", true, 1, 40},
        {"\xff\xfe", "5", true, 0, 40},  // not valid text: a run with nothing to play, which fails
        {nullptr, "5", false, 0, 0},
    };
    // All four are unset first, so values from the environment the tests were started in cannot
    // change a case.
    hm::testing::ScopedEnv script("HM_SCRIPT", nullptr), start("HM_SCRIPT_START", nullptr),
        screenshot("HM_SCREENSHOT", nullptr), scene("HM_SCENE", nullptr);
    for (const auto& c : cases) {
        script.set(c.script);
        start.set(c.start);
        // A new App for each case, so that a script read by the case before cannot still be there.
        App app;
        read_automation_variables(app);
        ASSERT_EQ(app.script.has_value(), c.present) << (c.script ? c.script : "unset");
        if (!c.present) continue;
        EXPECT_EQ(app.script->steps.size(), c.steps);
        EXPECT_EQ(app.script->wait, c.wait);
    }
    // The flag lives outside any App and a script with nothing to play can raise it, so it is
    // lowered again for whatever runs next.
    automation_failed_flag()->store(false);
    script.set(nullptr);
    // Set but empty still asks for a screenshot, with an empty path; this is not the same as the
    // variable being unset.
    screenshot.set("");
    scene.set("grid");
    App app;
    read_automation_variables(app);
    ASSERT_TRUE(app.screenshot.has_value());
    EXPECT_EQ(app.screenshot->path, "");
    EXPECT_EQ(app.demo_scene_request, "grid");
}

TEST_F(AppFixture, ChangesCloseTogetherAreSavedOnceAfterTheLast) {
    app.settings_loaded = true;
    int sent = 0;
    // Runs one save check at time t and counts it when the in-flight flag goes up during that
    // check.
    auto step = [&](double t) {
        app.frame_time = t;
        bool before = app.settings_save_in_flight;
        save_settings_if_due(app, nullptr);
        if (!before && app.settings_save_in_flight) ++sent;
    };
    app.frame_time = 1.0;
    app.settings_changed();
    step(1.2);
    app.settings_changed();  // 0.2 s later
    // 1.45 is 0.45 s after the first change but only 0.25 s after the second, and nothing is sent,
    // so the wait counts from the latest change. At 1.51, 0.31 s after it, the save goes out.
    step(1.45);
    EXPECT_EQ(sent, 0);
    step(1.51);
    EXPECT_EQ(sent, 1);
    step(3.0);
    EXPECT_EQ(sent, 1);
}

#include "app/toolkit/window.h"

TEST(FrameUpdate, ZoomFollowsTheThemeFontSizeAndIsSetOnce) {
    // There is no fixture here, so the test creates and destroys the ImGui context itself, and the
    // App runs without a backend.
    toolkit::create_imgui_context();
    App app;
    toolkit::UiContext ui;
    // The expected zoom is the theme's font size divided by 14: 15.5 / 14 is about 1.107 for
    // large, 13 / 14 about 0.929 for compact. Default comes last, so the zoom must also return to
    // 1.
    struct Case {
        const char* size;
        float zoom;
    } cases[] = {{"large", 15.5f / 14.0f}, {"compact", 13.0f / 14.0f}, {"default", 1.0f}};
    // Shared by all the cases, so that time keeps moving forward from frame to frame.
    double t = 0;
    for (const auto& c : cases) {
        app.settings.font_size = c.size;
        // The theme is worked out again by hand, because setting font_size directly does not touch
        // it.
        app.theme = theme_from_settings(app.settings);
        toolkit::RawInput in;
        in.time = (t += 0.1);
        toolkit::run_headless_frame(app, ui, in, 1400, 900);
        EXPECT_FLOAT_EQ(ui.zoom(), c.zoom) << c.size;
        // A second frame with the same size asks for nothing.
        in.time = (t += 0.1);
        toolkit::run_headless_frame(app, ui, in, 1400, 900);
        EXPECT_FLOAT_EQ(ui.zoom(), c.zoom);
    }
    EXPECT_FALSE(app.content_rect.empty());  // laid out by the first frame
    toolkit::destroy_imgui_context();
}
