// The whole program on a desktop with a window manager (openbox), used the
// way a person uses it: a real pointer and keyboard through XTest, presses
// held 120 ms, a drag that rests before it moves, Cyrillic typed on the
// keyboard. Controls are found where the program painted them (its paint
// trace); outcomes are read from the database, the settings file, the
// window manager's state and what the program draws.
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cmath>

#include "tests/app/desktop_program.h"

// After gtest: Xlib defines None and Bool.
#include <X11/XKBlib.h>

namespace {

using hm::testing::PaintTrace;
using hm::testing::ScreenPoint;
using hm::testing::slurp;
using hm::testing::wait_until;

constexpr int kScreenW = 1700, kScreenH = 1000;
// The default sidebar (floating, 240 wide) ends left of this.
constexpr int kSidebarRight = 260;
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Names as the import gives them ("door knock.mp3" reads "Door Knock");
// the knock makes the first a Foley sound, the rain the second an Ambience
// one, the third has no category of its own.
constexpr const char* kDoor = "Door Knock";
constexpr const char* kRain = "Rain On Roof";
constexpr const char* kThunder = "Гром Удар";

class RealPointer : public hm::testing::DesktopProgramRun {
protected:
    void SetUp() override {
        ProgramRun::SetUp();
        import_sounds({{"door knock", 1.5}, {"rain on roof", 2.0}, {"гром удар", 1.0}});
        ASSERT_TRUE(desktop.start(dir, screen.x, screen.y));
    }
    void TearDown() override {
        hm::testing::stop_process(target);
        DesktopProgramRun::TearDown();
    }

    // `vars` are added to the program's environment. Call it through
    // ASSERT_NO_FATAL_FAILURE: a start that failed ends the test.
    void start_program(const std::vector<std::string>& vars = {}) {
        ASSERT_TRUE(launch(vars));
        // The library has loaded once its sounds are on the screen.
        ASSERT_TRUE(trace_until([](const PaintTrace& t) {
            return shows_cards(t, {kDoor, kRain, kThunder}, {});
        })) << seen();
    }

    // Presses the painted item `text` (an icon when `icon`) of the last
    // frame, the first one of the sidebar when `in_sidebar`, else the first
    // one right of it; false when the frame does not show it.
    bool click(std::string_view text, bool icon = false, bool in_sidebar = false) {
        // As a person waits for a page to stop moving before pressing; one
        // that keeps moving (a sound playing) is pressed as it stands.
        auto shows = [&](const PaintTrace& t) {
            for (const auto& item : t.all(text, icon))
                if ((item.x1 < kSidebarRight) == in_sidebar) return true;
            return false;
        };
        if (!trace_settles(shows, -1, 10)) last = PaintTrace::read(trace_path);
        for (const auto& item : last.all(text, icon))
            if ((item.x1 < kSidebarRight) == in_sidebar) {
                desktop.click(on_screen(item));
                return true;
            }
        return false;
    }
    bool click_sidebar(std::string_view text) { return click(text, false, true); }
    // Waits until the text field where `text` is painted has the keyboard,
    // as a person waits for the caret before typing.
    bool field_has_keyboard(std::string_view text) {
        return trace_until([&](const PaintTrace& t) {
            const auto at = t.first(text);
            return at && t.focus && t.focus->contains(at->centre());
        });
    }

    // The frame shows every name of `shown` and none of `hidden`.
    static bool shows_cards(const PaintTrace& t, std::initializer_list<const char*> shown,
                            std::initializer_list<const char*> hidden) {
        for (const char* n : shown)
            if (!t.first(n)) return false;
        for (const char* n : hidden)
            if (t.first(n)) return false;
        return true;
    }
    // The page's title: the tallest text of the toolbar row.
    static std::string page_title(const PaintTrace& t) {
        const PaintTrace::Item* best = nullptr;
        for (const auto& i : t.items)
            if (!i.icon && i.y0 < 100 && (!best || i.height() > best->height())) best = &i;
        return best ? best->text : "";
    }

    int64_t sql_int(const std::string& query) { return hm::testing::query_int(paths().db_path, query); }
    // A value of settings.json as its text ("true" for a switch that is on).
    std::string stored(const char* key) {
        const auto s = hm::core::Json::parse(slurp(home + "/settings.json"), nullptr, false);
        if (!s.is_object() || !s.contains(key)) return "";
        return s[key].is_string() ? s[key].get<std::string>() : s[key].dump();
    }
    std::string stored_view_mode() { return stored("viewMode"); }
    // The leftmost painted `text` right of the sidebar.
    std::optional<PaintTrace::Item> leftmost(std::string_view text) const {
        std::optional<PaintTrace::Item> best;
        for (const auto& i : last.all(text))
            if (i.x0 >= kSidebarRight && (!best || i.x0 < best->x0)) best = i;
        return best;
    }

    ScreenPoint screen{kScreenW, kScreenH};
    pid_t target = -1;
};

}  // namespace

