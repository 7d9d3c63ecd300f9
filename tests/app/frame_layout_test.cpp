// Panel placement, the sidebar's header and rail, and the page transition.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/page_frame.h"
#include "app/shell/placement.h"
#include "app/toolkit/anim.h"
#include "app/widgets/colors.h"

using namespace hm::app;

namespace {

// The numbers are edges, not a width and height: a box 240 wide that starts at 10 is passed as 10
// and 250.
void expect_rect(const Rect& r, float l, float t, float rt, float b, const char* what) {
    EXPECT_FLOAT_EQ(r.left, l) << what;
    EXPECT_FLOAT_EQ(r.top, t) << what;
    EXPECT_FLOAT_EQ(r.right, rt) << what;
    EXPECT_FLOAT_EQ(r.bottom, b) << what;
}

}  // namespace

TEST(Placement, ColumnWidthAndRailThreshold) {
    struct Case {
        float setting, width;
        bool rail;
    } cases[] = {{120, 168, true},  {131, 168, true},  {132, 168, false}, {168, 168, false},
                 {200, 200, false}, {340, 340, false}, {400, 340, false}, {50, 168, true}};
    // The width is held between 168 and 340, but the rail is decided on the raw setting, below
    // 132. Settings 131 and 132 both give a 168 column, yet only the first is a rail.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(sidebar_column_width(c.setting), c.width) << c.setting;
        EXPECT_EQ(sidebar_is_rail(c.setting), c.rail) << c.setting;
    }
}

TEST(Placement, RegionsOfTheFourSettings) {
    const Rect window{0, 0, 1400, 900};
    // The 60 high player leaves 900 - 60 = 840 for the sidebar and the page. The detail column
    // spans the sidebar's width as well.
    PlacementInput classic{window, false, false, false, 240, true};
    Placement p = compute_placement(classic);
    expect_rect(p.sidebar, 0, 0, 240, 840, "classic sidebar");
    expect_rect(p.page, 240, 0, 1400, 840, "classic page");
    expect_rect(p.player_bar, 0, 840, 1400, 900, "classic player");
    expect_rect(p.detail_column, 0, 0, 1400, 840, "classic detail column");
    EXPECT_FLOAT_EQ(p.detail_panel_width, 400);

    // Floating panels keep a gap of 10: the sidebar ends at 10 + 240 = 250, so the page starts at
    // 260. The player is 68 high, from 822, which puts the page's bottom at 812.
    PlacementInput floating = classic;
    floating.floating = true;
    p = compute_placement(floating);
    expect_rect(p.sidebar, 10, 10, 250, 890, "floating sidebar");
    expect_rect(p.page, 260, 10, 1390, 812, "floating page");
    expect_rect(p.player_bar, 260, 822, 1390, 890, "floating player");
    expect_rect(p.detail_column, 0, 10, 1390, 812, "floating detail column");
    EXPECT_FLOAT_EQ(p.detail_inset, 8);

    // Built on the floating variant, so its gaps still hold: the page starts at 78 + 10 = 88.
    PlacementInput top_right = floating;
    top_right.sidebar_right = true;
    top_right.transport_top = true;
    p = compute_placement(top_right);
    expect_rect(p.sidebar, 1150, 10, 1390, 890, "right sidebar");
    expect_rect(p.player_bar, 10, 10, 1140, 78, "top player");
    expect_rect(p.page, 10, 88, 1140, 890, "page under the player");

    PlacementInput classic_top = classic;
    classic_top.transport_top = true;
    p = compute_placement(classic_top);
    expect_rect(p.player_bar, 0, 0, 1400, 60, "classic top player");
    expect_rect(p.page, 240, 60, 1400, 900, "classic page under the strip");

    // Without a sound the player's gap goes too, so the page reaches 890 instead of 812.
    PlacementInput idle = floating;
    idle.sound_loaded = false;
    p = compute_placement(idle);
    EXPECT_TRUE(p.player_bar.empty());
    expect_rect(p.page, 260, 10, 1390, 890, "page without a player");
}

