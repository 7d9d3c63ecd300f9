/*
 * Checks the widget kit in two ways: plain functions (formatters, gradient parser, slider
 * arithmetic, icons, fonts) are called with tables of inputs, and controls are painted in real
 * ImGui frames that need no window. The Headless fixture owns the ImGui context and the theme, and
 * its frame() runs one frame with a given pointer position and button state. Input is spread over
 * frames: a control is laid out first, pressed in a later frame and released in another, so the
 * order of the frame() calls is part of the tests. Results come back as return values, as vertices
 * added to a draw list since a remembered index, or as texts and icons read from a paint trace
 * file. Persistent state such as focus, open popups, the trace file and queued input carries from
 * frame to frame, so tests clear what would disturb the next step.
 */
#include "app/widgets/widgets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "tests/app/headless_imgui.h"
#include "tests/app/paint_trace_reader.h"

using namespace hm::app;

// ---------------------------------------------------------------- pure parts

TEST(Formatters, Sizes) {
    // The rows sit on the unit boundaries. Bytes are cut, not rounded (1023.9 gives 1023), while
    // larger units round to one decimal after the unit is chosen: 1048575 / 1024 is 1023.999,
    // which prints as 1024.0 KB and does not move up to MB. MB is the largest unit here, as 5e9
    // shows.
    struct Case {
        double bytes;
        const char* want;
    } cases[] = {{0, "0 B"},       {1023, "1023 B"},       {1023.9, "1023 B"},  {1024, "1.0 KB"},
                 {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5e9, "4768.4 MB"}};
    for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.want) << c.bytes;
}

TEST(Formatters, Durations) {
    // Seconds are cut down to whole ones (75.9 is 1:15) and minutes run past 59 because there is
    // no hour field, so 3600 is 60:00. Negative, infinite and NaN lengths must fall back to 0:00,
    // since converting such a double to an integer is undefined.
    struct Case {
        double s;
        const char* want;
    } cases[] = {{0, "0:00"},  {0.5, "0:00"},      {59.99, "0:59"}, {75.9, "1:15"}, {3600, "60:00"},
                 {-3, "0:00"}, {INFINITY, "0:00"}, {NAN, "0:00"},   {61, "1:01"}};
    for (const Case& c : cases) EXPECT_EQ(format_duration(c.s), c.want) << c.s;
}

TEST(Formatters, DatesWithUnusualInput) {
    // Text that lacks the dashed ten-byte form comes back unchanged, such as the eight-byte
    // 2024-3-5. Within that form bad numbers still give a date: month 13 is held to December,
    // month 0 to January, and unreadable parts count as 1, but day 40 is printed as it stands. A
    // leading plus sign is read as part of the number.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"2024-03-05", "Mar 5, 2024"},
        {"2024-03-05T10:00:00Z", "Mar 5, 2024"},
        {"2024-3-5", "2024-3-5"},
        {"2024-13-40", "Dec 40, 2024"},
        {"2024-00-07", "Jan 7, 2024"},
        {"2024-xx-yy", "Jan 1, 2024"},
        {"2024-+3-+5", "Mar 5, 2024"},
        {"", ""},
        {"abcdefghijkl", "abcdefghijkl"},
        {"2024-03-0\xC3\xA9", "2024-03-0\xC3\xA9"},  // byte ten is inside a character
        {"2024/03/05", "2024/03/05"},
        {"----------", "----------"},
    };
    // Streaming the input names the failing row, since the rows share one assertion.
    for (const Case& c : cases) EXPECT_EQ(format_date(c.text), c.want) << c.text;
}

TEST(Gradients, ParserAcceptsOnlyTheSyntax) {
    EXPECT_FALSE(parse_linear_gradient("none"));
    EXPECT_FALSE(parse_linear_gradient(""));
    // One stop is refused because a gradient needs two ends; the later refusals cover another
    // function name, a capital letter, a direction in words and a missing number.
    EXPECT_FALSE(parse_linear_gradient("linear-gradient(135deg, #0a0a0a 0%)"));
    EXPECT_FALSE(parse_linear_gradient("radial-gradient(135deg, #000000 0%, #ffffff 100%)"));
    EXPECT_FALSE(parse_linear_gradient("Linear-gradient(135deg, #000000 0%, #ffffff 100%)"));
    EXPECT_FALSE(parse_linear_gradient("linear-gradient(to right, #000000 0%, #ffffff 100%)"));
    EXPECT_FALSE(parse_linear_gradient("linear-gradient(deg, #000000 0%, #ffffff 100%)"));
    // Blanks around the whole text are allowed, and the next case allows one between the number
    // and its unit.
    EXPECT_TRUE(parse_linear_gradient(" linear-gradient(135deg, #0b0d10 0%, #171a20 100%) "));
    auto spaced = parse_linear_gradient("linear-gradient(135 deg, #000000 0%, #ffffff 100%)");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->angle, 135);
    // A stop whose colour is not a hex value is dropped without failing the parse, so the entry at
    // 50% disappears and the one at 100% becomes index 1.
    auto skipped = parse_linear_gradient("linear-gradient(90deg, #000000 0%, red 50%, #ffffff 100%)");
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->stops.size(), 2u);
    EXPECT_EQ(skipped->stops[1], (GradientStop{1.0f, hex(0xffffff)}));
    auto aurora =
        parse_linear_gradient("linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)");
    ASSERT_TRUE(aurora);
    ASSERT_EQ(aurora->stops.size(), 4u);
    EXPECT_FLOAT_EQ(aurora->stops[1].fraction, 0.3f);
    // Takes a negative, fractional angle and irregular entries. Three entries go in and two stops
    // must come out.
    auto extra = parse_linear_gradient("linear-gradient(-45.5deg, #000000 0% junk, #ffffff 12.5%, #abc 5%)");
    ASSERT_TRUE(extra);
    EXPECT_FLOAT_EQ(extra->angle, -45.5f);
    EXPECT_EQ(extra->stops.size(), 2u);
}

TEST(Gradients, MeshFollowsTheCssGeometry) {
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    const std::vector<GradientStop> bw = {{0, hex(0x000000)}, {1, hex(0xffffff)}};
    // The mesh is four pairs of vertices across the gradient line: v[2] and v[3] lie on the first
    // stop, v[4] and v[5] on the last, and the outer pairs carry the end colours beyond them.
    // Three strips between four pairs give 3 * 6 = 18 indices.
    linear_gradient_mesh(ImRect(0, 0, 200, 100), bw, 90, v, idx);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(idx.size(), 18u);  // three quads, six triangles
    // At 90 degrees the first stop sits on the left edge, the last on the right.
    EXPECT_NEAR(v[2].pos.x, 0, 1e-3);
    EXPECT_EQ(v[2].color, hex(0x000000));
    EXPECT_NEAR(v[4].pos.x, 200, 1e-3);
    EXPECT_EQ(v[4].color, hex(0xffffff));
    // The same vectors are handed in again; each call replaces what they held.
    linear_gradient_mesh(ImRect(0, 0, 200, 100), bw, 180, v, idx);
    EXPECT_NEAR(v[2].pos.y, 0, 1e-3);    // black on top
    EXPECT_NEAR(v[4].pos.y, 100, 1e-3);  // white at the bottom
    linear_gradient_mesh(ImRect(0, 0, 200, 100), bw, 135, v, idx);
    const float L = 2 * std::hypot(v[4].pos.x - 100 - (v[4].pos.x - v[5].pos.x) / 2, 0.0f);
    (void)L;
    // The midpoint of a pair lies on the gradient line itself, so the distance from a to b is the
    // line's length. CSS sets that to |w sin| + |h cos| of the angle: 200 * 0.7071 + 100 * 0.7071
    // = 212.13 at 135 degrees.
    const ImVec2 a((v[2].pos.x + v[3].pos.x) / 2, (v[2].pos.y + v[3].pos.y) / 2);
    const ImVec2 b((v[4].pos.x + v[5].pos.x) / 2, (v[4].pos.y + v[5].pos.y) / 2);
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 212.13f, 0.01f);
    // One stop yields no mesh. The vectors still hold the previous call's vertices here, so the
    // empty check also shows that they are cleared on this early path.
    linear_gradient_mesh(ImRect(0, 0, 10, 10), {bw[0]}, 0, v, idx);
    EXPECT_TRUE(v.empty());
}

TEST(Painter, RoundedRectClamp) {
    const ImRect r(0, 0, 100, 50);
    // A point already inside must come back as it was.
    const ImVec2 inside = clamp_to_rounded_rect(r, ImVec2(50, 25), 10);
    EXPECT_EQ(inside.x, 50);
    // The corner's arc has its centre at (10, 10). The point lies on the diagonal from there, so
    // it lands 10 / sqrt(2) = 7.07 short of the centre on both axes, at about 2.93.
    const ImVec2 corner = clamp_to_rounded_rect(r, ImVec2(-50, -50), 10);
    // Onto the arc of the top-left corner, on the diagonal.
    EXPECT_NEAR(corner.x, 10 - 10 / std::sqrt(2.0f), 1e-3);
    EXPECT_NEAR(corner.y, corner.x, 1e-3);
    // Halfway along the bottom the edge is straight, so y is held to 50 and the corner radius
    // plays no part.
    const ImVec2 edge = clamp_to_rounded_rect(r, ImVec2(50, 90), 10);
    EXPECT_EQ(edge.y, 50);
}

