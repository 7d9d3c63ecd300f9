// The detail panel. Sections: opening, closing and the replies; the save;
// the panel frame (backdrop, surface, header, footer); the body.
#include "app/library/detail.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/library/sound_paint.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/shapes.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {

// Clamps before narrowing to float, so a large elapsed time simply becomes 1.
float clamp01(double v) {
    return float(std::clamp(v, 0.0, 1.0));
}

// Overwrites the edit buffers from d.sound, which must be set first. Name and description go
// through stand_ins.to_edit, so their buffers have to pass through from_edit before they are
// compared or sent; category and tags are held as they are. The trim range and the saved flag are
// not touched.
void load_edit_buffers(DetailEdit& d) {
    d.name = d.stand_ins.to_edit(d.sound.name);
    d.category = d.sound.category;
    d.tags = d.sound.tags;
    d.description = d.stand_ins.to_edit(d.sound.description.value_or(""));
    d.dirty = false;
    d.save_error.reset();
}

// The sound is assigned before the buffers are loaded from it. The trim range ends at the sound's
// full duration.
DetailEdit new_detail_state(const Sound& sound, double opened_at) {
    DetailEdit d;
    d.sound = sound;
    load_edit_buffers(d);
    d.trim_end = sound.duration;
    d.opened_at = opened_at;
    return d;
}

}  // namespace

// ---------------------------------------------------------------- open, close, replies

void open_detail(App& app, const Sound& sound) {
    if (!app.library.detail) {
        app.library.detail = new_detail_state(sound, app.frame_time);
        return;
    }
    if (app.library.detail->sound.id == sound.id) return;  // keeps the edits and any preview
    // Switching to another sound carries the opening time over, so the panel changes its content
    // in place and does not slide in again.
    double opened_at = app.library.detail->opened_at;
    app.library.detail = new_detail_state(sound, opened_at);
    stop_preview(app.audio);
}

void close_detail(App& app) {
    if (!app.library.detail) return;
    // Has to be read before the reset, which destroys the state that holds it. Playback is stopped
    // only if a trim preview was running.
    bool previewing = app.library.detail->trim_preview_end.has_value();
    app.library.detail.reset();
    if (previewing) stop_preview(app.audio);
}

void refresh_detail_sound(App& app, const Sound& sound, bool forced) {
    // A reply about a sound other than the open one is ignored, so it can't overwrite the panel.
    if (!app.library.detail || app.library.detail->sound.id != sound.id) return;
    DetailEdit& d = *app.library.detail;
    d.sound = sound;
    // The forced path sets the trim range back to the whole sound and returns early, so unsaved
    // text, category and tags survive it.
    if (forced) {
        d.trim_start = 0;
        d.trim_end = sound.duration;
        return;
    }
    // Someone else's reply (a favourite toggle): the user's edits and a save
    // in flight are left alone.
    if (d.dirty || d.saving) return;
    load_edit_buffers(d);
    // Only ever shortens the range: a trim end of 8 s becomes 5 s when the sound is now 5 s long,
    // but stays at 8 s when it is 12 s long.
    d.trim_end = std::min(d.trim_end, sound.duration);
}

// Takes the reply to a save: a null saved means failure, with error as the text to show. Returns
// true when the reply was applied to the open panel, and false when no save was in flight or the
// reply is for another sound.
bool finish_detail_save(App& app, const Sound* saved, const std::string& error) {
    if (!app.library.detail || !app.library.detail->saving) return false;
    DetailEdit& d = *app.library.detail;
    // On failure the buffers and the dirty flag stay as they were, so the Save button is enabled
    // again and the same edits can be sent once more.
    if (!saved) {
        d.saving = false;
        d.sent.reset();
        d.save_error = error;
        return true;
    }
    // Leaves saving and sent in place, so the open sound's own reply can still be matched later.
    if (saved->id != d.sound.id) return false;
    d.sound = *saved;
    // Only the buffers that still hold what was sent take the saved values;
    // whatever was typed while the save was on its way stays.
    const DetailEdit::Sent sent = d.sent.value_or(DetailEdit::Sent{});
    // Say "Rain" was sent and the name now reads "Rain 2": the name is kept and this becomes true,
    // while untouched fields take the saved values. The panel then stays dirty and the rest can be
    // saved next.
    bool kept = false;
    // The sent name was stored after from_edit, so the buffer is converted the same way before
    // comparing; the raw buffer could differ without any typing.
    if (d.stand_ins.from_edit(d.name) == sent.name)
        d.name = d.stand_ins.to_edit(saved->name);
    else
        kept = true;
    if (d.category == sent.category)
        d.category = saved->category;
    else
        kept = true;
    if (d.tags == sent.tags)
        d.tags = saved->tags;
    else
        kept = true;
    if (d.stand_ins.from_edit(d.description) == sent.description)
        d.description = d.stand_ins.to_edit(saved->description.value_or(""));
    else
        kept = true;
    d.dirty = kept;
    d.save_error.reset();
    // The saved sound may be shorter than the one the trim range was set on, and the range must
    // not end past it.
    d.trim_end = std::min(d.trim_end, saved->duration);
    d.saving = false;
    // The footer tests dirty first, so this shows as "All changes saved" only when no later edit
    // was kept.
    d.saved = true;
    d.sent.reset();
    return true;
}

// ---------------------------------------------------------------- save

