/*
 * Places, paints and handles the player bar in a single pass each frame. paint_player_bar copies
 * the current sound, has player_bar_layout turn the bar's rectangle into part rectangles, opens a
 * layer and runs the painters on its draw list. The painters share app.playback: they read it for
 * display and change it directly for volume and loop, or through the playback operations for the
 * rest. transport runs before the volume and the times because closing the player there skips
 * both. Optional parts of the layout tell the painters what a narrow bar leaves out.
 */
#include "app/library/player_bar.h"

#include <algorithm>
#include <cmath>

#include "app/library/sound_paint.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/toolkit/layers.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {
// Takes the left edge and the vertical centre, so parts of different heights line up on the bar's
// middle: box(282, 636, 42, 42) covers 282..324 by 615..657.
ImRect box(float x, float cy, float w, float h) {
    return ImRect(x, cy - h / 2, x + w, cy + h / 2);
}
}  // namespace

// Works inwards from both ends: title, previous, play and next are chained from the left, close,
// volume and loop from the right, and the times and waveform get what remains. With a 1200-point
// bar at x 0 and the 14-point inset, next ends at 358, loop starts at 1001 and the waveform runs
// from 416 to 943.
PlayerBarLayout player_bar_layout(const ImRect& bar, bool floating) {
    PlayerBarLayout l;
    const float bw = bar.GetWidth();
    const float cy = (bar.Min.y + bar.Max.y) / 2;
    l.gap = bw <= 1024 ? 10.0f : 14.0f;
    // A bar that starts in the window's top-left corner begins its content further in. A floating
    // bar at (12, 12) puts the title area at 12 + 94 - 7 = 99 instead of 19.
    const float inset = (bar.Min.x < 80 && bar.Min.y < 40) ? (floating ? 94.0f : 78.0f) : 14.0f;
    const float area_w = bw > 1024 ? 220.0f : 170.0f;
    l.title = ImRect(bar.Min.x + inset - 7, cy - 25, bar.Min.x + inset - 7 + area_w, cy + 25);
    l.tile = ImRect(l.title.Min.x + 6, cy - 21, l.title.Min.x + 48, cy + 21);
    l.previous = box(l.title.Max.x + 7 + l.gap, cy, 30, 30);
    l.play = box(l.previous.Min.x + 34, cy, 42, 42);
    l.next = box(l.play.Min.x + 46, cy, 30, 30);
    l.close = box(bar.Max.x - 14 - 30, cy, 30, 30);
    // The right-hand cursor leaves room between the close button and the
    // volume slider.
    float r = l.close.Min.x - 33;
    // Slider and icon are set together; volume_and_loop relies on that when it tests the slider
    // alone and then reads the icon.
    if (bw > 680) {
        const float w = bw > 900 ? 68.0f : 46.0f;
        l.volume_slider = ImRect(r - w, cy - 8, r, cy + 8);
        l.volume_icon = ImRect(r - w - 20, cy - 7, r - w - 6, cy + 7);
        r = r - w - 24;
    }
    l.loop = ImRect(r - 30, cy - 15, r, cy + 15);
    // Each time has a 34-point slot. The elapsed time ends at this edge and grows leftwards, the
    // total starts at its edge and grows rightwards, so both keep their distance from the waveform
    // as digits are added.
    l.elapsed_right = l.next.Max.x + l.gap + 34;
    if (bw > 680) {
        l.total_left = l.loop.Min.x - l.gap - 34;
        const ImRect seek(l.next.Max.x + l.gap + 44, cy - 15, *l.total_left - 10, cy + 15);
        // Also rejects a rectangle whose right edge fell left of its left edge. A 700-point bar at
        // x 0 leaves 358..469, 111 points; with the 94-point inset only 31 remain and there is no
        // waveform.
        if (seek.GetWidth() >= 60) l.seek = seek;
    }
    return l;
}