TEST_F(RealPointer, TheLibraryPageAnswersAPersonsPointerAndKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start_program());

    // A card's heart, shown while the pointer is over the card.
    {
        const auto name = *last.first(kDoor);
        desktop.move(on_screen(name));
        ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return heart_of_card(t, name).has_value(); }))
            << seen();
        desktop.click(on_screen(*heart_of_card(last, name)));
        EXPECT_TRUE(wait_until([&] {
            return sql_int("SELECT is_favorite FROM sounds WHERE name = 'Door Knock'") == 1;
        })) << seen();
        EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sounds WHERE is_favorite = 1"), 1);
    }

    // The grid / list switch: the list's column header shows and the
    // setting is written; the grid comes back the same way.
    ASSERT_TRUE(click("list", true)) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return t.first("NAME") && t.first("TIME"); }))
        << seen();
    EXPECT_TRUE(wait_until([&] { return stored_view_mode() == "list"; })) << slurp(home + "/settings.json");
    ASSERT_TRUE(click("grid", true)) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return !t.first("NAME") && t.first(kDoor); }))
        << seen();
    EXPECT_TRUE(wait_until([&] { return stored_view_mode() == "grid"; })) << slurp(home + "/settings.json");

    // A sidebar row selects its category; "All Sounds" shows everything again.
    ASSERT_TRUE(click_sidebar("Foley")) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) {
        return page_title(t) == "Foley" && shows_cards(t, {kDoor}, {kRain, kThunder});
    })) << seen();
    ASSERT_TRUE(click_sidebar("All Sounds")) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) {
        return page_title(t) == "All Sounds" && shows_cards(t, {kDoor, kRain, kThunder}, {});
    })) << seen();

    // "New Collection" opens its field with the keyboard in it; a name
    // typed there and Enter make the collection, its name drawn whole.
    for (const char* collection : {"Field kit", "Гром удар"}) {
        SCOPED_TRACE(collection);
        ASSERT_TRUE(click_sidebar("New Collection")) << seen();
        ASSERT_TRUE(field_has_keyboard("Collection name")) << seen();
        desktop.type(collection);
        desktop.key(XK_Return);
        EXPECT_TRUE(wait_until([&] {
            return sql_int("SELECT COUNT(*) FROM collections WHERE name = '" + std::string(collection) +
                           "'") == 1;
        })) << seen();
        // The field gives its place back to "New Collection", and the new
        // collection has a row of its own.
        EXPECT_TRUE(trace_until([&](const PaintTrace& t) {
            auto row = t.first(collection);
            return row && row->x1 < kSidebarRight && t.first("New Collection");
        })) << seen();
        EXPECT_FALSE(last.any_text_contains(kReplacement)) << seen();
    }

    // The search field takes a press on it (no window move starts from the
    // strip beneath), and what is typed there filters the cards, in Latin
    // or Cyrillic letters, each drawn with its own glyphs. "Clear search"
    // brings every card back.
    const ScreenPoint before = desktop.origin(window);
    for (auto [typed, found] : {std::pair{"rain", kRain}, std::pair{"удар", kThunder}}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(click("Search sounds")) << seen();
        ASSERT_TRUE(field_has_keyboard("Search sounds")) << seen();
        desktop.type(typed);
        EXPECT_TRUE(trace_until([&, typed = typed, found = found](const PaintTrace& t) {
            for (const char* n : {kDoor, kRain, kThunder})
                if (n != found && t.first(n)) return false;
            return t.first(typed) && t.first(found);
        })) << seen();
        EXPECT_FALSE(last.any_text_contains(kReplacement)) << seen();
        // The field's own close button, not the window's.
        const auto clear = search_clear_button();
        ASSERT_TRUE(clear) << seen();
        desktop.click(on_screen(*clear));
        EXPECT_TRUE(trace_until([](const PaintTrace& t) {
            return t.first("Search sounds") && shows_cards(t, {kDoor, kRain, kThunder}, {});
        })) << seen();
    }
    const ScreenPoint after = desktop.origin(window);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);

    // A double click on the title area, between the count and the search
    // field, maximises the window; another one restores it.
    auto title_area = [&] {
        const auto count = *last.first("3 sounds");
        const auto glass = *last.first("search", true);
        return on_screen(ScreenPoint{(count.x1 + glass.x0) / 2, count.centre().y});
    };
    ASSERT_TRUE(last.first("3 sounds")) << seen();
    desktop.double_click(title_area());
    EXPECT_TRUE(wait_until([&] { return desktop.maximized(window); })) << seen();
    // The next presses go where the maximised window paints its title.
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.width == kScreenW; })) << seen();
    desktop.double_click(title_area());
    EXPECT_TRUE(wait_until([&] { return !desktop.maximized(window); })) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return t.width == 1400; })) << seen();
}

