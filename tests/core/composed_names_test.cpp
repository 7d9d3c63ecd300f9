// Names in every script are stored composed and found by what a keyboard
// types, whether the query, the file name or a row an older library stored
// holds them decomposed (a letter, then its accent); files on disk are named
// composed too, and the files an older library named decomposed keep their
// names.
#include <gtest/gtest.h>

#include "core/base/safety.h"
#include "core_fixture.h"

using namespace hm::core;
using namespace hm::core::testing;

namespace {

struct NameCase {
    const char* file;    // the file as a file manager hands it over
    const char* stored;  // the display name, composed
    const char* typed;   // what the user types into search, composed
};

// Each name holds letters that decompose: accents on Greek, Cyrillic and
// Latin letters, and the voiced marks of kana.
const NameCase kNames[] = {
    {"Βροχή Στη Στέγη.mp3", "Βροχή Στη Στέγη", "στέγη"},
    {"далёкий гром.mp3", "Далёкий Гром", "далёкий"},
    {"йогурт.mp3", "Йогурт", "йогурт"},
    {"ξίφος.mp3", "Ξίφος", "ξίφος"},
    {"éclair.mp3", "Éclair", "éclair"},
    {"ガラスが割れる.mp3", "ガラスが割れる", "ガラス"},
};

class ComposedNames : public ::testing::Test {
protected:
    TempLibrary lib;

    // The ids a search for `text` lists.
    std::vector<int64_t> found(const std::string& text) {
        auto r = dispatch_api(lib.core, "GET", {"sounds"}, {{"search", text}, {"limit", "5000"}}, nullptr);
        EXPECT_TRUE(r.ok());
        std::vector<int64_t> ids;
        if (r.ok())
            for (const auto& s : r.value().body["sounds"]) ids.push_back(s["id"].get<int64_t>());
        return ids;
    }

    // Found by the composed query and by its decomposed form, alone.
    void expect_found_both_ways(const NameCase& c, int64_t id) {
        const std::string decomposed = nfkd(c.typed);
        ASSERT_NE(decomposed, c.typed) << c.typed;  // the case would prove nothing
        EXPECT_EQ(found(c.typed), std::vector<int64_t>{id}) << c.typed << " composed";
        EXPECT_EQ(found(decomposed), std::vector<int64_t>{id}) << c.typed << " decomposed";
    }

    std::string stored(const char* column, int64_t id) {
        return lib.column(std::string("SELECT ") + column + " FROM sounds WHERE id = " + std::to_string(id))
            .at(0);
    }
};

}  // namespace

TEST_F(ComposedNames, ImportedFilesAreStoredComposedAndFoundEitherWay) {
    const std::string source = (lib.root / "in").native();
    Json paths = Json::array();
    int freq = 300;
    for (const auto& c : kNames) {
        make_tone(source + "/" + c.file, 0.2, 0, freq += 100);  // distinct, so none is a duplicate
        paths.push_back(source + "/" + c.file);
    }
    Json results = lib.call("POST", "/api/import/paths", Json{{"paths", paths}})["results"];
    ASSERT_EQ(results.size(), std::size(kNames));
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const NameCase& c = kNames[i];
        SCOPED_TRACE(c.file);
        ASSERT_EQ(results[i]["status"], "imported") << results[i].dump();
        EXPECT_EQ(results[i]["displayName"], c.stored);
        auto ids = lib.column("SELECT id FROM sounds WHERE name = '" + std::string(c.stored) + "'");
        ASSERT_EQ(ids.size(), 1u) << "not stored composed";
        int64_t id = std::stoll(ids[0]);
        // The file on disk has the name as typed, composed: a search of
        // the folder by that name finds it, and a drag-out (which hands over
        // the stored path) gives it under that name.
        const std::string filename = stored("filename", id);
        EXPECT_EQ(filename, c.file);
        EXPECT_EQ(filename, nfc(filename));
        EXPECT_EQ(std::filesystem::path(stored("filepath", id)).filename().native(), c.file);
        EXPECT_TRUE(std::filesystem::exists(lib.core->paths.library_dir + "/" + stored("category", id) + "/" +
                                            c.file));
        expect_found_both_ways(c, id);
    }
}

