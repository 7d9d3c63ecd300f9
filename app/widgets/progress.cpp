/*
 * Draws progress indicators straight into an ImDrawList, with positions worked out afresh on each
 * call from the arguments and the clock. The two bars share one track and one segment fill, so
 * they look alike and differ only in how the filled range is found. The dashed outline and the
 * sliding segment are computed by functions that paint nothing, and the painters turn their
 * results into strokes. Anything still moving requests a repaint in the same call that draws it;
 * without that request the animation would stand still until something else caused a frame.
 */
#include "app/widgets/progress.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/widgets/icons.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The subtraction is done in double before narrowing, so a large clock value keeps its fraction. A
// fraction very close to 1 can still round to 1.0f.
float frac(double x) {
    return float(x - std::floor(x));
}

void paint_track(ImDrawList* dl, const ImRect& r) {
    paint_rect(dl, r, with_alpha(kWhiteRgb, 0.08f), std::round(r.GetHeight() / 2));
}

}  // namespace

// Two eased timelines run from the same start: the tick is drawn over 0.34 s while a ring spreads
// and fades over 0.56 s. The longer one decides how long repaints are requested, which covers the
// tick as well.
void paint_done_check(ImDrawList* dl, float brightness, float cx, float cy, double d) {
    const Color g = scale_brightness(hex(0x30D158), brightness);
    const float f = toolkit::ease_out(float(std::clamp(d / 0.34, 0.0, 1.0)));
    const float h = toolkit::ease_out(float(std::clamp(d / 0.56, 0.0, 1.0)));
    if (h < 1) {
        // The radius grows from 6.3 towards 13.5 while the opacity falls from half to nothing.
        stroke_circle(dl, ImVec2(cx, cy), 9 * (0.7f + 0.8f * h), times(g, 0.5f * (1 - h)), 1.5f);
        toolkit::request_repaint();
    }
    // The tick's corners are given on a 24-unit grid, shrunk to 14 pixels and shifted by 7 so that
    // grid point (12, 12) lands on the centre.
    const float k = 14.0f / 24.0f;
    auto at = [&](float x, float y) { return ImVec2(cx - 7 + x * k, cy - 7 + y * k); };
    const ImVec2 a = at(4, 12), b = at(9, 17), c = at(20, 6);
    // The tick is revealed by length, so the pen keeps its pace through the bend. The strokes
    // measure about 4.1 and 9.1; at f = 0.5 about 6.6 is drawn, which is the whole short stroke
    // and 2.5 of the long one.
    const float l1 = std::hypot(b.x - a.x, b.y - a.y), l2 = std::hypot(c.x - b.x, c.y - b.y);
    const float drawn = f * (l1 + l2);
    if (drawn <= 0) return;
    dl->PathClear();
    dl->PathLineTo(a);
    if (drawn <= l1) {
        const float u = drawn / l1;
        dl->PathLineTo(ImVec2(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u));
    } else {
        const float u = (drawn - l1) / l2;
        dl->PathLineTo(b);
        dl->PathLineTo(ImVec2(b.x + (c.x - b.x) * u, b.y + (c.y - b.y) * u));
    }
    dl->PathStroke(to_imgui(g), 0, 2.4266665f);
}