TEST(Painter, PlayingBarsStandStillWithAnimationOff) {
    // With the last argument 0 the time has no effect: all three bars rest at a half height of
    // 2.2, which is 4.4 in full.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(playing_bar_half_height(i, 12.3, 0), 2.2f);
    // Samples two seconds in steps of 0.05 and doubles the result, because the function returns
    // half heights while the limits below are full ones. The small slack absorbs float rounding.
    for (double t = 0; t < 2; t += 0.05) {
        const float h = playing_bar_half_height(1, t, 1);
        EXPECT_GE(2 * h, 3.52f - 1e-4);  // full heights 3.52 to 11
        EXPECT_LE(2 * h, 11.0f + 1e-4);
    }
}

TEST(Painter, PanelShapes) {
    // The second argument enlarges the corner but cannot take it past 60, and the third shape's
    // a.x follows that corner. With 0 the same coordinate still keeps 8.
    const auto shapes = panel_shapes(ImRect(0, 0, 300, 200), 5);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].corner, 60);  // capped
    EXPECT_EQ(shapes[2].a.x, 60);
    EXPECT_EQ(panel_shapes(ImRect(0, 0, 300, 200), 0)[2].a.x, 8);
}

TEST(Inputs, SliderStepping) {
    // The control is 100 wide with 6 kept free at both ends, so the pointer travels over 88 and
    // the raw value is min + (pointer - 6) / 88 * (max - min). It is then held to the range and
    // moved to the nearest stop. A step of 0 leaves it continuous, and min = max must not end in a
    // division by zero. In the last row 0.999 gives 3.0272, which is nearer to the step at 3.03
    // than to the maximum 3.0302.
    struct Case {
        float pointer, min, max, step, want;
    } cases[] = {
        {6 + 0.4f * 88, 0, 3, 0.5f, 1.0f},  // 1.2 -> 1.0
        {6 + 0.5f * 88, 0, 3, 0.5f, 1.5f},
        {-100, 0, 3, 0.5f, 0},
        {1000, 0, 3, 0.5f, 3},
        {50, 2, 2, 0, 2},                // min = max
        {6 + 0.99f * 88, 0, 10, 4, 10},  // 9.9: the maximum is nearer than the step's 8
        {6 + 0.6f * 88, 0, 10, 4, 8},    // 6.0 -> 8, the nearest step
        {6 + 0.25f * 88, -1, 1, 0, -0.5f},
        // A sound's length: the end is a stop, the steps below it stay.
        {94, 0, 3.030204f, 0.01f, 3.030204f},
        {6 + 0.999f * 88, 0, 3.030204f, 0.01f, 3.03f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(slider_value_at(c.pointer, 0, 100, c.min, c.max, c.step), c.want, 1e-4) << c.pointer;
}

TEST(Inputs, DropdownShowsTheRawValueWhenNothingMatches) {
    const std::vector<DropdownOption> options = {{"all", "All lengths"}, {"under_1s", "Under 1s"}};
    EXPECT_EQ(dropdown_label(options, "under_1s"), "Under 1s");
    // A stored value that is no longer among the options stays visible as its raw text instead of
    // a blank button.
    EXPECT_EQ(dropdown_label(options, "15_60s"), "15_60s");
}

TEST(Inputs, PopupFrame) {
    const FrameStyle f = popup_frame(1, 1);
    EXPECT_EQ(f.corner, 14);
    EXPECT_EQ(f.fill, with_alpha(rgb_hex(0x181B22), 0.97f));
    // Nine times the corner of 14 would be 126; the frame stops at 60.
    EXPECT_EQ(popup_frame(1, 9).corner, 60);
}

TEST(Icons, EveryNameResolvesAndNothingElse) {
    const auto names = icon_names();
    // The count is fixed on purpose of the comparison: adding or removing an icon means changing
    // this number too.
    EXPECT_EQ(names.size(), 38u);
    for (auto n : names) {
        const IconSource s = icon_source(n);
        EXPECT_EQ(s.id, "bytes://../assets/icons/" + std::string(n) + ".svg");
        EXPECT_NE(s.svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << n;
        // The same view every time: the loader can cache by identifier.
        EXPECT_EQ(icon_source(n).id.data(), s.id.data());
    }
    // Names are matched with their case, so a capital letter makes an unknown icon. That throws
    // instead of returning an empty source.
    EXPECT_THROW(icon_source("Play"), std::logic_error);
    try {
        icon_source("nope");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unknown icon nope");
    }
}

TEST(Icons, SquareIsCentredOnTheRectangle) {
    // The rectangle's centre is (30, 20), and half of 14 taken off both coordinates gives (23,
    // 13). The square may differ from the rectangle's own proportions.
    const ImRect sq = icon_square(ImRect(10, 10, 50, 30), 14);
    EXPECT_EQ(sq.Min.x, 23);
    EXPECT_EQ(sq.Min.y, 13);
    EXPECT_EQ(sq.GetWidth(), 14);
    EXPECT_EQ(sq.GetHeight(), 14);
}

TEST(Icons, RasterisedIconsAreWhiteAndInsideTheirFrame) {
    for (auto n : icon_names()) {
        const auto px = rasterize_icon(n, 24);
        // Four bytes a pixel. This must be an ASSERT, because the loops below index the whole
        // buffer.
        ASSERT_EQ(px.size(), 24u * 24 * 4) << n;
        int ink = 0, edge = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint8_t* p = &px[(y * 24 + x) * 4];
                // The colour stays white even where the pixel is fully clear. Smooth scaling of a
                // texture mixes neighbouring colours whatever their alpha, so dark clear pixels
                // would put a dark rim around a tinted icon.
                EXPECT_EQ(p[0], 255);
                // Only pixels with alpha above 40 count as ink, so a faint anti-aliased trace in
                // the outermost row or column does not count as touching the frame.
                if (p[3] > 40) {
                    ++ink;
                    if (x == 0 || y == 0 || x == 23 || y == 23) ++edge;
                }
            }
        EXPECT_GT(ink, 20) << n;
        EXPECT_EQ(edge, 0) << n << " touches the frame";
    }
}

TEST(Fonts, TypefaceTableAndWeights) {
    using namespace hm::app::toolkit;
    // The lookup respects case: "Serif" is not a known typeface and gets the default's files,
    // while "serif" below leads to its own.
    EXPECT_EQ(font_paths_for_typeface("Serif").paths[0], "/System/Library/Fonts/SFNS.ttf");
    EXPECT_EQ(font_paths_for_typeface("serif").paths[3], "/System/Library/Fonts/NewYork.ttf");
    EXPECT_EQ(font_paths_for_typeface("mono").paths[0], "/System/Library/Fonts/SFNSMono.ttf");
    EXPECT_TRUE(font_paths_for_typeface("rounded").variable);
    // Weights run from lightest to heaviest, and they differ by typeface: the mono set sits below
    // the default one at all four positions.
    EXPECT_EQ(typeface_weights("mono"), (std::array<int, 4>{360, 470, 550, 660}));
    EXPECT_EQ(typeface_weights("serif"), (std::array<int, 4>{380, 490, 570, 680}));
    EXPECT_EQ(typeface_weights("sf-pro"), (std::array<int, 4>{400, 510, 590, 700}));
    // The wanted family must come first, since the order of the list is the order of preference.
    EXPECT_EQ(family_with_fallbacks("ui-500", {"a", "b"}), (std::vector<std::string>{"ui-500", "a", "b"}));
}

TEST(Fonts, StaticWeightsComeFromFontconfig) {
    using namespace hm::app::toolkit;
    // Depends on the fonts installed where the test runs. The ASSERT stops the test before an
    // empty result is dereferenced below.
    auto files = resolve_typeface_files("sf-pro");
    ASSERT_TRUE(files);
    EXPECT_NE((*files)[0], (*files)[3]);  // regular and bold are different files
    // Fontconfig's own matching returns the closest font it has even for a family it does not
    // know, so an empty result here means that such a substitute is turned down.
    EXPECT_FALSE(match_font_file("No Such Family Anywhere", 400));
    // An unknown typeface is the default one.
    EXPECT_EQ(resolve_typeface_files("Serif"), files);
}

TEST(Fonts, FileCacheRetriesFailuresAndKeepsHits) {
    using namespace hm::app::toolkit;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/hm-fonts-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/f.ttf";
    // Asks before the file exists, so that a cache which stored failures would go on returning
    // null after the file is written.
    EXPECT_EQ(font_file_bytes(path), nullptr);
    FILE* f = fopen(path.c_str(), "wb");
    fputs("bytes", f);
    fclose(f);
    auto bytes = font_file_bytes(path);  // the earlier failure was not remembered
    ASSERT_TRUE(bytes);
    // The file is deleted before the second request, so the bytes can only come from memory. It
    // also has to go before the directory, because rmdir removes only an empty one.
    remove(path.c_str());
    rmdir(dir);
    auto again = font_file_bytes(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), bytes.get());
}

// ---------------------------------------------------------------- headless frames

namespace {

// Gives a test its own ImGui context and the default theme. With no window padding, a control
// drawn first in a frame starts at the window's corner, which is why the tests can give pointer
// positions as plain offsets into the control.
class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        // The context must exist before GetStyle() is called on the next line.
        imgui.emplace();
        ImGui::GetStyle().WindowPadding = ImVec2(0, 0);
        theme = theme_from_settings(default_settings());
    }
    // Ends the ImGui session here, so no focus, popup or pressed button reaches the next test.
    void TearDown() override { imgui.reset(); }

    // Runs one frame with the body inside a full-window ImGui window.
    template <class F>
    void frame(F body, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX), bool down = false) {
        // The window keeps one name for every frame, because ImGui ties window state and control
        // identifiers to it; a press could not be matched with its release under another name. The
        // default pointer position of -FLT_MAX is ImGui's value for no mouse at all.
        imgui->frame("sheet", mouse, down, body);
    }

    // A copy of its own, so a test may alter it without touching another test.
    Theme theme;
    // Optional so that its lifetime is set by SetUp and TearDown rather than by the fixture's
    // constructor.
    std::optional<hm::app::testing::HeadlessImGui> imgui;
};

}  // namespace

