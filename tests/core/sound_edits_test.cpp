/*
 * Checks what patching, deleting, playing and recategorizing a sound do to its row and file, and
 * how likely duplicates are grouped. Each test adds rows straight through SQL, sends requests
 * through call, and then reads the table or the disk again, so a correct reply cannot hide a wrong
 * effect. Many of the reads are selects from sounds without a WHERE clause and depend on the test
 * keeping a single row.
 */
#include "core/edit/sound_edits.h"

#include "tests/core/import_fixture.h"

using namespace hm::core;
using hm::test::LibraryTest;
using hm::test::write_file;

namespace {

class SoundEditsTest : public LibraryTest {
protected:
    // A row with the given file; its id.
    int64_t add_sound(const std::string& filename, const std::string& filepath, double duration = 1,
                      int64_t size = 1000, const std::string& extra_columns = "",
                      const std::string& extra_values = "") {
        // The texts are pasted into the statement, so they must hold no single quote.
        // extra_columns and extra_values each have to start with a comma and name equally many
        // items.
        exec("INSERT INTO sounds (name, filename, filepath, category, duration, file_size" + extra_columns +
             ") VALUES ('n', '" + filename + "', '" + filepath + "', 'Foley', " + std::to_string(duration) +
             ", " + std::to_string(size) + extra_values + ")");
        // This is the latest insert on the connection, so nothing else may insert through
        // core_->db before it is read.
        return sqlite3_last_insert_rowid(core_->db);
    }
};

TEST_F(SoundEditsTest, PatchBindsEachKindOfValue) {
    const int64_t id = add_sound("a.mp3", "/a.mp3");
    const std::string url = "/api/sounds/" + std::to_string(id);
    // The cases patch the same row one after another, and each reads back only its own column. For
    // is_favorite, "yes" and an empty array both count as true. In the last case "filename" and
    // "NAME" are ignored, since field names match by exact case.
    struct Case {
        Json body;
        const char* column;  // read back as SQL "typeof(col) || ':' || col"
        std::string stored;
    } cases[] = {
        {Json{{"is_favorite", "yes"}}, "is_favorite", "integer:1"},
        {Json{{"is_favorite", 0}}, "is_favorite", "integer:0"},
        {Json{{"is_favorite", Json::array()}}, "is_favorite", "integer:1"},
        {Json{{"tags", {"a", "b"}}}, "tags", "text:[\"a\",\"b\"]"},
        // Bound as the integers 1 and 0 and as a float; the TEXT column's
        // affinity then stores their text.
        {Json{{"description", true}}, "description", "text:1"},
        {Json{{"description", false}}, "description", "text:0"},
        {Json{{"subcategory", 3}}, "subcategory", "text:3.0"},
        {Json{{"subcategory", nullptr}}, "subcategory", "null"},
        {Json{{"description", {{"k", 1}}}}, "description", "text:{\"k\":1}"},
        {Json{{"category", {1, 2}}}, "category", "text:[1,2]"},
        {Json{{"name", "Renamed"}, {"filename", "evil.mp3"}, {"NAME", "x"}}, "name", "text:Renamed"},
    };
    for (const auto& c : cases) {
        auto answer = call("PATCH", url, c.body);
        EXPECT_EQ(answer.status, 200) << c.body.dump() << answer.body.dump();
        // Joining ':' to a null column gives null, which coalesce turns into an empty text, so a
        // null reads back as just "null" and not as a null result.
        EXPECT_EQ(scalar(std::string("SELECT typeof(") + c.column + ") || coalesce(':' || " + c.column +
                         ", '') FROM sounds"),
                  c.stored)
            << c.body.dump();
    }
    EXPECT_EQ(scalar("SELECT filename FROM sounds"), "a.mp3");
    // Tags are stored as JSON text, but the reply must give them back as an array.
    auto answer = call("PATCH", url, Json{{"tags", {"x", "y"}}});
    EXPECT_EQ(answer.body["tags"], (Json{"x", "y"}));
    EXPECT_EQ(answer.body["id"], id);

    // Bodies without a usable field, including ones that are no object, are refused before any row
    // changes.
    for (const Json& body : {Json{{"filename", "x"}}, Json::array(), Json(nullptr), Json::object()}) {
        auto refused = call("PATCH", url, body);
        EXPECT_EQ(refused.status, 400) << body.dump();
        EXPECT_EQ(refused.body, (Json{{"error", "No valid fields to update"}}));
    }
    // A null is bound like any other value, so the column decides: subcategory takes it above,
    // while name fails with SQLite's own message.
    auto not_null = call("PATCH", url, Json{{"name", nullptr}});
    EXPECT_EQ(not_null.status, 500);
    EXPECT_EQ(not_null.body["error"], "NOT NULL constraint failed: sounds.name");
    // Patching an unknown id is no error: the reply is 200 with a null body, where DELETE answers
    // 404.
    auto missing = call("PATCH", "/api/sounds/999", Json{{"name", "x"}});
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, nullptr);
}

