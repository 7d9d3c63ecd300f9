// The "Trim audio" section of the detail panel: a selection on the waveform
// with Start and End sliders, a preview on the preview channel, and Apply
// through a confirmation.
#include <algorithm>
#include <cmath>

#include "app/library/detail.h"
#include "app/library/sound_paint.h"
#include "app/shell/app.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {
void space(float h) {
    ImGui::Dummy(ImVec2(1, h));
}
}  // namespace

// Keeps Start at least 0.05 s before End. With End at 3.0, a value of 2.98 becomes 2.95. The floor
// of 0 is applied last, so it wins when End itself lies below 0.05: with End at 0.03 the result is
// 0, not -0.02.
double clamp_trim_start(double v, double trim_end) {
    return std::max(std::min(v, trim_end - 0.05), 0.0);
}

double clamp_trim_end(double v, double trim_start, double duration) {
    // The slider works in floats: its maximum, the length rounded to a
    // float, stands for the sound's very end.
    if (v >= double(float(duration))) v = duration;
    // The cap at the duration is applied last, so End can't pass the sound even where the 0.05 s
    // gap doesn't fit. With Start at 4 and a length of 10, 4.01 becomes 4.05; with Start at 0 and
    // a length of 0.03, End stays 0.03.
    return std::min(std::max(v, trim_start + 0.05), duration);
}

// Start can be compared exactly because the clamp and Reset both give a plain 0 at the left end.
// End gets a small tolerance against the length. The result decides whether the chip shows and
// whether Reset and Apply are enabled.
bool trim_edited(double start, double end, double duration) {
    return start != 0 || std::fabs(end - duration) > 1e-6;
}

namespace {

// The header row: the tile, the title, the "Edited" chip and the chevron; a
// click opens or closes the section.
void trim_header(const Theme& theme, DetailEdit& d, bool edited, float iw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Response head = allocate(ImVec2(iw, 30), ImGui::GetID("trim-head"), Sense::Click);
    const float t = fade(theme, child_id(head.id, "h"), head.hovered);
    const ImRect& hr = head.rect;
    if (t > 0)
        paint_rect(dl, ImRect(hr.Min.x - 4, hr.Min.y - 2, hr.Max.x + 4, hr.Max.y + 2), white(0.035f * t),
                   scaled_corner(theme, 9));
    const float cy = hr.GetCenter().y;
    detail_icon_tile(dl, theme, ImRect(hr.Min.x, cy - 11, hr.Min.x + 22, cy + 11), "sliders", false, 12);
    const FontRef title_font = ui_font(FontFamily::Bold, 13);
    const ImRect title =
        paint_text_truncated(dl, "Trim audio", title_font, theme.text_1, hr.Min.x + 31, cy, iw - 140);
    if (edited) {
        // The chip is placed by moving the layout cursor into the header row, so the cursor is put
        // back afterwards; otherwise the rows below would start from the chip.
        const ImVec2 back = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(title.Max.x + 10, cy - 12));
        removable_chip(theme, "trim-edited", std::nullopt, "Edited", false, 60);
        ImGui::SetCursorScreenPos(back);
    }
    const float e = fade(theme, child_id(head.id, "x"), d.trim_expanded, 0.15);
    {
        // The chevron turns a quarter as the section opens.
        const ImVec2 c(hr.Max.x - 8, cy);
        // Remembers where the icon's vertices begin, so that the loop below turns only those and
        // leaves everything already in the draw list alone.
        const int first = dl->VtxBuffer.Size;
        paint_icon(dl, ImRect(c.x - 6, c.y - 6, c.x + 6, c.y + 6), "chevron-right",
                   mix(theme.text_4, theme.text_2, t), 12);
        // Fully open gives a = 90°, so cs is about 0 and sn is 1: a point 6 to the right of the
        // centre moves to 6 below it, as y grows downwards, and the chevron points down.
        const float a = e * 3.14159265f / 2, cs = std::cos(a), sn = std::sin(a);
        for (int i = first; i < dl->VtxBuffer.Size; ++i) {
            ImVec2& p = dl->VtxBuffer[i].pos;
            const ImVec2 q(p.x - c.x, p.y - c.y);
            p = ImVec2(c.x + q.x * cs - q.y * sn, c.y + q.x * sn + q.y * cs);
        }
    }
    // The flag flips after the caller has taken its copy for this frame, so the body appears or
    // goes on the next frame.
    if (head.clicked) d.trim_expanded = !d.trim_expanded;
}

