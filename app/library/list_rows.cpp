// List rows: the column layout shared with the list header, and the body
// that paints only the visible rows. Rows take their input rules from the
// cards (handle_card_input); like cards they register their buttons first.
#include <algorithm>
#include <cmath>

#include "app/library/detail.h"
#include "app/library/library_page.h"
#include "app/library/sound_paint.h"
#include "app/shell/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/cursor.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/entrance.h"
#include "app/widgets/icons.h"
#include "app/widgets/waveform.h"

namespace hm::app {

namespace {

// Hashed from the sound's id and not its position, so the fades and the pressed state keyed by it
// stay with the sound when the list is sorted again.
ImGuiID row_id(int64_t id) {
    return ImHashData(&id, sizeof(id), ImHashStr("row"));
}

// What the painters of one row share in a frame.
struct Row : SoundPaint {
    Row(App& a, toolkit::UiContext& u, ImDrawList* d, const ImRect& r, const Sound& s, size_t index,
        ImGuiID i, float f)
        : SoundPaint(a, u, d, s, index, i, f), rect(r) {}
    // A reference, so the rectangle given must outlive the Row; paint_row passes its own
    // parameter, which does.
    const ImRect& rect;
    // This and the fields below start at zero, and paint_row fills them in before it calls the
    // first painter.
    bool inside = false;
    float h = 0, reveal = 0;  // hover and the buttons' reveal
    float cy = 0;
};

// The row's background (by state, with the hover's spotlight), its
// selection outline, the accent bar at its left and the classic separator.
void row_background(const Row& k) {
    const Theme& th = k.th;
    const ImRect& row = k.rect;
    // The painted area. In the floating layout it is inset from the row, 8 at the sides and 2
    // above and below, so a row 52 high paints a panel 48 high, while the whole row still takes
    // the pointer.
    const ImRect G =
        th.floating_layout ? ImRect(row.Min.x + 8, row.Min.y + 2, row.Max.x - 8, row.Max.y - 2) : row;
    const float gc = th.floating_layout ? std::min(th.corner_scale * 12, 60.0f) : 0.0f;
    // One fill is chosen by rank: playing comes before marked, and both replace the weaker fills
    // of selection and hover, which can lie on top of each other. The outline further down is
    // drawn for a selected row in each of these states.
    if (k.playing) {
        if (th.accent_bright())
            fill_rounded_gradient(
                k.dl, G, k.F(th.scaled(with_alpha(th.accent_rgb, 0.16f))),
                k.F(th.scaled(with_alpha(th.partner_rgb, th.gradient_accent ? 0.05f : 0.03f))), gc, 90);
        else
            paint_rect(k.dl, G, k.F(white(0.07f)), gc);
    } else if (k.marked) {
        paint_rect(k.dl, G, k.F(k.tint(0.12f)), gc);
    } else {
        if (k.selected) paint_rect(k.dl, G, k.F(white(0.04f)), gc);
        if (k.h > 0) {
            paint_rect(k.dl, G, white(0.04f * k.h), gc);
            // ImGui reports an invalid position when there is no mouse, and the glow must not be
            // centred on that.
            const ImVec2 m = ImGui::GetIO().MousePos;
            if (th.spotlight && ImGui::IsMousePosValid(&m))
                paint_clipped_glow(k.dl, white(0.05f * k.h), G, m, 160, gc);
        }
    }
    if (k.selected) stroke_rect(k.dl, G, k.F(k.tint(0.35f)), gc);

    // The fade also drives the bar's height, so it grows from the row's middle: with a panel 48
    // high it is 12 high at half the fade and 24 at the end.
    const float bar = ::hm::app::fade(th, child_id(k.id, "bar"), k.marked || k.playing, 0.16);
    if (bar > 0) {
        const float bh = 0.5f * G.GetHeight() * bar;
        const ImRect br(G.Min.x + 0.5f, G.GetCenter().y - bh / 2, G.Min.x + 3.5f, G.GetCenter().y + bh / 2);
        if (th.accent_bright())
            fill_accent(k.dl, th, br, 1.5f, k.fade);
        else
            paint_rect(k.dl, br, k.F(white(0.7f)), 1);
    }

    if (!th.floating_layout)
        paint_line(k.dl, ImVec2(row.Min.x, row.Max.y - 0.5f), ImVec2(row.Max.x, row.Max.y - 0.5f),
                   k.F(white(0.038f)));
}

// The ring starts at opacity 0.55 and fades out as the progress nears 1. It asks for a repaint
// while it runs, so that it moves on without any input. The entry is only read here;
// expire_fresh_sounds removes it.
void row_arrival_ring(const Row& k) {
    auto it = k.app.library.fresh_sounds.find(k.sound.id);
    if (it == k.app.library.fresh_sounds.end()) return;
    const float t = arrival_progress(k.app, it->second);
    const float e = toolkit::ease_out(t);
    if (t < 1) {
        stroke_rect(k.dl, k.rect, k.F(k.th.scaled(with_alpha(k.th.accent_rgb, 0.55f * (1 - e)))), 0, 2);
        k.ui.request_repaint();
    }
}

// The drag grip, which arms a drag-out of the file.
void row_grip(const Row& k, Response& grip, const ImRect& rect) {
    const Theme& th = k.th;
    attach_tooltip(grip, "Drag to file manager, Resolve, Premiere…");
    // Two fades, one for the pointer on the row and one for the grip itself. The stronger sets the
    // icon's strength, which at full row opacity goes from 0.4 at rest to 1. The grip's own fade
    // alone sets the icon's colour and the background.
    const float rh = ::hm::app::fade(th, child_id(k.id, "rowh"), k.inside);
    const float gh = ::hm::app::fade(th, child_id(k.id, "hh"), grip.hovered || grip.dragging);
    paint_rect(k.dl, rect, k.F(white(0.08f * gh)), std::round(std::min(th.corner_scale * 5, 60.0f)));
    paint_icon(k.dl, rect, "grip",
               times(mix(th.text_4, th.text_1, gh), 0.4f * k.fade + 0.6f * std::max(rh, gh)), 11);
    // Dragging counts as well as hovering, so the hand stays when the pointer leaves the grip
    // during a drag.
    if (grip.hovered || grip.dragging) toolkit::set_pointer_shape(toolkit::PointerShape::OpenHand);
    if (grip.drag_started) arm_drag_out(k.app, k.sound.filepath);
}

void row_play_button(const Row& k, Response& play, const ImRect& rect) {
    const Theme& th = k.th;
    attach_tooltip(play, k.playing ? "Pause" : "Play");
    const float q = ::hm::app::fade(th, child_id(k.id, "ph"), play.hovered);
    ImRect pr = rect;
    // While held, the button is painted at 92% of its size around its centre, 34 becoming about
    // 31. Only the painting shrinks: paint_row has already registered the full rectangle for
    // input.
    if (play.held) {
        const ImVec2 c = pr.GetCenter();
        const float hw = pr.GetWidth() * 0.46f, hh = pr.GetHeight() * 0.46f;
        pr = ImRect(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
    }
    // Held to half the height, so a large corner scale gives a circle at most.
    const float c = std::min(std::min(th.corner_scale * 10, 60.0f), pr.GetHeight() / 2);
    if (k.playing && th.accent_bright()) {
        paint_accent_glow(k.dl, th, pr, c, 0.8f * k.fade);
        fill_accent(k.dl, th, pr, c, k.fade);
    } else {
        // The tints are optional, and without them the button gets a plain fill that brightens on
        // hover.
        const auto tints = card_art_tints(th.accent_rgb, k.st.card_art, k.sound.category, k.sound.id,
                                          k.st.category_colors, th.brightness);
        if (tints)
            fill_rounded_gradient(k.dl, pr, k.F(times(tints->first, 1.3f + 0.5f * q)),
                                  k.F(times(tints->second, 1.3f)), c, 150);
        else
            paint_rect(k.dl, pr, k.F(mix(white(0.06f), white(0.11f), q)), c);
        // Reached for a playing sound only when the accent is not bright. The accent fill above is
        // skipped then, so this lighter layer marks the playing state.
        if (k.playing) paint_rect(k.dl, pr, k.F(white(0.25f)), c);
    }
    stroke_rect(k.dl, pr, k.F(white(0.08f + 0.06f * q)), c);
    paint_icon(k.dl, pr, k.playing ? "pause" : "play", k.F(white(0.82f + 0.18f * q)), 12);
    if (play.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (play.clicked) play_from_list(k.app, k.sound);
}

// The name, and under it the category with its dot and the first three tags.
void row_name_and_category(const Row& k, const ImRect& name) {
    const Theme& th = k.th;
    const float name_left = name.Min.x, name_right = name.Max.x;
    paint_text_truncated(k.dl, k.sound.name, ui_font(FontFamily::Semibold, 13.5f), k.F(th.text_1), name_left,
                         k.cy - 8, name_right - name_left);
    const float y = k.cy + 9.5f;
    const Color kc = category_color_or(th.text_3, k.sound.category, k.st.category_colors, th.brightness);
    paint_radial_glow(k.dl, k.F(times(kc, 0.3f)), ImVec2(name_left + 3.5f, y), 8);
    paint_circle(k.dl, ImVec2(name_left + 3.5f, y), 3.5f, k.F(kc));
    const FontRef small = ui_font(FontFamily::Proportional, 11);
    // The category is painted first because the tags start 6 after the right edge it returns.
    // Widths are kept at zero or above, since a narrow row can leave no room for either.
    const ImRect cat = paint_text_truncated(k.dl, k.sound.category, small, k.F(th.text_4), name_left + 13, y,
                                            std::max(name_right - name_left - 13, 0.0f));
    // Up to three tags are joined with a dot between them, as in "rain · wind · storm"; further
    // ones are left out.
    if (!k.sound.tags.empty()) {
        std::string tags;
        for (size_t i = 0; i < std::min<size_t>(3, k.sound.tags.size()); ++i)
            tags += (i ? " · " : "") + k.sound.tags[i];
        const float x = cat.Max.x + 6;
        paint_text_truncated(k.dl, tags, small, k.F(th.text_4), x, y, std::max(name_right - x, 0.0f));
    }
}

void row_waveform(const Row& k, const ImRect& rect) {
    // At full row opacity the tone is 0.95 while playing; otherwise it rises from 0.6 to 1 with
    // the hover.
    const float tone = k.fade * (k.playing ? 0.95f : 0.6f + 0.4f * k.h);
    const PlaybackState& pb = k.app.playback;
    // Only the current sound shows progress, and a duration of zero gives 0 instead of a division
    // by zero. Position 3 of 12 gives 0.25.
    const float progress = (k.current && pb.duration > 0) ? float(pb.position / pb.duration) : 0.0f;
    WaveformParams params = sound_waveform_params(k.app, k.sound, {.unplayed = tone, .played = tone});
    params.progress = progress;
    params.bar_gap = 1;
    paint_waveform(k.dl, rect, params);
}

void row_duration(const Row& k, const ImRect& column) {
    const FontRef f = ui_font(FontFamily::Proportional, 12);
    const std::string d = format_duration(k.sound.duration);
    // Measured first so that the text can end at the column's right edge.
    const float w = text_width(d, f);
    paint_text(k.dl, d, f, k.F(k.th.text_3), ImVec2(column.Max.x - w, k.cy - f.size / 2));
}

void row_favourite_button(const Row& k, Response& fav, const ImRect& rect) {
    const Theme& th = k.th;
    attach_tooltip(fav, k.sound.is_favorite ? "Remove from favorites" : "Add to favorites");
    // A favourite's heart is shown all the time, while the others come and go with the row's
    // reveal. The button is registered for input in both cases, so the click below is taken only
    // when something of the heart is visible.
    const float fv = k.sound.is_favorite ? 1.0f : k.reveal;
    if (fv > 0) {
        const float q = ::hm::app::fade(th, child_id(k.id, "fh"), fav.hovered);
        paint_rect(k.dl, rect, k.F(white(0.07f * q)), 9);
        if (k.sound.is_favorite)
            paint_icon(k.dl, rect, "heart-solid", times(th.scaled(hex(0xFF9F0A)), fv * k.fade), 14);
        else
            paint_icon(k.dl, rect, "heart", times(mix(th.text_3, th.text_1, q), fv * k.fade), 14);
        if (fav.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (fav.clicked && fv > 0) favorite_clicked(k.app, k.sound, rect.GetCenter());
}

void row_actions_button(const Row& k, Response& more, const ImRect& rect) {
    attach_tooltip(more, "Actions");
    if (k.reveal > 0) {
        const float q = ::hm::app::fade(k.th, child_id(k.id, "mh"), more.hovered);
        paint_rect(k.dl, rect, k.F(white(0.07f * q)), 9);
        paint_icon(k.dl, rect, "more", times(mix(k.th.text_3, k.th.text_1, q), k.reveal * k.fade), 14);
        if (more.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // As with the heart, a click counts only once the button has begun to show. The menu opens 4
    // below the button's lower left corner.
    if (more.clicked && k.reveal > 0) open_sound_menu(k.app, k.sound, ImVec2(rect.Min.x, rect.Max.y + 4));
}

// Works in a fixed order: the shared hover values, then the input of buttons and body, then the
// painters, which use those responses, and last the body's clicks and drags. Shapes painted later
// lie over earlier ones, so the background has to come first.
void paint_row(App& app, toolkit::UiContext& ui, const ImRect& row, const Sound& sound, size_t index,
               float fade, bool show_waveform) {
    const Theme& th = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiID id = row_id(sound.id);
    Row k(app, ui, dl, row, sound, index, id, fade);
    k.inside = pointer_inside(row);
    // A row that is pressed or dragged stays lit after the pointer has left it, because its body
    // is still ImGui's active item.
    const bool hovered = k.inside || GImGui->ActiveId == id;
    k.h = ::hm::app::fade(th, child_id(id, "h"), hovered);
    // Depends on the hover fade just computed: the buttons start to fade out only when that has
    // reached zero, and a selected row keeps them shown.
    k.reveal = ::hm::app::fade(th, child_id(id, "reveal"), k.h > 0 || k.selected, 0.16);
    k.cy = row.GetCenter().y;
    const RowLayout lay = list_row_layout(th.floating_layout, row, show_waveform);

    // Buttons first, so they take the hover from the row body.
    const ImRect fav_rect(lay.actions.Min.x, lay.actions.Min.y, lay.actions.Min.x + 26,
                          lay.actions.Min.y + 26);
    // Two buttons of 26 with a gap of 2 fill the 54 that list_row_layout gives the actions column;
    // change them together.
    const ImRect more_rect(fav_rect.Min.x + 28, fav_rect.Min.y, fav_rect.Min.x + 54, fav_rect.Max.y);
    Response grip = interact(lay.grip, child_id(id, "handle"), Sense::ClickAndDrag);
    Response play = interact(lay.play, child_id(id, "play"), Sense::Click);
    Response fav = interact(fav_rect, child_id(id, "fav"), Sense::Click);
    Response more = interact(more_rect, child_id(id, "more"), Sense::Click);
    Response body = interact(row, id, Sense::ClickAndDrag);
    // The buttons take the hover from the body, so the row's own test replaces it. over_button
    // then tells handle_card_input when the pointer is really on a button.
    body.hovered = hovered;
    const bool over_button = grip.hovered || play.hovered || fav.hovered || more.hovered;

    if (k.selected) toolkit::trace_mark("selected-sound", row.Min, row.Max);
    row_background(k);
    row_arrival_ring(k);
    row_grip(k, grip, lay.grip);
    row_play_button(k, play, lay.play);
    row_name_and_category(k, lay.name);
    if (lay.waveform) row_waveform(k, *lay.waveform);
    row_duration(k, lay.time);
    row_favourite_button(k, fav, fav_rect);
    row_actions_button(k, more, more_rect);

    // A secondary click on a button opens the menu at the pointer.
    if (grip.secondary_clicked || play.secondary_clicked || fav.secondary_clicked || more.secondary_clicked)
        open_sound_menu(app, sound, pointer_or(row.GetCenter()));
    handle_card_input(app, body, sound, index, over_button);
}

}  // namespace

// A density of 1 gives 52. At 0.7 the product rounds to 36 and the minimum of 40 applies, which
// leaves room for the play button's 34.
float list_row_height(const Theme& theme) {
    return std::max(std::round(52 * theme.density), 40.0f);
}

// In a classic row 440 wide, the waveform leaves the name 78; without it the name would get 200.
bool list_shows_waveform(float width) {
    return width >= 440;
}

// Grip and play button are placed from the left edge, the other columns from the right, and the
// name takes what remains. Columns are 12 apart: without a waveform the name ends at x1 - 122,
// again 12 before the time. The waveform's rectangle then stays unset, which paint_row tests
// before painting it.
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

void sound_list_body(App& app, toolkit::UiContext& ui, float row_height, bool show_waveform,
                     const ImRect& content, const ImRect& viewport) {
    // The count is read once for the whole loop, so nothing called while rows are painted may
    // shrink the list.
    const size_t rows = app.library.sounds.size();
    if (rows == 0) return;
    // The viewport's edges measured from the top of the content, so that dividing by the row
    // height gives row numbers. With rows of 52, a top of 130 and a bottom of 530, first is 2 and
    // end is 12, one row more than is visible. If the list has become shorter than the scroll
    // position, first can pass end and no row is painted.
    const float top = viewport.Min.y - content.Min.y, bottom = viewport.Max.y - content.Min.y;
    const size_t first = size_t(std::max(std::floor(top / row_height), 0.0f));
    const size_t end = std::min(rows, size_t(std::max(std::ceil(bottom / row_height) + 1, 0.0f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t i = first; i < end; ++i) {
        const float y = content.Min.y + float(i) * row_height;
        const ImRect row(content.Min.x, y, content.Max.x, y + row_height);
        // The entrance gets the row's place among the painted rows, not in the list, so a list
        // scrolled far down does not count the rows above.
        const EntrancePose pose = card_entrance(app, app.library.sounds[i].id, i - first, 1, 4);
        // Taken before the row is painted, so that the transform below moves this row's shapes and
        // leaves the earlier rows alone.
        const int mark = layer_shape_count(dl);
        paint_row(app, ui, row, app.library.sounds[i], i, pose.opacity, show_waveform);
        const ImVec2 c = row.GetCenter();
        const float s = pose.scale;
        // The offset c * (1 - s) keeps the centre in place while scaling: with s at 0.9 and a
        // centre at 200, 200 * 0.9 + 20 is 200 again, and the pose's own shift is added to that.
        // Only shapes move; the row's input was registered at its final place.
        transform_shapes_since(dl, mark, s, ImVec2(c.x * (1 - s) + pose.x, c.y * (1 - s) + pose.y));
    }
}

}  // namespace hm::app
