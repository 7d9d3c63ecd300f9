#include "core/archive/library_archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/archive/leftovers.h"
#include "core/base/api_response.h"
#include "core/base/file_write.h"
#include "core/db/library.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"
#include "tests/core/kill_harness.h"
#include "tests/scoped_env.h"

namespace fs = std::filesystem;
using namespace hm::core;
using namespace hm::core::testing;

namespace {

// Parent folders are made first because an ofstream creates the file but not the folders above it.
// The stream is a temporary, so it is flushed and closed before the function returns and a
// following zip or read sees the full text.
void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The working folder matters to the zip calls: run inside a folder with "." as the argument, zip
// stores names relative to that folder instead of the full temporary path.
void run_or_fail(const std::string& program, const std::vector<std::string>& args,
                 std::optional<std::string> cwd = std::nullopt) {
    run_tool_ok(program, args, cwd);
}

// Writes a zip whose entries are exactly as given (python's zipfile lets a
// test spell names and modes that the zip program would refuse to make).
void make_zip(const fs::path& zip, const std::string& python_entries) {
    // python_entries is python code that runs between opening and closing z, and it may call
    // link(). A link entry carries the Unix mode 0o120777 in the upper 16 bits of its attributes,
    // and its content is the target path. Entries are stored uncompressed unless they ask for
    // ZIP_DEFLATED. The closing z.close() writes the central directory, without which the file is
    // no readable zip.
    std::string script =
        "import zipfile, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "def link(name, target):\n"
        "    i = zipfile.ZipInfo(name); i.external_attr = (0o120777 << 16); z.writestr(i, target)\n" +
        python_entries + "\nz.close()\n";
    // With -c the script itself is no argument, so the zip's path arrives as sys.argv[1].
    run_or_fail("/usr/bin/python3", {"-c", script, zip.native()});
}

// Works on its own copy of text. from must not be empty, since an empty string is found at any
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Rewrites the unpacked size fields that say `real` into `claimed`, in
// the local and the central headers. Only those fields: the same four
// bytes can stand elsewhere (an entry's time of day, next to its method).
std::string understate_sizes(std::string bytes, uint32_t real, uint32_t claimed) {
    // Zip headers hold numbers with the lowest byte first: 1024 is 0x400 and becomes the bytes 00
    // 04 00 00.
    auto le = [](uint32_t v) {
        return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
    };
    // Each header's signature and where its unpacked size lies after it.
    const std::pair<std::string, size_t> headers[] = {{std::string("PK\3\4", 4), 22},
                                                      {std::string("PK\1\2", 4), 24}};
    // A signature can also turn up by chance inside packed data, so a field is changed only where
    // it holds exactly the real size. The length test comes first because compare throws when its
    // start lies past the end.
    for (const auto& [signature, offset] : headers)
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            if (at + offset + 4 <= bytes.size() && bytes.compare(at + offset, 4, le(real)) == 0)
                bytes.replace(at + offset, 4, le(claimed));
    return bytes;
}

// The temporary library the tests work on, with helpers to fill it and to take a picture of its
// whole content.
struct Library : TempLibrary {
    // The tone file is made at the place in the library folder that belongs to the category. The
    // returned id is the row id that tests put into SQL and into /api/sounds paths.
    int64_t add_sound(const std::string& category, const std::string& filename, double seconds) {
        return add_tone_sound(in_library(category, filename), seconds);
    }

    // Everything a user would miss: rows, memberships and file bytes.
    std::string fingerprint() {
        // Two calls give the same text only if rows, memberships, file paths and file contents are
        // all unchanged. The ORDER BY clauses and the sort below keep chance ordering out of it.
        std::string out;
        for (auto& row : column("SELECT id || '|' || name || '|' || filename || '|' || filepath || '|' || "
                                "category FROM sounds ORDER BY id"))
            out += row + "\n";
        for (auto& row : column("SELECT collection_id || '|' || sound_id FROM collection_sounds ORDER BY 1"))
            out += row + "\n";
        // A directory walk returns entries in no fixed order, so the paths are collected and
        // sorted before they are hashed. The walk throws if the library folder is missing, so the
        // folder has to exist.
        std::vector<std::string> files;
        for (auto& e : fs::recursive_directory_iterator(core->paths.library_dir))
            if (e.is_regular_file()) files.push_back(e.path().native());
        std::sort(files.begin(), files.end());
        // std::hash promises equal results only within one run of the program, which is enough for
        // comparing before and after inside a test.
        for (auto& f : files) out += f + " " + std::to_string(std::hash<std::string>{}(read_file(f))) + "\n";
        return out;
    }
};

// Returns the path of the archive, or an empty string after a failed export. A function that
// returns a value cannot use ASSERT, so the failure is recorded with EXPECT and the caller goes
// on; callers that need the file check for the empty string.
std::string exported_zip(Library& lib) {
    auto answer = export_library(*lib.core);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    return answer.ok() ? answer.value()["savedTo"].get<std::string>() : "";
}

}  // namespace