TEST_F(Headless, ButtonSizes) {
    const FontRef medium = ui_font(FontFamily::Medium, 12.5f);
    ASSERT_TRUE(medium.font);
    ButtonSpec s;
    s.label = "Import";
    const float lw = text_width("Import", medium);
    EXPECT_GT(lw, 20);
    // The width is a sum: 22 and 2 around the content, the label, 14 + 6 for a leading icon and
    // its gap, and 17 for a trailing icon. The cases below add the parts one at a time.
    EXPECT_FLOAT_EQ(button_size(s), 22 + lw + 2);
    s.icon = "plus";
    EXPECT_FLOAT_EQ(button_size(s), 22 + lw + 14 + 6 + 2);
    s.trailing_icon = "chevron-down";
    EXPECT_FLOAT_EQ(button_size(s), 22 + lw + 20 + 17 + 2);
    ButtonSpec icon_only;
    icon_only.icon = "plus";
    // Without a label the icon's gap of 6 falls away, leaving 22 + 14 + 2 = 38.
    EXPECT_FLOAT_EQ(button_size(icon_only), 22 + 14 + 2);
    icon_only.small = true;
    EXPECT_FLOAT_EQ(button_size(icon_only), 18 + 13 + 2);
    ButtonSpec busy;
    busy.busy = true;
    // A busy button with neither icon nor label is as wide as one with an icon, because the ring
    // takes the same 14-point box.
    EXPECT_FLOAT_EQ(button_size(busy), 22 + 14 + 2);
    busy.min_width = 200;
    // The minimum replaces the natural width of 38 only because it is larger.
    EXPECT_EQ(button_size(busy), 200);
    ButtonSpec primary;
    primary.label = "Import";
    primary.kind = ButtonKind::Primary;
    // A primary label is set in the heavier face, so measuring it in Medium would give the wrong
    // width.
    EXPECT_FLOAT_EQ(button_size(primary),
                    22 + text_width("Import", ui_font(FontFamily::Semibold, 12.5f)) + 2);
}

TEST_F(Headless, DisabledAndBusyButtonsReportNoClick) {
    // Variant 0 is an ordinary button, 1 is disabled and 2 is busy; only the first may report a
    // click.
    for (int variant = 0; variant < 3; ++variant) {
        ButtonSpec s;
        s.label = "Go";
        s.enabled = variant != 1;
        s.busy = variant == 2;
        bool clicked = false;
        ImVec2 centre;
        // One control takes three frames to click: this one gives the rectangle, the next presses
        // at its centre, and the last releases there. The click is reported in the frame of the
        // release, so only that result is kept.
        frame([&] { centre = button(s, theme).rect.GetCenter(); });
        frame([&] { button(s, theme); }, centre, true);
        frame([&] { clicked = button(s, theme).clicked; }, centre, false);
        EXPECT_EQ(clicked, variant == 0) << variant;
    }
}

TEST_F(Headless, ABusyButtonOfEveryKindTurnsTheAccentRingInItsLeadingBox) {
    const ButtonKind kinds[] = {ButtonKind::Secondary, ButtonKind::Primary, ButtonKind::Danger,
                                ButtonKind::Ghost};
    for (ButtonKind kind : kinds) {
        SCOPED_TRACE(int(kind));
        const ButtonSpec spec{.label = "Save", .kind = kind, .busy = true};
        ImRect rect;
        const ImDrawList* dl = nullptr;
        int first = 0, last = 0;
        frame([&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // The vertex count before and after the call marks off the button's own vertices from
            // whatever else the window painted.
            first = list->VtxBuffer.Size;
            rect = button(spec, theme).rect;
            last = list->VtxBuffer.Size;
            // The list is read after the frame has ended. That works because ImGui resets a
            // window's draw list when the window begins again, so the loop below must run before
            // the next frame().
            dl = list;
        });
        // The leading box: 14 points at the left of the centred content.
        const float label = text_width(
            "Save", ui_font(kind == ButtonKind::Primary ? FontFamily::Semibold : FontFamily::Medium, 12.5f));
        // The box, a gap of 6 and the label are centred as one group. With a label 30 wide the
        // group is 50, so it starts 25 left of the middle and the ring's centre, 7 further in, is
        // 18 left of it.
        const ImVec2 ring(rect.GetCenter().x - (label + 14 + 6) / 2 + 7, rect.GetCenter().y);
        int accent = 0, label_colour = 0;
        const ImU32 label_on = to_imgui(label_on_accent(theme));
        for (int i = first; i < last; ++i) {
            const ImDrawVert& v = dl->VtxBuffer[i];
            // A radius of 8 covers the 14-point box and a little of its stroke. The label starts
            // 13 from the ring's centre, so its glyphs stay out of the count.
            if (std::hypot(v.pos.x - ring.x, v.pos.y - ring.y) > 8) continue;
            accent += v.col == to_imgui(theme.accent);
            // Counted for the primary kind alone, the one whose label stands on an accent fill and
            // takes the matching label colour.
            label_colour += kind == ButtonKind::Primary && v.col == label_on;
        }
        EXPECT_GT(accent, 10) << "no arc in the accent";
        EXPECT_EQ(label_colour, 0) << "a ring in the label's colour";
    }
}

TEST_F(Headless, SegmentedControlIgnoresTheSelectedSegment) {
    const std::vector<SegmentedOption> opts = {{"grid", "Grid", "grid"}, {"list", "List", "list"}};
    std::optional<std::string> got;
    frame([&] { segmented_control(theme, "view", opts, "grid", 0, false, false); });
    // A press frame and a release frame at one point. The result is taken from the release, and
    // the plain frame above has already laid the control out.
    auto click = [&](ImVec2 at) {
        frame([&] { segmented_control(theme, "view", opts, "grid", 0, false, false); }, at, true);
        frame([&] { got = segmented_control(theme, "view", opts, "grid", 0, false, false); }, at, false);
    };
    click(ImVec2(12, 12));  // inside the first (selected) segment
    EXPECT_FALSE(got);
    // Recomputes the first segment's width, text plus 19 for the icon and 18 of padding but at
    // least 30, to find where the second begins. The click lands 10 points into it, after the
    // control's margin of 3.
    const float first = std::max(text_width("Grid", ui_font(FontFamily::Medium, 12)) + 19 + 18, 30.0f);
    click(ImVec2(3 + first + 10, 12));
    EXPECT_EQ(got, std::optional<std::string>("list"));
}

TEST_F(Headless, ToggleSliderAndChip) {
    bool clicked = false;
    frame([&] { toggle_switch(theme, "sw", false); });
    frame([&] { toggle_switch(theme, "sw", false); }, ImVec2(20, 12), true);
    frame([&] { clicked = toggle_switch(theme, "sw", false); }, ImVec2(20, 12), false);
    EXPECT_TRUE(clicked);

    SliderResult r;
    // Toggle, slider and chip are each drawn alone in their frames, so each starts at the window's
    // corner and the offsets can be given directly. This frame also has the button up, which makes
    // the next one a new press.
    frame([&] { slider(theme, "sl", 1, 0, 3, 0.5f, 100); });
    // A slider answers the press itself, so the value is checked without a release frame.
    frame([&] { r = slider(theme, "sl", 1, 0, 3, 0.5f, 100); }, ImVec2(6 + 0.9f * 88, 8), true);
    EXPECT_TRUE(r.changed);
    EXPECT_FLOAT_EQ(r.value, 2.5f);  // 2.7 -> 2.5

    bool closed = false;
    // The width is asked for with the same text limit of 40 as the chip gets. The close button's
    // centre is then 14.5 in from the right edge, so the click would miss if the two limits
    // differed.
    float chip_w = chip_width(40, false, true);
    frame([&] { removable_chip(theme, "chip", std::nullopt, "A very long tag name indeed", true, 40); });
    frame([&] { removable_chip(theme, "chip", std::nullopt, "A very long tag name indeed", true, 40); },
          ImVec2(chip_w - 14.5f, 12), true);
    frame(
        [&] {
            closed = removable_chip(theme, "chip", std::nullopt, "A very long tag name indeed", true, 40);
        },
        ImVec2(chip_w - 14.5f, 12), false);
    EXPECT_TRUE(closed);
    EXPECT_EQ(
        truncate_text("A very long tag name indeed", ui_font(FontFamily::Medium, 11.5f), 41).substr(0, 1),
        "A");
    // A cut text keeps its start and ends with a single ellipsis character, not three dots.
    EXPECT_NE(
        truncate_text("A very long tag name indeed", ui_font(FontFamily::Medium, 11.5f), 41).find("\u2026"),
        std::string::npos);
}

