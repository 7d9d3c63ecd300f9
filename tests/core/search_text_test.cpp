// A search matches across case and accents in Greek and Cyrillic as it
// does in Latin, finds a word inside a run of a script written without
// spaces, and the library it searches stays readable by the stock sqlite3
// tool.
#include "core/db/search_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/safety.h"
#include "core_fixture.h"

using namespace hm::core;
using namespace hm::core::testing;

namespace {

class SearchAcrossScripts : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        insert_sound({.name = "Βροχή Στη Στέγη", .category = "Ambience"});
        insert_sound({.name = "Далёкий Гром", .category = "Ambience"});
        insert_sound({.name = "Café Noir", .category = "Foley"});
        insert_sound({.name = "ガラスが割れる", .category = "Impacts"});
        insert_sound({.name = "カラスの鳴き声", .category = "Animals"});
        insert_sound({.name = "Window", .category = "Impacts", .tags = "[\"ガラスが割れる\", \"shatter\"]"});
        insert_sound({.name = "Дале", .category = "Foley"});
        insert_sound({.name = "Cœur Battant", .category = "Foley"});
        insert_sound({.name = "Æther Drone", .category = "Ambience", .tags = "[\"ǽsc\"]"});
    }

    // The names a search lists, in the list's order, with `extra` query keys.
    std::vector<std::string> names(const std::string& text, QueryMap extra = {}) {
        extra["search"] = text;
        extra["limit"] = "5000";
        ApiResponse r = call("GET", "/api/sounds", extra);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        std::vector<std::string> out;
        for (const auto& s : r.body["sounds"]) out.push_back(s["name"].get<std::string>());
        EXPECT_EQ(r.body["total"], out.empty() ? 0 : int64_t(out.size())) << text;
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct SearchCase {
    const char* typed;
    std::vector<std::string> found;  // sorted
};

const std::vector<SearchCase> kSearches = {
    // Greek: accents and case either way, and the final sigma.
    {"στεγη", {"Βροχή Στη Στέγη"}},
    {"στέγη", {"Βροχή Στη Στέγη"}},
    {"ΣΤΕΓΗ", {"Βροχή Στη Στέγη"}},
    {"ΣΤΈΓΗ", {"Βροχή Στη Στέγη"}},
    {"βροχη στη", {"Βροχή Στη Στέγη"}},
    {"ΒΡΟΧΗ", {"Βροχή Στη Στέγη"}},
    {"βροχής", {}},
    // Cyrillic: е for ё, either case.
    {"далекий", {"Далёкий Гром"}},
    {"далёкий", {"Далёкий Гром"}},
    {"ДАЛЕКИЙ", {"Далёкий Гром"}},
    {"ДАЛЁКИЙ гром", {"Далёкий Гром"}},
    {"дале", {"Дале", "Далёкий Гром"}},
    // Latin.
    {"cafe", {"Café Noir"}},
    {"CAFÉ", {"Café Noir"}},
    {"café noir", {"Café Noir"}},
    {"caf", {"Café Noir"}},
    // Latin ligatures, typed as their letters or as themselves.
    {"coeur", {"Cœur Battant"}},
    {"COEUR", {"Cœur Battant"}},
    {"cœur", {"Cœur Battant"}},
    {"aether", {"Æther Drone"}},
    {"æther", {"Æther Drone"}},
    {"ae", {"Æther Drone"}},
    {"aesc", {"Æther Drone"}},
    {"cour", {}},
    // A word inside a run without spaces, of three letters and of fewer;
    // a kana's voicing mark still counts.
    {"割れる", {"Window", "ガラスが割れる"}},
    {"割れ", {"Window", "ガラスが割れる"}},
    {"ラス", {"Window", "カラスの鳴き声", "ガラスが割れる"}},
    {"ガラス", {"Window", "ガラスが割れる"}},
    {"カラス", {"カラスの鳴き声"}},
    {"鳴き声", {"カラスの鳴き声"}},
    {"割れる shatter", {"Window"}},
    {"割れる ガラス", {"Window", "ガラスが割れる"}},
    {"割れる 鳴き", {}},
};

}  // namespace

TEST_F(SearchAcrossScripts, FindsAcrossCaseAndAccentsAndInsideRuns) {
    for (const auto& c : kSearches) {
        EXPECT_EQ(names(c.typed), c.found) << c.typed;
        // Typed decomposed (a letter, then its accent) it finds the same.
        EXPECT_EQ(names(nfkd(c.typed)), c.found) << c.typed << " decomposed";
    }
}

// Every way a list runs a search (through the index of terms' ids, along
// the date index, with a category, in a collection, in another order)
// gives the same sounds.
TEST_F(SearchAcrossScripts, EveryListPlanFindsTheSame) {
    Json made = call("POST", "/api/collections", {}, Json{{"name", "All of them"}}).body;
    for (int id = 1; id <= 9; ++id)
        call("POST", "/api/collections/" + std::to_string(made["id"].get<int64_t>()) + "/sounds", {},
             Json{{"soundId", id}});
    const std::vector<QueryMap> plans = {
        {{"sort", "name_asc"}},
        {{"sort", "date_asc"}},
        {{"collection", std::to_string(made["id"].get<int64_t>())}},
        {{"recent", "false"}, {"duration", "1_5s"}, {"sort", "duration_desc"}},
    };
    for (const auto& plan : plans)
        for (const auto& c : kSearches) EXPECT_EQ(names(c.typed, plan), c.found) << c.typed;
    EXPECT_EQ(names("割れ", {{"category", "Impacts"}}),
              (std::vector<std::string>{"Window", "ガラスが割れる"}));
    EXPECT_EQ(names("στεγη", {{"category", "Foley"}}), std::vector<std::string>{});
}