// The smallest window the program allows: the search field's placeholder
// stops short of the shortcut badge beside it. Then a card pressed and held
// still a moment before the hand moves is dragged out to another program.
TEST_F(RealPointer, AtTheSmallestSizeTheSearchHintClearsItsBadgeAndACardDragsOutAfterARest) {
    const std::string target_out = dir + "/target.txt";
    target = hm::testing::spawn_process({HM_XDND_TARGET, "accept", "1300", "300", "300", "300"}, target_out);
    ASSERT_TRUE(hm::testing::wait_for_text(target_out, "ready"));
    ASSERT_NO_FATAL_FAILURE(start_program());

    desktop.resize(window, 900, 600);
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.width == 900 && t.height == 600 && t.first("Ctrl K");
    })) << seen();
    {
        const auto badge = *last.first("Ctrl K");
        const auto glass = last.first("search", true);
        ASSERT_TRUE(glass) << seen();
        // The hint is the text that starts right of the magnifier on its line.
        std::optional<PaintTrace::Item> hint;
        for (const auto& i : last.items)
            if (!i.icon && i.x0 > glass->x1 && i.x0 < glass->x1 + 20 &&
                std::abs(i.centre().y - badge.centre().y) < 4)
                hint = i;
        ASSERT_TRUE(hint) << seen();
        EXPECT_EQ(hint->text.rfind("S", 0), 0u) << hint->text;
        // The badge is 5 points wider than its text on each side.
        EXPECT_LT(hint->x1, badge.x0 - 5)
            << hint->text << " ends at " << hint->x1 << ", the badge's text starts at " << badge.x0;
        const std::string shots = std::string(HM_BINARY_DIR) + "/real-pointer-shots";
        std::filesystem::create_directories(shots);
        // The screen shows the frame once it has been swapped in: the badge's
        // letters are there.
        const std::string shot = shots + "/library-900x600.png";
        EXPECT_TRUE(wait_until([&] {
            if (!desktop.save_png(window, shot)) return false;
            const hm::testing::Png png = hm::testing::read_png(shot);
            return png.w == 900 && png.count(badge.x0, badge.y0, badge.x1, badge.y1,
                                             [&](int x, int y) { return png.luma(x, y) >= 80; }) > 4;
        })) << shot;
    }

    const auto name = *last.first(kDoor);
    desktop.move(on_screen(name));
    hm::testing::pause_ms(300);
    desktop.button(true);
    hm::testing::pause_ms(250);  // the hand rests on the card before it moves
    desktop.glide({1450, 450}, 30, 25);
    int wiggle = 1;
    EXPECT_TRUE(wait_until([&] {
        if (slurp(target_out).find("enter") != std::string::npos) return true;
        desktop.move(desktop.pointer().x + (wiggle = -wiggle),
                     desktop.pointer().y);  // a hand never holds quite still
        return false;
    })) << seen();
    desktop.button(false);
    ASSERT_TRUE(hm::testing::wait_for_text(target_out, "finished")) << slurp(target_out);
    const std::string got = slurp(target_out);
    EXPECT_NE(got.find("data file://" + home + "/sfx-library/"), std::string::npos) << got;
    EXPECT_NE(got.find("door%20knock"), std::string::npos) << got;
    EXPECT_TRUE(hm::testing::wait_for_text(program_out, "drag-out ended: Dropped")) << seen();
}

// The converter and the settings pages, reached from the sidebar and used
// with the same held presses: the converter's links field takes typed text
// and its mode switch changes the page; the settings' navigation rows bring
// their sections into view, and a switch and a segmented choice there are
// written to the settings file.
TEST_F(RealPointer, TheConverterAndSettingsPagesAnswerAPersonsPointerAndKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start_program());

    constexpr const char* kLinksHint = "Paste one link per line\u2026";
    ASSERT_TRUE(click_sidebar("Converter")) << seen();
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) {
        return t.first("From files") && t.first(kLinksHint);
    })) << seen();
    ASSERT_TRUE(click(kLinksHint)) << seen();
    ASSERT_TRUE(field_has_keyboard(kLinksHint)) << seen();
    desktop.type("https://example.com/гром");
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return t.any_text_contains("example.com/гром"); }))
        << seen();
    EXPECT_FALSE(last.any_text_contains(kReplacement)) << seen();
    ASSERT_TRUE(click("From files")) << seen();
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return !t.any_text_contains("example.com"); }))
        << seen();

    ASSERT_TRUE(click_sidebar("Settings")) << seen();
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Audio tools") && t.first("Looks"); }))
        << seen();
    // The navigation is the settings' leftmost column.
    auto nav_click = [&](const char* section, const char* shows) {
        SCOPED_TRACE(section);
        const auto row = leftmost(section);
        ASSERT_TRUE(row) << seen();
        const long before = last.frame;
        desktop.click(on_screen(*row));
        // The page scrolls there: what is pressed next is pressed where the
        // scroll has left it.
        EXPECT_TRUE(trace_settles(
            [&](const PaintTrace& t) {
                const auto label = t.first(shows);
                return label && label->y0 > 0 && label->y1 < t.height;
            },
            before))
            << seen();
    };

    nav_click("Audio tools", "Mute audio track 1 after aligning");
    {
        // The row's switch stands at its right end, where the "Scan" button
        // of the card below ends.
        const auto label = last.first("Mute audio track 1 after aligning");
        const auto scan = last.first("Scan");
        ASSERT_TRUE(label && scan) << seen();
        const std::string before = stored("resolveMuteA1");
        desktop.click(on_screen(ScreenPoint{scan->x1 - 8, label->centre().y}));
        EXPECT_TRUE(wait_until([&] {
            return stored("resolveMuteA1") == (before == "false" ? "true" : "false");
        })) << before
            << "\n"
            << slurp(home + "/settings.json");
    }

    nav_click("Library", "Card size");
    {
        const auto label = last.first("Card size");
        ASSERT_TRUE(label) << seen();
        std::optional<PaintTrace::Item> large;
        for (const auto& i : last.all("Large"))
            if (std::abs(i.centre().y - label->centre().y) < 12) large = i;
        ASSERT_TRUE(large) << seen();
        desktop.click(on_screen(*large));
        EXPECT_TRUE(wait_until([&] { return stored("cardSize") == "large"; }))
            << slurp(home + "/settings.json");
    }
}