TEST(Placement, SidebarHeaderBySideLayoutAndWidth) {
    struct Case {
        bool right, floating;
        float width;
        SidebarHeader want;
    } cases[] = {{true, false, 224, {56, 0, 12}},   {true, true, 224, {60, 4, 12}},
                 {false, false, 248, {56, 0, 76}},  {false, false, 247, {80, 26, 12}},
                 {false, false, 240, {80, 26, 12}}, {false, true, 340, {92, 36, 12}}};
    // On the left, a docked sidebar needs a width of 248 for the 56 high header with its inset of
    // 76; at 247 it gets the 80 high one. A floating one keeps the tall header even at 340.
    for (const Case& c : cases) {
        SidebarHeader h = sidebar_header(c.right, c.floating, c.width);
        EXPECT_FLOAT_EQ(h.height, c.want.height) << c.right << c.floating << c.width;
        EXPECT_FLOAT_EQ(h.top, c.want.top) << c.right << c.floating << c.width;
        EXPECT_FLOAT_EQ(h.left, c.want.left) << c.right << c.floating << c.width;
    }
}

TEST(PageTransition, OpacityAndOffsetPerStyle) {
    // Taken from the toolkit's curve, so the table checks how the easing is applied, not its
    // shape.
    const float half = toolkit::ease_out(0.5f);
    struct Case {
        const char* style;
        float speed;
        bool pending;
        double elapsed;
        float opacity, x, y;
    } cases[] = {
        {"none", 1, false, 0, 1, 0, 0},
        {"slide", 0, false, 0, 1, 0, 0},   // animation off
        {"slide", 1, true, 0.3, 0, 0, 0},  // waiting for the list
        {"slide", 1, false, 0, 0, 10, 0},
        {"slide", 1, false, 0.12, half, (1 - half) * 10, 0},
        {"slide", 1, false, 0.24, 1, 0, 0},
        {"fade", 1, false, 0.12, half, 0, (1 - half) * 4},
        {"blur", 1, false, 0.12, half, 0, 0},
        {"unknown", 1, false, 0.12, half, 0, 0},
        {"rise", 1, false, 0, 0, 0, 26},
        {"rise", 1, false, 0.24, 1, 0, 0},
        {"slide", 2, false, 0.24, half, (1 - half) * 10, 0},  // slower
        {"swing", 1, false, 0.52, 1, 0, 0},
    };
    // Speed multiplies the duration: a slide takes 0.24 s at speed 1 and 0.48 s at speed 2, where
    // 0.24 s is only halfway. A pending page stays invisible however much time has passed.
    for (const Case& c : cases) {
        PageTransition v = page_transition(c.style, c.speed, c.pending, c.elapsed);
        EXPECT_NEAR(v.opacity, c.opacity, 1e-4) << c.style << " " << c.elapsed;
        EXPECT_NEAR(v.offset.x, c.x, 1e-3) << c.style << " " << c.elapsed;
        EXPECT_NEAR(v.offset.y, c.y, 1e-3) << c.style << " " << c.elapsed;
    }
    // "rise" springs: 26 × exp(−6.5 t) × cos(11 t) at t = 0.5.
    PageTransition rise = page_transition("rise", 1, false, 0.12);
    // Here t is 0.12 / 0.24, which gives an offset of about 0.71. At t = 1 the formula is below
    // 0.001, so the table can expect 0 there.
    EXPECT_NEAR(rise.offset.y, 26 * std::exp(-3.25f) * std::cos(5.5f), 1e-3);
}

TEST(PageTransition, SwingOvershootsWhileAlreadyOpaque) {
    // Opacity completes at 45 % of the 520 ms, the back curve passes its
    // place (a negative offset) in the middle.
    PageTransition at_half = page_transition("swing", 1, false, 0.26);
    // 45 % of 0.52 s is 0.234 s, so at 0.26 s the page is fully opaque while still moving.
    EXPECT_FLOAT_EQ(at_half.opacity, 1);
    EXPECT_LT(at_half.offset.x, 0);
    PageTransition early = page_transition("swing", 1, false, 0.02);
    EXPECT_GT(early.offset.x, 0);
    EXPECT_LT(early.opacity, 1);
}
