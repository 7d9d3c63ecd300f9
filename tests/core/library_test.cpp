/*
 * Checks the data paths, the SQLite sound library and the settings file from the outside: a test
 * puts in rows or files, sends a request through call() or dispatch_api, and compares the JSON
 * that comes back, often as exact text. The fixture's state holds the open connection and the
 * paths those requests use, so a test that opens the library again must put the new handle into
 * state->db before its next request. An open can leave upgrades to a thread, and
 * wait_for_library_upgrades() has to come before a check on what that thread builds. Direct SQL
 * next to the requests plants values and damage that the API itself would not write.
 */
#include "core/db/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/safety.h"
#include "core/convert/updater.h"
#include "core/db/sound_query.h"
#include "core/media/tools.h"
#include "core_fixture.h"
#include "hostile_files.h"

namespace hm::core {
namespace {

using testing::CoreFixture;
using testing::read_file;
using testing::SoundSeed;
using testing::write_file;

// Lists the keys in the object's own iteration order, which is the order they were put in, not
// sorted. Comparing the result with a vector therefore checks the order of the keys as well as
// their names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

std::vector<std::string> column_names(sqlite3* db, const char* table) {
    std::vector<std::string> names;
    auto rows = query_rows(db, std::string("PRAGMA table_info(") + table + ")");
    for (const auto& row : rows.value()) names.push_back(row["name"]);
    return names;
}

// ---------------------------------------------------------------- data paths

class EnvGuard {
public:
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // the test calls setenv or unsetenv on the same name.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    // Runs on each way out of the test, including the early return of a failed ASSERT, so a
    // changed variable does not reach the tests that follow in the same process.
    ~EnvGuard() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* name_;
    // No value means the variable was not set at all, which is restored with unsetenv. A variable
    // set to empty text is kept as an empty string and comes back as one.
    std::optional<std::string> saved_;
};

// Pins the difference between an empty HOLLOWMERE_HOME and one that is not set: the empty one is
// taken as the root itself, the missing one falls back to a folder under HOME.
TEST(DataPathsTest, RootFromEnvironment) {
    EnvGuard home("HOME"), override_root("HOLLOWMERE_HOME");
    // With an empty root the paths below it come out relative, as data/hollowmere.db with no slash
    // in front. The downloads folder of the user still comes from HOME.
    setenv("HOLLOWMERE_HOME", "", 1);
    setenv("HOME", "/home/u", 1);
    DataPaths p = data_paths();
    EXPECT_EQ(p.root, "");
    EXPECT_EQ(p.db_path, "data/hollowmere.db");
    EXPECT_EQ(p.user_downloads_dir, "/home/u/Downloads");

    // Without HOME the home part is empty text, so the fallback root becomes /Hollowmere and the
    // downloads folder /Downloads, both directly below the file system's root.
    unsetenv("HOLLOWMERE_HOME");
    unsetenv("HOME");
    p = data_paths();
    EXPECT_EQ(p.root, "/Hollowmere");
    EXPECT_EQ(p.settings_path, "/Hollowmere/settings.json");
    EXPECT_EQ(p.user_downloads_dir, "/Downloads");
}

// A relative HOLLOWMERE_HOME is read against the working folder: start-up
// makes it absolute once, and paths kept relative by another caller are
// still placed and checked against the same folder. Either way a file
// import and an added download land in it and its own yt-dlp is found.
TEST(DataPathsTest, RelativeRootImportsAndFindsItsTools) {
    EnvGuard override_root("HOLLOWMERE_HOME");
    const std::string work = testing::make_temp_dir("hm-relative");
    // getcwd with a null buffer allocates the text itself, which is why it is freed at the end.
    // The working folder belongs to the whole process, so the old one has to be remembered and put
    // back for later tests.
    char* old = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    setenv("HOLLOWMERE_HOME", "home-1", 1);
    // Both forms name the same folder while the working folder is work: data_paths() keeps home-1
    // as given, and absolute_data_paths() puts the working folder in front. The chdir above must
    // therefore come first.
    const DataPaths relative = data_paths();
    const DataPaths absolute = absolute_data_paths(relative);
    EXPECT_EQ(relative.root, "home-1");
    EXPECT_EQ(absolute.root, work + "/home-1");
    EXPECT_EQ(absolute.db_path, work + "/home-1/data/hollowmere.db");
    EXPECT_EQ(absolute.tools_dir, work + "/home-1/tools");
    EXPECT_EQ(absolute_data_paths(DataPaths{}).root, work);  // an empty root is the working folder

    // A shell script that prints a version stands in for yt-dlp. It is written through the
    // relative tools path, which lands in work/home-1/tools because of the chdir, and it needs the
    // execute permission set below to count as a program.
    const std::string ytdlp = ytdlp_bundle_path(relative.tools_dir);
    write_file(ytdlp, "#!/bin/sh\necho 2026.01.01\n");
    std::filesystem::permissions(ytdlp, std::filesystem::perms::owner_all);
    // Makes a real audio file of 0.3 seconds with ffmpeg, so the imports have something they can
    // read. The -y lets the second round write over a download left by the first. A failed ASSERT
    // in here leaves only the lambda, not the test.
    auto tone = [](const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        auto r = run_checked(
            "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=0.3", "-y", path},
            std::nullopt, false);
        ASSERT_TRUE(r.ok()) << r.error();
    };
    tone(work + "/in/Door Slam.mp3");

