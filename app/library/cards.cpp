// The card grid: its geometry, the visible-rows body, one sound card, and
// the input that cards share with list rows.
//
// A card registers its three buttons before its own body, so in Dear ImGui
// (where the first item submitted takes the hover) the buttons win over the
// body they sit on; the card's own "hovered" is the pointer inside it.
#include <algorithm>
#include <cmath>

#include "app/widgets/entrance.h"
#include "app/widgets/icons.h"
#include "app/widgets/waveform.h"
#include "app/library/context_menu.h"
#include "app/library/detail.h"
#include "app/library/library.h"
#include "app/library/playback.h"
#include "app/toolkit/anim.h"

namespace hm::app {

namespace {

ImGuiID item_id(const char* kind, int64_t id) {
    return ImHashData(&id, sizeof(id), ImHashStr(kind));
}

// A press that travelled past the drag threshold before its release was a
// drag (possibly handed to the desktop), not a click.
bool press_became_drag() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
}

ImRect square(ImVec2 c, float half) { return ImRect(c.x - half, c.y - half, c.x + half, c.y + half); }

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
        const float near = 0.2f + 0.8f * std::exp(-(x * 5) * (x * 5));
        const float wave = 0.5f + 0.5f * float(std::sin(9 * t + 0.55 * double(i)));
        moved[i] = peaks[i] * (1 + wave * 1.3f * level * near);
    }
    return &moved;
}

}  // namespace

// ---------------------------------------------------------------- geometry

bool cards_have_second_line(const AppSettings& s) { return s.show_tags_on_cards || s.show_category_badges; }

GridGeometry grid_geometry(const Theme& theme, bool second_line, float width, size_t count) {
    GridGeometry g;
    g.gap = std::round(14 * theme.density);
    g.pad = std::max(std::round(20 * theme.density), 14.0f);
    const float inner = width - 2 * g.pad;
    g.columns = size_t(std::max(1.0f, std::floor((inner + g.gap) / (theme.card_width + g.gap))));
    g.card_width = (inner - g.gap * float(g.columns - 1)) / float(g.columns);
    g.card_height = second_line ? 154 : 136;
    g.rows = (count + g.columns - 1) / g.columns;
    g.content_height = g.pad + 6 + float(g.rows) * g.card_height + g.gap * float(g.rows > 0 ? g.rows - 1 : 0);
    return g;
}

// ---------------------------------------------------------------- shared input

ImVec2 pointer_or(ImVec2 fallback) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) ? p : fallback;
}

void open_sound_menu(App& app, const Sound& sound, ImVec2 anchor) { open_context_menu(app, sound, anchor); }

void favorite_clicked(App& app, const Sound& sound, ImVec2 centre) {
    if (!sound.is_favorite && app.settings.celebrations && app.theme.speed > 0)
        sparkle_burst(app.particles, app.particle_seed, app.frame_time, centre.x, centre.y);
    toggle_favorite(app, sound);
}

float arrival_progress(const App& app, double arrived) {
    const double span = std::max(1.6 * app.theme.speed, 0.001);
    return float(std::clamp((app.frame_time - arrived) / span, 0.0, 1.0));
}

void handle_card_input(App& app, const Response& r, const Sound& sound, size_t index, bool over_button) {
    if (r.hovered) hover_preview_hovered(app, sound.id);
    else hover_preview_left(app, sound.id);

    const bool click = r.clicked && !over_button && (!press_became_drag() || r.drag_started);
    if (r.drag_started && !over_button && !click) app.drag_out.pending_path = sound.filepath;
    if (click) {
        app.selected_index = index;
        if (ImGui::GetIO().KeyShift) {
            if (!app.library.selected_ids.erase(sound.id)) app.library.selected_ids.insert(sound.id);
        } else {
            open_detail_panel(app, sound);
        }
    }
    if (r.secondary_clicked) open_sound_menu(app, sound, pointer_or(r.rect.GetCenter()));
}

// ---------------------------------------------------------------- the card

