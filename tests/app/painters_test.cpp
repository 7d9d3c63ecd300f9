// The shared painters: card entrance poses, waveform geometry per style,
// progress geometry, and the tooltip delay.
#include <gtest/gtest.h>

#include <cmath>

#include "app/toolkit/context.h"
#include "app/widgets/entrance.h"
#include "app/widgets/progress.h"
#include "app/widgets/waveform.h"
#include "app/widgets/widgets.h"

using namespace hm::app;

TEST(Entrance, TimingPerStyle) {
    struct Case {
        const char* style;
        size_t row, column, position;
        double stagger;
        unsigned index;
        float duration;
    } cases[] = {
        {"pop", 2, 1, 9, 0.026, 9, 460},   {"cascade", 2, 1, 9, 0.034, 3, 560},
        {"drop", 0, 3, 3, 0.030, 3, 720},  {"flip", 1, 0, 4, 0.032, 4, 520},
        {"rise", 0, 0, 0, 0.022, 0, 440},  {"whatever", 5, 0, 20, 0.022, 12, 440},
        {"pop", 5, 0, 20, 0.026, 12, 460}, {"cascade", 9, 8, 44, 0.034, 12, 560},
    };
    for (const Case& c : cases) {
        EntranceTiming t = entrance_timing(c.style, c.row, c.column, c.position);
        EXPECT_DOUBLE_EQ(t.stagger, c.stagger) << c.style;
        EXPECT_EQ(t.stagger_index, c.index) << c.style << " " << c.position;
        EXPECT_FLOAT_EQ(t.duration, c.duration) << c.style;
    }
}

TEST(Entrance, PosesOfTheFiveStylesAtChosenTimes) {
    const float d3 = 1 - 0.343f;  // ease-out cubic at 0.3
    struct Case {
        const char* style;
        float t;
        EntrancePose want;
    } cases[] = {
        {"rise", 0.3f, {0.875f, 0, 3.43f, 0.985f + 0.015f * d3}},
        {"rise", 0, {0, 0, 10, 0.985f}},
        {"rise", -0.5f, {0, 0, 10, 0.985f}},  // waiting for its turn
        {"pop", 0, {0, 0, 0, 0.9f}},
        {"pop", 0.6f, {1, 0, 0, 0.9f + 0.1f * (1 + 2.70158f * -0.064f + 1.70158f * 0.16f)}},
        {"drop", 0, {0, 0, -45, 1}},
        {"drop", 0.5f, {0.99537f, 0, -10.546875f, 1}},
        {"flip", 0, {0, 0, 6, 0.6f}},
        {"cascade", 0, {0, -14, 14, 0.97f}},
        {"cascade", 0.3f, {0.875f, -14 * 0.343f, 14 * 0.343f, 0.97f + 0.03f * d3}},
        {"flip", 1, {1, 0, 0, 1}},
        {"drop", 1.5f, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        EntrancePose p = entrance_pose(c.style, c.t, 10);
        EXPECT_NEAR(p.opacity, c.want.opacity, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.x, c.want.x, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.y, c.want.y, 1e-3) << c.style << " " << c.t;
        EXPECT_NEAR(p.scale, c.want.scale, 1e-4) << c.style << " " << c.t;
    }
    // The flip's spring settles on 1 and overshoots on the way.
    EXPECT_GT(entrance_pose("flip", 0.3f, 10).scale, 1.0f);
}

namespace {

WaveformParams params(std::string_view style, const std::vector<float>& peaks, float progress) {
    WaveformParams p;
    p.style = style;
    p.peaks = peaks;
    p.progress = progress;
    p.bar_width = 2;
    p.bar_gap = 1.5f;
    p.played = kWhite;
    p.unplayed = Color{100, 100, 100, 100};
    p.playhead = true;
    return p;
}

}  // namespace

TEST(Waveform, NormalisationKeepsAFloor) {
    const std::vector<float> v = normalised_peaks(std::vector<float>{0, 0.5f, 1, -1});
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0], 0.04f);
    EXPECT_NEAR(v[1], std::pow(0.5f, 0.68f), 1e-5);
    EXPECT_FLOAT_EQ(v[2], 1);
    EXPECT_FLOAT_EQ(v[3], 0.04f);
    // All silent: every value 0.04.
    for (float x : normalised_peaks(std::vector<float>(5, 0))) EXPECT_FLOAT_EQ(x, 0.04f);
}

