// Empty states, toasts, captions, popover rows, the window drag strip and the
// date, duration and size formats.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/toolkit/context.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/layers.h"
#include "app/widgets/icons.h"
#include "app/widgets/widgets.h"

namespace hm::app {

// Draws empty states, toasts, captions, popover rows and the window drag strip into the current
// ImGui window, and turns dates, durations and byte counts into display text. The drawing
// functions hold no state of their own between frames: they size their content, place rectangles
// from those sizes, paint in back-to-front order, and hand a click back to the caller to act on. A
// toast takes its palette from the kind-to-colour mapping here, and its height can be computed
// ahead of drawing with the same arithmetic. The formatters do not touch ImGui and fall back to a
// plain result when the input cannot be read.
ToastColors toast_colors(const Theme& theme, ToastKind kind) {
    auto sc = [&](uint32_t rgb, float t) { return theme.scaled(with_alpha(rgb_hex(rgb), t)); };
    switch (kind) {
        case ToastKind::Success:
            return {sc(0x30D158, 0.24f), sc(0x30D158, 0.08f), theme.scaled(hex(0x6FE38D)), "check"};
        case ToastKind::Warning:
            return {sc(0xFFB340, 0.26f), sc(0xFFB340, 0.08f), theme.scaled(hex(0xFFB340)), "alert"};
        case ToastKind::Error:
            return {sc(0xFF453A, 0.26f), sc(0xFF453A, 0.08f), theme.scaled(hex(0xFF7B73)), "alert"};
        // Info shares its branch with default, so a value outside the enum still gets a full set
        // of colours. This is the one palette that follows the theme's accent; the other three
        // keep fixed hues.
        case ToastKind::Info:
        default:
            return {theme.scaled(with_alpha(theme.accent_rgb, 0.34f)),
                    theme.scaled(with_alpha(theme.accent_rgb, 0.13f)), theme.text_2, "info"};
    }
}

// Returns true when the optional button was clicked, and false whenever the spec has no button.
// The whole block is measured before anything is painted, because the vertical centring needs the
// total height first.
bool empty_state_panel(const Theme& theme, const ImRect& rect, const EmptyStateSpec& spec) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Text wraps at 344 at most: a panel 600 wide gives min(558, 400) - 56 = 344, while one 300
    // wide gives 258 - 56 = 202.
    const float W = std::min(rect.GetWidth() - 42, 400.0f) - 56;
    const Galley title = layout_text(spec.title, ui_font(FontFamily::Semibold, 16), theme.text_1, W);
    const Galley body =
        layout_text(spec.body, ui_font(FontFamily::Proportional, 12.5f), theme.text_3, W, 19.375f);
    std::optional<Galley> note;
    if (spec.note) note = layout_text(*spec.note, ui_font(FontFamily::Proportional, 11.5f), theme.text_4, W);
    // This sum must match the steps of y further down: 74 is the 60 high tile plus the 14 gap
    // below it, and 10 separates title and body. The button's 45.5 is its 13.5 gap plus 32 height.
    // With a title 20 high, a body 39 high and a button, block is 20 + 74 + 10 + 39 + 45.5 =
    // 188.5. Changing a gap in one place only would push the block off centre.
    float block = title.size.y + 74 + 10 + body.size.y;
    if (note) block += note->size.y + 10;
    if (spec.button) block += 45.5f;
    const ImVec2 c = rect.GetCenter();
    float y = c.y - block / 2;