// "start – end" on the left, "… selected" on the right.
void trim_times_row(const Theme& theme, const DetailEdit& d, float iw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Response times_row = allocate(ImVec2(iw, 17), ImGui::GetID("trim-times"), Sense::Hover);
    const float ty = times_row.rect.GetCenter().y;
    const FontRef f = ui_font(FontFamily::Semibold, 11.5f);
    paint_text_truncated(dl, format_duration(d.trim_start) + " – " + format_duration(d.trim_end), f,
                         theme.text_2, times_row.rect.Min.x, ty, iw / 2);
    const std::string sel = format_duration(d.trim_end - d.trim_start) + " selected";
    const FontRef g = ui_font(FontFamily::Proportional, 11.5f);
    paint_text(dl, sel, g, theme.text_4, ImVec2(times_row.rect.Max.x - text_width(sel, g), ty - g.size / 2));
}

// The waveform strip with the selection lit, the rest shaded, a grip at
// each end and the preview's playhead.
void trim_strip(App& app, const DetailEdit& d, const Sound& sound, float iw) {
    const Theme& theme = app.theme;
    const double duration = sound.duration;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Response strip = allocate(ImVec2(iw, 52), ImGui::GetID("trim-strip"), Sense::Hover);
    const ImRect& sr = strip.rect;
    const float sc = scaled_corner(theme, 10);
    paint_rect(dl, sr, Color{0, 0, 0, 0x38}, sc);
    stroke_rect(dl, sr, white(0.06f), sc);
    const ImRect inner(sr.Min.x + 4, sr.Min.y + 6, sr.Max.x - 4, sr.Max.y - 6);
    const float inw = inner.GetWidth();
    WaveformParams params = sound_waveform_params(app, sound, {.unplayed = 0.8f});
    params.style = "mirror";
    params.bar_width = 2;
    params.bar_gap = 1;
    paint_waveform(dl, inner, params);
    // Times map linearly onto the inner width: with 200 px and a 10 s sound, a Start of 2.5 lands
    // 50 px from the left edge.
    const float xs = inner.Min.x + inw * float(d.trim_start / duration);
    const float xe = inner.Min.x + inw * float(d.trim_end / duration);
    const ImRect shade(inner.Min.x + 1, inner.Min.y + 1, inner.Max.x - 1, inner.Max.y - 1);
    // The shade is inset by a pixel, so a selection starting at 0 has xs left of it. The test
    // skips that case, which would otherwise give a rectangle with its sides swapped; the right
    // side works the same way.
    if (xs > shade.Min.x)
        paint_rect(dl, ImRect(shade.Min.x, shade.Min.y, xs, shade.Max.y), Color{0, 0, 0, 0x6B}, 0);
    if (xe < shade.Max.x)
        paint_rect(dl, ImRect(xe, shade.Min.y, shade.Max.x, shade.Max.y), Color{0, 0, 0, 0x6B}, 0);
    paint_rect(dl, ImRect(xs, inner.Min.y, xe, inner.Max.y),
               tint_or_white(theme.accent_rgb, theme.brightness, 0.12f), 0);
    const Color grip = theme.accent_bright() ? theme.accent : theme.text_1;
    for (float x : {xs, xe}) {
        paint_rect(dl, ImRect(x - 1, inner.Min.y, x + 1, inner.Max.y), grip, 0);
        const float my = inner.GetCenter().y;
        paint_rect(dl, ImRect(x - 3, my - 8, x + 3, my + 8), grip, 3);
    }
    // The playhead needs both a preview started from this section and a position from the audio
    // side; without either the strip shows the selection alone.
    if (d.trim_preview_end) {
        if (auto q = preview_position(app.audio)) {
            const float px = inner.Min.x + inw * float(*q / duration);
            paint_line(dl, ImVec2(px, inner.Min.y), ImVec2(px, inner.Max.y), kWhite);
        }
    }
}

