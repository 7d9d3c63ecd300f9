// Text buttons and icon buttons.
#include <algorithm>
#include <cmath>

#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

// Sizes, lays out and paints text buttons, and handles and paints icon buttons. A text button is
// measured first, then allocated in the layout under an id, then painted from the resulting
// response; the painting step can also be called alone with a rectangle and response from
// elsewhere. An icon button takes its rectangle and id from the caller and does it all in one
// call. Both derive their hover fades from ids under the widget's own, and both clear the click
// flags before returning when the button may not act.
FontRef button_font(const ButtonSpec& spec) {
    return ui_font(spec.kind == ButtonKind::Primary ? FontFamily::Semibold : FontFamily::Medium,
                   spec.small ? 12.0f : 12.5f);
}

float icon_size_of(const ButtonSpec& spec) {
    return spec.small ? 13.0f : 14.0f;
}

// Scales both half extents around the fixed centre, so a pressed button shrinks evenly: 100 by 32
// at 0.92 becomes 92 by 29.44.
ImRect scale_about_centre(const ImRect& r, float s) {
    const ImVec2 c = r.GetCenter();
    const float hw = r.GetWidth() / 2 * s, hh = r.GetHeight() / 2 * s;
    return ImRect(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
}

}  // namespace

// Adds up margins, label, leading icon and trailing icon, with min_width as the floor. A normal
// button with a 40 wide label and a trailing icon gets 22 + 40 + 17 + 2 = 81. The icon and gap
// widths must match those in paint_button, or the content no longer fits its margins.
float button_size(const ButtonSpec& spec) {
    const float w = spec.label.empty() ? 0.0f : text_width(spec.label, button_font(spec));
    // The 6 is the gap to the label, so an icon without a label does not get it. A spinner takes
    // the icon's place and its width.
    const float icon =
        (spec.icon || spec.busy || spec.arc_spinner) ? icon_size_of(spec) + (w > 0 ? 6.0f : 0.0f) : 0.0f;
    const float trailing = spec.trailing_icon ? 17.0f : 0.0f;
    const float margins = spec.small ? 18.0f : 22.0f;
    return std::max(margins + w + icon + trailing + 2.0f, spec.min_width);
}

Response button(const ButtonSpec& spec, const Theme& theme) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID(spec.label.data(), spec.label.data() + spec.label.size());
    // The icon is mixed into the id so that buttons with the same label but different icons in one
    // window stay distinct.
    const ImGuiID bid = spec.icon ? child_id(id, *spec.icon) : id;
    Response r = allocate(ImVec2(button_size(spec), button_height(spec)), bid, Sense::Click);
    return paint_button(spec, theme, r.rect, r);
}

