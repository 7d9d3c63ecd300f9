/*
 * Decides whether a point of the window resizes it, drags it or belongs to its contents, and
 * recognises double clicks on drag strips. Resize borders are tested before strips, and strips
 * against the holes above them. The tester adds memory to this: a Drag answer is remembered,
 * becomes the first press once moved_window() confirms it, and makes the next answer nearby Normal
 * so that press_reached_us() can see the second press.
 */
#include "app/toolkit/hit_regions.h"

#include <cmath>

namespace hm::app::toolkit {

namespace {

bool inside(const Box& b, float x, float y) {
    // Right and bottom edges are excluded, so boxes that touch never both contain a point.
    return x >= b[0] && x < b[2] && y >= b[1] && y < b[3];
}

}  // namespace

bool HitRegions::draggable_at(float x, float y) const {
    for (const Strip& s : drag) {
        if (!inside(s.box, x, y)) continue;
        bool blocked = false;
        for (const Hole& h : holes) {
            if (!inside(h.box, x, y)) continue;
            // With a strip of order 2, a button of order 2 blocks it, while an area needs order 3.
            if (h.area ? h.order > s.order : h.order >= s.order) {
                blocked = true;
                break;
            }
        }
        if (!blocked) return true;
    }
    return false;
}

HitKind classify_hit(const HitRegions& regions, float x, float y, float width, float height, bool maximized) {
    const float b = regions.resize_border;
    if (!maximized && b > 0) {
        // Corners are tested before edges, which would otherwise claim them. With a width of 800
        // and a border of 6, the right edge starts at x = 794.
        const bool left = x < b, right = x >= width - b, top = y < b, bottom = y >= height - b;
        if (top && left) return HitKind::ResizeTopLeft;
        if (top && right) return HitKind::ResizeTopRight;
        if (bottom && left) return HitKind::ResizeBottomLeft;
        if (bottom && right) return HitKind::ResizeBottomRight;
        if (top) return HitKind::ResizeTop;
        if (bottom) return HitKind::ResizeBottom;
        if (left) return HitKind::ResizeLeft;
        if (right) return HitKind::ResizeRight;
    }
    return regions.draggable_at(x, y) ? HitKind::Drag : HitKind::Normal;
}

bool HitTester::near(const Spot& s, float x, float y, double now) const {
    return now - s.at <= double_click_time && std::fabs(x - s.x) <= double_click_distance &&
           std::fabs(y - s.y) <= double_click_distance;
}

HitKind HitTester::answer(const HitRegions& regions, float x, float y, float width, float height,
                          bool maximized, double now, bool button_held) {
    const HitKind kind = classify_hit(regions, x, y, width, height, maximized);
    if (kind != HitKind::Drag) return kind;
    if (near(first_press_, x, y, now) || !button_held) return HitKind::Normal;
    last_drag_answer_ = {x, y, now};
    return kind;
}

void HitTester::moved_window() {
    first_press_ = last_drag_answer_;
}

bool HitTester::press_reached_us(const HitRegions& regions, float x, float y, double now) {
    const bool on_strip = regions.draggable_at(x, y);
    const bool second = on_strip && near(first_press_, x, y, now);
    // A completed double click clears the spot, so a third quick press starts a new pair.
    first_press_ = on_strip && !second ? Spot{x, y, now} : Spot{};
    return second;
}

}  // namespace hm::app::toolkit