TEST_F(SearchAcrossScripts, EditsAndDeletesKeepTheIndexInStep) {
    ApiResponse edited =
        call("PATCH", "/api/sounds/1", {}, Json{{"name", "Χιόνι"}, {"tags", Json::array({"ΠΑΓΟΣ"})}});
    ASSERT_EQ(edited.status, 200) << edited.body.dump();
    EXPECT_EQ(names("χιονι"), std::vector<std::string>{"Χιόνι"});
    EXPECT_EQ(names("πάγος"), std::vector<std::string>{"Χιόνι"});
    EXPECT_EQ(names("στεγη"), std::vector<std::string>{});
    call("PATCH", "/api/sounds/4", {}, Json{{"name", "窓が割れた"}});
    EXPECT_EQ(names("割れ"), (std::vector<std::string>{"Window", "窓が割れた"}));
    EXPECT_EQ(names("が割れた"), std::vector<std::string>{"窓が割れた"});
    ASSERT_EQ(call("DELETE", "/api/sounds/6").status, 200);
    EXPECT_EQ(names("割れる"), std::vector<std::string>{});
    for (const char* table : {"sounds_fts", "sounds_fts_runs"})
        EXPECT_TRUE(exec_sql(state->db, (std::string("INSERT INTO ") + table + "(" + table +
                                         ", rank) VALUES('integrity-check', 1)")
                                            .c_str())
                        .ok())
            << table;
}

// An index of an earlier layout (the rows' own text, unfolded) is made
// anew once, after which its searches fold too.
TEST_F(SearchAcrossScripts, AnEarlierIndexIsFoldedOnce) {
    sql("DROP TRIGGER sounds_ai; DROP TRIGGER sounds_ad; DROP TRIGGER sounds_au; DROP TABLE sounds_fts;"
        "DELETE FROM sounds_fts_runs;"
        "CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, description, youtube_title, category, "
        "content='sounds', content_rowid='id', prefix='1 2');"
        "INSERT INTO sounds_fts(sounds_fts) VALUES('rebuild');");
    EXPECT_EQ(names("στεγη"), std::vector<std::string>{});  // unfolded: not found yet
    sqlite3_close(state->db);
    auto db = open_library_db(state->paths.db_path);
    ASSERT_TRUE(db.ok()) << db.error();
    state->db = db.value();
    wait_for_library_upgrades();
    for (const auto& c : kSearches) EXPECT_EQ(names(c.typed), c.found) << c.typed;
    insert_sound({.name = "Ξίφος", .category = "Weapons"});
    EXPECT_EQ(names("ξιφος"), std::vector<std::string>{"Ξίφος"});
}

// The index holds only what SQLite's own tokenizers read: the stock tool
// searches it.
TEST_F(SearchAcrossScripts, TheStockSqliteToolReadsTheIndex) {
    sqlite3_close(state->db);
    state->db = nullptr;
    const std::string db = state->paths.db_path;
    EXPECT_EQ(run_tool_ok("sqlite3", {db,
                                      "SELECT s.name FROM sounds s JOIN sounds_fts f ON f.rowid = s.id "
                                      "WHERE sounds_fts MATCH 'στεγη' ORDER BY s.id"}),
              "Βροχή Στη Στέγη\n");
    EXPECT_EQ(run_tool_ok("sqlite3", {db,
                                      "SELECT s.name FROM sounds s JOIN sounds_fts_runs r ON r.rowid = s.id "
                                      "WHERE sounds_fts_runs MATCH '割れる' ORDER BY s.id"}),
              "ガラスが割れる\nWindow\n");
    EXPECT_EQ(run_tool_ok("sqlite3", {db, "PRAGMA integrity_check"}), "ok\n");
    auto reopened = open_library_db(db);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    state->db = reopened.value();
}

TEST(SearchFold, FoldsCaseAccentsAndCompatibilityForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"Βροχή Στη Στέγη", "βροχη στη στεγη"},
        {"ΟΔΟΣ", "οδοσ"},  // the final sigma folds to σ as every σ does
        {"Далёкий Йогурт", "далекии иогурт"},
        {"Éclair Straße", "eclair strasse"},
        {"Cœur ŒUVRE Æther ǽsc", "coeur oeuvre aether aesc"},
        {"ﬁre ＦＩＲＥ", "fire fire"},
        {"ｶﾞﾗｽ", "ガラス"},  // half-width kana, voiced
        {"ガラスが割れる", "ガラスが割れる"},
        {"한국어 소리", "한국어 소리"},  // Hangul composes again
        {"hit 01", "hit 01"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(search_fold(text), folded) << text;
    std::string words;
    append_unspaced_words(search_fold("Glass ガラスが割れる, 窓 shatter"), words);
    EXPECT_EQ(words, "ガラスが割れる 窓");
}