    for (const DataPaths* paths : {&absolute, &relative}) {
        SCOPED_TRACE(paths->root);
        // Both rounds use the same folders on disk. Without this clearing the second round would
        // open the first round's database and find its rows, and the count of two sounds below
        // would not hold.
        std::filesystem::remove_all(work + "/home-1/data");
        std::filesystem::remove_all(work + "/home-1/sfx-library");
        for (const auto& dir : {paths->data_dir, paths->library_dir, paths->downloads_dir})
            std::filesystem::create_directories(dir);
        auto core = std::make_shared<CoreState>();
        core->paths = *paths;
        auto db = open_library_db(paths->db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        core->db = db.value();

        // An empty list means that the yt-dlp script was found through this form of the tools
        // path, the relative one included, along with the other tools that are looked for.
        EXPECT_EQ(missing_tools(*paths), std::vector<std::string>{});
        auto imported = dispatch_api(core, "POST", {"import", "paths"}, {},
                                     Json{{"paths", {work + "/in/Door Slam.mp3"}}});
        ASSERT_TRUE(imported.ok()) << imported.error();
        EXPECT_EQ(imported.value().body["results"][0]["status"], "imported") << imported.value().body.dump();
        const std::string download = work + "/home-1/downloads/Гром удар.wav";
        tone(download);
        auto added = dispatch_api(core, "POST", {"sounds", "import-local"}, {}, Json{{"filePath", download}});
        ASSERT_TRUE(added.ok()) << added.error();
        EXPECT_EQ(added.value().status, 200) << added.value().body.dump();
        // The stored paths are compared as absolute text in both rounds, so a core working with
        // relative paths must still store full ones. The two ways in also name files differently:
        // the import of paths keeps "Door Slam.mp3", while the added download "Гром удар.wav"
        // becomes "гром-удар.wav".
        auto rows = query_rows(core->db, "SELECT filepath FROM sounds ORDER BY id");
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows.value().size(), 2u);
        EXPECT_EQ(rows.value()[0]["filepath"], work + "/home-1/sfx-library/Cinematic/Door Slam.mp3");
        EXPECT_EQ(rows.value()[1]["filepath"], work + "/home-1/sfx-library/Cinematic/гром-удар.wav");
        for (const auto& row : rows.value())
            EXPECT_TRUE(std::filesystem::is_regular_file(row["filepath"].get<std::string>()));
        // sqlite3_close_v2 accepts a connection that still has unfinished statements and lets it
        // go once the last of them is finalised, where sqlite3_close would refuse and leave it
        // open.
        sqlite3_close_v2(core->db);
    }
    // Going back comes before the removal, so that the process is not left standing in a folder
    // that no longer exists.
    ASSERT_EQ(::chdir(old), 0);
    free(old);
    std::filesystem::remove_all(work);
}

// ---------------------------------------------------------------- open and upgrade

class LibraryDbTest : public CoreFixture {
protected:
    // Closes the library and opens it again, as the next start does, and
    // waits for the upgrades the open leaves to a thread.
    void reopen() {
        // The ASSERT below returns from this helper only. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well, since otherwise it would go on with no
        // open library.
        sqlite3_close(state->db);
        // If the open fails, the helper returns before a new handle is stored; the null keeps
        // state from pointing at the connection just closed.
        state->db = nullptr;
        auto db = open_library_db(state->paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        state->db = db.value();
        wait_for_library_upgrades();
    }
};

// The columns of a fresh sounds table in table order, which is also the key order of a Sound
// object. The upgrade test relies on last_played_at standing at index 15, so a column added before
// it moves that number.
const std::vector<std::string> kSoundColumns = {"id",
                                                "name",
                                                "filename",
                                                "filepath",
                                                "category",
                                                "subcategory",
                                                "tags",
                                                "description",
                                                "duration",
                                                "file_size",
                                                "waveform_data",
                                                "youtube_url",
                                                "youtube_title",
                                                "youtube_channel",
                                                "times_played",
                                                "last_played_at",
                                                "is_favorite",
                                                "created_at",
                                                "updated_at"};

// Compares the schema of a newly made library as a whole, so an added, lost or renamed index,
// table or trigger shows up here.
TEST_F(LibraryDbTest, FreshSchema) {
    EXPECT_EQ(column_names(state->db, "sounds"), kSoundColumns);
    // The filter drops SQLite's own objects and the tables whose names go on after sounds_fts_,
    // which hides sounds_fts_runs too. The table sounds_fts itself stays, because the pattern asks
    // for at least one more character. Sorting by type and then name gives the order of the list
    // below, where a new object must go in at its sorted place.
    auto objects = query_rows(state->db,
                              "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                              "AND name NOT LIKE 'sounds_fts_%' ORDER BY type, name");
    std::vector<std::string> names;
    for (const auto& row : objects.value())
        names.push_back(row["type"].get<std::string>() + " " + row["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"index idx_sounds_category",
                                               "index idx_sounds_category_created",
                                               "index idx_sounds_created",
                                               "index idx_sounds_duration",
                                               "index idx_sounds_favorite",
                                               "index idx_sounds_favorite_created",
                                               "index idx_sounds_file_size",
                                               "index idx_sounds_filepath",
                                               "index idx_sounds_last_played",
                                               "index idx_sounds_most_played",
                                               "index idx_sounds_name",
                                               "index idx_sounds_played",
                                               "index idx_sounds_recent",
                                               "table category_totals",
                                               "table collection_sounds",
                                               "table collections",
                                               "table sounds",
                                               "table sounds_fts",
                                               "trigger category_totals_ad",
                                               "trigger category_totals_ai",
                                               "trigger category_totals_au",
                                               "trigger sounds_ad",
                                               "trigger sounds_ai",
                                               "trigger sounds_au"}));
    auto mode = query_rows(state->db, "PRAGMA journal_mode");
    EXPECT_EQ(mode.value()[0]["journal_mode"], "wal");
    // SQLite keeps the foreign key setting per connection and not in the file, so this shows that
    // the open switched it on for this handle. The WAL mode above is stored in the database file.
    auto fk = query_rows(state->db, "PRAGMA foreign_keys");
    EXPECT_EQ(fk.value()[0]["foreign_keys"], 1);
}

// A database of the earlier layout: no last_played_at and no full-text table.
void make_old_layout_db(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    // Uses plain sqlite3_open on purpose: open_library_db would bring the file to the current
    // layout before the test could begin.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // There are no triggers and no full-text table, so these two rows are in no search index yet.
    // The inserts run in order on an empty table, giving Old Thunder id 1 and Old Door id 2, and
    // the upgrade test addresses them by those ids.
    ASSERT_TRUE(exec_sql(db, R"SQL(
        CREATE TABLE sounds (
          id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, filename TEXT NOT NULL UNIQUE,
          filepath TEXT NOT NULL, category TEXT NOT NULL, subcategory TEXT, tags TEXT, description TEXT,
          duration REAL DEFAULT 0, file_size INTEGER DEFAULT 0, waveform_data TEXT, youtube_url TEXT,
          youtube_title TEXT, youtube_channel TEXT, times_played INTEGER DEFAULT 0, is_favorite INTEGER DEFAULT 0,
          created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
        CREATE TABLE collections (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, description TEXT,
          color TEXT DEFAULT '#22D3EE', created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
        CREATE TABLE collection_sounds (collection_id INTEGER REFERENCES collections(id) ON DELETE CASCADE,
          sound_id INTEGER REFERENCES sounds(id) ON DELETE CASCADE, added_at DATETIME DEFAULT CURRENT_TIMESTAMP,
          PRIMARY KEY (collection_id, sound_id));
        INSERT INTO sounds (name, filename, filepath, category, tags) VALUES
          ('Old Thunder', 'old-thunder.mp3', '/x/old-thunder.mp3', 'Ambience', '["storm"]'),
          ('Old Door', 'old-door.mp3', '/x/old-door.mp3', 'Foley', '["door"]');
    )SQL")
                    .ok());
    sqlite3_close(db);
}

// Follows an older file through its first open: the missing column and its index appear, the rows
// already there become searchable, later changes keep the index right, and one more open leaves
// the columns alone.
TEST_F(LibraryDbTest, UpgradeOfAnOlderDatabaseIndexesItsRows) {
    sqlite3_close(state->db);
    state->db = nullptr;
    std::string path = root + "/old/data/hollowmere.db";
    make_old_layout_db(path);
    auto db = open_library_db(path);
    ASSERT_TRUE(db.ok()) << db.error();
    state->db = db.value();

    // The column is added last, with its index.
    std::vector<std::string> upgraded = kSoundColumns;
    // ALTER TABLE can only add a column at the end, so an upgraded table differs from a fresh one.
    // The expected list takes last_played_at out of place 15 and puts it last.
    upgraded.erase(upgraded.begin() + 15);
    upgraded.push_back("last_played_at");
    EXPECT_EQ(column_names(state->db, "sounds"), upgraded);
    EXPECT_EQ(
        query_rows(state->db, "SELECT name FROM sqlite_master WHERE name = 'idx_sounds_last_played'")->size(),
        1u);

    // The rows that were there before are found by search...
    ApiResponse found = call("GET", "/api/sounds", {{"search", "thunder"}});
    ASSERT_EQ(found.status, 200);
    ASSERT_EQ(found.body["sounds"].size(), 1u);
    EXPECT_EQ(found.body["sounds"][0]["name"], "Old Thunder");
    // ...and the Sound object follows the row's order: last_played_at last.
    EXPECT_EQ(keys_of(found.body["sounds"][0]), upgraded);

    // Updating and deleting an old row keeps the index consistent.
    ASSERT_TRUE(execute(state->db, "UPDATE sounds SET name = 'Old Storm' WHERE id = 1").ok());
    // Touches every row but only a column that search does not cover. Together with the rename
    // before it and the delete after it, this runs the update and delete triggers on rows that
    // were stored before any trigger existed.
    ASSERT_TRUE(execute(state->db, "UPDATE sounds SET times_played = times_played + 1").ok());
    auto deleted = execute(state->db, "DELETE FROM sounds WHERE id = 2");
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    // FTS5 takes commands as inserts into a column named after the table. The rank of 1 matters:
    // it makes the check compare the index with the rows of sounds, where the plain form would
    // only look at the index's own structure.
    auto check = exec_sql(state->db, "INSERT INTO sounds_fts(sounds_fts, rank) VALUES('integrity-check', 1)");
    EXPECT_TRUE(check.ok()) << check.error();
    // Row 1 answers to "storm" by its new name and by its tag, but counts once. "door" finds
    // nothing, because its only row was deleted and its terms had to go with it.
    EXPECT_EQ(call("GET", "/api/sounds", {{"search", "storm"}}).body["total"], 1);
    EXPECT_EQ(call("GET", "/api/sounds", {{"search", "door"}}).body["total"], 0);

    // Opening again changes nothing.
    sqlite3_close(state->db);
    db = open_library_db(path);
    ASSERT_TRUE(db.ok()) << db.error();
    state->db = db.value();
    EXPECT_EQ(column_names(state->db, "sounds"), upgraded);
}

// A library whose index of terms was made before it kept prefixes: the
// open rebuilds it once, off the opening thread, and every search answers
// as it did.
TEST_F(LibraryDbTest, AnIndexOfTermsWithoutPrefixesIsRebuiltOnce) {
    // "fo" reaches these sounds by different fields: Footstep and Forest by name, and Door Slam
    // through its category Foley. The count of 4 at the end of the test is these three and Fog
    // Horn.
    insert_sound({.name = "Footstep Gravel", .category = "Foley", .tags = "[\"walk\"]"});
    insert_sound({.name = "Forest Wind", .category = "Ambience", .tags = "[\"fo\"]"});
    insert_sound({.name = "Door Slam", .category = "Foley", .description = "heavy oak door"});
    // Puts a table without the prefix option in place of the current one and fills it from sounds
    // with the rebuild command. The triggers belong to sounds, so dropping the full-text table
    // does not remove them.
    sql("DROP TABLE sounds_fts;"
        "CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, description, youtube_title, category, "
        "content='sounds', content_rowid='id');"
        "INSERT INTO sounds_fts(sounds_fts) VALUES('rebuild');");
    // Mostly searches of one and two letters, the lengths that prefix='1 2' keeps an index for,
    // with a longer word and a category filter beside them. The answers are recorded on the old
    // table first, so they can be compared as text after the rebuild.
    const std::vector<QueryMap> searches = {{{"search", "f"}},
                                            {{"search", "fo"}},
                                            {{"search", "d"}, {"category", "Foley"}},
                                            {{"search", "oak"}},
                                            {{"search", "wa"}}};
    std::vector<std::string> before;
    for (const auto& q : searches) before.push_back(dump_compact(call("GET", "/api/sounds", q).body));

    auto table_sql = [&] {
        auto rows = query_rows(state->db, "SELECT sql FROM sqlite_master WHERE name = 'sounds_fts'");
        return rows->at(0)["sql"].get<std::string>();
    };
    // A rebuild makes the index's tables anew, at other pages.
    auto index_page = [&] {
        return query_rows(state->db, "SELECT rootpage FROM sqlite_master WHERE name = 'sounds_fts_data'")
            ->at(0);
    };
    Json rebuilt_at;
    // The first pass must rebuild the table, and the second must find nothing left to do. Text
    // alone could not tell those apart, since a second rebuild would give the same table
    // definition; the root page noted on the first pass does.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_NO_FATAL_FAILURE(reopen());
        EXPECT_NE(table_sql().find("prefix='1 2'"), std::string::npos);
        if (open == 0)
            rebuilt_at = index_page();
        else
            EXPECT_EQ(index_page(), rebuilt_at);  // the second open rebuilds nothing
        auto check =
            exec_sql(state->db, "INSERT INTO sounds_fts(sounds_fts, rank) VALUES('integrity-check', 1)");
        EXPECT_TRUE(check.ok()) << check.error();
        for (size_t i = 0; i < searches.size(); ++i)
            EXPECT_EQ(dump_compact(call("GET", "/api/sounds", searches[i]).body), before[i])
                << Json(searches[i]).dump();
    }
    // The triggers feed the rebuilt index (Foley is a term too).
    insert_sound({.name = "Fog Horn", .category = "Ambience"});
    // The rebuilt table must still be fed by the triggers, so a sound added after the upgrade has
    // to be found with the older ones.
    EXPECT_EQ(call("GET", "/api/sounds", {{"search", "fo"}}).body["total"], 4);
}

// A library made before the indexes of its lists' orders gains them on a
// thread of its own after the open, keeps every row, and answers every
// list as before; a second open builds nothing.
TEST_F(LibraryDbTest, AnExistingLibraryGainsTheIndexesOfItsOrders) {
    // Gives ids 1 to 30 with only four different names and two categories, so sorted lists are
    // full of ties.
    for (int i = 0; i < 30; ++i)
        insert_sound({.name = "Sound " + std::to_string(i % 4), .category = i % 2 ? "Foley" : "Ambience"});
    // The values repeat as well: id 11 gets duration 2, one play, the favourite mark and a
    // last_played_at, while id 10 gets duration 1, no plays and no last_played_at. Dropping the
    // five indexes afterwards leaves the library as it was before they were introduced.
    sql("UPDATE sounds SET duration = id % 3, times_played = id % 5, is_favorite = id % 2,"
        " last_played_at = CASE WHEN id % 5 > 0 THEN '2024-01-02 00:00:00' END;"
        "DROP INDEX idx_sounds_duration; DROP INDEX idx_sounds_played;"
        "DROP INDEX idx_sounds_favorite_created; DROP INDEX idx_sounds_recent;"
        "DROP INDEX idx_sounds_most_played;");
    const std::vector<QueryMap> lists = {{{"sort", "duration_desc"}},
                                         {{"sort", "most_played"}},
                                         {{"favorites", "true"}},
                                         {{"recent", "true"}, {"sort", "date_asc"}}};
    std::vector<std::string> before;
    for (const auto& q : lists) before.push_back(dump_compact(call("GET", "/api/sounds", q).body));
    // The root page is taken along with the name, because an index that was dropped and made again
    // would probably land on another page even though its name stayed the same.
    auto indexes = [&] {
        return query_rows(state->db,
                          "SELECT name, rootpage FROM sqlite_master WHERE name IN ('idx_sounds_duration', "
                          "'idx_sounds_played', 'idx_sounds_most_played', 'idx_sounds_favorite_created', "
                          "'idx_sounds_recent') "
                          "ORDER BY name")
            .value();
    };
    std::vector<Json> built;
    // On the first pass the five indexes must come back, and on the second they must be the very
    // same ones. The rows, the file's integrity and the lists are checked on both.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        sqlite3_close(state->db);
        auto db = open_library_db(state->paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        state->db = db.value();
        wait_for_library_upgrades();
        ASSERT_EQ(indexes().size(), 5u);
        if (open == 0)
            built = indexes();
        else
            EXPECT_EQ(indexes(), built);  // the second open builds nothing
        EXPECT_EQ(query_rows(state->db, "SELECT COUNT(*) AS n FROM sounds")->at(0)["n"], 30);
        // integrity_check also compares the indexes with their table and answers with the single
        // row "ok" when it finds nothing wrong, so an index built with missing entries would show.
        auto check = query_rows(state->db, "PRAGMA integrity_check");
        EXPECT_EQ(check->at(0)["integrity_check"], "ok");
        for (size_t i = 0; i < lists.size(); ++i) {
            Json now = call("GET", "/api/sounds", lists[i]).body;
            // Ties may come in the index's order now; the same sounds do.
            std::multiset<std::string> was, is;
            // The recorded answer is parsed again so that each sound can be compared as its own
            // text. A multiset ignores the order but still counts repeats, so a sound listed twice
            // or left out makes the two sides differ.
            const Json then = Json::parse(before[i]);
            for (const auto& s : then["sounds"]) was.insert(dump_compact(s));
            for (const auto& s : now["sounds"]) is.insert(dump_compact(s));
            EXPECT_EQ(is, was) << Json(lists[i]).dump();
        }
    }
}

// The dropped trigger is a marker: if the open made the full-text objects again although
// sounds_fts is there, sounds_au would be back. The look comes as soon as the open returns, with
// no wait for the upgrade thread.
TEST_F(LibraryDbTest, AnExistingFullTextTableIsLeftAsItIs) {
    sql("DROP TRIGGER sounds_au");
    sqlite3_close(state->db);
    auto db = open_library_db(state->paths.db_path);
    ASSERT_TRUE(db.ok()) << db.error();
    state->db = db.value();
    EXPECT_TRUE(query_rows(state->db, "SELECT name FROM sqlite_master WHERE name = 'sounds_au'")->empty());
}

// The ids a search lists, in the list's order.
std::vector<int64_t> found_ids(const ApiResponse& answer) {
    // The total is checked along the way, so this suits only searches whose whole result fits into
    // one answer; with a limit in force the total would be larger than the number of ids.
    std::vector<int64_t> ids;
    for (const auto& s : answer.body["sounds"]) ids.push_back(s["id"].get<int64_t>());
    EXPECT_EQ(answer.body["total"], int64_t(ids.size()));
    return ids;
}

// Asks both full-text tables to compare themselves with their content, which is what the rank of 1
// adds to the check. The name appears twice in the statement because the command column is called
// like its table.
void expect_sound_index_whole(sqlite3* db) {
    for (const char* table : {"sounds_fts", "sounds_fts_runs"}) {
        auto check = exec_sql(
            db, (std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('integrity-check', 1)")
                    .c_str());
        EXPECT_TRUE(check.ok()) << table << ": " << check.error();
    }
}

// A sound given another id, by whichever writer, keeps its terms under the
// new id, and the old one is free for a later sound.
TEST_F(LibraryDbTest, TheIndexOfTermsFollowsAChangedId) {
    // These two rows get ids 1 and 2. Moving the first to 50 and then giving id 1 to another sound
    // is what exposes leftover terms: had "door" stayed under 1, that search would now list Wind
    // Gust.
    insert_sound({.name = "Door Slam"});
    insert_sound({.name = "Rain Loop", .category = "Ambience"});
    sql("UPDATE sounds SET id = 50 WHERE id = 1");
    sql("INSERT INTO sounds (id, name, filename, filepath, category) VALUES "
        "(1, 'Wind Gust', 'w.mp3', '/l/w.mp3', 'Ambience')");
    // The ids are in name order, which fixes the result for "ambience": Rain Loop (2) comes before
    // Wind Gust (1), although its id is the higher one.
    const std::vector<std::pair<const char*, std::vector<int64_t>>> searches = {
        {"door", {50}}, {"wind", {1}}, {"rain", {2}}, {"ambience", {2, 1}}};
    for (const auto& [text, ids] : searches)
        EXPECT_EQ(found_ids(call("GET", "/api/sounds", {{"search", text}, {"sort", "name_asc"}})), ids)
            << text;
    expect_sound_index_whole(state->db);
}

// A library whose update trigger did not name the id, holding what such a
// trigger left (the terms of a changed id under the old one) and a name
// indexed before ligatures were read as their letters: the open mends the
// index once, off the opening thread.
TEST_F(LibraryDbTest, AnIndexKeptByTheEarlierTriggerIsMendedOnce) {
    insert_sound({.name = "Door Slam"});
    insert_sound({.name = "Cœur Battant"});
    insert_sound({.name = "Rain Loop", .category = "Ambience"});
    // The planted trigger does not list id, so changing id 1 to 50 fires nothing and leaves Door
    // Slam's terms under 1. Row 2 is then indexed by hand with the œ unchanged. hm_search_fold is
    // not one of SQLite's functions, so this SQL needs a connection that has it registered.
    sql("DROP TRIGGER sounds_au;"
        "CREATE TRIGGER sounds_au AFTER UPDATE OF name, tags, description, youtube_title, category ON sounds "
        "BEGIN DELETE FROM sounds_fts WHERE rowid = old.id; "
        "INSERT INTO sounds_fts(rowid, name) VALUES (new.id, hm_search_fold(new.name)); END;"
        "UPDATE sounds SET id = 50 WHERE id = 1;"
        "DELETE FROM sounds_fts WHERE rowid = 2;"
        "INSERT INTO sounds_fts(rowid, name, category) VALUES (2, 'cœur battant', 'foley');");
    // A missing trigger gives empty text, so the check below fails with a readable message instead
    // of reaching into an empty list of rows.
    auto trigger_sql = [&] {
        auto rows = query_rows(state->db, "SELECT sql FROM sqlite_master WHERE name = 'sounds_au'");
        return rows->empty() ? std::string() : rows->at(0)["sql"].get<std::string>();
    };
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_NO_FATAL_FAILURE(reopen());
        // A trigger that names id in its UPDATE OF list is the sign that the open replaced the
        // planted one.
        EXPECT_NE(trigger_sql().find("UPDATE OF id,"), std::string::npos) << trigger_sql();
        // After the mending, "coeur" and "cœur" must both find sound 2, since the stored name and
        // the search text are reduced to the same letters. "door" must give 50, the id the row now
        // has.
        const std::vector<std::pair<const char*, std::vector<int64_t>>> searches = {
            {"door", {50}}, {"coeur", {2}}, {"cœur", {2}}, {"rain", {3}}};
        for (const auto& [text, ids] : searches)
            EXPECT_EQ(found_ids(call("GET", "/api/sounds", {{"search", text}})), ids) << text;
        expect_sound_index_whole(state->db);
    }
    // Id 1 had stale terms before the open. A new sound under that id must be found by its own
    // name, through the replaced trigger's library.
    sql("INSERT INTO sounds (id, name, filename, filepath, category) VALUES "
        "(1, 'Wind Gust', 'w.mp3', '/l/w.mp3', 'Ambience')");
    EXPECT_EQ(found_ids(call("GET", "/api/sounds", {{"search", "wind"}})), std::vector<int64_t>{1});
}

// A folder at the database path cannot be opened as a file. The open has to report that as an
// error with some text; the wording is left free, because it comes from SQLite.
TEST_F(LibraryDbTest, OpenFailureIsTheSqliteText) {
    std::filesystem::create_directories(root + "/dir.db");
    auto db = open_library_db(root + "/dir.db");
    ASSERT_FALSE(db.ok());
    EXPECT_FALSE(db.error().empty());
}

// ---------------------------------------------------------------- row readers

TEST_F(LibraryDbTest, SoundObjectValues) {
    // One value stored in one column, and the JSON text it must be read as. The cases go past what
    // the API writes, since SQLite lets a column hold a value of another type.
    struct Case {
        const char* column;
        // Joined into the UPDATE as it stands, so a case can store NULL, a blob or a cast. Text
        // values need their own SQL quotes inside the string.
        const char* stored;  // SQL expression
        // Compared with dump(), which keeps apart values that would compare as equal, such as 2
        // and 2.0.
        const char* expected;
    };
    // Unreadable tags become [] and an unreadable waveform becomes null, while valid JSON that is
    // no array passes through, as "loud" and 5 show. Only the integer 1 counts as a favourite.
    // 9e999 overflows to infinity, which JSON cannot express, and gives null. 9007199254740993 has
    // no exact double, so it rounds to the even neighbour ending in 992 and stays in float form.
    const Case cases[] = {
        {"tags", "'not json'", "[]"},
        {"tags", "'\"loud\"'", "\"loud\""},
        {"tags", "NULL", "[]"},
        {"tags", "''", "[]"},
        {"tags", "' [\"a\"] '", "[\"a\"]"},
        {"tags", "'[\"a\"] x'", "[]"},
        {"tags", "5", "5"},         // stored as the text 5 by the column's affinity
        {"tags", "x'5b5d'", "[]"},  // a BLOB
        {"waveform_data", "'[0,0.5,1]'", "[0,0.5,1]"},
        {"waveform_data", "''", "null"},
        {"waveform_data", "'[0.5,'", "null"},
        {"waveform_data", "NULL", "null"},
        {"is_favorite", "1", "true"},
        {"is_favorite", "2", "false"},
        {"is_favorite", "'yes'", "false"},
        {"is_favorite", "1.5", "false"},
        {"duration", "2.0", "2"},
        {"duration", "2.5", "2.5"},
        {"duration", "9e999", "null"},
        {"duration", "-9e999", "null"},
        {"duration", "9007199254740993.0", "9.007199254740992e+15"},
        {"duration", "'x'", "\"x\""},
        {"name", "CAST(x'41ff42' AS TEXT)",
         "\"A\xEF\xBF\xBD"
         "B\""},
        {"description", "x'00ff'", "null"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        // A new file name for each case, because the filename must be unique in the table.
        std::string file = std::string("f").append(std::to_string(++n));
        sql("INSERT INTO sounds (name, filename, filepath, category) VALUES ('x', '" + file +
            "', '/p', 'Foley')");
        // Read straight after the insert, since the connection remembers only its latest one. The
        // row starts with ordinary values, and the UPDATE below then changes just the column under
        // test.
        int64_t id = sqlite3_last_insert_rowid(state->db);
        sql(std::string("UPDATE sounds SET ") + c.column + " = " + c.stored +
            " WHERE id = " + std::to_string(id));
        auto sound = get_sound(state->db, id);
        ASSERT_TRUE(sound.ok()) << sound.error();
        ASSERT_TRUE(sound.value().has_value());
        EXPECT_EQ((*sound.value())[c.column].dump(), c.expected);
        EXPECT_EQ(keys_of(*sound.value()), kSoundColumns);
    }
    // An id that does not exist is a successful read with an empty optional; an error is kept for
    // a query that fails.
    auto missing = get_sound(state->db, 999);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());
}

// Besides plain arrays the texts hold near misses of JSON's number syntax, such as [01], [1.] and
// [.5], and the edges of 64-bit integers with the next number beyond them. Each text goes through
// the database and back, so the two readers are compared on what was really stored.
TEST_F(LibraryDbTest, StoredWaveformsReadAsTheGeneralParserReadsThem) {
    // Waveforms take a fast path for plain number arrays; every text must
    // still read exactly as the JSON parser reads it (kinds included).
    const char* texts[] = {"[0,0.5,1]",
                           "[ -0 , 1E2, 0.25e-1 ]\n",
                           "[]",
                           " [ ] ",
                           "[0.1,0.37,0.05,0.9]",
                           "[01]",
                           "[1.]",
                           "[-]",
                           "[1,]",
                           "[,1]",
                           "[1 2]",
                           "[.5]",
                           "[1e]",
                           "[1] x",
                           "[1]]",
                           "[18446744073709551615]",
                           "[18446744073709551616]",
                           "[-9223372036854775808]",
                           "[-9223372036854775809]",
                           "[1e400]",
                           "[\"a\",1]",
                           "[[1]]",
                           "{\"a\":1}",
                           "5",
                           "[1,2",
                           "[-01]",
                           "[1e+2,1e-2,-1.5E+3]",
                           "[0.3,0.7,0.01,0.99,-0.0,0.000]",
                           "[123.456,1.7976931348623157,0.1234567890123456789,9007199254740993.5]",
                           "[0.0000000000000000000001,0.00000000000000000000001,100000000000000.5]"};
    sql("INSERT INTO sounds (name, filename, filepath, category) VALUES ('x', 'w.mp3', '/p', 'Foley')");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(
            execute(state->db, "UPDATE sounds SET waveform_data = ? WHERE id = 1", {std::string(text)}).ok());
        // The general parser is the measure, so no expected values are written down here. A text
        // it rejects must come out of the library as null, which is why a discarded result is
        // turned into null first.
        Json expected = parse_json(text);
        if (expected.is_discarded()) expected = nullptr;
        Json got = (*get_sound(state->db, 1).value())["waveform_data"];
        // Both comparisons are needed: Json treats the numbers 1 and 1.0 as equal, and only the
        // text shows that one is an integer and the other a float.
        EXPECT_EQ(got.dump(), expected.dump());
        EXPECT_EQ(got, expected);
        if (got.is_array() && expected.is_array() && got.size() == expected.size()) {
            for (size_t k = 0; k < got.size(); ++k) {
                // Comparing doubles with == would accept 0 for -0, and printed text need not show
                // how a value was rounded. The bytes settle both.
                if (got[k].is_number_float() && expected[k].is_number_float()) {
                    double a = got[k].get<double>(), b = expected[k].get<double>();
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;  // the same bits, -0 included
                }
            }
        }
        // The first element's type is compared too, since signed and unsigned integers print alike
        // and compare as equal.
        if (got.is_array() && expected.is_array() && !got.empty()) {
            EXPECT_EQ(got[0].type(), expected[0].type());
        }
    }
}

// A whole number is written without a fraction only while it is below 2^53 in size:
// 9007199254740991 is 2^53 - 1 and becomes an integer, and 9007199254740992 stays a float. NaN and
// infinity have no JSON form and give null.
TEST(RowReaders, JsonNumber) {
    EXPECT_EQ(json_number(3.0).dump(), "3");
    EXPECT_EQ(json_number(-3.0).dump(), "-3");
    EXPECT_EQ(json_number(2.5).dump(), "2.5");
    EXPECT_EQ(json_number(9007199254740991.0).dump(), "9007199254740991");
    EXPECT_TRUE(json_number(9007199254740992.0).is_number_float());
    EXPECT_EQ(json_number(std::nan("")).dump(), "null");
    EXPECT_EQ(json_number(-HUGE_VAL).dump(), "null");
}

// Only an integer id together with a text path is accepted; 4.5 is not cut to 4 and "4" is not
// converted. The answer feeds code that acts on a row and its file, so a doubtful pair gives
// nothing at all.
TEST(RowReaders, SoundIdAndPath) {
    EXPECT_EQ(sound_id_and_path(Json{{"id", 4}, {"filepath", "/a"}}),
              std::make_pair(int64_t{4}, std::string("/a")));
    EXPECT_FALSE(sound_id_and_path(Json{{"id", 4.5}, {"filepath", "/a"}}));
    EXPECT_FALSE(sound_id_and_path(Json{{"id", "4"}, {"filepath", "/a"}}));
    // This is 2^64 - 1, which does not fit into int64_t; a plain cast would turn it into -1.
    EXPECT_FALSE(sound_id_and_path(Json{{"id", 18446744073709551615ull}, {"filepath", "/a"}}));
    EXPECT_FALSE(sound_id_and_path(Json{{"id", 4}, {"filepath", nullptr}}));
    EXPECT_FALSE(sound_id_and_path(Json::array()));
}

// ---------------------------------------------------------------- the sound list

class SoundListTest : public CoreFixture {
protected:
    // The base set-up must run first, as it opens the library these rows go into. Ids follow the
    // order of the inserts, and the expected lists below name sounds only by those ids, so a new
    // row belongs at the end. Durations sit on the edges of the filters, and rows 4 and 5 share a
    // created_at to pin how ties are ordered.
    void SetUp() override {
        CoreFixture::SetUp();
        // ids 1..7
        insert_sound({.name = "Dog Bark",
                      .category = "Realistic",
                      .tags = R"(["dog","animal"])",
                      .duration = 0.5,
                      .times_played = 3,
                      .is_favorite = 1,
                      .created_at = "2024-01-01 00:00:01",
                      .last_played_at = "2024-03-01 00:00:00"});
        insert_sound({.name = "Door Slam",
                      .tags = R"(["door","impact"])",
                      .duration = 1.0,
                      .created_at = "2024-01-02 00:00:00"});
        insert_sound({.name = "Wind Howl",
                      .category = "Ambience",
                      .tags = R"(["wind","nature"])",
                      .duration = 5.0,
                      .times_played = 1,
                      .created_at = "2024-01-03 00:00:00",
                      .last_played_at = "2024-02-01 00:00:00"});
        insert_sound({.name = "Whoosh Fast",
                      .category = "Transitions",
                      .tags = R"(["whoosh"])",
                      .description = "quick dog-like swoosh",
                      .duration = 15.0,
                      .times_played = 10,
                      .is_favorite = 1,
                      .created_at = "2024-01-04 00:00:00"});
        insert_sound({.name = "Thunder Roll",
                      .category = "Ambience",
                      .tags = R"(["weather","storm"])",
                      .duration = 60.0,
                      .created_at = "2024-01-04 00:00:00"});
        insert_sound({.name = "\xC3\x9Cmlaut Klang",
                      .category = "Musical",
                      .tags = "[\"\xC3\xBC"
                              "ber\"]",
                      .duration = 59.99,
                      .youtube_title = "Caf\xC3\xA9_sound",
                      .created_at = "2024-01-05 00:00:00"});
        insert_sound({.name = "Glitch Beep",
                      .category = "UI / Digital",
                      .tags = "",
                      .duration = 0,
                      .created_at = "2023-12-31 00:00:00"});
        // A NULL is put in by SQL to keep it apart from the empty text the row was made with. NULL
        // matches no LIKE pattern, so sound 7 drops out as soon as a tags filter applies.
        sql("UPDATE sounds SET tags = NULL WHERE id = 7");
        // updated_at is now for every row; make it old so only row 4 (never
        // played, no last_played_at) sorts by it under recent.
        sql("UPDATE sounds SET updated_at = '2024-01-10 00:00:00' WHERE id != 4");
        // The recent list falls back to updated_at where last_played_at is missing. Sound 4 thus
        // sorts by 2025-01-01, ahead of sound 1 with 2024-03-01 and sound 3 with 2024-02-01, which
        // gives the 4, 1, 3 expected below.
        sql("UPDATE sounds SET updated_at = '2025-01-01 00:00:00' WHERE id = 4");
    }
};

// Runs the list request over its search, filters, sort keys and paging against the seven seeded
// sounds, checking the ids in order as well as the total.
TEST_F(SoundListTest, Cases) {
    struct Case {
        QueryMap query;
        std::vector<int64_t> ids;
        // The number of sounds that match the filters, before limit and offset cut the list; with
        // limit 2 two ids come back and the total is still 7.
        int64_t total;
        bool prefix_only = false;  // ties after the listed ids come in SQLite's order
    };
    // Some rows to know before changing this. "do" finds 4 by "dog" in its description. An empty
    // search is no filter, while "!!!" holds no word and finds nothing. Lower edges of a duration
    // belong to the filter, so 5.0 is in 5_15s and not in 1_5s. Unknown filter values and sort
    // keys are ignored. Names compare so that the Ü comes after the plain letters, which puts
    // sound 6 last in name_asc.
    const std::vector<Case> cases = {
        {{}, {6, 5, 4, 3, 2, 1, 7}, 7},
        // search: prefix terms over name, tags, description, youtube_title, category
        {{{"search", "dog"}}, {4, 1}, 2},
        {{{"search", "dog-bark"}}, {1}, 1},
        {{{"search", "do"}}, {4, 2, 1}, 3},
        {{{"search", "DOOR"}}, {2}, 1},
        {{{"search", "ambience"}}, {5, 3}, 2},
        {{{"search",
           "\xC3\xBC"
           "ber"}},
         {6},
         1},
        {{{"search", "caf\xC3\xA9_sound"}}, {6}, 1},
        {{{"search", "\"door\""}}, {2}, 1},
        {{{"search", "dog cat"}}, {}, 0},
        {{{"search", "!!!"}}, {}, 0},
        {{{"search", "   "}}, {}, 0},
        {{{"search", ""}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        // filters at their edges
        {{{"category", "Ambience"}}, {5, 3}, 2},
        {{{"category", "ambience"}}, {}, 0},
        {{{"category", "UI / Digital"}}, {7}, 1},
        {{{"favorites", "true"}}, {4, 1}, 2},
        {{{"favorites", "TRUE"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"recent", "true"}}, {4, 1, 3}, 3},
        {{{"recent", "1"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"tags", "dog"}}, {1}, 1},
        {{{"tags", "DOG"}}, {1}, 1},
        {{{"tags", "o"}}, {5, 4, 2, 1}, 4},
        {{{"tags", " dog , animal "}}, {1}, 1},
        {{{"tags", "dog,,animal"}}, {1}, 1},
        {{{"tags", ","}}, {6, 5, 4, 3, 2, 1}, 6},  // "%%" matches every non-NULL tags text
        {{{"tags", "d_g"}}, {1}, 1},               // _ is LIKE's wildcard
        {{{"duration", "under_1s"}}, {1, 7}, 2},
        {{{"duration", "1_5s"}}, {2}, 1},
        {{{"duration", "5_15s"}}, {3}, 1},
        {{{"duration", "15_60s"}}, {6, 4}, 2},
        {{{"duration", "over_60s"}}, {5}, 1},
        {{{"duration", "long"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"category", "Ambience"}, {"duration", "over_60s"}, {"search", "roll"}}, {5}, 1},
        // every sort key
        {{{"sort", "date_desc"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"sort", "date_asc"}}, {7, 1, 2, 3, 4, 5, 6}, 7},
        {{{"sort", "name_asc"}}, {1, 2, 7, 5, 4, 3, 6}, 7},
        {{{"sort", "name_desc"}}, {6, 3, 4, 5, 7, 2, 1}, 7},
        {{{"sort", "duration_asc"}}, {7, 1, 2, 3, 4, 6, 5}, 7},
        {{{"sort", "duration_desc"}}, {5, 6, 4, 3, 2, 1, 7}, 7},
        {{{"sort", "most_played"}}, {4, 1, 3}, 7, true},
        {{{"sort", "DATE_DESC"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"sort", "bogus"}, {"search", "do"}}, {4, 2, 1}, 3},
        {{{"recent", "true"}, {"sort", "date_asc"}}, {3, 1, 4}, 3},
        {{{"recent", "true"}, {"sort", "name_asc"}}, {1, 4, 3}, 3},
        // paging; the total ignores limit and offset
        {{{"limit", "2"}}, {6, 5}, 7},
        {{{"limit", "2"}, {"offset", "2"}}, {4, 3}, 7},
        {{{"limit", " 3px"}}, {6, 5, 4}, 7},
        {{{"limit", "-1"}}, {6, 5, 4, 3, 2, 1, 7}, 7},
        {{{"limit", "0"}}, {}, 7},
        {{{"offset", "100"}}, {}, 7},
        {{{"limit", "1"}, {"search", "do"}}, {4}, 3},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.query) label += k + "=" + v + "&";
        SCOPED_TRACE(label);
        ApiResponse r = call("GET", "/api/sounds", c.query);
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(keys_of(r.body), (std::vector<std::string>{"sounds", "total"}));
        std::vector<int64_t> ids;
        for (const auto& s : r.body["sounds"]) ids.push_back(s["id"]);
        // Cuts the answer to the ids the case lists: for most_played only 4, 1 and 3 are fixed,
        // since the other four have no plays. Taking the smaller size matters, because resize
        // would otherwise fill a short answer up with zeros.
        if (c.prefix_only) ids.resize(std::min(ids.size(), c.ids.size()));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(r.body["total"], c.total);
    }
}

// Each length the toolbar offers goes out as the key the core's list reads
// back to the same filter; "Any length" is not sent at all.
TEST(SoundQuery, EachLengthTravelsAsTheKeyTheListFiltersBy) {
    // The entry must be taken by reference. The test tells entries apart by address, and a copy
    // would never be the same object as kAnyLength or as the one find_duration_filter returns.
    for (const DurationFilter& entry : kDurationFilters) {
        SoundQuery query;
        query.duration = entry.key;
        std::optional<std::string> sent;
        for (const auto& [key, value] : sound_query_pairs(query))
            if (key == "duration") sent = value;
        // No length limit is expressed by leaving the key out. The check that nothing was sent
        // keeps a new query from carrying a filter that the list would have to know.
        if (&entry == &kAnyLength) {
            EXPECT_EQ(sent, std::nullopt);
            continue;
        }
        ASSERT_TRUE(sent) << entry.key;
        // Comparing pointers shows that the key leads back to this very entry and not to another
        // with similar contents. The clause must not be empty, or the filter would be accepted and
        // then limit nothing.
        EXPECT_EQ(find_duration_filter(*sent), &entry) << entry.key;
        EXPECT_FALSE(entry.clause.empty()) << entry.key;
    }
    EXPECT_EQ(find_duration_filter("long"), nullptr);
}

// The same unreadable text ends differently by where it is used. SQLite refuses NULL as a LIMIT or
// OFFSET, so the statement fails and the answer is a 500 with a fixed message. A comparison with
// NULL is simply not true for any row, so an unreadable collection gives an empty list.
TEST_F(SoundListTest, UnreadableNumbersAreBoundAsNull) {
    for (const char* key : {"limit", "offset"}) {
        SCOPED_TRACE(key);
        ApiResponse r = call("GET", "/api/sounds", {{key, "abc"}});
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.dump(), R"({"error":"Could not search the sound library"})");
    }
    EXPECT_EQ(call("GET", "/api/sounds", {{"collection", "abc"}}).body.dump(), R"({"sounds":[],"total":0})");
}

TEST_F(SoundListTest, Collection) {
    ASSERT_EQ(call("POST", "/api/collections", {}, {{"name", "Mix"}}).status, 200);
    for (int id : {2, 3})
        ASSERT_EQ(call("POST", "/api/collections/1/sounds", {}, {{"soundId", id}}).status, 200);
    // Puts the ids and the total into one vector, so one comparison covers both: {3, 2, 2} stands
    // for the sounds 3 and 2 and a total of 2.
    auto ids = [&](const QueryMap& q) {
        std::vector<int64_t> out;
        ApiResponse r = call("GET", "/api/sounds", q);
        for (const auto& s : r.body["sounds"]) out.push_back(s["id"]);
        out.push_back(r.body["total"]);  // the total last
        return out;
    };
    EXPECT_EQ(ids({{"collection", "1"}}), (std::vector<int64_t>{3, 2, 2}));
    EXPECT_EQ(ids({{"collection", "1"}, {"search", "wind"}}), (std::vector<int64_t>{3, 1}));
    // Sound 3 lasts exactly 5.0 seconds, which belongs to the next filter, so only sound 2 with
    // 1.0 second remains.
    EXPECT_EQ(ids({{"collection", "1"}, {"sort", "name_asc"}, {"duration", "1_5s"}}),
              (std::vector<int64_t>{2, 1}));
    // A collection that does not exist gives no sounds and a total of 0, not an error.
    EXPECT_EQ(ids({{"collection", "99"}}), (std::vector<int64_t>{0}));
}

// Sounds in a list have the same form as a single one: stored JSON text arrives as real arrays,
// the favourite mark as a boolean, a duration of 1.0 as 1, and an empty column as a key with null
// rather than a missing key.
TEST_F(SoundListTest, SoundObjectsInTheList) {
    ApiResponse r = call("GET", "/api/sounds", {{"search", "door"}});
    ASSERT_EQ(r.body["sounds"].size(), 1u);
    const Json& s = r.body["sounds"][0];
    EXPECT_EQ(keys_of(s), kSoundColumns);
    EXPECT_EQ(s["tags"].dump(), R"(["door","impact"])");
    EXPECT_EQ(s["waveform_data"].dump(), "[0.1,0.5]");
    EXPECT_EQ(s["duration"].dump(), "1");
    EXPECT_EQ(s["is_favorite"], false);
    EXPECT_EQ(s["subcategory"], nullptr);
}

// ---------------------------------------------------------------- categories

TEST_F(LibraryDbTest, CategoriesOfAnEmptyLibrary) {
    // The eight categories and their subcategories are fixed in name and order and appear with a
    // count of 0, even when no row uses them.
    ApiResponse r = call("GET", "/api/categories");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["totalCount"], 0);
    ASSERT_EQ(r.body["categories"].size(), 8u);
    EXPECT_EQ(
        r.body["categories"][0].dump(),
        R"({"name":"Ambience","count":0,"subcategories":["Nature","Urban","Weather","Interior","Crowd","Industrial"]})");
    std::vector<std::string> names;
    for (const auto& c : r.body["categories"]) names.push_back(c["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Ambience", "Foley", "Transitions", "Cinematic",
                                               "UI / Digital", "Musical", "Realistic", "Vocals"}));
    EXPECT_EQ(r.body["categories"][5]["subcategories"].dump(),
              R"(["Sting","Jingle","Accent","Drum Fill","Cymbal"])");
}