// A sidebar narrower than the rail threshold shows icons only; its "New
// Collection" row still opens a name field, and a name typed there with
// Enter makes the collection.
TEST_F(RealPointer, TheIconRailMakesANewCollection) {
    write_settings({{"sidebarWidth", 131}});
    ASSERT_NO_FATAL_FAILURE(start_program());
    auto rail_plus = [](const PaintTrace& t) -> std::optional<PaintTrace::Item> {
        for (const auto& i : t.all("plus", true))
            if (i.x1 < 141) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) { return rail_plus(t).has_value(); })) << seen();
    ASSERT_FALSE(last.first("New Collection")) << "the rail shows no labels\n" << seen();
    desktop.click(on_screen(*rail_plus(last)));
    // The field, inside the rail (left of the page's title), has the keyboard.
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        const auto title = t.first("All Sounds");
        return t.focus && title && t.focus->x1 < title->x0;
    })) << seen();
    desktop.type("Field kit");
    desktop.key(XK_Return);
    EXPECT_TRUE(wait_until([&] {
        return sql_int("SELECT COUNT(*) FROM collections WHERE name = 'Field kit'") == 1;
    })) << seen();
    // The row comes back in place of the field.
    EXPECT_TRUE(trace_until([&](const PaintTrace& t) { return !t.focus && rail_plus(t); })) << seen();
}

// The trim section's Preview plays the selection and reads "Stop" while it
// plays; when the selection has played out, the button reads "Preview"
// again with the pointer resting where it pressed.
TEST_F(RealPointer, TrimPreviewReadsPreviewAgainOnceItHasPlayedOutWithThePointerStill) {
    ASSERT_NO_FATAL_FAILURE(start_program({"HM_SCENE=detail"}));
    // The panel shows the newest sound's name as its title, right of the cards.
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        for (const auto& i : t.all(kThunder))
            if (i.x0 > 900) return true;
        return false;
    })) << seen();
    // The trim section sits low in the panel: the wheel brings what is
    // asked for into view.
    auto bring_into_view = [&](const char* text, long after = -1) {
        auto in_view = [text](const PaintTrace& t) {
            const auto item = t.first(text);
            return item && item->y1 < t.height - 100;
        };
        for (int turn = 0; turn < 8 && !in_view(last); ++turn) {
            desktop.move(on_screen(ScreenPoint{1180, 500}));
            for (int notch = 0; notch < 5; ++notch) {
                desktop.button(true, 5);
                desktop.button(false, 5);
                hm::testing::pause_ms(30);
            }
            trace_until(in_view, 5);
        }
        if (!in_view(last)) return false;
        // The wheel scrolls smoothly, and a loaded machine shows the scroll
        // in few frames, far apart: what it brought into view is pressed
        // once the scroll has ended, as a person waits for it.
        return trace_settles(in_view, after);
    };
    ASSERT_TRUE(bring_into_view("Trim audio")) << seen();
    const long before_trim = last.frame;
    desktop.click(on_screen(*last.first("Trim audio")));
    // The section opens below its heading: its controls are looked for in
    // what the click brought.
    ASSERT_TRUE(bring_into_view("Preview", before_trim)) << seen();
    const auto preview = *last.first("Preview");
    desktop.click(on_screen(preview));
    ASSERT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Stop").has_value(); })) << seen();
    // The sound plays out in a second; the pointer does not move.
    EXPECT_TRUE(trace_until([](const PaintTrace& t) { return t.first("Preview") && !t.first("Stop"); }))
        << seen();
}

// The program's window opens centred on a 1920 × 1080 screen; its very
// first drag by the sidebar's title area, held as a person holds it, moves
// it by exactly as far as the pointer went, and so do the next ones. The
// drags stay clear of the screen's edges: openbox holds a window's edge at
// the screen's edge until it is pushed 20 pixels past it (its own "screen
// edge resistance"), which a drag of +100,+100 from 260,90 meets at the
// bottom, for this window as for any other.
class RealPointerFullHd : public RealPointer {
protected:
    RealPointerFullHd() { screen = {1920, 1080}; }
};

TEST_F(RealPointerFullHd, TheFreshWindowFollowsThePointerFromItsFirstDrag) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    const ScreenPoint start = desktop.origin(window);
    ASSERT_EQ(start.x, 260);
    ASSERT_EQ(start.y, 90);
    // Above the brand, in the sidebar's title area, clear of the window's buttons.
    const ScreenPoint grip{200, 26};
    for (const auto& i : last.items) ASSERT_FALSE(i.contains(grip)) << i.text << "\n" << seen();
    struct Move {
        int dx, dy;
    };
    ScreenPoint expected = start;
    for (const Move m : {Move{100, 60}, Move{-60, -40}, Move{30, -80}}) {
        SCOPED_TRACE(std::to_string(m.dx) + "," + std::to_string(m.dy));
        const ScreenPoint from = on_screen(grip);
        desktop.move(from);
        hm::testing::pause_ms(300);
        desktop.button(true);
        hm::testing::pause_ms(250);  // the hand rests before it moves
        const ScreenPoint to{from.x + m.dx, from.y + m.dy};
        desktop.glide(to, 20, 20);
        expected = {expected.x + m.dx, expected.y + m.dy};
        // A loaded machine may hand the move to the window manager late:
        // the hand holds on, never quite still, until the window has come
        // along, and only then lets go.
        wait_until([&] {
            const ScreenPoint o = desktop.origin(window);
            if (o.x == expected.x && o.y == expected.y) return true;
            desktop.move(to.x + 1, to.y);
            hm::testing::pause_ms(30);
            desktop.move(to);
            hm::testing::pause_ms(120);
            return false;
        });
        desktop.button(false);
        wait_until([&] {
            const ScreenPoint o = desktop.origin(window);
            return o.x == expected.x && o.y == expected.y;
        });
        const ScreenPoint got = desktop.origin(window);
        EXPECT_EQ(got.x, expected.x);
        EXPECT_EQ(got.y, expected.y);
        expected = got;
    }
}