TEST_F(Headless, ToastHeightAndWrapping) {
    // One line of 18.75 and 18 around it make 36.75.
    EXPECT_FLOAT_EQ(toast_height("Saved.", 400), 36.75f);
    const std::string long_text(400, 'w');
    std::string words;
    for (int i = 0; i < 40; ++i) words += "warning ";
    // A further line adds 18.75, so exceeding the one-line height by more than 18 proves at least
    // one wrap.
    EXPECT_GT(toast_height(words, 300), 36.75f + 18);
    const Galley g = layout_text(words, ui_font(FontFamily::Proportional, 12.5f), kWhite, 224, 18.75f);
    // No wrapped line may pass the width asked for; the extra half point allows for rounding in
    // the measured widths.
    for (const GalleyLine& l : g.lines) EXPECT_LE(l.width, 224.5f);
}

// How far `p` lies outside the rectangle rounded by `corner` (negative inside).
static float outside_rounded_rect(const ImRect& r, float corner, ImVec2 p) {
    const ImVec2 c = r.GetCenter();
    // Measures from the rectangle shrunk by the corner radius, then takes the radius off again.
    // For 100 by 50 with a corner of 10, the centre gives qx = -40 and qy = -15, hence -15 - 10 =
    // -25, its distance to the nearest edge. Beyond a corner both values are positive and hypot
    // gives the distance to the arc's centre.
    const float qx = std::fabs(p.x - c.x) - (r.GetWidth() / 2 - corner);
    const float qy = std::fabs(p.y - c.y) - (r.GetHeight() / 2 - corner);
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - corner;
}

// A glow clipped to a shape lights the shape's fill and nothing past it: it
// has no soft edge of its own, so it keeps half a pixel and more inside the
// fill's anti-aliased edge, rounded as the fill's corner is (a corner of
// 12.5 is drawn as 13), and still reaches to that edge.
TEST_F(Headless, AClippedGlowStaysInsideItsRoundedShape) {
    struct Case {
        const char* what;
        ImRect shape;
        float corner;
        ImVec2 centre;
        float radius;
    } cases[] = {
        {"hero card, top left", {100, 100, 464, 272}, 16, {180, 108}, 218},
        {"hero card, bottom right", {100, 100, 464, 272}, 16, {398, 254}, 153},
        {"look miniature, top right", {20, 20, 232, 118}, 12.5f, {190, 26}, 127},
        {"look miniature, bottom left", {20, 20, 232, 118}, 11.6f, {73, 118}, 106},
        {"square", {10, 10, 60, 60}, 0, {10, 10}, 80},
    };
    for (const Case& c : cases)
        frame([&] {
            SCOPED_TRACE(c.what);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int start = dl->VtxBuffer.Size;
            paint_clipped_glow(dl, hex(0xFF9F0A), c.shape, c.centre, c.radius, c.corner);
            // An ASSERT in a lambda leaves only the lambda, which is enough to skip the loops for
            // this case.
            ASSERT_GT(dl->VtxBuffer.Size, start);
            float nearest = -1e9f;
            for (int i = start; i < dl->VtxBuffer.Size; ++i) {
                // The corner is rounded the way the fill draws it: 12.5 becomes 13 and 11.6
                // becomes 12. With the unrounded value the distances near the corners would be
                // measured against a different arc.
                const float d = outside_rounded_rect(c.shape, std::round(c.corner), dl->VtxBuffer[i].pos);
                EXPECT_LE(d, -0.5f) << dl->VtxBuffer[i].pos.x << "," << dl->VtxBuffer[i].pos.y;
                // Keeps the point closest to the edge. It must come within 1.5 of it, so a glow
                // that shrank far inside the shape would fail as well.
                nearest = std::max(nearest, d);
            }
            EXPECT_GT(nearest, -1.5f);
            // Points that meet on the edge agree on its strength there: the
            // glow fades along the edge with no bright dash beside a dark one.
            int worst = 0;
            // Compares every pair of vertices once. Those over half a pixel apart are passed over,
            // because the glow may fade between separate places.
            for (int i = start; i < dl->VtxBuffer.Size; ++i)
                for (int j = i + 1; j < dl->VtxBuffer.Size; ++j) {
                    const ImDrawVert &a = dl->VtxBuffer[i], &b = dl->VtxBuffer[j];
                    if (std::hypot(a.pos.x - b.pos.x, a.pos.y - b.pos.y) > 0.5f) continue;
                    // The shift binds before the mask, so this isolates the alpha byte of both
                    // colours. They are converted to int first, as an unsigned difference would
                    // wrap around. Up to 24 of 255 is accepted.
                    worst = std::max(worst, std::abs(int(a.col >> IM_COL32_A_SHIFT & 0xFF) -
                                                     int(b.col >> IM_COL32_A_SHIFT & 0xFF)));
                }
            EXPECT_LE(worst, 24);
        });
}

TEST_F(Headless, ShadowsGradientsAndTransforms) {
    frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int before = layer_shape_count(dl);
        // A clear colour must return before any vertex is added, and so must the glow of a nearly
        // black accent below.
        paint_shadow(dl, ImRect(10, 10, 50, 50), kTransparent, 4, 2, 8, 0);
        EXPECT_EQ(layer_shape_count(dl), before);
        Theme dark = theme;
        dark.accent_rgb = Rgb{30, 10, 10};
        paint_accent_glow(dl, dark, ImRect(10, 10, 50, 50), 4, 1);
        EXPECT_EQ(layer_shape_count(dl), before);

        const int start = layer_shape_count(dl);
        fill_rounded_gradient(dl, ImRect(100, 100, 200, 200), hex(0x000000), hex(0xffffff), 0, 180);
        // At 180 degrees the first colour is at the top. Vertices near y = 100 must be pure black
        // and those near y = 200 pure white; the ones between are not checked.
        for (int i = start; i < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = dl->VtxBuffer[i];
            if ((v.col >> 24) != 255) continue;  // anti-aliasing fringe
            if (v.pos.y <= 100.5f) {
                EXPECT_EQ(v.col & 0xFFFFFF, 0u);
            }
            if (v.pos.y >= 199.5f) {
                EXPECT_EQ(v.col & 0xFFFFFF, 0xFFFFFFu);
            }
        }
        const int mark = layer_shape_count(dl);
        paint_rect(dl, ImRect(0, 0, 10, 10), kWhite, 0);
        // Takes a copy, because the transform rewrites the vertices in place.
        const ImVec2 p0 = dl->VtxBuffer[mark].pos;
        transform_shapes_since(dl, mark, 2, ImVec2(5, 0));
        // Scaling comes before the shift: x * 2 + 5, not (x + 5) * 2.
        EXPECT_EQ(dl->VtxBuffer[mark].pos.x, p0.x * 2 + 5);
        // A mark beyond the end of the buffer has to be accepted and change nothing; the unchanged
        // position on the next line confirms it.
        transform_shapes_since(dl, dl->VtxBuffer.Size + 10, 3, ImVec2(1, 1));  // nothing after the end
        EXPECT_EQ(dl->VtxBuffer[mark].pos.x, p0.x * 2 + 5);

        std::vector<MeshVertex> v;
        std::vector<uint32_t> idx;
        const int g0 = dl->VtxBuffer.Size;
        paint_linear_gradient(dl, ImRect(0, 0, 200, 100), {{0, hex(0)}, {1, hex(0xffffff)}}, 90);
        // The painter adds the same eight vertices as the two-stop mesh, with no fringe of its
        // own.
        EXPECT_EQ(dl->VtxBuffer.Size - g0, 8);
    });
}