// Names are compared exactly, so "foley" does not add to Foley. The rows outside the fixed list
// are still part of the library: 3 Foley, 2 Uncategorized and 1 foley make the totalCount of 6.
TEST_F(LibraryDbTest, CategoryCounts) {
    for (int i = 0; i < 3; ++i) insert_sound({.category = "Foley"});
    for (int i = 0; i < 2; ++i) insert_sound({.category = "Uncategorized"});
    insert_sound({.category = "foley"});
    ApiResponse r = call("GET", "/api/categories");
    EXPECT_EQ(r.body["totalCount"], 6);
    EXPECT_EQ(r.body["categories"][1]["name"], "Foley");
    EXPECT_EQ(r.body["categories"][1]["count"], 3);
    EXPECT_EQ(r.body["categories"][0]["count"], 0);
}

// The kept totals against a count of the rows themselves, after every kind
// of change a library sees, and on the open of a library that has none or
// lost a part of them.
TEST_F(LibraryDbTest, CategoryTotalsAgreeWithTheRows) {
    // Counts the rows directly as the measure for the kept totals. Both queries name the count n
    // and sort by category, so their JSON text can be compared. That also means a category that
    // has lost its last row may not stay behind with a count of 0.
    auto from_rows = [&] {
        return dump_compact(Json(
            query_rows(state->db, "SELECT category, COUNT(*) AS n FROM sounds GROUP BY category ORDER BY 1")
                .value()));
    };
    auto kept = [&] {
        return dump_compact(Json(
            query_rows(state->db, "SELECT category, count AS n FROM category_totals ORDER BY 1").value()));
    };
    // Stands in front of the fixture's reopen() and, unlike it, does not wait for the upgrades, so
    // a step can ask for answers while the totals may still be missing.
    auto reopen = [&] {
        sqlite3_close(state->db);
        auto db = open_library_db(state->paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        state->db = db.value();
    };
    // Compares the totals the API reports with fresh counts of the rows, for the whole library and
    // for two categories. It has to hold at any moment, whether or not the kept totals are ready.
    auto answers_count_the_rows = [&] {
        auto rows = query_rows(state->db, "SELECT COUNT(*) AS n FROM sounds").value();
        EXPECT_EQ(call("GET", "/api/sounds").body["total"], rows[0]["n"]);
        EXPECT_EQ(call("GET", "/api/categories").body["totalCount"], rows[0]["n"]);
        for (const char* category : {"Foley", "UI / Digital"}) {
            auto in_category =
                query_rows(state->db, "SELECT COUNT(*) AS n FROM sounds WHERE category = ?", {category})
                    .value();
            EXPECT_EQ(call("GET", "/api/sounds", {{"category", category}}).body["total"],
                      in_category[0]["n"]);
        }
    };
    int64_t a = insert_sound({.category = "Foley"});
    int64_t b = insert_sound({.category = "Foley"});
    insert_sound({.category = "Ambience"});
    int64_t d = insert_sound({.category = "Vocals"});
    // The steps build on each other and run in this order: each starts from the rows the one
    // before left, and a and b are ids from the inserts above. A new step has to keep rows in
    // place for the ones after it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"imported", [] {}},
        {"deleted", [&] { EXPECT_EQ(call("DELETE", "/api/sounds/" + std::to_string(a)).status, 200); }},
        {"recategorised",
         [&] {
             EXPECT_EQ(
                 call("PATCH", "/api/sounds/" + std::to_string(b), {}, {{"category", "Musical"}}).status,
                 200);
         }},
        {"renamed only", [&] { sql("UPDATE sounds SET name = 'Other', category = category"); }},
        {"last of its category gone", [&] { sql("DELETE FROM sounds WHERE id = " + std::to_string(d)); }},
        {"all gone", [&] { sql("DELETE FROM sounds"); }},
        {"imported again",
         [&] {
             for (int i = 0; i < 3; ++i) insert_sound({.category = "UI / Digital"});
         }},
        {"made before the totals",
         [&] {
             sql("DROP TRIGGER category_totals_ai; DROP TRIGGER category_totals_ad; "
                 "DROP TRIGGER category_totals_au; DROP TABLE category_totals");
             reopen();
             answers_count_the_rows();  // before the totals are there, or after
         }},
        {"a trigger lost",
         [&] {
             // The delete trigger is taken away before the open and a row is deleted after it. The
             // totals come out right only if the open notices the missing trigger and the later
             // delete is counted.
             sql("DROP TRIGGER category_totals_ad");
             reopen();
             sql("DELETE FROM sounds WHERE rowid = (SELECT MIN(id) FROM sounds)");
         }},
        {"totals that lie",
         [&] {
             // Wrong counts go together with a missing trigger here, so the open has to count the
             // rows again; putting the trigger back alone would leave the 99s standing.
             sql("UPDATE category_totals SET count = 99; DROP TRIGGER category_totals_au");
             reopen();
         }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        // The totals may still be under way on the upgrade thread after a step that reopened the
        // library, so the comparison with the rows has to wait for it.
        wait_for_library_upgrades();
        EXPECT_EQ(kept(), from_rows());
        answers_count_the_rows();
    }
}

// ---------------------------------------------------------------- collections

TEST_F(LibraryDbTest, CreateCollection) {
    struct Case {
        Json body;
        int status;
        // Null in the cases that are refused, since nothing is stored for them.
        const char* name;         // stored name, when created
        const char* description;  // JSON text
        const char* color;
    };
    // The name is refused when it is missing, null, false, 0 or empty, but two spaces are a name.
    // Other values are stored as text: 5 becomes "5" and an empty array "[]". A description or
    // colour that is empty or not text falls back, to null and to #22D3EE.
    const std::vector<Case> cases = {
        {{{"name", "Hits"}, {"description", "Big ones"}, {"color", "#FF0000"}},
         200,
         "Hits",
         "\"Big ones\"",
         "#FF0000"},
        {{{"name", "  "}}, 200, "  ", "null", "#22D3EE"},
        {{{"name", 5}, {"description", ""}, {"color", ""}}, 200, "5", "null", "#22D3EE"},
        {{{"name", Json::array()}, {"description", 7}, {"color", 7}}, 200, "[]", "null", "#22D3EE"},
        {{{"name", 0}}, 400, nullptr, nullptr, nullptr},
        {{{"name", false}}, 400, nullptr, nullptr, nullptr},
        {{{"name", nullptr}}, 400, nullptr, nullptr, nullptr},
        {{{"name", ""}}, 400, nullptr, nullptr, nullptr},
        {Json::object(), 400, nullptr, nullptr, nullptr},
        {Json::array({"name"}), 400, nullptr, nullptr, nullptr},
        {nullptr, 400, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        ApiResponse r = call("POST", "/api/collections", {}, c.body);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(r.body.dump(), R"({"error":"Name is required"})");
            // Leaves before the checks on a created collection, because name, description and
            // color are null pointers in a refused case.
            continue;
        }
        EXPECT_EQ(keys_of(r.body),
                  (std::vector<std::string>{"id", "name", "description", "color", "created_at"}));
        EXPECT_EQ(r.body["name"], c.name);
        EXPECT_EQ(r.body["description"].dump(), c.description);
        EXPECT_EQ(r.body["color"], c.color);
    }
}

TEST_F(LibraryDbTest, CollectionMemberships) {
    int64_t a = insert_sound({.name = "A"});
    int64_t b = insert_sound({.name = "B"});
    // Written by SQL to get an early created_at, which the request cannot set. This one has id 1
    // and "Newer" has id 2, and the list shows the newer one first.
    sql("INSERT INTO collections (name, created_at) VALUES ('Older', '2024-01-01 00:00:00')");
    ASSERT_EQ(call("POST", "/api/collections", {}, {{"name", "Newer"}}).status, 200);

    // Adding the same sound twice leaves one membership.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call("POST", "/api/collections/2/sounds", {}, {{"soundId", a}}).body.dump(),
                  R"({"success":true})");
    // The id is read from the digits at the start of a text, so "2x" names sound 2. In the next
    // call the fraction is cut off and 2.7 is sound 2 as well, not 3.
    EXPECT_EQ(call("POST", "/api/collections/2/sounds", {}, {{"soundId", std::to_string(b) + "x"}}).status,
              200);
    EXPECT_EQ(call("POST", "/api/collections/1/sounds", {}, {{"soundId", b + 0.7}}).status, 200);

    // soundId values that give no id are refused instead of adding a NULL member.
    for (const Json& bad : {Json("abc"), Json(true), Json(0), Json(""), Json(nullptr), Json::array()}) {
        SCOPED_TRACE(bad.dump());
        ApiResponse r = call("POST", "/api/collections/1/sounds", {}, {{"soundId", bad}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body.dump(), R"({"error":"soundId is required"})");
    }
    EXPECT_EQ(call("POST", "/api/collections/1/sounds", {}, Json::array()).status, 400);
    // SQLite allows a NULL in a reference column, so the foreign key alone would let such a member
    // in. The refusal has to come before the insert, and this looks for rows that slipped through.
    EXPECT_EQ(query_rows(state->db, "SELECT * FROM collection_sounds WHERE sound_id IS NULL")->size(), 0u);

    // The foreign keys are enforced.
    EXPECT_EQ(call("POST", "/api/collections/1/sounds", {}, {{"soundId", 99}}).body.dump(),
              R"({"error":"FOREIGN KEY constraint failed"})");
    EXPECT_EQ(call("POST", "/api/collections/abc/sounds", {}, {{"soundId", a}}).status, 500);

    ApiResponse list = call("GET", "/api/collections");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.body["collections"].size(), 2u);
    const Json& newest = list.body["collections"][0];
    EXPECT_EQ(keys_of(newest),
              (std::vector<std::string>{"id", "name", "description", "color", "created_at", "sound_count"}));
    EXPECT_EQ(newest["name"], "Newer");
    // "Newer" holds sounds a and b, with the repeated adding of a counted once. "Older" holds only
    // b.
    EXPECT_EQ(newest["sound_count"], 2);
    EXPECT_EQ(list.body["collections"][1]["sound_count"], 1);

    EXPECT_EQ(call("DELETE", "/api/collections/2/sounds/" + std::to_string(a)).body.dump(),
              R"({"success":true})");
    // Taking out something that is not a member also answers with success, and the count below
    // shows that the remaining member was left alone.
    EXPECT_EQ(call("DELETE", "/api/collections/2/sounds/abc").body.dump(), R"({"success":true})");
    EXPECT_EQ(call("GET", "/api/collections").body["collections"][0]["sound_count"], 1);

    // Deleting a sound removes its memberships.
    sql("DELETE FROM sounds WHERE id = " + std::to_string(b));
    EXPECT_EQ(call("GET", "/api/collections").body["collections"][0]["sound_count"], 0);
}

