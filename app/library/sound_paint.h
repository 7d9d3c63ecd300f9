// What the painters of one sound's card or list row share in a frame: the
// page's state and theme, where it is drawn, the sound with its id, the fade
// of its entrance, and whether it is playing, selected or marked. Cards and
// rows add their own geometry and hover on top.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "app/shell/app.h"

namespace hm::app {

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