// A name is judged by where its parts lead, not by whether it contains "..". "a/b/../../.." goes
// down to depth 2 and then up three times, ending above the root, so it is unsafe; "a/.." ends at
// the root itself and is accepted. Backslashes and drive letters count although Linux would take
// them as plain characters.
TEST(ArchiveEntryNames, UnsafeNamesAreRecognised) {
    // The name with a NUL is built with an explicit length, since a plain literal would end at the
    // NUL and test only "a".
    struct Case {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"a/./b/../c", false},
        {"a/b/", false},
        {"STEM/data/hollowmere.db", false},
        {"a/../../b", true},
        {"../x", true},
        {"..\\x", true},
        {"\\x", true},
        {"/x", true},
        {"C:/x", true},
        {"", true},
        {std::string("a\0b", 3), true},
        {"a/b/../../..", true},
        {"..", true},
        {"a/..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_entry_is_unsafe(c.name), c.unsafe) << c.name;
}

// The expected order puts the content of folder a before b.mp3. The upper-case extension WAV is
// accepted, mp4 counts as audio, and the text file is left out.
TEST(FolderWalk, SortedDepthFirstAudioOnly) {
    Library lib;
    fs::path dir = lib.root / "walk";
    write_text(dir / "b.mp3", "x");
    write_text(dir / "a" / "x.WAV", "x");
    write_text(dir / "c.txt", "x");
    write_text(dir / "d.mp4", "x");
    // If the walk followed this link, x.WAV would be listed a second time under link/.
    fs::create_symlink(dir / "a", dir / "link");
    auto files = collect_audio_files(dir.native());
    std::vector<std::string> want = {(dir / "a" / "x.WAV").native(), (dir / "b.mp3").native(),
                                     (dir / "d.mp4").native()};
    EXPECT_EQ(files, want);
    // An empty list of files is valid input and yields no manifest folder.
    EXPECT_FALSE(find_manifest_dir({}));
}

TEST(Export, ArchiveLayoutNamesAndManifest) {
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 1);
    auto first = exported_zip(lib);
    ASSERT_FALSE(first.empty());
    std::string name = fs::path(first).filename().native();
    ASSERT_TRUE(name.rfind("Hollowmere-Export-", 0) == 0) << name;
    // Cuts the four characters of ".zip"; what remains is also the name of the single top folder
    // inside the archive.
    std::string stem = name.substr(0, name.size() - 4);

    // Taken names give numbered ones; the top folder keeps the plain stem.
    write_text(fs::path(lib.core->paths.user_downloads_dir) / (stem + " (1).zip"), "taken");
    // -Z1 prints bare entry names, one to a line, so a plain text search finds them.
    auto r = run_checked("unzip", {"-Z1", first}, std::nullopt, false);
    ASSERT_TRUE(r.ok());
    std::string listing = r.value().stdout;
    EXPECT_NE(listing.find(stem + "/manifest.json"), std::string::npos);
    EXPECT_NE(listing.find(stem + "/data/hollowmere.db"), std::string::npos);
    EXPECT_NE(listing.find(stem + "/sfx-library/Impacts/thud.mp3"), std::string::npos);

    // -p writes the entry to standard output with nothing added, so the checks below see the
    // manifest's exact bytes.
    auto manifest = run_checked("unzip", {"-p", first, stem + "/manifest.json"}, std::nullopt, false);
    ASSERT_TRUE(manifest.ok());
    Json m = parse_json(manifest.value().stdout);
    ASSERT_TRUE(m.is_object());
    std::vector<std::string> keys;
    // The expected keys are not in alphabetical order, so this also checks that they are written
    // and read back in that order.
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "exportedAt", "platform", "soundCount"}));
    EXPECT_EQ(m["platform"], "linux");
    EXPECT_EQ(m["soundCount"], 1);
    // The manifest ends without a line feed. Calling back() needs a text that is not empty, which
    // the object check above has already settled.
    EXPECT_NE(manifest.value().stdout.back(), '\n');
}

// A library whose sound folder is gone can still be exported. The archive then has no entry below
// sfx-library but still carries its manifest.
TEST(Export, WithoutLibraryFolderHoldsDatabaseAndManifestOnly) {
    Library lib;
    fs::remove_all(lib.core->paths.library_dir);
    auto zip = exported_zip(lib);
    auto r = run_checked("unzip", {"-Z1", zip}, std::nullopt, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().stdout.find("sfx-library"), std::string::npos);
    EXPECT_NE(r.value().stdout.find("manifest.json"), std::string::npos);
}

// One export goes into two libraries, first as a replace and then as a merge, so both modes are
// measured against the same bytes.
TEST(ArchiveRoundTrip, ReplaceAndMergeIntoAnEmptyLibrary) {
    Library source;
    int64_t a = source.add_sound("Impacts", "thud.mp3", 1);
    int64_t b = source.add_sound("Whooshes", "swish.wav", 1);
    Json collection = source.call("POST", "/api/collections", {{"name", "Favs"}});
    ASSERT_TRUE(collection.is_object());
    source.call("POST", "/api/collections/" + std::to_string(collection["id"].get<int64_t>()) + "/sounds",
                {{"soundId", a}});
    {
        // An archive's own counts are not taken on trust: they are made
        // again from its rows.
        std::lock_guard<std::mutex> lock(source.core->db_mutex);
        // The archive really holds 2 sounds, so a copied total would show up as 50 in the
        // totalCount checks below.
        ASSERT_TRUE(execute(source.core->db, "UPDATE category_totals SET count = 50").ok());
    }
    auto zip = exported_zip(source);
    std::string bytes = read_file(zip);

    Library replaced;
    auto r = import_archive_bytes(replaced.core, bytes, "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing the compact text checks the order of the keys as well as their values.
    EXPECT_EQ(dump_compact(r.value()), R"({"success":true,"imported":2,"skipped":0})");
    EXPECT_EQ(replaced.column("SELECT name FROM sounds ORDER BY id"),
              source.column("SELECT name FROM sounds ORDER BY id"));
    // A replace keeps the archive's row ids, so the membership still points to the id that the
    // source gave the sound.
    EXPECT_EQ(replaced.column("SELECT sound_id FROM collection_sounds"),
              std::vector<std::string>{std::to_string(a)});
    // Paths of the exporting machine are rebased onto this library folder.
    for (auto& path : replaced.column("SELECT filepath FROM sounds")) {
        // rfind with start 0 looks at the beginning only, which makes this a "starts with" test.
        // The added slash keeps a neighbouring folder with a longer name from passing.
        EXPECT_EQ(path.rfind(replaced.core->paths.library_dir + "/", 0), 0u) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    // The full-text index was rebuilt from the installed rows.
    EXPECT_EQ(replaced.column("SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH 'swish*'"),
              std::vector<std::string>{std::to_string(b)});
    wait_for_library_upgrades();
    EXPECT_EQ(replaced.call("GET", "/api/categories")["totalCount"], 2);
    EXPECT_EQ(replaced.call("GET", "/api/sounds")["total"], 2);

    Library merged;
    auto m = import_archive_bytes(merged.core, bytes, "merge");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.value()["imported"], 2);
    EXPECT_EQ(merged.column("SELECT COUNT(*) FROM sounds"), std::vector<std::string>{"2"});
    EXPECT_EQ(merged.call("GET", "/api/categories")["totalCount"], 2);
    // The same archive once more: both files are already there and count neither as imported nor
    // as skipped.
    auto again = import_archive_bytes(merged.core, bytes, "merge");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dump_compact(again.value()), R"({"success":true,"imported":0,"skipped":0})");
}