// Turns the rounded outline into a closed polyline, then walks it in short steps and keeps those
// that fall on a dash.
std::vector<std::pair<ImVec2, ImVec2>> dashed_border_pieces(const ImRect& r, float corner) {
    std::vector<ImVec2> pts;
    // Corners go clockwise from the top right, with y pointing down. Each arc has nine points
    // 11.25 degrees apart, and the straight sides arise from joining the end of one arc to the
    // start of the next, so this order must match the start angles.
    const ImVec2 centres[4] = {{r.Max.x - corner, r.Min.y + corner},
                               {r.Max.x - corner, r.Max.y - corner},
                               {r.Min.x + corner, r.Max.y - corner},
                               {r.Min.x + corner, r.Min.y + corner}};
    const float starts[4] = {-90, 0, 90, 180};
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k <= 8; ++k) {
            const float a = (starts[q] + float(k) * 11.25f) * kPi / 180;
            pts.push_back(ImVec2(centres[q].x + std::cos(a) * corner, centres[q].y + std::sin(a) * corner));
        }
    pts.push_back(pts.front());
    std::vector<std::pair<ImVec2, ImVec2>> pieces;
    float walked = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const ImVec2 p = pts[i], q = pts[i + 1];
        const float len = std::hypot(q.x - p.x, q.y - p.y);
        // Steps are at most 2 long. A zero-length side, as inside an arc when the corner is 0,
        // still counts as one step.
        const int n = std::max(int(std::ceil(len / 2)), 1);
        for (int k = 0; k < n; ++k) {
            // The pattern is 6 on and 4 off, judged at the step's midpoint. On a side of 100
            // starting at distance 0, midpoints 1, 3 and 5 are kept, 7 and 9 dropped. The distance
            // carries over between sides, so dashes run on round the corners.
            if (std::fmod(walked + len * (float(k) + 0.5f) / float(n), 10.0f) >= 6) continue;
            const float u0 = float(k) / float(n), u1 = float(k + 1) / float(n);
            pieces.push_back({ImVec2(p.x + (q.x - p.x) * u0, p.y + (q.y - p.y) * u0),
                              ImVec2(p.x + (q.x - p.x) * u1, p.y + (q.y - p.y) * u1)});
        }
        walked += len;
    }
    return pieces;
}

void paint_dashed_border(ImDrawList* dl, const ImRect& rect, Color color, float corner) {
    for (const auto& [a, b] : dashed_border_pieces(rect, corner)) paint_line(dl, a, b, color, 1.5f);
}

// A dark accent would hardly show on the faint track, so white takes its place.
void fill_bar_segment(ImDrawList* dl, const Theme& theme, const ImRect& r) {
    const float corner = std::min(r.GetHeight() / 2, 2.0f);
    if (theme.accent_bright())
        fill_accent(dl, theme, r, corner, 1);
    else
        paint_rect(dl, r, with_alpha(kWhiteRgb, 0.85f), corner);
}

void paint_progress_bar(ImDrawList* dl, const Theme& theme, const ImRect& r, float p) {
    paint_track(dl, r);
    const float x = r.Min.x + std::clamp(p, 0.0f, 1.0f) * r.GetWidth();
    // A fill of half a pixel or less is left out.
    if (x - r.Min.x > 0.5f) fill_bar_segment(dl, theme, ImRect(r.Min.x, r.Min.y, x, r.Max.y));
}

// Here a is the segment's width as a share of the track and v its offset counted in its own
// widths. At e = 0 it spans -0.35 to 0 of the track, just outside the left end; at e = 0.5 it
// spans 0.165 to 0.715. Both branches give a = 0.55 and v = 0.3 at the middle, so the motion has
// no jump there.
std::pair<float, float> indeterminate_segment(float left, float width, double t) {
    const float e = toolkit::cubic_bezier_ease(0.45f, 0, 0.15f, frac(t / 1.25));
    float a, v;
    if (e < 0.5f) {
        a = 0.35f + 0.4f * e;
        v = 2.6f * e - 1;
    } else {
        a = 0.55f - 0.4f * (e - 0.5f);
        v = 0.3f + 4.6f * (e - 0.5f);
    }
    const float from = left + a * v * width;
    return {from, from + a * width};
}

void paint_indeterminate_bar(ImDrawList* dl, const Theme& theme, const ImRect& r) {
    paint_track(dl, r);
    auto [from, to] = indeterminate_segment(r.Min.x, r.GetWidth(), ui_time());
    // The segment may reach past either end, so it is cut to the track; at the start of a cycle
    // nothing remains and the fill is skipped.
    from = std::max(from, r.Min.x);
    to = std::min(to, r.Max.x);
    if (to > from) fill_bar_segment(dl, theme, ImRect(from, r.Min.y, to, r.Max.y));
    toolkit::request_repaint();
}

void paint_spinner(ImDrawList* dl, Color color, Rgb raw, float cx, float cy, float size) {
    const Color c = is_bright(raw) ? color : with_alpha(kWhiteRgb, 0.9f);
    // The radius is reduced by half the 1.8 stroke so the outer edge stays within the given size.
    // The arc uses the same radius and so lies exactly on this ring.
    stroke_circle(dl, ImVec2(cx, cy), size / 2 - 0.9f, times(c, 0.25f), 1.8f);
    paint_spinner_arc(dl, c, ImVec2(cx, cy), size);
}

