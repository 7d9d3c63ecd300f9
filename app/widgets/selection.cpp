/*
 * Layers a fill, an outline and a small marker bar at the left edge, each with its opacity
 * multiplied by the strength so that the pill fades as one. A dark accent gives way to white.
 */
#include "app/widgets/selection.h"

#include <algorithm>

#include "app/toolkit/paint_trace.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

void paint_active_row(ImDrawList* dl, const Theme& theme, const ImRect& r, float s) {
    // Returning before the trace mark means a fully faded row leaves no mark.
    if (!dl || s <= 0) return;
    toolkit::trace_mark("active-row", r.Min, r.Max);
    // Half the height caps the radius: a row 30 high at corner scale 2 gets 15, not 20.
    const float corner = std::min({std::max(theme.corner_scale * 10, 0.0f), 60.0f, r.GetHeight() / 2});
    const float b = theme.brightness;
    if (theme.accent_bright()) {
        const Color first = scale_brightness(with_alpha(theme.accent_rgb, 0.2f * s), b);
        const Color second =
            scale_brightness(with_alpha(theme.partner_rgb, (theme.gradient_accent ? 0.1f : 0.06f) * s), b);
        fill_rounded_gradient(dl, r, first, second, corner, 90);
    } else {
        paint_rect(dl, r, with_alpha(kWhiteRgb, 0.085f * s), corner);
    }
    stroke_rect(dl, r, tint_or_white(theme.accent_rgb, b, 0.22f * s), corner);
    const float bh = r.GetHeight() * 0.46f, cy = r.GetCenter().y;
    const ImRect bar(r.Min.x + 1, cy - bh / 2, r.Min.x + 4, cy + bh / 2);
    if (theme.accent_bright()) {
        paint_radial_glow(dl, scale_brightness(with_alpha(theme.accent_rgb, 0.6f * s * theme.glow), b),
                          bar.GetCenter(), 14);
        fill_accent(dl, theme, bar, 1.5f, s);
    } else {
        paint_rect(dl, bar, with_alpha(kWhiteRgb, 0.7f * s), 1);
    }
}

}  // namespace hm::app
