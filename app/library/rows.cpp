// List rows: the column layout shared with the list header, and the body
// that paints only the visible rows. Rows take their input rules from the
// cards (handle_card_input); like cards they register their buttons first.
#include <algorithm>
#include <cmath>

#include "app/widgets/entrance.h"
#include "app/widgets/icons.h"
#include "app/widgets/waveform.h"
#include "app/library/detail.h"
#include "app/library/library.h"
#include "app/library/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/cursor.h"

namespace hm::app {

namespace {

// Hashed from the sound's id, not its place in the list, so hover fades and a running drag stay
// with the sound when the order changes.
ImGuiID row_id(int64_t id) { return ImHashData(&id, sizeof(id), ImHashStr("row")); }

// Registers the hit areas first, then paints from back to front, acting on each button as it goes,
// and ends with the row's own input. `fade` is the entrance opacity and hides the function of that
// name, hence the qualified calls. `sound` refers to an element of app.sounds, which must stay in
// place until the row is done.
void paint_row(App& app, toolkit::UiContext& ui, const ImRect& row, const Sound& sound, size_t index, float fade,
               bool show_waveform) {
    const Theme& th = app.theme;
    const AppSettings& st = app.settings;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto F = [fade](Color c) { return times(c, fade); };
    auto tint = [&](float t) { return tint_or_white(th.accent_rgb, th.brightness, t); };
    const ImGuiID id = row_id(sound.id);
    const bool inside = pointer_inside(row);
    const bool current = app.playback.current && app.playback.current->id == sound.id;
    const bool playing = current && app.playback.playing;
    // Selection is a position in the list, while a mark belongs to a sound's id; after a reorder
    // the first stays at its index and the second follows the sound.
    const bool selected = app.selected_index && *app.selected_index == index;
    const bool marked = app.library.selected_ids.count(sound.id) > 0;
    // An active row counts as hovered even when the pointer has left it, so the highlight holds
    // during a drag.
    const bool hovered = inside || GImGui->ActiveId == id;
    const float h = ::hm::app::fade(th, child_id(id, "h"), hovered);
    // Tied to the hover fade being above 0 rather than to the hover itself, so the buttons start
    // to go only once the highlight is gone.
    const float reveal = ::hm::app::fade(th, child_id(id, "reveal"), h > 0 || selected, 0.16);
    const RowLayout lay = list_row_layout(th.floating_layout, row, show_waveform);
    const float cy = row.GetCenter().y;

    // Buttons first, so they take the hover from the row body.
    const ImRect fav_rect(lay.actions.Min.x, lay.actions.Min.y, lay.actions.Min.x + 26, lay.actions.Min.y + 26);
    // Two 26-point buttons with 2 points between them fill the 54-point actions column exactly.
    const ImRect more_rect(fav_rect.Min.x + 28, fav_rect.Min.y, fav_rect.Min.x + 54, fav_rect.Max.y);
    Response grip = interact(lay.grip, child_id(id, "handle"), Sense::ClickAndDrag);
    Response play = interact(lay.play, child_id(id, "play"), Sense::Click);
    Response fav = interact(fav_rect, child_id(id, "fav"), Sense::Click);
    Response more = interact(more_rect, child_id(id, "more"), Sense::Click);
    Response body = interact(row, id, Sense::ClickAndDrag);
    // The buttons take the hover from the body, so its own flag would drop over them. It is
    // replaced by the whole row's state, and over_button tells handle_card_input the difference.
    body.hovered = hovered;
    const bool over_button = grip.hovered || play.hovered || fav.hovered || more.hovered;

    // 2, 3, 4. background
    const ImRect G = th.floating_layout ? ImRect(row.Min.x + 8, row.Min.y + 2, row.Max.x - 8, row.Max.y - 2) : row;
    const float gc = th.floating_layout ? std::min(th.corner_scale * 12, 60.0f) : 0.0f;
    // One background wins: playing, then marked, then selected with hover on top. The selection
    // outline further down is painted in every case, so a selected row can still be told apart
    // while it plays or is marked.
    if (playing) {
        if (th.accent_bright())
            fill_rounded_gradient(dl, G, F(th.scaled(with_alpha(th.accent_rgb, 0.16f))),
                                  F(th.scaled(with_alpha(th.partner_rgb, th.gradient_accent ? 0.05f : 0.03f))), gc, 90);
        else
            paint_rect(dl, G, F(white(0.07f)), gc);
    } else if (marked) {
        paint_rect(dl, G, F(tint(0.12f)), gc);
    } else {
        if (selected) paint_rect(dl, G, F(white(0.04f)), gc);
        if (h > 0) {
            paint_rect(dl, G, white(0.04f * h), gc);
            const ImVec2 m = ImGui::GetIO().MousePos;
            if (th.spotlight && ImGui::IsMousePosValid(&m)) paint_clipped_glow(dl, white(0.05f * h), G, m, 160, gc);
        }
    }
    if (selected) stroke_rect(dl, G, F(tint(0.35f)), gc);

    // 5. accent bar
    const float bar = ::hm::app::fade(th, child_id(id, "bar"), marked || playing, 0.16);
    // Grows from the row's middle to half the height of the background. A 52-point classic row
    // ends with a 26-point bar, a floating one of the same height with 24, because its background
    // is inset by 2 points at top and bottom.
    if (bar > 0) {
        const float bh = 0.5f * G.GetHeight() * bar;
        const ImRect br(G.Min.x + 0.5f, G.GetCenter().y - bh / 2, G.Min.x + 3.5f, G.GetCenter().y + bh / 2);
        if (th.accent_bright()) fill_accent(dl, th, br, 1.5f, fade);
        else paint_rect(dl, br, F(white(0.7f)), 1);
    }

    // 6. classic separator
    if (!th.floating_layout)
        paint_line(dl, ImVec2(row.Min.x, row.Max.y - 0.5f), ImVec2(row.Max.x, row.Max.y - 0.5f), F(white(0.038f)));

    // 7. arrival ring
    if (auto it = app.fresh_sounds.find(sound.id); it != app.fresh_sounds.end()) {
        const float t = arrival_progress(app, it->second);
        const float e = cubic_bezier_ease(0.16f, 1, 0.3f, t);
        // Frames are requested only while the ring is still fading; a finished entry costs no
        // repaint even if it remains in fresh_sounds.
        if (t < 1) {
            stroke_rect(dl, row, F(th.scaled(with_alpha(th.accent_rgb, 0.55f * (1 - e)))), 0, 2);
            ui.request_repaint();
        }
    }

    // 9. grip
    attach_tooltip(grip, "Drag to file manager, Resolve, Premiere…");
    {
        const float rh = ::hm::app::fade(th, child_id(id, "rowh"), inside);
        const float gh = ::hm::app::fade(th, child_id(id, "hh"), grip.hovered || grip.dragging);
        paint_rect(dl, lay.grip, F(white(0.08f * gh)), std::round(std::min(th.corner_scale * 5, 60.0f)));
        // At full entrance opacity the icon rests at 0.4 and rises to 1 when the row or grip is
        // hovered. The grip's own fade keeps it lit during a drag that leaves the row.
        paint_icon(dl, lay.grip, "grip", times(mix(th.text_4, th.text_1, gh), 0.4f * fade + 0.6f * std::max(rh, gh)), 11);
        if (grip.hovered || grip.dragging) toolkit::set_pointer_shape(toolkit::PointerShape::OpenHand);
        // Only records the path for the drag out of the window; nothing is started here.
        if (grip.drag_started) app.drag_out.pending_path = sound.filepath;
    }

    // 10. play
    attach_tooltip(play, playing ? "Pause" : "Play");
    {
        const float q = ::hm::app::fade(th, child_id(id, "ph"), play.hovered);
        ImRect pr = lay.play;
        // While pressed, the button shrinks to 92% around its centre, 34 points to about 31. Only
        // the painting changes; the hit area keeps its size.
        if (play.held) {
            const ImVec2 c = pr.GetCenter();
            const float hw = pr.GetWidth() * 0.46f, hh = pr.GetHeight() * 0.46f;
            pr = ImRect(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
        }
        // Half the height is the largest useful radius, at which the button is a circle.
        const float c = std::min(std::min(th.corner_scale * 10, 60.0f), pr.GetHeight() / 2);
        if (playing && th.accent_bright()) {
            paint_accent_glow(dl, th, pr, c, 0.8f * fade);
            fill_accent(dl, th, pr, c, fade);
        } else {
            const auto tints = card_art_tints(th.accent_rgb, st.card_art, sound.category, sound.id, st.category_colors,
                                              th.brightness);
            if (tints)
                fill_rounded_gradient(dl, pr, F(times(tints->first, 1.3f + 0.5f * q)), F(times(tints->second, 1.3f)), c,
                                      150);
            else
                paint_rect(dl, pr, F(mix(white(0.06f), white(0.11f), q)), c);
            // Without a bright accent a playing row gets no glow, so a white veil over the art
            // marks the button instead.
            if (playing) paint_rect(dl, pr, F(white(0.25f)), c);
        }
        stroke_rect(dl, pr, F(white(0.08f + 0.06f * q)), c);
        paint_icon(dl, pr, playing ? "pause" : "play", F(white(0.82f + 0.18f * q)), 12);
        if (play.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (play.clicked) play_from_list(app, sound);
    }

    // 11, 12. name and category line
    const float name_left = lay.name.Min.x, name_right = lay.name.Max.x;
    paint_text_truncated(dl, sound.name, ui_font(FontFamily::Semibold, 13.5f), F(th.text_1), name_left, cy - 8,
                         name_right - name_left);
    {
        const float y = cy + 9.5f;
        const Color k = category_color_or(th.text_3, sound.category, st.category_colors, th.brightness);
        paint_radial_glow(dl, F(times(k, 0.3f)), ImVec2(name_left + 3.5f, y), 8);
        paint_circle(dl, ImVec2(name_left + 3.5f, y), 3.5f, F(k));
        const FontRef small = ui_font(FontFamily::Proportional, 11);
        const ImRect cat = paint_text_truncated(dl, sound.category, small, F(th.text_4), name_left + 13, y,
                                                std::max(name_right - name_left - 13, 0.0f));
        if (!sound.tags.empty()) {
            std::string tags;
            // At most three tags, with separators only between them; a fourth is left out.
            for (size_t i = 0; i < std::min<size_t>(3, sound.tags.size()); ++i) tags += (i ? " · " : "") + sound.tags[i];
            // Tags start 6 points after the category as painted, so a long category leaves them
            // less room. The width is held at 0 when nothing remains before the name column's
            // right edge.
            const float x = cat.Max.x + 6;
            paint_text_truncated(dl, tags, small, F(th.text_4), x, y, std::max(name_right - x, 0.0f));
        }
    }

    // 13. waveform
    if (lay.waveform) {
        // At rest the waveform has 0.6 of the row's opacity, rising to 1 on hover; a playing row
        // holds 0.95 either way.
        const float k = fade * (playing ? 0.95f : 0.6f + 0.4f * h);
        // Only the current sound shows progress, paused or not. The duration test avoids dividing
        // by 0 before the length is known.
        const float progress = (current && app.playback.duration > 0)
                                   ? float(app.playback.position / app.playback.duration) : 0.0f;
        WaveformParams params = sound_waveform_params(app, sound, {.unplayed = k, .played = k});
        params.progress = progress;
        params.bar_gap = 1;
        paint_waveform(dl, *lay.waveform, params);
    }

    // 14. time
    {
        const FontRef f = ui_font(FontFamily::Proportional, 12);
        const std::string d = format_duration(sound.duration);
        const float w = text_width(d, f);
        paint_text(dl, d, f, F(th.text_3), ImVec2(lay.time.Max.x - w, cy - f.size / 2));
    }

    // 16. favourite
    attach_tooltip(fav, sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    // A favourite's heart stays visible; any other appears with the reveal.
    const float fv = sound.is_favorite ? 1.0f : reveal;
    if (fv > 0) {
        const float q = ::hm::app::fade(th, child_id(id, "fh"), fav.hovered);
        paint_rect(dl, fav_rect, F(white(0.07f * q)), 9);
        if (sound.is_favorite)
            paint_icon(dl, fav_rect, "heart-solid", times(th.scaled(hex(0xFF9F0A)), fv * fade), 14);
        else
            paint_icon(dl, fav_rect, "heart", times(mix(th.text_3, th.text_1, q), fv * fade), 14);
        if (fav.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The hit area exists even while the heart is invisible, so the click is ignored until
    // something is shown. The actions button follows the same rule.
    if (fav.clicked && fv > 0) favorite_clicked(app, sound, fav_rect.GetCenter());

    // 17. actions
    attach_tooltip(more, "Actions");
    if (reveal > 0) {
        const float q = ::hm::app::fade(th, child_id(id, "mh"), more.hovered);
        paint_rect(dl, more_rect, F(white(0.07f * q)), 9);
        paint_icon(dl, more_rect, "more", times(mix(th.text_3, th.text_1, q), reveal * fade), 14);
        if (more.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (more.clicked && reveal > 0) open_sound_menu(app, sound, ImVec2(more_rect.Min.x, more_rect.Max.y + 4));

    // 18. secondary click on a button
    if (grip.secondary_clicked || play.secondary_clicked || fav.secondary_clicked || more.secondary_clicked)
        open_sound_menu(app, sound, pointer_or(row.GetCenter()));

    // 19. the row's own input
    handle_card_input(app, body, sound, index, over_button);
}

}  // namespace

// Density scales a 52-point row: 0.7 gives 36 after rounding, raised to 40 so that the fixed
// 34-point play button still fits.
float list_row_height(const Theme& theme) { return std::max(std::round(52 * theme.density), 40.0f); }

// At 440 points a classic row leaves the name 78 points beside the waveform. Just below that the
// waveform goes and the name gets its 130 points, about 207 in all.
bool list_shows_waveform(float width) { return width >= 440; }

// Grip and play are measured from the left, the waveform, time and actions from the right, and the
// name takes the rest. A classic row from 0 to 800 gives grip 16..36, play 48..82, name 94..532,
// waveform 544..662, time 674..718 and actions 730..784, with 12 points between neighbours.
RowLayout list_row_layout(bool floating, const ImRect& row, bool show_waveform) {
    const float i = floating ? 18.0f : 16.0f;
    const float x0 = row.Min.x + i, x1 = row.Max.x - i, cy = row.GetCenter().y;
    RowLayout l;
    l.grip = ImRect(x0, cy - 12, x0 + 20, cy + 12);
    l.play = ImRect(x0 + 32, cy - 17, x0 + 66, cy + 17);
    l.name = ImRect(x0 + 78, row.Min.y, x1 - (show_waveform ? 252.0f : 122.0f), row.Max.y);
    if (show_waveform) l.waveform = ImRect(x1 - 240, cy - 12, x1 - 122, cy + 12);
    l.time = ImRect(x1 - 110, row.Min.y, x1 - 66, row.Max.y);
    l.actions = ImRect(x1 - 54, cy - 13, x1, cy + 13);
    return l;
}

// Paints only the rows that meet the viewport. row_height must be above 0, and app.sounds must
// keep its size during the loop, since the count is read once.
void sound_list_body(App& app, toolkit::UiContext& ui, float row_height, bool show_waveform, const ImRect& content,
                     const ImRect& viewport) {
    const size_t rows = app.sounds.size();
    if (rows == 0) return;
    const float top = viewport.Min.y - content.Min.y, bottom = viewport.Max.y - content.Min.y;
    // Clamped before the cast, because a negative float has no valid unsigned value; it occurs
    // when the content starts below the viewport's top. With 52-point rows scrolled by 130 in a
    // 520-point viewport, first is 2 and end is 14, one row more than is visible.
    const size_t first = size_t(std::max(std::floor(top / row_height), 0.0f));
    const size_t end = std::min(rows, size_t(std::max(std::ceil(bottom / row_height) + 1, 0.0f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t i = first; i < end; ++i) {
        const float y = content.Min.y + float(i) * row_height;
        const ImRect row(content.Min.x, y, content.Max.x, y + row_height);
        // The position passed is counted from the first painted row, so the entrance order doesn't
        // depend on how far the list is scrolled.
        const EntrancePose pose = card_entrance(app, app.sounds[i].id, i - first, 1, 4);
        // Marks where this row's shapes begin, so the transform below moves them and not the rows
        // before. It works because paint_row draws into the same window list.
        const int mark = layer_shape_count(dl);
        paint_row(app, ui, row, app.sounds[i], i, pose.opacity, show_waveform);
        const ImVec2 c = row.GetCenter();
        const float s = pose.scale;
        // The offset makes the row scale around its own centre: with scale 0.9 and centre x 400 it
        // is 40, and 400 * 0.9 + 40 is 400 again. Hit areas were registered with the untransformed
        // rectangle and don't move.
        transform_shapes_since(dl, mark, s, ImVec2(c.x * (1 - s) + pose.x, c.y * (1 - s) + pose.y));
    }
}

}  // namespace hm::app
