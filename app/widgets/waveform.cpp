/*
 * Normalises peak samples, draws them in one of several styles, and picks the colours a waveform
 * is drawn in. paint_waveform clips to the rectangle and normalises the peaks once; the smooth
 * style then builds a mesh, the line style two polylines, and the remaining styles share the
 * columns from waveform_columns. The playhead goes on top. Nothing is kept between calls, so each
 * paint recomputes its geometry. waveform_columns and waveform_playhead clamp progress themselves,
 * so they also work when called without the painter.
 */
#include "app/widgets/waveform.h"

#include <algorithm>
#include <cmath>

#include "app/widgets/app_settings.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

// Samples the values at fraction r (0..1) by linear interpolation.
float sample_at(const std::vector<float>& v, float r) {
    // Without this check, size() - 1 below would wrap around on an empty vector.
    if (v.empty()) return 0;
    // Five values at r = 0.6 give pos 2.4, so the result lies 0.4 of the way from v[2] to v[3]. At
    // r = 1, i is the last index and j is held there too.
    const float pos = std::clamp(r, 0.0f, 1.0f) * float(v.size() - 1);
    const size_t i = size_t(std::floor(pos));
    const size_t j = std::min(i + 1, v.size() - 1);
    const float f = pos - float(i);
    return v[i] + (v[j] - v[i]) * f;
}

// Stands in when there are no peaks: a centre line with a tick every 6 points, overdrawn by the
// played colour up to progress. Expects progress already clamped to 0..1.
void paint_placeholder(ImDrawList* dl, const ImRect& r, const WaveformParams& p, float progress) {
    const float x0 = r.Min.x, w = r.GetWidth(), cy = r.Min.y + r.GetHeight() / 2;
    paint_rect(dl, ImRect(x0, cy - 0.5f, x0 + w, cy + 0.5f), times(p.unplayed, 0.5f), 0);
    for (float x = x0; x < x0 + w; x += 6)
        paint_rect(dl, ImRect(x, cy - 2, x + 1, cy + 2), times(p.unplayed, 0.35f), 0);
    if (progress > 0)
        paint_rect(dl, ImRect(x0, cy - 0.5f, x0 + w * progress, cy + 0.5f), times(p.played, 0.9f), 0);
}

void paint_smooth(ImDrawList* dl, const ImRect& r, const WaveformParams& p, const std::vector<float>& v,
                  float progress) {
    const float x0 = r.Min.x, w = r.GetWidth(), h = r.GetHeight(), cy = r.Min.y + h / 2;
    // One strip per 3 points of width: 90 points give 30 strips, and from 1200 points on the count
    // stays at 400.
    const int n = std::clamp(int(std::floor(w / 3)), 8, 400);
    std::vector<MeshVertex> verts;
    std::vector<uint32_t> idx;
    verts.reserve(size_t(n + 1) * 2);
    idx.reserve(size_t(n) * 6);
    for (int j = 0; j <= n; ++j) {
        const float rr = float(j) / float(n);
        const float s0 = sample_at(v, std::max(rr - 0.006f, 0.0f)), s1 = sample_at(v, rr),
                    s2 = sample_at(v, std::min(rr + 0.006f, 1.0f));
        // A 1-2-1 weighting of three nearby samples rounds off sharp peaks. The offsets are
        // fractions of the whole waveform, so the smoothing does not depend on the rectangle's
        // width.
        const float s = (s0 + 2 * s1 + s2) / 4;
        // The half height never drops below 0.75, which keeps silent stretches visible as a thin
        // band.
        const float a = std::max(0.9f * (h / 2) * s, 0.75f);
        const Color c =
            (progress > 0 && rr <= progress) ? played_color_at(p, rr) : times(unplayed_color_at(p, rr), 0.9f);
        const float x = x0 + w * rr;
        verts.push_back({ImVec2(x, cy - a), c});
        verts.push_back({ImVec2(x, cy + a), times(c, 0.55f)});
        if (j > 0) {
            // Each step adds a top vertex at 2j and a bottom one at 2j + 1, so two triangles join
            // it to the previous pair. For j = 1 they are 0, 1, 2 and 1, 2, 3.
            const uint32_t k = uint32_t(2 * j);
            idx.insert(idx.end(), {k - 2, k - 1, k, k - 1, k, k + 1});
        }
    }
    add_mesh(dl, verts, idx);
}

void paint_line_pass(ImDrawList* dl, const ImRect& r, const std::vector<float>& v, Color c, float width,
                     float o) {
    // Only the clip is narrowed to width; the polylines still span all of r. That way the played
    // pass lies exactly over the unplayed one instead of being squeezed.
    dl->PushClipRect(r.Min, ImVec2(r.Min.x + width, r.Max.y), true);
    const std::vector<ImVec2> upper = waveform_polyline(r, v, -1), lower = waveform_polyline(r, v, 1);
    const Color cu = times(c, o), cl = times(c, o * 0.45f);
    dl->AddPolyline(upper.data(), int(upper.size()), to_imgui(cu), ImDrawFlags_None, cu.a ? 1.5f : 0.0f);
    dl->AddPolyline(lower.data(), int(lower.size()), to_imgui(cl), ImDrawFlags_None, cl.a ? 1.5f : 0.0f);
    dl->PopClipRect();
}

}  // namespace