TEST(Waveform, ColumnsAndPlayheadPerStyle) {
    const std::vector<float> peaks = {0.1f, 0.2f, 0.4f, 0.8f, 1.0f, 0.5f, 0.25f, 0.1f};
    const ImRect r(10, 0, 45, 20);  // 35 wide: 10 columns of pitch 3.5
    struct Case {
        const char* style;
        float progress;
        size_t columns, played;
        std::optional<float> playhead_x;
    } cases[] = {
        {"bars", 0, 10, 0, std::nullopt},   {"bars", 0.5f, 10, 5, 10 + 17.5f},
        {"mirror", 1, 10, 10, 10 + 34.0f},  {"dots", 0.25f, 10, 3, 10 + 8.75f},
        {"unknown", 2, 10, 10, 10 + 34.0f}, {"bars", -1, 10, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        WaveformParams p = params(c.style, peaks, c.progress);
        const auto cols = waveform_columns(r, p, normalised_peaks(peaks));
        ASSERT_EQ(cols.size(), c.columns) << c.style;
        size_t played = 0;
        for (const auto& col : cols) played += col.played;
        EXPECT_EQ(played, c.played) << c.style << " " << c.progress;
        auto head = waveform_playhead(r, p);
        EXPECT_EQ(head.has_value(), c.playhead_x.has_value()) << c.style << " " << c.progress;
        if (head && c.playhead_x) {
            EXPECT_FLOAT_EQ(head->Min.x, *c.playhead_x) << c.style;
        }
    }
    // Columns read at least one value each, so with more columns than peaks
    // neighbours repeat; unplayed columns are × 0.85, played ones as given.
    const std::vector<float> one = {0.7f};
    WaveformParams p = params("bars", one, 0.5f);
    const auto cols = waveform_columns(r, p, normalised_peaks(one));
    for (const auto& col : cols) EXPECT_FLOAT_EQ(col.value, 1);
    EXPECT_EQ(cols.front().color, kWhite);
    EXPECT_EQ(cols.back().color, times(p.unplayed, 0.85f));
    // No peaks: no playhead (the placeholder has none).
    EXPECT_FALSE(waveform_playhead(r, params("bars", {}, 0.5f)));
}

TEST(Waveform, GradientColoursAndTheLinePolyline) {
    WaveformParams p = params("line", {}, 0);
    p.unplayed = Color{0, 0, 0, 255};
    p.unplayed_end = Color{255, 255, 255, 255};
    EXPECT_EQ(unplayed_color_at(p, 0.5f), (Color{128, 128, 128, 255}));
    EXPECT_EQ(unplayed_color_at(p, 7), (Color{255, 255, 255, 255}));
    EXPECT_EQ(played_color_at(p, 0.5f), kWhite);
    // One value: the line's single point sits at the centre.
    auto pts = waveform_polyline(ImRect(0, 0, 100, 20), {1.0f}, -1);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_FLOAT_EQ(pts[0].x, 50);
    EXPECT_FLOAT_EQ(pts[0].y, 10 - 10 * 0.86f);
}

TEST(Progress, IndeterminateSegmentAndDashes) {
    // At the start of a sweep the segment lies left of the track.
    auto [from, to] = indeterminate_segment(0, 100, 0);
    EXPECT_FLOAT_EQ(from, -35);
    EXPECT_FLOAT_EQ(to, 0);
    // Dashes: 6 on, 4 off along the outline, pieces of at most 2 points.
    const auto pieces = dashed_border_pieces(ImRect(0, 0, 100, 40), 0);
    float on = 0;
    for (const auto& [a, b] : pieces) {
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        EXPECT_LE(len, 2.0f + 1e-4);
        on += len;
    }
    EXPECT_NEAR(on / 280.0f, 0.6f, 0.03f);
}

TEST(Tooltip, WaitsHalfASecondOfHoveringTheSameItem) {
    struct Step {
        ImGuiID id;
        double now;
        int frame;
        double wait;
    } steps[] = {
        {1, 10.0, 100, 0.5}, {1, 10.2, 101, 0.3},
        {1, 10.5, 102, 0},   {2, 10.6, 103, 0.5},  // another item starts over
        {2, 11.0, 110, 0.5},                       // so does a gap in hovering
        {2, 11.6, 111, 0},
    };
    // The hover is timed on the frames of one ImGui context.
    toolkit::create_imgui_context();
    for (const Step& s : steps) EXPECT_NEAR(tooltip_wait(s.id, s.now, s.frame), s.wait, 1e-9) << s.now;
    toolkit::destroy_imgui_context();
}