// ---------------------------------------------------------------- smart collections

TEST_F(LibraryDbTest, SmartCollections) {
    // The counts below follow from these rows. Zero is kept out of "short" by its duration of 0,
    // Pad is the only long and cinematic one, and its date of 2020 keeps it out of "recent",
    // leaving 57 of 58. The 55 sounds with plays from 1 to 55 make up "popular", and the other
    // three are "unplayed".
    insert_sound({.name = "Tick", .duration = 0.4});
    insert_sound({.name = "Zero", .duration = 0});
    insert_sound(
        {.name = "Pad", .category = "Cinematic", .duration = 45, .created_at = "2020-01-01 00:00:00"});
    for (int i = 0; i < 55; ++i) insert_sound({.name = "Played", .duration = 3, .times_played = i + 1});

    ApiResponse list = call("GET", "/api/smart-collections");
    ASSERT_EQ(list.status, 200);
    std::vector<std::string> summary;
    for (const auto& c : list.body["collections"])
        summary.push_back(c["id"].get<std::string>() + "=" + std::to_string(c["count"].get<int64_t>()));
    EXPECT_EQ(summary, (std::vector<std::string>{"short=1", "long=1", "popular=55", "recent=57", "unplayed=3",
                                                 "cinematic=1"}));
    EXPECT_EQ(
        list.body["collections"][0].dump(),
        R"({"id":"short","name":"Quick Hits","description":"Under 2 seconds","icon":"zap",)"
        R"("query":"SELECT * FROM sounds WHERE duration < 2 AND duration > 0 ORDER BY duration ASC","count":1})");

    ApiResponse popular = call("GET", "/api/smart-collections", {{"id", "popular"}});
    ASSERT_EQ(popular.status, 200);
    EXPECT_EQ(keys_of(popular.body),
              (std::vector<std::string>{"id", "name", "description", "icon", "query", "count", "sounds"}));
    // Asked for by its id, the collection is limited to 50 sounds and counts the ones it returns.
    // In the list above, the same collection counts all 55 that match.
    EXPECT_EQ(popular.body["count"], 50);
    ASSERT_EQ(popular.body["sounds"].size(), 50u);
    EXPECT_EQ(popular.body["sounds"][0]["times_played"], 55);
    EXPECT_EQ(popular.body["sounds"][0]["is_favorite"], false);  // Sound objects

    ApiResponse quick = call("GET", "/api/smart-collections", {{"id", "short"}});
    EXPECT_EQ(quick.body["sounds"][0]["name"], "Tick");

    // Ids are compared with their case, so "Short" is unknown and answers 404 rather than an empty
    // collection.
    EXPECT_EQ(call("GET", "/api/smart-collections", {{"id", "Short"}}).body.dump(),
              R"({"error":"Not found"})");
    EXPECT_EQ(call("GET", "/api/smart-collections", {{"id", "Short"}}).status, 404);
}

