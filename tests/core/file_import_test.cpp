/*
 * Tests four ways of bringing audio into the library: a list of paths, bytes with a name, a file
 * from the downloads folder, and a whole folder synced in. The tests drive them through API calls
 * or directly, then compare the answers with the rows in `sounds` and the files on disk. Kill
 * tests repeat an import from a fresh start, stop it at successive steps and check that rows and
 * files still agree after the startup sweep. The last tests run one batch with one worker and with
 * eight and expect equal results. The worker count is shared by the whole process, so a test that
 * changes it sets it back to 0.
 */
#include "core/import/file_import.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/archive/leftovers.h"
#include "core/archive/library_archive.h"
#include "core/base/import_pool.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "tests/core/import_fixture.h"
#include "tests/core/kill_harness.h"

using namespace hm::core;
using hm::test::LibraryTest;
using hm::test::make_mp3;
using hm::test::read_file;
using hm::test::write_file;

namespace {

// Adds a shortcut for imports by path to the library fixture; kill, merge and folder sync tests
// use the same fixture.
class FileImportTest : public LibraryTest {
protected:
    // A batch answers 200 even when files in it fail: each file's outcome stands in "results", in
    // the order of the list. The status is checked with EXPECT, so on another status the caller
    // still goes on with whatever the body holds.
    Json import_paths(const std::vector<std::string>& list) {
        auto answer = call("POST", "/api/import/paths", Json{{"paths", list}});
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body["results"];
    }
};

// The order of the list decides the outcome here: the first file takes the plain name, its byte
// copy is then a duplicate, and the third has the same name but other bytes, so it gets a number.
TEST_F(FileImportTest, ImportsSkipsDuplicatesAndNumbersTakenNames) {
    // The two "Door Slam.mp3" files lie in separate source folders because one folder could not
    // hold both. The tones of 440 and 880 make their bytes differ.
    const std::string first = path_in("in/a/Door Slam.mp3");
    const std::string same_bytes = path_in("in/b/copy of it.mp3");
    const std::string other_bytes = path_in("in/c/Door Slam.mp3");
    make_mp3(first, 440, 2.0);
    std::filesystem::create_directories(path_in("in/b"));
    std::filesystem::copy_file(first, same_bytes);
    make_mp3(other_bytes, 880, 2.0);

    Json results = import_paths({first, same_bytes, other_bytes});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], (Json{{"originalName", "Door Slam.mp3"},
                                {"displayName", "Door Slam"},
                                {"category", "Cinematic"},
                                {"status", "imported"}}));
    EXPECT_EQ(results[1]["status"], "skipped");
    EXPECT_EQ(results[1]["error"], "Already in Hollowmere");
    EXPECT_EQ(results[2]["status"], "imported");

    // Stored files go into a folder named after their category. The third file's name is taken
    // there, so "Door Slam.mp3" becomes "Door Slam-1.mp3", with the number before the extension.
    const std::string folder = paths().library_dir + "/Cinematic/";
    EXPECT_EQ(read_file(folder + "Door Slam.mp3"), read_file(first));
    EXPECT_EQ(read_file(folder + "Door Slam-1.mp3"), read_file(other_bytes));

    // Ids follow the imports that succeeded: the first file is row 1 and the third is row 2, as
    // the skipped copy between them used up no id.
    auto sounds = call("GET", "/api/sounds/1").body;
    EXPECT_EQ(sounds["name"], "Door Slam");
    EXPECT_EQ(sounds["filename"], "Door Slam.mp3");
    EXPECT_EQ(sounds["filepath"], folder + "Door Slam.mp3");
    EXPECT_EQ(sounds["category"], "Cinematic");
    EXPECT_EQ(sounds["subcategory"], nullptr);
    EXPECT_EQ(sounds["tags"], Json::array());
    EXPECT_EQ(sounds["description"], "");
    EXPECT_NEAR(sounds["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(sounds["file_size"], std::filesystem::file_size(first));
    // The waveform is stored as 200 points whatever the length of the sound. Point 10 lies near
    // the start of a steady tone, so a value close to zero would mean the audio was not really
    // decoded.
    ASSERT_EQ(sounds["waveform_data"].size(), 200u);
    EXPECT_GT(sounds["waveform_data"][10].get<double>(), 0.1);
    EXPECT_EQ(call("GET", "/api/sounds/2").body["filename"], "Door Slam-1.mp3");

    // Inside the library folder: skipped without a look at the file.
    Json again = import_paths({folder + "Door Slam.mp3", paths().library_dir + "/Other/nothing.mp3"});
    // The second path names no existing file. Had it been opened, the answer would be "No such
    // file or directory", so this message shows that the place of the path is tested before the
    // file.
    for (const auto& r : again) EXPECT_EQ(r["error"], "Already in Hollowmere") << r.dump();
}

TEST_F(FileImportTest, RefusalsAndErrors) {
    // A missing body, a missing list, a string in place of a list and a list without strings are
    // refused as a whole with 400. Failures of single files are reported inside a 200 answer
    // instead.
    for (const Json& body :
         {Json(nullptr), Json::object(), Json{{"paths", "x.mp3"}}, Json{{"paths", {1, 2}}}}) {
        auto answer = call("POST", "/api/import/paths", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.body, (Json{{"error", "No files provided"}}));
    }
    // The extension is matched without regard to case and stored in lower case, while the rest of
    // the name keeps its capitals: "LOUD BEEP.MP3" becomes "LOUD BEEP.mp3".
    const std::string upper = path_in("in/LOUD BEEP.MP3");
    make_mp3(upper, 300);
    struct Case {
        std::string path;
        std::string status;
        std::string error;
    } cases[] = {
        // The file is read first: a file that cannot be read reports why.
        {path_in("in/missing.wav"), "error", "No such file or directory"},
        {path_in("in/no-extension"), "error", "No such file or directory"},
        {path_in("in/missing.mp3"), "error", "No such file or directory"},
        {path_in("in"), "error", "Is a directory"},
        {path_in("in/folder.mp3"), "error", "Is a directory"},
        {path_in("in/present.wav"), "error", "Unsupported file type: .wav"},
        {path_in("in/present"), "error", "Unsupported file type: none"},
        {upper, "imported", ""},
    };
    // The table above holds just path strings, so these entries can be made after it, but they
    // must exist before the loop. They pair with the missing ones: present.wav fails for its type,
    // missing.wav for not being there.
    std::filesystem::create_directories(path_in("in/folder.mp3"));
    write_file(path_in("in/present.wav"), "RIFF");
    write_file(path_in("in/present"), "data");
    for (const auto& c : cases) {
        // Each path goes in a batch of its own, so element 0 is its result and no case can affect
        // another's duplicate scan within one batch.
        Json r = import_paths({c.path})[0];
        EXPECT_EQ(r["originalName"], path_basename(c.path));
        EXPECT_EQ(r["status"], c.status) << c.path;
        if (c.error.empty())
            EXPECT_FALSE(r.contains("error")) << r.dump();
        else
            EXPECT_EQ(r["error"], c.error) << c.path;
    }
    // One row's name and category are joined into a single text, since `scalar` returns one value.
    // The refused cases before it must have left no earlier row for it to pick up.
    EXPECT_EQ(scalar("SELECT filename || ' ' || category FROM sounds"), "LOUD BEEP.mp3 UI / Digital");
}

TEST_F(FileImportTest, FailedInsertLeavesNoFileBehind) {
    // The trigger makes SQLite refuse the new row and hand back the text given to RAISE, which
    // must reach the result's "error" unchanged.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON sounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const std::string src = path_in("in/whoosh.mp3");
    make_mp3(src, 500);
    Json r = import_paths({src})[0];
    EXPECT_EQ(r["status"], "error");
    EXPECT_EQ(r["error"], "refused by test");
    // The category folder exists but holds nothing, so the import had got as far as making the
    // folder and cleaned up after the refused row. The emptiness test counts hidden files too, so
    // a leftover temporary file would fail it.
    const std::string folder = paths().library_dir + "/Transitions";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The stored size picks the candidates, and the bytes of their files then decide. Both halves are
// needed: a matching size alone must not skip a file, and a row with a wrong size is not found
// even when the bytes match.
TEST_F(FileImportTest, DuplicateScanLooksOnlyAtRowsOfTheSameSize) {
    const std::string src = path_in("in/glitch.mp3");
    make_mp3(src, 700);
    const auto size = std::filesystem::file_size(src);
    // A row of the same size whose file is gone, and a row whose stored size
    // differs but whose file holds the very bytes: neither is a duplicate.
    const std::string elsewhere = path_in("kept/glitch copy.mp3");
    std::filesystem::create_directories(path_in("kept"));
    std::filesystem::copy_file(src, elsewhere);
    // path_in("gone.mp3") is never created, so this row passes the size test and then has no bytes
    // to compare. That must count as no match, not as a failed import.
    exec("INSERT INTO sounds (name, filename, filepath, category, file_size) VALUES ('gone', 'gone.mp3', '" +
         path_in("gone.mp3") + "', 'X', " + std::to_string(size) + ")");
    exec(
        "INSERT INTO sounds (name, filename, filepath, category, file_size) VALUES ('moved', 'moved.mp3', '" +
        elsewhere + "', 'X', 1)");
    // This import adds a row with the true size. The next line then offers the separate copy,
    // which matches that new row and is skipped, though the row 'moved' that points at the copy
    // itself still does not match.
    EXPECT_EQ(import_paths({src})[0]["status"], "imported");
    // Once stored with its size, the same bytes are found.
    EXPECT_EQ(import_paths({elsewhere})[0]["status"], "skipped");
}

// Two threads import different bytes under one name into the same core. Choosing a free name and
// taking it must act as one step, or both would settle on "Crowd Cheer.mp3" and one would fail or
// overwrite the other.
TEST_F(FileImportTest, BytesImportAndConcurrentImportsKeepNamesApart) {
    const std::string a = path_in("in/a.mp3"), b = path_in("in/b.mp3");
    make_mp3(a, 200);
    make_mp3(b, 210);
    const std::string bytes_a = read_file(a), bytes_b = read_file(b);
    FileImportResult ra, rb;
    // Each thread writes a result of its own, and these are read after both joins, so the test
    // itself shares nothing unguarded.
    std::thread ta([&] { ra = import_local_file(*core_, bytes_a, "Crowd Cheer.mp3"); });
    std::thread tb([&] { rb = import_local_file(*core_, bytes_b, "Crowd Cheer.mp3"); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.status, hm::core::ImportOutcome::Imported) << ra.error.value_or("");
    EXPECT_EQ(rb.status, hm::core::ImportOutcome::Imported) << rb.error.value_or("");
    const std::string folder = paths().library_dir + "/Realistic/";
    // Either thread may win the plain name, so the two files are compared as a set and not name by
    // name.
    std::set<std::string> contents = {read_file(folder + "Crowd Cheer.mp3"),
                                      read_file(folder + "Crowd Cheer-1.mp3")};
    EXPECT_EQ(contents, (std::set<std::string>{bytes_a, bytes_b}));
    // The name is new but the bytes are not: duplicates are found by content, also when the import
    // is given bytes and not a path.
    EXPECT_EQ(import_local_file(*core_, bytes_a, "again.mp3").status, hm::core::ImportOutcome::Skipped);
}

// Covers the import of a finished download, which takes one file per request and moves it into the
// library, so a success leaves nothing in the downloads folder.
class ImportLocalTest : public LibraryTest {
protected:
    // Returns the whole answer without checking it, since here a failure shows in the HTTP status
    // and not in a list of results.
    ApiResponse add(const Json& body) { return call("POST", "/api/sounds/import-local", body); }
};

TEST_F(ImportLocalTest, AddsADownloadUnderAFreeNameAndRemovesIt) {
    const std::string download = paths().downloads_dir + "/glass-break_02.wav";
    // The helper writes MP3, so ffmpeg turns a temporary one into a real WAV. This route accepts
    // that type, while the import by paths refuses it.
    make_mp3(paths().downloads_dir + "/tmp.mp3", 440);
    ASSERT_TRUE(run_checked("ffmpeg",
                            {"-v", "error", "-i", paths().downloads_dir + "/tmp.mp3", "-y", download},
                            std::nullopt, false)
                    .ok());
    std::filesystem::remove(paths().downloads_dir + "/tmp.mp3");
    // Read before the request, because a successful import removes the download and nothing would
    // be left to compare with.
    const std::string bytes = read_file(download);
    // Another category's row already holds the plain name: the database is
    // asked too, so the import takes the next name rather than failing.
    exec(
        "INSERT INTO sounds (name, filename, filepath, category) VALUES ('x', 'glass-break-02.wav', '/x', "
        "'Foley')");

    auto answer = add(Json{{"filePath", download}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["success"], true);
    const Json& sound = answer.body["sound"];
    // Two names come from "glass-break_02": the display name turns hyphen and underscore into
    // spaces, the file name turns the underscore into a hyphen. The number for the taken name goes
    // into the file name alone.
    EXPECT_EQ(sound["name"], "glass break 02");
    EXPECT_EQ(sound["filename"], "glass-break-02-1.wav");
    EXPECT_EQ(sound["category"], "Cinematic");
    EXPECT_EQ(sound["subcategory"], "Epic");
    EXPECT_NEAR(sound["duration"].get<double>(), 1.0, 0.1);
    EXPECT_EQ(sound["waveform_data"].size(), 200u);
    EXPECT_FALSE(std::filesystem::exists(download));
    EXPECT_EQ(read_file(sound["filepath"].get<std::string>()), bytes);
}

// Letters of four bytes each: the name is cut to bytes before a copy's
// number is added, so the number survives and the second copy finds a name.
TEST_F(ImportLocalTest, LongNamesTakeNumberedCopiesWithin255Bytes) {
    // 70 letters of four bytes make 280 bytes, past the limit of 255 before the extension is
    // added.
    std::string title;
    for (int i = 0; i < 70; ++i) title += "\xF0\xA0\x80\x8B";
    std::vector<std::string> names;
    for (int copy = 0; copy < 2; ++copy) {
        const std::string download = paths().downloads_dir + "/take" + std::to_string(copy) + ".mp3";
        // The pitch changes with the copy, 440 and then 540, so the second file has other bytes
        // and competes for the name.
        make_mp3(download, 440 + 100 * copy, 0.3);
        auto answer = add(Json{{"filePath", download}, {"fileName", title + ".mp3"}});
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        const std::string name = answer.body["sound"]["filename"];
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(std::filesystem::is_regular_file(answer.body["sound"]["filepath"].get<std::string>()));
        names.push_back(name);
    }
    // The last four bytes, ".mp3", are taken off and "-1.mp3" put on, so the second name is two
    // bytes longer than the first. Both must fit in 255, which means the first cut already leaves
    // room: at most 253 bytes, or 62 whole letters with the extension.
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + "-1.mp3");
}

TEST_F(ImportLocalTest, RefusalsAndFailedInsert) {
    hm::test::write_file(paths().downloads_dir + "/notes.txt", "x");
    // The file is really there, so the refusal of the "/../" path below comes from where it leads
    // and not from a missing file, which would answer 400 "File not found".
    hm::test::write_file(paths().root + "/outside.mp3", "x");
    struct Case {
        Json body;
        uint16_t status;
        std::string error;
    } cases[] = {
        {Json::object(), 400, "File path required"},
        {Json{{"filePath", ""}}, 400, "File path required"},
        {Json{{"filePath", paths().downloads_dir + "/../outside.mp3"}}, 500,
         "Path escapes allowed directory"},
        {Json{{"filePath", paths().downloads_dir + "/none.mp3"}}, 400, "File not found"},
        {Json{{"filePath", paths().downloads_dir + "/notes.txt"}}, 500, "Unsupported file type: .txt"},
    };
    for (const auto& c : cases) {
        auto answer = add(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump();
        EXPECT_EQ(answer.body, (Json{{"error", c.error}})) << c.body.dump();
    }

    // With the row refused, the download must still be in its place and the category folder empty.
    // The user's file may go only after the library holds both the row and the file, otherwise a
    // failed import would lose it.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON sounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const std::string download = paths().downloads_dir + "/thunder.mp3";
    make_mp3(download, 100);
    auto answer = add(Json{{"filePath", download}, {"fileName", "Big Thunder.mp3"}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body["error"], "refused by test");
    EXPECT_TRUE(std::filesystem::exists(download));
    EXPECT_TRUE(std::filesystem::is_empty(paths().library_dir + "/Ambience"));
}

}  // namespace

// Every visible file of the library folder, with its bytes.
static std::map<std::string, std::string> library_files(const std::string& library) {
    // Names that start with a dot are left out because an import writes under a hidden name first.
    // After a kill such a file may be half written, and that is allowed until the sweep has run.
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(library))
        if (e.is_regular_file() && e.path().filename().native()[0] != '.')
            out[e.path().native()] = read_file(e.path());
    return out;
}

// What the next start sees after a kill: the start's sweep has run, every
// row names a whole file with bytes of one of the sources, and every file in
// the library folder, hidden or not, is named by a row.
static void expect_rows_and_files_agree(const DataPaths& paths, const std::set<std::string>& sources,
                                        int step) {
    // Opens the library with a new core and connection, as a fresh start would, so that it sees
    // what reached the disk and nothing held in memory.
    auto core = std::make_shared<CoreState>();
    core->paths = paths;
    core->db = hm::core::open_library_db(paths.db_path).value();
    // The sweep is given a time one hour ahead, so that files the killed run wrote a moment ago do
    // not count as too recent to be cleaned up.
    sweep_leftovers(*core, std::chrono::system_clock::now() + std::chrono::hours(1));
    std::set<std::string> named;
    sqlite3_stmt* stmt = nullptr;
    // An ASSERT macro leaves the function with a plain return, so this helper has to return void.
    ASSERT_EQ(sqlite3_prepare_v2(core->db, "SELECT filepath FROM sounds", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "step " << step << ": " << path;
        EXPECT_EQ(sources.count(read_file(path)), 1u) << "step " << step << ": " << path;
        named.insert(path);
    }
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(stmt);
    sqlite3_close(core->db);
    // The loop above went from rows to files; this one goes from files to rows, so an orphan fails
    // too. Paths are compared as text, so a row must hold the path exactly as the folder walk
    // spells it.
    for (auto& e : std::filesystem::recursive_directory_iterator(paths.library_dir)) {
        if (e.is_directory()) continue;
        EXPECT_EQ(named.count(e.path().native()), 1u) << "step " << step << ": " << e.path();
    }
}

// The checks after each kill run in a fixed order: first the raw state on disk, then the agreement
// of rows and files. The second check runs the sweep, which could otherwise hide a half-written
// visible file.
TEST_F(FileImportTest, KilledAtEachWriteAndRenameLeavesOnlyWholeFiles) {
    const std::string src = path_in("in/Door Slam.mp3"), twin = path_in("in/twin.mp3"),
                      other = path_in("in/other.mp3");
    make_mp3(src, 300, 2.0);
    std::filesystem::copy_file(src, twin);
    make_mp3(other, 600, 1.0);
    const std::string bytes = read_file(src);
    const std::set<std::string> sources = {bytes, read_file(other)};
    set_import_workers(3);
    // Puts the library back to empty before a run, so that each one takes the same steps. The
    // sources need no renewal, as an import by paths copies them.
    auto prepare = [&] {
        exec("DELETE FROM sounds");
        std::filesystem::remove_all(paths().library_dir);
        std::filesystem::create_directories(paths().library_dir);
    };
    // The run opens its own core and connection, so the fixture's connection takes no part in the
    // interrupted work and can read the rows afterwards.
    auto operation = [&] {
        auto core = std::make_shared<CoreState>();
        core->paths = paths();
        core->db = hm::core::open_library_db(paths().db_path).value();
        auto answer = import_file_paths(*core, Json{{"paths", {src, twin, other}}});
        // `src` stands before its twin, so it must be the one imported even when a worker finishes
        // the twin first.
        return answer.ok() && answer.value().body["results"][0]["status"] == "imported";
    };
    int steps = hm::core::testing::kill_at_each_step(prepare, operation, [&](int step) {
        for (const auto& [path, content] : library_files(paths().library_dir))
            EXPECT_EQ(sources.count(content), 1u) << "step " << step << ": " << path;
        std::string stored = scalar("SELECT filepath FROM sounds WHERE filename = 'Door Slam.mp3'");
        // A row is first stored with a hidden ".hm-" path and gets its final path after the
        // rename. A kill between these steps may leave the hidden path, which the sweep settles; a
        // final path must already lead to the complete file.
        if (stored != "(no row)" && stored.find("/.hm-") == std::string::npos) {
            EXPECT_EQ(read_file(stored), bytes) << "step " << step;
        }
        expect_rows_and_files_agree(paths(), sources, step);
    });
    set_import_workers(0);
    // Three copies, the row, the rename and the row's final name, twice.
    EXPECT_GE(steps, 9);
    // After the last run the sound is there under its own name.
    EXPECT_EQ(scalar("SELECT filename FROM sounds ORDER BY id"), "Door Slam.mp3");
    // Three paths give two rows, because the twin has the same bytes as `src` and is skipped.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sounds"), "2");
}

TEST_F(ImportLocalTest, KilledAtEachStepLeavesRowsAndFilesAgreeing) {
    const std::string download = paths().downloads_dir + "/rain.mp3";
    make_mp3(path_in("rain.mp3"), 350);
    const std::set<std::string> sources = {read_file(path_in("rain.mp3"))};
    // The download is put back each time, since a run that succeeds removes it. A run killed early
    // leaves it in place, hence the option to overwrite.
    auto prepare = [&] {
        exec("DELETE FROM sounds");
        std::filesystem::remove_all(paths().library_dir);
        std::filesystem::create_directories(paths().library_dir);
        std::filesystem::copy_file(path_in("rain.mp3"), download,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    auto operation = [&] {
        auto core = std::make_shared<CoreState>();
        core->paths = paths();
        core->db = hm::core::open_library_db(paths().db_path).value();
        // The download itself may or may not survive a kill, and the check does not look at it. It
        // compares the library's rows and files with the bytes kept in path_in("rain.mp3").
        auto answer = import_download_to_library(*core, Json{{"filePath", download}});
        return answer.ok() && answer.value().status == 200;
    };
    int steps = hm::core::testing::kill_at_each_step(
        prepare, operation, [&](int step) { expect_rows_and_files_agree(paths(), sources, step); });
    EXPECT_GE(steps, 4);
    EXPECT_EQ(scalar("SELECT filename FROM sounds"), "rain.mp3");
}

// A merge gives up its unpack folder: files are moved, not copied, on three
// workers at once.
TEST_F(FileImportTest, MergeKilledAtEachStepLeavesRowsAndFilesAgreeing) {
    // `kept` is the master copy and `unpacked` is what the merge uses up. The source bytes are
    // read from `kept`, because the files in `unpacked` move away during a run.
    const std::string kept = path_in("kept"), unpacked = path_in("unpacked");
    make_mp3(kept + "/a/hit.mp3", 610, 0.5);
    make_mp3(kept + "/b/hit.mp3", 620, 0.5);
    make_mp3(kept + "/roar.mp3", 630, 0.5);
    const std::set<std::string> sources = {read_file(kept + "/a/hit.mp3"), read_file(kept + "/b/hit.mp3"),
                                           read_file(kept + "/roar.mp3")};
    set_import_workers(3);
    auto prepare = [&] {
        exec("DELETE FROM sounds");
        std::filesystem::remove_all(paths().library_dir);
        std::filesystem::create_directories(paths().library_dir);
        // A killed merge leaves some files moved and others not, so the folder is removed and
        // copied afresh instead of being topped up.
        std::filesystem::remove_all(unpacked);
        std::filesystem::copy(kept, unpacked, std::filesystem::copy_options::recursive);
    };
    auto operation = [&] {
        auto core = std::make_shared<CoreState>();
        core->paths = paths();
        core->db = hm::core::open_library_db(paths().db_path).value();
        FolderSyncOptions merge;
        merge.move_files = true;
        // Two of the three files are added. A folder sync does not number a taken name as an
        // import by paths does: the second "hit.mp3" is passed over, which leaves one "hit.mp3"
        // and "roar.mp3".
        return sync_library_folder(core, unpacked, merge) == 2;
    };
    int steps = hm::core::testing::kill_at_each_step(
        prepare, operation, [&](int step) { expect_rows_and_files_agree(paths(), sources, step); });
    set_import_workers(0);
    EXPECT_GE(steps, 6);
    EXPECT_EQ(scalar("SELECT group_concat(filename, ' ') FROM sounds"), "hit.mp3 roar.mp3");
}

TEST_F(FileImportTest, LongNamesInAnyScriptStayWithin255Bytes) {
    // Builds names by bytes: 100 CJK characters of three bytes make 300, 150 Cyrillic letters of
    // two make 300, 70 emoji of four make 280, and 120 letters with two marks, five bytes each,
    // make 600. All pass 255 before the extension.
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string names[] = {
        repeat("\xE9\x9F\xB3", 100) + ".mp3",       // 100 CJK characters
        repeat("\xD0\x96", 150) + ".mp3",           // 150 Cyrillic letters
        repeat("\xF0\x9F\x94\x8A", 70) + " x.mp3",  // emoji
        repeat("e\xCC\x81\xCC\xA3", 120) + ".mp3",  // letters with two combining marks
        repeat("a", 300) + ".mp3",
    };
    make_mp3(path_in("in/tone.mp3"), 300, 0.2);
    // Trailing bytes make each copy a different file to the duplicate scan.
    std::string bytes = read_file(path_in("in/tone.mp3"));
    for (const auto& name : names) {
        // The same name twice: the second is a numbered copy.
        for (int copy = 0; copy < 2; ++copy) {
            bytes.push_back('\0');
            FileImportResult r = import_local_file(*core_, bytes, name);
            ASSERT_EQ(r.status, hm::core::ImportOutcome::Imported) << r.error.value_or("");
        }
    }
    std::vector<std::string> stored;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(core_->db, "SELECT filename, filepath FROM sounds", -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string filename = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        std::string filepath = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        // Three things can go wrong with a cut: the name stays too long, it ends inside a
        // character, which valid_utf8 would show by changing the text, or the row and the file on
        // disk get different names.
        EXPECT_LE(filename.size(), 255u);
        EXPECT_EQ(valid_utf8(filename), filename);
        EXPECT_TRUE(std::filesystem::is_regular_file(filepath)) << filename;
        stored.push_back(filename);
    }
    sqlite3_finalize(stmt);
    // Five names with two copies each. The indexes used below rely on this count.
    ASSERT_EQ(stored.size(), 10u);
    // The rows are taken in pairs, a plain name and then its numbered copy. That the copy keeps
    // the entire stem shows that room for the number was left when the first name was cut.
    for (size_t i = 0; i < stored.size(); i += 2) {
        std::string stem = stored[i].substr(0, stored[i].size() - 4);
        EXPECT_EQ(stored[i + 1], stem + "-1.mp3");
    }
    // A cut never separates a letter from its combining marks.
    const std::string cluster = nfkc("e\xCC\x81\xCC\xA3");
    // Index 6 is the first copy of the fourth name, the letters with two marks. NFKC joins the
    // lower mark to the letter but leaves the acute as a character of its own, so a cut at a
    // character boundary could still drop it. The bytes just before ".mp3" must therefore be one
    // complete cluster.
    EXPECT_EQ(stored[6].substr(stored[6].size() - 4 - cluster.size(), cluster.size()), cluster);
}

// Runs `work` on a thread of its own and waits for it with a guard far
// beyond its need; a FIFO that blocked it is opened for writing to free it.
template <typename Work>
static auto finishes_without_blocking(const std::vector<std::string>& fifos, Work work) {
    // The work needs a thread of its own so that this one can give up waiting. Leaving without
    // freeing a blocked worker would not help, since the future of std::async waits for its task
    // when destroyed.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the import blocked on a file that is not a regular file";
        // A reader stuck opening the FIFO is released once a writer appears, and closing at once
        // gives it an end of file. With O_NONBLOCK the open fails instead of hanging when no
        // reader waits; close then gets -1 and does nothing.
        for (const auto& f : fifos) ::close(::open(f.c_str(), O_WRONLY | O_NONBLOCK));
    }
    return done.get();
}

// The names end in an accepted extension, so the kind of file has to be tested. Opening a FIFO
// with no writer blocks, and /dev/zero never ends, so either one could stop an import for good.
TEST_F(FileImportTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    std::filesystem::create_directories(path_in("in"));
    const std::string fifo = path_in("in/pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path_in("in/z.mp3"));
    std::filesystem::create_symlink(fifo, path_in("in/to pipe.mp3"));
    // The link is followed: one that leads nowhere reports a missing file, while the link to the
    // FIFO is judged by the FIFO.
    std::filesystem::create_symlink(path_in("in/nowhere.mp3"), path_in("in/dangling.mp3"));
    struct Case {
        std::string path, error;
    } cases[] = {
        {path_in("in/z.mp3"), "Not a regular file"},
        {fifo, "Not a regular file"},
        {path_in("in/to pipe.mp3"), "Not a regular file"},
        {path_in("in/dangling.mp3"), "No such file or directory"},
    };
    std::vector<std::string> list;
    for (const auto& c : cases) list.push_back(c.path);
    Json results = finishes_without_blocking({fifo}, [&] { return import_paths(list); });
    // An ASSERT, because the loop below indexes the results by the position of the case.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(results[i]["status"], "error") << cases[i].path;
        EXPECT_EQ(results[i]["error"], cases[i].error) << cases[i].path;
    }

    // A download and a merged folder meet the same test.
    const std::string download_fifo = paths().downloads_dir + "/feed.mp3";
    ASSERT_EQ(::mkfifo(download_fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", paths().downloads_dir + "/zero.wav");
    for (const std::string& download : {download_fifo, paths().downloads_dir + "/zero.wav"}) {
        auto answer = finishes_without_blocking({download_fifo}, [&] {
            return call("POST", "/api/sounds/import-local", Json{{"filePath", download}});
        });
        EXPECT_EQ(answer.status, 500) << download;
        EXPECT_EQ(answer.body, (Json{{"error", "Not a regular file"}})) << download;
        // symlink_status looks at the entry itself, so this holds for the FIFO and for the link
        // alike: a refused download is not removed.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(download)));
    }
    EXPECT_EQ(finishes_without_blocking({fifo}, [&] { return sync_library_folder(core_, path_in("in")); }),
              0);

    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sounds"), "0");
    // The walk includes hidden names, so a temporary file left by one of the refusals would fail
    // here. Empty category folders are allowed.
    for (auto& e : std::filesystem::recursive_directory_iterator(paths().library_dir))
        EXPECT_TRUE(e.is_directory()) << e.path();
}

// A name taken by a link that points nowhere is taken all the same: the
// import chooses the next name and leaves the link and its target alone.
TEST_F(FileImportTest, ALinkPointingNowhereHoldsItsName) {
    // The target is never created, so the link dangles throughout the test.
    const std::string target = path_in("elsewhere/planted.mp3");
    // The failure text is returned in place of a name, so a mismatch prints why the import failed.
    struct Case {
        std::string folder, taken, expected;
        std::function<std::string()> run;  // the stored file name, or the failure
    } cases[] = {
        {"Cinematic", "Door Slam.mp3", "Door Slam-1.mp3",
         [&] {
             make_mp3(path_in("in/Door Slam.mp3"), 420);
             Json r = import_paths({path_in("in/Door Slam.mp3")})[0];
             // The newest row is the one this case added, hence the descending order.
             return r["status"] == "imported" ? scalar("SELECT filename FROM sounds ORDER BY id DESC")
                                              : r["error"].get<std::string>();
         }},
        {"Ambience", "rain-loop.mp3", "rain-loop-1.mp3",
         [&] {
             // The download route turns the space into a hyphen, so the name to block is
             // "rain-loop.mp3"; the import by paths above keeps the space in "Door Slam.mp3".
             make_mp3(paths().downloads_dir + "/rain loop.mp3", 430);
             auto answer = call("POST", "/api/sounds/import-local",
                                Json{{"filePath", paths().downloads_dir + "/rain loop.mp3"}});
             return answer.status == 200 ? answer.body["sound"]["filename"].get<std::string>()
                                         : answer.body["error"].get<std::string>();
         }},
    };
    for (const auto& c : cases) {
        const std::string link = paths().library_dir + "/" + c.folder + "/" + c.taken;
        std::filesystem::create_directories(paths().library_dir + "/" + c.folder);
        // std::filesystem::exists follows links and answers false for this one, so a test for a
        // free name built on it would wrongly take the name. The link sits exactly where the
        // import would put its file first.
        std::filesystem::create_symlink(target, link);
        EXPECT_EQ(c.run(), c.expected);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

namespace {

// A second, separate library beside the fixture's.
std::shared_ptr<CoreState> library_at(const std::string& root) {
    // The caller closes the connection with sqlite3_close when done with the library.
    auto core = std::make_shared<CoreState>();
    core->paths = hm::core::testing::paths_under(root);
    // The folders come before the database: SQLite creates a missing database file but not the
    // folders above it.
    for (const auto& dir : {core->paths.data_dir, core->paths.library_dir, core->paths.downloads_dir})
        std::filesystem::create_directories(dir);
    core->db = hm::core::open_library_db(core->paths.db_path).value();
    return core;
}

// The rows (paths relative to the data folder) and every entry of the
// library folder with its bytes.
struct LibraryState {
    // One text per row in order of id, with "|" after each column.
    std::vector<std::string> rows;
    // Keyed by path; a folder has the text "<folder>" in place of bytes, so empty folders are
    // compared as well.
    std::map<std::string, std::string> files;
    bool operator==(const LibraryState&) const = default;
};

// Takes a picture of a library that can be compared with that of another library in another
// folder. The ids are part of it, so two libraries are equal only if their rows were also added in
// the same order.
LibraryState state_of(CoreState& core) {
    LibraryState out;
    const std::string root = core.paths.root;
    auto relative = [&](std::string text) {
        // Swaps each occurrence of the library's own root for "ROOT", as the two libraries would
        // otherwise differ in every path. The search starts over after each swap and ends because
        // "ROOT" does not contain the absolute path.
        for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
        return text;
    };
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(core.db,
                           "SELECT id, name, filename, filepath, category, subcategory, tags, description, "
                           "duration, file_size, waveform_data FROM sounds ORDER BY id",
                           -1, &stmt, nullptr),
        SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // SQLite returns a null pointer for a NULL column, which must not be made into a
            // string. Writing "NULL" also keeps a missing subcategory apart from an empty
            // description.
            const unsigned char* t = sqlite3_column_text(stmt, c);
            row += (t ? reinterpret_cast<const char*>(t) : "NULL") + std::string("|");
        }
        out.rows.push_back(relative(row));
    }
    sqlite3_finalize(stmt);
    for (auto& e : std::filesystem::recursive_directory_iterator(core.paths.library_dir))
        out.files[relative(e.path().native())] = e.is_directory() ? "<folder>" : read_file(e.path());
    return out;
}

}  // namespace

// One batch, one file after another and on eight workers: the same results,
// rows, names and files, with duplicates (in the batch and in the library),
// taken names and failures among the files.
TEST_F(FileImportTest, ParallelBatchEqualsOneFileAfterAnother) {
    // Four files end up with two contents: twin.mp3 and d/Door Slam.mp3 are copies of a/Door
    // Slam.mp3, while c/Door Slam.mp3 has the same name but other bytes.
    make_mp3(path_in("in/a/Door Slam.mp3"), 440, 1.5);
    make_mp3(path_in("in/c/Door Slam.mp3"), 880);
    std::filesystem::copy_file(path_in("in/a/Door Slam.mp3"), path_in("in/twin.mp3"));
    std::filesystem::create_directories(path_in("in/d"));
    std::filesystem::copy_file(path_in("in/a/Door Slam.mp3"), path_in("in/d/Door Slam.mp3"));
    write_file(path_in("in/noise.mp3"), "not audio at all");
    write_file(path_in("in/x.wav"), "RIFF");
    ASSERT_EQ(::mkfifo(path_in("in/pipe.mp3").c_str(), 0600), 0);
    std::vector<std::string> batch = {path_in("in/a/Door Slam.mp3"), path_in("in/twin.mp3"),
                                      path_in("in/missing.mp3")};
    // The special files are placed among the takes and not at the end, so that with eight workers
    // they overlap with ordinary imports. The duplicate d/Door Slam.mp3 comes long after its
    // original.
    for (int i = 0; i < 10; ++i) {
        make_mp3(path_in("in/take " + std::to_string(i) + ".mp3"), 300 + 37 * i, 0.5);
        batch.push_back(path_in("in/take " + std::to_string(i) + ".mp3"));
        if (i == 3) batch.insert(batch.end(), {path_in("in/c/Door Slam.mp3"), path_in("in/pipe.mp3")});
        if (i == 6)
            batch.insert(batch.end(),
                         {path_in("in/noise.mp3"), path_in("in/d/Door Slam.mp3"), path_in("in/x.wav")});
    }

    std::vector<Json> results;
    std::vector<LibraryState> states;
    // The run with one worker sets the expected outcome, and the run with eight must repeat it in
    // a library of its own.
    for (size_t workers : {1, 8}) {
        set_import_workers(workers);
        auto core = library_at(path_in("lib" + std::to_string(workers)));
        // Already in the library before the batch.
        EXPECT_EQ(import_local_file(*core, read_file(path_in("in/take 5.mp3")), "old take.mp3").status,
                  hm::core::ImportOutcome::Imported);
        results.push_back(import_file_paths(*core, Json{{"paths", batch}}).value().body["results"]);
        // The state is read through the core's connection, so it has to be taken before the close.
        states.push_back(state_of(*core));
        sqlite3_close(core->db);
    }
    set_import_workers(0);

    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(states[0].rows, states[1].rows);
    EXPECT_EQ(states[0].files, states[1].files);
    std::vector<std::string> statuses;
    // An imported file has no "error", so its text ends in a space: "imported ".
    for (const auto& r : results[1])
        statuses.push_back(r["status"].get<std::string>() + " " + r.value("error", ""));
    const std::string imported = "imported ", skipped = "skipped Already in Hollowmere";
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            imported, skipped, "error No such file or directory", imported, imported,
                            imported, imported, imported, "error Not a regular file", imported, skipped,
                            imported, "error Not an audio file: noise.mp3", skipped,
                            "error Unsupported file type: .wav", imported, imported, imported}));
    // Of 18 paths, 11 are imported, 3 skipped and 4 refused. The row for "old take.mp3", stored
    // before the batch, makes 12; it is also why take 5 is skipped.
    EXPECT_EQ(states[1].rows.size(), 12u);
    // The number goes to the later file in the list, c/Door Slam.mp3, whichever worker finished
    // first.
    EXPECT_EQ(states[1].files.count("ROOT/sfx-library/Cinematic/Door Slam-1.mp3"), 1u);
}

TEST_F(FileImportTest, ParallelFolderSyncEqualsOneFileAfterAnother) {
    const std::string folder = path_in("archive");
    make_mp3(folder + "/a/x.mp3", 500);
    make_mp3(folder + "/b/x.mp3", 510);  // a name the first one takes
    write_file(folder + "/broken.wav", "RIFF....");
    ASSERT_EQ(::mkfifo((folder + "/pipe.mp3").c_str(), 0600), 0);
    for (int i = 0; i < 8; ++i)
        make_mp3(folder + "/sub/hit " + std::to_string(i) + ".mp3", 200 + 41 * i, 0.4);

    // Each run should add 9: one x.mp3 and the eight hits. The second x.mp3 is passed over because
    // its name is taken, and the broken WAV and the FIFO are refused.
    std::vector<int64_t> added;
    std::vector<LibraryState> states;
    for (size_t workers : {1, 8}) {
        set_import_workers(workers);
        auto core = library_at(path_in("lib" + std::to_string(workers)));
        added.push_back(sync_library_folder(core, folder));
        states.push_back(state_of(*core));
        sqlite3_close(core->db);
    }
    set_import_workers(0);
    // broken.wav holds no audio and is refused.
    EXPECT_EQ(added, (std::vector<int64_t>{9, 9}));
    // Equal counts would not show that the same x.mp3 won both times; comparing rows and bytes
    // does.
    EXPECT_EQ(states[0].rows, states[1].rows);
    EXPECT_EQ(states[0].files, states[1].files);
}
