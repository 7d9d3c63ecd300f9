// The whole program under a window manager (openbox), its dropdown lists, the
// settings navigation and the converter page used as a person uses them: a
// real pointer and keyboard through XTest, presses held 120 ms. Controls are
// found where the program painted them (its paint trace), which also tells
// where every text and icon of a frame lies, so a test sees what moved and
// what lies over what.
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <sstream>

#include "tests/app/desktop_program.h"

// After gtest: Xlib defines None and Bool.
#include <X11/XKBlib.h>

namespace {

using hm::testing::PaintTrace;
using hm::testing::ScreenPoint;
using hm::testing::slurp;
using hm::testing::wait_until;

// The default sidebar (floating, 224 wide, 10 from the window's edge) ends left of this.
constexpr int kSidebarRight = 240;

class PointerPages : public hm::testing::DesktopProgramRun {
protected:
    void SetUp() override {
        ProgramRun::SetUp();
        import_sounds({{"door knock", 1.5}, {"rain on roof", 2.0}});
        // Revealing an export or a folder runs no file manager here.
        const std::string bin = dir + "/bin";
        std::filesystem::create_directories(bin);
        for (const char* tool : {"gdbus", "xdg-open"}) {
            std::ofstream(bin + "/" + tool) << "#!/bin/sh\nexit 0\n";
            std::filesystem::permissions(bin + "/" + tool, std::filesystem::perms::owner_all);
        }
        ASSERT_TRUE(desktop.start(dir, 1700, 1000));
    }

    // Call it through ASSERT_NO_FATAL_FAILURE: a start that failed ends the test.
    void start_program(const std::string& first_text) {
        const char* path = std::getenv("PATH");
        ASSERT_TRUE(launch({"HOME=" + dir, "PATH=" + dir + "/bin:" + (path ? path : "/usr/bin:/bin"),
                            // Shots read the screen: the whole picture is shown at each frame.
                            "HM_PARTIAL_PRESENT=0"}));
        ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return t.first(first_text).has_value(); }))
            << seen();
    }
    void press(const PaintTrace::Item& item) { desktop.click(on_screen(item.centre())); }
    // The first painted `text` of the sidebar, or right of it.
    std::optional<PaintTrace::Item> find(std::string_view text, bool in_sidebar = false,
                                         bool icon = false) const {
        for (const auto& i : last.all(text, icon))
            if ((i.x1 <= kSidebarRight) == in_sidebar) return i;
        return std::nullopt;
    }
    bool click(std::string_view text, bool in_sidebar = false) {
        const auto at = find(text, in_sidebar);
        if (at) press(*at);
        return at.has_value();
    }
    // A shot of the window as the screen shows it, taken once the screen
    // shows the last trace's frame: the window is the trace's size and each
    // of `texts` (as the trace placed them) has lit pixels.
    void shot(const std::string& name, std::initializer_list<const char*> texts = {}) {
        const std::string shots = std::string(HM_BINARY_DIR) + "/pointer-pages-shots";
        std::filesystem::create_directories(shots);
        const std::string file = shots + "/" + name + ".png";
        std::vector<PaintTrace::Item> at;
        for (const char* t : texts)
            if (auto i = last.first(t)) at.push_back(*i);
        EXPECT_TRUE(wait_until([&] {
            if (!desktop.save_png(window, file)) return false;
            const hm::testing::Png png = hm::testing::read_png(file);
            if (png.w != last.width || png.h != last.height) return false;
            for (const auto& i : at)
                if (png.count(i.x0, i.y0, i.x1, i.y1, [&](int x, int y) { return png.luma(x, y) >= 80; }) < 4)
                    return false;
            return true;
        })) << file;
    }

    // Each text of the page that lies over another text or an icon.
    std::string overlaps() const {
        std::vector<PaintTrace::Item> items;
        for (const auto& i : last.items)
            if (i.x0 >= kSidebarRight) items.push_back(i);
        return hm::testing::overlapping_texts(items);
    }
};

}  // namespace

