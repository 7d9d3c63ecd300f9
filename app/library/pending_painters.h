// Minimal forms of the shared painters (waveform, entrance, progress) that
// app/kit is getting; the library page calls these until the real ones are
// in, then calls those instead and this header goes.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/kit/widgets.h"

namespace hm::app::pending {

struct EntrancePose {
    float opacity = 1, x = 0, y = 0, scale = 1;
};

inline EntrancePose card_entrance() { return {}; }

// Plain bars from the peaks, played part in `played`.
inline void paint_waveform(ImDrawList* dl, const ImRect& r, const std::vector<float>* peaks, float progress,
                           Color played, Color unplayed) {
    const float W = r.GetWidth(), H = r.GetHeight(), cy = r.GetCenter().y;
    if (W <= 0 || H <= 0) return;
    if (!peaks || peaks->empty()) {
        paint_rect(dl, ImRect(r.Min.x, cy - 0.5f, r.Max.x, cy + 0.5f), times(unplayed, 0.5f), 0);
        return;
    }
    const size_t n = peaks->size();
    float m = 0.01f;
    for (float v : *peaks) m = std::max(m, v);
    const float pitch = 3.5f;
    const int count = std::max(int(W / pitch), 1);
    for (int i = 0; i < count; ++i) {
        size_t a = size_t(i) * n / size_t(count), b = std::max(size_t(i + 1) * n / size_t(count), a + 1);
        float v = 0;
        for (size_t k = a; k < std::min(b, n); ++k) v = std::max(v, (*peaks)[k]);
        v = std::max(std::pow(std::max(v, 0.0f) / m, 0.68f), 0.04f);
        const float h = std::max(0.92f * H * v, 1.5f), x = r.Min.x + float(i) * pitch;
        const bool is_played = W * progress >= float(i) * pitch + 1;
        paint_rect(dl, ImRect(x, cy - h / 2, x + 2, cy + h / 2), is_played ? played : times(unplayed, 0.85f), 1);
    }
}

inline void paint_progress_bar(ImDrawList* dl, const Theme& theme, const ImRect& r, float p) {
    paint_rect(dl, r, with_alpha(kWhiteRgb, 0.08f), std::round(r.GetHeight() / 2));
    const float x = r.Min.x + std::clamp(p, 0.0f, 1.0f) * r.GetWidth();
    if (x - r.Min.x > 0.5f) fill_accent(dl, theme, ImRect(r.Min.x, r.Min.y, x, r.Max.y), r.GetHeight() / 2, 1);
}

}  // namespace hm::app::pending