// The window's import reads the chosen file where it lies; a path that is no
// archive file fails with the reason and leaves the next import free to run.
TEST(ArchiveImport, FromAFileOnDisk) {
    Library source;
    source.add_sound("Impacts", "thud.mp3", 1);
    const std::string zip = exported_zip(source);
    Library target;
    // The two bad paths are a file that does not exist and a folder. Both run against the same
    // target before the good import, so a refusal that left the import marked as busy would make
    // the last step fail.
    for (const std::string& bad : {(target.root / "missing.zip").native(), target.root.native()}) {
        auto r = import_archive_file(target.core, bad, "merge");
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().rfind("Could not read the archive: ", 0), 0u) << r.error();
    }
    auto r = import_archive_file(target.core, zip, "merge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 1);
}

// A TMPDIR left naming a folder that is gone does not stop either way.
TEST(ArchiveRoundTrip, MissingTmpdirFallsBackToTmp) {
    Library source;
    source.add_sound("Impacts", "thud.mp3", 1);
    Library target;
    const char* old = std::getenv("TMPDIR");
    // The value is copied because a later setenv may change or free the text that getenv pointed
    // to.
    const std::string kept = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/hm-gone", 1);
    EXPECT_EQ(temp_folder(), "/tmp");
    const std::string zip = exported_zip(source);
    // No ASSERT may stand between setting and restoring TMPDIR, since it would leave the test and
    // hand the bad value to the tests that follow. A failed export is therefore turned into an
    // error result and checked after the restore.
    auto r = zip.empty() ? Result<Json>(make_error("no export"))
                         : import_archive_bytes(target.core, read_file(zip), "merge");
    // Here old only tells whether the variable was set at all; an unset variable has to become
    // unset again, not empty.
    if (old)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 1);
}