TEST_F(Headless, EveryWidgetPaintsWithoutAWindowSystem) {
    std::string text = "hello";
    std::string empty;
    using Paint = std::function<void(ImDrawList*)>;
    // A widget is any call that draws into the current window. Some ignore the list and paint
    // through ImGui's current window, which is the same list. The menu item gets a colour that is
    // not valid hex and must still paint something visible.
    const std::vector<std::pair<const char*, Paint>> widgets = {
        {"primary button",
         [&](ImDrawList*) {
             button(ButtonSpec{.label = "Primary", .kind = ButtonKind::Primary, .icon = "plus"}, theme);
         }},
        {"busy button",
         [&](ImDrawList*) {
             button(ButtonSpec{.label = "Danger", .kind = ButtonKind::Danger, .busy = true}, theme);
         }},
        {"icon button",
         [&](ImDrawList*) {
             icon_button(IconButtonSpec{.icon = "heart", .tooltip = "Love", .accent_tint = true}, theme,
                         ImRect(300, 10, 330, 40), ImGui::GetID("ib"));
         }},
        {"text field", [&](ImDrawList*) { text_field(theme, "tf", text, "Search", 240, 32, 13); }},
        {"text area", [&](ImDrawList*) { text_area(theme, "ta", empty, "Describe", 240); }},
        {"dropdown",
         [&](ImDrawList*) {
             dropdown(theme, "dd", {{"a", "A"}, {"b", "B"}}, "a", 160, false);
         }},
        {"menu item",
         [&](ImDrawList*) { menu_item(theme, std::string_view("dot:#zzzzzz"), "Dot", true, false); }},
        {"menu separator", [&](ImDrawList*) { menu_separator(); }},
        {"toast", [&](ImDrawList*) { toast(theme, "t", ToastKind::Warning, "Careful now"); }},
        {"field caption", [&](ImDrawList*) { field_caption(theme, "Caption"); }},
        {"popover row",
         [&](ImDrawList*) { popover_action_row(theme, "link", "Import from link", "Paste a YouTube link"); }},
        {"skeleton", [&](ImDrawList* dl) { paint_skeleton(dl, ImRect(400, 300, 500, 340), 1); }},
        {"busy ring", [&](ImDrawList* dl) { paint_busy_ring(dl, theme, ImVec2(420, 420), 14); }},
        {"playing bars",
         [&](ImDrawList* dl) { paint_playing_bars(dl, ImRect(440, 420, 452, 440), theme.accent, 1); }},
        {"radial glow", [&](ImDrawList* dl) { paint_radial_glow(dl, theme.accent, ImVec2(500, 500), 40); }},
        {"clipped glow",
         [&](ImDrawList* dl) {
             paint_clipped_glow(dl, theme.accent, ImRect(450, 450, 550, 550), ImVec2(540, 540), 40, 12);
         }},
        {"surface panel",
         [&](ImDrawList* dl) {
             paint_surface_panel(dl, theme, ImRect(600, 10, 780, 200), theme.surface_1, 16);
         }},
        {"panel", [&](ImDrawList* dl) { paint_panel(dl, ImRect(600, 220, 780, 300), 1); }},
        {"empty state",
         [&](ImDrawList*) {
             empty_state_panel(
                 theme, ImRect(0, 300, 400, 600),
                 EmptyStateSpec{.icon = "waveform", .title = "No sounds yet", .body = "Drop files"});
         }},
        {"empty hero",
         [&](ImDrawList*) {
             empty_state_hero(theme, "download", "Nothing here", "Links land here", ImVec2(600, 500));
         }},
    };
    for (int i = 0; i < 3; ++i)
        frame([&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            for (const auto& [name, paint] : widgets) {
                // Widgets share one frame and one list, so the index is read anew before each call
                // to credit the vertices to the right widget.
                const int before = dl->VtxBuffer.Size;
                paint(dl);
                if (i < 2) continue;  // fades and text fields settle over the first frames
                // Each paints shapes of its own, every point a real place and
                // at least one of them not transparent.
                EXPECT_GT(dl->VtxBuffer.Size, before) << name;
                bool seen = false;
                for (int v = before; v < dl->VtxBuffer.Size; ++v) {
                    const ImDrawVert& p = dl->VtxBuffer[v];
                    // A single NaN or infinite coordinate can spoil a whole draw call, so the
                    // first one found ends this frame's check.
                    ASSERT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y)) << name;
                    // Alpha is what decides: a widget that paints only clear vertices would pass
                    // the count above.
                    seen |= (p.col >> IM_COL32_A_SHIFT) != 0;
                }
                EXPECT_TRUE(seen) << name << " painted only transparent shapes";
            }
        });
}

// fontconfig keeps a few bytes of its initialisation for the life of the
// process (FcInit alone shows it), and so does the D-Bus connection SDL's
// video start opens and leaves to the process's end; those are the
// libraries', not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its exact name, which is why it has C linkage. Each
    // line is one rule, and a leak is ignored when the pattern matches a module, file or function
    // in its allocation stack. In a build without the sanitizer nothing calls it.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

TEST_F(Headless, DropdownListOpensOnClickAndChoosesAnEntry) {
    const std::vector<DropdownOption> opts = {{"all", "All"}, {"short", "Short"}, {"long", "Long"}};
    std::optional<std::string> got;
    // The result is overwritten every frame, so it has to be checked directly after the frame that
    // releases the button.
    auto draw = [&] { got = dropdown(theme, "len", opts, "all", 160, false); };
    frame(draw);
    frame(draw, ImVec2(50, 16), true);
    frame(draw, ImVec2(50, 16), false);
    // One more frame after the release gives the popup time to appear before it is asked about.
    frame(draw, ImVec2(50, 16), false);
    // With this flag ImGui ignores the name and answers whether any popup is open at this level.
    // The streamed stack size helps when it is not.
    EXPECT_TRUE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId)) << GImGui->OpenPopupStack.Size;
    // The list sits below the button: inner margin 6, rows of 28, the second at 32 + 4 + 6 + 28.
    const ImVec2 second(40, 32 + 4 + 6 + 28 + 14);
    // The pointer rests on the row for a frame before it is pressed, since ImGui settles which
    // window is hovered from the layout of the frame before.
    frame(draw, second, false);
    frame(draw, second, true);
    frame(draw, second, false);
    EXPECT_EQ(got, std::optional<std::string>("short"));
    EXPECT_FALSE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
    // A second click on the button while the list is open closes it.
    frame(draw, ImVec2(50, 16), true);
    frame(draw, ImVec2(50, 16), false);
    frame(draw, ImVec2(50, 16), false);
    EXPECT_TRUE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
    // The button lies outside the list, so this press can dismiss the list while the release is
    // also a click on the button. Were both acted on, the list would close and open again, and the
    // last check would find it open.
    frame(draw, ImVec2(50, 16), true);
    frame(draw, ImVec2(50, 16), false);
    frame(draw, ImVec2(50, 16), false);
    EXPECT_FALSE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
}

// A list narrower than its rows would cut their right end: the list is as
// wide as its rows, the tick of the current choice shows inside it, Escape
// closes it (and is taken from the frame's input), and a press elsewhere
// both closes it and acts on what it lands on.
TEST_F(Headless, DropdownListHoldsItsRowsClosesOnEscapeAndLetsAClickElsewhereAct) {
    const std::string trace = std::string(::testing::TempDir()) + "/dropdown-trace.txt";
    // The trace stays on for the whole test and is switched off in its last line, so later tests
    // do not write to it.
    toolkit::set_paint_trace_file(trace);
    const std::vector<DropdownOption> opts = {{"all", "All"}, {"short", "Short"}, {"long", "Long"}};
    bool beside_clicked = false;
    auto draw = [&] {
        (void)dropdown(theme, "len", opts, "short", 90, false);
        // Puts the second button at x = 400, clear of the open list, so that a press on it counts
        // as a press elsewhere.
        ImGui::SetCursorScreenPos(ImVec2(400, 0));
        // Once true this stays true over the remaining frames. The button stands left of the ||
        // because it must be drawn every frame; on the right it would be skipped after its first
        // click.
        beside_clicked = button(ButtonSpec{.label = "Beside"}, theme).clicked || beside_clicked;
    };
    auto open_list = [&] {
        frame(draw, ImVec2(40, 16), true);
        frame(draw, ImVec2(40, 16), false);
        frame(draw, ImVec2(40, 16), false);
        ASSERT_TRUE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
    };
    frame(draw);
    open_list();
    const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
    ASSERT_TRUE(list);
    const ImRect box = list->Rect();
    // The button is only 90 wide, yet the list must have room for rows of 180 and a margin of 6 on
    // both sides.
    EXPECT_GE(box.GetWidth(), 180.0f + 12);
    // Closes off what was recorded while the list opened, so that the following frame is traced by
    // itself. Finding exactly one tick depends on that.
    toolkit::end_paint_trace(true);
    frame(draw, ImVec2(40, 16), false);
    toolkit::end_paint_trace(true);
    const auto ticks = hm::testing::PaintTrace::read(trace).all("check", true);
    ASSERT_EQ(ticks.size(), 1u);
    // Beside "Short", the second row, and inside the list's margin.
    EXPECT_LE(float(ticks[0].x1), box.Max.x - 6 + 0.5f);
    EXPECT_NEAR((ticks[0].y0 + ticks[0].y1) / 2.0f, box.Min.y + 6 + 28 + 14, 1.5f);

    // Escape closes it, and nothing after the list sees that Escape.
    toolkit::RawInput escape;
    escape.events = {toolkit::RawEvent::key_event(toolkit::Key::Escape, true, {})};
    // The input is set before the frame that should see it and replaced by an empty one
    // afterwards, so that the key press is not offered to later frames.
    toolkit::set_frame_input(escape);
    frame(draw, ImVec2(40, 16), false);
    EXPECT_FALSE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
    // Asked after the list was drawn: a count of zero means that the list took the key, so an
    // outer view would not close along with it.
    EXPECT_EQ(toolkit::key_presses(toolkit::Key::Escape), 0);
    toolkit::set_frame_input({});

    // The first click on the button beside the open list is its click.
    open_list();
    // Moves the pointer first, then presses. The list must be gone after the press alone, while
    // the button reports its click only once the release has followed.
    frame(draw, ImVec2(420, 14), false);
    frame(draw, ImVec2(420, 14), true);
    EXPECT_FALSE(ImGui::IsPopupOpen("lenpopup", ImGuiPopupFlags_AnyPopupId));
    frame(draw, ImVec2(420, 14), false);
    frame(draw, ImVec2(420, 14), false);
    EXPECT_TRUE(beside_clicked);
    toolkit::set_paint_trace_file("");
}