std::vector<std::string> detail_category_choices(const std::string& current) {
    // The dropdown is built from this list, so a current category outside the eight is appended at
    // the end and can still be shown as the selection. A category already in the list is not added
    // twice.
    std::vector<std::string> c = {"Ambience",     "Foley",   "Transitions", "Cinematic",
                                  "UI / Digital", "Musical", "Realistic",   "Vocals"};
    if (std::find(c.begin(), c.end(), current) == c.end()) c.push_back(current);
    return c;
}

// Adds the field's text as a tag and returns whether it did. A blank text or an exact duplicate is
// refused and leaves the field as typed; with the tag "rain" present, " rain " is refused but
// "Rain" is added, since case counts. Success clears the field and marks the edits dirty.
bool add_detail_tag(DetailEdit& d, std::string& field) {
    std::string text = d.stand_ins.from_edit(field);
    // Matches a space and the codes from tab to carriage return, which include newline, vertical
    // tab and form feed. Multi-byte UTF-8 characters use only bytes from 0x80 up, so trimming byte
    // by byte can't cut one in half.
    const auto sp = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && sp(text.front())) text.erase(text.begin());
    while (!text.empty() && sp(text.back())) text.pop_back();
    if (text.empty() || std::find(d.tags.begin(), d.tags.end(), text) != d.tags.end()) return false;
    d.tags.push_back(text);
    field.clear();
    d.dirty = true;
    return true;
}

// Sends the current buffers and returns without waiting; finish_detail_save takes the reply. The
// caller checks that there are edits and that no save is running. The dirty flag stays set until
// the reply, so a failed save loses nothing.
void save_detail(App& app) {
    if (!app.library.detail) return;
    DetailEdit& d = *app.library.detail;
    d.saving = true;
    d.save_error.reset();
    // This snapshot is what finish_detail_save compares the buffers with, to tell fields typed in
    // since the save from untouched ones.
    d.sent = DetailEdit::Sent{d.stand_ins.from_edit(d.name), d.category, d.stand_ins.from_edit(d.description),
                              d.tags};
    // The request is built from the snapshot and not from the buffers again, so what is sent and
    // what is later compared are the same values.
    api::save_sound_details(app.backend, d.sound.id,
                            {d.sent->name, d.sent->category, d.sent->description, d.sent->tags});
}

// ---------------------------------------------------------------- frame

ImRect detail_panel_rect(const ImRect& column, bool floating, float e) {
    // Floating in a column from 0 to 1000 with e at 1, the inset is 8, the width min(984, 400) =
    // 400, and the panel spans 592 to 992. With e at 0 it stands 18 points further right, and it
    // slides left as e grows without changing its width.
    const float i = floating ? 8.0f : 0.0f;
    const float w = std::min(column.GetWidth() - 2 * i, 400.0f);
    const float right = column.Max.x - i + 18 * (1 - e);
    return ImRect(right - w, column.Min.y + i, right, column.Max.y - i);
}

void paint_detail_card(ImDrawList* dl, const Theme& theme, const ImRect& r) {
    const float corner = scaled_corner(theme, 14);
    auto [fill, stroke] = faint_overlay_pair(theme.floating_layout);
    paint_rect(dl, r, fill, corner);
    stroke_rect(dl, r, stroke, corner);
    if (theme.floating_layout) {
        // The highlight along the top edge starts and ends past the rounded corners, at least 8
        // points in. The half point in y centres a one-point line on its row of pixels.
        const float hi = std::max(corner, 8.0f);
        paint_line(dl, ImVec2(r.Min.x + hi, r.Min.y + 0.5f), ImVec2(r.Max.x - hi, r.Min.y + 0.5f),
                   white(0.05f));
    }
}

void detail_icon_tile(ImDrawList* dl, const Theme& theme, const ImRect& r, const char* icon, bool danger,
                      float icon_size) {
    // A radius above half the height would be more than a full round end, so a 22 point tile is
    // capped at 11.
    const float corner = std::min(scaled_corner(theme, 8), r.GetHeight() / 2);
    Color icon_color;
    if (danger) {
        const Rgb red = rgb_hex(0xFF453A);
        fill_rounded_gradient(dl, r, theme.scaled(with_alpha(red, 0.22f)),
                              theme.scaled(with_alpha(red, 0.08f)), corner, 135);
        // Only the wash follows the brightness: the outline and the glyph
        // keep their own red.
        stroke_rect(dl, r, with_alpha(red, 0.26f), corner);
        icon_color = hex(0xFF7B73);
    } else if (theme.accent_bright()) {
        // With a gradient accent the wash runs from the accent to its partner colour; otherwise
        // both ends are the accent at different strengths.
        const Color second = theme.gradient_accent ? theme.accent_partner : theme.accent;
        fill_rounded_gradient(dl, r, theme.scaled(with_alpha(theme.accent_rgb, 0.26f)), times(second, 0.14f),
                              corner, 135);
        stroke_rect(dl, r, white(0.08f), corner);
        icon_color = theme.accent;
    } else {
        // Without a bright accent the tile falls back to a neutral white wash and the plain text
        // colour.
        fill_rounded_gradient(dl, r, white(0.13f), white(0.05f), corner, 135);
        stroke_rect(dl, r, white(0.08f), corner);
        icon_color = theme.text_1;
    }
    paint_icon(dl, r, icon, icon_color, icon_size);
}