// With "Large" text in the smallest window, the page title never runs under
// the search field: it stops before it, or the field lies on a row below it.
TEST_F(RealPointer, WithLargeTextInTheSmallestWindowThePageTitleEndsBeforeTheSearchField) {
    write_settings({{"fontSize", "large"}});
    ASSERT_NO_FATAL_FAILURE(start_program());
    desktop.resize(window, 900, 600);
    ASSERT_TRUE(trace_until([&](const PaintTrace& t) {
        return desktop.size(window).x == 900 && t.width > 0 && t.width < 900 && t.first("search", true);
    })) << seen();
    const auto glass = *last.first("search", true);
    // The magnifier is drawn 10 points inside the field's left edge.
    const int field_left = glass.x0 - 10;
    const std::string title = page_title(last);
    std::optional<PaintTrace::Item> title_item;
    for (const auto& i : last.all(title))
        if (i.x0 >= kSidebarRight - 20) title_item = i;
    ASSERT_TRUE(title_item) << seen();
    // "All Sounds", whole or cut.
    EXPECT_EQ(title.rfind("A", 0), 0u) << title;
    EXPECT_TRUE(title_item->x1 <= field_left || title_item->y1 <= glass.y0 - 8)
        << title << " ends at " << title_item->x1 << "," << title_item->y1 << ", the field starts at "
        << field_left << "," << glass.y0 - 10;
    const std::string shots = std::string(HM_BINARY_DIR) + "/real-pointer-shots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(desktop.save_png(window, shots + "/library-900x600-large-text.png"));
}

// With three keyboard layouts (us, ru, gr) "/" focuses the search field in
// whichever layout is active, on the key that types "/" there: the "/" key
// of us and gr, Shift and the "\\" key of ru, where the "/" key of us types
// "." and leaves the field alone.
TEST_F(RealPointer, SlashFocusesTheSearchFieldInTheLayoutTheUserSwitchedTo) {
    const std::string xkb_out = dir + "/setxkbmap.txt";
    const pid_t xkb = hm::testing::spawn_process({"setxkbmap", "-layout", "us,ru,gr"}, xkb_out);
    int status = -1;
    ASSERT_EQ(waitpid(xkb, &status, 0), xkb);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(xkb_out);
    ASSERT_NO_FATAL_FAILURE(start_program());

    Display* d = desktop.display();
    const KeyCode slash = desktop.key_with(XK_slash, 0, 0), ru_slash = desktop.key_with(XK_slash, 1, 1);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    ASSERT_NE(slash, 0);
    ASSERT_NE(ru_slash, 0);
    ASSERT_EQ(desktop.key_with(XK_period, 1, 0), slash) << "in ru the us \"/\" key types \".\"";
    auto press = [&](KeyCode code, bool shifted) { desktop.press_key(code, shifted ? shift : 0); };
    auto switch_layout = [&](int group) {
        XkbLockGroup(d, XkbUseCoreKbd, unsigned(group));
        XSync(d, False);
        hm::testing::pause_ms(100);
    };
    // The field has the keyboard, and nothing was typed into it.
    auto search_focused = [](const PaintTrace& t) {
        const auto hint = t.first("Search sounds");
        return hint && t.focus && t.focus->contains(hint->centre());
    };
    auto leave_field = [&] {
        desktop.key(XK_Escape);
        ASSERT_TRUE(trace_until([](const PaintTrace& t) { return !t.focus; })) << seen();
    };

    press(slash, false);
    EXPECT_TRUE(trace_until(search_focused)) << "us\n" << seen();
    leave_field();

    switch_layout(1);
    press(slash, false);    // "."
    press(ru_slash, true);  // "/"
    EXPECT_TRUE(trace_until(search_focused)) << "ru\n" << seen();
    leave_field();

    switch_layout(2);
    press(slash, false);
    EXPECT_TRUE(trace_until(search_focused)) << "gr\n" << seen();
    switch_layout(0);
}

// With one layout of another script and no Latin one (setxkbmap ru, or gr,
// alone) the shortcuts are on the keys of their place on the keyboard:
// Ctrl+K focuses the search, Ctrl+A selects the field's text (and the A
// key then types the layout's own letter over it), F toggles the selected
// sound's favourite, "]" and "[" step through the playback queue.
struct OneLayout {
    const char* name;
    KeySym a, k, f, open, close;  // the keys at the places of A, K, F, "[" and "]"
    const char* a_types;
};

void PrintTo(const OneLayout& layout, std::ostream* out) {
    *out << layout.name;
}

class RealPointerOneLayout : public RealPointer, public ::testing::WithParamInterface<OneLayout> {};

