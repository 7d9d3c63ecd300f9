// The library page in the running program: screenshots of its states in
// three looks, and scripted clicks whose outcome is read from the database.
#include "tests/app/program_run.h"

namespace {

using hm::core::Json;

const std::vector<std::pair<std::string, double>> kSounds = {
    {"Rain on a tin roof", 2.5},          {"Шаги по снегу", 1.2},          {"Κρότος πόρτας", 0.8},
    {"雷の音", 3.0},                        {"Glass shatter close", 0.6},    {"Wind through pines at night", 4.0},
    {"Гром вдалеке", 2.0},                  {"Ήχος κύματος", 1.8},           {"猫の鳴き声", 0.9},
    {"UI click soft", 0.3},                 {"Whoosh transition long version with a very long name indeed", 1.5},
    {"Footsteps gravel", 2.2},
};

class LibraryPageRun : public hm::testing::ProgramRun {
protected:
    std::string shots_dir() {
        std::string d = std::string(HM_BINARY_DIR) + "/library-page-shots";
        std::filesystem::create_directories(d);
        return d;
    }
    std::string shot(const std::string& name) { return shots_dir() + "/" + name + ".png"; }
};

Json look(const std::string& name) {
    if (name == "light")
        return {{"uiBrightness", 1.8}, {"fontBrightness", 1.4}, {"backgroundColor", "dark-gray"},
                {"accentColor", "#FF9F0A"}, {"accentSecondary", "#FF375F"}, {"cornerRadius", 170},
                {"layoutStyle", "classic"}};
    if (name == "contrast")
        return {{"fontBrightness", 2}, {"uiBrightness", 1.3}, {"accentColor", "#FFD60A"}, {"accentMode", "solid"},
                {"accentGlow", 100}, {"cornerRadius", 0}, {"backgroundColor", "midnight"},
                {"showTagsOnCards", false}, {"showCategoryBadges", false}};
    return Json::object();
}

}  // namespace

TEST_F(LibraryPageRun, ScreenshotOfTheEmptyLibrary) {
    auto o = run({"HM_SCREENSHOT=" + shot("empty")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(shot("empty")));
}

// One launch per picture, so each test stays short on a loaded machine.
class LibraryPageLooks : public LibraryPageRun, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(LibraryPageLooks, GridAndListInThreeLooks) {
    const auto [name, mode] = GetParam();
    import_sounds(kSounds);
    Json settings = look(name);
    settings["viewMode"] = mode;
    write_settings(settings);
    const std::string path = shot(std::string(mode) + "-" + name);
    auto o = run({"HM_SCREENSHOT=" + path});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Shots, LibraryPageLooks,
                         ::testing::Combine(::testing::Values("default", "light", "contrast"),
                                            ::testing::Values("grid", "list")));

TEST_F(LibraryPageRun, ScreenshotOfASearchWithoutMatches) {
    import_sounds({{"Door knock", 1.0}, {"Rain light", 2.0}});
    // The search field of the default window.
    auto o = run({"HM_SCRIPT=click 870,37;type qqqzzz;wait 30;shot " + shot("no-match")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(shot("no-match")));
}

namespace {

int64_t count_rows(const std::string& db_path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

// Points of the default window (1400 × 900, the floating sidebar on the
// left): category rows are 33 high from y 294, the first card's heart sits
// at (289, 112) once the card is hovered.
TEST_F(LibraryPageRun, ScriptedClicksReachTheDatabase) {
    import_sounds({{"Door knock", 1.0}, {"Rain light", 2.0}, {"Wind gust", 1.5}});
    const std::string db = home + "/data/hollowmere.db";
    ASSERT_EQ(count_rows(db, "SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 0);
    const std::string script =
        // the first card's heart shows on hover
        "move 340,150;wait 20;click 289,112;wait 30;shot " + shot("script-favorite") +
        // a category: the second row of the Categories section
        ";click 100,317;wait 40;shot " + shot("script-category") +
        // search through Ctrl+K
        ";key cmd+K;wait 5;type rain;wait 30;shot " + shot("script-search") +
        // New Collection, a name and Enter
        ";click 100,590;wait 10;type Field Kit;wait 5;key Return;wait 40;shot " + shot("script-collection");
    auto o = run({"HM_SCRIPT=" + script});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 1);
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM collections WHERE name = 'Field Kit'"), 1);
}
