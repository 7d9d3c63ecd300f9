// Text fields, switch, slider, segmented control, dropdown, menus and chips.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/icons.h"
#include "app/widgets/widgets.h"

namespace hm::app {

Color text_selection_fill(const Theme& theme) {
    return theme.scaled(with_alpha(theme.accent_rgb, 0.3f));
}

namespace {

Color tint(const Theme& theme, float t) {
    return tint_or_white(theme.accent_rgb, theme.brightness, t);
}

ImGuiID widget_id(std::string_view id) {
    return ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
}

ImRect scale_about_centre(const ImRect& r, float s) {
    const ImVec2 c = r.GetCenter();
    const float hw = r.GetWidth() / 2 * s, hh = r.GetHeight() / 2 * s;
    return ImRect(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
}

}  // namespace

// Dear ImGui 1.86 breaks multi-line text only at '\n'. The text area wraps
// its words by handing the editor each space it breaks at as a '\n' (a soft
// break): the text keeps its length, so the caret, the selection, Up and
// Down and ImGui's undo positions all stay valid, and deleting a soft break
// deletes the space it stands for. A word wider than the line is not split.
std::vector<size_t> soft_breaks(std::string_view text, const ImFont* font, float size, float width) {
    std::vector<size_t> breaks;
    if (!font || width <= 0) return breaks;
    const float scale = size / font->FontSize;
    float x = 0, x_after_space = 0;
    size_t space = std::string_view::npos;  // the line's last space, if it has one
    for (size_t i = 0; i < text.size();) {
        unsigned int c = static_cast<unsigned char>(text[i]);
        int n = 1;
        if (c >= 0x80) n = std::max(ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size()), 1);
        i += size_t(n);
        if (c == '\n') {
            x = 0;
            space = std::string_view::npos;
            continue;
        }
        const float advance = font->GetCharAdvance(ImWchar(c <= 0xFFFF ? c : 0xFFFD)) * scale;
        if (c == ' ') {
            // Spaces may run past the edge: they are not seen.
            x += advance;
            space = i - 1;
            x_after_space = x;
            continue;
        }
        if (x + advance > width && space != std::string_view::npos) {
            breaks.push_back(space);
            x -= x_after_space;
            space = std::string_view::npos;
        }
        x += advance;
    }
    return breaks;
}

// The soft breaks of `before` that are still there after an edit made it
// `now`. The edit is taken to be at the caret (typing, pasting, deleting);
// otherwise it is what lies between the common start and end.
std::vector<size_t> carry_soft_breaks(std::string_view before, const std::vector<size_t>& breaks,
                                      std::string_view now, std::optional<size_t> caret) {
    if (before == now) return breaks;
    const long delta = long(now.size()) - long(before.size());
    size_t a = 0, removed = 0, added = 0;
    auto fits = [&](size_t at, size_t m, size_t k) {
        return at + m <= before.size() && at + k <= now.size() && now.substr(0, at) == before.substr(0, at) &&
               now.substr(at + k) == before.substr(at + m);
    };
    bool found = false;
    if (caret && delta > 0 && *caret >= size_t(delta) && fits(*caret - size_t(delta), 0, size_t(delta))) {
        a = *caret - size_t(delta), added = size_t(delta), found = true;
    } else if (caret && delta < 0 && fits(*caret, size_t(-delta), 0)) {
        a = *caret, removed = size_t(-delta), found = true;
    }
    if (!found) {
        while (a < before.size() && a < now.size() && before[a] == now[a]) ++a;
        size_t tail = 0;
        while (tail < before.size() - a && tail < now.size() - a &&
               before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        removed = before.size() - a - tail;
        added = now.size() - a - tail;
    }
    std::vector<size_t> kept;
    for (size_t b : breaks) {
        size_t at = b;
        if (b >= a + removed)
            at = b + added - removed;
        else if (b >= a)
            continue;
        if (at < now.size() && now[at] == '\n') kept.push_back(at);
    }
    return kept;
}

namespace {

struct WrappedEdit {
    std::string shown;           // the text as the editor holds it
    std::vector<size_t> breaks;  // its soft breaks
    const ImFont* font = nullptr;
    float font_size = 0;
    float width = 0;

    void wrap(std::string logical) {
        breaks = soft_breaks(logical, font, font_size, width);
        for (size_t b : breaks) logical[b] = '\n';
        shown = std::move(logical);
    }
    std::string logical() const {
        std::string text = shown;
        for (size_t b : breaks) text[b] = ' ';
        return text;
    }
    // After an edit (or a revert) of `now`: which '\n' are soft, then the
    // text wrapped afresh.
    void follow(std::string_view now, std::optional<size_t> caret) {
        breaks = carry_soft_breaks(shown, breaks, now, caret);
        shown.assign(now);
        wrap(logical());
    }
};

int follow_wrapped_edit(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways) return 0;
    auto* edit = static_cast<WrappedEdit*>(data->UserData);
    edit->follow(std::string_view(data->Buf, size_t(data->BufTextLen)), size_t(data->CursorPos));
    // Only spaces and '\n' trade places: the length stays.
    if (std::string_view(data->Buf, size_t(data->BufTextLen)) != edit->shown) {
        std::copy(edit->shown.begin(), edit->shown.end(), data->Buf);
        data->BufDirty = true;
    }
    return 0;
}

// Dear ImGui draws the active edit's caret last of what the edit paints, a
// one-pixel line in the text colour (no style setting changes it). When the
// last shape in `dl` is that line, it is hidden and painted again in the
// accent at the caret's width.
void repaint_caret(ImDrawList* dl, int first_vertex, ImGuiID id, ImU32 text_colour, const Theme& theme) {
    const ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (!dl || !state || GImGui->ActiveId != id) return;
    const float blink = state->CursorAnim;
    if (ImGui::GetIO().ConfigInputTextCursorBlink && blink > 0 && std::fmod(blink, 1.2f) > 0.8f) return;
    // A one-pixel line: 4 vertices on the baked-line texture or without
    // anti-aliasing, 6 with a geometric fringe.
    const bool fringe = (dl->Flags & ImDrawListFlags_AntiAliasedLines) &&
                        !(dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex);
    const int n = fringe ? 6 : 4;
    const int end = dl->VtxBuffer.Size;
    if (end - first_vertex < n) return;
    const ImVec2 white_uv = dl->_Data->TexUvWhitePixel;
    const ImVec4 line_uv = dl->_Data->TexUvLines[1];
    ImRect span(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (int i = end - n; i < end; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        const bool colour =
            (v.col & ~IM_COL32_A_MASK) == (text_colour & ~IM_COL32_A_MASK) &&
            ((v.col & IM_COL32_A_MASK) == (text_colour & IM_COL32_A_MASK) || !(v.col & IM_COL32_A_MASK));
        const bool uv =
            (v.uv.x == white_uv.x && v.uv.y == white_uv.y) ||
            (v.uv.x >= line_uv.x && v.uv.x <= line_uv.z && v.uv.y >= line_uv.y && v.uv.y <= line_uv.w);
        if (!colour || !uv) return;
        span.Add(v.pos);
    }
    if (span.GetWidth() > 3.01f || span.GetHeight() < 2) return;
    for (int i = end - n; i < end; ++i) dl->VtxBuffer[i].col = 0;
    const float x = span.GetCenter().x;
    paint_line(dl, ImVec2(x, span.Min.y), ImVec2(x, span.Max.y), theme.accent, kTextCaretWidth);
}

int caret_to_end(ImGuiInputTextCallbackData* data) {
    auto* pending = static_cast<bool*>(data->UserData);
    if (*pending) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        *pending = false;
    }
    return 0;
}

}  // namespace

Response edit_text(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                   const ImRect& box, const ImRect& area, FontRef font, bool multiline, bool focus) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 saved_cursor = window->DC.CursorPos;
    const ImVec2 saved_max = window->DC.CursorMaxPos;
    const std::string label = "##" + std::string(id);
    const ImGuiID edit_id = window->GetID(label.c_str());
    // A press on the field around the edit (its padding, its icon) focuses
    // the edit on the next frame, as a press on the text does at once.
    ImGuiStorage* store = window->DC.StateStorage;
    const ImGuiID press_key = ImHashStr("press-focus", 0, edit_id);
    const ImGuiID caret_key = ImHashStr("caret-to-end", 0, edit_id);
    const bool pressed_around = store->GetBool(press_key, false);
    store->SetBool(press_key, false);
    if (focus || pressed_around) {
        ImGui::SetKeyboardFocusHere();
        store->SetInt(caret_key, ImGui::GetFrameCount());
    }
    ImGui::SetCursorScreenPos(box.Min);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(theme.text_1));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_imgui(theme.text_4));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, to_imgui(text_selection_fill(theme)));
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(0, multiline ? 0 : (box.GetHeight() - font.size) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    if (font.font) {
        ImGui::PushFont(font.font);
        ImGui::SetWindowFontScale(font.size / font.font->FontSize / ImGui::GetIO().FontGlobalScale);
    }
    const std::string hint_text(hint);
    Response r;
    bool multiline_changed = false;
    if (multiline) {
        // While the edit is active its text was wrapped at the width it had
        // when the last frame ended; an idle one wraps at today's.
        const ImGuiID width_key = ImHashStr("wrap-width", 0, edit_id);
        const float width = std::max(box.GetWidth() - ImGui::GetStyle().ScrollbarSize - 2, 1.0f);
        WrappedEdit edit;
        edit.font = ImGui::GetFont();
        edit.font_size = ImGui::GetFontSize();
        edit.width = GImGui->ActiveId == edit_id ? window->StateStorage.GetFloat(width_key, width) : width;
        edit.wrap(text);
        edit.width = width;
        std::string shown = edit.shown;
        ImGui::InputTextMultiline(label.c_str(), &shown, box.GetSize(), ImGuiInputTextFlags_CallbackAlways,
                                  follow_wrapped_edit, &edit);
        // The lines are drawn in a child window of their own, the newest child.
        if (!window->DC.ChildWindows.empty()) {
            ImDrawList* lines = window->DC.ChildWindows.back()->DrawList;
            repaint_caret(lines, 0, edit_id, text_colour, theme);
        }
        window->StateStorage.SetFloat(width_key, width);
        // A revert (Escape) changes the text without the callback.
        if (shown != edit.shown) edit.follow(shown, std::nullopt);
        std::string logical = edit.logical();
        multiline_changed = logical != text;
        text = std::move(logical);
        // Dear ImGui 1.86 has no hint for multi-line edits; paint it ourselves.
        if (text.empty() && !ImGui::IsItemActive())
            paint_text(ImGui::GetWindowDrawList(), hint, font, theme.text_4, box.Min);
    } else {
        ImGui::SetNextItemWidth(box.GetWidth());
        // A focus asked for puts the caret after the text, not where it
        // was left; it takes hold on the frame after the request.
        bool to_end = ImGui::GetFrameCount() - store->GetInt(caret_key, -10) <= 1;
        const int first_vertex = window->DrawList->VtxBuffer.Size;
        ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &text, ImGuiInputTextFlags_CallbackAlways,
                                 caret_to_end, &to_end);
        repaint_caret(window->DrawList, first_vertex, edit_id, text_colour, theme);
        if (!to_end) store->SetInt(caret_key, -10);
    }
    r.id = ImGui::GetItemID();
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.hovered = ImGui::IsItemHovered();
    r.focused = ImGui::IsItemActive() || ImGui::IsItemFocused();
    r.clicked = ImGui::IsItemClicked(0);
    // Text changed this frame (a new wrap of the same text is no change).
    r.dragging = multiline ? multiline_changed : ImGui::IsItemEdited();
    // What the edit draws: its text, or the hint while it is empty.
    const std::string_view drawn = text.empty() ? std::string_view(hint) : std::string_view(text);
    toolkit::note_shown_text(drawn);
    if (toolkit::paint_trace_on()) {
        trace_painted_text(
            ImGui::GetWindowDrawList(), drawn, font,
            ImVec2(box.Min.x, box.Min.y + (multiline ? 0 : (box.GetHeight() - font.size) / 2)));
        if (GImGui->ActiveId == r.id) toolkit::trace_focus(area.Min, area.Max);
    }
    if (font.font) {
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopFont();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    // The whole field is the edit's: the window's drag strips leave it
    // alone, and a press anywhere on it focuses the edit (submitted after
    // the edit, so the text itself keeps its own presses).
    Response around = interact(area, child_id(edit_id, "around"), Sense::Click);
    if (around.hovered || r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    if (around.hovered && ImGui::IsMouseClicked(0)) {
        store->SetBool(press_key, true);
        toolkit::request_repaint();
    }
    r.hovered = r.hovered || around.hovered;
    window->DC.CursorPos = saved_cursor;
    window->DC.CursorMaxPos = saved_max;
    return r;
}

namespace {

Response text_box(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                  float width, float height, float font_size, bool area, bool focus) {
    // The box takes layout space but is not an item of its own, so focus
    // requests (SetKeyboardFocusHere) land on the text edit inside it.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Response box;
    box.rect =
        ImRect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + width, window->DC.CursorPos.y + height));
    ImGui::ItemSize(ImVec2(width, height));
    box.hovered = GImGui->HoveredWindow == window && ImGui::IsMouseHoveringRect(box.rect.Min, box.rect.Max);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiID edit_id = widget_id("##" + std::string(id));
    const float f = fade(theme, child_id(edit_id, "f"), GImGui->ActiveId == edit_id);
    const float c = theme.corner_scale;
    const ImRect& b = box.rect;
    if (f > 0) {
        const ImRect ring(b.Min.x - 3, b.Min.y - 3, b.Max.x + 3, b.Max.y + 3);
        stroke_rect(dl, ring, tint(theme, 0.14f * f), std::round(std::clamp(13 * c, 0.0f, 60.0f)), 3);
    }
    const float corner =
        area ? std::clamp(10 * c, 0.0f, 60.0f) : std::min(std::clamp(10 * c, 0.0f, 60.0f), height / 2);
    paint_rect(dl, b, Color{0, 0, 0, uint8_t(std::round(41 + 15 * f))}, corner);
    stroke_rect(dl, b, mix(white(0.115f), tint(theme, 0.5f), f), corner);
    const FontRef font = ui_font(FontFamily::Proportional, font_size);
    ImRect inner;
    if (area) {
        inner = ImRect(b.Min.x + 11, b.Min.y + 9, b.Max.x - 11, b.Max.y - 9);
    } else {
        const ImVec2 cc = b.GetCenter();
        const float w = width - 20, h = font_size * 1.45f;
        inner = ImRect(cc.x - w / 2, cc.y - h / 2, cc.x + w / 2, cc.y + h / 2);
    }
    Response r = edit_text(theme, id, text, hint, inner, b, font, area, focus);
    r.rect = b;
    r.hovered = r.hovered || box.hovered;
    return r;
}

}  // namespace