namespace {

void section_header(const Theme& theme, const char* icon, const char* label, float w) {
    // The label doubles as the ID, so two sections of the panel must not share one.
    Response row = allocate(ImVec2(w, 24), ImGui::GetID(label), Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = row.rect.GetCenter().y;
    detail_icon_tile(dl, theme, ImRect(row.rect.Min.x, cy - 11, row.rect.Min.x + 22, cy + 11), icon, false,
                     12);
    // The text starts 31 points in: 22 for the tile and 9 of air.
    paint_text_truncated(dl, label, ui_font(FontFamily::Bold, 13), theme.text_1, row.rect.Min.x + 31, cy,
                         w - 32);
}

void space(float h) {
    ImGui::Dummy(ImVec2(1, h));
}

// A card painted behind content drawn between begin and end (channel 0 is
// the card, channel 1 the content).
// A section of the panel starts `gap` below the last, with its header and
// 10 points of air before its card.
void open_section(const Theme& theme, const char* icon, const char* label, float w, float gap) {
    space(gap);
    section_header(theme, icon, label, w);
    space(10);
}

// Carries the draw list and the geometry from begin_card to end_card, which must be called as a
// pair. Dear ImGui does not support nested channel splits on one draw list, so a second card can't
// be opened inside the first in the same window.
struct Card {
    ImDrawList* dl;
    ImVec2 top_left;
    float inset;
    float w;
};
Card begin_card(float w, float inset) {
    Card c{ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), inset, w};
    c.dl->ChannelsSplit(2);
    c.dl->ChannelsSetCurrent(1);
    // The content starts inside the card's padding, and the group opened next measures how far
    // down it reaches.
    ImGui::SetCursorScreenPos(ImVec2(c.top_left.x + inset, c.top_left.y + inset));
    ImGui::BeginGroup();
    return c;
}
void end_card(const Theme& theme, const Card& c) {
    ImGui::EndGroup();
    // The card's height comes from the group just ended, so this must follow EndGroup directly.
    // The inset is added again as the bottom padding.
    const float bottom = ImGui::GetItemRectMax().y + c.inset;
    const ImRect r(c.top_left.x, c.top_left.y, c.top_left.x + c.w, bottom);
    c.dl->ChannelsSetCurrent(0);
    paint_detail_card(c.dl, theme, r);
    c.dl->ChannelsMerge();
    // Puts the cursor at the card's lower edge and submits an empty item of the card's width, so
    // the layout around it counts the bottom padding and the next section starts below it.
    ImGui::SetCursorScreenPos(ImVec2(c.top_left.x, bottom));
    ImGui::Dummy(ImVec2(c.w, 0));
}

// The large card at the top: artwork, category and duration badges, play button and waveform. The
// card is allocated at a fixed 172 points and its parts are placed by hand inside that rectangle,
// so moving one means checking the others.
void hero_card(App& app, DetailEdit& d, const Sound& sound, float w) {
    const Theme& theme = app.theme;
    Response card = allocate(ImVec2(w, 172), ImGui::GetID("hero"), Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& r = card.rect;
    const float ch = scaled_corner(theme, 16);
    // A paused sound is still current: it keeps its progress and time text, while the glow, the
    // bars and the "Pause" tooltip need it to be playing.
    const bool current = app.playback.current && app.playback.current->id == sound.id;
    const bool playing_here = current && app.playback.playing;
    paint_shadow(dl, r, Color{0, 0, 0, 0x4D}, ch, 8, 26, 0);
    if (playing_here) paint_accent_glow(dl, theme, r, ch, 0.8f);
    paint_rect(dl, r, theme.surface_1, ch);
    auto tints = card_art_tints(theme.accent_rgb, app.settings.card_art, sound.category, sound.id,
                                app.settings.category_colors, theme.brightness);
    // The result may be empty, in which case the card gets a plain faint white fill in place of
    // the gradient and the two glows.
    if (tints) {
        fill_rounded_gradient(dl, r, times(tints->first, playing_here ? 1.55f : 1.3f),
                              times(tints->second, 1.2f), ch, 160);
        paint_clipped_glow(dl, times(tints->first, 0.75f), r, ImVec2(r.Min.x + 0.22f * w, r.Min.y + 8),
                           0.6f * w, ch);
        paint_clipped_glow(dl, times(tints->second, 1.1f), r, ImVec2(r.Max.x - 0.18f * w, r.Max.y - 18),
                           0.42f * w, ch);
        // Darkens the artwork towards the bottom, behind the waveform and the time text, which are
        // drawn later in light colours.
        fill_rounded_gradient(dl, r, kTransparent, Color{0, 0, 0, 0x57}, ch, 180);
    } else {
        paint_rect(dl, r, white(0.035f), ch);
    }
    stroke_rect(dl, r, white(0.08f), ch);
    const float hi = std::max(ch, 8.0f);
    paint_line(dl, ImVec2(r.Min.x + hi, r.Min.y + 0.5f), ImVec2(r.Max.x - hi, r.Min.y + 0.5f), white(0.1f));

    // Badges.
    const FontRef badge = ui_font(FontFamily::Semibold, 11);
    const float bc = std::min(scaled_corner(theme, 11), 11.0f);
    // The name is capped so that the badge leaves room for the duration on the right. At w = 364
    // the text may take 224 points, and the 28 added are 20 before it, for the dot, and 8 after
    // it.
    const float cat_w = std::min(text_width(sound.category, badge), w - 140) + 28;
    const ImRect cat(r.Min.x + 12, r.Min.y + 12, r.Min.x + 12 + cat_w, r.Min.y + 34);
    paint_rect(dl, cat, Color{0, 0, 0, 0x61}, bc);
    stroke_rect(dl, cat, white(0.1f), bc);
    paint_circle(
        dl, ImVec2(cat.Min.x + 11, cat.GetCenter().y), 3.5f,
        category_color_or(theme.text_3, sound.category, app.settings.category_colors, theme.brightness));
    paint_text_truncated(dl, sound.category, badge, white(0.92f), cat.Min.x + 20, cat.GetCenter().y,
                         cat_w - 28);
    if (playing_here)
        paint_playing_bars(
            dl, ImRect(cat.Max.x + 9, cat.GetCenter().y - 5.5f, cat.Max.x + 18, cat.GetCenter().y + 5.5f),
            kWhite, theme.speed);
    const std::string dur = format_duration(sound.duration);
    const float dw = text_width(dur, badge) + 16;
    const ImRect dur_r(r.Max.x - 12 - dw, r.Min.y + 12, r.Max.x - 12, r.Min.y + 34);
    paint_rect(dl, dur_r, Color{0, 0, 0, 0x73}, bc);
    stroke_rect(dl, dur_r, white(0.1f), bc);
    paint_text(dl, dur, badge, white(0.92f), ImVec2(dur_r.Min.x + 8, dur_r.GetCenter().y - badge.size / 2));

    // Play button and waveform.
    const float cy = (r.Min.y + 46 + r.Max.y - 16) / 2;
    // The button is centred between 46 points below the card's top, clear of the badges, and 16
    // above its bottom. That is (46 + 156) / 2 = 101, so the 46 point button spans 78 to 124.
    const ImRect btn(r.Min.x + 16, cy - 23, r.Min.x + 62, cy + 23);
    Response play = interact(btn, ImGui::GetID("hero-play"), Sense::Click);
    attach_tooltip(play, playing_here ? "Pause" : "Play");
    const float t = fade(theme, child_id(play.id, "h"), play.hovered);
    paint_play_disc(dl, theme, btn.GetCenter(), play_disc_radius(23, play.held, t), t,
                    {0.32f + 0.08f * t, 4 + 6 * t, 14 + 12 * t}, theme.surface_base, playing_here);
    if (play.clicked) play_from_list(app, sound);

    const ImRect wave(btn.Max.x + 16, cy - 32, r.Max.x - 16, cy + 32);
    // Another sound's position means nothing here, so progress stays 0 unless this one is current.
    // The duration test keeps a zero length from being divided by.
    const double progress = current && sound.duration > 0 ? app.playback.position / sound.duration : 0.0;
    WaveformParams params = sound_waveform_params(app, sound, {});
    params.progress = float(progress);
    params.bar_width = 2.5f;
    params.bar_gap = 1.5f;
    paint_waveform(dl, wave, params);
    if (current) {
        const FontRef f = ui_font(FontFamily::Semibold, 10.5f);
        const std::string text =
            format_duration(app.playback.position) + " / " + format_duration(sound.duration);
        paint_text(dl, text, f, white(0.75f),
                   ImVec2(r.Max.x - 16 - text_width(text, f), r.Max.y - 12 - f.size));
    }
    // The note goes below the card as an item of its own, so the panel grows by 24 points and any
    // item spacing for sounds without waveform data.
    if (!sound.waveform_data) {
        space(8);
        Response note = allocate(ImVec2(w, 16), ImGui::GetID("no-wave"), Sense::Hover);
        paint_text_truncated(dl, "No waveform analysis stored for this sound.",
                             ui_font(FontFamily::Proportional, 11.5f), theme.text_4, note.rect.Min.x,
                             note.rect.GetCenter().y, w);
    }
    (void)d;
}

// The editable fields. The controls write straight into the buffers in d and set dirty when
// something changed; nothing is sent until save_detail runs.
void details_section(App& app, DetailEdit& d, float w, float gs) {
    const Theme& theme = app.theme;
    open_section(theme, "tag", "Details", w, gs);
    Card card = begin_card(w, 14);
    const float iw = w - 28;
    const float gap = std::round(app.theme.density * 14);
    field_caption(theme, "Name");
    // The response's dragging flag is read here as the sign that the text was edited; the
    // description below does the same.
    if (text_field(theme, "name", d.name, "", iw, 34, 12.5f).dragging) d.dirty = true;
    space(gap);
    field_caption(theme, "Category");
    std::vector<DropdownOption> options;
    for (const auto& c : detail_category_choices(d.category)) options.push_back({c, c});
    if (auto chosen = dropdown(theme, "category", options, d.category, iw, false)) {
        d.category = *chosen;
        d.dirty = true;
    }
    space(gap);
    field_caption(theme, "Tags");
    if (!d.tags.empty()) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        float x = 0, y = 0;
        // A removal is only noted during the loop and done after it, because erasing at once would
        // shift the tags still to be drawn.
        std::optional<size_t> removed;
        const FontRef chip_font = ui_font(FontFamily::Medium, 11.5f);
        for (size_t i = 0; i < d.tags.size(); ++i) {
            // The cap of 200 must equal the one passed to removable_chip, or the chips would
            // overlap or leave gaps.
            const float cw = chip_width(std::min(text_width(d.tags[i], chip_font), 200.0f), false, true);
            // In a row of 336 points, chips of 120 start at 0 and 126; a third would end at 252 +
            // 120 = 372, so it wraps to y = 30. The x > 0 test keeps a chip wider than the row
            // from leaving an empty row before it.
            if (x > 0 && x + cw > iw) {
                x = 0;
                y += 24 + 6;
            }
            ImGui::SetCursorScreenPos(ImVec2(origin.x + x, origin.y + y));
            // The chips share the ID "tag", so the index is what tells their clicks apart.
            ImGui::PushID(int(i));
            if (removable_chip(theme, "tag", std::nullopt, d.tags[i], true, 200)) removed = i;
            ImGui::PopID();
            x += cw + 6;
        }
        // The chips were placed by hand, so the cursor is moved below the last row, and the empty
        // item makes the layout count that height.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + y + 24));
        ImGui::Dummy(ImVec2(iw, 0));
        if (removed) {
            d.tags.erase(d.tags.begin() + std::ptrdiff_t(*removed));
            d.dirty = true;
        }
        space(8);
    }
    ButtonSpec add{.label = "Add", .kind = ButtonKind::Secondary, .icon = "plus"};
    std::string trimmed = d.new_tag;
    // For a blank text find_first_not_of returns npos, and erasing that many characters empties
    // the string. This copy only decides whether Add is enabled; add_detail_tag does its own
    // trimming.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\f\v"));
    add.enabled = !trimmed.empty();
    const float add_w = button_size(add);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Enter ends Dear ImGui's edit; the field takes the focus straight back,
    // so the next tag can be typed at once.
    ImGuiStorage* store = ImGui::GetStateStorage();
    // The flag lives in the window's storage because it has to last from one frame to the next:
    // Enter sets it below, and the next frame reads it, clears it and passes it to the field.
    const ImGuiID refocus_key = ImHashStr("new-tag-refocus");
    const bool refocus = store->GetBool(refocus_key, false);
    store->SetBool(refocus_key, false);
    Response field =
        text_field(theme, "new-tag", d.new_tag, "Add a tag…", iw - add_w - 8, 32, 12.5f, refocus);
    // Enter while the field was being edited (it ends the edit this frame).
    const bool editing = GImGui->ActiveIdPreviousFrame == field.id || GImGui->ActiveId == field.id;
    // The false turns key repeat off, so holding Enter submits once.
    const bool enter = editing && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    bool submit = enter;
    ImGui::SetCursorScreenPos(ImVec2(row.x + iw - add_w, row.y));
    if (button(add, theme).clicked) submit = true;
    // Enter gets here even when Add is disabled; add_detail_tag then refuses the blank text.
    if (submit) add_detail_tag(d, d.new_tag);
    // Set after a refused tag too, so the user can go on correcting it. A click on Add does not
    // bring the focus back.
    if (enter) store->SetBool(refocus_key, true);
    // The button was placed by hand beside the field, so the cursor returns to the left edge,
    // below the 32 point row.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 32));
    space(gap);
    field_caption(theme, "Description");
    if (text_area(theme, "description", d.description, "What is this sound for?", iw).dragging)
        d.dirty = true;
    end_card(theme, card);
}

void source_section(App& app, const Sound& sound, float w, float gs) {
    // Without a source address the whole section, header and gap included, is left out.
    if (!sound.youtube_url) return;
    const Theme& theme = app.theme;
    open_section(theme, "link", "Source", w, gs);
    const bool channel = sound.youtube_channel.has_value();
    Response row = allocate(ImVec2(w, channel ? 58.0f : 54.0f), ImGui::GetID("source"), Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float t = fade(theme, child_id(row.id, "h"), row.hovered);
    auto [fill, stroke] = faint_overlay_pair(theme.floating_layout);
    const float corner = scaled_corner(theme, 14);
    paint_rect(dl, row.rect, mix(fill, white(0.06f), t), corner);
    stroke_rect(dl, row.rect, mix(stroke, white(0.115f), t), corner);
    const float cy = row.rect.GetCenter().y;
    const ImRect tile(row.rect.Min.x + 11, cy - 17, row.rect.Min.x + 45, cy + 17);
    detail_icon_tile(dl, theme, tile, "external", false, 14);
    const float x = tile.Max.x + 11;
    // Text stops 38 points before the right edge. The chevron starts 31 before it, which leaves 7
    // between them.
    const float cut = row.rect.Max.x - 38 - x;
    // With no stored title the address itself is shown in its place.
    const std::string title = sound.youtube_title.value_or(*sound.youtube_url);
    if (channel) {
        paint_text_truncated(dl, title, ui_font(FontFamily::Semibold, 12.5f), theme.text_1, x, cy - 8.5f,
                             cut);
        paint_text_truncated(dl, *sound.youtube_channel, ui_font(FontFamily::Proportional, 11.5f),
                             theme.text_4, x, cy + 9.5f, cut);
    } else {
        paint_text_truncated(dl, title, ui_font(FontFamily::Semibold, 12.5f), theme.text_1, x, cy, cut);
    }
    // On hover t goes from 0 to 1 and nudges the chevron 2 points to the right.
    const float ax = row.rect.Max.x - 12 - 7 - 12 + 2 * t;
    paint_icon(dl, ImRect(ax, cy - 6, ax + 12, cy + 6), "chevron-right", mix(theme.text_4, theme.text_2, t),
               12);
    if (row.clicked) open_link(*sound.youtube_url);
}

void file_section(App& app, const Sound& sound, float w, float gs) {
    const Theme& theme = app.theme;
    open_section(theme, "folder", "File", w, gs);
    Card card = begin_card(w, 12);
    const float iw = w - 24;
    // Two columns with 8 points between them: at w = 364, iw is 340 and a tile is 166 wide.
    const float tw = (iw - 8) / 2;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::pair<const char*, std::string> tiles[] = {{"DURATION", format_duration(sound.duration)},
                                                         {"SIZE", format_size(sound.file_size)},
                                                         {"PLAYS", std::to_string(sound.times_played)},
                                                         {"ADDED", format_date(sound.created_at)}};
    for (int i = 0; i < 4; ++i) {
        // The remainder picks the column and the quotient the row, so tile 3 lands in the right
        // column, 58 points down.
        const float x = o.x + (i % 2) * (tw + 8), y = o.y + (i / 2) * 58;
        const ImRect r(x, y, x + tw, y + 50);
        const float c = scaled_corner(theme, 10);
        paint_rect(dl, r, Color{0, 0, 0, 0x29}, c);
        stroke_rect(dl, r, white(0.04f), c);
        paint_text(dl, tiles[i].first, ui_font(FontFamily::Semibold, 9.5f), theme.text_4,
                   ImVec2(x + 11, y + 9));
        paint_text_truncated(dl, tiles[i].second, ui_font(FontFamily::Semibold, 14), theme.text_1, x + 11,
                             r.Max.y - 15, tw - 22);
    }
    // The tiles are only painted and take no layout space, so this reserves it: two rows of 50 and
    // the gap of 8. A further row of tiles would need 58 more.
    ImGui::Dummy(ImVec2(iw, 108));
    space(10);
    // The path is laid out before its box is allocated because the box's height depends on how
    // many lines it wraps to.
    const Galley path =
        layout_text(sound.filepath, ui_font(FontFamily::Mono, 10.5f), theme.text_4, iw - 20, 16.8f);
    Response box = allocate(ImVec2(iw, path.size.y + 16), ImGui::GetID("path"), Sense::Hover);
    const float c = scaled_corner(theme, 10);
    paint_rect(dl, box.rect, Color{0, 0, 0, 0x33}, c);
    stroke_rect(dl, box.rect, white(0.035f), c);
    paint_galley(dl, path, ImVec2(box.rect.Min.x + 10, box.rect.Min.y + 8));
    end_card(theme, card);
}

void danger_zone(App& app, const Sound& sound, float w, float gs) {
    const Theme& theme = app.theme;
    space(gs);
    Response zone = allocate(ImVec2(w, 62), ImGui::GetID("danger"), Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& r = zone.rect;
    const Rgb red = rgb_hex(0xFF453A);
    const float c = scaled_corner(theme, 14);
    fill_rounded_gradient(dl, r, theme.scaled(with_alpha(red, 0.07f)), theme.scaled(with_alpha(red, 0.025f)),
                          c, 120);
    stroke_rect(dl, r, with_alpha(red, 0.2f), c);
    const float cy = r.GetCenter().y;
    detail_icon_tile(dl, theme, ImRect(r.Min.x + 12, cy - 16, r.Min.x + 44, cy + 16), "trash", true, 14);
    ButtonSpec del{.label = "Delete", .kind = ButtonKind::Danger, .small = true, .icon = "trash"};
    const float bw = button_size(del);
    // Text starts 12 points after the tile, and its width leaves 12 points on either side of the
    // button, hence the 24.
    const float tx = r.Min.x + 56;
    paint_text_truncated(dl, "Delete this sound", ui_font(FontFamily::Semibold, 13), theme.text_1, tx, cy - 8,
                         r.Max.x - 24 - bw - tx);
    paint_text_truncated(dl, "Removes it from the library and from disk.",
                         ui_font(FontFamily::Proportional, 11.5f), theme.text_4, tx, cy + 9,
                         r.Max.x - 24 - bw - tx);
    const ImRect br(r.Max.x - 12 - bw, cy - 14, r.Max.x - 12, cy + 14);
    if (paint_button(del, theme, br, interact(br, ImGui::GetID("delete"), Sense::Click)).clicked) {
        // The sound passed in is the copy made by paint_detail_panel, so it outlives the detail
        // state that close_detail destroys. After this app.library.detail is empty, and code that
        // runs later in the frame has to test it before use.
        confirm_delete_sound(app, sound);
        close_detail(app);
    }
}

// Shows an error until it is dismissed: toast returning true clears the caller's text, so the
// banner is gone from the next frame. Without a text it takes no space.
void banner(App& app, std::optional<std::string>& text, const char* id, float w) {
    if (!text) return;
    space(12);
    ImGui::PushItemWidth(w);
    if (toast(app.theme, id, ToastKind::Error, *text)) text.reset();
    ImGui::PopItemWidth();
}

void show_detail_panel(App& app, const Sound& sound, float w, float gs) {
    DetailEdit& d = *app.library.detail;
    hero_card(app, d, sound, w);
    banner(app, d.save_error, "save-error", w);
    // The state is tested again and fetched anew from here on, since d would dangle if the detail
    // had been closed by now.
    if (!app.library.detail) return;
    banner(app, app.library.detail->trim_error, "trim-error", w);
    details_section(app, *app.library.detail, w, gs);
    source_section(app, sound, w, gs);
    file_section(app, sound, w, gs);
    // A sound of zero length has no range to trim, so the section and its gap are skipped.
    if (sound.duration > 0) {
        space(gs);
        show_trim_section(app, *app.library.detail, sound, w);
    }
    // Has to stay last, because its Delete button closes the detail that the sections above read.
    danger_zone(app, sound, w, gs);
}

// The column the panel slides into: the placement's, or the content's
// height along the whole window.
ImRect detail_column(const App& app, const toolkit::Frame& frame) {
    // The placement's column wins when it is set. The fallback spans the window's width, less 10
    // points on the right in the floating layout.
    if (!app.placement.detail_column.empty()) {
        const Rect& c = app.placement.detail_column;
        return ImRect(c.left, c.top, c.right, c.bottom);
    }
    return ImRect(0, app.content_rect.top, frame.width - (app.theme.floating_layout ? 10.0f : 0.0f),
                  app.content_rect.bottom);
}

// The column dimmed behind the panel; true when it was clicked.
bool backdrop(const Theme& theme, const ImRect& column, double since) {
    // Painted and ended before the panel's own layer begins, so the dimming lies behind the panel.
    toolkit::begin_layer(toolkit::Layer::DetailPanel, "detail-backdrop", column.Min, column.GetSize());
    // The dimming follows its own short fade and not the panel's slide. Fully faded in, the alpha
    // is 0.26 * 255, rounded to 66, when floating and 82 in the classic layout.
    const float b = toolkit::short_fade_progress(since, theme.speed);
    paint_rect(
        ImGui::GetWindowDrawList(), column,
        Color{0, 0, 0, uint8_t(std::lround(clamp01(b * (theme.floating_layout ? 0.26f : 0.32f)) * 255))}, 0);
    const bool clicked = interact(column, ImGui::GetID("backdrop"), Sense::Click).clicked;
    toolkit::end_layer();
    return clicked;
}

// The panel's shadow and surface.
void panel_surface(const Theme& theme, ImDrawList* dl, const ImRect& panel, float cr) {
    const bool floating = theme.floating_layout;
    // The floating panel's shadow shows around it; the classic panel sits
    // flush in its column and keeps its shadow to itself.
    const float spill = floating ? 48.0f : 0.0f;
    dl->PushClipRect(ImVec2(panel.Min.x - spill, panel.Min.y - spill),
                     ImVec2(panel.Max.x + spill, panel.Max.y + spill));
    paint_shadow(dl, panel, Color{0, 0, 0, 0x75}, cr, 24, 64, 0);
    if (floating) {
        // A nearly opaque base goes under the surface, so that what is behind the panel hardly
        // shows through.
        paint_rect(dl, panel, times(theme.surface_base, 0.88f), cr);
        paint_surface_panel(dl, theme, panel, theme.surface_2, cr);
        if (theme.accent_bright())
            fill_rounded_gradient(dl, ImRect(panel.Min.x, panel.Min.y, panel.Max.x, panel.Min.y + 140),
                                  theme.scaled(with_alpha(theme.accent_rgb, 0.05f)), kTransparent, cr, 180);
    } else {
        paint_rect(dl, panel, theme.surface_2, 0);
        paint_line(dl, ImVec2(panel.Min.x + 0.5f, panel.Min.y), ImVec2(panel.Min.x + 0.5f, panel.Max.y),
                   white(0.115f));
    }
    dl->PopClipRect();
}

// The header: the category's dot, the name and the close button; true
// when that was clicked.
bool panel_header(const App& app, ImDrawList* dl, const ImRect& panel, const Sound& sound, float pad) {
    const Theme& theme = app.theme;
    const float w = panel.GetWidth();
    // The header is 62 points high, and its contents are centred on 31. panel_body starts below
    // the same 62, so the two must change together.
    const float hy = panel.Min.y + 31;
    if (theme.floating_layout)
        paint_line(dl, ImVec2(panel.Min.x + 18, panel.Min.y + 61.5f),
                   ImVec2(panel.Max.x - 18, panel.Min.y + 61.5f), white(0.038f));
    else
        paint_line(dl, ImVec2(panel.Min.x, panel.Min.y + 61.5f), ImVec2(panel.Max.x, panel.Min.y + 61.5f),
                   white(0.062f));
    const Color cat =
        category_color_or(theme.text_3, sound.category, app.settings.category_colors, theme.brightness);
    paint_radial_glow(dl, times(cat, 0.35f), ImVec2(panel.Min.x + pad + 4, hy), 10);
    paint_circle(dl, ImVec2(panel.Min.x + pad + 4, hy), 4, cat);
    // Shows the stored name, not the edit buffer, so typing does not change the title until a save
    // is applied. The 62 taken off are 20 before the text, 30 for the close button and 12 between
    // them.
    paint_text_truncated(dl, sound.name, ui_font(FontFamily::Bold, 15.5f), theme.text_1,
                         panel.Min.x + pad + 20, hy, w - 2 * pad - 62);
    return icon_button({.icon = "close", .tooltip = "Close details", .icon_size = 14.0f}, theme,
                       ImRect(panel.Max.x - pad - 30, hy - 15, panel.Max.x - pad, hy + 15),
                       ImGui::GetID("close"))
        .clicked;
}

// The clicks are returned and not acted on at once, because closing here would destroy the detail
// state that the rest of the frame still draws from.
struct FooterClicks {
    bool save = false;
    bool close = false;
};

// The footer: whether the edits are saved, and the Save and Close buttons.
FooterClicks panel_footer(const App& app, ImDrawList* dl, const ImRect& panel, float pad) {
    const Theme& theme = app.theme;
    // The footer takes the lowest 60 points; panel_body subtracts the same amount from its height.
    const float fy0 = panel.Max.y - 60, fcy = panel.Max.y - 30;
    if (theme.floating_layout) {
        paint_line(dl, ImVec2(panel.Min.x + pad, fy0 + 0.5f), ImVec2(panel.Max.x - pad, fy0 + 0.5f),
                   white(0.038f));
    } else {
        paint_rect(dl, ImRect(panel.Min.x, fy0, panel.Max.x, panel.Max.y), Color{0, 0, 0, 0x1F}, 0);
        paint_line(dl, ImVec2(panel.Min.x, fy0 + 0.5f), ImVec2(panel.Max.x, fy0 + 0.5f), white(0.062f));
    }
    // Needs an open detail, so this has to run before the body, where Delete may close it.
    const DetailEdit& d = *app.library.detail;
    std::optional<std::pair<Color, const char*>> state;
    // Unsaved edits come first: after a save followed by more typing both flags may be set. A
    // panel just opened shows neither text.
    if (d.dirty)
        state = {{hex(0xFFB340), "Unsaved changes"}};
    else if (d.saved)
        state = {{hex(0x30D158), "All changes saved"}};
    if (state) {
        const ImVec2 dot(panel.Min.x + pad + 3, fcy);
        paint_radial_glow(dl, theme.scaled(times(state->first, 0.3f)), dot, 8);
        paint_circle(dl, dot, 3, theme.scaled(state->first));
        paint_text_truncated(dl, state->second, ui_font(FontFamily::Medium, 11.5f), theme.text_3,
                             panel.Min.x + pad + 13, fcy, 160);
    }
    FooterClicks clicks;
    // Save is enabled by the dirty flag and drawn busy while a reply is awaited.
    ButtonSpec save{
        .label = "Save", .kind = ButtonKind::Primary, .busy = d.saving, .enabled = d.dirty, .min_width = 72};
    // The buttons are placed from the right, so the width of Save decides where Close ends.
    const float sw = button_size(save);
    const ImRect save_r(panel.Max.x - pad - sw, fcy - 16, panel.Max.x - pad, fcy + 16);
    clicks.save =
        paint_button(save, theme, save_r, interact(save_r, ImGui::GetID("save"), Sense::Click)).clicked;
    ButtonSpec close_b{.label = "Close", .kind = ButtonKind::Secondary};
    const float cw = button_size(close_b);
    const ImRect close_r(save_r.Min.x - 8 - cw, fcy - 16, save_r.Min.x - 8, fcy + 16);
    clicks.close =
        paint_button(close_b, theme, close_r, interact(close_r, ImGui::GetID("close-btn"), Sense::Click))
            .clicked;
    return clicks;
}

// The body between the header and the footer, scrolling on its own.
void panel_body(App& app, const ImRect& panel, const Sound& sound, float pad) {
    const float w = panel.GetWidth();
    ImGui::SetCursorScreenPos(ImVec2(panel.Min.x, panel.Min.y + 62));
    // Reads the flag and clears it in one step, so the jump to the top happens once and the user
    // can scroll afterwards. It must come before BeginChild, since it applies to the next window
    // begun.
    if (std::exchange(app.library.detail->scroll_to_top, false)) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    // The 122 are the 62 of the header and the 60 of the footer. The height is held at 1 or more
    // because BeginChild reads zero or a negative size as "use the remaining space".
    ImGui::BeginChild("detail-body", ImVec2(w, std::max(panel.GetHeight() - 122, 1.0f)), false,
                      ImGuiWindowFlags_NoBackground);
    ImGui::SetCursorPos(ImVec2(pad, 14));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(w - 2 * pad);
    // Rounds the section gap to 1/32 of a point: a density of 1 gives 20, and 0.83 gives 531 / 32
    // = 16.59375.
    const float gs = std::round(app.theme.density * 20 * 32) / 32;
    show_detail_panel(app, sound, w - 2 * pad, gs);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Leaves air below the last section when the body is scrolled to its end.
    ImGui::Dummy(ImVec2(1, 18));
    ImGui::EndChild();
}

}  // namespace

// Draws the open panel for one frame, back to front: backdrop, surface, header, footer, body.
// Clicks on Save and Close are collected on the way and carried out after the layer has ended,
// when nothing reads the detail state any more.
void paint_detail_panel(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    if (!app.library.detail) return;
    const Theme& theme = app.theme;
    const bool floating = theme.floating_layout;
    const ImRect column = detail_column(app, frame);
    const double since = app.frame_time - app.library.detail->opened_at;
    // The slide takes 0.24 s times theme.speed, so at speed 1 it is half done after 0.12 s. The
    // lower bound keeps a speed of 0 from dividing by zero and makes the slide end almost at once.
    const double slide = since / std::max(theme.speed * 0.24, 0.0001);
    const float e = toolkit::ease_out(clamp01(slide));
    // Asks for another frame while the slide runs, so it moves on without waiting for input.
    if (slide < 1) ui.request_repaint();

    bool close = backdrop(theme, column, since);

    const ImRect panel = detail_panel_rect(column, floating, e);
    const float cr = floating ? scaled_corner(theme, 18) : 0.0f;
    const float pad = floating ? 18.0f : 16.0f;
    toolkit::begin_layer(toolkit::Layer::DetailPanel, "detail-panel", panel.Min, panel.GetSize());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The panel and its body (a child window of its own) fade in as one.
    const toolkit::ShapeMark mark = toolkit::mark_shapes(toolkit::Layer::DetailPanel);
    panel_surface(theme, dl, panel, cr);
    // The panel takes every click that misses its controls.
    interact(panel, ImGui::GetID("panel"), Sense::Hover);

    // A copy, because the body's Delete button can close the detail while the sound is still in
    // use.
    const Sound sound = app.library.detail->sound;
    if (panel_header(app, dl, panel, sound, pad)) close = true;
    const FooterClicks footer = panel_footer(app, dl, panel, pad);
    if (footer.close) close = true;
    panel_body(app, panel, sound, pad);
    // Uses the same e as the slide, so the panel reaches its place and full opacity together.
    toolkit::fade_shapes_since(mark, e);
    toolkit::end_layer();

    // The body ran after the footer noted the click and may have closed the detail, so its
    // presence is tested first. The saving test keeps a second request from starting before the
    // first is answered.
    if (footer.save && app.library.detail && app.library.detail->dirty && !app.library.detail->saving)
        save_detail(app);
    // Comes after the save, which needs the detail state. If Delete has already closed the panel,
    // close_detail returns at once.
    if (close) close_detail(app);
}

}  // namespace hm::app
