// The settings page's logic: setters and formatters, row and chooser
// geometry, looks and "Surprise me", the scene surprise, the frame's
// scroll-spy and scroll targets, the hex field's drafts, the file filter and
// the browser list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/settings_page/looks.h"
#include "app/settings_page/page.h"
#include "app/settings_page/palettes.h"
#include "app/settings_page/sections.h"
#include "app/settings_page/setting_rows.h"
#include "app/shell/file_chooser.h"

using namespace hm::app;

// Pointers to members let one table drive setters of different fields. A half moves away from
// zero, so 131.5 is stored as 132 and -12.5 as -13, while the two brightnesses keep their
// fraction.
TEST(SettingsSetters, NumberSettersRoundHalvesAwayFromZeroExceptTheBrightnesses) {
    struct Case {
        NumberSetter setter;
        float AppSettings::*field;
        float in, stored;
    } cases[] = {
        {set_sidebar_width, &AppSettings::sidebar_width, 131.5f, 132},
        {set_sidebar_width, &AppSettings::sidebar_width, 131.4f, 131},
        {set_bg_hue_shift, &AppSettings::bg_hue_shift, -12.5f, -13},
        {set_bg_hue_shift, &AppSettings::bg_hue_shift, -0.4f, 0},
        {set_corner_radius, &AppSettings::corner_radius, 2.5f, 3},
        {set_resolve_track, &AppSettings::resolve_track, 7.5f, 8},
        {set_font_brightness, &AppSettings::font_brightness, 1.2345f, 1.2345f},
        {set_ui_brightness, &AppSettings::ui_brightness, 0.55f, 0.55f},
    };
    for (const Case& c : cases) {
        AppSettings s;
        c.setter(s, c.in);
        EXPECT_EQ(s.*c.field, c.stored) << c.in;
        // -0 compares equal to 0, so the check above cannot tell them apart. An input of -0.4 is
        // the case that would leave a negative zero if the setter only rounded.
        EXPECT_FALSE(std::signbit(s.*c.field) && s.*c.field == 0) << "stored -0 for " << c.in;
    }
    AppSettings s;
    set_accent_mode(s, "solid");
    set_spotlight(s, false);
    EXPECT_EQ(s.accent_mode, "solid");
    EXPECT_FALSE(s.spotlight);
}

// The scaled format multiplies by 100 before it rounds: 1.2345 gives 123.45 and then 123%. A value
// that rounds to zero loses its sign, so -0.49 shows as 0° while -0.5 already shows as -1°.
TEST(SettingsSetters, FormattersRoundAndNeverShowMinusZero) {
    struct Case {
        Formatter f;
        float v;
        const char* text;
    } cases[] = {
        {format_track_label, 3.0f, "A3"},
        {format_track_label, 7.6f, "A8"},
        {format_pixels, 131.6f, "132px"},
        {format_pixels, 224, "224px"},
        {format_percent, 0, "0%"},
        {format_percent, -0.4f, "0%"},
        {format_percent, 44.5f, "45%"},
        {format_opacity, 82, "82% opaque"},
        {format_opacity, 35, "35% opaque"},
        {format_scaled_percent, 1.2345f, "123%"},
        {format_scaled_percent, 0.2f, "20%"},
        {format_scaled_percent, 2.0f, "200%"},
        {format_scaled_percent, -0.004f, "0%"},
        {format_degrees, -180, "-180°"},
        {format_degrees, -0.49f, "0°"},
        {format_degrees, -0.5f, "-1°"},
        {format_degrees, 12.5f, "13°"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.v), c.text) << c.v;
}

TEST(SettingsRows, HeightsAndWidthsFollowTheirText) {
    // The figures fit a text height plus 20, at least 32, with 22 added around it. A height of 12
    // gives 32 + 22 = 54, the same as no text; 16.675 gives 36.675 + 22 = 58.675.
    EXPECT_FLOAT_EQ(control_row_height(std::nullopt), 54);
    EXPECT_FLOAT_EQ(control_row_height(12), 54);  // 12 + 20 does not pass 32
    EXPECT_FLOAT_EQ(control_row_height(16.675f), 16.675f + 42);
    EXPECT_FLOAT_EQ(control_row_height(33.35f), 33.35f + 42);
    EXPECT_FLOAT_EQ(slider_row_height(std::nullopt), 64);
    EXPECT_FLOAT_EQ(slider_row_height(16.675f), 16.675f + 72);
    // Each segment is its label's width plus 18 but at least 30, and the frame adds 6 in total.
    // For 40, 2 and 12 the segments are 58, 30 and 30; with no labels only the 6 remain.
    EXPECT_FLOAT_EQ(segmented_width({5, 5}), 6 + 30 + 30);  // very short labels still get 30
    EXPECT_FLOAT_EQ(segmented_width({40, 2, 12}), 6 + 58 + 30 + 30);
    EXPECT_FLOAT_EQ(segmented_width({}), 6);
}