Response text_field(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                    float width, float height, float font_size, bool focus) {
    return text_box(theme, id, text, hint, width, height, font_size, false, focus);
}

Response text_area(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                   float width) {
    return text_box(theme, id, text, hint, width, 74.25f, 12.5f, true, false);
}

bool toggle_switch(const Theme& theme, std::string_view id, bool on) {
    const ImGuiID wid = widget_id(id);
    Response r = allocate(ImVec2(40, 24), wid, Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float t = fade(theme, child_id(wid, "k"), on, 0.16);
    const float g = toolkit::ease_out(t);
    const float c = theme.corner_scale;
    const float r_track = std::floor(std::min(std::clamp(12 * c, 0.0f, 60.0f), 12.0f));
    const ImRect& track = r.rect;
    paint_rect(dl, track, white((1 - g) * 0.11f), r_track);
    if (g > 0) {
        if (theme.accent_bright()) paint_accent_glow(dl, theme, track, r_track, 0.6f * g);
        fill_accent(dl, theme, track, r_track, g);
        if (!theme.accent_bright()) paint_rect(dl, track, white(0.28f * g), r_track);
    }
    const float kw = r.held ? 23.0f : 20.0f;
    const float left = track.Min.x + 2 + g * (16 - (kw - 20));
    const ImRect knob(left, track.Min.y + 2, left + kw, track.Min.y + 22);
    paint_shadow(dl, knob, Color{0, 0, 0, 0x38}, 10, 1, 2, 0);
    paint_rect(dl, knob, kWhite, std::floor(std::min(std::clamp(10 * c, 0.0f, 60.0f), 10.0f)));
    return r.clicked;
}

float slider_value_at(float pointer_x, float left, float width, float min, float max, float step) {
    const float span = width - 12;
    float p = span > 0 ? (pointer_x - left - 6) / span : 0.0f;
    p = std::clamp(p, 0.0f, 1.0f);
    const float raw = min + (max - min) * p;
    float v = raw;
    if (step > 0) v = std::clamp(step * std::round(v / step), min, max);
    // The ends are stops as well, on the step or not: a range whose maximum
    // lies between two steps (a sound's length) can still be reached.
    for (float end : {min, max})
        if (std::fabs(raw - end) < std::fabs(raw - v)) v = end;
    return std::clamp(v, min, max);
}

SliderResult slider(const Theme& theme, std::string_view id, float value, float min, float max, float step,
                    float width) {
    const ImGuiID wid = widget_id(id);
    Response r = allocate(ImVec2(width, 16), wid, Sense::ClickAndDrag);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& b = r.rect;
    const float cy = b.GetCenter().y;
    const ImRect track(b.Min.x, cy - 2, b.Max.x, cy + 2);
    paint_rect(dl, track, white(0.12f), 2);
    const float p = max > min ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    const float kx = b.Min.x + 6 + (width - 12) * p;
    if (kx > track.Min.x + 1) {
        const ImRect filled(track.Min.x, track.Min.y, kx, track.Max.y);
        if (theme.accent_bright())
            fill_accent(dl, theme, filled, 2, 1);
        else
            paint_rect(dl, filled, white(0.55f), 2);
    }
    const float h = fade(theme, child_id(wid, "h"), r.hovered || r.held);
    const float R = 6 * (1 + 0.14f * h);
    const ImVec2 kc(kx, cy);
    paint_shadow(dl, ImRect(kc.x - R, kc.y - R, kc.x + R, kc.y + R), Color{0, 0, 0, 0x38}, R, 1, 2, 0);
    paint_circle(dl, kc, R, kWhite);
    if (r.focused) stroke_circle(dl, kc, R + 2, theme.scaled(with_alpha(theme.accent_rgb, 0.35f)), 3);
    SliderResult out;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if ((r.held || r.clicked) && ImGui::IsMousePosValid(&mouse)) {
        out.changed = true;
        out.value = slider_value_at(mouse.x, b.Min.x, width, min, max, step);
    }
    return out;
}

std::optional<std::string> segmented_control(const Theme& theme, std::string_view id,
                                             const std::vector<SegmentedOption>& options,
                                             std::string_view current, float width, bool fixed_width,
                                             bool icons_only) {
    if (options.empty()) return std::nullopt;
    const FontRef font = ui_font(FontFamily::Medium, 12);
    std::vector<float> widths;
    std::vector<float> label_widths;
    float total = 6;
    for (const SegmentedOption& o : options) {
        const float lw = icons_only ? 0.0f : text_width(o.label, font);
        label_widths.push_back(lw);
        const float w = std::max(lw + (o.icon ? (lw > 0 ? 19.0f : 14.0f) : 0.0f) + 18.0f, 30.0f);
        widths.push_back(w);
        total += w;
    }
    if (fixed_width) {
        total = width;
        for (float& w : widths) w = (width - 6) / float(options.size());
    }
    const ImGuiID wid = widget_id(id);
    Response frame = allocate(ImVec2(total, 32), wid, Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float c = theme.corner_scale;
    const float corner = std::min(std::clamp(10 * c, 0.0f, 60.0f), 16.0f);
    paint_rect(dl, frame.rect, Color{0, 0, 0, 0x2E}, corner);
    stroke_rect(dl, frame.rect, white(0.062f), corner);
    const float r7 = std::min(std::clamp(7.5f * c, 0.0f, 60.0f), 13.0f);
    float x = frame.rect.Min.x + 3;
    const float top = frame.rect.Min.y + 3;
    std::optional<std::string> result;
    for (size_t i = 0; i < options.size(); ++i) {
        const SegmentedOption& o = options[i];
        const ImRect seg_rect(x, top, x + widths[i], top + 26);
        x += widths[i];
        const ImGuiID sid = ImHashData(&i, sizeof(i), wid);
        Response s = interact(seg_rect, sid, Sense::Click);
        const bool selected = o.value == current;
        const float h = fade(theme, child_id(sid, "h"), !selected && s.hovered);
        const ImRect sr = s.held ? scale_about_centre(seg_rect, 0.97f) : seg_rect;
        Color content;
        if (selected) {
            paint_shadow(dl, sr, Color{0, 0, 0, 0x38}, r7, 1, 2, 0);
            fill_rounded_gradient(dl, sr, white(0.15f), white(0.09f), r7, 180);
            if (theme.accent_bright())
                paint_rect(dl, sr, theme.scaled(with_alpha(theme.accent_rgb, 0.10f)), r7);
            const float inset = std::max(r7, 3.0f);
            paint_line(dl, ImVec2(sr.Min.x + inset, sr.Min.y + 0.5f),
                       ImVec2(sr.Max.x - inset, sr.Min.y + 0.5f), white(0.14f));
            content = theme.text_1;
        } else {
            if (h > 0) paint_rect(dl, sr, white(0.05f * h), r7);
            content = mix(theme.text_3, theme.text_2, h);
        }
        const float lw = label_widths[i];
        const float cw = lw + (o.icon ? (lw > 0 ? 19.0f : 14.0f) : 0.0f);
        float cx = sr.GetCenter().x - cw / 2;
        const float cy = sr.GetCenter().y;
        if (o.icon) {
            paint_icon(dl, ImRect(cx, cy - 7, cx + 14, cy + 7), *o.icon, content, 14);
            cx += lw > 0 ? 19.0f : 14.0f;
        }
        if (!icons_only)
            paint_text(dl, o.label, font, content, ImVec2(cx, cy - font.size / 2));
        else
            attach_tooltip(s, o.label);
        if (s.clicked && !selected) result = o.value;
    }
    return result;
}

std::string_view dropdown_label(const std::vector<DropdownOption>& options, std::string_view current) {
    for (const DropdownOption& o : options)
        if (o.value == current) return o.label;
    return current;
}

FrameStyle popup_frame(float brightness, float corner_scale) {
    FrameStyle f;
    f.inner_margin = 6;
    f.fill = scale_brightness(with_alpha(rgb_hex(0x181B22), 0.97f), brightness);
    f.stroke = white(0.10f);
    f.corner = std::round(std::clamp(14 * corner_scale, 0.0f, 60.0f));
    f.shadow = Color{0, 0, 0, 0x80};
    f.shadow_offset = 24;
    f.shadow_blur = 64;
    return f;
}

void paint_frame(ImDrawList* painter, const FrameStyle& style, const ImRect& rect) {
    paint_shadow(painter, rect, style.shadow, style.corner, style.shadow_offset, style.shadow_blur, 0);
    paint_rect(painter, rect, style.fill, style.corner);
    stroke_rect(painter, rect, style.stroke, style.corner);
}

bool begin_styled_popup(const Theme& theme, const char* popup_id, float width) {
    const FrameStyle style = popup_frame(theme.brightness, theme.corner_scale);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.inner_margin, style.inner_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, style.corner);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
    const bool open = ImGui::BeginPopup(popup_id, ImGuiWindowFlags_NoMove);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    if (open) {
        // The frame is painted behind the body on the popup's own draw list;
        // the shadow spills outside, so it is drawn without the window clip.
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        ImDrawList* dl = w->DrawList;
        dl->PushClipRectFullScreen();
        paint_frame(dl, style, w->Rect());
        dl->PopClipRect();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    }
    return open;
}

void end_styled_popup() {
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

float dropdown_list_width(float width, const Theme& theme) {
    // At least 150 wide, and never narrower than its rows (180 at least)
    // with the frame's margin on both sides: a narrower list would cut the
    // rows' right end, where the tick of the current choice sits.
    const float margin = popup_frame(theme.brightness, theme.corner_scale).inner_margin;
    return std::max({width, 150.0f, kMenuRowMinWidth + 2 * margin});
}

std::optional<std::string> dropdown(const Theme& theme, std::string_view id,
                                    const std::vector<DropdownOption>& options, std::string_view current,
                                    float width, bool active) {
    const ImGuiID wid = widget_id(id);
    Response r = allocate(ImVec2(width, 32), wid, Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float h = fade(theme, child_id(wid, "h"), r.hovered);
    Color fill, stroke, text;
    if (active) {
        fill = tint(theme, 0.14f), stroke = tint(theme, 0.34f), text = theme.text_1;
    } else {
        fill = mix(white(0.048f), white(0.078f), h);
        stroke = mix(white(0.062f), white(0.115f), h);
        text = mix(theme.text_2, theme.text_1, h);
    }
    const float corner = std::min(scaled_corner(theme, 10), 16.0f);
    const ImRect& b = r.rect;
    paint_rect(dl, b, fill, corner);
    stroke_rect(dl, b, stroke, corner);
    const float inset = std::max(corner, 4.0f);
    paint_line(dl, ImVec2(b.Min.x + inset, b.Min.y + 1), ImVec2(b.Max.x - inset, b.Min.y + 1), white(0.05f));
    const float cy = b.GetCenter().y;
    // The label may run to 28 points short of the right edge, 7 clear of the
    // chevron: a menu sized to its label plus 38 shows it whole.
    paint_text_truncated(dl, dropdown_label(options, current), ui_font(FontFamily::Medium, 12.5f), text,
                         b.Min.x + 10, cy, width - 38);
    paint_icon(dl, ImRect(b.Max.x - 21, cy - 6, b.Max.x - 9, cy + 6), "chevron-down", theme.text_4, 12);

    const std::string popup = std::string(id) + "popup";
    // A press outside an open list closes it before the button sees the
    // click, so whether the list was open is remembered from the frame
    // before the press; a click on the button then closes rather than
    // reopens it.
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID open_key = child_id(wid, "open"), pressed_open_key = child_id(wid, "pressed-open");
    if (GImGui->ActiveId == wid && GImGui->ActiveIdIsJustActivated)
        store->SetBool(pressed_open_key, store->GetBool(open_key, false));
    if (r.clicked) {
        if (!store->GetBool(pressed_open_key, false)) ImGui::OpenPopup(popup.c_str());
        store->SetBool(pressed_open_key, false);
    }
    std::optional<std::string> chosen;
    // Under the button, from its left edge; a list that would pass the
    // window's right edge ends at the button's right edge instead.
    const float list_w = dropdown_list_width(width, theme);
    const float display_right = ImGui::GetMainViewport()->WorkPos.x + ImGui::GetMainViewport()->WorkSize.x;
    float list_x = b.Min.x;
    if (list_x + list_w > display_right - 8) list_x = std::max(b.Max.x - list_w, 8.0f);
    ImGui::SetNextWindowPos(ImVec2(list_x, b.Max.y + 4));
    if (begin_styled_popup(theme, popup.c_str(), list_w)) {
        for (const DropdownOption& o : options) {
            ImGui::PushID(o.value.c_str());
            Response item = menu_item(theme, std::nullopt, o.label, o.value == current, false);
            if (item.clicked) {
                chosen = o.value;
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        end_styled_popup();
    }
    store->SetBool(open_key, ImGui::IsPopupOpen(popup.c_str()));
    return chosen;
}

Response menu_item(const Theme& theme, std::optional<std::string_view> icon, std::string_view label,
                   bool selected, bool danger) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImGuiID wid = widget_id(std::string("menu:") + std::string(label));
    Response r = allocate(ImVec2(std::max(avail, kMenuRowMinWidth), 28), wid, Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float h = fade(theme, child_id(wid, "h"), r.hovered || r.focused);
    const ImRect& b = r.rect;
    const float corner = std::round(scaled_corner(theme, 8));
    paint_rect(dl, b,
               danger ? theme.scaled(with_alpha(rgb_hex(0xFF453A), 0.14f * h)) : tint(theme, 0.16f * h),
               corner);
    float x = b.Min.x + 9;
    const float cy = b.GetCenter().y;
    if (icon) {
        const ImRect box(x, cy - 7.5f, x + 15, cy + 7.5f);
        std::string_view name = *icon;
        if (name.substr(0, 4) == "dot:") {
            auto rgb = parse_hex_color(name.substr(4));
            paint_circle(dl, box.GetCenter(), 3.5f, rgb ? theme.scaled(opaque(*rgb)) : theme.text_3);
        } else {
            constexpr std::string_view solid = ":solid";
            if (name.size() > solid.size() && name.substr(name.size() - solid.size()) == solid)
                name = name.substr(0, name.size() - solid.size());
            paint_icon(dl, box, name, mix(theme.text_3, theme.text_2, h), 14);
        }
        x += 24;
    }
    paint_text_truncated(dl, label, ui_font(FontFamily::Proportional, 12.5f),
                         danger ? theme.scaled(hex(0xFF7B73)) : theme.text_1, x, cy, b.Max.x - x - 24);
    if (selected) {
        const ImVec2 c(b.Max.x - 14, cy);
        paint_icon(dl, ImRect(c.x - 6.5f, c.y - 6.5f, c.x + 6.5f, c.y + 6.5f), "check",
                   theme.accent_bright() ? theme.accent : theme.text_1, 13);
    }
    return r;
}

void menu_separator() {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Response r =
        allocate(ImVec2(avail, 9), window->GetID("##sep", nullptr) + window->DC.CursorPos.y, Sense::Hover);
    const float y = r.rect.GetCenter().y;
    paint_line(ImGui::GetWindowDrawList(), ImVec2(r.rect.Min.x + 6, y), ImVec2(r.rect.Max.x - 6, y),
               white(0.062f));
}

bool removable_chip(const Theme& theme, std::string_view id, std::optional<std::string_view> icon,
                    std::string_view label, bool closable, float max_label_width) {
    const FontRef font = ui_font(FontFamily::Medium, 11.5f);
    const float l = std::min(text_width(label, font), max_label_width);
    const ImGuiID wid = widget_id(id);
    Response r = allocate(ImVec2(chip_width(l, icon.has_value(), closable), 24), wid, Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& b = r.rect;
    const float corner = std::min(scaled_corner(theme, 12), 12.0f);
    paint_rect(dl, b, tint(theme, 0.14f), corner);
    stroke_rect(dl, b, tint(theme, 0.32f), corner);
    const Color k = theme.accent_bright() ? theme.accent : theme.text_1;
    float x = b.Min.x + 9;
    const float cy = b.GetCenter().y;
    if (icon) {
        paint_icon(dl, ImRect(x, cy - 5.5f, x + 11, cy + 5.5f), *icon, k, 11);
        x += 16;
    }
    paint_text_truncated(dl, label, font, k, x, cy, l + 1);
    if (!closable) return false;
    const ImVec2 cc(b.Max.x - 14.5f, cy);
    const ImRect close(cc.x - 7.5f, cc.y - 7.5f, cc.x + 7.5f, cc.y + 7.5f);
    const ImGuiID xid = child_id(wid, "x");
    Response x_r = interact(close, xid, Sense::Click);
    const float h = fade(theme, child_id(xid, "h"), x_r.hovered);
    paint_rect(dl, close, tint(theme, 0.2f * h), std::min(scaled_corner(theme, 7.5f), 7.5f));
    paint_icon(dl, close, "close", times(k, 0.7f + 0.3f * h), 10);
    return x_r.clicked;
}

}  // namespace hm::app