TEST_P(RealPointerOneLayout, TheShortcutsAreOnTheKeysOfTheirPlace) {
    const OneLayout& layout = GetParam();
    const std::string xkb_out = dir + "/setxkbmap.txt";
    const pid_t xkb = hm::testing::spawn_process({"setxkbmap", "-layout", layout.name}, xkb_out);
    int status = -1;
    ASSERT_EQ(waitpid(xkb, &status, 0), xkb);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(xkb_out);
    ASSERT_NO_FATAL_FAILURE(start_program());

    const KeyCode a = desktop.key_with(layout.a), k = desktop.key_with(layout.k),
                  f = desktop.key_with(layout.f);
    const KeyCode open = desktop.key_with(layout.open), close = desktop.key_with(layout.close);
    const KeyCode ctrl = XKeysymToKeycode(desktop.display(), XK_Control_L);
    for (KeyCode code : {a, k, f, open, close, ctrl}) ASSERT_NE(code, 0);
    auto press = [&](KeyCode code, bool with_ctrl = false) { desktop.press_key(code, with_ctrl ? ctrl : 0); };

    press(k, true);
    EXPECT_TRUE(field_has_keyboard("Search sounds")) << "Ctrl+K\n" << seen();
    // The rest is tried all the same, from a field the pointer gave the keyboard.
    if (!last.focus) {
        ASSERT_TRUE(click("Search sounds") && field_has_keyboard("Search sounds")) << seen();
    }
    desktop.type("door");
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return t.first("door") && shows_cards(t, {kDoor}, {kRain, kThunder});
    })) << seen();
    press(a, true);
    press(a);
    EXPECT_TRUE(trace_until([&](const PaintTrace& t) {
        return t.first(layout.a_types) && !t.any_text_contains("door");
    })) << "Ctrl+A, then A\n"
        << seen();
    desktop.key(XK_Escape);
    ASSERT_TRUE(trace_until([](const PaintTrace& t) {
        return !t.focus && shows_cards(t, {kDoor, kRain, kThunder}, {});
    })) << seen();

    // The first arrow press selects the first sound.
    desktop.key(XK_Right);
    press(f);
    EXPECT_TRUE(wait_until([&] { return sql_int("SELECT COUNT(*) FROM sounds WHERE is_favorite = 1") == 1; }))
        << "F\n"
        << seen();

    auto plays = [&](const std::string& where) {
        return sql_int("SELECT COALESCE(SUM(times_played), 0) FROM sounds WHERE " + where);
    };
    desktop.key(XK_space);
    ASSERT_TRUE(wait_until([&] { return plays("1") == 1; })) << seen();
    const int64_t first = sql_int("SELECT id FROM sounds WHERE times_played = 1");
    const std::string others = "id <> " + std::to_string(first);
    press(close);
    EXPECT_TRUE(wait_until([&] { return plays(others) == 1; })) << "]\n" << seen();
    press(open);
    EXPECT_TRUE(wait_until([&] { return plays("id = " + std::to_string(first)) == 2; })) << "[\n" << seen();
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealPointerOneLayout,
                         ::testing::Values(OneLayout{"ru", XK_Cyrillic_ef, XK_Cyrillic_el, XK_Cyrillic_a,
                                                     XK_Cyrillic_ha, XK_Cyrillic_hardsign, "ф"},
                                           OneLayout{"gr", XK_Greek_alpha, XK_Greek_kappa, XK_Greek_phi,
                                                     XK_bracketleft, XK_bracketright, "α"}),
                         [](const ::testing::TestParamInfo<OneLayout>& info) {
                             return std::string(info.param.name);
                         });

// Launched with a startup notification (as a launcher does for
// StartupNotify=true), the program completes it: its window carries the id
// and the launcher is sent "remove" for it, so it stops showing the
// program as starting.
TEST_F(RealPointer, ALaunchAnnouncedByTheDesktopIsCompleted) {
    const std::string id = "launcher/hollowmere \"1\"_TIME42";
    Display* d = desktop.display();
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, PropertyChangeMask);
    XSync(d, False);
    ASSERT_NO_FATAL_FAILURE(start_program({"DESKTOP_STARTUP_ID=" + id}));

    const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    std::vector<std::string> messages;
    std::string building;
    bool open = false;
    auto received = [&] {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != ClientMessage || ev.xclient.format != 8) continue;
            if (ev.xclient.message_type == begin) building.clear(), open = true;
            if (!open || (ev.xclient.message_type != begin && ev.xclient.message_type != more)) continue;
            for (int i = 0; i < 20 && open; ++i) {
                if (ev.xclient.data.b[i] == 0) {
                    messages.push_back(building);
                    open = false;
                } else {
                    building += ev.xclient.data.b[i];
                }
            }
        }
        return !messages.empty();
    };
    ASSERT_TRUE(wait_until(received, 30)) << seen();
    EXPECT_EQ(messages.front(), "remove: ID=\"launcher/hollowmere \\\"1\\\"_TIME42\"");

    EXPECT_EQ(desktop.utf8_property(window, "_NET_STARTUP_ID"), id);
}