// An archive with neither manifest nor database cannot replace a library. Although "replace" is
// asked for, its audio files are added, including the one in a subfolder and the one with a space
// in its name.
TEST(ArchiveImport, LooseFilesAreMergedWhateverTheMode) {
    Library source;
    make_tone(source.root / "loose" / "door slam.mp3", 1);
    make_tone(source.root / "loose" / "deep" / "rain.wav", 1);
    run_or_fail("zip", {"-q", "-r", (source.root / "loose.zip").native(), "."},
                (source.root / "loose").native());
    Library target;
    auto r = import_archive_bytes(target.core, read_file(source.root / "loose.zip"), "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 2);
}

// Each case builds one archive and imports it with "replace", the mode that could destroy the
// most. After each refusal the rows, memberships and files must be exactly as they were.
TEST(ArchiveImport, HostileArchivesLeaveTheLibraryUntouched) {
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 1);
    const std::string before = lib.fingerprint();
    // Stricter than the fingerprint: the database file itself must be the same byte for byte once
    // all cases have run.
    const std::string db_before = read_file(lib.core->paths.db_path);

    fs::path work = lib.root / "hostile";
    fs::create_directories(work);
    // Databases an archive could carry instead of a library.
    fs::path garbage = work / "garbage.db";
    // Not a SQLite file at all, as it lacks the header that such a file starts with.
    write_text(garbage, std::string(8192, 'x'));
    fs::path not_library = work / "other.db";
    fs::path with_trigger = work / "trigger.db";
    fs::path with_view = work / "view.db";
    {
        // A valid SQLite file that has none of the library's tables, so being readable is not
        // enough to be accepted.
        sqlite3* db = nullptr;
        sqlite3_open(not_library.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // std::pair deduces a plain const char* from each literal, so the two pairs have one type
        // although the SQL texts differ in length, and the braced list compiles.
        for (auto [path, extra] : {std::pair{with_trigger,
                                             "CREATE TRIGGER evil AFTER INSERT ON sounds BEGIN "
                                             "DELETE FROM collections; END;"},
                                   std::pair{with_view, "CREATE VIEW v AS SELECT * FROM sounds;"}}) {
            // Both start as complete libraries and get one extra object each, so the trigger or
            // the view is the only reason left to refuse them.
            auto opened = open_library_db(path.native());
            ASSERT_TRUE(opened.ok());
            sqlite3_exec(opened.value(), extra, nullptr, nullptr, nullptr);
            sqlite3_close(opened.value());
        }
    }
    // A real library's database, for the replace that fails on its folder.
    Library other;
    other.add_sound("Whooshes", "swish.mp3", 1);
    fs::path exported_db = work / "exported.db";
    {
        std::lock_guard<std::mutex> lock(other.core->db_mutex);
        // VACUUM INTO writes one self-contained database file, with no side files to pack along.
        // It needs a target that does not exist yet or is empty.
        ASSERT_EQ(sqlite3_exec(other.core->db, ("VACUUM INTO '" + exported_db.native() + "'").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // Gives the python lines for an archive that looks like an export: a top folder S with a
    // manifest, and the given file in the place of the library database.
    auto with_db = [](const fs::path& db) {
        return "z.writestr('S/manifest.json', '{}')\nz.write('" + db.native() + "', 'S/data/hollowmere.db')";
    };
    const std::string damaged = "The archive's library database is damaged or is not a Hollowmere library";
    // An empty error means that only the refusal and the untouched library are checked, not the
    // wording. "too many" is one entry above the accepted 20000. In "duplicate entries" the names
    // S/a.mp3 and S/./a.mp3 differ as text but lead to the same file. The link in "symlink" points
    // to this library's own database.
    struct Case {
        const char* label;
        std::string entries;
        std::string error;
    } cases[] = {
        {"parent", "z.writestr('../evil.mp3', 'x')", "Archive contains unsafe paths"},
        {"nested parent", "z.writestr('a/../../evil.mp3', 'x')", "Archive contains unsafe paths"},
        {"absolute", "z.writestr('/tmp/evil.mp3', 'x')", "Archive contains unsafe paths"},
        {"drive", "z.writestr('C:/evil.mp3', 'x')", "Archive contains unsafe paths"},
        {"backslash", "z.writestr('..\\\\evil.mp3', 'x')", "Archive contains unsafe paths"},
        // unzip lists an empty name as an empty line and then refuses the archive itself.
        {"empty name", "z.writestr(zipfile.ZipInfo(''), 'x')", ""},
        {"too many", "for i in range(20001): z.writestr('f%d.txt' % i, '')",
         "Archive contains too many files"},
        {"symlink",
         "link('S/sfx-library/x.mp3', '" + lib.core->paths.db_path +
             "')\nz.writestr('S/manifest.json', '{}')",
         "Archive contains links or special files"},
        {"NUL in a name", "z.writestr('S/aQQb.mp3', 'x')", "Archive contains unsafe paths"},
        {"line feed in a name", "z.writestr('S/a\\nb.mp3', 'x')", "Archive contains unsafe paths"},
        {"duplicate entries", "z.writestr('S/a.mp3', 'x')\nz.writestr('S/./a.mp3', 'y')",
         "Archive contains duplicate entries"},
        {"bomb", "z.writestr(zipfile.ZipInfo('S/big.wav'), b'\\0' * (3 << 20), zipfile.ZIP_DEFLATED)",
         "Archive is too large to unpack"},
        {"bomb with lying sizes",
         "z.writestr(zipfile.ZipInfo('S/big.wav'), b'\\0' * (3 << 20), zipfile.ZIP_DEFLATED)",
         "Archive is too large to unpack"},
        {"folder over a file",
         "z.writestr('S/manifest.json', '{}')\nz.write('" + exported_db.native() +
             "', 'S/data/hollowmere.db')\nz.writestr('S/sfx-library/Impacts', 'not a folder')",
         ""},
        {"corrupt database", with_db(garbage), damaged},
        {"not a library", with_db(not_library), damaged},
        {"trigger", with_db(with_trigger), damaged},
        {"view", with_db(with_view), damaged},
    };
    // Lowered to 1 MiB so that 3 MiB of zeros is enough to cross it. The case with lying sizes
    // claims only 1024 bytes, so it can be refused as too large only if the bytes really unpacked
    // are counted.
    set_archive_unpack_limit(1 << 20);
    for (const auto& c : cases) {
        fs::path zip = work / (std::string(c.label) + ".zip");
        make_zip(zip, c.entries);
        std::string bytes = read_file(zip);
        // Names python will not write, and headers that understate the size.
        if (std::string(c.label) == "NUL in a name")
            bytes = replace_all(bytes, "aQQb", std::string("a\0Qb", 4));
        if (std::string(c.label) == "bomb with lying sizes") bytes = understate_sizes(bytes, 3 << 20, 1024);
        auto r = import_archive_bytes(lib.core, bytes, "replace");
        ASSERT_FALSE(r.ok()) << c.label;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error) << c.label;
        }
        EXPECT_EQ(lib.fingerprint(), before) << c.label;
    }
    // The limit outlives this test, so the normal value is set again for the imports that follow.
    set_archive_unpack_limit(kArchiveUnpackLimit);
    EXPECT_EQ(read_file(lib.core->paths.db_path), db_before);
    EXPECT_FALSE(fs::exists(lib.root / "evil.mp3"));
    // The library still works after every refusal.
    EXPECT_EQ(lib.column("SELECT COUNT(*) FROM sounds"), std::vector<std::string>{"1"});
}

// The upper edge of the entry limit: 20000 pass where 20001 are refused above. Text files are no
// audio, so the import succeeds with nothing added.
TEST(ArchiveImport, ExactlyTwentyThousandEntriesAreAccepted) {
    Library lib;
    fs::path zip = lib.root / "many.zip";
    make_zip(zip, "for i in range(20000): z.writestr('f%d.txt' % i, '')");
    auto r = import_archive_bytes(lib.core, read_file(zip), "merge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 0);
}

// There is a manifest both at the top and in folder A. Only hit.mp3 arrives, so A is taken as the
// library and top.mp3 beside it is ignored. A has no database, which turns the requested replace
// into a merge.
TEST(ArchiveImport, ManifestInSubfolderWinsAndReplaceWithoutDatabaseMerges) {
    Library source;
    make_tone(source.root / "src" / "A" / "sfx-library" / "Impacts" / "hit.mp3", 1);
    write_text(source.root / "src" / "A" / "manifest.json", "{}");
    write_text(source.root / "src" / "manifest.json", "{}");
    make_tone(source.root / "src" / "top.mp3", 1);
    run_or_fail("zip", {"-q", "-r", (source.root / "a.zip").native(), "."}, (source.root / "src").native());
    Library target;
    auto r = import_archive_bytes(target.core, read_file(source.root / "a.zip"), "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 1);
    EXPECT_EQ(target.column("SELECT filename FROM sounds"), std::vector<std::string>{"hit.mp3"});
}

// An archive's database may hold any cell: paths that leave the library
// are contained, and a tags cell nested without bound reads as no tags.
TEST(ArchiveImport, ReplaceContainsOutsidePathsAndDeepCells) {
    Library source;
    int64_t a = source.add_sound("Impacts", "thud.mp3", 1);
    int64_t b = source.add_sound("Impacts", "clap.mp3", 1);
    int64_t c = source.add_sound("Impacts", "snap.mp3", 1);
    // 100000 opening brackets and as many closing ones: well-formed JSON, but code that goes one
    // call deeper for each level could run out of stack on it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    {
        std::lock_guard<std::mutex> lock(source.core->db_mutex);
        // Three ways to point outside: a file name and category that climb, an absolute path to a
        // system file, and a path that passes through sfx-library and then climbs out again.
        ASSERT_TRUE(
            execute(source.core->db,
                    "UPDATE sounds SET filename = '../../../../outside/x.mp3', category = '../../../..', "
                    "filepath = '/elsewhere/x.mp3', tags = ? WHERE id = ?",
                    {deep, a})
                .ok());
        ASSERT_TRUE(execute(source.core->db,
                            "UPDATE sounds SET filename = '/etc/passwd', filepath = '/etc/passwd', "
                            "waveform_data = ? WHERE id = ?",
                            {deep, b})
                        .ok());
        ASSERT_TRUE(execute(source.core->db,
                            "UPDATE sounds SET filepath = '/x/sfx-library/../../../y/snap.mp3' "
                            "WHERE id = ?",
                            {c})
                        .ok());
    }
    Library target;
    auto r = import_archive_bytes(target.core, read_file(exported_zip(source)), "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    // Whatever the path was, only its last part is kept, and the file is put under Other:
    // "../../../../outside/x.mp3" becomes Other/x.mp3.
    const std::string other = target.core->paths.library_dir + "/Other/";
    EXPECT_EQ(target.column("SELECT filepath FROM sounds ORDER BY id"),
              (std::vector<std::string>{other + "x.mp3", other + "passwd", other + "snap.mp3"}));
    // The list reads the deep cells as their defaults instead of crashing.
    Json list = target.call("GET", "/api/sounds");
    // The message is cut to 200 characters because the list might hold the huge cells.
    ASSERT_TRUE(list.is_object()) << list.dump().substr(0, 200);
    Json sound = target.call("GET", "/api/sounds/" + std::to_string(a));
    // Each field has its own default: unreadable tags become an empty list, an unreadable waveform
    // becomes null.
    EXPECT_EQ(sound["tags"], Json::array());
    EXPECT_EQ(target.call("GET", "/api/sounds/" + std::to_string(b))["waveform_data"], Json(nullptr));
}

// Old and new library share thud.mp3 and differ in the other sound, so the names found after a
// kill tell which of the two is in place and would also reveal a mixture.
TEST(ArchiveImport, ReplaceKilledAtEachRenameAndWriteLeavesAWholeLibrary) {
    Library source;
    source.add_sound("Impacts", "thud.mp3", 1);
    source.add_sound("Whooshes", "swish.mp3", 1);
    const std::string bytes = read_file(exported_zip(source));
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 2);
    lib.add_sound("Rain", "drizzle.mp3", 1);
    // The database is closed before its folder is copied, so no open connection has changes under
    // way. Clearing the pointer keeps the closed handle from being used or closed again through
    // it.
    sqlite3_close_v2(lib.core->db);
    lib.core->db = nullptr;
    // The library as it was, kept outside it and put back before every run.
    Library keeper;
    // It lies under another library's root, where the remove_all calls in prepare cannot reach it.
    const fs::path pristine = keeper.root / "pristine";
    fs::create_directories(pristine);
    fs::copy(lib.core->paths.data_dir, pristine / "data", fs::copy_options::recursive);
    fs::copy(lib.core->paths.library_dir, pristine / "sfx-library", fs::copy_options::recursive);
    // Whole folders are removed and copied back, not just single files, so nothing that a killed
    // run left in them can affect the next one.
    auto prepare = [&] {
        fs::remove_all(lib.core->paths.data_dir);
        fs::remove_all(lib.core->paths.library_dir);
        fs::copy(pristine / "data", lib.core->paths.data_dir, fs::copy_options::recursive);
        fs::copy(pristine / "sfx-library", lib.core->paths.library_dir, fs::copy_options::recursive);
    };
    // Each run opens its own connection, because prepare has just put a new database file in place
    // and an older handle would still refer to the removed one.
    auto operation = [&] {
        auto core = std::make_shared<CoreState>();
        core->paths = lib.core->paths;
        core->db = open_library_db(core->paths.db_path).value();
        return import_archive_bytes(core, bytes, "replace").ok();
    };
    // Runs on what a killed import left behind. An ASSERT in here leaves this lambda only, not the
    // test around it.
    int steps = kill_at_each_step(prepare, operation, [&](int step) {
        auto db = open_library_db(lib.core->paths.db_path);
        ASSERT_TRUE(db.ok()) << "step " << step;
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.value(),
                                     "SELECT filename, filepath, file_size FROM sounds ORDER BY filename", -1,
                                     &stmt, nullptr),
                  SQLITE_OK);
        // The query sorts by file name, so the list can be compared directly with the two allowed
        // ones below.
        std::vector<std::string> names;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            EXPECT_TRUE(fs::is_regular_file(path)) << "step " << step << ": " << path;
            std::error_code ec;
            // With ec passed in, a missing file does not throw here; the check before this one
            // reports it.
            EXPECT_GT(fs::file_size(path, ec), 0u) << "step " << step << ": " << path;
            // A duration above zero shows that the file can be read as audio, which a check of its
            // size alone would not.
            EXPECT_EQ(probe_duration("", path) > 0, true) << "step " << step << ": " << path;
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db.value());
        // The old library or the new one, never an empty one.
        EXPECT_TRUE(names == (std::vector<std::string>{"drizzle.mp3", "thud.mp3"}) ||
                    names == (std::vector<std::string>{"swish.mp3", "thud.mp3"}))
            << "step " << step;
    });
    // Guards against a run in which hardly any step was reached; the checks above would then pass
    // without having tested much.
    EXPECT_GE(steps, 3);
}

