#include "core/library_archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/library.h"
#include "core/router.h"
#include "core/tools.h"

namespace fs = std::filesystem;
using namespace hm::core;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

void run_or_fail(const std::string& program, const std::vector<std::string>& args,
                 std::optional<std::string> cwd = std::nullopt) {
    auto r = run_checked(program, args, cwd, false);
    ASSERT_TRUE(r.ok()) << r.error();
}

void make_tone(const fs::path& path, double seconds, double volume_db = 0, int freq = 440) {
    fs::create_directories(path.parent_path());
    run_or_fail("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(freq) + ":duration=" + std::to_string(seconds),
                           "-af", "volume=" + std::to_string(volume_db) + "dB", "-y", path.native()});
}

// Writes a zip whose entries are exactly as given (python's zipfile lets a
// test spell names and modes that the zip program would refuse to make).
void make_zip(const fs::path& zip, const std::string& python_entries) {
    std::string script =
        "import zipfile, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "def link(name, target):\n"
        "    i = zipfile.ZipInfo(name); i.external_attr = (0o120777 << 16); z.writestr(i, target)\n" +
        python_entries + "\nz.close()\n";
    run_or_fail("/usr/bin/python3", {"-c", script, zip.native()});
}

struct Library {
    fs::path root;
    std::shared_ptr<CoreState> core = std::make_shared<CoreState>();

    Library() {
        char tmpl[] = "/tmp/hm-archive-test-XXXXXX";
        root = mkdtemp(tmpl);
        auto& p = core->paths;
        p.root = root.native();
        p.data_dir = (root / "data").native();
        p.db_path = (root / "data" / "hollowmere.db").native();
        p.library_dir = (root / "sfx-library").native();
        p.downloads_dir = (root / "downloads").native();
        p.tools_dir = (root / "tools").native();
        p.settings_path = (root / "settings.json").native();
        p.user_downloads_dir = (root / "Downloads").native();
        fs::create_directories(p.data_dir);
        fs::create_directories(p.library_dir);
        auto db = open_library_db(p.db_path);
        EXPECT_TRUE(db.ok()) << db.error();
        core->db = db.value();
    }
    ~Library() {
        if (core->db) sqlite3_close_v2(core->db);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        std::vector<std::string> segments;
        std::stringstream ss(path);
        std::string seg;
        while (std::getline(ss, seg, '/'))
            if (!seg.empty()) segments.push_back(seg);
        segments.erase(segments.begin());  // "api"
        auto r = dispatch_api(core, method, segments, {}, body);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? r.value().body : Json();
    }