void sound_card(App& app, toolkit::UiContext& ui, const ImRect& rest, const Sound& sound, size_t index, float fade) {
    const Theme& th = app.theme;
    const AppSettings& st = app.settings;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int mark = layer_shape_count(dl);
    auto F = [fade](Color c) { return times(c, fade); };
    auto tint = [&](float t) { return tint_or_white(th.accent_rgb, th.brightness, t); };

    const ImGuiID id = item_id("card", sound.id);
    const bool inside = pointer_inside(rest);
    const bool was_held = GImGui->ActiveId == id;
    const bool current = app.playback.current && app.playback.current->id == sound.id;
    const bool playing = current && app.playback.playing;
    const bool selected = app.selected_index && *app.selected_index == index;
    const bool marked = app.library.selected_ids.count(sound.id) > 0;
    const bool hovered = inside || was_held;
    const float h = toolkit::animate_bool(child_id(id, "h"), hovered, std::max(th.speed * 0.18, 0.0001));
    const float v = std::clamp(h, 0.0f, 1.0f);
    const float reveal = toolkit::animate_bool(child_id(id, "reveal"), hovered || selected,
                                               std::max(th.speed * 0.16, 0.0001));
    const float slide = 2 * (1 - reveal);

    // Lift by hover; a press scales about the centre instead (applied to the
    // painted shapes at the end).
    const bool lift_effect = st.card_hover_effect == "lift" || st.card_hover_effect.empty();
    const bool pressed_look = was_held && !ImGui::IsMouseDragging(0);
    const float lift = (lift_effect && !pressed_look) ? h * (th.card_hover_lift - 1) : 0.0f;
    const ImRect c(rest.Min.x, rest.Min.y + lift, rest.Max.x, rest.Max.y + lift);
    const float L = c.Min.x, T = c.Min.y, R = c.Max.x, B = c.Max.y;
    const float x = std::min(th.corner_scale * 16, 60.0f);
    const ImRect A(L + 6, T + 6, R - 6, T + 100);
    const float a = std::max(x - 6, std::min(std::min(th.corner_scale * 4, 60.0f), x));

    // Buttons first, so they take the hover from the body.
    const ImRect fav_rect(L + 12, T + 12 - slide, L + 38, T + 38 - slide);
    const ImRect more_rect(R - 34, B - 34 + slide, R - 8, B - 8 + slide);
    const float pv = playing ? 1.0f : reveal;
    const float rho = 21 * (0.86f + 0.14f * pv);
    const ImRect play_rect = square(A.GetCenter(), rho);
    Response fav = interact(fav_rect, child_id(id, "fav"), Sense::Click);
    Response more = interact(more_rect, child_id(id, "more"), Sense::Click);
    Response play = interact(play_rect, child_id(id, "play"), Sense::Click);
    Response body = interact(rest, id, Sense::ClickAndDrag);
    body.hovered = hovered;
    const bool over_button = fav.hovered || more.hovered || play.hovered;

    // 1. stroke colour
    Color stroke = mix(white(0.06f), white(0.12f), v);
    if (st.card_hover_effect == "border") stroke = mix(white(0.06f), tint(0.5f), v);
    if (selected || marked) stroke = tint(0.45f);
    if (playing) stroke = tint(0.55f);

    // 2. hover shadow
    if (st.card_hover_effect == "glow") {
        paint_shadow(dl, c, Color{0, 0, 0, uint8_t(std::round(std::clamp(h * 0.25f, 0.0f, 1.0f) * fade * 255))}, x, 8,
                     30, 0);
        paint_accent_glow(dl, th, c, x, h * fade);
    } else if (st.card_hover_effect != "none" && st.card_hover_effect != "border") {
        const float alpha = std::clamp(0.16f + 0.22f * h, 0.0f, 1.0f) * fade;
        paint_shadow(dl, c, Color{0, 0, 0, uint8_t(std::round(alpha * 255))}, x, 6 + 6 * h, 16 + 14 * h, 0);
    }

    // 3. playing animation
    const std::string animation = th.speed > 0 ? st.playing_animation : "still";
    const float level = playing ? playback_level(app) : 0.0f;
    if (playing) {
        if (animation == "breathe") {
            paint_accent_glow(dl, th, c, x, (0.5f + 1.6f * level) * fade);
            const Color base = th.accent_bright() ? opaque(th.accent_rgb) : kWhite;
            paint_shadow(dl, c, times(base, 0.25f * level * fade), x, 0, 10 + 30 * level, 2 * level);
        } else {
            paint_accent_glow(dl, th, c, x, 0.9f * fade);
        }
    }

    // 4. focus ring
    if (selected && !hovered)
        stroke_rect(dl, ImRect(L - 3, T - 3, R + 3, B + 3), F(tint(0.16f)), std::min(th.corner_scale * 19, 60.0f), 3);

    // 5, 6, 7. fill, outline, top highlight
    if (st.card_style == "gradient")
        fill_rounded_gradient(dl, c, F(mix(th.surface_4, th.surface_half, v)), F(th.surface_3), x, 170);
    else if (st.card_style == "glass")
        paint_rect(dl, c, F(mix(white(0.045f), white(0.07f), v)), x);
    else
        paint_rect(dl, c, F(mix(th.surface_3, th.surface_4, v)), x);
    stroke_rect(dl, c, F(stroke), x);
    const float inset = std::max(x, 6.0f);
    paint_line(dl, ImVec2(L + inset, T + 1), ImVec2(R - inset, T + 1), F(white(0.06f + 0.04f * h)));

    // 8. marked
    if (marked)
        stroke_rect(dl, ImRect(L + 1, T + 1, R - 1, B - 1), F(tint(0.35f)), std::min(th.corner_scale * 15, 60.0f));

    // 9. arrival ring
    if (auto it = app.fresh_sounds.find(sound.id); it != app.fresh_sounds.end()) {
        const float t = arrival_progress(app, it->second);
        const float e = cubic_bezier_ease(0.16f, 1, 0.3f, t);
        if (t < 1) {
            const float g = 6 * e;
            stroke_rect(dl, ImRect(L - g, T - g, R + g, B + g), F(tint(0.6f * (1 - e))), x + g, 2 + 4 * (1 - e));
            ui.request_repaint();
        }
    }

    // 10. artwork
    const auto tints = card_art_tints(th.accent_rgb, st.card_art, sound.category, sound.id, st.category_colors,
                                      th.brightness);
    if (tints) {
        const float k = 1 + 0.35f * h + (playing ? 0.3f : 0.0f);
        fill_rounded_gradient(dl, A, F(times(tints->first, k)), F(tints->second), a, 160);
        paint_clipped_glow(dl, F(times(tints->first, 0.7f)), A, ImVec2(A.Min.x + 0.2f * A.GetWidth(), A.Min.y + 4),
                           0.55f * A.GetWidth(), a);
        fill_rounded_gradient(dl, A, kTransparent, F(Color{0, 0, 0, 71}), a, 180);
    } else {
        paint_rect(dl, A, F(Color{0, 0, 0, uint8_t(std::round(46 + 15 * v))}), a);
    }
    stroke_rect(dl, A, F(white(0.07f)), a);

    // 11. spotlight
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (hovered && th.spotlight && ImGui::IsMousePosValid(&mouse))
        paint_clipped_glow(dl, F(white(0.07f * h)), c, mouse, 0.7f * c.GetWidth(), x);

    // 12. waveform
    const float progress = (current && app.playback.duration > 0)
                               ? float(app.playback.position / app.playback.duration) : 0.0f;
    {
        const float k = fade * ((hovered || playing) ? 1.0f : 0.78f + 0.22f * h);
        const bool dance = animation == "dance" && playing;
        const ImRect wave(A.Min.x + 12, A.Min.y + 16, A.Max.x - 12, A.Max.y - 16);
        const std::vector<float>* peaks = dancing_peaks(app, sound, progress, dance);
        WaveformParams params =
            sound_waveform_params(app, sound, {.unplayed = k, .played = k, .tinted = tints.has_value()});
        if (peaks) params.peaks = *peaks;
        params.progress = progress;
        paint_waveform(dl, wave, params);
        if (animation == "breathe" && playing && tints)
            paint_clipped_glow(dl, F(times(tints->first, 1.2f * level)), A, A.GetCenter(),
                               A.GetWidth() * (0.35f + 0.4f * level), a);
    }

    // 13. duration pill
    const FontRef pill_font = ui_font(FontFamily::Semibold, 10.5f);
    const float pill_corner = std::min(std::min(th.corner_scale * 9, 60.0f), 9.0f);
    {
        const std::string d = format_duration(sound.duration);
        const float w = text_width(d, pill_font) + 12;
        const ImRect pill(A.Max.x - 6 - w, A.Max.y - 24, A.Max.x - 6, A.Max.y - 6);
        paint_rect(dl, pill, F(Color{0, 0, 0, 115}), pill_corner);
        stroke_rect(dl, pill, F(white(0.10f)), pill_corner);
        paint_text(dl, d, pill_font, F(white(0.9f)), ImVec2(pill.Min.x + 6, pill.GetCenter().y - pill_font.size / 2));
    }

    // 14. progress strip
    if (current && app.playback.duration > 0) {
        const ImRect track(A.Min.x + 0.6f * a, A.Max.y - 3, A.Max.x - 0.6f * a, A.Max.y - 1);
        paint_rect(dl, track, F(white(0.12f)), 1);
        const ImRect done(track.Min.x, track.Min.y, track.Min.x + std::clamp(progress, 0.0f, 1.0f) * track.GetWidth(),
                          track.Max.y);
        if (done.GetWidth() > 0) {
            if (th.accent_bright()) fill_accent(dl, th, done, 1, fade);
            else paint_rect(dl, done, F(kWhite), 1);
        }
    }

    // 15, 16. name and the second line. Without a second line the playing
    // bars sit before the name, so they stay inside the shorter card.
    const bool second_line = cards_have_second_line(st);
    const Color bars_colour = F(th.accent_bright() ? th.accent : th.text_1);
    float name_x = L + 13;
    const float name_y = A.Max.y + 17;
    if (playing && !second_line) {
        paint_playing_bars(dl, ImRect(name_x, name_y - 5.5f, name_x + 9, name_y + 5.5f), bars_colour, th.speed);
        name_x += 16;
    }
    paint_text_truncated(dl, sound.name, ui_font(FontFamily::Semibold, 13.5f), F(th.text_1), name_x, name_y,
                         c.GetWidth() - 26 - (name_x - (L + 13)));
    if (second_line) {
        float lx = L + 13;
        const float y = A.Max.y + 37;
        if (playing) {
            paint_playing_bars(dl, ImRect(lx, y - 5.5f, lx + 9, y + 5.5f), bars_colour, th.speed);
            lx += 16;
        }
        if (st.show_category_badges) {
            const Color k = category_color_or(th.text_3, sound.category, st.category_colors, th.brightness);
            const float w = text_width(sound.category, pill_font);
            const float m = std::max(0.0f, std::min(w, R - 60 - lx));
            const ImRect badge(lx, y - 9, lx + m + 22, y + 9);
            paint_rect(dl, badge, F(times(k, 0.16f)), pill_corner);
            paint_circle(dl, ImVec2(lx + 8.5f, y), 3, F(k));
            paint_text_truncated(dl, sound.category, pill_font, F(mix(k, th.text_1, 0.55f)), lx + 15, y, m + 1);
            lx = badge.Max.x + 7;
        }
        if (st.show_tags_on_cards && !sound.tags.empty()) {
            std::string tags = sound.tags[0];
            if (sound.tags.size() > 1) tags += " · " + sound.tags[1];
            paint_text_truncated(dl, tags, ui_font(FontFamily::Proportional, 11), F(th.text_4), lx, y,
                                 std::max(R - 38 - lx, 0.0f));
        }
    }

    // 18. favourite
    const float f = sound.is_favorite ? 1.0f : reveal;
    attach_tooltip(fav, sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    if (f > 0) {
        const float q = ::hm::app::fade(th, child_id(id, "favh"), fav.hovered);
        const ImVec2 fc = fav_rect.GetCenter();
        paint_circle(dl, fc, 13, F(Color{0, 0, 0, uint8_t(std::round(std::clamp(f * (0.3f + 0.2f * q), 0.0f, 1.0f) * 255))}));
        if (sound.is_favorite) {
            paint_radial_glow(dl, F(times(th.scaled(with_alpha(rgb_hex(0xFF9F0A), 0.25f)), f)), fc, 16);
            paint_icon(dl, fav_rect, "heart-solid", times(th.scaled(hex(0xFF9F0A)), f * fade), 14);
        } else {
            paint_icon(dl, fav_rect, "heart", times(mix(white(0.7f), kWhite, q), f * fade), 14);
        }
        if (fav.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (fav.clicked && f > 0) favorite_clicked(app, sound, fav_rect.GetCenter());

    // 19. actions
    attach_tooltip(more, "Actions");
    if (reveal > 0) {
        const float q = ::hm::app::fade(th, child_id(id, "moreh"), more.hovered);
        paint_rect(dl, more_rect, F(white(reveal * q * 0.08f)), std::min(std::min(th.corner_scale * 13, 60.0f), 13.0f));
        paint_icon(dl, more_rect, "more", times(mix(th.text_3, th.text_1, q), reveal * fade), 15);
        if (more.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (more.clicked && reveal > 0) open_sound_menu(app, sound, ImVec2(more_rect.Min.x, more_rect.Max.y + 4));

    // 20. play
    attach_tooltip(play, playing ? "Pause" : "Play");
    if (pv > 0) {
        const float q = toolkit::animate_bool(child_id(id, "playh"), play.hovered, std::max(th.speed * 0.16, 0.0001));
        const float rr = rho * (1 + 0.06f * q);
        const ImVec2 pc = play_rect.GetCenter();
        if (playing && th.accent_bright()) {
            paint_accent_glow(dl, th, square(pc, rr), rr, 1.0f * fade);
            paint_accent_dot(dl, th, pc, rr);
        } else {
            paint_shadow(dl, square(pc, rr), Color{0, 0, 0, uint8_t(std::round(std::min(1.0f, 0.35f * pv) * fade * 255))},
                         rr, 6, 18, 0);
            paint_circle(dl, pc, rr, F(times(mix(with_alpha(rgb_hex(0x0C0D12), 0.62f), with_alpha(rgb_hex(0x14161E), 0.82f), q), pv)));
        }
        stroke_circle(dl, pc, rr - 0.5f, F(white(pv * (0.18f + 0.12f * q))), 1);
        paint_icon(dl, play_rect, playing ? "pause" : "play", F(white(pv)), 15);
        if (play.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (play.clicked) play_from_list(app, sound);

    // 21. a secondary click on any button opens the menu at the pointer
    if (fav.secondary_clicked || more.secondary_clicked || play.secondary_clicked)
        open_sound_menu(app, sound, pointer_or(rest.GetCenter()));

    // 22. the card's own input
    handle_card_input(app, body, sound, index, over_button);

    if (pressed_look) {
        const ImVec2 centre = c.GetCenter();
        const float s = th.press_scale;
        transform_shapes_since(dl, mark, s, ImVec2(centre.x * (1 - s), centre.y * (1 - s)));
    }
}

// ---------------------------------------------------------------- the grid body

void card_grid_body(App& app, toolkit::UiContext& ui, const GridGeometry& g, const ImRect& content,
                    const ImRect& viewport) {
    if (g.rows == 0 || app.sounds.empty()) return;
    const float pitch = g.card_height + g.gap;
    const float top = viewport.Min.y - content.Min.y, bottom = viewport.Max.y - content.Min.y;
    const size_t first = size_t(std::max(std::floor((top - 6) / pitch), 0.0f));
    const size_t end = std::min(g.rows, size_t(std::max(std::ceil((bottom - 6) / pitch) + 1, 0.0f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t r = first; r < end; ++r) {
        for (size_t c = 0; c < g.columns; ++c) {
            const size_t index = r * g.columns + c;
            if (index >= app.sounds.size()) return;
            const float left = content.Min.x + g.pad + (g.card_width + g.gap) * float(c);
            const float y = content.Min.y + pitch * float(r) + 6;
            const ImRect rect(left, y, left + g.card_width, y + g.card_height);
            const EntrancePose pose = card_entrance(app, app.sounds[index].id, (r - first) * g.columns + c, g.columns, 10);
            const int mark = layer_shape_count(dl);
            sound_card(app, ui, rect, app.sounds[index], index, pose.opacity);
            const ImVec2 centre = rect.GetCenter();
            const float s = pose.scale;
            transform_shapes_since(dl, mark, s,
                                   ImVec2(centre.x * (1 - s) + pose.x, centre.y * (1 - s) + pose.y));
        }
    }
}

}  // namespace hm::app
