// The library page in the running program: screenshots of its states in
// three looks, and scripted clicks whose outcome is read from the database.
#include <cmath>
#include <map>

#include "app/library/library_page.h"
#include "app/shell/placement.h"
#include "app/widgets/app_settings.h"
#include "tests/app/program_run.h"

namespace {

using hm::core::Json;
using hm::testing::Png;

const std::vector<std::pair<std::string, double>> kSounds = {
    {"Rain on a tin roof", 2.5},
    {"Шаги по снегу", 1.2},
    {"Κρότος πόρτας", 0.8},
    {"雷の音", 3.0},
    {"Glass shatter close", 0.6},
    {"Wind through pines at night", 4.0},
    {"Гром вдалеке", 2.0},
    {"Ήχος κύματος", 1.8},
    {"猫の鳴き声", 0.9},
    {"UI click soft", 0.3},
    {"Whoosh transition long version with a very long name indeed", 1.5},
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
        return {{"uiBrightness", 1.8},      {"fontBrightness", 1.4},        {"backgroundColor", "dark-gray"},
                {"accentColor", "#FF9F0A"}, {"accentSecondary", "#FF375F"}, {"cornerRadius", 170},
                {"layoutStyle", "classic"}};
    if (name == "contrast")
        return {{"fontBrightness", 2},           {"uiBrightness", 1.3},      {"accentColor", "#FFD60A"},
                {"accentMode", "solid"},         {"accentGlow", 100},        {"cornerRadius", 0},
                {"backgroundColor", "midnight"}, {"showTagsOnCards", false}, {"showCategoryBadges", false}};
    return Json::object();
}

// Where the default 1400 × 900 window puts the library page with these
// stored settings, worked out by the program's own layout rules.
struct PageLayout {
    hm::app::AppSettings settings;
    hm::app::Theme theme;
    ImRect page;
    float body_top = 0;  // below the toolbar
};

PageLayout page_layout(const Json& stored) {
    PageLayout l;
    l.settings = hm::app::load_settings_reply(stored);
    l.theme = hm::app::theme_from_settings(l.settings);
    hm::app::PlacementInput in;
    in.window = hm::app::Rect{0, 0, 1400, 900};
    in.floating = l.theme.floating_layout;
    in.sidebar_right = l.settings.sidebar_position == "right";
    in.sidebar_width = l.settings.sidebar_width;
    const hm::app::Rect page = hm::app::compute_placement(in).page;
    l.page = ImRect(page.left, page.top, page.right, page.bottom);
    auto app = std::make_unique<hm::app::App>();
    app->settings = l.settings;
    app->theme = l.theme;
    l.body_top = l.page.Min.y + hm::app::toolbar_height(*app);
    return l;
}

// The rectangle of card `i` of `count` in the grid.
ImRect card_rect(const PageLayout& l, size_t i, size_t count) {
    const hm::app::GridGeometry g = hm::app::grid_geometry(
        l.theme, hm::app::cards_have_second_line(l.settings), l.page.GetWidth(), count);
    const size_t c = i % g.columns, r = i / g.columns;
    const float x = l.page.Min.x + g.pad + (g.card_width + g.gap) * float(c);
    const float y = l.body_top + 6 + (g.card_height + g.gap) * float(r);
    return ImRect(x, y, x + g.card_width, y + g.card_height);
}

// The artwork of a card is tinted: many strongly coloured pixels. An empty
// slot shows the page's background.
int coloured_pixels(const Png& png, const ImRect& r) {
    return png.count(int(r.Min.x), int(r.Min.y), int(r.Max.x), int(r.Max.y),
                     [&](int x, int y) { return png.chroma(x, y) >= 40; });
}
ImRect artwork(const ImRect& card) {
    return ImRect(card.Min.x + 10, card.Min.y + 10, card.Max.x - 10, card.Min.y + 96);
}
float area(const ImRect& r) {
    return r.GetWidth() * r.GetHeight();
}

// Pixels of the look's accent (as the Theme scales it) in a rectangle.
int accent_pixels(const Png& png, const PageLayout& l, const ImRect& r, int tolerance = 36) {
    const hm::app::Color a = l.theme.accent;
    return png.count_near(int(r.Min.x), int(r.Min.y), int(r.Max.x), int(r.Max.y), a.r, a.g, a.b, tolerance);
}
int bright_pixels(const Png& png, const ImRect& r) {
    return png.count(int(r.Min.x), int(r.Min.y), int(r.Max.x), int(r.Max.y),
                     [&](int x, int y) { return png.luma(x, y) >= 150; });
}

}  // namespace