    const ImRect tile(c.x - 30, y, c.x + 30, y + 60);
    const float corner = scaled_corner(theme, 18);
    Color glyph;
    // The error tile is flat red without the glow. The normal tile gets the glow first, so that
    // the fill and the outline land on top of it, and uses the accent gradient only when the theme
    // reports a bright accent.
    if (spec.error) {
        paint_rect(dl, tile, theme.scaled(with_alpha(rgb_hex(0xFF453A), 0.09f)), corner);
        stroke_rect(dl, tile, theme.scaled(with_alpha(rgb_hex(0xFF453A), 0.26f)), corner);
        glyph = theme.scaled(hex(0xFF7B73));
    } else {
        paint_accent_glow(dl, theme, tile, corner, 0.8f);
        if (theme.accent_bright())
            fill_rounded_gradient(dl, tile, theme.scaled(with_alpha(theme.accent_rgb, 0.22f)),
                                  theme.scaled(with_alpha(theme.partner_rgb, 0.12f)), corner, 135);
        else
            paint_rect(dl, tile, white(0.05f), corner);
        stroke_rect(dl, tile, white(0.10f), corner);
        glyph = theme.text_1;
    }
    paint_icon(dl, tile, spec.icon, glyph, 26);

    y = tile.Max.y + 14;
    paint_galley(dl, title, ImVec2(c.x - title.size.x / 2, y), true);
    y += title.size.y + 10;
    paint_galley(dl, body, ImVec2(c.x - body.size.x / 2, y), true);
    y += body.size.y;
    if (note) {
        y += 10;
        paint_galley(dl, *note, ImVec2(c.x - note->size.x / 2, y), true);
        y += note->size.y;
    }
    if (!spec.button) return false;
    const float bw = button_size(*spec.button);
    const ImRect br(c.x - bw / 2, y + 13.5f, c.x + bw / 2, y + 13.5f + 32);
    // Hit testing comes before painting so the button can be drawn in its current hover or press
    // state. The ID is a fixed string hashed with the window's ID stack, so two panels with
    // buttons need different ID scopes.
    Response r = interact(br, ImGui::GetID("##empty-state-button"), Sense::Click);
    r = paint_button(*spec.button, theme, br, r);
    return r.clicked;
}

// Display only, placed around the anchor: the 48 pixel tile ends 2 above anchor.y, the title is
// centred 21 below it and the subtitle 44 below. Nothing is allocated in the ImGui layout, so the
// caller has to leave room for it.
void empty_state_hero(const Theme& theme, std::string_view icon, std::string_view title,
                      std::string_view subtitle, ImVec2 anchor) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect tile(anchor.x - 24, anchor.y - 50, anchor.x + 24, anchor.y - 2);
    // Capped at 24, half the tile's side, where the rounded square has already become a circle.
    const float r = std::min(scaled_corner(theme, 14), 24.0f);
    paint_accent_glow(dl, theme, tile, r, 0.5f);
    if (theme.accent_bright())
        fill_rounded_gradient(dl, tile, theme.scaled(with_alpha(theme.accent_rgb, 0.2f)),
                              times(theme.gradient_accent ? theme.accent_partner : theme.accent, 0.1f), r,
                              135);
    else
        fill_rounded_gradient(dl, tile, white(0.09f), white(0.03f), r, 135);
    stroke_rect(dl, tile, white(0.09f), std::floor(r));
    paint_icon(dl, tile, icon, theme.text_2, 20);
    const FontRef tf = ui_font(FontFamily::Semibold, 13.5f);
    const FontRef sf = ui_font(FontFamily::Proportional, 11.5f);
    // Both widths are measured without a wrap limit, so long strings spread equally to either side
    // of the anchor.
    const float tw = text_width(title, tf), sw = text_width(subtitle, sf);
    paint_text(dl, title, tf, theme.text_2, ImVec2(anchor.x - tw / 2, tile.Max.y + 23 - tf.size / 2));
    paint_text(dl, subtitle, sf, theme.text_4, ImVec2(anchor.x - sw / 2, tile.Max.y + 46 - sf.size / 2));
}

// Gives the height toast() will take at this width, without drawing. Font, line height, the 76
// inset and the 18 minimum have to stay equal to those in toast(), or space reserved from this
// value will not fit. The colour passed here has no bearing on the size. A galley 37.5 high gives
// 55.5, and an empty or very short one gives 36.
float toast_height(std::string_view text, float width) {
    const Galley g = layout_text(text, ui_font(FontFamily::Proportional, 12.5f), kWhite, width - 76, 18.75f);
    return std::max(g.size.y, 18.0f) + 18;
}

