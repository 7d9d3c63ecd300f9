/*
 * Checks the window's own close, minimise and zoom buttons, from their computed places to what a
 * click on them does. The plain tests call the layout and visibility functions directly. The
 * fixture tests draw real frames, then use the same layout function to find where to probe the hit
 * regions or click, so layout and drawing must agree for them to pass.
 */
#include "app/shell/chrome.h"

#include <gtest/gtest.h>

#include "app/toolkit/context.h"
#include "app/toolkit/hit_regions.h"
#include "tests/app/app_frame_fixture.h"

using namespace hm::app;

TEST(WindowButtons, PlacedForEachLayout) {
    struct Case {
        bool floating;
        float x0, x1, x2, y;
    };
    // Classic: 7, 27, 47 origins of 14-point buttons in a 28-point strip;
    // floating: 24 points in, 20 apart, the strip 23 points taller than a
    // button, which lowers the row by 9.
    const Case cases[] = {{false, 14, 34, 54, 14}, {true, 31, 51, 71, 23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floating);
        const WindowButtons b = window_button_layout(c.floating);
        EXPECT_FLOAT_EQ(b.centres[0].x, c.x0);
        EXPECT_FLOAT_EQ(b.centres[1].x, c.x1);
        EXPECT_FLOAT_EQ(b.centres[2].x, c.x2);
        for (const ImVec2& p : b.centres) {
            EXPECT_FLOAT_EQ(p.y, c.y);
            // The box around each button has to lie within the area, corner to corner, not just
            // its centre.
            EXPECT_TRUE(b.area.Contains(ImVec2(p.x - b.radius, p.y - b.radius)));
            EXPECT_TRUE(b.area.Contains(ImVec2(p.x + b.radius, p.y + b.radius)));
        }
        EXPECT_LT(b.area.Max.x, 100);
    }
    EXPECT_FLOAT_EQ(content_panel_corner(true, 1), 18);
    // Five times the 18 above would be 90, but the radius stops at 60; a negative value gives 0,
    // and so does the classic layout.
    EXPECT_FLOAT_EQ(content_panel_corner(true, 5), 60);
    EXPECT_FLOAT_EQ(content_panel_corner(true, -1), 0);
    EXPECT_FLOAT_EQ(content_panel_corner(false, 2), 0);
}

TEST(WindowButtons, HiddenInFullScreenScreenshotsAndScripts) {
    App app;
    EXPECT_TRUE(window_buttons_shown(app, false));
    EXPECT_FALSE(window_buttons_shown(app, true));
    // A default-constructed request is enough: its presence hides the buttons, whatever it holds.
    app.screenshot = ScreenshotRequest{};
    EXPECT_FALSE(window_buttons_shown(app, false));
    // Cleared first, so that the script alone has to hide the buttons in the last check.
    app.screenshot.reset();
    app.script = ScriptRun{};
    EXPECT_FALSE(window_buttons_shown(app, false));
}

class ChromeFrames : public hm::app::testing::AppFramesAsWindow {};

TEST_F(ChromeFrames, ButtonsAnswerNormalAndTheHeaderElsewhereDrags) {
    for (bool floating : {true, false}) {
        SCOPED_TRACE(floating);
        app.settings.layout_style = floating ? "floating" : "classic";
        // The theme is derived from the settings and does not follow an assignment to them, so it
        // is rebuilt for each layout before drawing.
        app.theme = theme_from_settings(app.settings);
        frames(3);
        const auto regions = ui.hit_regions();
        const WindowButtons b = window_button_layout(floating);
        for (const ImVec2& c : b.centres)
            EXPECT_EQ(toolkit::classify_hit(regions, c.x, c.y, 1400, 900, false), toolkit::HitKind::Normal);
        // Between and just beside the buttons still belongs to them.
        EXPECT_EQ(toolkit::classify_hit(regions, (b.centres[0].x + b.centres[1].x) / 2, b.centres[0].y, 1400,
                                        900, false),
                  toolkit::HitKind::Normal);
        // The header strip past the buttons moves the window.
        EXPECT_EQ(toolkit::classify_hit(regions, b.area.Max.x + 40, b.centres[0].y, 1400, 900, false),
                  toolkit::HitKind::Drag);
    }
}

TEST_F(ChromeFrames, ClicksCloseMinimiseAndZoom) {
    frames(2);
    const WindowButtons b = window_button_layout(app.theme.floating_layout);
    // Full screen has no buttons to press.
    ui.set_window_state(false, true);
    click(b.centres[0]);
    EXPECT_FALSE(ui.close_requested());
    ui.set_window_state(false, false);
    // A frame is drawn after leaving full screen so that the buttons are back before the next
    // click.
    frame();
    click(b.centres[1]);
    EXPECT_EQ(ui.take_window_command(), toolkit::UiContext::WindowCommand::Minimize);
    click(b.centres[2]);
    EXPECT_EQ(ui.take_window_command(), toolkit::UiContext::WindowCommand::ToggleMaximize);
    EXPECT_FALSE(ui.close_requested());
    // Close comes last, because the check above must first show that neither of the other buttons
    // asked for it.
    click(b.centres[0]);
    EXPECT_TRUE(ui.close_requested());
}