// A merge keeps what the exporting library made of each sound it adds; a
// file its database does not name, and every file of an archive without a
// database, is named from its file name as before. The same files are added
// either way.
TEST(ArchiveImport, MergeKeepsWhatTheArchiveDatabaseHolds) {
    // The source mixes sounds with edited rows and one file without a row. The archive is imported
    // twice, as exported and with its database taken out, to show which values come from the rows
    // and which from the file names.
    Library source;
    const int64_t door = source.add_sound("Foley", "door-slam.mp3", 1);
    const int64_t thunder = source.add_sound("Uncategorized", "thunder-roll.wav", 1);
    const int64_t thud = source.add_sound("Impacts", "thud.mp3", 1);
    make_tone(source.in_library("Impacts", "stray-hit.mp3"), 1);  // a file no row names
    source.call("PATCH", "/api/sounds/" + std::to_string(door),
                {{"name", "Door Slam, Oak"},
                 {"subcategory", "Doors"},
                 {"tags", Json::array({"door", "oak"})},
                 {"description", "Heavy oak door"},
                 {"is_favorite", true}});
    source.call("PATCH", "/api/sounds/" + std::to_string(thunder),
                {{"name", "Гром Удар"}, {"is_favorite", true}});
    // A category that would climb out of the library folder as a folder name.
    source.call("PATCH", "/api/sounds/" + std::to_string(thud), {{"category", "../.."}});
    for (int i = 0; i < 3; ++i) source.call("POST", "/api/sounds/" + std::to_string(door) + "/play");
    const std::string zip = exported_zip(source);
    ASSERT_FALSE(zip.empty());

    const char* const kKept[] = {"name",        "category",    "subcategory", "tags",
                                 "description", "is_favorite", "times_played"};
    // Looks the sound up by file name because ids differ between libraries. Unless exactly one row
    // matches, it returns an empty object, so the comparison fails instead of the lookup crashing.
    auto kept_of = [&](Library& lib, const std::string& filename) {
        auto ids = lib.column("SELECT id FROM sounds WHERE filename = '" + filename + "'");
        EXPECT_EQ(ids.size(), 1u) << filename;
        Json out = Json::object();
        if (ids.size() != 1) return out;
        Json sound = lib.call("GET", "/api/sounds/" + ids[0]);
        for (const char* key : kKept) out[key] = sound[key];
        return out;
    };
    // Sorted as SQLite compares text, byte by byte: thud comes before thunder because d sorts
    // before n.
    const std::vector<std::string> files = {"door-slam.mp3", "stray-hit.mp3", "thud.mp3", "thunder-roll.wav"};

    Library merged;
    auto r = import_archive_bytes(merged.core, read_file(zip), "merge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 4);
    EXPECT_EQ(merged.column("SELECT filename FROM sounds ORDER BY filename"), files);
    for (const char* name : {"door-slam.mp3", "thunder-roll.wav", "thud.mp3"})
        EXPECT_EQ(kept_of(merged, name), kept_of(source, name)) << name;
    // This file has no row, so everything is worked out from "stray-hit": hyphens become spaces in
    // the name, the words become tags, and the category follows from them rather than from the
    // Impacts folder it was made in.
    EXPECT_EQ(
        dump_compact(kept_of(merged, "stray-hit.mp3")),
        R"({"name":"stray hit","category":"Transitions","subcategory":"Hit","tags":["stray","hit"],)"
        R"("description":"stray hit — Transitions / Hit sound.","is_favorite":false,"times_played":0})");
    EXPECT_EQ(merged.column("SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"),
              std::vector<std::string>{"2"});
    // Each file lies in the folder of the category its row has, not of the
    // one its name suggests (door slam: Realistic, thunder roll: Ambience).
    auto filed = [](Library& lib) {
        // substr counts from 1 and the slash has to be skipped too, hence size plus 2. With a
        // library folder of 4 characters such as /lib, /lib/Foley/x.mp3 is cut from position 6 and
        // gives Foley/x.mp3.
        return lib.column("SELECT filename || ' ' || substr(filepath, " +
                          std::to_string(lib.core->paths.library_dir.size() + 2) +
                          ") FROM sounds ORDER BY filename");
    };
    EXPECT_EQ(filed(merged),
              (std::vector<std::string>{"door-slam.mp3 Foley/door-slam.mp3",
                                        "stray-hit.mp3 Transitions/stray-hit.mp3", "thud.mp3 Other/thud.mp3",
                                        "thunder-roll.wav Uncategorized/thunder-roll.wav"}));
    for (const std::string& path : merged.column("SELECT filepath FROM sounds"))
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // The search finds the kept words.
    EXPECT_EQ(merged.column("SELECT filename FROM sounds_fts JOIN sounds ON sounds.id = sounds_fts.rowid "
                            "WHERE sounds_fts MATCH 'oak'"),
              std::vector<std::string>{"door-slam.mp3"});

    const std::string stem = fs::path(zip).stem().native();
    // -d removes the one entry from the zip in place. The audio files and the manifest stay, so
    // the next import differs only in having no rows to read.
    run_or_fail("zip", {"-q", "-d", zip, stem + "/data/hollowmere.db"});
    Library plain;
    auto p = import_archive_bytes(plain.core, read_file(zip), "merge");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.value()["imported"], 4);
    EXPECT_EQ(plain.column("SELECT filename FROM sounds ORDER BY filename"), files);
    // All edits are gone: no favourites, no plays, and door slam is Realistic although its row
    // said Foley.
    EXPECT_EQ(plain.column("SELECT name || '|' || category || '|' || is_favorite || '|' || times_played "
                           "FROM sounds ORDER BY filename"),
              (std::vector<std::string>{"door slam|Realistic|0|0", "stray hit|Transitions|0|0",
                                        "thud|Cinematic|0|0", "thunder roll|Ambience|0|0"}));
    EXPECT_EQ(filed(plain),
              (std::vector<std::string>{
                  "door-slam.mp3 Realistic/door-slam.mp3", "stray-hit.mp3 Transitions/stray-hit.mp3",
                  "thud.mp3 Cinematic/thud.mp3", "thunder-roll.wav Ambience/thunder-roll.wav"}));
}

