/*
 * Computes how a card or row is drawn while a new list appears. The driver turns a position into a
 * delay, records the start time per sound in the caller's map, and converts elapsed time into a
 * progress that the easing curves shape into a pose. Because the map outlives the frame, an item
 * keeps its start time even if its position changes.
 */
#include "app/widgets/entrance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/toolkit/context.h"

namespace hm::app {

namespace {

float ease_out_cubic(float x) {
    return 1 - (1 - x) * (1 - x) * (1 - x);
}

float ease_out_back(float x) {
    // The curve passes 1 before settling, about 1.09 at x = 0.5, which gives the pop its
    // overshoot.
    x = std::min(x, 1.0f);
    const float u = x - 1;
    return 1 + 2.70158f * u * u * u + 1.70158f * u * u;
}

float ease_out_bounce(float x) {
    // Four parabolas that join at height 1; the last ends at 0.015625 + 0.984375 = 1 for x = 1.
    const float n = 7.5625f, d = 2.75f;
    if (x < 1 / d) return n * x * x;
    if (x < 2 / d) {
        x -= 1.5f / d;
        return n * x * x + 0.75f;
    }
    if (x < 2.5f / d) {
        x -= 2.25f / d;
        return n * x * x + 0.9375f;
    }
    x -= 2.625f / d;
    return n * x * x + 0.984375f;
}

}  // namespace

EntranceTiming entrance_timing(std::string_view style, size_t row, size_t column, size_t position) {
    // The cap makes all items from the thirteenth on start together, so a long list does not keep
    // the user waiting.
    auto index = [](size_t n) { return unsigned(std::min<size_t>(n, 12)); };
    if (style == "pop") return {0.026, index(position), 460};
    if (style == "drop") return {0.030, index(position), 720};
    if (style == "flip") return {0.032, index(position), 520};
    // Row plus column sends the wave along diagonals: row 1, column 2 and row 2, column 1 both get
    // index 3.
    if (style == "cascade") return {0.034, index(row + column), 560};
    return {0.022, index(position), 440};
}

EntrancePose entrance_pose(std::string_view style, float t, float c) {
    if (t >= 1) return {};
    const float e = std::max(t, 0.0f);
    const float d = ease_out_cubic(e);
    EntrancePose p;
    // The fade is complete at 60 % of the entrance, while the movement goes on.
    p.opacity = ease_out_cubic(std::clamp(t / 0.6f, 0.0f, 1.0f));
    if (style == "pop") {
        p.scale = 0.9f + 0.1f * ease_out_back(e);
    } else if (style == "drop") {
        p.y = -4.5f * c * (1 - ease_out_bounce(std::min(e, 1.0f)));
    } else if (style == "flip") {
        p.y = 0.6f * c * (1 - d);
        // A damped swing from 0.6 towards 1; the remainder at the end is tiny, and the scale snaps
        // to 1.
        p.scale = e >= 1 ? 1 : 0.6f + 0.4f * (1 - std::exp(-6.5f * e) * std::cos(11 * e));
    } else if (style == "cascade") {
        p.x = -1.4f * c * (1 - d);
        p.y = 1.4f * c * (1 - d);
        p.scale = 0.97f + 0.03f * d;
    } else {
        p.y = c * (1 - d);
        p.scale = 0.985f + 0.015f * d;
    }
    return p;
}

EntrancePose card_entrance(bool stagger, std::string_view style, float speed, EntranceClock clock,
                           int64_t sound_id, size_t position, size_t columns, float distance) {
    if (!stagger || speed <= 0 || !clock.seen) return {};
    const size_t cols = std::max<size_t>(columns, 1);
    const EntranceTiming timing = entrance_timing(style, position / cols, position % cols, position);
    double progress = 0;
    // While the page waits for its list every item holds its start pose.
    if (!clock.waiting) {
        auto it = clock.seen->find(sound_id);
        if (it == clock.seen->end()) {
            double start;
            if (clock.now > clock.start + 0.12) {
                // Minus infinity makes the progress infinite, and storing it keeps the item still
                // in later frames too.
                start = -std::numeric_limits<double>::infinity();  // scrolled into view later: at once
            } else {
                const double stagger_step = cols < 2 ? timing.stagger * 0.6 : timing.stagger;
                start = clock.start + timing.stagger_index * stagger_step;
            }
            it = clock.seen->emplace(sound_id, start).first;
        }
        // A start still in the future gives a negative value, held at 0. A larger speed lengthens
        // the entrance: 440 ms at 2 lasts 0.88 s. The floor prevents division by zero.
        progress =
            std::max((clock.now - it->second) / std::max(timing.duration * speed / 1000.0, 0.0001), 0.0);
        if (progress >= 1) return {};
    }
    // Finished items have returned above, so they no longer ask for frames.
    toolkit::request_repaint();
    return entrance_pose(style, float(progress), distance);
}

}  // namespace hm::app