TEST_F(SoundEditsTest, DeleteRemovesOnlyFilesOfTheLibraryFolder) {
    const std::string inside = paths().library_dir + "/Foley/a.mp3";
    const std::string outside = path_in("elsewhere/precious.mp3");
    write_file(inside, "a");
    write_file(outside, "keep me");
    const int64_t a = add_sound("a.mp3", inside);
    // A restored archive can point a row anywhere, also through "..".
    const int64_t b = add_sound("b.mp3", outside);
    // As text this path begins with the library folder, so comparing prefixes without resolving
    // ".." would take it for a file inside.
    const int64_t c = add_sound("c.mp3", paths().library_dir + "/../elsewhere/precious.mp3");
    // No file is written for this row; a file already gone must not stop the row's delete.
    const int64_t gone = add_sound("d.mp3", paths().library_dir + "/Foley/gone.mp3");

    // All four rows go and report success, whether or not a file was removed with them.
    for (int64_t id : {a, b, c, gone}) {
        auto answer = call("DELETE", "/api/sounds/" + std::to_string(id));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, (Json{{"success", true}}));
    }
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(hm::test::read_file(outside), "keep me");
    EXPECT_EQ(scalar("SELECT count(*) FROM sounds"), "0");
    auto again = call("DELETE", "/api/sounds/" + std::to_string(a));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, (Json{{"error", "Sound not found"}}));
}

// The file may be removed only once the row's delete has succeeded. In the other order, a failed
// delete would leave a row whose file is gone.
TEST_F(SoundEditsTest, FailedRowDeleteKeepsTheFile) {
    const std::string inside = paths().library_dir + "/Foley/a.mp3";
    write_file(inside, "a");
    const int64_t id = add_sound("a.mp3", inside);
    exec("CREATE TRIGGER keep BEFORE DELETE ON sounds BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
    auto answer = call("DELETE", "/api/sounds/" + std::to_string(id));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body["error"], "kept by test");
    EXPECT_TRUE(std::filesystem::exists(inside));
}