// ---------------------------------------------------------------- text area word wrap

TEST(TextAreaWrap, SoftBreaksSurviveEditsAroundThem) {
    // "aaa bbb ccc" shown as "aaa\nbbb\nccc" (breaks at 3 and 7).
    const std::vector<size_t> breaks = {3, 7};
    // Each row gives the edited text, the caret after the edit, and where the old soft breaks now
    // are. The caret settles cases the text leaves open: in the row with two line ends together,
    // caret 5 shows that the one at 4 was typed, so 3 stays soft and 7 moves to 8.
    struct Case {
        const char* now;
        std::optional<size_t> caret;
        std::vector<size_t> want;
    } cases[] = {
        {"aaa\nbbb\nccc", 0, {3, 7}},              // no edit
        {"aXaa\nbbb\nccc", 2, {4, 8}},             // typed before both
        {"aaa\nbXbb\nccc", 6, {3, 8}},             // between them
        {"aaabbb\nccc", 3, {6}},                   // the first soft break deleted (Backspace after it)
        {"aaa\n\nbbb\nccc", 5, {3, 8}},            // Enter at the start of the second line: a hard break
        {"aaa\nbbb\nccc!", std::nullopt, {3, 7}},  // an edit with no caret: the common start and end
        {"aaa\nccc", std::nullopt, {3}},           // a line cut out
        {"", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carry_soft_breaks("aaa\nbbb\nccc", breaks, c.now, c.caret), c.want) << c.now;
}

TEST_F(Headless, TextAreaWrapsWordsAndEditsThroughTheWrappedLines) {
    ImGuiIO& io = ImGui::GetIO();
    const ImFont* font = io.Fonts->Fonts[0];
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    EXPECT_TRUE(soft_breaks(words, font, 12.5f, 1e6f).empty());
    // At 60 points the sentence must break several times. The limit only has to be small against
    // the sentence and larger than its words.
    const std::vector<size_t> narrow = soft_breaks(words, font, 12.5f, 60);
    ASSERT_GT(narrow.size(), 3u);
    // A break is the index of the space it replaces, so the shown text and the stored text have
    // equal length and share their indices.
    for (size_t b : narrow) EXPECT_EQ(words[b], ' ');
    // A word wider than the line stays whole; a hard break starts a line of its own.
    EXPECT_TRUE(soft_breaks("abcdefghijklmnopqrstuvwxyz", font, 12.5f, 20).empty());
    // The result lists soft breaks only; the line end already in the text is not reported.
    EXPECT_EQ(soft_breaks("ab\ncd", font, 12.5f, 20), std::vector<size_t>{});

    // ImGui's older key interface looks up a slot in KeysDown for every named key. The numbers are
    // free choices, and press() below uses the same ones.
    io.KeyMap[ImGuiKey_DownArrow] = 1;
    io.KeyMap[ImGuiKey_Backspace] = 2;
    io.KeyMap[ImGuiKey_Home] = 3;
    std::string text = words;
    bool changed = false;
    // The edit is reported in the response's dragging field: it is the value that must be true
    // after a character is typed below.
    auto draw = [&] { changed = text_area(theme, "about", text, "", 180).dragging; };
    frame(draw);
    // A click puts the focus and the caret in the first line, since keys reach only the active
    // editor.
    frame(draw, ImVec2(14, 14), true);
    frame(draw, ImVec2(14, 14), false);
    ImGuiInputTextState* state = ImGui::GetInputTextState(GImGui->ActiveId);
    ASSERT_NE(state, nullptr);
    // Copies the editor's buffer, because the edits below change it.
    const std::string shown(state->TextA.Data);
    const size_t first_break = shown.find('\n');
    ASSERT_NE(first_break, std::string::npos) << shown;  // the editor holds the wrapped lines
    EXPECT_EQ(text, words);                              // the text itself keeps its spaces

    // Down moves to the second line shown; Home to its start; Backspace there
    // deletes the space the break stands for, joining the two words.
    auto press = [&](int key) {
        // ImGui acts when a key goes down, so it is held for one frame and let go in the next;
        // without the second frame a repeated press would look like a held key.
        io.KeysDown[key] = true;
        frame(draw, ImVec2(14, 14), false);
        io.KeysDown[key] = false;
        frame(draw, ImVec2(14, 14), false);
    };
    press(1);
    EXPECT_GT(state->Stb.cursor, int(first_break));
    press(3);
    // Index first_break is the line end itself, so the line starts one further on.
    EXPECT_EQ(state->Stb.cursor, int(first_break) + 1);
    press(2);
    std::string joined = words;
    // The index found in the shown text can be used on the original words because a break and its
    // space take one character each.
    joined.erase(first_break, 1);
    EXPECT_EQ(text, joined);
    // Typing goes in at the caret, and the text stays free of the editor's breaks.
    io.AddInputCharacter('X');
    frame(draw, ImVec2(14, 14), false);
    EXPECT_TRUE(changed);
    joined.insert(first_break, "X");
    EXPECT_EQ(text, joined);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------- held presses

// A person's press lasts several frames, and a drag often begins after the
// pointer rested a moment. Every kind of control the kit builds answers a
// press held still for any number of frames with one click, and a press that
// rests and then travels past the drag threshold with one drag and no click.
TEST_F(Headless, HeldPressesClickAndPausedPressesDrag) {
    const std::vector<SegmentedOption> seg = {{"grid", "Grid", "grid"}, {"list", "List", "list"}};
    const float first = std::max(text_width("Grid", ui_font(FontFamily::Medium, 12)) + 19 + 18, 30.0f);
    const float chip_w = chip_width(40, false, true);
    // Puts controls with different return types behind one call that gives a Response. Those that
    // return a bool or an optional have it copied into clicked. The drags flag is set just for the
    // area that senses drags.
    struct Kind {
        const char* name;
        ImVec2 at;
        std::function<Response()> draw;  // clicked / drag_started of this frame
        bool drags = false;
    };
    const std::vector<Kind> kinds = {
        {"area", ImVec2(50, 50),
         [] { return interact(ImRect(20, 20, 120, 80), ImHashStr("area"), Sense::Click); }},
        {"draggable area", ImVec2(50, 50),
         [] { return interact(ImRect(20, 20, 120, 80), ImHashStr("drag area"), Sense::ClickAndDrag); }, true},
        {"icon button", ImVec2(315, 25),
         [&] {
             return icon_button(IconButtonSpec{.icon = "heart"}, theme, ImRect(300, 10, 330, 40),
                                ImHashStr("ib"));
         }},
        {"button with icon", ImVec2(20, 16),
         [&] { return button(ButtonSpec{.label = "Import", .icon = "plus"}, theme); }},
        {"segmented control", ImVec2(3 + first + 10, 12),
         [&] {
             Response r;
             r.clicked = segmented_control(theme, "view", seg, "grid", 0, false, false).has_value();
             return r;
         }},
        {"switch", ImVec2(20, 12),
         [&] {
             Response r;
             r.clicked = toggle_switch(theme, "sw", false);
             return r;
         }},
        {"chip close", ImVec2(chip_w - 14.5f, 12),
         [&] {
             Response r;
             r.clicked = removable_chip(theme, "chip", std::nullopt, "A long tag", true, 40);
             return r;
         }},
        {"menu row", ImVec2(60, 14), [&] { return menu_item(theme, std::nullopt, "Rename", false, false); }},
        {"popover row", ImVec2(60, 20),
         [&] { return popover_action_row(theme, "link", "Import from link", "Paste a link"); }},
    };
    for (const Kind& k : kinds)
        for (int held : {0, 1, 3, 10}) {
            for (bool drag : {false, true}) {
                // A kind that does not sense drags gets only the still press.
                if (drag && !k.drags) continue;
                // Animation values outlive a frame, so they are cleared to let every combination
                // start from the same state.
                hm::app::toolkit::clear_animations();
                int clicks = 0, drags = 0;
                // Adds up what the control reports in every frame. A click reported twice, or in
                // the wrong frame, therefore changes the total.
                auto run = [&](ImVec2 at, bool down) {
                    frame(
                        [&] {
                            const Response r = k.draw();
                            clicks += r.clicked;
                            drags += r.drag_started;
                        },
                        at, down);
                };
                // Idle frames let the control be laid out and the button be seen as up before the
                // press.
                for (int i = 0; i < 3; ++i) run(k.at, false);
                run(k.at, true);
                // The press lasts held + 1 frames before anything else happens, so 0 is a press of
                // a single frame.
                for (int i = 0; i < held; ++i) run(k.at, true);
                ImVec2 end = k.at;
                if (drag)
                    for (int i = 1; i <= 4; ++i) {
                        // Moves 4 points a frame, 16 in all, to pass the threshold gradually
                        // instead of in one jump.
                        end = ImVec2(k.at.x + 4.0f * float(i), k.at.y);
                        run(end, true);
                    }
                run(end, false);
                // One frame more than the release needs, to catch a report that comes late or a
                // second time.
                run(end, false);
                EXPECT_EQ(clicks, drag ? 0 : 1)
                    << k.name << " held " << held << (drag ? " then dragged" : "");
                EXPECT_EQ(drags, drag ? 1 : 0) << k.name << " held " << held << (drag ? " then dragged" : "");
            }
        }
}

// ---------------------------------------------------------------- text edits and the toolkit's style

namespace {

bool same_rgb(ImU32 a, ImU32 b) {
    // Masks out the alpha, because a fringe vertex has its shape's colour with an alpha of 0 and
    // would not equal it otherwise.
    return (a & ~IM_COL32_A_MASK) == (b & ~IM_COL32_A_MASK);
}

// The box of the vertices painted since `first` in exactly `c`; with `fringe`
// also those of its anti-aliasing fringe (same colour, no alpha).
ImRect painted_box(const ImDrawList* dl, int first, Color c, bool fringe = false) {
    // Starts inside out, so the first matching vertex sets both corners. If nothing matches, Min.x
    // stays FLT_MAX, which callers test to learn that the colour was not painted.
    ImRect r(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    const ImU32 want = to_imgui(c);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        if (v.col == want || (fringe && same_rgb(v.col, want) && (v.col & IM_COL32_A_MASK) == 0))
            r.Add(v.pos);
    }
    return r;
}

bool painted(const ImDrawList* dl, int first, Color c) {
    return painted_box(dl, first, c).Min.x != FLT_MAX;
}

// How far from `centre` the vertices in `c` (with their fringe) reach.
float reach(const ImDrawList* dl, int first, Color c, ImVec2 centre) {
    // Stays 0 when the colour is absent, so a lower limit on the result also fails for a shape
    // that was never painted.
    float r = 0;
    const ImU32 want = to_imgui(c);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        if (v.col == want || (same_rgb(v.col, want) && (v.col & IM_COL32_A_MASK) == 0))
            r = std::max(r, std::hypot(v.pos.x - centre.x, v.pos.y - centre.y));
    }
    return r;
}

}  // namespace

TEST_F(Headless, ToolkitStyleFollowsTheTheme) {
    Theme t = theme;
    t.accent_rgb = Rgb{0x30, 0x90, 0xF0};
    // With a brightness other than 1, a colour that missed the scaling no longer equals the
    // expected one.
    t.brightness = 0.8f;
    apply_toolkit_style(t);
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.ItemSpacing.x, 0);
    EXPECT_EQ(s.ItemSpacing.y, 0);
    EXPECT_EQ(s.ScrollbarSize, 4);
    EXPECT_EQ(kTooltipDelay, 0.5);
    EXPECT_EQ(kTextCaretWidth, 1.5f);
    const struct {
        const char* what;
        ImGuiCol_ slot;
        Color want;
    } colours[] = {
        {"non-interactive text", ImGuiCol_TextDisabled, t.text_2},
        {"inactive widget", ImGuiCol_FrameBg, with_alpha(kWhiteRgb, 0.09f)},
        {"hovered widget", ImGuiCol_FrameBgHovered, with_alpha(kWhiteRgb, 0.18f)},
        {"active widget", ImGuiCol_FrameBgActive, with_alpha(kWhiteRgb, 0.18f)},
        // the accent at 0.3, dimmed by the brightness
        {"selection fill", ImGuiCol_TextSelectedBg, scale_brightness(with_alpha(t.accent_rgb, 0.3f), 0.8f)},
        {"selection stroke", ImGuiCol_NavHighlight, t.text_1},
        {"window fill", ImGuiCol_WindowBg, t.surface_2},
        {"panel fill", ImGuiCol_ChildBg, kTransparent},
    };
    for (const auto& c : colours)
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[c.slot]), to_imgui(c.want)) << c.what;
    EXPECT_EQ(text_selection_fill(t), scale_brightness(with_alpha(t.accent_rgb, 0.3f), 0.8f));
}