// A merge keeps the archive's collections as it keeps the sounds' fields:
// each found by its name or made, with the members the merge added or
// matched; a second merge of the same archive adds nothing twice.
TEST(ArchiveImport, MergeKeepsTheArchivesCollectionsAndTheirMembers) {
    Library source;
    const int64_t door = source.add_sound("Foley", "door-slam.mp3", 1);
    const int64_t rain = source.add_sound("Ambience", "rain-loop.mp3", 1);
    const int64_t thud = source.add_sound("Impacts", "thud.mp3", 1);
    // Members are added one at a time through the API, and the description is derived from the
    // name, so the expected rows below can be written out by hand.
    auto collection = [](Library& lib, const std::string& name, const std::vector<int64_t>& members) {
        Json made = lib.call("POST", "/api/collections",
                             {{"name", name}, {"description", name + " notes"}, {"color", "#F472B6"}});
        const int64_t id = made["id"].get<int64_t>();
        for (int64_t m : members)
            lib.call("POST", "/api/collections/" + std::to_string(id) + "/sounds", {{"soundId", m}});
        return id;
    };
    collection(source, "Foley picks", {door, thud});
    collection(source, "Ambience", {rain});
    // A collection without members has to survive the merge as well.
    collection(source, "Empty shelf", {});
    const std::string zip = exported_zip(source);
    ASSERT_FALSE(zip.empty());
    auto shelves = [](Library& lib) {
        // Members are listed by file name because ids differ between libraries, and sorted so that
        // the order of adding does not matter. IFNULL is needed because joining text with NULL
        // gives NULL, which would blank the row of an empty collection. The rows follow the order
        // in which the collections were made.
        return lib.column(
            "SELECT c.name || '|' || IFNULL(c.description, '') || '|' || c.color || '|' || "
            "IFNULL((SELECT group_concat(filename, ',') FROM (SELECT s.filename FROM collection_sounds cs "
            "JOIN sounds s ON s.id = cs.sound_id WHERE cs.collection_id = c.id ORDER BY s.filename)), '') "
            "FROM collections c ORDER BY c.id");
    };

    Library empty;
    auto merged = import_archive_bytes(empty.core, read_file(zip), "merge");
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(merged.value()["imported"], 3);
    const std::vector<std::string> expected = {
        "Foley picks|Foley picks notes|#F472B6|door-slam.mp3,thud.mp3",
        "Ambience|Ambience notes|#F472B6|rain-loop.mp3",
        "Empty shelf|Empty shelf notes|#F472B6|",
    };
    EXPECT_EQ(shelves(empty), expected);
    // The sidebar's counts follow.
    Json listed = empty.call("GET", "/api/collections");
    ASSERT_EQ(listed["collections"].size(), 3u) << listed.dump();
    // Merged again: every file is known, every collection found by name.
    auto again = import_archive_bytes(empty.core, read_file(zip), "merge");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()["imported"], 0);
    // Unchanged shelves show that neither a collection nor a membership was doubled.
    EXPECT_EQ(shelves(empty), expected);

    // A library that knows one sound already and has its own "Ambience".
    Library own;
    own.add_sound("Foley", "door-slam.mp3", 1);
    const int64_t hum = own.add_sound("Ambience", "hum.mp3", 1);
    collection(own, "Ambience", {hum});
    auto into_own = import_archive_bytes(own.core, read_file(zip), "merge");
    ASSERT_TRUE(into_own.ok()) << into_own.error();
    // door-slam.mp3 is already here, so only rain-loop.mp3 and thud.mp3 are added. The existing
    // sound still becomes a member of the new "Foley picks".
    EXPECT_EQ(into_own.value()["imported"], 2);
    // The library's own Ambience comes first since it existed before the merge. It keeps hum.mp3
    // and gains rain-loop.mp3, while the other two collections are made new.
    EXPECT_EQ(shelves(own), (std::vector<std::string>{
                                "Ambience|Ambience notes|#F472B6|hum.mp3,rain-loop.mp3",
                                "Foley picks|Foley picks notes|#F472B6|door-slam.mp3,thud.mp3",
                                "Empty shelf|Empty shelf notes|#F472B6|",
                            }));
}