// The sort list shows the tick beside the current choice; Escape closes it;
// with it open, the first click on "Settings" opens the settings page. There
// the navigation's mark stays on "Import & backup" when the export's result
// arrives under its card and the page grows.
TEST_F(PointerPages, ADropdownShowsItsTickAndClosesOnEscapeAndTheMarkStaysOnTheChosenSection) {
    ASSERT_NO_FATAL_FAILURE(start_program("Door Knock"));
    auto list_open = [](const PaintTrace& t) { return t.first("Oldest") && t.first("Most played"); };
    ASSERT_TRUE(click("Newest")) << seen();
    ASSERT_TRUE(trace_until(list_open)) << seen();
    {
        // The list's "Newest" row lies below the button's label.
        std::optional<PaintTrace::Item> row;
        for (const auto& i : last.all("Newest"))
            if (!row || i.y0 > row->y0) row = i;
        const auto oldest = *last.first("Oldest");
        ASSERT_GT(row->y0, find("Newest")->y1) << seen();
        // The tick: right of the label on its row, and drawn (not cut off by the list's edge).
        std::optional<PaintTrace::Item> tick;
        for (const auto& i : last.all("check", true))
            if (std::abs(i.centre().y - row->centre().y) <= 3 && i.x0 > row->x1) tick = i;
        ASSERT_TRUE(tick) << seen();
        EXPECT_GE(tick->x1 - tick->x0, 12) << seen();
        EXPECT_LE(std::abs(oldest.x0 - row->x0), 1);
        shot("sort-list-open", {"Oldest", "Most played"});
    }
    desktop.key(XK_Escape);
    EXPECT_TRUE(trace_until([&](const PaintTrace& t) { return !list_open(t) && t.first("Door Knock"); }))
        << seen();

    // The length filter's list, open, then a single click on "Settings".
    ASSERT_TRUE(click("Any length")) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Under 1s") && t.first("Over 60s"); }))
        << seen();
    shot("length-list-open", {"Under 1s", "Over 60s"});
    ASSERT_TRUE(click("Settings", true)) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.first("Make Hollowmere yours \u2014 looks, layout, motion and library tools") &&
               !t.first("Under 1s");
    })) << seen();

    // The navigation's "Import & backup" (left of the section's own title).
    auto nav_label = [&](const PaintTrace& t) -> std::optional<PaintTrace::Item> {
        std::optional<PaintTrace::Item> best;
        for (const auto& i : t.all("Import & backup"))
            if (!best || i.x0 < best->x0) best = i;
        return best;
    };
    auto marked = [&](const PaintTrace& t) {
        const auto label = nav_label(t);
        if (!label) return false;
        for (const auto& m : t.marks)
            if (m.text == "active-row" && m.contains(label->centre())) return true;
        return false;
    };
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return nav_label(t).has_value(); })) << seen();
    press(*nav_label(last));
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return marked(t) && t.first("Export"); })) << seen();
    hm::testing::pause_ms(500);
    ASSERT_TRUE(trace_until(marked)) << seen();
    const auto export_before = *find("Export");
    press(export_before);
    ASSERT_TRUE(
        trace_until([](const PaintTrace& t) { return t.any_text_contains("Library exported to"); }, 300))
        << seen();
    hm::testing::pause_ms(500);
    last = PaintTrace::read(trace_path);
    EXPECT_TRUE(marked(last)) << seen();
    // Nothing moved under the pointer: the button is where it was.
    const auto export_after = find("Export");
    ASSERT_TRUE(export_after) << seen();
    EXPECT_LE(std::abs(export_after->y0 - export_before.y0), 1);
    shot("settings-after-export", {"Export"});
}