namespace {

// The bar's surface: a floating panel, or a band with its edge line.
void paint_bar_surface(const App& app, ImDrawList* dl, const ImRect& bar) {
    const Theme& theme = app.theme;
    const bool floating = theme.floating_layout;
    if (floating) {
        paint_surface_panel(dl, theme, bar, theme.surface_half, scaled_corner(theme, 18));
    } else {
        paint_surface_panel(dl, theme, bar, theme.surface_half, 0);
        // The line belongs on the edge that faces the rest of the window, and half a point inwards
        // keeps it within the bar.
        const bool top = app.settings.transport_position == "top";
        const float y = top ? bar.Max.y - 0.5f : bar.Min.y + 0.5f;
        paint_line(dl, ImVec2(bar.Min.x, y), ImVec2(bar.Max.x, y), white(0.062f));
    }
}

// Now playing: the tile with its visualiser, the name and the category; the
// title area reveals the file.
void now_playing(App& app, toolkit::UiContext& ui, ImDrawList* dl, const PlayerBarLayout& l,
                 const Sound& sound, float cy) {
    const Theme& theme = app.theme;
    const PlaybackState& pb = app.playback;
    Response title = interact(l.title, ImGui::GetID("title"), Sense::Click);
    const float th = fade(theme, child_id(title.id, "h"), title.hovered);
    if (th > 0) paint_rect(dl, l.title, white(0.045f * th), scaled_corner(theme, 12));
    attach_tooltip(title, sound.name + " — show in file manager");
    if (title.clicked) reveal_in_file_manager(sound.filepath);

    const float r11 = scaled_corner(theme, 11);
    auto tints = card_art_tints(theme.accent_rgb, app.settings.card_art, sound.category, sound.id,
                                app.settings.category_colors, theme.brightness);
    if (tints)
        fill_rounded_gradient(dl, l.tile, times(tints->first, 1.6f), times(tints->second, 1.4f), r11, 150);
    else
        paint_rect(dl, l.tile, white(0.06f), r11);
    stroke_rect(dl, l.tile, white(0.10f), r11);
    const ImVec2 tc = l.tile.GetCenter();
    if (!pb.playing) {
        paint_icon(dl, ImRect(tc.x - 8.5f, tc.y - 8.5f, tc.x + 8.5f, tc.y + 8.5f), "waveform", white(0.9f),
                   17);
    } else if (app.settings.visualizer == "bars") {
        // Each bar has its own sine speed, from 5 to 11.8 radians per second, so they don't move
        // in step. At level 1 the heights swing between about 18 and 28 points; at level 0 they
        // rest at 6.
        const float level = playback_level(app);
        const double t = ui.frame_time();
        for (int i = 0; i < 5; ++i) {
            const float x = tc.x + (i - 2) * 5.5f;
            const float h = std::min(
                level * 22 * (0.55f + 0.45f * (0.5f + 0.5f * float(std::sin(t * (1.7 * i + 5))))) + 6,
                l.tile.GetHeight() - 10);
            paint_rect(dl, ImRect(x - 1.5f, l.tile.Max.y - 6 - h, x + 1.5f, l.tile.Max.y - 6),
                       Color{235, 235, 235, 235}, 1);
        }
        // The heights depend on the frame time, so without another frame the bars would stand
        // still.
        ui.request_repaint();
    } else {
        paint_playing_bars(dl, ImRect(tc.x - 4.5f, tc.y - 5.5f, tc.x + 4.5f, tc.y + 5.5f), kWhite,
                           theme.speed);
    }
    const float tx = l.tile.Max.x + 11;
    paint_text_truncated(dl, sound.name, ui_font(FontFamily::Semibold, 13.5f), theme.text_1, tx, cy - 8.5f,
                         l.title.Max.x - tx - 7);
    paint_circle(
        dl, ImVec2(l.tile.Max.x + 14, cy + 9.5f), 3,
        category_color_or(theme.text_3, sound.category, app.settings.category_colors, theme.brightness));
    // The width is chosen so that category and name are cut at the same place, 7 points before the
    // title's right edge (22 + 7 = 29).
    paint_text_truncated(dl, sound.category, ui_font(FontFamily::Medium, 11.5f), theme.text_3,
                         l.tile.Max.x + 22, cy + 9.5f, l.title.Max.x - l.tile.Max.x - 29);
}

// Transport: previous, play (with the pulse), next and close; true when
// the player was closed.
bool transport(App& app, toolkit::UiContext& ui, ImDrawList* dl, const PlayerBarLayout& l) {
    const Theme& theme = app.theme;
    const PlaybackState& pb = app.playback;
    if (icon_button({.icon = "previous", .tooltip = "Previous sound"}, theme, l.previous,
                    ImGui::GetID("prev"))
            .clicked)
        play_neighbour(app, -1);

    Response play = interact(l.play, ImGui::GetID("play"), Sense::Click);
    const float ph = fade(theme, child_id(play.id, "h"), play.hovered);
    attach_tooltip(play, pb.playing ? "Pause (Space)" : "Play (Space)");
    const ImVec2 pc = l.play.GetCenter();
    const float rr = play_disc_radius(21, play.held, ph);
    const float level = playback_level(app);
    // The pulse is painted before the disc so that it lies behind it. At level 0.5 the filled
    // circle reaches 19 points beyond the disc and the ring 6. Below the threshold no further
    // frame is requested.
    if (app.settings.visualizer == "pulse" && level > 0.01f) {
        const Color c = theme.accent_bright() ? theme.accent : kWhite;
        paint_circle(dl, pc, rr + 10 + 18 * level, times(c, level * 0.35f * (theme.glow + 0.5f)));
        stroke_circle(dl, pc, rr + 3 + 6 * level, times(c, 0.45f * level), 1.5f);
        ui.request_repaint();
    }
    paint_play_disc(dl, theme, pc, rr, ph, {0.26f + 0.08f * ph, 4 + 8 * ph, 12 + 18 * ph}, theme.surface_base,
                    pb.playing);
    // Handled after the disc is painted, so the new icon appears on the next frame.
    if (play.clicked) toggle_playback(app);

    if (icon_button({.icon = "next", .tooltip = "Next sound"}, theme, l.next, ImGui::GetID("next")).clicked)
        play_neighbour(app, +1);

    if (icon_button({.icon = "close", .tooltip = "Stop and close player", .icon_size = 13.0f}, theme, l.close,
                    ImGui::GetID("close"))
            .clicked) {
        stop_playback(app);
        // The caller then paints nothing more from the playback state that stop_playback has just
        // changed.
        return true;
    }
    return false;
}

// Volume and loop.
void volume_and_loop(App& app, ImDrawList* dl, const PlayerBarLayout& l) {
    const Theme& theme = app.theme;
    PlaybackState& pb = app.playback;
    if (l.volume_slider) {
        // The slider call is given a width but no position, so ImGui's cursor has to be set first.
        ImGui::SetCursorScreenPos(l.volume_slider->Min);
        SliderResult v = slider(theme, "volume", pb.volume, 0, 1, 0.01f, l.volume_slider->GetWidth());
        if (v.changed) {
            // The level is kept twice: pb.volume feeds the slider and icon, and app.audio has to
            // be told separately. Changing one alone would let the display and the output
            // disagree.
            pb.volume = v.value;
            set_volume(app.audio, v.value);
        }
        paint_icon(dl, *l.volume_icon, pb.volume == 0 ? "volume-mute" : "volume", theme.text_4, 14);
    }
    if (icon_button({.icon = "loop",
                     .tooltip = pb.looping ? "Disable loop" : "Enable loop",
                     .icon_size = 14.0f,
                     .accent_tint = pb.looping},
                    theme, l.loop, ImGui::GetID("loop"))
            .clicked)
        pb.looping = !pb.looping;
}

// The elapsed and total times, and the waveform that seeks.
void times_and_seek(App& app, ImDrawList* dl, const PlayerBarLayout& l, const Sound& sound, float cy) {
    const Theme& theme = app.theme;
    const PlaybackState& pb = app.playback;
    const FontRef times_font = ui_font(FontFamily::Proportional, 11.5f);
    const std::string elapsed = format_duration(pb.position);
    paint_text(dl, elapsed, times_font, theme.text_2,
               ImVec2(l.elapsed_right - text_width(elapsed, times_font), cy - times_font.size / 2));
    if (l.total_left) {
        const std::string total = pb.duration > 0 ? format_duration(pb.duration) : "--:--";
        paint_text(dl, total, times_font, theme.text_3, ImVec2(*l.total_left, cy - times_font.size / 2));
    }
    if (l.seek) {
        const ImRect& w = *l.seek;
        // An unknown duration (0) leaves the waveform hoverable but takes no presses, since there
        // is no time to map a position to. The same test guards the division for the progress
        // below.
        const bool interactive = pb.duration > 0;
        Response seek = interactive ? interact(w, ImGui::GetID("seek"), Sense::ClickAndDrag)
                                    : interact(w, ImGui::GetID("seek"), Sense::Hover);
        if (seek.hovered) paint_rect(dl, w, white(0.035f), scaled_corner(theme, 8));
        WaveformParams params = sound_waveform_params(app, sound, {.unplayed = 1.15f});
        params.progress = pb.duration > 0 ? float(pb.position / pb.duration) : 0.0f;
        params.playhead = true;
        paint_waveform(dl, w, params);
        if (interactive) {
            if (seek.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            // Seeks where the press lands and wherever the pointer then
            // drags to; a press resting in place lets the sound play on.
            const ImGuiIO& io = ImGui::GetIO();
            ImGuiStorage* memory = ImGui::GetStateStorage();
            // Remembers across frames, in the window's storage, whether the waveform was held. The
            // old value must be read before the new one is written, or a press would never look
            // new.
            const ImGuiID held_key = child_id(seek.id, "held");
            // True on the first frame of a press. Testing clicked as well catches a press and
            // release within one frame, while a click reported on release after a longer hold
            // finds the flag still set and doesn't seek again.
            const bool pressed = (seek.held || seek.clicked) && !memory->GetBool(held_key, false);
            // Only horizontal movement counts, as the height has no effect on the time.
            const bool dragged = (seek.held || seek.dragging) && io.MouseDelta.x != 0;
            memory->SetBool(held_key, seek.held);
            const ImVec2 mouse = io.MousePos;
            // Clamped, so dragging past either end stays at the start or the end. For a waveform
            // from 100 to 500 and a 60-second sound, x 300 gives 0.5 and seeks to 30 s.
            if ((pressed || dragged) && ImGui::IsMousePosValid(&mouse))
                seek_to(app, std::clamp((mouse.x - w.Min.x) / w.GetWidth(), 0.0f, 1.0f) * pb.duration);
        }
    }
}

}  // namespace

void paint_player_bar(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    if (!app.playback.current || app.placement.player_bar.empty()) return;
    // The buttons in transport can replace or stop the current sound in mid-frame; with a copy,
    // the painters after them still have a valid one.
    const Sound sound = *app.playback.current;  // the frame's copy
    const Rect& p = app.placement.player_bar;
    const ImRect bar(p.left, p.top, p.right, p.bottom);
    const PlayerBarLayout l = player_bar_layout(bar, app.theme.floating_layout);
    const float cy = bar.GetCenter().y;

    toolkit::begin_layer(toolkit::Layer::PlayerBar, "player-bar", bar.Min, bar.GetSize());
    // Fetched after begin_layer so that it is the layer's own list. The clip pushed here replaces
    // the current one instead of narrowing it, which is what lets the glow leave the bar; it has
    // to be popped before the layer ends.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Glows and shadows spill 40 points over the bar, within the window.
    dl->PushClipRect(ImVec2(std::max(bar.Min.x - 40, 0.0f), std::max(bar.Min.y - 40, 0.0f)),
                     ImVec2(std::min(bar.Max.x + 40, frame.width), std::min(bar.Max.y + 40, frame.height)));
    paint_bar_surface(app, dl, bar);
    now_playing(app, ui, dl, l, sound, cy);
    if (!transport(app, ui, dl, l)) {
        volume_and_loop(app, dl, l);
        times_and_seek(app, dl, l, sound, cy);
    }
    dl->PopClipRect();
    toolkit::end_layer();
}

}  // namespace hm::app