// Draws one toast across the available width and returns true when its dismiss button was clicked.
// Removing the toast is left to the caller; it appears again for as long as this is called.
bool toast(const Theme& theme, std::string_view id, ToastKind kind, std::string_view text) {
    // Toast texts carry names from replies and from the user.
    toolkit::note_shown_text(text);
    const float w = ImGui::GetContentRegionAvail().x;
    const ToastColors colors = toast_colors(theme, kind);
    // The 76 is 35 on the left for the icon and 41 on the right for the dismiss button. That
    // button's area starts 30 from the right edge, which leaves 11 between it and the longest
    // line.
    const Galley g = layout_text(text, ui_font(FontFamily::Proportional, 12.5f), colors.text, w - 76, 18.75f);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID tid = window->GetID(id.data(), id.data() + id.size());
    Response r = allocate(ImVec2(w, std::max(g.size.y, 18.0f) + 18), tid, Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& b = r.rect;
    const float corner = std::round(scaled_corner(theme, 12));
    paint_rect(dl, b, colors.fill, corner);
    stroke_rect(dl, b, colors.stroke, corner);
    paint_icon(dl, ImRect(b.Min.x + 11, b.Min.y + 10, b.Min.x + 26, b.Min.y + 25), colors.icon, colors.text,
               14);
    paint_galley(dl, g, ImVec2(b.Min.x + 35, b.Min.y + 9));
    IconButtonSpec dismiss;
    dismiss.icon = "close";
    dismiss.icon_size = 12;
    dismiss.tooltip = "Dismiss notification";
    dismiss.small = true;
    // Measured from the top and not from the middle: 18 is the centre of a toast of minimum
    // height, and in a taller one the button stays beside the first lines.
    const ImVec2 dc(b.Max.x - 17, b.Min.y + 18);
    Response d = icon_button(dismiss, theme, ImRect(dc.x - 13, dc.y - 13, dc.x + 13, dc.y + 13),
                             child_id(tid, "dismiss"));
    return d.clicked;
}

// Reserves a row 21 high and paints the text at its top left, so the rest of the height acts as
// the gap to the field below. The ID comes from the text, so equal captions in one ID scope share
// an ID.
void field_caption(const Theme& theme, std::string_view text) {
    const float w = ImGui::GetContentRegionAvail().x;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    Response r = allocate(ImVec2(w, 21), window->GetID(text.data(), text.data() + text.size()), Sense::Hover);
    paint_text(ImGui::GetWindowDrawList(), text, ui_font(FontFamily::Medium, 11.5f), theme.text_3,
               r.rect.Min);
}

// The whole row is one click target, returned as the Response for the caller to act on. Its ID
// comes from the title, so titles must differ within one ID scope.
Response popover_action_row(const Theme& theme, std::string_view icon, std::string_view title,
                            std::string_view subtitle) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 200.0f);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID rid = window->GetID(title.data(), title.data() + title.size());
    Response r = allocate(ImVec2(w, 46), rid, Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Keyboard focus lights the row just as hovering does. The fade is kept under a child of the
    // row's ID and scales the highlight's opacity, so at 0 the background is fully transparent.
    const float h = fade(theme, child_id(rid, "h"), r.hovered || r.focused);
    const ImRect& b = r.rect;
    paint_rect(dl, b, tint_or_white(theme.accent_rgb, theme.brightness, 0.14f * h),
               std::round(scaled_corner(theme, 10)));
    const float cy = b.GetCenter().y;
    const ImRect tile(b.Min.x + 8, cy - 15, b.Min.x + 38, cy + 15);
    paint_icon_tile(dl, theme, tile, icon, 14);
    // Text starts 49 from the left edge: 8 inset, 30 tile, 11 gap. At the minimum width of 200
    // that leaves 200 - 49 - 8 = 143 before truncation.
    const float x = tile.Max.x + 11;
    paint_text_truncated(dl, title, ui_font(FontFamily::Semibold, 12.5f), theme.text_1, x, cy - 7.5f,
                         b.Max.x - x - 8);
    paint_text_truncated(dl, subtitle, ui_font(FontFamily::Proportional, 11), theme.text_4, x, cy + 9,
                         b.Max.x - x - 8);
    return r;
}