// t is a position across the whole waveform, not within the unplayed part, so a gradient stays in
// place as playback advances.
Color unplayed_color_at(const WaveformParams& p, float t) {
    return p.unplayed_end ? lerp_color(p.unplayed, *p.unplayed_end, std::clamp(t, 0.0f, 1.0f)) : p.unplayed;
}

Color played_color_at(const WaveformParams& p, float t) {
    return p.played_end ? lerp_color(p.played, *p.played_end, std::clamp(t, 0.0f, 1.0f)) : p.played;
}

std::vector<float> normalised_peaks(std::span<const float> peaks) {
    // The floor of 0.01 avoids dividing by zero and keeps near-silent input from being blown up to
    // full height.
    float m = 0.01f;
    for (float x : peaks)
        if (x > m) m = x;
    std::vector<float> v;
    v.reserve(peaks.size());
    // With a maximum of 1, a peak of 0.5 becomes about 0.62, so the exponent lifts quiet parts.
    // Negative peaks count as 0, since pow with a fractional exponent would give NaN for them.
    for (float x : peaks) v.push_back(std::max(std::pow(std::max(x, 0.0f) / m, 0.68f), 0.04f));
    return v;
}

std::vector<WaveformColumn> waveform_columns(const ImRect& r, const WaveformParams& p,
                                             const std::vector<float>& v) {
    std::vector<WaveformColumn> cols;
    const float w = r.GetWidth();
    if (w <= 0 || r.GetHeight() <= 0) return cols;
    const float pitch = p.bar_width + p.bar_gap;
    // A width of 100 with the default pitch of 3.5 gives 28 columns; a rectangle narrower than one
    // pitch still gets one.
    const size_t count = size_t(std::max(std::floor(w / pitch), 1.0f));
    const size_t n = v.size();
    const float played_x = w * std::clamp(p.progress, 0.0f, 1.0f);
    cols.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Splits the samples into contiguous slices: 10 samples over 4 columns give 0-2, 2-5, 5-7
        // and 7-10, ends excluded. With fewer samples than columns, from + 1 keeps each slice at
        // one sample, so neighbours repeat it. With no samples the slices are empty and the value
        // stays 0.
        const size_t from = std::min(i * n / count, n);
        const size_t to = std::min(std::max((i + 1) * n / count, from + 1), n);
        float a = 0;
        for (size_t k = from; k < to; ++k) a = std::max(a, v[k]);
        WaveformColumn c;
        c.left = r.Min.x + float(i) * pitch;
        c.value = a;
        const float t = float(i) * pitch / w;
        // A column turns played once progress reaches the middle of its bar: one starting at 7
        // with width 2 switches at 8. At progress 0 the first bar therefore stays unplayed.
        c.played = !(played_x < float(i) * pitch + p.bar_width / 2);
        c.base = c.played ? played_color_at(p, t) : unplayed_color_at(p, t);
        c.color = c.played ? c.base : times(c.base, 0.85f);
        cols.push_back(c);
    }
    return cols;
}

std::optional<ImRect> waveform_playhead(const ImRect& r, const WaveformParams& p) {
    const float progress = std::clamp(p.progress, 0.0f, 1.0f);
    if (!p.playhead || progress <= 0 || p.peaks.empty() || r.GetWidth() <= 0 || r.GetHeight() <= 0)
        return std::nullopt;
    // Stops one point short of the right edge, so at progress 1 in a 200-point rectangle the
    // playhead covers 199 to 200 and is not clipped away.
    const float x = r.Min.x + std::min(r.GetWidth() * progress, r.GetWidth() - 1);
    return ImRect(x, r.Min.y, x + 1, r.Max.y);
}

std::vector<ImVec2> waveform_polyline(const ImRect& r, const std::vector<float>& v, float sign) {
    std::vector<ImVec2> pts;
    const size_t n = v.size();
    const float h = r.GetHeight(), cy = r.Min.y + h / 2;
    pts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // A single value goes in the middle, which also avoids dividing 0 by 0.
        const float f = n < 2 ? 0.5f : float(i) / float(n - 1);
        pts.push_back(ImVec2(r.Min.x + r.GetWidth() * f, cy + sign * v[i] * (h / 2) * 0.86f));
    }
    return pts;
}

