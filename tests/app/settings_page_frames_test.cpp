// The settings page in headless frames of the whole frame update: where the
// pointer lands on the navigation, the sections and the header.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "app/settings_page/looks.h"
#include "app/settings_page/page.h"
#include "app/settings_page/sections.h"
#include "app/toolkit/context.h"
#include "app/toolkit/hit_regions.h"
#include "app/toolkit/input.h"
#include "tests/app/app_frame_fixture.h"
#include "tests/app/paint_traced_frames.h"

using namespace hm::app;
using namespace hm::app::testing;

namespace {

class SettingsFrames : public AppFrames {
protected:
    void SetUp() override {
        AppFrames::SetUp();
        // The drag strips register with the current context; the fixture's
        // own, without taking ownership.
        toolkit::set_current_context(
            std::shared_ptr<toolkit::UiContext>(std::shared_ptr<toolkit::UiContext>(), &ui));
        app.settings_loaded = true;
        app.view = View{View::Kind::Settings};
        frames(3);
    }
    void TearDown() override {
        toolkit::set_current_context(nullptr);
        AppFrames::TearDown();
    }
    // The page the frame update gave the settings page.
    Rect page() const { return app.content_rect; }
    SettingsColumn column() const { return settings_column(page().left, page().right - page().left); }
    // The centre of navigation row `i`.
    ImVec2 nav_row(size_t i) const {
        return ImVec2(column().column_left + 88, page().top + 76 + 24 + 33 * float(i) + 15.5f);
    }
    float section_top(std::string_view id) const {
        for (const auto& [sid, top] : app.settings_page.section_tops)
            if (sid == id) return top;
        return -1;
    }
};

}  // namespace

TEST_F(SettingsFrames, EachNavigationRowTakesThePointerAndScrollsToItsSection) {
    for (size_t i = kSettingsSections.size(); i-- > 0;) {
        const std::string_view id = kSettingsSections[i].id;
        click(nav_row(i));
        frames(4);
        EXPECT_EQ(app.settings_page.active_section, id);
        EXPECT_FALSE(app.settings_page.scroll_target) << id;
        const float top = section_top(id);
        // The section starts 24 below the viewport's top, or the page ends
        // before it can (a few points of slack: text measured anew once its
        // glyphs are there can move a section's top).
        const float want = std::max(top - 24, 0.0f);
        EXPECT_TRUE(std::abs(app.settings_page.scroll_offset - want) <= 8 ||
                    app.settings_page.scroll_offset < want)
            << id << " offset " << app.settings_page.scroll_offset << " top " << top;
        EXPECT_GT(top - app.settings_page.scroll_offset, 0) << id;
    }
}

TEST_F(SettingsFrames, TheLastSectionStaysChosenAtTheEndOfThePage) {
    click(nav_row(8));
    frames(10);
    EXPECT_EQ(app.settings_page.active_section, "data");
    click(nav_row(7));
    frames(10);
    EXPECT_EQ(app.settings_page.active_section, "tools");
}