void paint_spinner_arc(ImDrawList* dl, Color color, ImVec2 centre, float size) {
    const float q = size / 2 - 0.9f;
    // One turn takes 0.72 s. The two offsets centre the quarter arc on the top at phase 0, from
    // -135 to -45 degrees.
    const float a0 = frac(ui_time() / 0.72) * 2 * kPi - kPi / 2 - kPi / 4;
    dl->PathClear();
    for (int i = 0; i <= 12; ++i) {
        const float a = a0 + float(i) * (kPi / 2) / 12;
        dl->PathLineTo(ImVec2(centre.x + std::cos(a) * q, centre.y + std::sin(a) * q));
    }
    dl->PathStroke(to_imgui(color), 0, 1.8f);
    toolkit::request_repaint();
}

// Layers are painted back to front: shadow, body, accent wash, outline, then tile and text. The
// compact form shows its own fixed line and a moving bar and ignores the texts; the large form
// without texts shows just the tile.
void paint_overlay_card(ImDrawList* dl, const Theme& theme, std::string_view icon,
                        std::optional<std::pair<std::string_view, std::string_view>> texts, bool compact,
                        float cx, float cy) {
    const float w = compact ? 272 : 380, h = compact ? 170 : 180;
    const ImRect card(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    const float c = scaled_corner(theme, 20);
    paint_shadow(dl, card, Color{0, 0, 0, 117}, c, 24, 64, 0);
    fill_rounded_gradient(dl, card, theme.surface_3, theme.surface_2, c, 180);
    fill_rounded_gradient(dl, ImRect(card.Min.x, card.Min.y, card.Max.x, card.Min.y + h * 0.6f),
                          tint_or_white(theme.accent_rgb, theme.brightness, 0.07f), kTransparent, c, 180);
    stroke_rect(dl, card, with_alpha(kWhiteRgb, 0.11f), c);
    // The highlight stops short by the corner radius so it does not run out over the rounded
    // corners.
    const float inset = std::max(c, 8.0f);
    paint_line(dl, ImVec2(card.Min.x + inset, card.Min.y + 1), ImVec2(card.Max.x - inset, card.Min.y + 1),
               with_alpha(kWhiteRgb, 0.12f));

    const ImRect tile(cx - 29, card.Min.y + 30, cx + 29, card.Min.y + 88);
    // 29 is half the tile's side, the largest radius that fits.
    const float t = std::min(scaled_corner(theme, 16), 29.0f);
    paint_accent_glow(dl, theme, tile, t, 0.9f);
    fill_icon_tile(dl, theme, tile, t, {0.34f, 0.16f, 0.16f, 0.11f});
    const float ti = std::max(t, 4.0f);
    paint_line(dl, ImVec2(tile.Min.x + ti, tile.Min.y + 1), ImVec2(tile.Max.x - ti, tile.Min.y + 1),
               with_alpha(kWhiteRgb, 0.16f));
    paint_icon(dl, tile, icon, theme.text_1, 24);

    const float b = tile.Max.y + 16;
    auto centred = [&](std::string_view text, FontRef font, Color colour, float y) {
        // Text wider than the space is centred as if it were w - 32 wide, so it starts 16 inside
        // the card's left edge and is cut at the same margin on the right.
        const float tw = text_width(text, font);
        paint_text_truncated(dl, text, font, colour, cx - std::min(tw, w - 32) / 2, y, w - 32);
    };
    if (compact) {
        centred("Importing sounds…", ui_font(FontFamily::Semibold, 13.5f), theme.text_2, b + 9);
        paint_indeterminate_bar(dl, theme, ImRect(cx - 95, b + 32, cx + 95, b + 36));
    } else if (texts) {
        centred(texts->first, ui_font(FontFamily::Bold, 17), theme.text_1, b + 11);
        centred(texts->second, ui_font(FontFamily::Proportional, 12.5f), theme.text_3, b + 37);
    }
}

}  // namespace hm::app