// The empty library: no card, the "Your library is empty" panel in the
// middle of the page with its accent "Add audio files" button.
TEST_F(LibraryPageRun, ScreenshotOfTheEmptyLibrary) {
    auto o = run({"HM_SCREENSHOT=" + shot("empty")});
    ASSERT_EQ(o.status, 0) << o.err;
    const Png png = hm::testing::read_png(shot("empty"));
    ASSERT_EQ(png.w, 1400);
    ASSERT_EQ(png.h, 900);
    const PageLayout l = page_layout(Json::object());
    EXPECT_LT(coloured_pixels(png, artwork(card_rect(l, 0, 1))), 0.02f * area(artwork(card_rect(l, 0, 1))));
    const ImVec2 c((l.page.Min.x + l.page.Max.x) / 2, (l.body_top + l.page.Max.y) / 2);
    const ImRect middle(c.x - 220, c.y - 160, c.x + 220, c.y + 160);
    EXPECT_GT(accent_pixels(png, l, middle), 300) << "no accent button in the middle of the page";
    EXPECT_GT(bright_pixels(png, middle), 200) << "no title or text in the middle of the page";
}

// One launch per picture, so each test stays short on a loaded machine.
class LibraryPageLooks : public LibraryPageRun,
                         public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(LibraryPageLooks, GridAndListInThreeLooks) {
    const auto [name, mode] = GetParam();
    import_sounds(kSounds);
    Json settings = look(name);
    settings["viewMode"] = mode;
    write_settings(settings);
    const std::string path = shot(std::string(mode) + "-" + name);
    auto o = run({"HM_SCREENSHOT=" + path});
    ASSERT_EQ(o.status, 0) << o.err;
    const Png png = hm::testing::read_png(path);
    ASSERT_EQ(png.w, 1400);
    ASSERT_EQ(png.h, 900);
    const PageLayout l = page_layout(settings);
    // The look's accent is the Import button's fill in the toolbar.
    EXPECT_GT(accent_pixels(png, l, ImRect(l.page.Min.x, l.page.Min.y, l.page.Max.x, l.body_top)), 150);
    const size_t n = kSounds.size();
    if (std::string(mode) == "grid") {
        // A tinted card in each place of the twelve, nothing in the place after them.
        for (size_t i = 0; i < n; ++i) {
            const ImRect a = artwork(card_rect(l, i, n));
            if (a.Max.y > l.page.Max.y) break;
            EXPECT_GT(coloured_pixels(png, a), 0.1f * area(a)) << "card " << i;
        }
        const ImRect after = artwork(card_rect(l, n, n + 1));
        if (after.Max.y <= l.page.Max.y) {
            EXPECT_LT(coloured_pixels(png, after), 0.02f * area(after));
        }
    } else {
        // A name in each of twelve rows below the 30-point header, then none.
        const float h = hm::app::list_row_height(l.theme);
        for (size_t i = 0; i <= n; ++i) {
            const float top = l.body_top + 30 + h * float(i);
            const ImRect row(l.page.Min.x, top, l.page.Max.x, top + h);
            const ImRect name = hm::app::list_row_layout(l.theme.floating_layout, row, true).name;
            const ImRect text(name.Min.x, row.GetCenter().y - 16, name.Min.x + 120, row.GetCenter().y);
            if (i < n)
                EXPECT_GT(bright_pixels(png, text), 20) << "row " << i;
            else
                EXPECT_EQ(bright_pixels(png, text), 0) << "a row after the last sound";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shots, LibraryPageLooks,
                         ::testing::Combine(::testing::Values("default", "light", "contrast"),
                                            ::testing::Values("grid", "list")));

TEST_F(LibraryPageRun, ScreenshotOfASearchWithoutMatches) {
    import_sounds({{"Door knock", 1.0}, {"Rain light", 2.0}});
    // The middle of the search field of the default window, once the first
    // list is shown.
    auto o = run(
        {"HM_SCRIPT=until Door Knock;click 880,48;wait 5;type qqqzzz;until No matching sounds;wait 30;shot " +
         shot("no-match")});
    ASSERT_EQ(o.status, 0) << o.err;
    const Png png = hm::testing::read_png(shot("no-match"));
    ASSERT_EQ(png.w, 1400);
    ASSERT_EQ(png.h, 900);
    // The search hides both cards; the toolbar grows its second row (the
    // search chip), and "No matching sounds" stands in the middle.
    PageLayout l = page_layout(Json::object());
    l.body_top += 34;
    for (size_t i = 0; i < 2; ++i) {
        const ImRect a = artwork(card_rect(l, i, 2));
        EXPECT_LT(coloured_pixels(png, a), 0.02f * area(a)) << "card " << i << " still shown";
    }
    // The second row: 12 below the 32-high control row at 22, 24 high.
    const ImRect chips(l.page.Min.x, l.page.Min.y + 66, l.page.Min.x + 300, l.page.Min.y + 90);
    EXPECT_GT(coloured_pixels(png, chips), 50) << "no search chip";
    const ImVec2 c((l.page.Min.x + l.page.Max.x) / 2, (l.body_top + l.page.Max.y) / 2);
    EXPECT_GT(bright_pixels(png, ImRect(c.x - 220, c.y - 160, c.x + 220, c.y + 160)), 200);
}

// Points of the default window (1400 × 900, the floating sidebar on the
// left): category rows are 33 high from y 294, the first card's heart sits
// at (289, 112) once the card is hovered.
TEST_F(LibraryPageRun, ScriptedClicksReachTheDatabase) {
    import_sounds({{"Door knock", 1.0}, {"Rain light", 2.0}, {"Wind gust", 1.5}});
    const std::string db = home + "/data/hollowmere.db";
    ASSERT_EQ(hm::testing::query_int(db, "SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 0);
    const std::string script =
        // the first card's heart shows on hover
        "until Door Knock;move 340,150;wait 20;click 289,112;wait 30;shot " + shot("script-favorite") +
        // a category: the second row of the Categories section
        ";click 100,317;wait 40;shot " + shot("script-category") +
        // search through Ctrl+K
        ";key cmd+K;wait 5;type rain;wait 30;shot " + shot("script-search") +
        // New Collection, a name and Enter; its row comes with the reply
        ";click 100,590;wait 10;type Field Kit;wait 5;key Return;wait 40;until Field Kit;shot " +
        shot("script-collection");
    auto o = run({"HM_SCRIPT=" + script});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(hm::testing::query_int(db, "SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 1);
    EXPECT_EQ(hm::testing::query_int(db, "SELECT COUNT(*) FROM collections WHERE name = 'Field Kit'"), 1);
}

// The import states that the gallery forces one after another, drawn by the
// real program: the drop overlay, the status pill, the link job rows and the
// import summary's done check while it draws and once drawn.
TEST_F(LibraryPageRun, TheImportGalleryDrawsItsOverlaysRowsPillAndSummary) {
    const std::string folder = shots_dir() + "/import-gallery";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The gallery ends by returning from main; fontconfig's lasting bytes
    // are no leak of ours.
    auto o = run({"ASAN_OPTIONS=detect_leaks=0"}, 600, HM_IMPORT_GALLERY, {folder});
    ASSERT_EQ(o.status, 0) << o.err;
    std::map<std::string, Png> shots;
    for (const char* state :
         {"overlay-library", "overlay-converter", "blocking", "pill", "pill-long", "popover", "popover-link",
          "popover-link-long", "jobs", "archive-confirm", "summary-drawing", "summary"}) {
        Png png = hm::testing::read_png(folder + "/" + state + ".png");
        ASSERT_EQ(png.w, 1400) << state;
        ASSERT_EQ(png.h, 900) << state;
        shots[state] = std::move(png);
    }
    auto coloured = [](const Png& p, int x0, int y0, int x1, int y1) {
        return p.count(x0, y0, x1, y1, [&](int x, int y) { return p.chroma(x, y) >= 60; });
    };
    auto bright = [](const Png& p, int x0, int y0, int x1, int y1) {
        return p.count(x0, y0, x1, y1, [&](int x, int y) { return p.luma(x, y) >= 150; });
    };
    // The overlay: a dashed accent border along the window's edge and the
    // accent icon tile of its card in the middle.
    EXPECT_GT(coloured(shots["overlay-library"], 6, 100, 18, 800), 150);
    EXPECT_EQ(coloured(shots["pill"], 6, 100, 18, 800), 0);
    EXPECT_GT(coloured(shots["overlay-library"], 672, 390, 728, 446), 1000);
    EXPECT_EQ(coloured(shots["pill"], 672, 390, 728, 446), 0);
    // The pill's text at the bottom centre, 102 above the window's bottom.
    EXPECT_GT(bright(shots["pill"], 560, 786, 840, 812), 150);
    EXPECT_EQ(bright(shots["popover"], 560, 786, 840, 812), 0);
    // Job rows: the green done mark and the red error text of their stages.
    const auto green = [](const Png& p) {
        return p.count(390, 120, 1010, 606, [&](int x, int y) {
            const uint8_t* c = p.at(x, y);
            return int(c[1]) - std::max(c[0], c[2]) > 60;
        });
    };
    const auto red = [](const Png& p) {
        return p.count(390, 120, 1010, 606, [&](int x, int y) {
            const uint8_t* c = p.at(x, y);
            return c[0] > 170 && c[1] < 110 && c[2] < 110;
        });
    };
    EXPECT_GT(green(shots["jobs"]), 10);
    EXPECT_GT(red(shots["jobs"]), 150);
    EXPECT_EQ(green(shots["popover"]), 0);
    EXPECT_EQ(red(shots["popover"]), 0);
    // The summary's tile: the check in its middle in both, and the ring
    // that widens around it only while it draws. The summary (one line,
    // 54 tall) lies 14 above the page's bottom.
    const PageLayout l = page_layout(Json::object());
    const ImVec2 tile(l.page.Min.x + 20 + 12 + 15, l.page.Max.y - 14 - 54 + 12 + 15);
    auto greenness = [&](const Png& p, float r0, float r1) {
        double sum = 0;
        int n = 0;
        for (int y = int(tile.y) - 16; y <= int(tile.y) + 16; ++y)
            for (int x = int(tile.x) - 16; x <= int(tile.x) + 16; ++x) {
                const float d = std::hypot(float(x) - tile.x, float(y) - tile.y);
                if (d < r0 || d >= r1) continue;
                const uint8_t* c = p.at(x, y);
                sum += int(c[1]) - std::max(c[0], c[2]);
                ++n;
            }
        return sum / std::max(n, 1);
    };
    EXPECT_GT(greenness(shots["summary"], 0, 6), 35);
    EXPECT_GT(greenness(shots["summary-drawing"], 0, 6), 35);
    EXPECT_GT(greenness(shots["summary-drawing"], 9.5f, 12), greenness(shots["summary"], 9.5f, 12) + 3)
        << "no ring while the check draws";
}
