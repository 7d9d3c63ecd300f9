// The card grid: its geometry, the visible-rows body, one sound card, and
// the input that cards share with list rows.
//
// A card registers its three buttons before its own body, so in Dear ImGui
// (where the first item submitted takes the hover) the buttons win over the
// body they sit on; the card's own "hovered" is the pointer inside it.
#include <algorithm>
#include <cmath>

#include "app/library/context_menu.h"
#include "app/library/detail.h"
#include "app/library/hover_preview.h"
#include "app/library/library_page.h"
#include "app/library/sound_paint.h"
#include "app/shell/api.h"
#include "app/shell/page_frame.h"
#include "app/shell/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/entrance.h"
#include "app/widgets/icons.h"
#include "app/widgets/waveform.h"

namespace hm::app {

namespace {

// The kind's hash seeds the hash of the id, so the result follows the sound and not its place in
// the grid. Hover and reveal animations keyed on it therefore stay with the sound when the list is
// reordered.
ImGuiID item_id(const char* kind, int64_t id) {
    return ImHashData(&id, sizeof(id), ImHashStr(kind));
}

// A press that travelled past the drag threshold before its release was a
// drag (possibly handed to the desktop), not a click.
bool press_became_drag() {
    // The distance is the farthest the press has travelled, not where it is now, so a pointer that
    // wanders off and comes back still counts as a drag. Both sides are squared, which spares a
    // square root.
    const ImGuiIO& io = ImGui::GetIO();
    return io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
}

ImRect square(ImVec2 c, float half) {
    return ImRect(c.x - half, c.y - half, c.x + half, c.y + half);
}

// Returns the sound's own peaks when it isn't dancing and null when it has none. While dancing,
// the result points into the one buffer in app.library, which the next dancing call overwrites, so
// it has to be painted before then.
const std::vector<float>* dancing_peaks(App& app, const Sound& sound, float progress, bool dance) {
    if (!sound.waveform_data || sound.waveform_data->empty()) return nullptr;
    if (!dance) return &*sound.waveform_data;
    std::vector<float>& moved = app.library.dancing_peaks;
    const std::vector<float>& peaks = *sound.waveform_data;
    const float level = playback_level(app);
    const size_t n = peaks.size();
    moved.resize(n);
    const double t = app.frame_time;
    for (size_t i = 0; i < n; ++i) {
        const float x = float(i) / float(std::max<size_t>(n, 1)) - progress;
        // The swell is strongest at the playhead and falls off like a bell curve to a fifth. At
        // level 1 and the crest of the wave a bar at the playhead grows 2.3 times (1 + 1.3), while
        // one far away grows 1.26 times. At level 0 the peaks are unchanged.
        const float near = 0.2f + 0.8f * std::exp(-(x * 5) * (x * 5));
        const float wave = 0.5f + 0.5f * float(std::sin(9 * t + 0.55 * double(i)));
        moved[i] = peaks[i] * (1 + wave * 1.3f * level * near);
    }
    return &moved;
}

}  // namespace

// ---------------------------------------------------------------- geometry

bool cards_have_second_line(const AppSettings& s) {
    return s.show_tags_on_cards || s.show_category_badges;
}

GridGeometry grid_geometry(const Theme& theme, bool second_line, float width, size_t count) {
    GridGeometry g;
    g.gap = std::round(14 * theme.density);
    g.pad = page_side_margin(theme.density);
    const float inner = width - 2 * g.pad;
    // n cards need n widths and n - 1 gaps, so adding one gap to the inner width lets a plain
    // division count them. With inner 1000, card width 220 and gap 14 that is 1014 / 234, so 4
    // columns, and the leftover space widens each card to (1000 - 42) / 4 = 239.5. A very narrow
    // page still gets one column, which may be narrower than the theme's card width.
    g.columns = size_t(std::max(1.0f, std::floor((inner + g.gap) / (theme.card_width + g.gap))));
    g.card_width = (inner - g.gap * float(g.columns - 1)) / float(g.columns);
    // These heights belong with the fixed offsets in sound_card and card_name_and_details: the
    // artwork ends 100 below the card's top, the name is centred at 117 and the second line at
    // 137.
    g.card_height = second_line ? 154 : 136;
    // Rounds up, so 10 sounds in 4 columns take 3 rows and an empty list takes none.
    g.rows = (count + g.columns - 1) / g.columns;
    // The 6 is the space above the first row, which card_grid_body adds again when it places the
    // cards, so change both together. Gaps count only between rows, hence the guard that stops
    // rows - 1 from wrapping round at zero.
    g.content_height = g.pad + 6 + float(g.rows) * g.card_height + g.gap * float(g.rows > 0 ? g.rows - 1 : 0);
    return g;
}

// ---------------------------------------------------------------- shared input

ImVec2 pointer_or(ImVec2 fallback) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) ? p : fallback;
}