// Cells share the width left after 12 of padding on each side and gaps of 8. With 524 and four to
// a row that is (524 - 24 - 3 * 8) / 4 = 119. A cell is `p` + 29 high, and `n` is rounded up to
// full rows, so five cells in fours take two. The block adds the gaps between rows and the padding
// above and below.
TEST(SettingsRows, ChooserCellsAndBlock) {
    struct Case {
        float width;
        int n, k;
        float p;
        float cell_w, cell_h;
        int rows;
        float block;
    } cases[] = {
        {524, 5, 4, 44, 119, 73, 2, 2 * 73 + 8 + 24},
        {524, 8, 4, 44, 119, 73, 2, 2 * 73 + 8 + 24},
        {524, 3, 3, 44, (500 - 16) / 3.0f, 73, 1, 73 + 24},
        {724, 6, 3, 58, (700 - 16) / 3.0f, 87, 2, 2 * 87 + 8 + 24},
        {400, 2, 2, 86, 184, 115, 1, 115 + 24},
    };
    for (const Case& c : cases) {
        ChooserGeometry g = chooser_geometry(c.width, c.n, c.k, c.p);
        EXPECT_FLOAT_EQ(g.cell_width, c.cell_w);
        EXPECT_FLOAT_EQ(g.cell_height, c.cell_h);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_FLOAT_EQ(g.block_height, c.block);
    }
    ChooserGeometry g = chooser_geometry(524, 5, 4, 44);
    // Index 5 with four to a row is the second column of the second row: 12 + 119 + 8 across and
    // 12 + 73 + 8 down. The geometry was made for five cells, so this is plain arithmetic with no
    // check against the count.
    EXPECT_FLOAT_EQ(g.cell_origin(5, 4).x, 12 + 127);
    EXPECT_FLOAT_EQ(g.cell_origin(5, 4).y, 12 + 81);
    // The scale starts and ends at exactly 1, and stays there past the end, so the cell does not
    // jump when the pop begins or is over. Only in between is it larger.
    EXPECT_FLOAT_EQ(chooser_pop_scale(0), 1);
    EXPECT_FLOAT_EQ(chooser_pop_scale(1), 1);
    EXPECT_FLOAT_EQ(chooser_pop_scale(2), 1);
    EXPECT_GT(chooser_pop_scale(0.1f), 1);
}

namespace {

// Throws for an unknown id, so a look that is renamed or removed fails the test with its name
// instead of being compared as some other look.
const Look& named_look(std::string_view id) {
    for (const Look& l : looks())
        if (l.id == id) return l;
    throw std::runtime_error("no look " + std::string(id));
}

}  // namespace

// A key the table misspells, or a value of the wrong kind, would leave the
// look at the defaults there without a word.
TEST(SettingsLooks, EveryValueOfTheTableIsAnAppearanceKeyTakenAsWritten) {
    const std::vector<std::string>& keys = appearance_keys();
    for (const Look& look : looks()) {
        // Going back through serialize_settings compares what the look really holds with what the
        // table says, so a value lost or changed on the way in shows up as a difference.
        const hm::core::Json written = serialize_settings(look.appearance);
        for (const auto& [key, value] : look.values.items()) {
            EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << look.id << " " << key;
            EXPECT_EQ(written[key], value) << look.id << " " << key;
        }
    }
}

TEST(SettingsLooks, EachLookAppliedToTheDefaultsIsCurrent) {
    // The index is compared, not just the presence of a match, so two looks with the same
    // appearance would fail here: the later one would be reported as the earlier, or the other way
    // round.
    for (size_t i = 0; i < looks().size(); ++i) {
        AppSettings s = default_settings();
        s.sidebar_width = 300;  // not an appearance key: never looked at
        looks()[i].apply(s);
        EXPECT_EQ(current_look(s), std::optional<size_t>(i)) << looks()[i].id;
        // The current look is found by comparing appearance values, so the stored name must not
        // influence the result.
        s.look_preset = "";  // ignored by the test
        EXPECT_EQ(current_look(s), std::optional<size_t>(i)) << looks()[i].id;
    }
    AppSettings s = default_settings();
    // Untouched defaults count as the first look of the table, so its place at index 0 matters.
    EXPECT_EQ(current_look(s), std::optional<size_t>(0));
    named_look("ember").apply(s);
    // A single appearance value away from the look is enough for no look to be current.
    s.corner_radius = 91;
    EXPECT_EQ(current_look(s), std::nullopt);
    // The mono look stores its own accent, not the card's.
    named_look("mono").apply(s);
    EXPECT_EQ(s.accent_color, "#E5E5EA");
    EXPECT_EQ(s.theme_gradient, "none");
    named_look("neon").apply(s);
    // The setting holds the palette's CSS text, not its name.
    EXPECT_EQ(s.theme_gradient, palette_css("Neon"));
}