TEST_F(Headless, TextEditsDrawTheirCaretInTheAccentAndSelectInTheAccent) {
    const FontRef font = ui_font(FontFamily::Proportional, 12.5f);
    const ImRect box(100, 100, 300, 118);
    for (bool multiline : {false, true}) {
        SCOPED_TRACE(multiline ? "multi-line" : "one line");
        std::string text = "abc";
        const std::string id = multiline ? "area" : "line";
        ImGuiID edit_id = 0;
        // Draws the edit and keeps its identifier, which is needed later to check the focus and to
        // reach ImGui's state for it.
        auto edit = [&](bool focus) {
            const Response r = edit_text(theme, id, text, "", box, box, font, multiline, focus);
            edit_id = r.id;
        };
        frame([&] { edit(true); });
        frame([&] { edit(false); });  // the focus takes hold
        ImDrawList* lines = nullptr;
        int first = 0;
        frame([&] {
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            first = window->DrawList->VtxBuffer.Size;
            edit(false);
            // ImGui puts a multi-line edit in a child window with its own draw list, so text and
            // caret must be looked for there. That list is filled from empty every frame, hence
            // the start index of 0.
            lines = multiline ? window->DC.ChildWindows.back()->DrawList : window->DrawList;
            if (multiline) first = 0;
            ASSERT_EQ(GImGui->ActiveId, edit_id);
            // The caret stands after the text, in the accent, 1.5 points
            // wide (its outer vertices carry a one-point fringe).
            const ImRect caret = painted_box(lines, first, theme.accent, true);
            ASSERT_NE(caret.Min.x, FLT_MAX) << "no caret in the accent";
            // With its fringe the caret measures 1.5 + 1 = 2.5, so one point is taken off before
            // comparing.
            EXPECT_NEAR(caret.GetWidth() - 1, kTextCaretWidth, 0.01f);
            EXPECT_GT(caret.GetHeight(), font.size - 4);
            // (a focused one-line edit puts it after the text, a text area at its start)
            EXPECT_NEAR(caret.GetCenter().x, box.Min.x + (multiline ? 0 : text_width("abc", font)), 2.0f);
            // Nothing of the toolkit's own caret still shows: every visible
            // untextured shape in the text colour is gone.
            const ImVec2 white_uv = lines->_Data->TexUvWhitePixel;
            // Solid shapes take their texture coordinates from the white pixel and thin lines from
            // the baked line strip; glyphs lie elsewhere in the atlas. Testing for both areas
            // leaves out the letters, which are rightly in the text colour.
            const ImVec4 line_uv = lines->_Data->TexUvLines[1];
            for (int i = first; i < lines->VtxBuffer.Size; ++i) {
                const ImDrawVert& v = lines->VtxBuffer[i];
                const bool untextured = (v.uv.x == white_uv.x && v.uv.y == white_uv.y) ||
                                        (v.uv.x >= line_uv.x && v.uv.x <= line_uv.z && v.uv.y >= line_uv.y &&
                                         v.uv.y <= line_uv.w);
                if (untextured && (v.col & IM_COL32_A_MASK)) {
                    EXPECT_FALSE(same_rgb(v.col, to_imgui(theme.text_1)));
                }
            }
            // Done after the checks of this frame, so the selection first shows in the next one.
            ImGui::GetInputTextState(edit_id)->SelectAll();
        });
        frame([&] {
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            first = window->DrawList->VtxBuffer.Size;
            edit(false);
            lines = multiline ? window->DC.ChildWindows.back()->DrawList : window->DrawList;
            if (multiline) first = 0;
            EXPECT_TRUE(painted(lines, first, text_selection_fill(theme)))
                << "no selection in the accent at 0.3";
            // The same accent at 0.35 must be absent: the selection has one fill, at 0.3.
            EXPECT_FALSE(painted(lines, first, tint_or_white(theme.accent_rgb, theme.brightness, 0.35f)));
        });
        // Drops the focus so that the multi-line round does not start with the one-line edit still
        // active.
        frame([&] { ImGui::ClearActiveID(); });
    }
}

// ---------------------------------------------------------------- progress painters