// A name in any script names the sound, whether a download is added to the
// library or a folder is merged into it.
TEST(FolderSync, NamesOfEveryScriptAreKeptByImportLocalAndSync) {
    // Each row gives a file as it arrives and the name, stored file name and category expected
    // from it. "door_slam-02.wav" gives the name "door slam 02", and the stored file joins those
    // words with hyphens. In the Cafe row the letter e followed by a combining accent (CC 81)
    // becomes the single letter C3 A9. A hex escape takes in any hex digits that follow, so the
    // space and the hyphen after these escapes matter.
    struct Case {
        const char* file;
        const char* name;
        const char* filename;
        const char* category;
    } cases[] = {
        {"Гром удар.wav", "гром удар", "гром-удар.wav", "Cinematic"},
        {"ΒΡΟΝΤΗ ΜΑΚΡΙΑ.wav", "βροντη μακρια", "βροντη-μακρια.wav", "Cinematic"},
        {"足音 Footsteps.wav", "足音 footsteps", "足音-footsteps.wav", "Foley"},
        {"صوت الرعد.m4a", "صوت الرعد", "صوت-الرعد.m4a", "Cinematic"},
        // The name and the file name are stored composed, as typed.
        {"Cafe\xCC\x81 door.wav", "caf\xC3\xA9 door", "caf\xC3\xA9-door.wav", "Realistic"},
        {"「雷鳴」.mp3", "雷鳴", "雷鳴.mp3", "Cinematic"},
        {"door_slam-02.wav", "door slam 02", "door-slam-02.wav", "Realistic"},
    };
    Library local;
    Library synced;
    const fs::path folder = synced.root / "incoming";
    fs::create_directories(local.core->paths.downloads_dir);
    for (const auto& c : cases) {
        const fs::path download = fs::path(local.core->paths.downloads_dir) / c.file;
        make_tone(download, 0.3);
        fs::create_directories(folder);
        // The copy is made before import-local runs, so it does not depend on what that call does
        // with the download.
        fs::copy_file(download, folder / c.file);
        Json added = local.call("POST", "/api/sounds/import-local", {{"filePath", download.native()}});
        ASSERT_TRUE(added.is_object() && added["sound"].is_object()) << c.file << " " << added.dump();
        EXPECT_EQ(added["sound"]["name"], c.name) << c.file;
        EXPECT_EQ(added["sound"]["filename"], c.filename) << c.file;
        EXPECT_EQ(added["sound"]["category"], c.category) << c.file;
    }
    EXPECT_EQ(sync_library_folder(synced.core, folder.native()), static_cast<int64_t>(std::size(cases)));
    const std::string row = "SELECT name || '|' || filename || '|' || category FROM sounds ORDER BY filename";
    // Both ways in must give identical rows; the expected values were checked on the first, so
    // this covers the second too.
    EXPECT_EQ(synced.column(row), local.column(row));
}

// An entry that unpacks to far more than its compressed size is refused
// before it can fill the disk, also when its headers claim a small size;
// what barely compresses (audio) and small files of any kind pass.
TEST(ArchiveImport, EntriesThatUnpackFarBeyondTheirSizeAreRefused) {
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 1);
    const std::string before = lib.fingerprint();
    const std::string bomb =
        "Archive contains a file that unpacks to more than 100 times its compressed size";
    // 16 MiB of zeros shrink to about a thousandth with deflate, some 16 KiB. A hundred times that
    // is about 1.6 MiB, so the entry is far over the allowed ratio.
    const std::string zeros =
        "z.writestr('S/manifest.json', '{}')\n"
        "z.writestr(zipfile.ZipInfo('S/sfx-library/big.wav'), b'\\0' * (16 << 20), "
        "zipfile.ZIP_DEFLATED)";
    // The two accepted cases mark the edges of the rule. Random bytes hardly shrink, so 3 MiB of
    // them pass; the fixed seed 7 makes them the same in each run. The 900 KiB of one letter
    // exceed the ratio by far but pass because the file is small.
    struct Case {
        const char* label;
        std::string entries;
        bool understated;  // headers claim 1 KiB
        std::string error;
    } cases[] = {
        {"zeros", zeros, false, bomb},
        {"zeros claiming 1 KiB", zeros, true, bomb},
        {"noise",
         "import random\nz.writestr(zipfile.ZipInfo('S/noise.bin'), random.Random(7).randbytes(3 << 20), "
         "zipfile.ZIP_DEFLATED)",
         false, ""},
        {"small text", "z.writestr(zipfile.ZipInfo('S/notes.txt'), b'a' * (900 << 10), zipfile.ZIP_DEFLATED)",
         false, ""},
    };
    for (const auto& c : cases) {
        fs::path zip = lib.root / (std::string(c.label) + ".zip");
        make_zip(zip, c.entries);
        std::string bytes = read_file(zip);
        // The compressed data stays as it was and only the claimed 16777216 bytes become 1024.
        // Going by the headers, the entry would look harmless.
        if (c.understated) bytes = understate_sizes(bytes, 16 << 20, 1024);
        for (const char* mode : {"merge", "replace"}) {
            auto r = import_archive_bytes(lib.core, bytes, mode);
            if (c.error.empty()) {
                EXPECT_TRUE(r.ok()) << c.label << ": " << r.error();
            } else {
                ASSERT_FALSE(r.ok()) << c.label;
                EXPECT_EQ(r.error(), c.error) << c.label;
            }
            // This holds for the accepted archives too: they contain no audio and no database, so
            // even "replace" has nothing to install.
            EXPECT_EQ(lib.fingerprint(), before) << c.label << " " << mode;
        }
    }
}