namespace {

// The library page's answers to a person's searches and imports, watched
// where the pointer is: the selection's ring, the cards under a resting
// pointer, the list's top, the start, and the search field's Escape.
class LibraryAnswers : public RealPointer {
protected:
    // `n` more sounds named "Knock 01", "Knock 02", ..., each a copy of the
    // first imported one (without its peaks unless `peaks`); "Knock 01" the
    // newest, the three imported ones older than all of them.
    void add_knocks(int n, bool peaks = true) {
        // The library's own connection: its triggers call its functions.
        auto opened = hm::core::open_library_db(paths().db_path);
        ASSERT_TRUE(opened.ok()) << opened.error();
        sqlite3* db = opened.value();
        const std::string sql =
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) +
            ") INSERT INTO sounds (name, filename, filepath, category, duration, file_size, waveform_data, "
            "created_at) SELECT printf('Knock %02d', x), x || '-' || filename, filepath, category, duration, "
            "file_size, " +
            std::string(peaks ? "waveform_data" : "NULL") +
            ", datetime('now', '+1 day', '-' || x || ' seconds') FROM sounds, n "
            "WHERE sounds.id = (SELECT MIN(id) FROM sounds)";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close_v2(db);
    }
    // Where the screenshots of these tests go, to be looked at.
    static std::string shot_path(const std::string& name) {
        const std::string shots = std::string(HM_BINARY_DIR) + "/real-pointer-shots";
        std::filesystem::create_directories(shots);
        return shots + "/" + name;
    }
    static std::vector<PaintTrace::Item> marks(const PaintTrace& t, std::string_view name) {
        std::vector<PaintTrace::Item> out;
        for (const auto& m : t.marks)
            if (m.text == name) out.push_back(m);
        return out;
    }
    // The card of the grid (left of the detail panel) that shows `name`.
    static std::optional<PaintTrace::Item> card_name(const PaintTrace& t, std::string_view name) {
        for (const auto& i : t.all(name))
            if (i.x0 >= kSidebarRight && i.x0 < 900) return i;
        return std::nullopt;
    }
    // The selection ring lies on exactly the card that shows `name`; with
    // no name, on none.
    static bool ring_on(const PaintTrace& t, std::optional<std::string_view> name) {
        const auto rings = marks(t, "selected-sound");
        if (!name) return rings.empty();
        const auto card = card_name(t, *name);
        return card && rings.size() == 1 && rings[0].contains(card->centre());
    }
};

}  // namespace

// A sound selected (its details open) and a search that leaves it out: the
// one card left is not ringed; with the search cleared the ring is back on
// the selected sound, and the arrow keys go on from there.
TEST_F(LibraryAnswers, TheSelectionRingStaysOnTheSelectedSound) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The first card of the grid, and a word of another one.
    std::vector<PaintTrace::Item> cards;
    for (const char* n : {kDoor, kRain, kThunder}) cards.push_back(*card_name(last, n));
    std::sort(cards.begin(), cards.end(), [](auto& a, auto& b) { return a.x0 < b.x0; });
    const std::string first = cards[0].text, second = cards[1].text;
    const std::string other = cards[2].text;
    const std::string word = other.substr(other.rfind(' ') + 1);

    desktop.click(on_screen(cards[0]));
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return ring_on(t, first); })) << seen();
    desktop.press_key(desktop.key_with(XK_k), XKeysymToKeycode(desktop.display(), XK_Control_L));
    ASSERT_TRUE(field_has_keyboard("Search sounds")) << seen();
    desktop.type(word);
    EXPECT_TRUE(trace_settles([&](const PaintTrace& t) {
        return t.first("1 sound") && card_name(t, other) && !card_name(t, first) && ring_on(t, std::nullopt);
    })) << seen();
    EXPECT_TRUE(desktop.save_png(window, shot_path("search-without-the-selected-sound.png")));

    // The field lies under the details: the word is taken back with Backspace.
    for (unsigned char c : word)
        if ((c & 0xC0) != 0x80) desktop.key(XK_BackSpace);
    EXPECT_TRUE(trace_settles([&](const PaintTrace& t) { return t.first("3 sounds") && ring_on(t, first); }))
        << seen();
    EXPECT_TRUE(desktop.save_png(window, shot_path("ring-back-on-the-selected-sound.png")));
    // Escape closes the details and leaves the field; Right selects the next card.
    desktop.key(XK_Escape);
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return !t.focus; })) << seen();
    desktop.key(XK_Right);
    EXPECT_TRUE(trace_settles([&](const PaintTrace& t) { return ring_on(t, second); })) << seen();
}

// The import summary comes and goes over the page's bottom while the
// pointer rests on a card: no card moves, the one under the pointer least.
TEST_F(LibraryAnswers, TheImportSummaryMovesNoCardUnderThePointer) {
    // The files chosen are the three already in the library: each is a
    // duplicate, so the list itself stays as it is.
    const std::string bin = dir + "/bin", gate = dir + "/gate";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/zenity") << "#!/bin/sh\nwhile [ ! -e '" << gate << "' ]; do sleep 0.05; done\n"
                                   << "printf '%s\\n' '" << dir << "/sources/door knock.mp3' '" << dir
                                   << "/sources/rain on roof.mp3' '" << dir << "/sources/гром удар.mp3'\n";
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(start_program({"PATH=" + bin + ":" + std::getenv("PATH")}));
    ASSERT_TRUE(click("Import")) << seen();
    ASSERT_TRUE(click("Add audio files\u2026")) << seen();

    // The pointer comes to rest on a card, which lifts and stays.
    desktop.move(on_screen(*card_name(last, kRain)));
    const char* names[] = {kDoor, kRain, kThunder};
    auto places = [&](const PaintTrace& t) {
        std::vector<std::pair<int, int>> at;
        for (const char* n : names)
            if (const auto c = card_name(t, n)) at.push_back({c->x0, c->y0});
        return at;
    };
    // While the import runs its card covers the page and the hovered card
    // settles back; it lifts again once the pointer reaches it.
    auto lifted = [&](const PaintTrace& t) {
        const auto at = places(t);
        return at.size() == 3 && at[1].second < at[0].second && at[1].second < at[2].second;
    };
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) {
        return !t.first("Add audio files\u2026") && lifted(t);
    })) << seen();
    const auto before = places(last);

    std::ofstream(gate) << "go";
    constexpr const char* kSummary = "3 sounds are already in Hollowmere";
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return t.first(kSummary) && lifted(t); })) << seen();
    EXPECT_EQ(places(last), before) << "with the summary\n" << seen();
    EXPECT_TRUE(desktop.save_png(window, shot_path("import-summary-over-grid.png")));
    ASSERT_TRUE(trace_settles([&](const PaintTrace& t) { return !t.first(kSummary) && lifted(t); }))
        << seen();
    EXPECT_EQ(places(last), before) << "after the summary\n" << seen();
}