namespace {

// Runs `paint` into a paint trace and returns what it recorded.
template <class F>
hm::testing::PaintTrace traced(F paint) {
    // The process id keeps test processes that run at the same time from writing to one file.
    const std::string path =
        std::filesystem::temp_directory_path() / ("hm-painters-" + std::to_string(getpid()) + ".txt");
    toolkit::set_paint_trace_file(path);
    paint();
    toolkit::end_paint_trace(true);
    // Tracing is ended and switched off before the file is read, and the file is removed only
    // after that, so the returned trace is complete and nothing is left behind.
    toolkit::set_paint_trace_file("");
    hm::testing::PaintTrace t = hm::testing::PaintTrace::read(path);
    std::filesystem::remove(path);
    return t;
}

}  // namespace

TEST_F(Headless, OverlayCardPlacesItsTextsTileAndBar) {
    // Painted parts are recognised by colour alone, so these must be the exact colours the card
    // uses for its outline and the bar's track.
    const Color outline = with_alpha(kWhiteRgb, 0.11f), track = with_alpha(kWhiteRgb, 0.08f);
    const struct Case {
        bool compact, texts;
        float width, height;
        std::vector<std::tuple<const char*, float, float>> lines;  // text, centre y below the top, height
    } cases[] = {
        {false, true, 380, 180, {{"Drop to import", 115, 17}, {"MP3, WAV and more", 141, 12.5f}}},
        {false, false, 380, 180, {}},
        {true, false, 272, 170, {{"Importing sounds\u2026", 113, 13.5f}}},
    };
    const float cx = 400, cy = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compact ? "compact" : c.texts ? "with texts" : "without texts");
        ImRect card, bar;
        // One frame is measured twice: the vertices give the card and the bar, while the trace
        // gives the texts and the icon, which cannot be told apart in the draw list.
        const auto trace = traced([&] {
            frame([&] {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const int first = dl->VtxBuffer.Size;
                std::optional<std::pair<std::string_view, std::string_view>> texts;
                if (c.texts) texts = {{"Drop to import", "MP3, WAV and more"}};
                paint_overlay_card(dl, theme, "upload", texts, c.compact, cx, cy);
                card = painted_box(dl, first, outline);
                bar = painted_box(dl, first, track);
            });
        });
        // Distances are given from the card's top. The card is centred on cy, so for a height of
        // 180 the top is 300 - 90 = 210 and the icon's centre belongs at 269.
        const float top = cy - c.height / 2;
        // The outline runs along the card's edge (give or take its stroke).
        EXPECT_NEAR(card.GetWidth(), c.width, 2.01f);
        EXPECT_NEAR(card.GetHeight(), c.height, 2.01f);
        EXPECT_NEAR(card.GetCenter().x, cx, 0.01f);
        EXPECT_NEAR(card.GetCenter().y, cy, 0.01f);
        // The tile's icon, 24 points, in the middle of the 58-point tile 30 below the top.
        const auto icon = trace.first("upload", true);
        ASSERT_TRUE(icon);
        EXPECT_NEAR((icon->x0 + icon->x1) / 2.0f, cx, 1);
        EXPECT_NEAR((icon->y0 + icon->y1) / 2.0f, top + 59, 1);
        EXPECT_NEAR(icon->x1 - icon->x0, 24, 1);
        size_t texts = 0;
        // Counts the traced items that are not icons, so an unexpected extra text fails as well as
        // a missing one.
        for (const auto& item : trace.items) texts += !item.icon;
        EXPECT_EQ(texts, c.lines.size());
        for (const auto& [text, below, size] : c.lines) {
            const auto t = trace.first(text, false);
            ASSERT_TRUE(t) << text;
            EXPECT_NEAR((t->x0 + t->x1) / 2.0f, cx, 1) << text;
            EXPECT_NEAR((t->y0 + t->y1) / 2.0f, top + below, 1) << text;
            EXPECT_NEAR(t->height(), size, 1) << text;
        }
        // Only the compact card waits with a bar: 190 wide, 4 high, 138 below
        // the top (a rounded fill's own colour stops half a point inside).
        if (c.compact) {
            EXPECT_NEAR(bar.Min.x, cx - 95, 0.51f);
            EXPECT_NEAR(bar.Max.x, cx + 95, 0.51f);
            EXPECT_NEAR(bar.GetCenter().y, top + 138, 0.01f);
            EXPECT_NEAR(bar.GetHeight(), 4, 1.01f);
        } else {
            // An untouched box means that no vertex had the track's colour, so there is no bar.
            EXPECT_EQ(bar.Min.x, FLT_MAX);
        }
    }
}

TEST_F(Headless, SpinnerBarsAndDoneMarkSizesAndColours) {
    theme.gradient_accent = false;  // the fills in one colour
    Theme dark = theme;
    dark.accent_rgb = Rgb{0x1A, 0x1A, 0x1A};
    // The solid colour and its raw form are set together, because the painters take one for
    // drawing and the other for judging how dark the accent is.
    dark.accent = opaque(dark.accent_rgb);
    const Color green = hex(0x30D158);
    frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Spinner: a faint ring of radius size / 2 - 0.9 under the arc; a dark
        // colour turns white at 0.9.
        const struct {
            Color colour;
            Rgb raw;
            Color drawn;
        } spinners[] = {{theme.accent, theme.accent_rgb, theme.accent},
                        {dark.accent, dark.accent_rgb, with_alpha(kWhiteRgb, 0.9f)}};
        for (const auto& s : spinners) {
            const int first = dl->VtxBuffer.Size;
            paint_spinner(dl, s.colour, s.raw, 50, 50, 20);
            // radius 9.1 and half the 1.8 stroke (with at most the fringe past it)
            const float r = reach(dl, first, times(s.drawn, 0.25f), ImVec2(50, 50));
            EXPECT_GE(r, 10 - 0.9f + 0.9f - 0.1f);
            EXPECT_LE(r, 10 - 0.9f + 0.9f + 0.6f);
            EXPECT_TRUE(painted(dl, first, s.drawn));
        }
        // Progress bar: the track alone at 0, the fill up to the fraction,
        // never past the end; a dark accent fills white at 0.85.
        const struct {
            const Theme* theme;
            float fraction, filled;
            Color fill;
        } bars[] = {{&theme, 0, 0, theme.accent},
                    {&theme, 0.25f, 50, theme.accent},
                    {&theme, 1.7f, 200, theme.accent},
                    {&dark, 0.5f, 100, with_alpha(kWhiteRgb, 0.85f)}};
        for (const auto& b : bars) {
            const int first = dl->VtxBuffer.Size;
            paint_progress_bar(dl, *b.theme, ImRect(0, 200, 200, 206), b.fraction);
            const ImRect track = painted_box(dl, first, with_alpha(kWhiteRgb, 0.08f));
            EXPECT_NEAR(track.GetWidth(), 200, 1.01f) << b.fraction;
            const ImRect fill = painted_box(dl, first, b.fill);
            if (b.filled == 0) {
                // At 0 there must be no fill at all, not even a sliver from rounded ends, so every
                // vertex has to have the track's colour.
                for (int i = first; i < dl->VtxBuffer.Size; ++i)
                    EXPECT_TRUE(same_rgb(dl->VtxBuffer[i].col, to_imgui(with_alpha(kWhiteRgb, 0.08f))))
                        << "a fill at 0";
            } else {
                EXPECT_NEAR(fill.Min.x, 0, 0.51f) << b.fraction;
                EXPECT_NEAR(fill.Max.x, b.filled, 0.51f) << b.fraction;
            }
        }
        // Done mark: the ring grows from radius 6.3 while the check draws;
        // a job long done shows the whole check and no ring.
        int first = dl->VtxBuffer.Size;
        // The last argument is the age of the finished job: 0 is the moment it ends, 60 is long
        // after the animation. The ring's outer edge is 6.3 + 0.75 = 7.05 at the start.
        paint_done_check(dl, 1, 300, 300, 0);
        const float r = reach(dl, first, times(green, 0.5f), ImVec2(300, 300));
        EXPECT_GE(r, 6.3f + 0.75f - 0.1f);
        EXPECT_LE(r, 6.3f + 0.75f + 0.6f);
        EXPECT_FALSE(painted(dl, first, green)) << "the check starts undrawn";
        first = dl->VtxBuffer.Size;
        paint_done_check(dl, 1, 300, 300, 60);
        // The fringe is included here, so the width has an upper limit with room for stroke and
        // fringe, 14 + 2.43 + 1 = 17.43, and a lower one of 14 * 16 / 24 = 9.33 for the bare path.
        const ImRect check = painted_box(dl, first, green, true);
        ASSERT_NE(check.Min.x, FLT_MAX);
        EXPECT_LE(check.GetWidth(), 14 + 2.43f + 1);
        EXPECT_GE(check.GetWidth(), 14 * 16.0f / 24);  // from x 4 to 20 of the 24-unit box
        EXPECT_EQ(painted_box(dl, first, times(green, 0.5f)).Min.x, FLT_MAX) << "a ring on a finished job";
    });
}