// Each count is its statement's, whatever the stored values: plays of no
// count, below zero, of a fraction, text or bytes; categories in and out
// of an entry's.
TEST_F(LibraryDbTest, SmartCollectionCountsAreTheirStatementsCounts) {
    const char* categories[] = {"Cinematic", "Transitions", "Foley", "cinematic"};
    for (int i = 0; i < 24; ++i)
        insert_sound({.name = "S" + std::to_string(i), .category = categories[i % 4], .duration = i * 1.5});
    // With 24 ids and a remainder by 8, each kind of value lands on three rows. In SQLite, NULL
    // satisfies no comparison, and text and blobs rank above every number, so a count that treated
    // these values as plain integers would differ from the one the statement gives.
    sql("UPDATE sounds SET times_played = CASE id % 8 WHEN 0 THEN NULL WHEN 1 THEN -1 WHEN 2 THEN 'many' "
        "WHEN 3 THEN x'00' WHEN 4 THEN 2.5 WHEN 5 THEN 3 ELSE 0 END");
    ApiResponse list = call("GET", "/api/smart-collections");
    ASSERT_EQ(list.status, 200);
    for (const auto& c : list.body["collections"]) {
        // Cuts the condition out of the statement the answer carries: "duration < 2 AND duration >
        // 0" remains of the one for "short". This relies on the exact beginning SELECT * FROM
        // sounds WHERE. A statement without ORDER BY would be kept to its end.
        std::string condition =
            c["query"].get<std::string>().substr(std::strlen("SELECT * FROM sounds WHERE "));
        condition = condition.substr(0, condition.find(" ORDER BY"));
        auto counted = query_rows(state->db, "SELECT COUNT(*) AS n FROM sounds WHERE " + condition);
        ASSERT_TRUE(counted.ok()) << counted.error();
        EXPECT_EQ(c["count"], counted->at(0)["n"]) << c["id"];
    }
}