    // Adds a sound row and its file directly, as an earlier import would have.
    int64_t add_sound(const std::string& category, const std::string& filename, double seconds) {
        fs::path file = fs::path(core->paths.library_dir) / category / filename;
        make_tone(file, seconds);
        std::lock_guard<std::mutex> lock(core->db_mutex);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(core->db,
                           "INSERT INTO sounds (name, filename, filepath, category, duration, file_size) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, filename.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, filename.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(stmt, 5, seconds);
        sqlite3_bind_int64(stmt, 6, static_cast<int64_t>(fs::file_size(file)));
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        return sqlite3_last_insert_rowid(core->db);
    }

    std::vector<std::string> column(const std::string& sql) {
        std::lock_guard<std::mutex> lock(core->db_mutex);
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(core->db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Everything a user would miss: rows, memberships and file bytes.
    std::string fingerprint() {
        std::string out;
        for (auto& row : column("SELECT id || '|' || name || '|' || filename || '|' || filepath || '|' || "
                                "category FROM sounds ORDER BY id"))
            out += row + "\n";
        for (auto& row : column("SELECT collection_id || '|' || sound_id FROM collection_sounds ORDER BY 1"))
            out += row + "\n";
        std::vector<std::string> files;
        for (auto& e : fs::recursive_directory_iterator(core->paths.library_dir))
            if (e.is_regular_file()) files.push_back(e.path().native());
        std::sort(files.begin(), files.end());
        for (auto& f : files) out += f + " " + std::to_string(std::hash<std::string>{}(read_file(f))) + "\n";
        return out;
    }
};

std::string exported_zip(Library& lib) {
    auto answer = export_library(*lib.core);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    return answer.ok() ? answer.value()["savedTo"].get<std::string>() : "";
}

}  // namespace

TEST(ArchiveEntryNames, UnsafeNamesAreRecognised) {
    struct Case {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"a/./b/../c", false}, {"a/b/", false},  {"STEM/data/hollowmere.db", false},
        {"a/../../b", true},   {"../x", true},   {"..\\x", true},
        {"\\x", true},         {"/x", true},     {"C:/x", true},
        {"", true},            {std::string("a\0b", 3), true}, {"a/b/../../..", true},
        {"..", true},          {"a/..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_entry_is_unsafe(c.name), c.unsafe) << c.name;
}

TEST(FolderWalk, SortedDepthFirstAudioOnly) {
    Library lib;
    fs::path dir = lib.root / "walk";
    write_text(dir / "b.mp3", "x");
    write_text(dir / "a" / "x.WAV", "x");
    write_text(dir / "c.txt", "x");
    write_text(dir / "d.mp4", "x");
    fs::create_symlink(dir / "a", dir / "link");
    auto files = collect_audio_files(dir.native());
    std::vector<std::string> want = {(dir / "a" / "x.WAV").native(), (dir / "b.mp3").native(),
                                     (dir / "d.mp4").native()};
    EXPECT_EQ(files, want);
    EXPECT_FALSE(find_manifest_dir({}));
}

TEST(Export, ArchiveLayoutNamesAndManifest) {
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 1);
    auto first = exported_zip(lib);
    ASSERT_FALSE(first.empty());
    std::string name = fs::path(first).filename().native();
    ASSERT_TRUE(name.rfind("Hollowmere-Export-", 0) == 0) << name;
    std::string stem = name.substr(0, name.size() - 4);

    // Taken names give numbered ones; the top folder keeps the plain stem.
    write_text(fs::path(lib.core->paths.user_downloads_dir) / (stem + " (1).zip"), "taken");
    auto r = run_checked("unzip", {"-Z1", first}, std::nullopt, false);
    ASSERT_TRUE(r.ok());
    std::string listing = r.value().stdout;
    EXPECT_NE(listing.find(stem + "/manifest.json"), std::string::npos);
    EXPECT_NE(listing.find(stem + "/data/hollowmere.db"), std::string::npos);
    EXPECT_NE(listing.find(stem + "/sfx-library/Impacts/thud.mp3"), std::string::npos);

    auto manifest = run_checked("unzip", {"-p", first, stem + "/manifest.json"}, std::nullopt, false);
    ASSERT_TRUE(manifest.ok());
    Json m = parse_json(manifest.value().stdout);
    ASSERT_TRUE(m.is_object());
    std::vector<std::string> keys;
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "exportedAt", "platform", "soundCount"}));
    EXPECT_EQ(m["platform"], "linux");
    EXPECT_EQ(m["soundCount"], 1);
    EXPECT_NE(manifest.value().stdout.back(), '\n');
}

TEST(Export, WithoutLibraryFolderHoldsDatabaseAndManifestOnly) {
    Library lib;
    fs::remove_all(lib.core->paths.library_dir);
    auto zip = exported_zip(lib);
    auto r = run_checked("unzip", {"-Z1", zip}, std::nullopt, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().stdout.find("sfx-library"), std::string::npos);
    EXPECT_NE(r.value().stdout.find("manifest.json"), std::string::npos);
}

TEST(ArchiveRoundTrip, ReplaceAndMergeIntoAnEmptyLibrary) {
    Library source;
    int64_t a = source.add_sound("Impacts", "thud.mp3", 1);
    int64_t b = source.add_sound("Whooshes", "swish.wav", 1);
    Json collection = source.call("POST", "/api/collections", {{"name", "Favs"}});
    ASSERT_TRUE(collection.is_object());
    source.call("POST", "/api/collections/" + std::to_string(collection["id"].get<int64_t>()) + "/sounds",
                {{"soundId", a}});
    auto zip = exported_zip(source);
    std::string bytes = read_file(zip);

    Library replaced;
    auto r = import_archive_bytes(replaced.core, bytes, "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dump_compact(r.value()), R"({"success":true,"imported":2,"skipped":0})");
    EXPECT_EQ(replaced.column("SELECT name FROM sounds ORDER BY id"),
              source.column("SELECT name FROM sounds ORDER BY id"));
    EXPECT_EQ(replaced.column("SELECT sound_id FROM collection_sounds"), std::vector<std::string>{std::to_string(a)});
    // Paths of the exporting machine are rebased onto this library folder.
    for (auto& path : replaced.column("SELECT filepath FROM sounds")) {
        EXPECT_EQ(path.rfind(replaced.core->paths.library_dir + "/", 0), 0u) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    // The full-text index was rebuilt from the installed rows.
    EXPECT_EQ(replaced.column("SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH 'swish*'"),
              std::vector<std::string>{std::to_string(b)});

    Library merged;
    auto m = import_archive_bytes(merged.core, bytes, "merge");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.value()["imported"], 2);
    EXPECT_EQ(merged.column("SELECT COUNT(*) FROM sounds"), std::vector<std::string>{"2"});
    auto again = import_archive_bytes(merged.core, bytes, "merge");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dump_compact(again.value()), R"({"success":true,"imported":0,"skipped":0})");
}