TEST_F(ComposedNames, EditsTypedDecomposedAreStoredComposed) {
    const NameCase& c = kNames[0];
    int64_t id = 0;
    {
        std::lock_guard lock(lib.core->db_mutex);
        ASSERT_TRUE(execute(lib.core->db,
                            "INSERT INTO sounds (name, filename, filepath, category) VALUES "
                            "('Rain', 'rain.mp3', '/l/rain.mp3', 'Ambience')")
                        .ok());
        id = sqlite3_last_insert_rowid(lib.core->db);
    }
    Json edited = lib.call("PATCH", "/api/sounds/" + std::to_string(id),
                           Json{{"name", nfkd(c.stored)},
                                {"tags", Json::array({nfkd("στέγη")})},
                                {"description", nfkd("Βροχή")}});
    EXPECT_EQ(edited["name"], c.stored);
    EXPECT_EQ(edited["tags"], Json::array({"στέγη"}));
    EXPECT_EQ(edited["description"], "Βροχή");
    expect_found_both_ways(c, id);
}

TEST_F(ComposedNames, RowsAnOlderLibraryStoredDecomposedAreComposedAtOpen) {
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(lib.core->db_mutex);
        for (const auto& c : kNames) {
            const std::string name = nfkd(c.stored);
            ASSERT_TRUE(
                execute(
                    lib.core->db,
                    "INSERT INTO sounds (name, filename, filepath, category, tags, description, "
                    "created_at, updated_at) VALUES (?, ?, ?, 'Foley', ?, ?, '2024-01-01 00:00:00', "
                    "'2024-01-02 00:00:00')",
                    {name, nfkd(c.file), "/l/" + nfkd(c.file), "[\"" + nfkd(c.typed) + "\"]", nfkd(c.typed)})
                    .ok());
            ids.push_back(sqlite3_last_insert_rowid(lib.core->db));
        }
        // A row of text that is not UTF-8 and one without tags or description.
        ASSERT_TRUE(
            exec_sql(lib.core->db,
                     "INSERT INTO sounds (name, filename, filepath, category, tags, description) VALUES "
                     "(CAST(X'65CC81FF' AS TEXT), 'x.mp3', '/l/x.mp3', 'Foley', NULL, NULL);"
                     "PRAGMA user_version = 0;")
                .ok());
    }
    sqlite3_close_v2(lib.core->db);
    auto reopened = open_library_db(lib.core->paths.db_path);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    lib.core->db = reopened.value();

    for (size_t i = 0; i < std::size(kNames); ++i) {
        const NameCase& c = kNames[i];
        SCOPED_TRACE(c.file);
        EXPECT_EQ(stored("name", ids[i]), c.stored);
        EXPECT_EQ(stored("tags", ids[i]), "[\"" + std::string(c.typed) + "\"]");
        EXPECT_EQ(stored("description", ids[i]), c.typed);
        EXPECT_EQ(stored("filename", ids[i]), nfkd(c.file));  // file names keep their form
        EXPECT_EQ(stored("updated_at", ids[i]), "2024-01-02 00:00:00");
        expect_found_both_ways(c, ids[i]);
    }
    EXPECT_EQ(lib.column("SELECT hex(name) FROM sounds WHERE filename = 'x.mp3'"),
              std::vector<std::string>{"65CC81FF"});
    // The index of terms followed every rewrite.
    EXPECT_TRUE(
        exec_sql(lib.core->db, "INSERT INTO sounds_fts(sounds_fts, rank) VALUES('integrity-check', 1)").ok());
    // Done once: a later open finds nothing to do.
    EXPECT_EQ(lib.column("PRAGMA user_version"), std::vector<std::string>{"1"});
}