void open_sound_menu(App& app, const Sound& sound, ImVec2 anchor) {
    open_context_menu(app, sound, anchor);
}

void toggle_favorite(App& app, const Sound& sound) {
    api::set_favorite(app.backend, sound.id, !sound.is_favorite);
}

// The sparkle marks only the step to favourite; taking the mark away goes through without one.
void favorite_clicked(App& app, const Sound& sound, ImVec2 centre) {
    if (!sound.is_favorite) sparkle_burst(app, centre);
    toggle_favorite(app, sound);
}

// Runs from 0 to 1 over 1.6 seconds times the theme's speed, so at speed 1 a sound that arrived
// 0.8 seconds ago gives 0.5. The lower bound on the span avoids a division by zero when speed is
// 0, where the arrival is over almost at once. `arrived` has to be on the same clock as
// app.frame_time.
float arrival_progress(const App& app, double arrived) {
    const double span = std::max(1.6 * app.theme.speed, 0.001);
    return float(std::clamp((app.frame_time - arrived) / span, 0.0, 1.0));
}

// Expects the caller to have decided what hovering means and whether the pointer is on a button,
// since a press on a button must not also open the sound. The preview is told about hover or its
// absence on every call, not just when it changes.
void handle_card_input(App& app, const Response& r, const Sound& sound, size_t index, bool over_button) {
    if (r.hovered)
        hover_preview_hovered(app, sound.id);
    else
        hover_preview_left(app, sound.id);

    // A release after a long move is ignored, unless the drag is reported in the same frame as the
    // click. In that case the click wins and no drag out is armed, so one gesture never does both.
    const bool click = r.clicked && !over_button && (!press_became_drag() || r.drag_started);
    if (r.drag_started && !over_button && !click) arm_drag_out(app, sound.filepath);
    if (click) {
        app.library.selection.index = index;
        if (ImGui::GetIO().KeyShift) {
            // erase returns the number of ids removed, so zero means the sound wasn't marked and
            // gets added: shift-click toggles. Either kind of click moves selection.index, but
            // only a plain one opens the detail.
            if (!app.library.selection.ids.erase(sound.id)) app.library.selection.ids.insert(sound.id);
        } else {
            open_detail(app, sound);
        }
    }
    if (r.secondary_clicked) open_sound_menu(app, sound, pointer_or(r.rect.GetCenter()));
}

// ---------------------------------------------------------------- the card

