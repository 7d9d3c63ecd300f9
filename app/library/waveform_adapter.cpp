#include "app/library/waveform_adapter.h"

#include "app/shell/app.h"

namespace hm::app {

SoundWaveColors sound_waveform_colors(const App& app, const std::string& category) {
    const Theme& t = app.theme;
    return {t.accent_bright() ? t.accent : t.text_1, with_alpha(kWhiteRgb, 0.22f)};
}

void paint_sound_waveform(ImDrawList*, const ImRect&, const std::string&, const std::optional<std::vector<float>>&,
                          float, float, float, bool, const SoundWaveColors&) {
    // Drawn by the kit's waveform painter once it is in place.
}

}  // namespace hm::app