// The vapor look moves the appearance away from the defaults, and three settings outside it are
// changed by hand. After the reset only those three may still differ from the defaults. The
// comparison covers the order in which changed_setting_keys lists them, too.
TEST(SettingsLooks, ResetAppearanceTouchesOnlyTheThirtyKeys) {
    AppSettings changed = default_settings();
    named_look("vapor").apply(changed);
    changed.sidebar_width = 300;
    changed.animation_speed = "slow";
    changed.download_browser = "firefox";
    AppSettings reset = changed;
    reset_appearance(reset);
    EXPECT_EQ(changed_setting_keys(default_settings(), reset),
              (std::vector<std::string>{"sidebarWidth", "animationSpeed", "downloadBrowser"}));
}

TEST(SettingsLooks, SurpriseDependsOnlyOnTheClockAndKeepsItsInvariants) {
    std::set<std::string> accents;
    for (int i = 0; i < 400; ++i) {
        const double t = 0.37 + i * 1.713;
        AppSettings a = default_settings(), b = default_settings();
        // `b` starts from different settings on purpose. Density and spotlight are appearance keys
        // and must be reset before the draw, or the two results would differ. The sidebar width is
        // not one and survives, so it is evened out before the comparison.
        b.sidebar_width = 150;
        b.density = "spacious";
        b.spotlight = false;
        surprise_look(a, t);
        surprise_look(b, t);
        b.sidebar_width = a.sidebar_width;
        EXPECT_EQ(a, b) << "same clock, same look (appearance keys reset first), t=" << t;
        const AppSettings d = default_settings();
        // These values are valid settings elsewhere but must never be drawn, however the clock
        // falls.
        EXPECT_NE(a.card_art, "mono");
        EXPECT_NE(a.font_family, "mono");
        EXPECT_NE(a.theme_gradient, "none");
        EXPECT_TRUE(
            std::set<std::string>({"bars", "mirror", "line", "dots", "smooth"}).count(a.waveform_style));
        EXPECT_TRUE(a.visualizer == "pulse" || a.visualizer == "bars");
        EXPECT_GE(a.corner_radius, 40);
        EXPECT_LE(a.corner_radius, 190);
        EXPECT_GE(a.accent_glow, 20);
        EXPECT_LE(a.accent_glow, 100);
        EXPECT_GE(a.panel_opacity, 55);
        EXPECT_LE(a.panel_opacity, 95);
        EXPECT_EQ(a.look_preset, "");
        EXPECT_TRUE(hex_text_applies(a.accent_color)) << a.accent_color;
        EXPECT_TRUE(hex_text_applies(a.accent_secondary)) << a.accent_secondary;
        // The draw leaves these at their defaults. The list takes its type from the first pair, so
        // only fields of that type fit in it; the others are compared one by one below.
        for (auto [x, y] : {std::pair{a.bg_depth, d.bg_depth},
                            {a.density, d.density},
                            {a.header_style, d.header_style},
                            {a.layout_style, d.layout_style},
                            {a.accent_mode, d.accent_mode},
                            {a.color_intensity, d.color_intensity}})
            EXPECT_EQ(x, y);
        EXPECT_EQ(a.bg_intensity, d.bg_intensity);
        EXPECT_EQ(a.bg_softness, d.bg_softness);
        EXPECT_EQ(a.bg_saturation, d.bg_saturation);
        EXPECT_EQ(a.bg_hue_shift, d.bg_hue_shift);
        EXPECT_EQ(a.tinted_surfaces, d.tinted_surfaces);
        EXPECT_EQ(a.bg_follow_accent, d.bg_follow_accent);
        accents.insert(a.accent_color);
    }
    // A few of the 400 clocks may share an accent, but a seed that ignored much of the clock would
    // fall well below 300.
    EXPECT_GT(accents.size(), 300u) << "the clock should spread the draws";
}

