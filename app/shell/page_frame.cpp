/*
 * Draws the current page inside the content rectangle and plays its entrance on the finished
 * shapes. Opacity and offset are computed afresh each frame from the style, the speed and the
 * seconds since the page changed. The painter marks the page layer first, lets the page body draw
 * at its resting place, then shifts and fades whatever was added after the mark.
 */
#include "app/shell/page_frame.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/shell/pages.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/shapes.h"
#include "app/widgets/colors.h"

namespace hm::app {

PageTransition page_transition(std::string_view style, float speed, bool restart_pending, double elapsed) {
    PageTransition v;
    if (style == "none" || speed <= 0) return v;
    if (restart_pending) {
        // The new library page stays invisible until its list is there.
        v.opacity = 0;
        return v;
    }
    const double d = style == "swing" ? 520.0 : 240.0;
    // Progress runs from 0 to 1 and stays there: at speed 1 a slide lasts 0.24 s, so 0.12 s
    // elapsed gives 0.5. A larger speed value makes the transition longer. The floor of 0.0001
    // keeps the divisor from vanishing.
    const float t = float(std::clamp(elapsed / std::max(d * speed / 1000.0, 0.0001), 0.0, 1.0));
    const float e = toolkit::ease_out(t);
    v.opacity = e;
    if (style == "slide") {
        v.offset.x = (1 - e) * 10;
    } else if (style == "swing") {
        v.opacity = toolkit::ease_out(std::min(2.2f * t, 1.0f));
        const float u = t - 1;
        // At t = 0 this is 1 - 2.70158 + 1.70158 = 0, so the page starts 36 points to the right;
        // it then rises above 1, carrying the page slightly past its place, and ends at exactly 1.
        const float back = 1 + 2.70158f * u * u * u + 1.70158f * u * u;
        v.offset.x = (1 - back) * 36;
    } else if (style == "fade") {
        v.offset.y = (1 - e) * 4;
    } else if (style == "rise") {
        // The damped cosine only approaches 1, so the end of the run is set to 1 outright and the
        // page lands without a leftover offset.
        const float s = t < 1 ? 1 - std::exp(-6.5f * t) * std::cos(11 * t) : 1;
        v.offset.y = (1 - s) * 26;
    }
    return v;
}

float page_side_margin(float density) {
    return std::max(std::round(20 * density), 14.0f);
}

float page_title_inset(const App& app) {
    if (app.settings.sidebar_position == "right") return app.theme.floating_layout ? 100.0f : 84.0f;
    return page_side_margin(app.theme.density);
}

void paint_page(App& app, toolkit::UiContext& ui, toolkit::Frame&) {
    // transition values
    const PageTransition tr =
        page_transition(app.settings.page_transition, app.theme.speed, app.entrance_restart_since.has_value(),
                        app.animation_clock - app.page_transition_start);
    const float opacity = std::clamp(tr.opacity, 0.0f, 1.0f);
    if (opacity < 1) ui.request_repaint();
    const Rect area = app.content_rect;
    if (area.empty()) return;
    // the page, in a child area of its own under a fixed id
    const toolkit::ShapeMark mark = toolkit::mark_shapes(toolkit::Layer::Page);
    const ImVec2 pos(area.left, area.top), size(area.right - area.left, area.bottom - area.top);
    toolkit::begin_layer(toolkit::Layer::Page, "page", pos, size);
    ImGui::BeginChild("##page", size, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
    paint_page_body(app, ui, area);
    ImGui::EndChild();
    toolkit::end_layer();
    // the offset moves only what was painted; interaction stays in place
    toolkit::translate_shapes_since(mark, tr.offset);
    toolkit::fade_shapes_since(mark, opacity);
}

}  // namespace hm::app
