// The overlay's dialog layer: the status line (set, shown as the pill,
// expired) and the confirmation dialog, then the confirmed action: the
// dialog layer decides Confirm / Cancel / Undecided for the frame and
// run_confirmed_actions turns a confirmation into requests.
#include <algorithm>
#include <cmath>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/pages.h"
#include "app/shell/window_alert.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/input.h"
#include "app/toolkit/layers.h"
#include "app/widgets/icons.h"

namespace hm::app {

namespace {

float clamp01(double v) {
    return float(std::clamp(v, 0.0, 1.0));
}

// Corner radius k × corner scale, clamped to 0..60 (not rounded).

}  // namespace

DialogGeometry dialog_geometry(const ConfirmDialog& dialog, float window_width) {
    DialogGeometry g;
    g.width = std::min(window_width - 48, 420.0f);
    const float tx = g.width - 108;
    g.title = layout_text(dialog.title, ui_font(FontFamily::Bold, 16), kWhite, tx);
    g.message = layout_text(dialog.message, ui_font(FontFamily::Proportional, 12.5f), kWhite, tx, 20.0f);
    const float title_h = dialog.title.empty() ? 0.0f : g.title.size.y;
    const float message_h = dialog.message.empty() ? 0.0f : g.message.size.y;
    g.content_height = std::max(title_h + 6 + message_h, 44.0f);
    g.height = g.content_height + 108;
    return g;
}

namespace {

// What one dialog card shows: the confirmation's two buttons, or an
// alert's one.
struct DialogCard {
    std::string_view layer_id;
    std::string_view title, message, confirm_label;
    bool danger = true;
    bool busy = false;
    bool cancel = true;            // a Cancel button beside the confirmation
    bool backdrop_cancels = true;  // a click beside the card cancels
};

DialogChoice paint_dialog_card(App& app, toolkit::UiContext& ui, const toolkit::Frame& frame,
                               const DialogCard& shown, double shown_at) {
    const Theme& theme = app.theme;
    const double span = std::max(theme.speed * 0.24, 0.0001);
    const double raw = (app.frame_time - shown_at) / span;
    const float e = toolkit::ease_out(clamp01(raw));
    if (raw < 1) ui.request_repaint();

    const ImRect window(0, 0, frame.width, frame.height);
    const std::string layer_id(shown.layer_id);
    toolkit::begin_layer(toolkit::Layer::Dialog, layer_id.c_str(), window.Min, window.GetSize());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_rect(dl, window, Color{0, 0, 0, uint8_t(std::lround(clamp01(std::min(e, 1.0f) * 0.55) * 255))}, 0);

    ConfirmDialog measured;
    measured.title = std::string(shown.title);
    measured.message = std::string(shown.message);
    DialogGeometry g = dialog_geometry(measured, frame.width);
    const float dw = g.width, dh = g.height;
    const ImVec2 centre(window.GetCenter().x, window.GetCenter().y + 10 * (1 - e));
    // Painted at full size and then scaled about the centre with the layer's
    // opacity, so the entrance moves the card as one piece.
    const ImRect card(centre.x - dw / 2, centre.y - dh / 2, centre.x + dw / 2, centre.y + dh / 2);
    const ShapeIndex mark = layer_shape_count(dl);
    const float cd = scaled_corner(theme, 20);
    const Color red = hex(0xFF453A);
    auto red_at = [&](float t) { return theme.scaled(with_alpha(rgb_of(red), t)); };

    paint_shadow(dl, card, Color{0, 0, 0, 0x75}, cd, 24, 64, 0);
    fill_rounded_gradient(dl, card, theme.surface_3, theme.surface_2, cd, 180);
    const float band = std::min(0.6f * dh, 140.0f);
    const Color band_top =
        shown.danger ? red_at(0.07f) : tint_or_white(theme.accent_rgb, theme.brightness, 0.06f);
    fill_rounded_gradient(dl, ImRect(card.Min.x, card.Min.y, card.Max.x, card.Min.y + band), band_top,
                          kTransparent, cd, 180);
    stroke_rect(dl, card, white(0.11f), cd);
    const float hi = std::max(cd, 8.0f);
    paint_line(dl, ImVec2(card.Min.x + hi, card.Min.y + 1), ImVec2(card.Max.x - hi, card.Min.y + 1),
               white(0.12f));

    // Icon tile.
    const ImRect tile(card.Min.x + 24, card.Min.y + 24, card.Min.x + 68, card.Min.y + 68);
    const float ct = std::min(scaled_corner(theme, 13), 22.0f);
    if (shown.danger) {
        paint_radial_glow(dl, red_at(0.16f), tile.GetCenter(), 46);
        fill_rounded_gradient(dl, tile, red_at(0.26f), red_at(0.09f), ct, 135);
        stroke_rect(dl, tile, red_at(0.34f), ct);
        paint_icon(dl, tile, "alert", theme.scaled(hex(0xFF7B73)), 20);
    } else if (theme.accent_bright()) {
        paint_accent_glow(dl, theme, tile, ct, 0.8f);
        const Color second = theme.gradient_accent ? theme.accent_partner : theme.accent;
        fill_rounded_gradient(dl, tile, theme.scaled(with_alpha(theme.accent_rgb, 0.3f)),
                              times(second, 0.14f), ct, 135);
        stroke_rect(dl, tile, white(0.12f), ct);
        paint_icon(dl, tile, "info", theme.text_1, 20);
    } else {
        fill_rounded_gradient(dl, tile, white(0.14f), white(0.05f), ct, 135);
        stroke_rect(dl, tile, white(0.12f), ct);
        paint_icon(dl, tile, "info", theme.text_1, 20);
    }
    const float ti = std::max(ct, 4.0f);
    paint_line(dl, ImVec2(tile.Min.x + ti, tile.Min.y + 1), ImVec2(tile.Max.x - ti, tile.Min.y + 1),
               white(0.14f));

    // Texts.
    const ImVec2 title_pos(tile.Max.x + 16, tile.Min.y + 1);
    g.title.color = theme.text_1;
    g.message.color = theme.text_3;
    float title_h = 0;
    if (!shown.title.empty()) {
        paint_galley(dl, g.title, title_pos);
        title_h = g.title.size.y;
    }
    if (!shown.message.empty()) paint_galley(dl, g.message, ImVec2(title_pos.x, title_pos.y + title_h + 6));

    // Footer band.
    ImDrawFlags lower = ImDrawFlags_RoundCornersBottom;
    dl->AddRectFilled(ImVec2(card.Min.x + 1, card.Max.y - 63), ImVec2(card.Max.x - 1, card.Max.y - 1),
                      to_imgui(Color{0, 0, 0, 0x29}), std::max(cd - 1, 0.0f), lower);
    paint_line(dl, ImVec2(card.Min.x, card.Max.y - 64 + 0.5f), ImVec2(card.Max.x, card.Max.y - 64 + 0.5f),
               white(0.062f));

    // The card takes the clicks that miss its buttons, so they never reach
    // the backdrop; the buttons are submitted first and win the pointer.
    const float footer_cy = card.Max.y - 32;
    ButtonSpec confirm{.label = shown.confirm_label,
                       .kind = shown.danger ? ButtonKind::Danger : ButtonKind::Primary,
                       .busy = shown.busy};
    const float cw = std::max(button_size(confirm), 84.0f);
    const ImRect confirm_rect(card.Max.x - 20 - cw, footer_cy - 17, card.Max.x - 20, footer_cy + 17);
    if (shown.danger && !shown.busy)
        paint_shadow(dl, confirm_rect, red_at(0.16f), std::min(scaled_corner(theme, 10), 17.0f), 4, 18, 0);
    Response confirm_r = paint_button(confirm, theme, confirm_rect,
                                      interact(confirm_rect, ImGui::GetID("confirm"), Sense::Click));
    Response cancel_r;
    if (shown.cancel) {
        ButtonSpec cancel{.label = "Cancel", .kind = ButtonKind::Secondary, .enabled = !shown.busy};
        const float kw = std::max(button_size(cancel), 76.0f);
        const ImRect cancel_rect(confirm_rect.Min.x - 8 - kw, footer_cy - 17, confirm_rect.Min.x - 8,
                                 footer_cy + 17);
        cancel_r = paint_button(cancel, theme, cancel_rect,
                                interact(cancel_rect, ImGui::GetID("cancel"), Sense::Click));
    }
    interact(card, ImGui::GetID("card"), Sense::Click);
    Response backdrop = interact(window, ImGui::GetID("backdrop"), Sense::Click);

    const float s = 0.97f + 0.03f * e;
    transform_shapes_since(dl, mark, s, ImVec2(centre.x * (1 - s), centre.y * (1 - s)));
    fade_shapes_since(dl, mark, e);
    toolkit::end_layer();

    if (confirm_r.clicked) return DialogChoice::Confirm;
    if (cancel_r.clicked || (backdrop.clicked && shown.backdrop_cancels && !shown.busy))
        return DialogChoice::Cancel;
    return DialogChoice::Undecided;
}

DialogChoice paint_confirm_dialog(App& app, toolkit::UiContext& ui, const toolkit::Frame& frame) {
    ConfirmDialog& dialog = *app.confirm_dialog;
    if (!dialog.shown_at) dialog.shown_at = app.frame_time;
    const ConfirmDialog shown = dialog;  // the frame's copy
    return paint_dialog_card(app, ui, frame,
                             DialogCard{.layer_id = "confirm-dialog",
                                        .title = shown.title,
                                        .message = shown.message,
                                        .confirm_label = shown.confirm_label,
                                        .danger = shown.danger,
                                        .busy = shown.busy},
                             *shown.shown_at);
}

// A critical alert (the missing-tools one) over everything the window
// shows, the confirmation included: only its button, Return or Escape
// dismisses it, and the window's own buttons stay above it.
void paint_window_alert(App& app, toolkit::UiContext& ui, const toolkit::Frame& frame) {
    const auto alert = front_window_alert(app.frame_time);
    if (!alert) return;
    // A text field being edited underneath gives up the keyboard.
    if (alert->shown_at == app.frame_time && ImGui::GetActiveID() != 0) ImGui::ClearActiveID();
    bool dismissed = false;
    for (const toolkit::RawEvent& e : toolkit::frame_input().events)
        if (e.type == toolkit::RawEvent::Type::Key && e.pressed &&
            (e.key == toolkit::Key::Enter || e.key == toolkit::Key::Escape))
            dismissed = true;
    const DialogChoice choice = paint_dialog_card(app, ui, frame,
                                                  DialogCard{.layer_id = "critical-alert",
                                                             .title = alert->title,
                                                             .message = alert->message,
                                                             .confirm_label = "OK",
                                                             .cancel = false,
                                                             .backdrop_cancels = false},
                                                  alert->shown_at);
    if (dismissed || choice == DialogChoice::Confirm) {
        dismiss_window_alert(alert->serial);
        ui.request_repaint();
    }
}

// The status line as a pill at the bottom centre, fading in as it grows
// from 96 %.
void paint_status_pill(App& app, const toolkit::Frame& frame) {
    if (!app.status_line) return;
    const Theme& theme = app.theme;
    const double since = app.frame_time - app.status_line->set_at;
    const float e = toolkit::ease_out(toolkit::short_fade_progress(since, theme.speed));
    toolkit::note_shown_text(app.status_line->text);
    const FontRef font = ui_font(FontFamily::Medium, 12.5f);
    const float text_w = text_width(app.status_line->text, font);
    const float width = std::min(text_w, frame.width - 120) + 66, height = 40;
    // Above what the page keeps at its bottom (the library's import cards),
    // not over its texts.
    float y = frame.height - 102;
    if (const auto top = status_pill_ceiling(app)) y = std::min(y, *top - 28);
    const ImVec2 centre(frame.width / 2, y + 8 * (1 - e));
    const ImRect pill(centre.x - width / 2, centre.y - height / 2, centre.x + width / 2,
                      centre.y + height / 2);

    toolkit::begin_layer(toolkit::Layer::Pill, "status-pill", ImVec2(0, 0), ImVec2(frame.width, frame.height),
                         false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ShapeIndex first = layer_shape_count(dl);
    const float p = std::min(scaled_corner(theme, 20), 20.0f);
    paint_shadow(dl, pill, Color{0, 0, 0, 87}, p, 12, 30, 0);
    paint_rect(dl, pill, theme.scaled(with_alpha(rgb_hex(0x1A1D25), 0.97f)), p);
    stroke_rect(dl, pill, white(0.11f), p);
    const float inset = std::max(p, 8.0f);
    paint_line(dl, ImVec2(pill.Min.x + inset, pill.Min.y + 1), ImVec2(pill.Max.x - inset, pill.Min.y + 1),
               white(0.10f));
    const ImVec2 dot(pill.Min.x + 20, centre.y);
    paint_circle(dl, dot, 12, tint_or_white(theme.accent_rgb, theme.brightness, 0.16f));
    paint_icon(dl, ImRect(dot.x - 12, dot.y - 12, dot.x + 12, dot.y + 12), "info",
               theme.accent_bright() ? theme.accent : theme.text_1, 13);
    const float text_left = dot.x + 22;
    paint_text_truncated(dl, app.status_line->text, font, theme.text_1, text_left, centre.y,
                         pill.Max.x - 14 - text_left);
    // The pill grows from 96 % about its centre as it fades in.
    const float s = 0.96f + 0.04f * e;
    transform_shapes_since(dl, first, s, ImVec2(centre.x * (1 - s), centre.y * (1 - s)));
    fade_shapes_since(dl, first, e);
    toolkit::end_layer();
}

}  // namespace

void show_status(App& app, std::string text) {
    app.status_line = StatusLine{std::move(text), app.frame_time};
}

void expire_status_line(App& app, toolkit::UiContext* ui) {
    if (!app.status_line) return;
    const double since = app.frame_time - app.status_line->set_at;
    if (since > 3.5)
        app.status_line.reset();
    else if (ui)
        // Every frame while the pill fades in (an idle window would show it
        // only at the next wake, whole), then only for its expiry.
        ui->request_repaint_after(since < toolkit::short_fade_seconds(app.theme.speed) ? 0.0 : 0.2);
}

void paint_status_pill_and_dialog(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    app.dialog_choice = DialogChoice::Undecided;
    app.dialog_action.reset();
    if (app.confirm_dialog) {
        app.dialog_action = app.confirm_dialog->action;
        app.dialog_choice = paint_confirm_dialog(app, ui, frame);
    }
    paint_window_alert(app, ui, frame);
    // The pill's layer lies above the dialog's, so a status message stays
    // visible over an open dialog.
    paint_status_pill(app, frame);
}

void carry_out_dialog_choice(App& app, DialogChoice choice, std::optional<ConfirmAction> action) {
    if (choice == DialogChoice::Undecided || !action) return;
    if (choice == DialogChoice::Cancel) {
        app.confirm_dialog.reset();
        return;
    }
    // A busy dialog has already sent its request; the button shows its ring
    // and takes no clicks, but a confirmation is never sent twice.
    if (!app.confirm_dialog || app.confirm_dialog->busy) return;
    app.confirm_dialog->busy = true;
    struct Visitor {
        App& app;
        void operator()(const DeleteSound& a) { api::delete_sound(app.backend, a.sound_id); }
        void operator()(const ApplyTrim& a) { api::trim_sound(app.backend, a.sound_id, a.start, a.end); }
        void operator()(const DeleteDownloads& a) { delete_confirmed_downloads(app, a.names); }
        void operator()(const NormalizeAll&) { normalize_confirmed_library(app); }
        void operator()(const ReplaceLibrary& a) {
            app.confirm_dialog.reset();
            replace_confirmed_library(app, a.archive_path);
        }
    };
    std::visit(Visitor{app}, *action);
}

void run_confirmed_actions(App& app, toolkit::UiContext&) {
    DialogChoice choice = app.dialog_choice;
    app.dialog_choice = DialogChoice::Undecided;
    carry_out_dialog_choice(app, choice, std::exchange(app.dialog_action, std::nullopt));
}

void open_confirm_dialog(App& app, ConfirmDialog dialog) {
    app.confirm_dialog = std::move(dialog);
}

void close_confirm_dialog(App& app) {
    app.confirm_dialog.reset();
}

void confirm_delete_sound(App& app, const Sound& sound) {
    confirm_delete_sound(app.confirm_dialog, sound.id, sound.name);
}

}  // namespace hm::app