TEST(SettingsScene, SurpriseIsDeterministicWithinItsRanges) {
    std::set<std::string> styles;
    for (int i = 0; i < 300; ++i) {
        const double t = 1.25 + i * 0.917;
        SceneSurprise a = scene_surprise(t), b = scene_surprise(t);
        EXPECT_EQ(a.style, b.style);
        EXPECT_EQ(a.gradient, b.gradient);
        EXPECT_EQ(a.intensity, b.intensity);
        EXPECT_NE(a.gradient, "none");
        EXPECT_GE(a.intensity, 48);
        EXPECT_LE(a.intensity, 82);
        EXPECT_GE(a.softness, 38);
        EXPECT_LE(a.softness, 79);
        EXPECT_GE(a.saturation, 96);
        EXPECT_LE(a.saturation, 133);
        // The hue moves in steps of 12 and not freely between the ends, so a range check alone
        // would be too weak.
        EXPECT_TRUE(std::set<float>({-24, -12, 0, 12, 24}).count(a.hue_shift));
        EXPECT_EQ(a.intensity, std::floor(a.intensity));
        styles.insert(a.style);
    }
    // All six styles must turn up within the 300 draws; a new style changes this count.
    EXPECT_EQ(styles.size(), 6u);
    // A clock of 0 still draws (the lowest seed bit is set).
    EXPECT_FALSE(scene_surprise(0).style.empty());
}

// The column is the width less 24 on each side, at most 932, and centred: (1400 - 932) / 2 = 234.
// The navigation takes 208 of it from a width of 760 on. At 759 it is gone, and the content starts
// at the column's own left edge.
TEST(SettingsFrame, ColumnGeometry) {
    struct Case {
        float left, width, column, column_left, nav;
    } cases[] = {
        {0, 1400, 932, 234, 208},
        {100, 759, 711, 124, 0},
        {0, 760, 712, 24, 208},
        {0, 600, 552, 24, 0},
    };
    for (const Case& c : cases) {
        SettingsColumn col = settings_column(c.left, c.width);
        EXPECT_FLOAT_EQ(col.column_width, c.column);
        EXPECT_FLOAT_EQ(col.column_left, c.column_left);
        EXPECT_FLOAT_EQ(col.nav_width, c.nav);
        EXPECT_FLOAT_EQ(col.content_left, c.column_left + c.nav);
        EXPECT_FLOAT_EQ(col.content_width, c.column - c.nav);
    }
}

TEST(SettingsFrame, ScrollSpyAndScrollTargets) {
    const SectionTops tops{{"looks", 24},     {"appearance", 500}, {"style", 1500},
                           {"library", 2000}, {"layout", 2600},    {"motion", 2900},
                           {"scene", 3700},   {"tools", 4600},     {"data", 5200}};
    // The marked section is the last one whose top is at most 120 below the offset: 4000 reaches
    // to 4120, past "scene" at 3700 but short of "tools" at 4600.
    struct Spy {
        float offset, content, viewport;
        std::optional<std::string> choice;
    } spies[] = {
        {0, 6000, 800, "looks"},                                    // at the top only "looks" applies
        {0, 600, 800, "looks"},                                     // too short to scroll
        {400, 6000, 800, "appearance"},                             // 500 <= 400 + 120
        {379, 6000, 800, "looks"},                                  // 500 > 499
        {2790, 6000, 800, "motion"},    {5180, 6000, 800, "data"},  // within 24 of the end
        {5100, 6000, 900, "data"},                                  // max 5100: at the very end
        {4000, 6000, 800, "scene"},
    };
    // In the short page checked after this loop both tops, 24 and 60, lie within 120 of offset 0,
    // while in the 600 high case above only "looks" does.
    for (const Spy& s : spies)
        EXPECT_EQ(scroll_spy(tops, s.offset, s.content, s.viewport), s.choice) << s.offset;
    // A page that cannot scroll keeps a clicked section at offset 0.
    EXPECT_EQ(scroll_spy({{"looks", 24}, {"scene", 60}}, 0, 300, 800), std::nullopt);

    // The target is the section's top less 24, so "motion" at 2900 scrolls to 2876 and "looks" at
    // 24 to exactly 0.
    ScrollTargetStep found = scroll_target_step(tops, "motion");
    EXPECT_EQ(found.scroll_to, std::optional<float>(2876));
    EXPECT_TRUE(found.clear);
    EXPECT_EQ(scroll_target_step(tops, "looks").scroll_to, std::optional<float>(0));
    // With no tops known yet the target is kept for a later frame. Once tops are known, an id that
    // is not among them is dropped, or it would stay pending for good.
    ScrollTargetStep pending = scroll_target_step({}, "motion");
    EXPECT_FALSE(pending.scroll_to);
    EXPECT_FALSE(pending.clear);
    ScrollTargetStep bogus = scroll_target_step(tops, "nope");
    EXPECT_FALSE(bogus.scroll_to);
    EXPECT_TRUE(bogus.clear);
}

