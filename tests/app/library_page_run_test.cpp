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

TEST_F(LibraryPageRun, ScreenshotsOfTheGridTheListAndTheEmptyStates) {
    // The empty library first, before anything is imported.
    auto o = run({"HM_SCREENSHOT=" + shot("empty")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(shot("empty")));

    import_sounds(kSounds);
    for (const char* name : {"default", "light", "contrast"}) {
        write_settings(look(name));
        o = run({"HM_SCREENSHOT=" + shot(std::string("grid-") + name)});
        EXPECT_EQ(o.status, 0) << o.err;
        Json list = look(name);
        list["viewMode"] = "list";
        write_settings(list);
        o = run({"HM_SCREENSHOT=" + shot(std::string("list-") + name)});
        EXPECT_EQ(o.status, 0) << o.err;
    }
    write_settings(look("default"));
    o = run({"HM_SCRIPT=key cmd+K;type qqqzzz;wait 30;shot " + shot("no-match")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(shot("no-match")));
}
