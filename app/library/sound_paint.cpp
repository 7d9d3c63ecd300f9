/*
 * Turns a sound and a tone into the waveform painter's parameters, and paints the play disc from
 * the shadow up to the glyph, with nothing kept between calls.
 */
#include "app/library/sound_paint.h"

#include <algorithm>

#include "app/widgets/icons.h"

namespace hm::app {

WaveformParams sound_waveform_params(const App& app, const Sound& sound, const WaveformTone& tone) {
    const WaveformColors c = waveform_colors(app.theme, app.settings, sound.category, tone.tinted);
    WaveformParams p;
    p.unplayed = times(c.unplayed, tone.unplayed);
    // The end colour is optional; when present it takes the same factor, so a gradient keeps its
    // balance.
    if (c.unplayed_end) p.unplayed_end = times(*c.unplayed_end, tone.unplayed);
    p.played = times(c.played, tone.played);
    if (c.played_end) p.played_end = times(*c.played_end, tone.played);
    p.style = app.settings.waveform_style;
    if (sound.waveform_data) p.peaks = *sound.waveform_data;
    return p;
}

float play_disc_radius(float radius, bool held, float hover) {
    // Holding wins over hovering: a radius of 20 becomes 19.1 when held and 21.1 at full hover.
    return radius * (held ? 0.955f : 1 + 0.055f * hover);
}

void paint_play_disc(ImDrawList* dl, const Theme& theme, ImVec2 centre, float radius, float hover,
                     const DiscShadow& shadow, Color dark_glyph, bool playing) {
    const ImRect disc(centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius);
    paint_shadow(dl, disc, with_alpha(Color{0, 0, 0, 255}, std::clamp(shadow.opacity, 0.0f, 1.0f)), radius,
                 shadow.offset, shadow.blur, 0);
    Color glyph = dark_glyph;
    if (theme.accent_bright()) {
        paint_accent_glow(dl, theme, disc, radius, 0.7f + 0.3f * hover);
        paint_accent_dot(dl, theme, centre, radius);
        stroke_circle(dl, centre, radius - 0.5f, white(0.25f), 1);
        glyph = kWhite;
    } else {
        paint_circle(dl, centre, radius, theme.text_1);
    }
    paint_icon(dl, disc, playing ? "pause" : "play", glyph, 16);
}

}  // namespace hm::app