// The last argument stretches the duration, so a larger one is slower: half way is reached after
// 0.26 s at 1 and after 0.39 s at 1.5. Past the end the progress stays at 1. Without a start time
// nothing is revealed yet, unless the factor is 0, which means no animation at all.
TEST(SettingsFrame, RevealProgress) {
    EXPECT_FLOAT_EQ(reveal_progress(std::nullopt, 5, 0), 1);
    EXPECT_FLOAT_EQ(reveal_progress(std::nullopt, 5, 1), 0);
    EXPECT_FLOAT_EQ(reveal_progress(10.0, 10.26, 1), 0.5f);
    EXPECT_FLOAT_EQ(reveal_progress(10.0, 11, 1), 1);
    EXPECT_FLOAT_EQ(reveal_progress(10.0, 10.39, 1.5f), 0.5f);
    EXPECT_FLOAT_EQ(reveal_progress(10.0, 10.001, 0), 1);  // speed 0: done within a frame
    // An id that is not known falls through to the subtitle of the data section.
    EXPECT_EQ(section_subtitle("nope"), section_subtitle("data"));
}

// A draft applies only as # and exactly six hex digits, in either case. "12ab345" has the right
// length of seven but no #, and "#12ab3g" fails on its last digit alone.
TEST(SettingsColour, HexFieldDrafts) {
    struct Case {
        const char* text;
        bool applies;
    } cases[] = {
        {"#12", false},     {"#12ab3", false},   {"#12ab34", true}, {"#12AB34", true}, {"12ab345", false},
        {"#12ab3g", false}, {"#12ab345", false}, {"", false},       {"#", false},      {"#0A84FF", true},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_text_applies(c.text), c.applies) << c.text;
    EXPECT_EQ(lower_hex(0x1a, 0x2b, 0x3c), "#1a2b3c");
    // The built-in swatches must pass the same check as typed text.
    for (const auto& s : kAccentSwatches) EXPECT_TRUE(hex_text_applies(s.hex)) << s.name;
}

// A name in Latin-1 ("café" as one byte é) is kept as it is, so that the
// import finds its file.
TEST(SettingsData, OnlyMp3PathsAreKeptByteForByte) {
    // The ending is matched without regard to case and needs its dot, so a bare "mp3" is dropped.
    // "/c/.Mp3" is kept, though std::filesystem would see a name without an extension there. The
    // byte E9 alone is not valid UTF-8, so the path must not pass through a conversion that
    // replaces or rejects it.
    EXPECT_EQ(mp3_paths_only({"/a/song.MP3", "/a/notes.txt", "/b/x.mp3", "mp3", "/c/.Mp3", "/d/caf\xE9.mp3"}),
              (std::vector<std::string>{"/a/song.MP3", "/b/x.mp3", "/c/.Mp3", "/d/caf\xE9.mp3"}));
    EXPECT_TRUE(mp3_paths_only({"/a/notes.txt", "/d/caf\xE9.txt"}).empty());
}

TEST(SettingsTools, BrowserListAndDescriptions) {
    // Copies the values into strings, so they outlive the list of options that the loop runs over.
    auto values = [](std::string_view current) {
        std::vector<std::string> v;
        for (const auto& o : browser_options(current)) v.emplace_back(o.value);
        return v;
    };
    const auto plain = values("");
    EXPECT_EQ(plain.front(), "");
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "safari"), 0);
    // A stored browser that is already offered must not appear twice. One that is not, such as
    // "safari", is added at the end with a readable label, so the present choice can still be
    // shown.
    EXPECT_EQ(values("chrome"), plain);
    const auto stored = browser_options("safari");
    EXPECT_EQ(stored.back().value, "safari");
    EXPECT_EQ(stored.back().label, "Safari");
    EXPECT_EQ(browser_description(""),
              "Pick the browser where you're signed in to TikTok, Instagram or YouTube.");
    EXPECT_EQ(browser_description("firefox"), "Uses the sign-ins from your Firefox profile.");
    EXPECT_NE(browser_description("edge").find("keyring"), std::string_view::npos);
    EXPECT_EQ(browser_description("edge").find("macOS"), std::string_view::npos);
}