// The Start and End rows, each a label and a slider over the whole sound.
void trim_sliders(const Theme& theme, DetailEdit& d, double duration, float iw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const char* labels[] = {"Start", "End"};
    for (int i = 0; i < 2; ++i) {
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const FontRef lf = ui_font(FontFamily::Medium, 11.5f);
        paint_text(dl, labels[i], lf, theme.text_3, ImVec2(row.x, row.y + 9 - lf.size / 2));
        ImGui::SetCursorScreenPos(ImVec2(row.x + 40, row.y + 1));
        // Both sliders use the name "trim", so the row index on the ID stack is what keeps their
        // state apart.
        ImGui::PushID(i);
        double& value = i == 0 ? d.trim_start : d.trim_end;
        SliderResult r = slider(theme, "trim", float(value), 0, float(duration), 0.01f, iw - 40);
        ImGui::PopID();
        // The times are doubles but the slider works in floats, so a value is written back only on
        // a real change; storing it every frame would round the untouched times.
        if (r.changed) {
            if (i == 0)
                d.trim_start = clamp_trim_start(r.value, d.trim_end);
            else
                d.trim_end = clamp_trim_end(r.value, d.trim_start, duration);
        }
        ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 18));
        space(8);
    }
}

// What was clicked this frame. The row only reports it, and show_trim_section acts on it once the
// whole section has been drawn.
struct TrimActionClicks {
    bool preview = false, reset = false, apply = false;
};

// Preview (or Stop), Reset, and Apply trim at the right end.
TrimActionClicks trim_actions(const Theme& theme, const DetailEdit& d, double duration, float iw) {
    const bool edited = trim_edited(d.trim_start, d.trim_end, duration);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ButtonSpec preview{.label = d.trim_preview_end ? "Stop" : "Preview",
                       .small = true,
                       .icon = d.trim_preview_end ? "pause" : "play"};
    ButtonSpec reset{.label = "Reset", .small = true, .enabled = edited};
    ButtonSpec apply{.label = "Apply trim", .kind = ButtonKind::Danger, .small = true, .enabled = edited};
    TrimActionClicks clicks;
    clicks.preview = button(preview, theme).clicked;
    ImGui::SetCursorScreenPos(ImVec2(row.x + button_size(preview) + 8, row.y));
    clicks.reset = button(reset, theme).clicked;
    const float aw = button_size(apply);
    // Right-aligns the button, with the offset rounded to 1/32 of a point: 100.37 becomes 100.375.
    // When the row is narrower than the button, the offset is held at 0 so it doesn't start left
    // of the row.
    ImGui::SetCursorScreenPos(ImVec2(row.x + std::round(std::max(iw - aw, 0.0f) * 32) / 32, row.y));
    clicks.apply = button(apply, theme).clicked;
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 28));
    return clicks;
}

void trim_warning(const Theme& theme, float iw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 note = ImGui::GetCursorScreenPos();
    paint_icon(dl, ImRect(note.x, note.y + 1, note.x + 13, note.y + 14), "info", theme.text_4, 12);
    const Galley text = layout_text("Applying a trim rewrites the original file and cannot be undone.",
                                    ui_font(FontFamily::Proportional, 11), theme.text_4, iw - 20, 16.5f);
    paint_galley(dl, text, ImVec2(note.x + 19, note.y));
    // The text was painted straight into the draw list, which takes no layout space. This reserves
    // its wrapped height, so the group and the card behind it grow with the number of lines.
    ImGui::Dummy(ImVec2(iw, text.size.y));
}