// ---------------------------------------------------------------- settings

class SettingsTest : public CoreFixture {
protected:
    // Reads the raw bytes, not parsed JSON, so indentation and key order can be checked. The path
    // is looked up at each call, because some tests change settings_path.
    std::string settings_file() { return read_file(state->paths.settings_path); }
};

TEST_F(SettingsTest, SavedBytesKeepKeyOrder) {
    EXPECT_EQ(call("GET", "/api/settings").body.dump(), "{}");

    // The body is parsed from text so that its keys come in a known order, which the file must
    // repeat. The file has an indent of two spaces and no line break at its end.
    ApiResponse first = call("PATCH", "/api/settings", {},
                             Json::parse(R"({"theme":"midnight","zoom":{"level":[1,2.5]},"a":true})"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(
        settings_file(),
        "{\n  \"theme\": \"midnight\",\n  \"zoom\": {\n    \"level\": [\n      1,\n      2.5\n    ]\n  },\n"
        "  \"a\": true\n}");

    // An existing key keeps its place and is replaced whole; new keys go last;
    // null is stored, not removed; text stays UTF-8.
    ApiResponse second = call("PATCH", "/api/settings", {},
                              Json::parse("{\"new\":\"caf\xC3\xA9\",\"zoom\":{\"x\":1},\"theme\":null}"));
    // Shows how a save merges: theme and zoom keep their places, zoom loses its old level because
    // values are not merged inside, and only "new" is added at the end.
    EXPECT_EQ(second.body.dump(), "{\"theme\":null,\"zoom\":{\"x\":1},\"a\":true,\"new\":\"caf\xC3\xA9\"}");
    EXPECT_EQ(settings_file(),
              "{\n  \"theme\": null,\n  \"zoom\": {\n    \"x\": 1\n  },\n  \"a\": true,\n  \"new\": "
              "\"caf\xC3\xA9\"\n}");
    EXPECT_EQ(call("GET", "/api/settings").body.dump(), second.body.dump());
    // The save writes to this sibling and renames it into place, so after a successful save it
    // must be gone.
    EXPECT_FALSE(std::filesystem::exists(state->paths.settings_path + ".tmp"));
}

TEST_F(SettingsTest, UnreadableFilesReadAsEmpty) {
    // Valid JSON that is no object counts as unreadable, just like broken text, text after the end
    // of the object, and a byte that is not UTF-8. The read answers with {} and not with an error.
    for (const char* content : {"[1,2]", "not json", "5", "null", "{\"a\":1} x", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(content);
        write_file(state->paths.settings_path, content);
        EXPECT_EQ(call("GET", "/api/settings").body.dump(), "{}");
    }
    write_file(state->paths.settings_path, "  {\"b\":1}\n\n");
    EXPECT_EQ(call("GET", "/api/settings").body.dump(), R"({"b":1})");

    // A body that is not an object rewrites the current content in pretty form.
    for (const Json& body : {Json(nullptr), Json::array({1})}) {
        EXPECT_EQ(call("PATCH", "/api/settings", {}, body).body.dump(), R"({"b":1})");
        EXPECT_EQ(settings_file(), "{\n  \"b\": 1\n}");
    }
    // With a file that reads as empty, the save starts from {} and the result holds only what the
    // body brought.
    write_file(state->paths.settings_path, "[1]");
    EXPECT_EQ(call("PATCH", "/api/settings", {}, {{"c", 2}}).body.dump(), R"({"c":2})");
}

TEST_F(SettingsTest, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
    // 100000 nested arrays: correct JSON in its syntax, but far past the depth that is accepted.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& content :
         {std::string("[1,2]"), std::string("{broken"), "{\"a\":" + deep + "}"}) {
        // Removes the copies kept by the round before, so that the counts below speak for this
        // content alone. rfind with position 0 tests only the start of the name.
        for (auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename().native().rfind("settings.json.unreadable-", 0) == 0)
                std::filesystem::remove(e);
        write_file(state->paths.settings_path, content);
        EXPECT_EQ(call("GET", "/api/settings").body.dump(), "{}");
        EXPECT_EQ(call("PATCH", "/api/settings", {}, {{"c", 2}}).body.dump(), R"({"c":2})");
        std::vector<std::string> kept;
        for (auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename().native().rfind("settings.json.unreadable-", 0) == 0)
                kept.push_back(read_file(e.path()));
        // Exactly one copy with the original bytes must exist after the first save. The read
        // before it does not have to keep anything, as nothing is overwritten until then.
        EXPECT_EQ(kept, std::vector<std::string>{content}) << content.substr(0, 20);
        // Once replaced by a readable file, later saves keep nothing more.
        call("PATCH", "/api/settings", {}, {{"d", 3}});
        size_t count = 0;
        for (auto& e : std::filesystem::directory_iterator(root))
            count += e.path().filename().native().rfind("settings.json.unreadable-", 0) == 0;
        EXPECT_EQ(count, 1u);
    }
}

// A value nested past the bound reads as its default; the others are kept.
TEST_F(SettingsTest, OverDeepValueReadsAsItsDefault) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    write_file(state->paths.settings_path, "{\"theme\":\"dark\",\"a\":" + deep + ",\"n\":{\"x\":[1]}}");
    // Only the value that is too deep is left out. The keys before and after it survive in their
    // order, so the reader must find the end of the nested value and go on from there.
    EXPECT_EQ(call("GET", "/api/settings").body.dump(), R"({"theme":"dark","n":{"x":[1]}})");
    EXPECT_EQ(call("PATCH", "/api/settings", {}, {{"c", 2}}).body.dump(),
              R"({"theme":"dark","n":{"x":[1]},"c":2})");
}

TEST_F(SettingsTest, ReplyCarriesWhatWasStored) {
    // The byte FF cannot occur in UTF-8. The reply must already show the replacement character
    // that goes into the file, or the caller would hold a value that the next read does not give
    // back.
    ApiResponse r = call("PATCH", "/api/settings", {}, {{"name", std::string("caf\xC3\xA9 \xFF end")}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["name"], "caf\xC3\xA9 \xEF\xBF\xBD end");
    EXPECT_EQ(call("GET", "/api/settings").body, r.body);
}

TEST_F(SettingsTest, EmptyObjectAndMissingFolder) {
    // Neither folder exists yet, so the save has to make both. An empty body changes nothing but
    // still writes the file.
    state->paths.settings_path = root + "/deeper/still/settings.json";
    EXPECT_EQ(call("PATCH", "/api/settings", {}, Json::object()).body.dump(), "{}");
    EXPECT_EQ(settings_file(), "{}");
}

TEST_F(SettingsTest, FileSystemFailuresAnswer500) {
    // An ordinary file in the place of a folder makes it impossible to create the settings file
    // below it. The failure has to arrive as a 500 with some text.
    write_file(root + "/plain-file", "x");
    state->paths.settings_path = root + "/plain-file/settings.json";
    ApiResponse r = call("PATCH", "/api/settings", {}, {{"a", 1}});
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.body["error"].get<std::string>().empty());

    // The rename over a folder fails, and the temporary sibling goes with it.
    state->paths.settings_path = root + "/folder.json";
    // The inner folder keeps the target from being empty. Here the temporary file can be written
    // and only the last step fails, so this case checks the cleaning up as well as the error.
    std::filesystem::create_directories(root + "/folder.json/inside");
    r = call("PATCH", "/api/settings", {}, {{"a", 1}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body["error"], "Is a directory");
    EXPECT_FALSE(std::filesystem::exists(root + "/folder.json.tmp"));
}

// What anyone can put at settings.json reads as {} at once, and the next
// save replaces it with a regular file; nothing waits on it or reads it.
TEST_F(SettingsTest, EntriesThatAreNotRegularFilesNeverBlockTheLoadOrTheSave) {
    for (const auto& entry : testing::hostile_entries(off_t(65) << 20)) {
        SCOPED_TRACE(entry.name);
        // Clears the settings file, its temporary sibling and copies kept aside by the round
        // before, so each entry is made at a free path.
        for (auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename().native().rfind("settings.json", 0) == 0)
                std::filesystem::remove(e.path());
        entry.make(state->paths.settings_path);
        auto core = state;
        // The results are shared and the lambda copies its pointers. If the time runs out, the
        // work may still be going on after the test has returned, and it must not write into
        // variables that are gone.
        auto load = std::make_shared<Json>();
        auto save = std::make_shared<Json>();
        ASSERT_TRUE(testing::finishes_within([core, load, save] {
            *load = dispatch_api(core, "GET", {"settings"}, {}, nullptr)->body;
            *save = dispatch_api(core, "PATCH", {"settings"}, {}, Json{{"a", 1}})->body;
        }));
        EXPECT_EQ(load->dump(), "{}");
        EXPECT_EQ(save->dump(), R"({"a":1})");
        // symlink_status looks at the entry itself. With a check that follows links, a link to a
        // regular file would pass although the save was meant to replace it.
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(state->paths.settings_path)));
        EXPECT_EQ(settings_file(), "{\n  \"a\": 1\n}");
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(state->paths.settings_path + ".tmp")));
    }
}