// The settings page turned to its end with the wheel marks "Import &
// backup"; the export's result, arriving under its card, grows the page and
// leaves the mark where it is, as the page itself stays where it is.
TEST_F(PointerPages, TheMarkStaysOnTheSectionTheWheelReachedWhenAResultArrives) {
    ASSERT_NO_FATAL_FAILURE(start_program("Door Knock"));
    ASSERT_TRUE(click("Settings", true)) << seen();
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return t.first("Sunset Tape").has_value(); }))
        << seen();
    auto nav_label = [](const PaintTrace& t) -> std::optional<PaintTrace::Item> {
        std::optional<PaintTrace::Item> best;
        for (const auto& i : t.all("Import & backup"))
            if (!best || i.x0 < best->x0) best = i;
        return best;
    };
    auto marked = [&](const PaintTrace& t) -> std::string {
        for (const auto& m : t.marks)
            if (m.text == "active-row" && m.x0 > kSidebarRight)
                for (const auto& i : t.items)
                    if (!i.icon && m.contains(i.centre())) return i.text;
        return "";
    };
    // Turns of the wheel until the page's footer stops moving: the end.
    auto footer_top = [](const PaintTrace& t) {
        const auto footer = t.first("Personal SFX library manager");
        return footer ? footer->y0 : -1;
    };
    const auto label = *nav_label(last);
    desktop.move(on_screen(ScreenPoint{label.x1 + 300, last.height / 2}));
    int before = -2;
    for (int turn = 0; turn < 60 && (footer_top(last) < 0 || footer_top(last) != before); ++turn) {
        before = footer_top(last);
        for (int notch = 0; notch < 5; ++notch) {
            desktop.button(true, 5);
            desktop.button(false, 5);
            hm::testing::pause_ms(30);
        }
        ASSERT_TRUE(trace_settles([](const PaintTrace&) { return true; }, last.frame)) << seen();
    }
    ASSERT_GE(footer_top(last), 0) << seen();
    ASSERT_EQ(footer_top(last), before) << seen();
    ASSERT_EQ(marked(last), "Import & backup") << seen();

    const auto export_before = *find("Export");
    press(export_before);
    ASSERT_TRUE(
        trace_until([](const PaintTrace& t) { return t.any_text_contains("Library exported to"); }, 300))
        << seen();
    // The frame that first showed the result may already be at rest (a
    // loaded machine looks seldom), and then no later one comes: it counts.
    const long shown = last.frame;
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return t.any_text_contains("Library exported to"); },
                              shown - 1))
        << seen();
    EXPECT_EQ(marked(last), "Import & backup") << seen();
    const auto export_after = find("Export");
    ASSERT_TRUE(export_after) << seen();
    EXPECT_LE(std::abs(export_after->y0 - export_before.y0), 1) << seen();
}

