#include "app/toolkit/hit_regions.h"

#include <cmath>

namespace hm::app::toolkit {

namespace {

bool inside(const Box& b, float x, float y) { return x >= b[0] && x < b[2] && y >= b[1] && y < b[3]; }

}  // namespace

bool HitRegions::draggable_at(float x, float y) const {
    for (const Strip& s : drag) {
        if (!inside(s.box, x, y)) continue;
        bool blocked = false;
        for (const Hole& h : holes) {
            if (!inside(h.box, x, y)) continue;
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

HitTester::Answer HitTester::press(const HitRegions& regions, float x, float y, float width, float height,
                                   bool maximized, double now) {
    Answer a;
    a.kind = classify_hit(regions, x, y, width, height, maximized);
    if (a.kind != HitKind::Drag) {
        last_press_ = -1e9;
        return a;
    }
    const bool again = now - last_press_ <= double_click_time && std::fabs(x - last_x_) <= double_click_distance &&
                       std::fabs(y - last_y_) <= double_click_distance;
    if (again) {
        last_press_ = -1e9;
        a.kind = HitKind::Normal;
        a.double_click = true;
        return a;
    }
    last_press_ = now;
    last_x_ = x;
    last_y_ = y;
    return a;
}

}  // namespace hm::app::toolkit