// A link planted at the temporary name is replaced, never written through:
// neither the file it names nor the settings file ends up as that link.
TEST_F(SettingsTest, APlantedLinkAtTheTemporaryNameIsNeverFollowed) {
    const std::string victim = root + "/victim.txt", absent = root + "/absent.txt";
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {{"link to a file", victim}, {"dangling link", absent}, {"link to /dev/zero", "/dev/zero"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again in each round, so that "keep" below proves this round's save left the file
        // alone.
        write_file(victim, "keep");
        // remove takes away a link itself and not what it points to; a leftover at this name would
        // make the creation of the next link fail.
        std::filesystem::remove(state->paths.settings_path + ".tmp");
        std::filesystem::create_symlink(c.target, state->paths.settings_path + ".tmp");
        ApiResponse r = call("PATCH", "/api/settings", {}, {{"a", 1}});
        EXPECT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(read_file(victim), "keep");
        // Writing through a dangling link would create the file it names, so the absence of that
        // file shows that the link was not followed.
        EXPECT_FALSE(std::filesystem::exists(absent));
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(state->paths.settings_path)));
        EXPECT_EQ(read_settings_file(state->paths.settings_path).dump(), R"({"a":1})");
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(state->paths.settings_path + ".tmp")));
    }
}

// Many keys: the file's order is kept, a repeated key keeps its first place
// and its last value, and a save changes only what its body names.
TEST_F(SettingsTest, ManyKeysKeepTheirOrder) {
    // The text holds 100001 entries for 100000 keys, because k7 comes a second time at the end.
    // The size in between also makes a merge that searches the whole object for each key painfully
    // slow.
    constexpr int kKeys = 100000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    text += "\"k7\": \"last\"}";
    write_file(state->paths.settings_path, text);
    Json loaded = call("GET", "/api/settings").body;
    ASSERT_EQ(loaded.size(), size_t(kKeys));
    EXPECT_EQ(loaded.begin().key(), "k0");
    EXPECT_EQ((++loaded.begin()).key(), "k1");
    EXPECT_EQ(loaded["k7"], "last");
    EXPECT_EQ(loaded["k99999"], 99999);

    // The existing k5 must be changed in its place, the sixth, while the unknown key goes to the
    // end and raises the size by one.
    Json saved = call("PATCH", "/api/settings", {}, {{"k5", "five"}, {"new", true}}).body;
    ASSERT_EQ(saved.size(), size_t(kKeys + 1));
    auto it = saved.begin();
    std::advance(it, 5);
    EXPECT_EQ(it.key(), "k5");
    EXPECT_EQ(*it, "five");
    EXPECT_EQ((--saved.end()).key(), "new");
    EXPECT_EQ(read_settings_file(state->paths.settings_path), saved);
}

TEST_F(SettingsTest, ConcurrentSavesLoseNothing) {
    // Each thread adds its own keys; read, merge, write and rename run as one
    // step, so every key survives and no save fails on the temporary file.
    constexpr int kThreads = 8, kSaves = 20;
    std::vector<std::thread> threads;
    // Failures are counted instead of asserted inside the threads and are judged once after they
    // have joined. The counter is atomic because several threads may raise it at the same time.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop goes on changing it while the threads run; by
        // reference, two threads could end up writing the same keys.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i) {
                std::string key =
                    std::string("k").append(std::to_string(t)).append("_").append(std::to_string(i));
                if (call("PATCH", "/api/settings", {}, {{key, i}}).status != 200) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // 8 threads with 20 keys each make 160. If two saves read the same old content, the later one
    // would drop the other's key and the number would be smaller, even though both had answered
    // 200.
    EXPECT_EQ(read_settings_file(state->paths.settings_path).size(), static_cast<size_t>(kThreads * kSaves));
}

}  // namespace
}  // namespace hm::core
