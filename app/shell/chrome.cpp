#include "app/shell/chrome.h"

#include <algorithm>

#include "app/shell/app.h"
#include "app/toolkit/layers.h"
#include "app/widgets/colors.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

// A button is a 14-point frame holding a 12-point circle. In the classic
// layout the row sits where desktop title bars put it, 7 points in and
// centred in a 28-point strip; floating panels keep a 10-point margin, so the
// row moves 24 points in and the strip grows to the button's height + 23,
// which lowers the row by 9 points.
constexpr float kButtonSize = 14;
constexpr float kSpacing = 20;
constexpr float kClassicLeft = 7;
constexpr float kClassicStrip = 28;
constexpr float kFloatingLeft = 24;
constexpr float kFloatingExtra = 23;
constexpr float kFromStripBottom = (kClassicStrip - kButtonSize) / 2;

constexpr Color kClose{0xFF, 0x5F, 0x57, 0xFF};
constexpr Color kMinimise{0xFE, 0xBC, 0x2E, 0xFF};
constexpr Color kZoom{0x28, 0xC8, 0x40, 0xFF};
constexpr Color kIdle{0x5B, 0x5B, 0x60, 0xFF};
constexpr Color kGlyph{0x40, 0x10, 0x0C, 0xD0};

Color darker(Color c) {
    return Color{uint8_t(c.r * 0.78f), uint8_t(c.g * 0.78f), uint8_t(c.b * 0.78f), c.a};
}

void paint_glyph(ImDrawList* painter, int which, ImVec2 c) {
    const float s = 3.2f;
    const ImU32 col = to_imgui(kGlyph);
    switch (which) {
        case 0:
            painter->AddLine(ImVec2(c.x - s, c.y - s), ImVec2(c.x + s, c.y + s), col, 1.3f);
            painter->AddLine(ImVec2(c.x - s, c.y + s), ImVec2(c.x + s, c.y - s), col, 1.3f);
            break;
        case 1:
            painter->AddLine(ImVec2(c.x - s - 0.5f, c.y), ImVec2(c.x + s + 0.5f, c.y), col, 1.4f);
            break;
        default:
            painter->AddLine(ImVec2(c.x - s - 0.5f, c.y), ImVec2(c.x + s + 0.5f, c.y), col, 1.4f);
            painter->AddLine(ImVec2(c.x, c.y - s - 0.5f), ImVec2(c.x, c.y + s + 0.5f), col, 1.4f);
            break;
    }
}

}  // namespace

WindowButtons window_button_layout(bool floating_layout) {
    WindowButtons b;
    const float left = floating_layout ? kFloatingLeft : kClassicLeft;
    const float strip = floating_layout ? kButtonSize + kFloatingExtra : kClassicStrip;
    const float cy = strip - kFromStripBottom - kButtonSize / 2;
    for (int i = 0; i < 3; ++i) b.centres[i] = ImVec2(left + i * kSpacing + kButtonSize / 2, cy);
    b.radius = 6;
    // The cluster answers for the gaps between its buttons too, so a press
    // that just misses a circle does not start a window drag.
    const float pad = 4;
    b.area = ImRect(ImVec2(left - pad, cy - kButtonSize / 2 - pad),
                    ImVec2(left + 2 * kSpacing + kButtonSize + pad, cy + kButtonSize / 2 + pad));
    return b;
}

bool window_buttons_shown(const App& app, bool fullscreen) {
    return !fullscreen && !app.screenshot && !app.script;
}

float content_panel_corner(bool floating_layout, float corner_scale) {
    return floating_layout ? std::min(std::max(18 * corner_scale, 0.0f), 60.0f) : 0.0f;
}

void paint_window_chrome(App& app, toolkit::UiContext& ui, toolkit::Frame&) {
    // the surface panel behind the page
    if (!app.content_rect.empty()) {
        const Rect& r = app.content_rect;
        paint_surface_panel(toolkit::layer_draw_list(toolkit::Layer::Background), app.theme,
                            ImRect(r.left, r.top, r.right, r.bottom), app.theme.surface_1,
                            content_panel_corner(app.theme.floating_layout, app.theme.corner_scale));
    }

    // then the window buttons, topmost, so they answer a press even where a
    // drag strip or a dialog's backdrop lies beneath them
    if (!window_buttons_shown(app, ui.fullscreen())) return;
    const WindowButtons b = window_button_layout(app.theme.floating_layout);
    toolkit::begin_layer(toolkit::Layer::Chrome, "window-buttons", b.area.Min, b.area.GetSize());
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const bool cluster_hovered = ImGui::IsMouseHoveringRect(b.area.Min, b.area.Max, false);
    const Color colours[3] = {kClose, kMinimise, kZoom};
    const char* ids[3] = {"##close", "##minimise", "##zoom"};
    int clicked = -1;
    for (int i = 0; i < 3; ++i) {
        const ImVec2 c = b.centres[i];
        ImGui::SetCursorScreenPos(ImVec2(c.x - kButtonSize / 2, c.y - kButtonSize / 2));
        if (ImGui::InvisibleButton(ids[i], ImVec2(kButtonSize, kButtonSize))) clicked = i;
        const bool held = ImGui::IsItemActive();
        // Unfocused windows show grey buttons until the pointer comes near.
        Color fill = ui.focused() || cluster_hovered ? colours[i] : kIdle;
        if (held) fill = darker(fill);
        painter->AddCircleFilled(c, b.radius, to_imgui(fill), 24);
        painter->AddCircle(c, b.radius - 0.25f, to_imgui(Color{0, 0, 0, 0x30}), 24, 0.5f);
        if (cluster_hovered) paint_glyph(painter, i, c);
    }
    toolkit::end_layer();
    if (cluster_hovered) ui.request_repaint();
    switch (clicked) {
        case 0:
            ui.request_close();
            break;
        case 1:
            ui.request_window_command(toolkit::UiContext::WindowCommand::Minimize);
            break;
        case 2:
            ui.request_window_command(toolkit::UiContext::WindowCommand::ToggleMaximize);
            break;
        default:
            break;
    }
}

}  // namespace hm::app