TEST(ArchiveImport, LooseFilesAreMergedWhateverTheMode) {
    Library source;
    make_tone(source.root / "loose" / "door slam.mp3", 1);
    make_tone(source.root / "loose" / "deep" / "rain.wav", 1);
    run_or_fail("zip", {"-q", "-r", (source.root / "loose.zip").native(), "."}, (source.root / "loose").native());
    Library target;
    auto r = import_archive_bytes(target.core, read_file(source.root / "loose.zip"), "replace");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 2);
}

TEST(ArchiveImport, HostileArchivesLeaveTheLibraryUntouched) {
    Library lib;
    lib.add_sound("Impacts", "thud.mp3", 1);
    const std::string before = lib.fingerprint();
    const std::string db_before = read_file(lib.core->paths.db_path);

    fs::path work = lib.root / "hostile";
    fs::create_directories(work);
    // Databases an archive could carry instead of a library.
    fs::path garbage = work / "garbage.db";
    write_text(garbage, std::string(8192, 'x'));
    fs::path not_library = work / "other.db";
    fs::path with_trigger = work / "trigger.db";
    fs::path with_view = work / "view.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(not_library.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        for (auto [path, extra] : {std::pair{with_trigger, "CREATE TRIGGER evil AFTER INSERT ON sounds BEGIN "
                                                           "DELETE FROM collections; END;"},
                                   std::pair{with_view, "CREATE VIEW v AS SELECT * FROM sounds;"}}) {
            auto opened = open_library_db(path.native());
            ASSERT_TRUE(opened.ok());
            sqlite3_exec(opened.value(), extra, nullptr, nullptr, nullptr);
            sqlite3_close(opened.value());
        }
    }
    auto with_db = [](const fs::path& db) {
        return "z.writestr('S/manifest.json', '{}')\nz.write('" + db.native() + "', 'S/data/hollowmere.db')";
    };
    const std::string damaged = "The archive's library database is damaged or is not a Hollowmere library";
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
        {"too many", "for i in range(20001): z.writestr('f%d.txt' % i, '')", "Archive contains too many files"},
        {"symlink", "link('S/sfx-library/x.mp3', '" + lib.core->paths.db_path + "')\nz.writestr('S/manifest.json', '{}')",
         "Archive contains links or special files"},
        {"corrupt database", with_db(garbage), damaged},
        {"not a library", with_db(not_library), damaged},
        {"trigger", with_db(with_trigger), damaged},
        {"view", with_db(with_view), damaged},
    };
    for (const auto& c : cases) {
        fs::path zip = work / (std::string(c.label) + ".zip");
        make_zip(zip, c.entries);
        auto r = import_archive_bytes(lib.core, read_file(zip), "replace");
        ASSERT_FALSE(r.ok()) << c.label;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error) << c.label;
        }
        EXPECT_EQ(lib.fingerprint(), before) << c.label;
    }
    EXPECT_EQ(read_file(lib.core->paths.db_path), db_before);
    EXPECT_FALSE(fs::exists(lib.root / "evil.mp3"));
    // The library still works after every refusal.
    EXPECT_EQ(lib.column("SELECT COUNT(*) FROM sounds"), std::vector<std::string>{"1"});
}

TEST(ArchiveImport, ExactlyTwentyThousandEntriesAreAccepted) {
    Library lib;
    fs::path zip = lib.root / "many.zip";
    make_zip(zip, "for i in range(20000): z.writestr('f%d.txt' % i, '')");
    auto r = import_archive_bytes(lib.core, read_file(zip), "merge");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["imported"], 0);
}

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