// Takes the response by value and returns the edited copy. Its id keys the fades, so it should
// stay the same from frame to frame.
Response paint_button(const ButtonSpec& spec, const Theme& theme, const ImRect& rect, Response response) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A busy button ignores the pointer like a disabled one, but keeps full opacity below.
    const bool interactive = spec.enabled && !spec.busy;
    const bool hovered = interactive && response.hovered;
    const bool pressed = interactive && response.held;
    const float h = fade(theme, child_id(response.id, "h"), hovered);
    const float p = fade(theme, child_id(response.id, "p"), pressed);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);

    // The scale follows the press fade: with press_scale 0.96 and p at 0.5 it is 0.98.
    const float s = 1.0f - (1.0f - theme.press_scale) * p;
    ImRect r = scale_about_centre(rect, s);
    // The hover offset fades out as the press fades in, so a fully pressed button sits at its
    // laid-out height.
    const float lift = h * theme.button_lift * (1.0f - p);
    r.Min.y += lift, r.Max.y += lift;
    const float o = (spec.enabled || spec.busy) ? 1.0f : spec.disabled_opacity;
    // Capped at half the height, since a larger radius would not fit the shrunken rectangle.
    const float corner = std::round(std::min(scaled_corner(theme, 10), r.GetHeight() / 2));
    const Color red = hex(0xFF453A);

    Color text;
    switch (spec.kind) {
        case ButtonKind::Secondary: {
            const Color fill = mix(mix(white(0.048f), white(0.078f), h), white(0.036f), p);
            const Color stroke = mix(white(0.062f), white(0.115f), h);
            paint_rect(dl, r, times(fill, o), corner);
            stroke_rect(dl, r, times(stroke, o), corner);
            text = mix(theme.text_2, theme.text_1, h);
            break;
        }
        case ButtonKind::Primary: {
            paint_shadow(dl, r, Color{0, 0, 0, 0x38}, corner, 1, 2, 0);
            paint_accent_glow(dl, theme, r, corner, o * (0.45f * h + 0.55f));
            fill_accent(dl, theme, r, corner, o);
            // Press darkening takes precedence over hover lightening. At p = 1 the alpha is 0.12 *
            // 255, rounded to 31.
            if (p > 0)
                paint_rect(dl, r, Color{0, 0, 0, uint8_t(std::round(std::min(0.12f * p, 1.0f) * 255))},
                           corner);
            else if (h > 0)
                paint_rect(dl, r, white(0.10f * h), corner);
            text = label_on_accent(theme);
            break;
        }
        case ButtonKind::Danger: {
            const Color fill =
                mix(theme.scaled(with_alpha(red, 0.10f)), theme.scaled(with_alpha(red, 0.17f)), h);
            const Color stroke =
                mix(theme.scaled(with_alpha(red, 0.22f)), theme.scaled(with_alpha(red, 0.34f)), h);
            paint_rect(dl, r, times(fill, o), corner);
            stroke_rect(dl, r, times(stroke, o), corner);
            text = mix(theme.scaled(hex(0xFF7B73)), theme.scaled(hex(0xFF9089)), h);
            break;
        }
        case ButtonKind::Ghost: {
            paint_rect(dl, r, times(white(0.058f * h), o), corner);
            text = mix(theme.text_2, theme.text_1, h);
            break;
        }
    }
    // Keeps the highlight line's ends clear of the rounded corners.
    const float inset = std::max(corner, 4.0f);
    const float hl = spec.kind == ButtonKind::Primary ? 0.28f : 0.06f + 0.05f * h;
    paint_line(dl, ImVec2(r.Min.x + inset, r.Min.y + 1), ImVec2(r.Max.x - inset, r.Min.y + 1),
               times(white(hl), o));

    const FontRef font = button_font(spec);
    const float lw = spec.label.empty() ? 0.0f : text_width(spec.label, font);
    const float is = icon_size_of(spec);
    const bool lead = spec.icon || spec.busy || spec.arc_spinner;
    // The same sum as in button_size without the margins, used to centre the content; width added
    // by min_width is split between both sides.
    const float content =
        lw + (lead ? is + (lw > 0 ? 6.0f : 0.0f) : 0.0f) + (spec.trailing_icon ? 17.0f : 0.0f);
    const float cy = r.GetCenter().y;
    float x = r.GetCenter().x - content / 2;
    const Color tc = times(text, o);
    if (lead) {
        const ImRect box(x, cy - is / 2, x + is, cy + is / 2);
        // Busy wins over the arc spinner, and both over the icon. The last branch may dereference
        // the icon because lead is then true only through it.
        if (spec.busy)
            paint_busy_ring(dl, theme, box.GetCenter(), 14);
        else if (spec.arc_spinner)
            paint_spinner_arc(dl, tc, box.GetCenter(), 14);
        else
            paint_icon(dl, box, *spec.icon, tc, is);
        x += is + 6;
    }
    if (lw > 0) {
        paint_text(dl, spec.label, font, tc, ImVec2(x, cy - font.size / 2));
        x += lw;
    }
    if (spec.trailing_icon) {
        // The 6 gap and 11 wide icon make up the 17 reserved for it.
        const ImRect box(x + 6, cy - 5.5f, x + 17, cy + 5.5f);
        paint_icon(dl, box, *spec.trailing_icon, times(tc, 0.6f), 11);
    }
    if (spec.tooltip) attach_tooltip(response, *spec.tooltip);
    // Only the click flags are cleared; hovered and held still reach the caller as they came in.
    if (!interactive) {
        response.clicked = false;
        response.secondary_clicked = false;
        response.double_clicked = false;
    }
    return response;
}

Response icon_button(const IconButtonSpec& spec, const Theme& theme, const ImRect& rect, ImGuiID id) {
    Response r = interact(rect, id, Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float h = fade(theme, child_id(id, "h"), spec.enabled && r.hovered);
    // The press shrink is immediate here, not faded, and affects only the drawing: the hit area
    // stays rect.
    const ImRect drawn = (spec.enabled && r.held) ? scale_about_centre(rect, 0.92f) : rect;
    Color fill, glyph;
    if (spec.accent_tint) {
        fill = mix(tint_or_white(theme.accent_rgb, theme.brightness, 0.16f),
                   tint_or_white(theme.accent_rgb, theme.brightness, 0.22f), h);
        glyph = mix(theme.accent_bright() ? theme.accent : theme.text_1, theme.text_1, h);
    } else {
        // Without the accent tint the fill is fully transparent at rest and appears with the hover
        // fade.
        fill = with_alpha(kWhiteRgb, 0.07f * h);
        glyph = spec.icon_color ? *spec.icon_color : mix(theme.text_3, theme.text_1, h);
    }
    const float o = spec.enabled ? 1.0f : 0.32f;
    const float corner = std::round(std::min(scaled_corner(theme, 9), drawn.GetHeight() / 2));
    paint_rect(dl, drawn, times(fill, o), corner);
    const float size = spec.icon_size.value_or(spec.small ? 14.0f : 15.0f);
    paint_icon(dl, drawn, spec.icon, times(glyph, o), size);
    attach_tooltip(r, spec.tooltip);
    if (!spec.enabled) {
        r.clicked = false;
        r.secondary_clicked = false;
        r.double_clicked = false;
    }
    return r;
}

}  // namespace hm::app