// A favourite and a delete that the library refuses (another program holds
// its write lock) are told in the pill with the reason, and the card stays
// where it was and as it is stored: no favourite, not deleted.
TEST_F(PointerPages, ARefusedFavoriteAndDeleteAreToldAndTheCardStaysAsStored) {
    ASSERT_NO_FATAL_FAILURE(start_program("Door Knock"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home + "/data/hollowmere.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto stored = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(other, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return value;
    };
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return t.first("Door Knock").has_value(); }))
        << seen();
    const auto name = *find("Door Knock");
    // Told, with the card where it was (`at`: lifted while the pointer is
    // over it) and no favourite's heart.
    auto told = [&](const std::string& text, const PaintTrace::Item& at) {
        return trace_until([&](const PaintTrace& t) {
            const auto now = t.first("Door Knock");
            return t.first(text) && now && std::abs(now->x0 - at.x0) <= 1 && std::abs(now->y0 - at.y0) <= 1 &&
                   t.all("heart-solid", true).empty();
        });
    };

    desktop.move(on_screen(name));
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return heart_of_card(t, name).has_value(); }))
        << seen();
    const auto hovered = *find("Door Knock");
    desktop.click(on_screen(*heart_of_card(last, name)));
    EXPECT_TRUE(told("Could not add to favorites: another program is using the library", hovered)) << seen();
    EXPECT_EQ(stored("SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 0);

    desktop.move(on_screen(name));
    hm::testing::pause_ms(60);
    desktop.button(true, 3);
    hm::testing::pause_ms(120);
    desktop.button(false, 3);
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Delete\u2026").has_value(); }))
        << seen();
    ASSERT_TRUE(click("Delete\u2026")) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Delete Sound").has_value(); }))
        << seen();
    ASSERT_TRUE(click("Delete Sound")) << seen();
    EXPECT_TRUE(told("Could not delete the sound: another program is using the library", name)) << seen();
    EXPECT_FALSE(last.first("Delete sound?")) << seen();
    EXPECT_EQ(stored("SELECT COUNT(*) FROM sounds WHERE name = 'Door Knock'"), 1);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// A settings change made on the Settings page that cannot be saved is told
// there, in the pill over the page, and the page stays as the user left it.
TEST_F(PointerPages, ASaveThatFailsIsToldOverTheSettingsPage) {
    ASSERT_NO_FATAL_FAILURE(start_program("Door Knock"));
    ASSERT_TRUE(click("Settings", true)) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Sunset Tape").has_value(); }))
        << seen();
    // A folder where the file goes: the save is refused even for root.
    const std::string stored = home + "/settings.json";
    std::filesystem::remove(stored);
    std::filesystem::create_directory(stored);
    const auto refused = [](const PaintTrace& t) {
        return t.any_text_contains("Settings cannot be saved: ");
    };
    // The screen shows the pill's words: the right half of where they lie
    // (over an empty stretch of the card below) has lit glyphs. The pill
    // stays a few seconds; where frames come seconds apart (a loaded
    // machine) it can be gone before a screenshot catches it, and then
    // another look is chosen, which is refused again. Both looks keep the
    // ambient scene still: a moving scene never lets the page come to rest.
    // Each run looks at a shot of its own; the last is kept with the others.
    const std::string file = dir + "/settings-save-refused.png";
    const std::string kept = std::string(HM_BINARY_DIR) + "/pointer-pages-shots/settings-save-refused.png";
    std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
    bool lit = false;
    const char* const looks[] = {"Mono Pro", "Studio"};
    for (int attempt = 0; attempt < 6 && !lit; ++attempt) {
        // A press is made on a page that has come to rest; a new look fades
        // in over the whole window, and the pill is looked for while it does.
        const char* look = looks[attempt % 2];
        ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return t.first(look).has_value(); }, -1, 120))
            << seen();
        const long before = last.frame;
        ASSERT_TRUE(click(look)) << seen();
        if (!trace_until([&](const PaintTrace& t) { return t.frame > before && refused(t); }, 30)) continue;
        const auto pill = std::find_if(last.items.begin(), last.items.end(), [](const PaintTrace::Item& i) {
            return i.text.rfind("Settings cannot be saved: ", 0) == 0;
        });
        ASSERT_NE(pill, last.items.end());
        const PaintTrace::Item words = *pill;
        const int mid = (words.x0 + words.x1) / 2;
        wait_until([&] {
            if (!desktop.save_png(window, file)) return false;
            const hm::testing::Png png = hm::testing::read_png(file);
            lit = png.count(mid, words.y0, words.x1, words.y1,
                            [&](int x, int y) { return png.luma(x, y) >= 80; }) >= 40;
            return lit || !refused(PaintTrace::read(trace_path));
        });
    }
    std::error_code copied;
    std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing, copied);
    EXPECT_TRUE(lit) << file;
    EXPECT_TRUE(last.first("Sunset Tape")) << seen();
}

namespace {

// The converter page in one layout: a notice moves none of its buttons, and
// at the window's smallest size no text lies over another.
class ConverterPointer : public PointerPages, public ::testing::WithParamInterface<const char*> {};

// The texts of the page that stay put when a submission's notice comes.
const char* const kSteady[] = {"New conversion",
                               "Saved to your Downloads folder",
                               "From links",
                               "From files",
                               "Format",
                               "MP3",
                               "MP4",
                               "Bitrate",
                               "128k",
                               "192k",
                               "320k",
                               "Supports TikTok \u00b7 Instagram \u00b7 YouTube",
                               "Queue",
                               "Downloads",
                               "Refresh",
                               "Open folder",
                               "FILES",
                               "Select"};

}  // namespace

