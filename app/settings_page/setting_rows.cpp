/*
 * Lays out, paints and runs the rows of the settings page in Dear ImGui's immediate mode. A row
 * measures its text and control, takes one block from the layout, then paints and places the
 * control at absolute positions inside that block. The switch, segmented and slider rows write a
 * new value through the setter they are handed and then call apply_settings_change; the chooser
 * and the button row only report the click to their caller. Between frames the chooser keeps each
 * cell's click time in ImGui's window storage.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/settings_page/setting_rows.h"

#include <algorithm>
#include <cmath>

#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/widgets/icons.h"

namespace hm::app {

// The returned rectangle keeps the exact height while the layout is given whole points, so
// painting may reach past the reserved space by less than one point.
ImRect take_block(float height, std::optional<float> width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float w = width ? *width : ImGui::GetContentRegionAvail().x;
    const ImRect r(window->DC.CursorPos, window->DC.CursorPos + ImVec2(w, height));
    // Dear ImGui rounds the next line's top toward zero, which above the
    // window's top (a page scrolled far down) is upward: a block of 37.4
    // points would advance 38 there and 37 on screen, so the page would grow
    // as it scrolls. Whole points advance alike everywhere.
    ImGui::ItemSize(ImVec2(w, std::floor(height)));
    return r;
}

// An 18 point label line, a 2 point gap and the help text, but at least the 32 points a control
// needs, plus 22 of padding. Without help that is 32 + 22 = 54; with one 16.675 point line of help
// it is 36.675 + 22 = 58.675.
float control_row_height(std::optional<float> help_height) {
    const float h = help_height ? *help_height + 2 + 18 : 18;
    return std::max(h, 32.0f) + 22;
}

// Must agree with the offsets in settings_slider_row: the slider starts 37 points down without
// help and help + 45 with it, which leaves 27 points below its top in both cases.
float slider_row_height(std::optional<float> help_height) {
    return help_height ? *help_height + 72 : 64;
}

// Each segment is its label plus 18 points, at least 30, and the control adds 6 around them.
// Labels of 10 and 40 points give 6 + 30 + 58 = 94.
float segmented_width(const std::vector<float>& label_widths) {
    float total = 6;
    for (float w : label_widths) total += std::max(w + 18, 30.0f);
    return total;
}

// Cells share the width left after 12 points of margin on each side and 8 between columns; 29
// points under the preview hold the label. For example, 424 points, 5 options, 3 columns and a 60
// point preview give cells of 128 by 89, 2 rows and a block of 2 * 89 + 8 + 24 = 210.
ChooserGeometry chooser_geometry(float available_width, int options, int columns, float preview_height) {
    ChooserGeometry g;
    columns = std::max(columns, 1);
    const float inner = available_width - 24;
    g.cell_width = (inner - float(columns - 1) * 8) / float(columns);
    g.cell_height = preview_height + 29;
    g.rows = (options + columns - 1) / columns;
    g.block_height = float(g.rows) * g.cell_height + float(std::max(g.rows - 1, 0)) * 8 + 24;
    return g;
}

// A damped wobble of at most 5 percent, a little over two swings long. It starts at 1, reaches
// about 1.044 at q = 0.1, and the factor (1 - q) brings it back to exactly 1 at the end, so the
// cell doesn't jump when the pop stops.
float chooser_pop_scale(float q) {
    if (q >= 1) return 1;
    return 1 + std::sin(14 * q) * (1 - q) * 0.05f;
}

namespace {

FontRef label_font() {
    return ui_font(FontFamily::Medium, 13);
}
FontRef help_font() {
    return ui_font(FontFamily::Proportional, 11.5f);
}

// Missing and empty help both give nullopt, so the row then takes its height without help. The
// wrap width stays at least 1 even when the control leaves no room for text.
std::optional<Galley> help_galley(const Theme& theme, std::optional<std::string_view> help, float wrap) {
    if (!help || help->empty()) return std::nullopt;
    return layout_text(*help, help_font(), theme.text_4, std::max(wrap, 1.0f), 16.675f);
}

// Runs `body` with the layout cursor at `pos`, then puts the cursor back.
template <typename F>
void at(ImVec2 pos, F&& body) {
    // The row's block has already been taken from the layout, so whatever the control in `body`
    // adds must be undone, or the next row would start too low. The extent and line heights are
    // restored too, as they feed the content size and the placing of the next item.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 saved = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
    const ImVec2 saved_line = window->DC.CursorPosPrevLine;
    const float saved_line_h = window->DC.PrevLineSize.y, saved_cur_h = window->DC.CurrLineSize.y;
    window->DC.CursorPos = pos;
    body();
    window->DC.CursorPos = saved;
    window->DC.CursorMaxPos = saved_max;
    window->DC.CursorPosPrevLine = saved_line;
    window->DC.PrevLineSize.y = saved_line_h;
    window->DC.CurrLineSize.y = saved_cur_h;
}

struct ControlRow {
    ImRect rect;
    float centre = 0;
};

// The common frame of the switch and segmented rows.
ControlRow control_row(const Theme& theme, bool first, std::string_view label,
                       std::optional<std::string_view> help, float control_width) {
    const float W = ImGui::GetContentRegionAvail().x;
    // The text may use the width less 13 points of padding at each side, the control, and a 16
    // point gap before it.
    auto galley = help_galley(theme, help, W - 26 - control_width - 16);
    const float H = galley ? galley->size.y + 2 + 18 : 18;
    const ImRect row =
        take_block(control_row_height(galley ? std::optional<float>(galley->size.y) : std::nullopt));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!first) row_hairline(dl, row);
    const float c = row.GetCenter().y;
    // Label and help are centred together as one group, on the same centre line as the control. In
    // a 54 point row without help the centre is 27 and the label starts at 18.
    const float label_top = std::round(c - H / 2);
    paint_text(dl, label, label_font(), theme.text_1, ImVec2(row.Min.x + 13, label_top));
    if (galley) paint_galley(dl, *galley, ImVec2(row.Min.x + 13, label_top + 20));
    return {row, c};
}

}  // namespace

// The half point offset puts the line's centre in the middle of the row's first point rather than
// on its edge.
void row_hairline(ImDrawList* painter, const ImRect& row) {
    paint_line(painter, ImVec2(row.Min.x, row.Min.y + 0.5f), ImVec2(row.Max.x, row.Min.y + 0.5f),
               white(0.038f));
}

TitledRow titled_row(const Theme& theme, bool first, std::string_view title, std::string_view description,
                     float control_width) {
    const float W = ImGui::GetContentRegionAvail().x;
    const Galley g = layout_text(description, help_font(), theme.text_4,
                                 std::max(W - 26 - control_width - 16, 1.0f), 16.675f);
    // The same sum as control_row_height with help text, so a titled row and a switch row with
    // equally tall text are equally high.
    const ImRect row = take_block(std::max(g.size.y + 20, 32.0f) + 22);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!first) row_hairline(dl, row);
    const float c = row.GetCenter().y;
    const float H = g.size.y + 20;
    const float top = std::round(c - std::max(H, 18.0f) / 2);
    paint_text(dl, title, label_font(), theme.text_1, ImVec2(row.Min.x + 13, top));
    if (!g.lines.empty()) paint_galley(dl, g, ImVec2(row.Min.x + 13, top + 20));
    return {row, c};
}

bool titled_button_row(const Theme& theme, bool first, std::string_view title, std::string_view description,
                       const ButtonSpec& button, const char* id) {
    // The button is measured before the row is laid out, because the description has to wrap short
    // of it.
    const float bw = button_size(button);
    const TitledRow row = titled_row(theme, first, title, description, bw);
    const float bh = button_height(button);
    const ImRect b(row.rect.Max.x - 13 - bw, row.centre_y - bh / 2, row.rect.Max.x - 13,
                   row.centre_y + bh / 2);
    Response r = interact(b, ImGui::GetCurrentWindow()->GetID(id), Sense::Click);
    // paint_button runs first in the condition, so a disabled or busy button is still drawn and
    // only its click is dropped.
    return paint_button(button, theme, b, r).clicked && button.enabled && !button.busy;
}

void settings_toggle_row(App& app, bool first, std::string_view label, std::optional<std::string_view> help,
                         std::string_view id, bool value, SwitchSetter setter) {
    ControlRow row = control_row(app.theme, first, label, help, 40);
    bool clicked = false;
    // The prefix "toggle", like "seg" and "range" in the other rows, keeps the control's id apart
    // from those of other kinds that use the same `id`.
    at(ImVec2(row.rect.Max.x - 13 - 40, std::round(row.centre - 12)),
       [&] { clicked = toggle_switch(app.theme, "toggle" + std::string(id), value); });
    if (clicked) {
        // The new value is the opposite of the one drawn this frame. The setter has to run before
        // apply_settings_change, which is given only the app and so relies on the record already
        // holding the edit.
        setter(app.settings, !value);
        apply_settings_change(app);
    }
}

void settings_segmented_row(App& app, bool first, std::string_view label,
                            std::optional<std::string_view> help, std::string_view id,
                            const std::vector<SettingOption>& options, std::string_view current,
                            TextSetter setter) {
    const FontRef font = ui_font(FontFamily::Medium, 12);
    std::vector<float> widths;
    std::vector<SegmentedOption> items;
    for (const SettingOption& o : options) {
        widths.push_back(text_width(o.label, font));
        items.push_back(SegmentedOption{std::string(o.value), std::string(o.label), std::nullopt});
    }
    // The labels are measured in advance because the control's full width decides both where it
    // starts and how the help text wraps.
    const float S = segmented_width(widths);
    ControlRow row = control_row(app.theme, first, label, help, S);
    std::optional<std::string> chosen;
    at(ImVec2(row.rect.Max.x - 13 - S, std::round(row.centre - 16)), [&] {
        chosen = segmented_control(app.theme, "seg" + std::string(id), items, current, S, false, false);
    });
    // Pressing the segment that is already selected changes nothing and doesn't start the change
    // protocol.
    if (chosen && *chosen != current) {
        setter(app.settings, *chosen);
        apply_settings_change(app);
    }
}

void settings_slider_row(App& app, bool first, std::string_view label, std::optional<std::string_view> help,
                         std::string_view id, float value, float min, float max, float step,
                         Formatter formatter, NumberSetter setter) {
    const Theme& theme = app.theme;
    const float W = ImGui::GetContentRegionAvail().x;
    // The slider lies under the text rather than beside it, so help and slider both get the full
    // width inside the padding.
    const float V = W - 26;
    auto galley = help_galley(theme, help, V);
    const ImRect row =
        take_block(slider_row_height(galley ? std::optional<float>(galley->size.y) : std::nullopt));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!first) row_hairline(dl, row);
    paint_text(dl, label, label_font(), theme.text_1, ImVec2(row.Min.x + 13, row.Min.y + 11));
    const std::string value_text = formatter(value);
    const FontRef vf = ui_font(FontFamily::Proportional, 11.5f);
    paint_text(dl, value_text, vf, theme.text_3,
               ImVec2(row.Max.x - 13 - text_width(value_text, vf), row.Min.y + 12));
    float y = row.Min.y + 29;
    if (galley) {
        paint_galley(dl, *galley, ImVec2(row.Min.x + 13, y + 2));
        y += galley->size.y + 8;
    }
    SliderResult r;
    at(ImVec2(row.Min.x + 13, y + 8),
       [&] { r = slider(theme, "range" + std::string(id), value, min, max, step, V); });
    // A slider that is held without moving to another value doesn't run the change protocol again
    // on each frame.
    if (r.changed && r.value != value) {
        setter(app.settings, r.value);
        apply_settings_change(app);
    }
}

std::optional<std::string> settings_choice_row(App& app, std::string_view id, int columns,
                                               const std::vector<SettingOption>& options,
                                               float preview_height, std::string_view current,
                                               const PreviewPainter& painter) {
    const Theme& theme = app.theme;
    const float avail = ImGui::GetContentRegionAvail().x;
    const ChooserGeometry g = chooser_geometry(avail, int(options.size()), columns, preview_height);
    // The whole grid is one block for the layout, and cells are placed inside it by cell_origin.
    // With no options it has no rows and is only the 24 points of margin.
    const ImRect block = take_block(g.block_height);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGuiStorage* store = ImGui::GetStateStorage();
    const double now = app.frame_time;
    // The lower limit avoids a division by zero when the theme's speed is 0. At speed 1 a pop
    // lasts 0.52 seconds.
    const float pop_seconds = std::max(theme.speed * 0.52f, 0.0001f);
    const float radius = std::min(std::max(theme.corner_scale * 12, 0.0f), 60.0f);
    const float corner = std::min(std::round(radius), 255.0f);
    std::optional<std::string> result;
    const std::string key(id);
    for (int i = 0; i < int(options.size()); ++i) {
        const SettingOption& o = options[size_t(i)];
        const ImVec2 origin = block.Min + g.cell_origin(i, columns);
        const ImRect cell(origin, origin + ImVec2(g.cell_width, g.cell_height));
        const std::string cell_key = "card" + key + std::to_string(i);
        const ImGuiID cid = window->GetID(cell_key.c_str());
        // Hit testing uses the cell's resting rectangle, not the lifted or scaled one drawn below,
        // so the animation can't move a cell out from under the pointer.
        Response r = interact(cell, cid, Sense::Click);
        const float v = fade(theme, child_id(cid, "h"), r.hovered);
        const ImGuiID pop_id = window->GetID(("card-pop" + key + std::to_string(i)).c_str());
        float scale = 1;
        // A stored -1 means the cell has not been popped yet. The reference is used only inside
        // this block, since adding another entry to ImGui's storage can invalidate it.
        if (float* t0 = store->GetFloatRef(pop_id, -1.0f); *t0 >= 0) {
            // Stored relative to the page's clock; floats hold seconds well enough for a 0.5 s pop.
            const float q = std::max(float(now - double(*t0)) / pop_seconds, 0.0f);
            // At speed 1, 0.13 seconds after the click q is 0.25 and the scale about 0.987. Once q
            // reaches 1 the scale stays 1 and no more repaints are requested, so the old click
            // time can remain stored.
            scale = chooser_pop_scale(q);
            if (q < 1) toolkit::request_repaint();
        }
        if (r.clicked) {
            // With animation off no time is stored, but the click is still reported. The scale for
            // this frame was read above, so the pop shows from the next frame on.
            if (theme.speed > 0) store->SetFloat(pop_id, float(now));
            result = std::string(o.value);
        }
        const float lift = std::min(v, 1.0f);
        // Hovering raises the cell by up to one point; the pop scales it about that raised centre.
        const ImVec2 centre = cell.GetCenter() - ImVec2(0, lift);
        const ImVec2 half = cell.GetSize() * (0.5f * scale);
        const ImRect drawn(centre - half, centre + half);
        const bool selected = o.value == current;
        if (selected) paint_accent_glow(dl, theme, drawn, radius, 0.7f);
        paint_rect(dl, drawn, lerp_color(white(0.03f), white(0.055f), std::clamp(v, 0.0f, 1.0f)), corner);
        // The preview keeps its unscaled size during a pop, so the painter doesn't have to lay out
        // its miniature anew for each scale; only its position follows the cell.
        const ImRect preview(drawn.Min, ImVec2(drawn.Min.x + g.cell_width, drawn.Min.y + preview_height));
        // The final true intersects this clip with the current one, so a cell partly scrolled out
        // of view stays cut off at the page's edge.
        dl->PushClipRect(drawn.Min + ImVec2(1, 1), drawn.Max - ImVec2(1, 1), true);
        // Clip the miniature's corners to the cell's rounding by painting it
        // into the cell's own rectangle; the border below covers the seam.
        painter(dl, preview, o.value);
        dl->PopClipRect();
        if (selected)
            stroke_rect(dl, drawn, tint_or_white(theme.accent_rgb, theme.brightness, 0.7f), corner, 1.5f);
        else
            stroke_rect(dl, drawn, lerp_color(white(0.07f), white(0.14f), v), corner, 1.0f);
        float x = drawn.Min.x + 9;
        // Half of the 29 points that chooser_geometry reserves under the preview, so the label is
        // centred in that strip.
        const float y = preview.Max.y + 14.5f;
        if (selected) {
            paint_icon(dl, ImRect(x, y - 5.5f, x + 11, y + 5.5f), "check", theme.text_1, 11);
            // The 11 point check mark and a 5 point gap push the label right, and the width left
            // for it below shrinks to match.
            x += 16;
        }
        paint_text_truncated(dl, o.label, ui_font(FontFamily::Medium, 11.5f),
                             selected ? theme.text_1 : theme.text_3, x, y, drawn.Max.x - x - 6);
    }
    return result;
}

}  // namespace hm::app

namespace hm::app {
// The caller notes the draw list's vertex count before painting and passes it here afterwards. A k
// of 1 or more leaves the vertices as they are, and a negative k makes them fully transparent.
void fade_vertices_since(ImDrawList* painter, int first_vertex, float k) {
    if (!painter || k >= 1.0f) return;
    k = std::max(k, 0.0f);
    for (int i = std::max(first_vertex, 0); i < painter->VtxBuffer.Size; ++i) {
        ImU32& col = painter->VtxBuffer[i].col;
        const uint32_t a = (col >> IM_COL32_A_SHIFT) & 0xFF;
        // Only the alpha bits are replaced, so colours keep their hue: alpha 255 with k = 0.5
        // gives 127.5, rounded to 128. Fading the same vertices twice multiplies both factors.
        col = (col & ~IM_COL32_A_MASK) | (uint32_t(std::lround(float(a) * k)) << IM_COL32_A_SHIFT);
    }
}
}  // namespace hm::app
