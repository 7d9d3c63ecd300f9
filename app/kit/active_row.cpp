/*
 * Paints the row's highlight back to front: a translucent fill, a thin outline, then a short
 * upright bar at the left edge, using theme colours when the accent is bright and mostly plain
 * white tints otherwise.
 */
#include "app/kit/active_row.h"

#include <algorithm>

namespace hm::app {

void paint_active_row(ImDrawList* dl, const Theme& th, const ImRect& row, float s) {
    if (s <= 0) return;
    // A negative scale gives square corners, and half the row's height caps the radius, so a low
    // row ends in half circles.
    const float corner = std::min({std::max(th.corner_scale * 10, 0.0f), 60.0f, row.GetHeight() / 2});
    if (th.accent_bright()) {
        fill_rounded_gradient(dl, row, th.scaled(with_alpha(th.accent_rgb, 0.2f * s)),
                              th.scaled(with_alpha(th.partner_rgb, (th.gradient_accent ? 0.1f : 0.06f) * s)), corner, 90);
    } else {
        paint_rect(dl, row, with_alpha(kWhiteRgb, 0.085f * s), corner);
    }
    stroke_rect(dl, row, tint_or_white(th.accent_rgb, th.brightness, 0.22f * s), corner);
    const float bh = 0.46f * row.GetHeight();
    const ImRect bar(row.Min.x + 1, row.GetCenter().y - bh / 2, row.Min.x + 4, row.GetCenter().y + bh / 2);
    if (th.accent_bright()) {
        paint_radial_glow(dl, th.scaled(with_alpha(th.accent_rgb, 0.6f * s * th.glow)), bar.GetCenter(), 14);
        fill_accent(dl, th, bar, 1.5f, s);
    } else {
        paint_rect(dl, bar, with_alpha(kWhiteRgb, 0.7f * s), 1);
    }
}

}  // namespace hm::app