void paint_waveform(ImDrawList* dl, const ImRect& r, const WaveformParams& p) {
    const float w = r.GetWidth(), h = r.GetHeight();
    // Returns before the clip is pushed; past this point each way out has to pop it.
    if (!dl || w <= 0 || h <= 0) return;
    const float progress = std::clamp(p.progress, 0.0f, 1.0f);
    dl->PushClipRect(r.Min, r.Max, true);
    if (p.peaks.empty()) {
        paint_placeholder(dl, r, p, progress);
        dl->PopClipRect();
        return;
    }
    const std::vector<float> v = normalised_peaks(p.peaks);
    const float cy = r.Min.y + h / 2;
    if (p.style == "smooth") {
        paint_smooth(dl, r, p, v, progress);
    } else if (p.style == "line") {
        paint_line_pass(dl, r, v, p.unplayed, w, 0.85f);
        // Drawn second so that the played colour covers the unplayed line up to the play position.
        if (progress > 0) paint_line_pass(dl, r, v, p.played, w * progress, 1.0f);
    } else {
        const float corner = std::round(p.bar_width / 2);
        for (const WaveformColumn& c : waveform_columns(r, p, v)) {
            if (p.style == "dots") {
                const float d = std::max(p.bar_width, 1.5f), dot_pitch = d + 1.5f;
                const float reach = std::max(0.92f * (h / 2) * c.value, d / 2);
                // With bar width 2, height 40 and value 1, reach is 18.4 and the dot pitch 3.5,
                // giving 5 dots on each side. Quiet columns keep one pair.
                const int k = std::max(int(std::round(reach / dot_pitch)), 1);
                const float x = c.left + p.bar_width / 2;
                for (int j = 0; j < k; ++j) {
                    // This puts the first dot's centre at d / 2, so the upper and lower dots meet
                    // at the centre line.
                    const float off = dot_pitch * float(j) + dot_pitch / 2 - 0.75f;
                    const float fade = 1 - 0.55f * float(j) / float(k + 1);
                    paint_circle(dl, ImVec2(x, cy - off), d / 2, times(c.color, fade));
                    paint_circle(dl, ImVec2(x, cy + off), d / 2, times(c.color, fade * 0.6f));
                }
            } else if (p.style == "mirror") {
                const float hh = std::max(0.88f * (h / 2) * c.value, 1.0f);
                paint_rect(dl, ImRect(c.left, cy - hh, c.left + p.bar_width, cy), c.color, corner);
                // The reflection starts from base rather than color, so the 0.85 for unplayed
                // columns is not multiplied in a second time.
                paint_rect(dl, ImRect(c.left, cy, c.left + p.bar_width, cy + hh),
                           times(c.base, c.played ? 0.55f : 0.4f), corner);
            } else {
                // Here the value scales the full height, centred vertically. At height 40 the
                // lowest normalised value, 0.04, gives 1.47 and is raised to 1.5.
                const float bh = std::max(0.92f * h * c.value, 1.5f);
                const float top = r.Min.y + (h - bh) / 2;
                paint_rect(dl, ImRect(c.left, top, c.left + p.bar_width, top + bh), c.color, corner);
            }
        }
    }
    // Painted last to stay above the waveform, but still inside the clip. The colour is
    // premultiplied, so equal channels mean white at about 85% opacity.
    if (auto head = waveform_playhead(r, p)) paint_rect(dl, *head, Color{217, 217, 217, 217}, 0);
    dl->PopClipRect();
}

// Picks colours by the waveform_color setting. The category, rainbow and accent modes play in
// plain white; an unrecognised mode takes the neutral last branch.
WaveformColors waveform_colors(const Theme& theme, const AppSettings& settings, std::string_view category,
                               bool has_tints) {
    const bool bright = is_bright(theme.accent_rgb);
    const Color base_played = bright ? theme.accent : kWhite;
    const std::optional<Color> base_played_end =
        theme.gradient_accent && bright ? std::optional<Color>(theme.accent_partner) : std::nullopt;
    const std::string_view mode = settings.waveform_color;
    WaveformColors c;
    if (mode == "category") {
        c.unplayed = times(category_color_or(theme.text_3, category, true, theme.brightness), 0.8f);
        c.played = kWhite;
    } else if (mode == "rainbow") {
        c.unplayed = with_alpha(rgb_hex(0x5EEAFF), 0.75f);
        c.unplayed_end = with_alpha(rgb_hex(0xEC4899), 0.75f);
        c.played = kWhite;
    } else if (mode == "accent" && bright) {
        c.unplayed = theme.scaled(with_alpha(theme.accent_rgb, 0.6f));
        if (theme.gradient_accent) c.unplayed_end = theme.scaled(with_alpha(theme.partner_rgb, 0.6f));
        c.played = kWhite;
    } else {
        // Both are premultiplied translucent whites, at roughly 59% opacity with tints and 26%
        // without.
        c.unplayed = has_tints ? Color{150, 150, 150, 150} : Color{66, 66, 66, 66};
        c.played = base_played;
        c.played_end = base_played_end;
    }
    return c;
}

}  // namespace hm::app