namespace {

// What the painters of one card share in a frame.
struct Card : SoundPaint {
    using SoundPaint::SoundPaint;
    bool hovered = false;
    // v is h held to 0..1 and serves the colour mixes, while h itself drives the lift and the
    // strength of glows and shadows.
    float h = 0, v = 0, reveal = 0;  // hover (and its clamp) and the buttons' reveal
    ImRect c;                        // the card, lifted by the hover
    ImRect art;                      // the artwork area
    float corner = 0, art_corner = 0;
    std::optional<std::pair<Color, Color>> tints;
    std::string animation;  // the playing animation, "still" with motion off
    float level = 0, progress = 0;
};

FontRef pill_font() {
    return ui_font(FontFamily::Semibold, 10.5f);
}
// Both pills are 18 high, so the limit of 9 makes their ends fully round from a corner scale of 1
// upwards.
float pill_corner(const Theme& th) {
    return std::min(std::min(th.corner_scale * 9, 60.0f), 9.0f);
}

// "glow" has no shadow at rest and gains a faint one plus the accent glow with hover. "none" and
// "border" paint nothing here. Any other effect, an empty one included, keeps a shadow at rest
// whose alpha goes from 0.16 to 0.38 at full hover.
void card_hover_shadow(const Card& k) {
    const std::string& effect = k.st.card_hover_effect;
    if (effect == "glow") {
        paint_shadow(k.dl, k.c,
                     Color{0, 0, 0, uint8_t(std::round(std::clamp(k.h * 0.25f, 0.0f, 1.0f) * k.fade * 255))},
                     k.corner, 8, 30, 0);
        paint_accent_glow(k.dl, k.th, k.c, k.corner, k.h * k.fade);
    } else if (effect != "none" && effect != "border") {
        const float alpha = std::clamp(0.16f + 0.22f * k.h, 0.0f, 1.0f) * k.fade;
        paint_shadow(k.dl, k.c, Color{0, 0, 0, uint8_t(std::round(alpha * 255))}, k.corner, 6 + 6 * k.h,
                     16 + 14 * k.h, 0);
    }
}

// Only "breathe" follows the sound: its glow goes from 0.5 in silence to 2.1 at level 1, with a
// second halo that vanishes at level 0. The other animations, "still" among them, get a steady
// glow.
void card_playing_glow(const Card& k) {
    if (!k.playing) return;
    if (k.animation == "breathe") {
        paint_accent_glow(k.dl, k.th, k.c, k.corner, (0.5f + 1.6f * k.level) * k.fade);
        const Color base = k.th.accent_bright() ? opaque(k.th.accent_rgb) : kWhite;
        paint_shadow(k.dl, k.c, times(base, 0.25f * k.level * k.fade), k.corner, 0, 10 + 30 * k.level,
                     2 * k.level);
    } else {
        paint_accent_glow(k.dl, k.th, k.c, k.corner, 0.9f * k.fade);
    }
}

// The trace mark comes before the early return so that the selected card is recorded even while
// hover hides its ring. At a corner scale of 1 the ring's radius of 19 is the card's 16 plus the 3
// it stands outside, which keeps the curves parallel.
void card_focus_ring(const Card& k) {
    if (k.selected) toolkit::trace_mark("selected-sound", k.c.Min, k.c.Max);
    if (!k.selected || k.hovered) return;
    const ImRect& c = k.c;
    stroke_rect(k.dl, ImRect(c.Min.x - 3, c.Min.y - 3, c.Max.x + 3, c.Max.y + 3), k.F(k.tint(0.16f)),
                std::min(k.th.corner_scale * 19, 60.0f), 3);
}

// The card's fill in its style, its outline (by hover effect and state) and
// the highlight along its top.
void card_fill_and_outline(const Card& k) {
    const AppSettings& st = k.st;
    // The later assignments override the earlier ones, so playing beats selected or marked, and
    // those beat the hover effect.
    Color stroke = mix(white(0.06f), white(0.12f), k.v);
    if (st.card_hover_effect == "border") stroke = mix(white(0.06f), k.tint(0.5f), k.v);
    if (k.selected || k.marked) stroke = k.tint(0.45f);
    if (k.playing) stroke = k.tint(0.55f);

    if (st.card_style == "gradient")
        fill_rounded_gradient(k.dl, k.c, k.F(mix(k.th.surface_3, k.th.surface_4, k.v)), k.F(k.th.surface_2),
                              k.corner, 170);
    else if (st.card_style == "glass")
        paint_rect(k.dl, k.c, k.F(mix(white(0.045f), white(0.07f), k.v)), k.corner);
    else
        paint_rect(k.dl, k.c, k.F(mix(k.th.surface_2, k.th.surface_3, k.v)), k.corner);
    stroke_rect(k.dl, k.c, k.F(stroke), k.corner);
    // Keeps the highlight on the straight part of the top edge, clear of the rounded corners.
    const float inset = std::max(k.corner, 6.0f);
    paint_line(k.dl, ImVec2(k.c.Min.x + inset, k.c.Min.y + 1), ImVec2(k.c.Max.x - inset, k.c.Min.y + 1),
               k.F(white(0.06f + 0.04f * k.h)));
}

void card_marked_ring(const Card& k) {
    if (!k.marked) return;
    const ImRect& c = k.c;
    stroke_rect(k.dl, ImRect(c.Min.x + 1, c.Min.y + 1, c.Max.x - 1, c.Max.y - 1), k.F(k.tint(0.35f)),
                std::min(k.th.corner_scale * 15, 60.0f));
}

void card_arrival_ring(const Card& k) {
    auto it = k.app.library.fresh_sounds.find(k.sound.id);
    if (it == k.app.library.fresh_sounds.end()) return;
    // As the progress eases to 1 the ring moves out to 6 pixels, thins from 6 to 2 and fades from
    // 0.6 to nothing. At an eased value of 0.5 it stands 3 out, 4 thick, with alpha 0.3.
    const float t = arrival_progress(k.app, it->second);
    const float e = toolkit::ease_out(t);
    if (t < 1) {
        const float g = 6 * e;
        const ImRect& c = k.c;
        stroke_rect(k.dl, ImRect(c.Min.x - g, c.Min.y - g, c.Max.x + g, c.Max.y + g),
                    k.F(k.tint(0.6f * (1 - e))), k.corner + g, 2 + 4 * (1 - e));
        // Nothing else here would ask for the next frame without input, so the ring keeps itself
        // moving and stops asking once it has finished.
        k.ui.request_repaint();
    }
}

// The tinted artwork area, and the pointer's spotlight over the card.
void card_artwork(const Card& k) {
    const ImRect& A = k.art;
    const float a = k.art_corner;
    if (k.tints) {
        // Hover and playing add up: 1.35 for full hover, 1.3 for playing and 1.65 for both.
        const float m = 1 + 0.35f * k.h + (k.playing ? 0.3f : 0.0f);
        fill_rounded_gradient(k.dl, A, k.F(times(k.tints->first, m)), k.F(k.tints->second), a, 160);
        paint_clipped_glow(k.dl, k.F(times(k.tints->first, 0.7f)), A,
                           ImVec2(A.Min.x + 0.2f * A.GetWidth(), A.Min.y + 4), 0.55f * A.GetWidth(), a);
        fill_rounded_gradient(k.dl, A, kTransparent, k.F(Color{0, 0, 0, 71}), a, 180);
    } else {
        paint_rect(k.dl, A, k.F(Color{0, 0, 0, uint8_t(std::round(46 + 15 * k.v))}), a);
    }
    stroke_rect(k.dl, A, k.F(white(0.07f)), a);

    // The spotlight is clipped to the whole card, not just the artwork, and painted before the
    // waveform and text so that they stay on top of it.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (k.hovered && k.th.spotlight && ImGui::IsMousePosValid(&mouse))
        paint_clipped_glow(k.dl, k.F(white(0.07f * k.h)), k.c, mouse, 0.7f * k.c.GetWidth(), k.corner);
}

void card_waveform(const Card& k) {
    const ImRect& A = k.art;
    // Hover brings the waveform to full tone at once, because `hovered` flips before h has moved.
    // On leaving, the tone sinks gradually with h to 0.78.
    const float tone = k.fade * ((k.hovered || k.playing) ? 1.0f : 0.78f + 0.22f * k.h);
    const bool dance = k.animation == "dance" && k.playing;
    const ImRect wave(A.Min.x + 12, A.Min.y + 16, A.Max.x - 12, A.Max.y - 16);
    const std::vector<float>* peaks = dancing_peaks(k.app, k.sound, k.progress, dance);
    WaveformParams params = sound_waveform_params(
        k.app, k.sound, {.unplayed = tone, .played = tone, .tinted = k.tints.has_value()});
    // With no peaks the params stay as sound_waveform_params made them. A dancing result lives in
    // the shared buffer, so paint_waveform has to run before another card refills it.
    if (peaks) params.peaks = *peaks;
    params.progress = k.progress;
    paint_waveform(k.dl, wave, params);
    if (k.animation == "breathe" && k.playing && k.tints)
        paint_clipped_glow(k.dl, k.F(times(k.tints->first, 1.2f * k.level)), A, A.GetCenter(),
                           A.GetWidth() * (0.35f + 0.4f * k.level), k.art_corner);
}

void card_duration_pill(const Card& k) {
    const FontRef font = pill_font();
    const float corner = pill_corner(k.th);
    const std::string d = format_duration(k.sound.duration);
    const float w = text_width(d, font) + 12;
    // The right edge is fixed and the width comes from the text plus 6 on either side, so a longer
    // duration grows to the left.
    const ImRect pill(k.art.Max.x - 6 - w, k.art.Max.y - 24, k.art.Max.x - 6, k.art.Max.y - 6);
    paint_rect(k.dl, pill, k.F(Color{0, 0, 0, 115}), corner);
    stroke_rect(k.dl, pill, k.F(white(0.10f)), corner);
    paint_text(k.dl, d, font, k.F(white(0.9f)), ImVec2(pill.Min.x + 6, pill.GetCenter().y - font.size / 2));
}

// Depends on `current` and not on `playing`. The track is inset by part of the artwork's radius to
// keep its ends inside the rounded corners.
void card_progress_strip(const Card& k) {
    if (!k.current || k.app.playback.duration <= 0) return;
    const ImRect& A = k.art;
    const ImRect track(A.Min.x + 0.6f * k.art_corner, A.Max.y - 3, A.Max.x - 0.6f * k.art_corner,
                       A.Max.y - 1);
    paint_rect(k.dl, track, k.F(white(0.12f)), 1);
    const ImRect done(track.Min.x, track.Min.y,
                      track.Min.x + std::clamp(k.progress, 0.0f, 1.0f) * track.GetWidth(), track.Max.y);
    if (done.GetWidth() > 0) {
        if (k.th.accent_bright())
            fill_accent(k.dl, k.th, done, 1, k.fade);
        else
            paint_rect(k.dl, done, k.F(kWhite), 1);
    }
}

// The name, and the second line with the category badge and two tags.
// Without a second line the playing bars sit before the name, so they stay
// inside the shorter card.
void card_name_and_details(const Card& k) {
    const Theme& th = k.th;
    const AppSettings& st = k.st;
    const float L = k.c.Min.x, R = k.c.Max.x;
    const bool second_line = cards_have_second_line(st);
    const Color bars_colour = k.F(th.accent_bright() ? th.accent : th.text_1);
    float name_x = L + 13;
    const float name_y = k.art.Max.y + 17;
    if (k.playing && !second_line) {
        paint_playing_bars(k.dl, ImRect(name_x, name_y - 5.5f, name_x + 9, name_y + 5.5f), bars_colour,
                           th.speed);
        name_x += 16;
    }
    // The 26 is a margin of 13 on both sides, and whatever the bars pushed the name along (16, or
    // nothing) comes off the width too, so the right margin stays the same.
    paint_text_truncated(k.dl, k.sound.name, ui_font(FontFamily::Semibold, 13.5f), k.F(th.text_1), name_x,
                         name_y, k.c.GetWidth() - 26 - (name_x - (L + 13)));
    if (!second_line) return;
    float lx = L + 13;
    const float y = k.art.Max.y + 37;
    if (k.playing) {
        paint_playing_bars(k.dl, ImRect(lx, y - 5.5f, lx + 9, y + 5.5f), bars_colour, th.speed);
        lx += 16;
    }
    if (st.show_category_badges) {
        const FontRef font = pill_font();
        const float corner = pill_corner(th);
        const Color kc = category_color_or(th.text_3, k.sound.category, st.category_colors, th.brightness);
        const float w = text_width(k.sound.category, font);
        // The badge is the text plus 22, so limiting the text to R - 60 - lx ends the badge at R -
        // 38 at the latest, clear of the actions button that begins at R - 34. For example, with
        // lx 13 and R 240 the text may take 167; a 40 wide name gives a 62 wide badge and the tags
        // start at 82.
        const float m = std::max(0.0f, std::min(w, R - 60 - lx));
        const ImRect badge(lx, y - 9, lx + m + 22, y + 9);
        paint_rect(k.dl, badge, k.F(times(kc, 0.16f)), corner);
        paint_circle(k.dl, ImVec2(lx + 8.5f, y), 3, k.F(kc));
        paint_text_truncated(k.dl, k.sound.category, font, k.F(mix(kc, th.text_1, 0.55f)), lx + 15, y, m + 1);
        lx = badge.Max.x + 7;
    }
    if (st.show_tags_on_cards && !k.sound.tags.empty()) {
        std::string tags = k.sound.tags[0];
        if (k.sound.tags.size() > 1) tags += " · " + k.sound.tags[1];
        paint_text_truncated(k.dl, tags, ui_font(FontFamily::Proportional, 11), k.F(th.text_4), lx, y,
                             std::max(R - 38 - lx, 0.0f));
    }
}

void card_favourite_button(const Card& k, Response& fav, const ImRect& rect) {
    const Theme& th = k.th;
    // A favourite keeps its heart in full view, while an empty heart appears only with the reveal.
    // The button is registered either way, so the click below also asks for f > 0 to ignore a
    // heart that isn't showing.
    const float f = k.sound.is_favorite ? 1.0f : k.reveal;
    attach_tooltip(fav, k.sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    if (f > 0) {
        const float q = ::hm::app::fade(th, child_id(k.id, "favh"), fav.hovered);
        const ImVec2 fc = rect.GetCenter();
        paint_circle(
            k.dl, fc, 13,
            k.F(Color{0, 0, 0, uint8_t(std::round(std::clamp(f * (0.3f + 0.2f * q), 0.0f, 1.0f) * 255))}));
        if (k.sound.is_favorite) {
            paint_radial_glow(k.dl, k.F(times(th.scaled(with_alpha(rgb_hex(0xFF9F0A), 0.25f)), f)), fc, 16);
            paint_icon(k.dl, rect, "heart-solid", times(th.scaled(hex(0xFF9F0A)), f * k.fade), 14);
        } else {
            paint_icon(k.dl, rect, "heart", times(mix(white(0.7f), kWhite, q), f * k.fade), 14);
        }
        if (fav.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (fav.clicked && f > 0) favorite_clicked(k.app, k.sound, rect.GetCenter());
}

void card_actions_button(const Card& k, Response& more, const ImRect& rect) {
    attach_tooltip(more, "Actions");
    if (k.reveal > 0) {
        const float q = ::hm::app::fade(k.th, child_id(k.id, "moreh"), more.hovered);
        paint_rect(k.dl, rect, k.F(white(k.reveal * q * 0.08f)),
                   std::min(std::min(k.th.corner_scale * 13, 60.0f), 13.0f));
        paint_icon(k.dl, rect, "more", times(mix(k.th.text_3, k.th.text_1, q), k.reveal * k.fade), 15);
        if (more.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The button's own click hangs the menu 4 below it, while a secondary click opens it at the
    // pointer.
    if (more.clicked && k.reveal > 0) open_sound_menu(k.app, k.sound, ImVec2(rect.Min.x, rect.Max.y + 4));
}

// The round play button in the middle of the artwork: shown while playing
// or revealed, `pv` of the way.
void card_play_button(const Card& k, Response& play, const ImRect& rect, float pv, float rho) {
    const Theme& th = k.th;
    attach_tooltip(play, k.playing ? "Pause" : "Play");
    if (pv > 0) {
        const float q =
            toolkit::animate_bool(child_id(k.id, "playh"), play.hovered, std::max(th.speed * 0.16, 0.0001));
        // Only the painted disc grows with hover, by up to 6 percent, so 21 becomes 22.26. The hit
        // area keeps the size the caller gave it.
        const float rr = rho * (1 + 0.06f * q);
        const ImVec2 pc = rect.GetCenter();
        // pv is 1 whenever the sound plays, so the accent disc needs no pv factor; the dark disc
        // below fades in with it.
        if (k.playing && th.accent_bright()) {
            paint_accent_glow(k.dl, th, square(pc, rr), rr, 1.0f * k.fade);
            paint_accent_dot(k.dl, th, pc, rr);
        } else {
            paint_shadow(k.dl, square(pc, rr),
                         Color{0, 0, 0, uint8_t(std::round(std::min(1.0f, 0.35f * pv) * k.fade * 255))}, rr,
                         6, 18, 0);
            paint_circle(
                k.dl, pc, rr,
                k.F(times(mix(with_alpha(rgb_hex(0x0C0D12), 0.62f), with_alpha(rgb_hex(0x14161E), 0.82f), q),
                          pv)));
        }
        stroke_circle(k.dl, pc, rr - 0.5f, k.F(white(pv * (0.18f + 0.12f * q))), 1);
        paint_icon(k.dl, rect, k.playing ? "pause" : "play", k.F(white(pv)), 15);
        if (play.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (play.clicked) play_from_list(k.app, k.sound);
}

}  // namespace

// Works in a fixed order: hover state, geometry, hit areas, the values the painters read, painting
// from back to front, and input last. The painters only read `k`, so each field must be set before
// the first of them runs. `rest` is the card's place without the lift.
void sound_card(App& app, toolkit::UiContext& ui, const ImRect& rest, const Sound& sound, size_t index,
                float fade) {
    const Theme& th = app.theme;
    const AppSettings& st = app.settings;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int mark = layer_shape_count(dl);

    const ImGuiID id = item_id("card", sound.id);
    Card k(app, ui, dl, sound, index, id, fade);
    // Tested against the resting place, so the lift can't carry the card out from under the
    // pointer and make the hover flicker. A held card counts as hovered even when the pointer has
    // left it.
    const bool inside = pointer_inside(rest);
    const bool was_held = GImGui->ActiveId == id;
    k.hovered = inside || was_held;
    k.h = toolkit::animate_bool(child_id(id, "h"), k.hovered, toolkit::short_fade_seconds(th.speed));
    k.v = std::clamp(k.h, 0.0f, 1.0f);
    k.reveal = toolkit::animate_bool(child_id(id, "reveal"), k.hovered || k.selected,
                                     std::max(th.speed * 0.16, 0.0001));
    const float slide = 2 * (1 - k.reveal);

    // Lift by hover; a press scales about the centre instead (applied to the
    // painted shapes at the end).
    const bool lift_effect = st.card_hover_effect == "lift" || st.card_hover_effect.empty();
    const bool pressed_look = was_held && !ImGui::IsMouseDragging(0);
    // No lift while pressed, so that it doesn't mix with the press scaling.
    const float lift = (lift_effect && !pressed_look) ? k.h * (th.card_hover_lift - 1) : 0.0f;
    k.c = ImRect(rest.Min.x, rest.Min.y + lift, rest.Max.x, rest.Max.y + lift);
    const float L = k.c.Min.x, T = k.c.Min.y, R = k.c.Max.x, B = k.c.Max.y;
    k.corner = std::min(th.corner_scale * 16, 60.0f);
    k.art = ImRect(L + 6, T + 6, R - 6, T + 100);
    // Six less than the card's radius matches the artwork's inset of 6: at scale 1, 16 gives 10.
    // For small scales the other term takes over, so at 0.3 the card has 4.8 and the artwork 1.2
    // instead of a negative radius.
    k.art_corner = std::max(k.corner - 6, std::min(std::min(th.corner_scale * 4, 60.0f), k.corner));

    // Buttons first, so they take the hover from the body.
    const ImRect fav_rect(L + 12, T + 12 - slide, L + 38, T + 38 - slide);
    const ImRect more_rect(R - 34, B - 34 + slide, R - 8, B - 8 + slide);
    const float pv = k.playing ? 1.0f : k.reveal;
    const float rho = 21 * (0.86f + 0.14f * pv);
    const ImRect play_rect = square(k.art.GetCenter(), rho);
    Response fav = interact(fav_rect, child_id(id, "fav"), Sense::Click);
    Response more = interact(more_rect, child_id(id, "more"), Sense::Click);
    Response play = interact(play_rect, child_id(id, "play"), Sense::Click);
    Response body = interact(rest, id, Sense::ClickAndDrag);
    // The buttons take the hover from the body, so it is replaced with the card's own. Otherwise
    // moving onto a button would tell the hover preview that the pointer had left.
    body.hovered = k.hovered;
    const bool over_button = fav.hovered || more.hovered || play.hovered;

    // "still" matches none of the names the painters test for, so with speed 0 the waveform
    // neither dances nor breathes.
    k.animation = th.speed > 0 ? st.playing_animation : "still";
    k.level = k.playing ? playback_level(app) : 0.0f;
    k.tints = card_art_tints(th.accent_rgb, st.card_art, sound.category, sound.id, st.category_colors,
                             th.brightness);
    k.progress = (k.current && app.playback.duration > 0)
                     ? float(app.playback.position / app.playback.duration)
                     : 0.0f;

    card_hover_shadow(k);
    card_playing_glow(k);
    card_focus_ring(k);
    card_fill_and_outline(k);
    card_marked_ring(k);
    card_arrival_ring(k);
    card_artwork(k);
    card_waveform(k);
    card_duration_pill(k);
    card_progress_strip(k);
    card_name_and_details(k);
    card_favourite_button(k, fav, fav_rect);
    card_actions_button(k, more, more_rect);
    card_play_button(k, play, play_rect, pv, rho);

    // A secondary click on any button opens the menu at the pointer.
    if (fav.secondary_clicked || more.secondary_clicked || play.secondary_clicked)
        open_sound_menu(app, sound, pointer_or(rest.GetCenter()));
    handle_card_input(app, body, sound, index, over_button);

    if (pressed_look) {
        const ImVec2 centre = k.c.GetCenter();
        const float s = th.press_scale;
        // Scaling by s and then shifting by centre * (1 - s) leaves the centre where it was: with
        // s 0.9 and centre 100, 90 + 10 is 100 again. `mark` was taken before any painting, so the
        // whole card moves together.
        transform_shapes_since(dl, mark, s, ImVec2(centre.x * (1 - s), centre.y * (1 - s)));
    }
}

// ---------------------------------------------------------------- the grid body

void card_grid_body(App& app, toolkit::UiContext& ui, const GridGeometry& g, const ImRect& content,
                    const ImRect& viewport) {
    if (g.rows == 0 || app.library.sounds.empty()) return;
    const float pitch = g.card_height + g.gap;
    // The viewport in the content's own coordinates. With a pitch of 168, a top of 400 and a
    // bottom of 1000 give rows 2 to 6, the last being one spare row below the edge. Negative
    // values are raised to 0 before they become unsigned.
    const float top = viewport.Min.y - content.Min.y, bottom = viewport.Max.y - content.Min.y;
    const size_t first = size_t(std::max(std::floor((top - 6) / pitch), 0.0f));
    const size_t end = std::min(g.rows, size_t(std::max(std::ceil((bottom - 6) / pitch) + 1, 0.0f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t r = first; r < end; ++r) {
        for (size_t c = 0; c < g.columns; ++c) {
            const size_t index = r * g.columns + c;
            // Ends the last, partly filled row, and also guards against a geometry that was
            // computed for more sounds than the list now holds. Indices only rise, so nothing
            // after this one could be valid.
            if (index >= app.library.sounds.size()) return;
            const float left = content.Min.x + g.pad + (g.card_width + g.gap) * float(c);
            const float y = content.Min.y + pitch * float(r) + 6;
            const ImRect rect(left, y, left + g.card_width, y + g.card_height);
            // The slot counts from the first visible row, so it reflects the place on screen and
            // not how far the page is scrolled.
            const EntrancePose pose =
                card_entrance(app, app.library.sounds[index].id, (r - first) * g.columns + c, g.columns, 10);
            const int mark = layer_shape_count(dl);
            sound_card(app, ui, rect, app.library.sounds[index], index, pose.opacity);
            const ImVec2 centre = rect.GetCenter();
            const float s = pose.scale;
            // Applied after sound_card has done its own press scaling, so a pressed card that is
            // still entering gets both. The hit areas stay at `rect`, since only painted shapes
            // are transformed.
            transform_shapes_since(dl, mark, s,
                                   ImVec2(centre.x * (1 - s) + pose.x, centre.y * (1 - s) + pose.y));
        }
    }
}

}  // namespace hm::app