// A search typed with the grid scrolled down lists its results from their
// first.
TEST_F(LibraryAnswers, ANewSearchIsListedFromItsTop) {
    add_knocks(60);
    ASSERT_TRUE(launch());
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return t.first("Knock 01").has_value(); })) << seen();
    const auto top = *last.first("Knock 01");
    desktop.move(on_screen(ScreenPoint{top.x0, 600}));
    for (int notch = 0; notch < 25; ++notch) {
        desktop.button(true, 5);
        desktop.button(false, 5);
        hm::testing::pause_ms(20);
    }
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) {
        return !t.first("Knock 01") && t.first("Knock 60");
    })) << seen();
    ASSERT_TRUE(click("Search sounds")) << seen();
    ASSERT_TRUE(field_has_keyboard("Search sounds")) << seen();
    desktop.type("knock");
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return t.first("61 sounds").has_value(); }))
        << seen();
    // The first result is the first card, in the first row under the
    // toolbar (grown by the row of the search's chip).
    const auto first = last.first("Knock 01");
    ASSERT_TRUE(first) << seen();
    EXPECT_EQ(first->x0, top.x0);
    EXPECT_LT(first->y0, top.y0 + 60);
    for (const auto& i : last.items) {
        if (i.text.rfind("Knock ", 0) == 0) {
            EXPECT_GE(i.y0, first->y0) << i.text;
        }
    }
    EXPECT_TRUE(desktop.save_png(window, shot_path("new-search-from-its-top.png")));
}

// While the first list of a large library is on its way the page shows
// that it loads: no count and no empty state it cannot know yet.
TEST_F(LibraryAnswers, TheStartShowsLoadingUntilTheFirstListAnswers) {
    add_knocks(100000, false);
    ASSERT_TRUE(launch());
    constexpr const char* kCount = "5000 of 100003 sounds";
    int loading = 0;
    std::string wrong;
    // A count or an empty state other than the list's own.
    auto unknown = [&](const PaintTrace& t) {
        for (const auto& i : t.items)
            if (!i.icon && i.text != kCount &&
                ((std::isdigit(static_cast<unsigned char>(i.text[0])) &&
                  (i.text.ends_with(" sounds") || i.text.ends_with(" sound"))) ||
                 i.text.rfind("Your library", 0) == 0 || i.text == "No categories yet"))
                return i.text;
        return std::string();
    };
    // Every few milliseconds, so the frames of the loading are all seen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        last = PaintTrace::read(trace_path);
        if (const std::string c = unknown(last); !c.empty() && wrong.empty()) wrong = c;
        answered = last.first(kCount) && last.first("Knock 01");
        // A shot of the loading now and then; the window's first frames
        // may not have reached the screen yet.
        if (!last.first(kCount) && !marks(last, "loading").empty() && ++loading % 8 == 0)
            desktop.save_png(window, shot_path("start-loading.png"));
        hm::testing::pause_ms(5);
    }
    ASSERT_TRUE(answered) << seen();
    EXPECT_EQ(wrong, "") << "shown before the first list";
    EXPECT_GT(loading, 0) << "no frame that shows the page loading";
}

// Escape in the search field leaves it empty, however it was emptied: here
// by Backspace after the field was left and taken again.
TEST_F(LibraryAnswers, EscapeLeavesAnEmptiedSearchEmpty) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(click("Search sounds")) << seen();
    ASSERT_TRUE(field_has_keyboard("Search sounds")) << seen();
    desktop.type("door");
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) {
        return t.first("door") && shows_cards(t, {kDoor}, {kRain, kThunder});
    })) << seen();
    // Elsewhere: the page below the one card left.
    desktop.click(on_screen(ScreenPoint{700, 700}));
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) { return !t.focus && t.first("door"); })) << seen();
    // Taken again right of the text, so the caret comes after it.
    const auto typed = *last.first("door");
    desktop.click(on_screen(ScreenPoint{typed.x1 + 30, typed.centre().y}));
    ASSERT_TRUE(field_has_keyboard("door")) << seen();
    for (int i = 0; i < 4; ++i) desktop.key(XK_BackSpace);
    ASSERT_TRUE(trace_settles([](const PaintTrace& t) {
        return t.first("Search sounds") && shows_cards(t, {kDoor, kRain, kThunder}, {});
    })) << seen();
    const long before = last.frame;
    desktop.key(XK_Escape);
    EXPECT_TRUE(trace_settles([](const PaintTrace& t) { return !t.focus; }, before)) << seen();
    EXPECT_FALSE(last.first("door")) << seen();
    EXPECT_TRUE(last.first("Search sounds") && shows_cards(last, {kDoor, kRain, kThunder}, {})) << seen();
    EXPECT_TRUE(desktop.save_png(window, shot_path("escape-after-backspace.png")));
}