TEST_P(ConverterPointer, ANoticeMovesNoButtonAndAtTheSmallestSizeNoTextLiesOverAnother) {
    const bool floating = std::string(GetParam()) == "floating";
    write_settings({{"layoutStyle", GetParam()}});
    // Downloads with long names, as yt-dlp writes them.
    const std::string downloads = home + "/downloads";
    std::filesystem::create_directories(downloads);
    for (const char* name :
         {"meadow ambience with distant birds and wind.mp3", "Interview take 3 full length.mp4"})
        std::ofstream(downloads + "/" + name) << std::string(4096, 'x');
    ASSERT_NO_FATAL_FAILURE(start_program("Door Knock"));
    ASSERT_TRUE(click("Converter", true)) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.first("New conversion") && t.first("Paste one link per line\u2026") &&
               t.any_text_contains("meadow");
    })) << seen();
    ASSERT_TRUE(click("Paste one link per line\u2026")) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.focus.has_value(); })) << seen();
    desktop.type("https://youtu.be/abcdefghijk");
    desktop.key(XK_Return);
    desktop.type("not a link");
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Convert 1 link").has_value(); }))
        << seen();
    hm::testing::pause_ms(300);
    last = PaintTrace::read(trace_path);
    std::map<std::string, PaintTrace::Item> before;
    for (const char* text : kSteady)
        if (auto i = find(text)) before.emplace(text, *i);
    ASSERT_GE(before.size(), 14u) << seen();
    const auto convert = *find("Convert 1 link");
    press(convert);
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.first("Skipped 1 unsupported link.").has_value();
    })) << seen();
    hm::testing::pause_ms(300);
    last = PaintTrace::read(trace_path);
    for (const auto& [text, was] : before) {
        SCOPED_TRACE(text);
        const auto now = find(text);
        ASSERT_TRUE(now) << seen();
        EXPECT_EQ(now->x0, was.x0);
        EXPECT_EQ(now->y0, was.y0);
    }
    // The button itself: its label changed, its middle did not.
    for (const auto& i : last.items)
        if (!i.icon && (i.text == "Converting\u2026" || i.text.rfind("Convert", 0) == 0) &&
            i.x0 >= kSidebarRight && i.text != "Convert to" && i.text != "Converter") {
            EXPECT_LE(std::abs(i.centre().y - convert.centre().y), 1) << i.text;
        }
    shot(std::string("converter-notice-1400x900-") + GetParam(), {"Skipped 1 unsupported link.", "Queue"});

    // The smallest window, the notice still showing.
    desktop.resize(window, 900, 600);
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.width == 900 && t.height == 600 && t.first("Skipped 1 unsupported link.") &&
               t.first("Queue");
    })) << seen();
    hm::testing::pause_ms(500);
    last = PaintTrace::read(trace_path);
    EXPECT_EQ(overlaps(), "") << seen();
    for (const auto& i : last.items)
        if (!i.icon && i.text.rfind("meadow", 0) == 0) {
            EXPECT_GE(i.text.size(), 11u) << i.text;
        }
    shot(std::string("converter-notice-900x600-") + GetParam(), {"Skipped 1 unsupported link.", "Downloads"});
    (void)floating;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConverterPointer, ::testing::Values("floating", "classic"));

namespace {

// A program started with a stored typeface and a demonstration scene.
class StoredTypeface : public hm::testing::ProgramRun, public ::testing::WithParamInterface<const char*> {
protected:
    StoredTypeface() : ProgramRun("hm-typeface") {}
};

}  // namespace

// Whatever the scene, the frames are drawn in the stored typeface, and stay so.
TEST_P(StoredTypeface, TheStoredTypefaceIsTheOneDrawn) {
    import_sounds({{"door knock", 3.0}});
    write_settings({{"fontFamily", "rounded"}});
    const std::string trace = dir + "/paint-trace.txt";
    // Five seconds of frames after the scene (a hidden window draws 60 a
    // second): the last one shown is in the stored typeface.
    const auto outcome =
        run({"HM_PAINT_TRACE=" + trace, std::string("HM_SCENE=") + GetParam(), "HM_SCRIPT=wait 300"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const PaintTrace t = PaintTrace::read(trace);
    EXPECT_FALSE(t.items.empty()) << outcome.err;
    EXPECT_EQ(t.typeface, "rounded") << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Scenes, StoredTypeface,
                         ::testing::Values("settings", "converter", "playing", "confirm", "list", "grid",
                                           "menu", "detail"));
