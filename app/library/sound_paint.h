// What the painters of one sound share: the sound's waveform in its tone and
// the round play / pause disc (cards, rows, the player bar, the detail panel
// and its trim), and the frame's record of one card or list row.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "app/shell/app.h"
#include "app/widgets/waveform.h"

namespace hm::app {

// How a sound's waveform is toned where it is drawn: the channels of its
// unplayed and played colours scaled by a factor each; `tinted` when card
// art tints the sound.
struct WaveformTone {
    float unplayed = 1;
    float played = 1;
    bool tinted = false;
};
// The painter's parameters for a sound's waveform (cards, rows, the player
// bar, the detail panel and its trim): its peaks, the style setting and its
// category's colours in the given tone, bars 2 wide with gaps of 1.5. The
// peaks are borrowed from the sound.
WaveformParams sound_waveform_params(const App& app, const Sound& sound, const WaveformTone& tone);

// The round play / pause button of the bar and of the detail panel. Its
// radius shrinks to 0.955 while held, else grows by 0.055 × hover.
float play_disc_radius(float radius, bool held, float hover);
struct DiscShadow {
    float opacity = 0, offset = 0, blur = 0;
};
// The disc at `centre`: the accent with its glow and a white glyph, or for
// a dark accent a disc in the first text colour with a `dark_glyph` glyph;
// "pause" while playing, else "play".
void paint_play_disc(ImDrawList* painter, const Theme& theme, ImVec2 centre, float radius, float hover,
                     const DiscShadow& shadow, Color dark_glyph, bool playing);

// What the painters of one sound's card or list row share in a frame: the
// page's state and theme, where it is drawn, the sound with its id, the fade
// of its entrance, and whether it is playing, selected or marked. Cards and
// rows add their own geometry and hover on top.
struct SoundPaint {
    // `index` is the sound's place in the shown list.
    SoundPaint(App& a, toolkit::UiContext& u, ImDrawList* d, const Sound& s, size_t index, ImGuiID i, float f)
        : app(a), ui(u), th(a.theme), st(a.settings), dl(d), sound(s), id(i), fade(f) {
        current = app.playback.current && app.playback.current->id == sound.id;
        playing = current && app.playback.playing;
        selected = app.library.selection.index && *app.library.selection.index == index;
        marked = app.library.selection.ids.count(sound.id) > 0;
    }
    App& app;
    toolkit::UiContext& ui;
    const Theme& th;
    const AppSettings& st;
    ImDrawList* dl;
    const Sound& sound;
    ImGuiID id;
    float fade;
    bool current = false, playing = false, selected = false, marked = false;

    // A colour faded with the entrance, and the accent's tint (a soft white
    // where the accent is too dark to tint with).
    Color F(Color k) const { return times(k, fade); }
    Color tint(float t) const { return tint_or_white(th.accent_rgb, th.brightness, t); }
};

}  // namespace hm::app