void window_drag_strip(const ImRect& rect, std::string_view) {
    // No item of its own: Dear ImGui gives the pointer to the first item
    // submitted under it, and the brand, fields and buttons on a strip come
    // after it. A double click that lands on the strip outside their holes
    // toggles maximise once the frame is done (app/toolkit/window.cpp).
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    auto ui = toolkit::current_context();
    if (!window || !ui) return;
    // The window system moves the window itself when a press lands in a drag
    // region, so the strip registers the part of its rectangle that shows;
    // the items on it cut their holes into it.
    ImRect visible = rect;
    // ClipWithFull keeps both corners inside the clip rectangle, so a strip scrolled wholly out of
    // view collapses to an empty area instead of an inverted one.
    visible.ClipWithFull(window->ClipRect);
    ui->add_drag_region({visible.Min.x, visible.Min.y, visible.Max.x, visible.Max.y},
                        toolkit::current_layer_order());
}

// ---------------------------------------------------------------- formatters

namespace {

// A whole number with an optional leading "+", like Rust's str::parse for
// unsigned types; none for anything else or on overflow.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    // Only one sign is dropped: "+7" gives 7, while "+" is empty afterwards and "++7" meets a
    // non-digit, so both give none.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const uint64_t d = uint64_t(ch - '0');
        // Tests for overflow before multiplying, since v * 10 + d could already have wrapped. With
        // max 4294967295 and v 429496729, digit 5 passes because 4294967290 / 10 is 429496729,
        // while digit 6 gives 429496728 and is refused. It needs max to be at least 9, or max - d
        // would itself wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

// Turns "2024-03-07T10:00" into "Mar 7, 2024". Text whose first ten bytes do not split into three
// parts at the dashes comes back unchanged, as does anything shorter, such as "2024-3-7".
std::string format_date(std::string_view text) {
    std::string_view head;
    // Byte 10 must not be a UTF-8 continuation byte, or the cut would split a character. When the
    // test fails head stays empty, which yields a single part and so the unchanged text.
    if (text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80))
        head = text.substr(0, 10);
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Runs one past the end so the last part is pushed too; the size test comes first, so head[i]
    // is not read there.
    for (size_t i = 0; i <= head.size(); ++i)
        if (i == head.size() || head[i] == '-') {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() != 3) return std::string(text);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const uint64_t m = parse_unsigned(parts[1], UINT64_MAX).value_or(1);
    // Keeps the table index valid: month 0 or an unreadable month becomes Jan, and 13 becomes Dec.
    // The day is not limited to a calendar range, and the year is copied as text.
    const uint64_t mi = std::clamp<uint64_t>(m, 1, 12);
    const uint64_t d = parse_unsigned(parts[2], UINT32_MAX).value_or(1);
    return std::string(months[mi - 1]) + " " + std::to_string(d) + ", " + std::string(parts[0]);
}

// Minutes do not roll over into hours: 3725 seconds gives "62:05". Zero, negative and non-finite
// values give "0:00".
std::string format_duration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
    const double minutes = std::floor(seconds / 60);
    // Floored because %.0f rounds: 59.9 seconds would otherwise print as "0:60".
    const double secs = std::floor(std::fmod(seconds, 60));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f:%02.0f", minutes, secs);
    return buf;
}

// Units step by 1024 and stop at MB, so 1536 gives "1.5 KB" and 2147483648 gives "2048.0 MB".
// Plain bytes are truncated first, which keeps 1023.9 at "1023 B" instead of rounding up to 1024.
std::string format_size(double bytes) {
    char buf[64];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%.0f B", std::trunc(bytes));
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576);
    return buf;
}

}  // namespace hm::app