// An engaged trim_preview_end is what marks the preview as running. It is cleared first and set
// again only when playback starts, so a failed start leaves the button on "Preview".
void toggle_trim_preview(App& app, DetailEdit& d, const Sound& sound) {
    const bool was = d.trim_preview_end.has_value();
    d.trim_preview_end.reset();
    if (was) {
        stop_preview(app.audio);
    } else if (start_preview(app.audio, sound.filepath, 1.0f, d.trim_start).ok()) {
        d.trim_preview_end = d.trim_end;
    }
}

// Frames keep coming while the preview plays; it stops at the end of the
// selection as it was when the preview started.
void follow_trim_preview(App& app, DetailEdit& d) {
    if (!d.trim_preview_end) return;
    auto q = preview_position(app.audio);
    // Stops 0.01 s early, so an end of 5.0 is reached at 4.99. A missing position takes the same
    // branch as a finished one, which clears the state instead of leaving "Stop" showing.
    if (q && *q < *d.trim_preview_end - 0.01) {
        toolkit::request_repaint();
    } else {
        stop_preview(app.audio);
        d.trim_preview_end.reset();
        // This frame has already drawn "Stop": the next one shows
        // "Preview" again without waiting for the pointer to move.
        toolkit::request_repaint();
    }
}

// Nothing is cut here: the dialog receives the ApplyTrim action along with its text. The message
// shows the formatted length, while the action carries the unformatted start and end.
void ask_to_apply_trim(App& app, const DetailEdit& d, const Sound& sound) {
    open_confirm_dialog(app, new_confirm_dialog("Apply trim?",
                                                "This replaces the original file with the " +
                                                    format_duration(d.trim_end - d.trim_start) +
                                                    " selection. It cannot be undone.",
                                                "Apply trim", ApplyTrim{sound.id, d.trim_start, d.trim_end}));
}

}  // namespace

void show_trim_section(App& app, DetailEdit& d, const Sound& sound, float w) {
    const Theme& theme = app.theme;
    const double duration = sound.duration;
    const bool expanded = d.trim_expanded;  // as at the start of the frame

    // The card goes under the content, on a channel of its own.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    // The card's height is known only after the content has been laid out, yet it must be painted
    // beneath. Content goes to channel 1 and the card later to channel 0, and the merge puts
    // channel 0 first. Split and merge must stay paired on every path.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top_left.x + 12, top_left.y + 12));
    ImGui::BeginGroup();
    // Leaves 12 of padding on each side, matching the offset of the group's top left corner.
    const float iw = w - 24;

    trim_header(theme, d, trim_edited(d.trim_start, d.trim_end, duration), iw);
    if (expanded) {
        space(12);
        trim_times_row(theme, d, iw);
        space(8);
        trim_strip(app, d, sound, iw);
        space(12);
        trim_sliders(theme, d, duration, iw);
        space(4);
        const TrimActionClicks clicks = trim_actions(theme, d, duration, iw);
        space(10);
        trim_warning(theme, iw);

        // The toggle comes before the follow step, so a preview begun by this click is already
        // checked, and the next frame requested, in the same pass.
        if (clicks.preview) toggle_trim_preview(app, d, sound);
        follow_trim_preview(app, d);
        // These exact values make trim_edited false again, which disables Reset and Apply on the
        // next frame. A running preview keeps the end it started with.
        if (clicks.reset) {
            d.trim_start = 0;
            d.trim_end = duration;
        }
        if (clicks.apply) ask_to_apply_trim(app, d, sound);
    }
    ImGui::EndGroup();
    // The group's bottom edge plus the same 12 of padding as at the top; it follows the content,
    // so a closed section gets a card just around the header.
    const float bottom = ImGui::GetItemRectMax().y + 12;
    dl->ChannelsSetCurrent(0);
    paint_detail_card(dl, theme, ImRect(top_left.x, top_left.y, top_left.x + w, bottom));
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom));
    // Moving the cursor alone doesn't extend the parent's content area in ImGui. This zero-height
    // item submits the position, so what follows is laid out below the card.
    ImGui::Dummy(ImVec2(w, 0));
}

}  // namespace hm::app