TEST_F(SoundEditsTest, ReadPlayAndRecategorize) {
    const int64_t id = add_sound("thunder_storm-02.mp3", "/x.mp3");
    const std::string url = "/api/sounds/" + std::to_string(id);
    EXPECT_EQ(call("GET", url).body["filename"], "thunder_storm-02.mp3");
    EXPECT_EQ(call("GET", "/api/sounds/abc").body, (Json{{"error", "Sound not found"}}));
    // Kept to show that plays leave updated_at alone: playing a sound is not an edit.
    const std::string updated_before = scalar("SELECT updated_at FROM sounds");

    EXPECT_EQ(call("POST", url + "/play").body, (Json{{"success", true}}));
    EXPECT_EQ(call("POST", url + "/play").body, (Json{{"success", true}}));
    // An unknown id still answers success and must not touch the real row, whose count stays at 2
    // below.
    EXPECT_EQ(call("POST", "/api/sounds/999/play").body, (Json{{"success", true}}));
    EXPECT_EQ(scalar("SELECT times_played || ' ' || (last_played_at IS NOT NULL) FROM sounds"), "2 1");
    EXPECT_EQ(scalar("SELECT updated_at FROM sounds"), updated_before);

    // With no title set, the name comes from the filename: the extension goes and "_" and "-"
    // become spaces. "02" stays in the name but gives no tag.
    Json sound = call("POST", url + "/recategorize").body;
    EXPECT_EQ(sound["name"], "thunder storm 02");
    EXPECT_EQ(sound["category"], "Ambience");
    EXPECT_EQ(sound["subcategory"], "Weather");
    EXPECT_EQ(sound["tags"], (Json{"thunder", "storm"}));

    // A title now takes the filename's place as the source of the name. Of the old tags, "motor"
    // is kept behind the new words and the number 5 is dropped, so a row with odd values still
    // gets through.
    exec("UPDATE sounds SET youtube_title = 'Car Engine Start', description = 7, tags = '[\"motor\", 5]'");
    sound = call("POST", url + "/recategorize").body;
    EXPECT_EQ(sound["name"], "car engine start");
    EXPECT_EQ(sound["subcategory"], "Vehicles");
    EXPECT_EQ(sound["tags"], (Json{"car", "engine", "start", "motor"}));
    EXPECT_EQ(call("POST", "/api/sounds/999/recategorize").status, 404);
}

// Rows are measured against the first of their group, not the previous one: 11.2 is within 1.0 of
// 10.5 but 1.2 from 10.0, so it stays out and the group has 3. The size difference is divided by
// the smaller size here: 200 / 1000 is 0.2 and does not join, while 199 / 1000 is 0.199 and does.
// A row left alone forms no group.
TEST_F(SoundEditsTest, DuplicateGroupsAtTheirBounds) {
    struct Row {
        double duration;
        int64_t size;
    };
    struct Case {
        std::vector<Row> rows;
        std::vector<size_t> groups;  // sizes of the groups, in order
    } cases[] = {
        {{{10.0, 1000}, {10.5, 1100}, {10.9, 1190}, {11.2, 1150}}, {3}},
        {{{10.0, 1000}, {11.0, 1000}}, {}},  // a difference of exactly 1.0 does not join
        {{{10.0, 1000}, {10.1, 1200}}, {}},  // nor a ratio of exactly 0.2
        {{{10.0, 1000}, {10.1, 1199}}, {2}},
        {{{5.0, 0}, {5.0, 0}}, {}},  // size 0 never groups
        {{{1.0, 500}}, {}},
        {{{1.0, 500}, {1.1, 510}, {30.0, 9000}, {30.2, 9100}, {30.4, 9050}}, {2, 3}},
    };
    for (const auto& c : cases) {
        // Rows of the previous case would otherwise join the groups of this one.
        exec("DELETE FROM sounds");
        int n = 0;
        for (const auto& r : c.rows)
            add_sound(std::string("f").append(std::to_string(n++)).append(".mp3"), "/f", r.duration, r.size);
        Json answer = call("GET", "/api/sounds/duplicates").body;
        // These two checks stop the test on a mismatch, which keeps the indexing below within the
        // array.
        ASSERT_EQ(answer["totalGroups"], c.groups.size()) << answer.dump();
        ASSERT_EQ(answer["duplicates"].size(), c.groups.size());
        for (size_t g = 0; g < c.groups.size(); ++g) {
            const Json& group = answer["duplicates"][g];
            // The order of keys is part of the reply: "count" comes before the sounds.
            EXPECT_EQ(group.begin().key(), "count");
            EXPECT_EQ(group["count"], c.groups[g]);
            EXPECT_EQ(group["sounds"].size(), c.groups[g]);
        }
    }
}

}  // namespace