// A result that grows the page under the section the user is looking at
// keeps that section marked, whether a navigation click or the wheel took
// the page there; the user's own scroll hands the mark back to the page's
// position.
TEST_F(SettingsFrames, TheMarkedSectionStaysMarkedWhenAResultGrowsThePage) {
    auto wheel_turns = [&](int turns, float lines) {
        toolkit::RawEvent wheel;
        wheel.type = toolkit::RawEvent::Type::Scroll;
        wheel.pos = ImVec2(page().right - 200, page().top + 300);
        wheel.scroll = ImVec2(0, 50 * lines);
        frame({toolkit::RawEvent::pointer_moved(wheel.pos)});
        for (int i = 0; i < turns; ++i) frame({wheel});
        frames(4);
    };
    struct Case {
        const char* how;
        std::function<void()> reach_the_end;
    } cases[] = {
        {"a navigation click", [&] { click(nav_row(8)); }},
        {"the wheel", [&] { wheel_turns(200, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        wheel_turns(200, 1);
        ASSERT_EQ(app.settings_page.active_section, "looks");
        c.reach_the_end();
        frames(6);
        ASSERT_EQ(app.settings_page.active_section, "data");
        const float offset = app.settings_page.scroll_offset;
        std::string long_result = "Exported 3 sounds to /home/someone/Downloads/Hollowmere-Export.zip.";
        for (int i = 0; i < 12; ++i) long_result += " And one more line of a long result to make it wrap.";
        for (const char* text : {"Exported 3 sounds.", long_result.c_str()}) {
            SCOPED_TRACE(text);
            note_tool_pressed(app, SettingsTool::Export);
            app.settings_page.exporting = true;
            frames(2);
            app.settings_page.exporting = false;
            app.settings_page.library_tools_notice = Toast{ToastKind::Success, text};
            frames(10);
            EXPECT_EQ(app.settings_page.active_section, "data");
            EXPECT_NEAR(app.settings_page.scroll_offset, offset, 0.5f);
            app.settings_page.library_tools_notice.reset();
            frames(4);
            EXPECT_EQ(app.settings_page.active_section, "data");
        }
        // A wheel turn up the page: the mark follows the position again.
        wheel_turns(30, 1);
        EXPECT_LT(app.settings_page.scroll_offset, offset - 200);
        EXPECT_NE(app.settings_page.active_section, "data");
    }
}

// The page is measured whole before it is first scrolled: the first click
// of a run on a section far down, or on the last one, lands exactly.
TEST_F(SettingsFrames, TheFirstClickOfARunOnAudioToolsLandsItTwentyFourBelowTheTop) {
    click(nav_row(7));
    frames(4);
    EXPECT_EQ(app.settings_page.active_section, "tools");
    EXPECT_NEAR(app.settings_page.scroll_offset, section_top("tools") - 24, 0.5f);
    frames(30);
    EXPECT_NEAR(app.settings_page.scroll_offset, section_top("tools") - 24, 0.5f);
}

TEST_F(SettingsFrames, TheFirstScrollOfARunToTheEndStaysAtTheEnd) {
    click(nav_row(8));
    frames(4);
    EXPECT_EQ(app.settings_page.active_section, "data");
    const float end = app.settings_page.scroll_offset;
    frames(30);
    EXPECT_EQ(app.settings_page.active_section, "data");
    EXPECT_NEAR(app.settings_page.scroll_offset, end, 0.5f);
    // The section's top was within reach: the offset is its top less 24, or
    // the page ends before that.
    EXPECT_LE(end, section_top("data") - 24 + 0.5f);
}

TEST_F(SettingsFrames, TheCloseButtonLeavesThePage) {
    const ImVec2 close(page().right - 35, page().top + 38);
    click(close);
    frames(2);
    EXPECT_EQ(app.view.kind, View::Kind::All);
}

TEST_F(SettingsFrames, TheHeaderDragsTheWindowExceptWhereItsControlsAre) {
    frames(2);
    const auto regions = ui.hit_regions();
    const Rect p = page();
    auto kind = [&](ImVec2 at) { return toolkit::classify_hit(regions, at.x, at.y, 1400, 900, false); };
    EXPECT_EQ(kind(ImVec2(p.left + 600, p.top + 38)), toolkit::HitKind::Drag);  // the header beside the title
    EXPECT_EQ(kind(ImVec2(p.right - 35, p.top + 38)), toolkit::HitKind::Normal);  // the close button
    for (size_t i = 0; i < kSettingsSections.size(); ++i)
        EXPECT_EQ(kind(nav_row(i)), toolkit::HitKind::Normal) << kSettingsSections[i].id;
    // The first look's cell, in the body.
    EXPECT_EQ(kind(ImVec2(column().content_left + 86, p.top + 222)), toolkit::HitKind::Normal);
}

TEST_F(SettingsFrames, AHalfTypedHexColourGivesWayToTheAccentHoweverTheFieldIsLeft) {
    click(nav_row(1));
    frames(10);
    ASSERT_EQ(app.settings_page.active_section, "appearance");
    // The accent row sits under the section's header and the card's caption.
    const float row_centre = page().top + 76 + 24 + 62 + 22 + 26;
    const ImVec2 field(column().content_left + 12 + 8 * 38 + 11 + 38 + 46, row_centre);
    const std::string accent = app.settings.accent_color;
    struct Case {
        const char* what;
        std::function<void()> leave;
    } cases[] = {
        {"a click on empty space", [&] { click(ImVec2(column().content_left + 700, row_centre)); }},
        {"a click on the header", [&] { click(ImVec2(page().left + 600, page().top + 38)); }},
        {"Tab", [&] { key(toolkit::Key::Tab); }},
        {"a navigation click", [&] { click(nav_row(1)); }},
    };
    for (const Case& c : cases) {
        click(field);
        frame({toolkit::RawEvent::text_event("#12")});
        frames(2);
        ASSERT_TRUE(app.settings_page.custom_color_draft) << c.what;
        ASSERT_NE(*app.settings_page.custom_color_draft, accent) << c.what;
        c.leave();
        frames(3);
        EXPECT_FALSE(app.settings_page.custom_color_draft) << c.what;
        EXPECT_EQ(app.settings.accent_color, accent) << c.what;
    }
}

namespace {
class TracedSettingsFrames : public PaintTracedFrames {};
}  // namespace

// A settings save that fails says so on the settings page too, where the
// change was made.
TEST_F(TracedSettingsFrames, AFailedSaveIsToldOnTheSettingsPage) {
    app.settings_loaded = true;
    for (View view : {View::all(), View{View::Kind::Settings}, View{View::Kind::Converter}}) {
        app.view = view;
        frames(5);
        app.status_line = StatusLine{"Settings cannot be saved: Permission denied", app.frame_time};
        frames(20);
        EXPECT_TRUE(painted().first("Settings cannot be saved: Permission denied")) << int(view.kind);
        app.status_line.reset();
    }
}

// A press and its release read together (a tap, or a busy machine) reach
// the page in two frames, the choice made in the second; with nothing else
// moving and no input after it, the program still asks for the frame that
// saves the choice.
TEST_F(TracedSettingsFrames, AChoiceWhosePressAndReleaseCameTogetherIsSavedWithoutFurtherInput) {
    using toolkit::PointerButton;
    using toolkit::RawEvent;
    app.settings_loaded = true;
    app.view = View{View::Kind::Settings};
    frames(5);
    const auto rows = painted().all("Audio tools");
    ASSERT_FALSE(rows.empty());
    // The navigation is the page's leftmost column.
    const auto nav =
        *std::min_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.x0 < b.x0; });
    click(ImVec2(nav.centre().x, nav.centre().y));
    // Until the scroll and the motion section's preview are over.
    frames(240);
    const auto trace = painted();
    const auto label = trace.first("Mute audio track 1 after aligning");
    const auto scan = trace.first("Scan");
    ASSERT_TRUE(label && scan);
    const bool before = app.settings.resolve_mute_a1;
    take_sent();

    // The switch stands at the row's right end, where the card's "Scan" ends.
    const ImVec2 p(scan->x1 - 8, label->centre().y);
    frame({RawEvent::pointer_moved(p), RawEvent::pointer_button(PointerButton::Primary, true, p),
           RawEvent::pointer_button(PointerButton::Primary, false, p)});
    frame();
    ASSERT_NE(app.settings.resolve_mute_a1, before);
    ASSERT_LT(ui.time_until_repaint(), 1.0) << "no frame comes to save the choice";
    time += 0.35;
    frame();
    bool saved = false;
    for (const auto& r : take_sent())
        saved = saved || (r.method == "PATCH" && r.path == "/api/settings" &&
                          r.body.value("resolveMuteA1", before) != before);
    EXPECT_TRUE(saved);
}