namespace {
// Steps come from the import's measuring workers at once.
std::mutex g_steps_mutex;
// Global because the hook receives only the name of the step. The test reads it without the mutex,
// once the import has returned and the hook is gone.
std::vector<std::string> g_steps;
// Takes the place of a kill: the step's name is written down and the import carries on.
void record_step(const char* step) {
    std::lock_guard lock(g_steps_mutex);
    g_steps.emplace_back(step);
}
}  // namespace

// The unpack folder shares the library's disk here, so a merge and a
// replace move what they unpacked into the library instead of copying it:
// no file is written byte by byte on the way.
TEST(ArchiveImport, FilesOnTheLibrarysDiskAreMovedNotCopied) {
    Library source;
    source.add_sound("Impacts", "thud.mp3", 1);
    source.add_sound("Whooshes", "swish.wav", 1);
    const std::string bytes = read_file(exported_zip(source));
    for (const char* mode : {"merge", "replace"}) {
        Library target;
        // Cleared before the hook is set, so the counts belong to this mode alone.
        g_steps.clear();
        set_crash_point_hook(record_step);
        auto r = import_archive_bytes(target.core, bytes, mode);
        // Removed before the first ASSERT, which could otherwise leave the loop with the hook
        // still in place for later tests.
        set_crash_point_hook(nullptr);
        ASSERT_TRUE(r.ok()) << mode << ": " << r.error();
        EXPECT_EQ(r.value()["imported"], 2) << mode;
        EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "write"), 0) << mode;
        // Two sounds need at least two renames; an import may rename other things as well, so the
        // number is only a lower bound.
        EXPECT_GE(std::count(g_steps.begin(), g_steps.end(), "rename"), 2) << mode;
        for (auto& path : target.column("SELECT filepath FROM sounds")) {
            EXPECT_TRUE(fs::is_regular_file(path)) << mode << " " << path;
            // The source tones last one second, so more than half a second shows that the moved
            // file is not just a fragment.
            EXPECT_GT(probe_duration("", path), 0.5) << mode << " " << path;
        }
    }
}

// A merge or an export killed part-way leaves its folder in the temporary
// folder, one after each kill. The next start's sweep removes those of
// runs that ended and keeps the folder of one still at work (even past the
// cut-off) and a folder of the user's own named like ours.
TEST(ArchiveImport, FoldersOfKilledMergesAndExportsGoAtTheNextStart) {
    Library source;
    source.add_sound("Impacts", "thud.mp3", 1);
    source.add_sound("Rain", "drizzle.mp3", 1);
    // Exported before TMPDIR is changed, so this export leaves nothing in the folder whose entries
    // are counted later.
    const std::string bytes = read_file(exported_zip(source));
    Library lib;
    // A temporary folder of the test's own, so that its listing holds only what the runs below put
    // there.
    const fs::path tmp = lib.root / "tmp";
    fs::create_directories(tmp);
    const hm::testing::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Same paths as lib but its own state and connection, so a run that is killed does not take
    // lib's connection with it.
    auto fresh_core = [&] {
        auto core = std::make_shared<CoreState>();
        core->paths = lib.core->paths;
        core->db = open_library_db(core->paths.db_path).value();
        return core;
    };
    // Before each run the rows and the library folder are removed so that the merge has all its
    // work to do again. The temporary folder is deliberately not emptied, as the leftovers are to
    // pile up, and there is nothing to check after the single kills.
    const int steps = kill_at_each_step(
        [&] {
            ASSERT_TRUE(execute(lib.core->db, "DELETE FROM sounds").ok());
            fs::remove_all(lib.core->paths.library_dir);
        },
        [&] { return import_archive_bytes(fresh_core(), bytes, "merge").ok(); }, [](int) {});
    ASSERT_GE(steps, 1);

    // zip, standing in, kills the export that started it.
    const std::string zip_stand_in = (lib.root / "zip").native();
    // $PPID is the process that started the script, here the exporter. Signal 9 cannot be caught,
    // so the exporter gets no chance to clean up, and the sleep keeps the script from returning to
    // it first.
    write_text(zip_stand_in, "#!/bin/sh\nkill -9 $PPID\nsleep 5\n");
    fs::permissions(zip_stand_in, fs::perms::owner_all);
    test_hooks::stand_in_tool("zip", zip_stand_in);
    const pid_t exporter = ::fork();
    if (exporter == 0) {
        // If the export did return, _exit would end the child at once, without running the rest of
        // the tests or the exit handlers a second time.
        export_library(*fresh_core());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(exporter, &status, 0), exporter);
    test_hooks::stand_in_tool("zip", "");
    // True only if a signal ended the child; an export that ran to its end would have left through
    // _exit(0).
    ASSERT_TRUE(WIFSIGNALED(status));

    std::vector<std::string> killed = left();
    // One folder from each killed merge and one from the export: 5 steps would give 6 folders.
    ASSERT_EQ(killed.size(), size_t(steps) + 1);
    EXPECT_EQ(std::count_if(killed.begin(), killed.end(),
                            [](const std::string& n) { return n.rfind("hm-export-", 0) == 0; }),
              1);

    // Stands for a run still at work. The object has to stay in scope until the sweep is over,
    // since this process is what makes the folder count as in use.
    auto working = make_private_temp_dir("hm-import-");
    ASSERT_TRUE(working.ok()) << working.error();
    fs::create_directories(fs::path(working->path()) / "hm-import-1");
    // Starts with the same prefix as an export folder and, after the next line, is open to its
    // owner alone. Neither of these may be enough to get a folder removed.
    fs::create_directories(tmp / "hm-export-backup" / "mixes");
    fs::permissions(tmp / "hm-export-backup", fs::perms::owner_all);
    // With the cut-off an hour ahead, all the folders here are older than it. Age therefore
    // protects none of them, and the two that stay are kept for other reasons.
    const LeftoverSweep sweep =
        sweep_leftovers(*lib.core, std::chrono::system_clock::now() + std::chrono::hours(1));
    EXPECT_EQ(sweep.temp_dirs_removed, killed.size());
    // left() sorts its names, so the export folder comes before the import one.
    EXPECT_EQ(left(), (std::vector<std::string>{"hm-export-backup", fs::path(working->path()).filename()}));
}
