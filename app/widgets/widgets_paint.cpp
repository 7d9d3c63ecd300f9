// Painter primitives, text helpers, interaction and the linear-gradient
// background of the widget kit.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/context_state.h"
#include "app/toolkit/glyphs.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/paint_trace.h"
#include "app/widgets/icons.h"
#include "app/widgets/widgets.h"

namespace hm::app {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

ImVec2 operator+(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x + b.x, a.y + b.y);
}
ImVec2 operator-(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x - b.x, a.y - b.y);
}
ImVec2 operator*(ImVec2 a, float k) {
    return ImVec2(a.x * k, a.y * k);
}

// Rounds a corner to whole pixels and holds it within 0 to 255, so 7.6 becomes 8 and a negative
// radius becomes a square corner. Fills, strokes and shadows go through it, so shapes given the
// same corner start from the same radius.
float toolkit_corner(float r) {
    return std::clamp(std::round(r), 0.0f, 255.0f);
}

// Points of a rounded rectangle outline, clockwise from the top-right corner,
// `segments` steps per corner (so two outlines of one segment count line up).
void rounded_outline(const ImRect& r, float corner, int segments, std::vector<ImVec2>& out) {
    // The buffer is emptied first, so the outline replaces whatever the caller's vector held.
    out.clear();
    // A corner can't exceed half the shorter side: a 20 by 10 rectangle asked for 8 gets 5. At
    // zero the points of each corner coincide, but their number stays the same, which is what lets
    // two outlines be joined point by point.
    corner = std::max(0.0f, std::min({corner, r.GetWidth() / 2, r.GetHeight() / 2}));
    const ImVec2 centres[4] = {{r.Max.x - corner, r.Min.y + corner},
                               {r.Max.x - corner, r.Max.y - corner},
                               {r.Min.x + corner, r.Max.y - corner},
                               {r.Min.x + corner, r.Min.y + corner}};
    // With y pointing down, -pi/2 is straight up. The first arc therefore runs from the top of the
    // top-right corner to its right side, and the order is clockwise on screen.
    const float starts[4] = {-kPi / 2, 0, kPi / 2, kPi};
    // Both ends of each arc are included, which gives 4 * (segments + 1) points: 36 for 8
    // segments. `segments` must be above zero, as it divides the angle.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k <= segments; ++k) {
            const float a = starts[c] + (kPi / 2) * float(k) / float(segments);
            out.push_back(ImVec2(centres[c].x + std::cos(a) * corner, centres[c].y + std::sin(a) * corner));
        }
}

}  // namespace

// ---------------------------------------------------------------- interaction

ImGuiID child_id(ImGuiID parent, std::string_view suffix) {
    // The parent is the hash seed, so one suffix such as "drag" yields different ids under
    // different controls, and the same id for the same control in every frame. State stored under
    // such an id relies on that.
    return ImHashStr(suffix.data(), suffix.size(), parent);
}

float fade(const Theme& theme, ImGuiID id, bool on, double base) {
    return toolkit::animate_bool(id, on, fade_seconds(theme, base));
}

double ui_time() {
    return toolkit::animation_time();
}

// Registers the visible part of a control with the current context, at the order of the layer
// being painted. Without a window or a context it does nothing.
void cut_hit_hole(const ImRect& rect) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    auto ui = toolkit::current_context();
    if (!window || !ui) return;
    ImRect visible = rect;
    // A rectangle lying wholly outside the clip collapses to zero area on the clip's edge instead
    // of turning inside out, so a control scrolled out of view adds no area.
    visible.ClipWithFull(window->ClipRect);
    ui->add_hit_hole({visible.Min.x, visible.Min.y, visible.Max.x, visible.Max.y},
                     toolkit::current_layer_order());
}

// A purely geometric test: it submits no item and claims no hover, so it can be asked about areas
// that have other controls on top. The window under the pointer must be the one being painted, or
// a popup lying over the area would be ignored.
bool pointer_inside(const ImRect& rect) {
    ImGuiContext& g = *GImGui;
    if (!g.HoveredWindow || g.HoveredWindow != g.CurrentWindow) return false;
    // Dear ImGui reports a missing mouse as a huge negative position, which is filtered out here
    // before any comparison.
    if (!ImGui::IsMousePosValid(&g.IO.MousePos)) return false;
    ImRect visible = rect;
    visible.ClipWithFull(g.CurrentWindow->ClipRect);
    // The left and top edges count as inside, the right and bottom ones do not. Two adjoining
    // rectangles therefore don't both contain the pointer, and one clipped to nothing contains no
    // point.
    return visible.Contains(g.IO.MousePos);
}

Response interact(const ImRect& rect, ImGuiID id, Sense sense) {
    // Hover-only areas cut no hole, since they don't take presses. A caller that needs the
    // interaction without the hole uses interact_passive directly.
    if (sense != Sense::Hover) cut_hit_hole(rect);
    return interact_passive(rect, id, sense);
}

// Turns Dear ImGui's button state into a Response for this frame. It is called once a frame for
// each control with the same id, because the press and drag state carried between frames is found
// through that id.
Response interact_passive(const ImRect& rect, ImGuiID id, Sense sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    // Dear ImGui drops the active item at the next frame's start unless its
    // id was seen alive; only ImGuiWindow::GetID marks that by itself, and
    // our ids are hashed from sound ids and suffixes. Without this a press
    // held for more than one frame would lose its click and never drag.
    ImGui::KeepAliveID(id);
    // ItemAdd refuses an item that is clipped away. The caller then gets a response with its id
    // and rectangle filled in and no interaction, after the id has already been kept alive above.
    if (!ImGui::ItemAdd(rect, id)) return r;
    if (sense == Sense::Hover) {
        // Hover-only areas never claim the hovered id, so the controls
        // painted on top of them still receive the pointer.
        ImGuiContext& g = *GImGui;
        r.hovered = g.HoveredWindow == g.CurrentWindow && ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
        return r;
    }
    // Both buttons activate the item, since a right click is reported separately as a secondary
    // click. The lines below have to work out which button was involved.
    ImGuiButtonFlags flags = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, flags);
    ImGuiContext& g = *GImGui;
    r.hovered = hovered;
    // `held` from ButtonBehavior is true for either button. The active button is checked so that a
    // press of the right button alone doesn't show the control as held down.
    const bool left_active = g.ActiveId == id && g.ActiveIdMouseButton == 0;
    r.held = held && (left_active || ImGui::IsMouseDown(0));
    // ButtonBehavior reports a press when the button is released over the item, so the release
    // tells the two buttons apart. If both come up in the same frame it counts as an ordinary
    // click.
    if (pressed) {
        if (ImGui::IsMouseReleased(1) && !ImGui::IsMouseReleased(0))
            r.secondary_clicked = true;
        else
            r.clicked = true;
    }
    // This comes with the second press going down, whereas `clicked` waits for the release, so the
    // two normally arrive in different frames.
    r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(0);
    if (sense == Sense::ClickAndDrag) {
        // Only the left button drags, and only after the pointer has moved past Dear ImGui's own
        // drag threshold; until then a press can still become a click.
        r.dragging = held && ImGui::IsMouseDragging(0);
        // A drag starts on the first frame it passes the threshold.
        const ImGuiID drag_key = child_id(id, "drag");
        // The window's state storage keeps last frame's drag flag under the derived id. Comparing
        // it with this frame's makes drag_started true for a single frame of each drag.
        ImGuiStorage* st = ImGui::GetStateStorage();
        const bool was = st->GetBool(drag_key, false);
        r.drag_started = r.dragging && !was;
        st->SetBool(drag_key, r.dragging);
        // A press that became a drag ends without a click, even when it is
        // released over where it began (a cancelled drag-out comes back).
        const ImGuiID dragged_key = child_id(id, "dragged");
        // The flag set when the drag starts is still stored on the release frame, when neither
        // `held` nor `dragging` is true any more. That frame loses its click, and the store below
        // then writes false, so the next press begins afresh.
        const bool dragged = r.drag_started || st->GetBool(dragged_key, false);
        if (dragged) r.clicked = false;
        st->SetBool(dragged_key, dragged && (held || r.dragging));
    }
    // IsItemFocused speaks of the last item submitted, so no other item may be added between
    // ItemAdd above and this line.
    r.focused = ImGui::IsItemFocused();
    return r;
}

// Places a control at the layout cursor. The rectangle is taken before ItemSize, which moves the
// cursor on; in the other order the control would land where the next one belongs.
Response allocate(ImVec2 size, ImGuiID id, Sense sense) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
    ImGui::ItemSize(size);
    return interact(bb, id, sense);
}

// Dear ImGui 1.86 shows a tooltip at once; ours wait half a second of
// hovering the same item.
double tooltip_wait(ImGuiID id, double now, int frame) {
    // Returns the seconds still to wait, or zero once the tooltip is due. Without a context there
    // is nowhere to keep the start time, so the full delay is returned each time.
    toolkit::ContextState* c = toolkit::context_state();
    if (!c) return kTooltipDelay;
    toolkit::TooltipHover& t = c->tooltip;
    // One record serves the whole context, so hovering another id restarts the clock. So does a
    // gap: an item last asked about in frame 10 carries on in frame 11, but starts again in frame
    // 12.
    if (t.id != id || t.last_frame < frame - 1) {
        t.id = id;
        t.since = now;
    }
    t.last_frame = frame;
    // With a delay of half a second and hovering that began at 10.0, a call at 10.2 returns 0.3
    // and one at 10.7 returns zero instead of a negative wait.
    return std::max(kTooltipDelay - (now - t.since), 0.0);
}

// Has to be called in each frame the item is painted, since a skipped frame restarts the wait. It
// also leaves the tooltip's text in the response, whether or not the tooltip shows.
void attach_tooltip(Response& response, std::string_view text) {
    response.hover_text = std::string(text);
    // The text is stored before this exit, so callers can read it from an item that isn't hovered.
    // An open menu above suppresses the tooltip and leaves the wait clock untouched.
    if (!response.hovered || text.empty() || toolkit::menu_open_above()) return;
    const double wait = tooltip_wait(response.id, ui_time(), ImGui::GetFrameCount());
    if (wait > 0) {
        // Nothing else may move meanwhile: ask for the frame that shows it.
        toolkit::request_repaint_after(wait);
        return;
    }
    // The window style has no padding or border (all layout is explicit),
    // which would leave the tooltip's text bare over what it covers.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 5));
    // Three style variables and one colour are pushed here and popped after EndTooltip. The counts
    // must stay equal, or the tooltip's look would leak into the windows painted afterwards.
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(with_alpha(kWhiteRgb, 0.12f)));
    // The tooltip's text is drawn by Dear ImGui and doesn't pass through paint_text, so its
    // characters are announced for baking here.
    toolkit::note_shown_text(text);
    ImGui::BeginTooltip();
    // Dear ImGui keeps a tooltip hidden in its first frame while it measures
    // it; with the pointer resting nothing else asks for the next frame, so
    // this one does.
    if (ImGui::GetCurrentWindow()->Hidden) toolkit::request_repaint();
    // For the same reason the paint trace is written by hand. The position is read before
    // TextUnformatted, which moves the cursor past the text.
    if (toolkit::paint_trace_on()) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        toolkit::trace_text(text, ImGui::GetFont(), at, ImVec2(at.x + size.x, at.y + size.y));
    }
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

// ---------------------------------------------------------------- text

FontRef ui_font(FontFamily family, float size) {
    return toolkit::font(family, size);
}

// Measures without wrapping and without rounding, so widths can be fractional. Missing fonts and
// empty text measure zero, which the truncating and wrapping code takes as fitting.
float text_width(std::string_view text, FontRef font) {
    if (!font.font || text.empty()) return 0;
    return font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Breaks the text at newlines first and then wraps each part to the width, measuring every line as
// it goes. The galley owns copies of its lines, so it can outlive the text passed in.
Galley layout_text(std::string_view text, FontRef font, Color color, float wrap_width,
                   std::optional<float> line_height) {
    Galley g;
    g.font = font;
    g.color = color;
    g.line_height = line_height.value_or(font.size);
    // A zero or negative width is raised to one pixel, so a collapsed layout still yields one
    // character or so per line.
    wrap_width = std::max(wrap_width, 1.0f);
    // Without a font the galley keeps its font, colour and line height but has no lines, so
    // painting it draws nothing.
    if (!font.font) return g;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    // The wrap function works in the font's baked size, so it needs the ratio: 13 pixels from a
    // font baked at 26 is a scale of 0.5.
    const float scale = font.size / font.font->FontSize;
    while (s < end) {
        const char* line_end = static_cast<const char*>(std::memchr(s, '\n', size_t(end - s)));
        if (!line_end) line_end = end;
        const char* p = s;
        // A blank line keeps its place: "a", two newlines and "b" give three lines. A newline at
        // the very end adds no further line, because the outer loop stops when the text is used
        // up.
        if (p == line_end) g.lines.push_back({"", 0});
        while (p < line_end) {
            const char* wrap = font.font->CalcWordWrapPositionA(scale, p, line_end, wrap_width);
            // Without this step `p` would stay where it is and the loop would not end. The step
            // takes a whole UTF-8 character, since continuation bytes have the form 10xxxxxx.
            if (wrap == p) {
                // A character wider than the wrap width still takes its own line.
                wrap = p + 1;
                while (wrap < line_end && (static_cast<unsigned char>(*wrap) & 0xC0) == 0x80) ++wrap;
            }
            // Spaces at the break belong to neither line. They are cut here from the end and
            // skipped below before the next piece, so they add nothing to the width used for
            // centring.
            const char* trimmed = wrap;
            while (trimmed > p && (trimmed[-1] == ' ')) --trimmed;
            std::string_view piece(p, size_t(trimmed - p));
            g.lines.push_back({std::string(piece), text_width(piece, font)});
            p = wrap;
            while (p < line_end && *p == ' ') ++p;
        }
        s = line_end < end ? line_end + 1 : end;
    }
    float w = 0;
    for (const GalleyLine& l : g.lines) w = std::max(w, l.width);
    // The width is that of the widest line, not the wrap width. The height gives each line the
    // full line height, so three lines of 18 make 54.
    g.size = ImVec2(w, g.line_height * float(g.lines.size()));
    return g;
}

// Returns one string when the text fits, otherwise at most two, with the second shortened by an
// ellipsis if it is still too long.
std::vector<std::string> two_line_text(std::string_view text, FontRef font, float max_width) {
    if (text_width(text, font) <= max_width) return {std::string(text)};
    // The galley serves only to find the first break, so the colour is arbitrary.
    const Galley g = layout_text(text, font, kWhite, max_width);
    // If wrapping gives no usable first line, for example because the text begins with a newline,
    // the text falls back to a single shortened line.
    if (g.lines.size() < 2 || g.lines[0].text.empty()) return {truncate_text(text, font, max_width)};
    // This length doubles as a byte offset into `text`. That holds because the first line starts
    // at the text's first byte and has lost only characters from its end.
    size_t first = g.lines[0].text.size();
    // A long word after a short one (a file name) would leave the first line
    // mostly empty: it is filled to the width instead, the word going on
    // below.
    if (g.lines[0].width < 0.66f * max_width) {
        size_t n = 0;
        while (n < text.size()) {
            // The prefix grows by whole UTF-8 characters, so the split can't fall inside one.
            size_t next = n + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            if (text_width(text.substr(0, next), font) > max_width) break;
            n = next;
        }
        // The refill may only lengthen the first line, so it can't undo a wrap that already
        // reached further.
        if (n > first) first = n;
    }
    // Spaces around the split are removed from both halves, leaving the second line flush with its
    // left edge.
    std::string_view rest = text.substr(first);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string line(text.substr(0, first));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return {line, truncate_text(rest, font, max_width)};
}

void paint_text(ImDrawList* painter, std::string_view text, FontRef font, Color color, ImVec2 pos) {
    // Invisible text stops here, before its characters are announced, so it can't hold a frame
    // back for glyphs nobody would see.
    if (!font.font || text.empty() || color.a == 0) return;
    // Whatever reaches the screen gets its glyphs: a character not baked yet
    // holds this frame back until the fonts have it (app/toolkit/glyphs.h).
    toolkit::note_shown_text(text);
    // Whole-pixel positions keep glyphs from being sampled between texels and blurred. The trace
    // below uses the same rounded position.
    const ImVec2 at(std::round(pos.x), std::round(pos.y));
    painter->AddText(font.font, font.size, at, to_imgui(color), text.data(), text.data() + text.size());
    if (toolkit::paint_trace_on()) trace_painted_text(painter, text, font, at);
}

// Records the part of the text that survives the painter's clip, and nothing when it is fully
// clipped, so the trace describes what can be seen.
void trace_painted_text(ImDrawList* painter, std::string_view text, FontRef font, ImVec2 at) {
    ImRect r(at, ImVec2(at.x + text_width(text, font), at.y + font.size));
    r.ClipWithFull(ImRect(painter->GetClipRectMin(), painter->GetClipRectMax()));
    if (r.GetWidth() > 0 && r.GetHeight() > 0) toolkit::trace_text(text, font.font, r.Min, r.Max);
}

// `pos` is the top left of the galley in both modes. Centring happens within the galley's own
// width: a line of 60 under a widest line of 100 moves 20 to the right.
void paint_galley(ImDrawList* painter, const Galley& galley, ImVec2 pos, bool centred) {
    float y = pos.y;
    for (const GalleyLine& line : galley.lines) {
        const float x = centred ? pos.x + (galley.size.x - line.width) / 2 : pos.x;
        // The glyphs sit centred in a line taller than the font.
        paint_text(painter, line.text, galley.font, galley.color,
                   ImVec2(x, y + (galley.line_height - galley.font.size) / 2));
        y += galley.line_height;
    }
}

// Finds the longest prefix that fits together with the ellipsis by bisection over byte positions.
// When not even one character fits, the ellipsis comes back alone, even if it is wider than the
// limit.
std::string truncate_text(std::string_view text, FontRef font, float max_width) {
    max_width = std::max(max_width, 1.0f);
    if (text_width(text, font) <= max_width) return std::string(text);
    const std::string_view ellipsis = "\u2026";
    const float ew = text_width(ellipsis, font);
    // Longest prefix on a character boundary that leaves room for the ellipsis.
    size_t lo = 0, hi = text.size();
    auto boundary = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    // `lo` is a length known to fit and `hi` the longest still possible. With ten characters of 10
    // pixels, an ellipsis of 10 and a limit of 55, the tries are 5 (too wide), 2, 3 and 4, which
    // ends at four characters and a width of 50.
    while (lo < hi) {
        // Rounding up matters: with `hi` one above `lo`, rounding down would try `lo` again and
        // make no progress.
        size_t mid = boundary((lo + hi + 1) / 2);
        // Moving back to a boundary can land on `lo` when the next character is several bytes
        // long. The middle then moves on to that character's end, and if this lies beyond `hi`
        // there is nothing longer left to try.
        if (mid <= lo) {
            // Step to the next character boundary above lo.
            mid = lo + 1;
            while (mid < text.size() && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) ++mid;
            if (mid > hi) break;
        }
        if (text_width(text.substr(0, mid), font) + ew <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    lo = boundary(lo);
    // Spaces before the cut are dropped, so the ellipsis follows the last visible character
    // directly.
    std::string out(text.substr(0, lo));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + std::string(ellipsis);
}

// Centres one line of text vertically on `centre_y` and returns the box of what was shown, after
// shortening. The box isn't rounded, while the glyphs are, so the two can differ by up to half a
// pixel. Empty text gives a box of no size.
ImRect paint_text_truncated(ImDrawList* painter, std::string_view text, FontRef font, Color color, float x,
                            float centre_y, float max_width) {
    if (text.empty()) return ImRect(x, centre_y, x, centre_y);
    const std::string shown = truncate_text(text, font, max_width);
    const float w = text_width(shown, font);
    const float h = font.size;
    paint_text(painter, shown, font, color, ImVec2(x, centre_y - h / 2));
    return ImRect(x, centre_y - h / 2, x + w, centre_y + h / 2);
}

// ---------------------------------------------------------------- painter

float corner_radius(const Theme& theme, float k) {
    return std::round(scaled_corner(theme, k));
}

// A fully transparent fill adds no vertices at all; the other painter functions below follow the
// same rule.
void paint_rect(ImDrawList* painter, const ImRect& rect, Color fill, float corner) {
    if (fill.a == 0) return;
    painter->AddRectFilled(rect.Min, rect.Max, to_imgui(fill), toolkit_corner(corner));
}

void stroke_rect(ImDrawList* painter, const ImRect& rect, Color color, float corner, float width) {
    if (color.a == 0) return;
    // Drawn inside the edge: the stroke's centre line sits half a width in.
    const float h = width / 2;
    const ImRect in(rect.Min.x + h, rect.Min.y + h, rect.Max.x - h, rect.Max.y - h);
    // The radius shrinks with the inset: corner 8 at width 1 is stroked at 7.5. A square corner
    // would come out at -0.5 and is held at zero.
    painter->AddRect(in.Min, in.Max, to_imgui(color), std::max(0.0f, toolkit_corner(corner) - h), 0, width);
}

void paint_line(ImDrawList* painter, ImVec2 a, ImVec2 b, Color color, float width) {
    if (color.a == 0) return;
    painter->AddLine(a, b, to_imgui(color), width);
}

void paint_circle(ImDrawList* painter, ImVec2 centre, float radius, Color fill) {
    if (fill.a == 0 || radius <= 0) return;
    // A segment count of zero leaves it to Dear ImGui to pick one that suits the radius.
    painter->AddCircleFilled(centre, radius, to_imgui(fill), 0);
}

void stroke_circle(ImDrawList* painter, ImVec2 centre, float radius, Color color, float width) {
    if (color.a == 0 || radius <= 0) return;
    painter->AddCircle(centre, radius, to_imgui(color), 0, width);
}

// Adds a triangle mesh with a colour at each vertex. Indices are read in threes, a leftover one or
// two being ignored, and each must lie within `vertices`.
void add_mesh(ImDrawList* painter, const std::vector<MeshVertex>& vertices,
              const std::vector<uint32_t>& indices) {
    if (vertices.empty() || indices.empty()) return;
    // A triangle clear at all three corners leaves every pixel as it was,
    // yet a software rasteriser still shades each one: gradients fading out
    // over the window (the scene's glows) are mostly such triangles. They
    // are left out, with the corners no other triangle uses.
    constexpr uint32_t kUnused = UINT32_MAX;
    // Maps old vertex numbers to new ones in order of first use. If triangle 0, 1, 2 is clear and
    // 1, 2, 3 is kept, then 1 becomes 0, 2 becomes 1, 3 becomes 2, and vertex 0 is left out.
    std::vector<uint32_t> renumbered(vertices.size(), kUnused);
    std::vector<uint32_t> kept;
    kept.reserve(indices.size());
    uint32_t used = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t corner[3] = {indices[t], indices[t + 1], indices[t + 2]};
        if (vertices[corner[0]].color.a == 0 && vertices[corner[1]].color.a == 0 &&
            vertices[corner[2]].color.a == 0)
            continue;
        for (uint32_t i : corner) {
            if (renumbered[i] == kUnused) renumbered[i] = used++;
            kept.push_back(renumbered[i]);
        }
    }
    if (kept.empty()) return;
    // The atlas texture stays bound, so each vertex points at its white pixel and shows its plain
    // colour.
    const ImVec2 uv = painter->_Data->TexUvWhitePixel;
    // The space reserved must be filled exactly by the writes below. The base index is read only
    // afterwards, because with 16-bit indices PrimReserve may start a new vertex offset and set
    // the running index back to zero.
    painter->PrimReserve(int(kept.size()), int(used));
    const ImDrawIdx base = ImDrawIdx(painter->_VtxCurrentIdx);
    // Turns the map round, so vertices are written in the order of their new numbers and the kept
    // indices match.
    std::vector<const MeshVertex*> in_order(used);
    for (size_t i = 0; i < vertices.size(); ++i)
        if (renumbered[i] != kUnused) in_order[renumbered[i]] = &vertices[i];
    for (const MeshVertex* v : in_order) painter->PrimWriteVtx(v->pos, uv, to_imgui(v->color));
    for (uint32_t i : kept) painter->PrimWriteIdx(ImDrawIdx(base + i));
}

// Paints a shadow as a mesh: the rectangle is grown by the spread and moved down by the offset,
// then given a solid core and a ring that fades out.
void paint_shadow(ImDrawList* painter, const ImRect& rect, Color color, float corner, float offset,
                  float blur, float spread) {
    if (color.a == 0) return;
    const float dy = std::clamp(std::round(offset), -128.0f, 127.0f);
    const float grow = std::clamp(std::round(spread), 0.0f, 255.0f);
    const float b = std::clamp(std::round(blur), 0.0f, 255.0f);
    ImRect r(rect.Min.x - grow, rect.Min.y - grow + dy, rect.Max.x + grow, rect.Max.y + grow + dy);
    corner = toolkit_corner(corner) + grow;
    // A blurred rounded rectangle: solid inside, fading linearly over the
    // blur width centred on the edge.
    const float h = b / 2;
    ImRect inner(r.Min.x + h, r.Min.y + h, r.Max.x - h, r.Max.y - h);
    // If either side is shorter than the blur there is no core left. It shrinks to the centre
    // point, where an inverted rectangle would turn the ring inside out.
    if (inner.GetWidth() < 0 || inner.GetHeight() < 0) {
        const ImVec2 c = r.GetCenter();
        inner = ImRect(c, c);
    }
    const ImRect outer(r.Min.x - h, r.Min.y - h, r.Max.x + h, r.Max.y + h);
    const int seg = 8;
    std::vector<ImVec2> in_pts, out_pts;
    // The inner corner loses half the blur and the outer one gains it, so the arcs keep common
    // centres and the fade stays even round the corner. Both must use the same segment count, as
    // their points are joined in pairs.
    rounded_outline(inner, std::max(0.0f, corner - h), seg, in_pts);
    rounded_outline(outer, corner + h, seg, out_pts);
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    const size_t n = in_pts.size();
    const ImVec2 c = r.GetCenter();
    // Vertex 0 is the centre, 1 to n the inner outline and n + 1 to 2n the outer one: 73 vertices
    // for 36 points.
    v.push_back({c, color});
    for (size_t i = 0; i < n; ++i) v.push_back({in_pts[i], color});
    for (size_t i = 0; i < n; ++i) v.push_back({out_pts[i], kTransparent});
    for (size_t i = 0; i < n; ++i) {
        // The remainder joins the last point to the first. Each step adds one triangle of the core
        // and two of the fading ring.
        const uint32_t a = 1 + uint32_t(i), bb = 1 + uint32_t((i + 1) % n);
        idx.insert(idx.end(), {0, a, bb});
        const uint32_t oa = uint32_t(1 + n + i), ob = uint32_t(1 + n + (i + 1) % n);
        idx.insert(idx.end(), {a, oa, ob, a, ob, bb});
    }
    add_mesh(painter, v, idx);
}

void paint_accent_glow(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner,
                       float strength) {
    if (strength <= 0 || theme.glow <= 0 || !theme.accent_bright()) return;
    // The alpha is the product of the three factors: full strength with a theme glow of 1 gives
    // 0.55, before the theme's own scaling.
    paint_shadow(painter, rect, theme.scaled(with_alpha(theme.accent_rgb, strength * 0.55f * theme.glow)),
                 corner, 6, 28, 0);
}

// The opacity multiplies both ends of the gradient, so the accent fades as a whole without
// shifting its hue.
void fill_accent(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner, float opacity) {
    if (theme.gradient_accent)
        fill_rounded_gradient(painter, rect, times(theme.accent, opacity),
                              times(theme.accent_partner, opacity), corner, 120);
    else
        paint_rect(painter, rect, times(theme.accent, opacity), corner);
}

void paint_accent_dot(ImDrawList* painter, const Theme& theme, ImVec2 centre, float radius) {
    if (theme.gradient_accent)
        fill_circle_gradient(painter, theme.accent, theme.accent_partner, centre, radius);
    else
        paint_circle(painter, centre, radius, theme.accent);
}

namespace {

// Recolours the vertices added since `first` (a white fill) along the
// gradient direction, keeping each vertex's own anti-aliasing alpha.
void recolour_gradient(ImDrawList* painter, int first, const ImRect& box, Color a, Color b, float angle) {
    // Angles follow the CSS convention: 0 points up, 90 right and 180 down, so the direction is
    // (sin, -cos) with y pointing down.
    const float th = angle * kPi / 180.0f;
    const float s = std::sin(th), k = std::cos(th);
    const float w = box.GetWidth(), h = box.GetHeight();
    const ImVec2 c = box.GetCenter();
    // The length of the box along the direction, which puts the extreme corners at exactly 0 and
    // 1. For a square of 100 at 135 degrees it is 141.4, the top left gets 0 and the bottom right
    // 1. The floor of one avoids dividing by zero for an empty box.
    const float L = std::max(std::fabs(s) * w + std::fabs(k) * h, 1.0f);
    for (int i = first; i < painter->VtxBuffer.Size; ++i) {
        ImDrawVert& v = painter->VtxBuffer[i];
        const float t = std::clamp((s * (v.pos.x - c.x) - k * (v.pos.y - c.y)) / L + 0.5f, 0.0f, 1.0f);
        // Since the fill was white, its alpha holds just the edge smoothing: full inside, zero on
        // the outer fringe. Multiplying by it keeps the edge soft under the new colours.
        const float va = float((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        v.col = to_imgui(times(mix(a, b, t), va));
    }
}

}  // namespace

void fill_rounded_gradient(ImDrawList* painter, const ImRect& rect, Color first, Color second, float corner,
                           float angle_degrees) {
    // Only a gradient clear at both ends is skipped; with one clear end it is a fade and must be
    // painted.
    if (first.a == 0 && second.a == 0) return;
    // The vertex count is taken before the fill, so only the vertices that fill adds are
    // recoloured. Nothing else may be painted between the two calls.
    const int start = painter->VtxBuffer.Size;
    painter->AddRectFilled(rect.Min, rect.Max, IM_COL32_WHITE, toolkit_corner(corner));
    recolour_gradient(painter, start, rect, first, second, angle_degrees);
}

void fill_circle_gradient(ImDrawList* painter, Color first, Color second, ImVec2 centre, float radius) {
    if (radius <= 0) return;
    const int start = painter->VtxBuffer.Size;
    painter->AddCircleFilled(centre, radius, IM_COL32_WHITE, 0);
    recolour_gradient(painter, start,
                      ImRect(centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius),
                      first, second, 135);
}

namespace {

// The glow's strength at distance `d` from its centre, between the stops.
float glow_strength(const std::vector<std::pair<float, float>>& stops, float radius, float d) {
    // Stops are pairs of radius fraction and strength, in rising order. At radius 100, a distance
    // of 60 lies halfway between the stops 0.45 and 0.75, so strengths 0.55 and 0.18 give 0.365.
    for (size_t k = 1; k < stops.size(); ++k) {
        const float r0 = stops[k - 1].first * radius, r1 = stops[k].first * radius;
        if (d <= r1) {
            // Two stops at the same radius form a step: the later strength applies and the
            // division by zero is avoided.
            const float t = r1 > r0 ? (d - r0) / (r1 - r0) : 1.0f;
            return stops[k - 1].second + (stops[k].second - stops[k - 1].second) * std::clamp(t, 0.0f, 1.0f);
        }
    }
    // Beyond the last stop its strength continues, which is zero for the glow that uses this
    // function.
    return stops.back().second;
}

// Builds a disc of concentric rings, one for each stop after the first, which colours the centre.
// At least two stops are needed, because the inner fan refers to the first ring.
void radial_mesh(ImDrawList* painter, Color color, ImVec2 centre, float radius, int per_ring,
                 const std::vector<std::pair<float, float>>& stops) {
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    v.push_back({centre, times(color, stops[0].second)});
    for (size_t ring = 1; ring < stops.size(); ++ring)
        for (int i = 0; i < per_ring; ++i) {
            const float a = float(i) / float(per_ring) * 2 * kPi;
            const float r = stops[ring].first * radius;
            v.push_back({ImVec2(centre.x + std::cos(a) * r, centre.y + std::sin(a) * r),
                         times(color, stops[ring].second)});
        }
    for (int i = 0; i < per_ring; ++i)
        idx.insert(idx.end(), {0, uint32_t(1 + i), uint32_t(1 + (i + 1) % per_ring)});
    for (size_t ring = 2; ring < stops.size(); ++ring) {
        // Ring numbers start after the centre vertex: with 40 points a ring, ring 1 starts at
        // vertex 1 and ring 2 at 41. Each pair of neighbouring rings is joined by two triangles a
        // step.
        const uint32_t in = uint32_t(1 + (ring - 2) * per_ring), out = uint32_t(1 + (ring - 1) * per_ring);
        for (int i = 0; i < per_ring; ++i) {
            const uint32_t j = uint32_t((i + 1) % per_ring);
            idx.insert(idx.end(), {in + i, out + i, out + j, in + i, out + j, in + j});
        }
    }
    add_mesh(painter, v, idx);
}

// A glow over the shape itself: a grid across the rectangle, its corner
// points drawn in onto the rounded corners, each point as strong as the glow
// is where it lies. A ring mesh pressed onto the edge would fold there, and
// its folds, painted twice, show as bright dashes along the edge.
void clipped_glow_mesh(ImDrawList* painter, Color color, ImVec2 centre, float radius,
                       const std::vector<std::pair<float, float>>& stops, const ImRect& clip, float corner) {
    // Cells are about 8 pixels wide, so a width of 100 gives 13 columns. The cap of 96 bounds the
    // mesh at 97 by 97 points, and larger shapes get larger cells.
    const int nx = std::clamp(int(std::ceil(clip.GetWidth() / 8)), 2, 96);
    const int ny = std::clamp(int(std::ceil(clip.GetHeight() / 8)), 2, 96);
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    v.reserve(size_t(nx + 1) * size_t(ny + 1));
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            const ImVec2 p(clip.Min.x + clip.GetWidth() * float(x) / float(nx),
                           clip.Min.y + clip.GetHeight() * float(y) / float(ny));
            // The strength is taken at the moved point, not at its place in the grid. Otherwise
            // the glow would be distorted where corner points are pulled in.
            const ImVec2 q = clamp_to_rounded_rect(clip, p, corner);
            v.push_back(
                {q, times(color, glow_strength(stops, radius, std::hypot(q.x - centre.x, q.y - centre.y)))});
        }
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // The corners are a top left, b top right, c below a and d below b. With two columns
            // the first cell is 0, 1, 3, 4, and its two triangles share the diagonal from a to d.
            const uint32_t a = uint32_t(y * (nx + 1) + x), b = a + 1, c = a + uint32_t(nx + 1), d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    add_mesh(painter, v, idx);
}

}  // namespace

void paint_radial_glow(ImDrawList* painter, Color color, ImVec2 centre, float radius) {
    if (color.a == 0 || radius <= 0) return;
    radial_mesh(painter, color, centre, radius, 40, {{0, 1}, {0.45f, 0.55f}, {0.75f, 0.18f}, {1.0f, 0}});
}

// The centre may lie outside the shape, since the mesh covers the shape and only the strength
// depends on the centre's distance.
void paint_clipped_glow(ImDrawList* painter, Color color, const ImRect& clip, ImVec2 centre, float radius,
                        float clip_corner) {
    if (color.a == 0 || radius <= 0) return;
    // The shape under the glow is filled with its corner rounded as the
    // painter rounds it, its edge anti-aliased over a pixel; the glow has no
    // soft edge, so it keeps a pixel inside that shape, where the fill is
    // solid, and no bright pixel of it lies on the edge or past a corner.
    constexpr float kInset = 1;
    const ImRect inner(clip.Min.x + kInset, clip.Min.y + kInset, clip.Max.x - kInset, clip.Max.y - kInset);
    // A shape no more than two pixels wide or high has nothing left after the inset and gets no
    // glow.
    if (inner.GetWidth() <= 0 || inner.GetHeight() <= 0) return;
    clipped_glow_mesh(painter, color, centre, radius,
                      {{0, 1}, {0.20f, 0.85f}, {0.45f, 0.55f}, {0.75f, 0.18f}, {1.0f, 0}}, inner,
                      std::max(toolkit_corner(clip_corner) - kInset, 0.0f));
}

// Returns the point itself when it lies inside the rounded rectangle, otherwise one moved onto its
// edge. The rectangle must not be inverted, as std::clamp needs its bounds in order.
ImVec2 clamp_to_rounded_rect(const ImRect& rect, ImVec2 point, float corner) {
    ImVec2 p(std::clamp(point.x, rect.Min.x, rect.Max.x), std::clamp(point.y, rect.Min.y, rect.Max.y));
    const float r = std::max(std::min({corner, rect.GetWidth() / 2, rect.GetHeight() / 2}), 0.0f);
    // `q` is the nearest point of the rectangle shrunk by the radius. Along a straight side the
    // distance to it is at most the radius, so only corner points move: in a square of 100 with
    // corner 10, (0, 0) has q at (10, 10) and ends near (2.93, 2.93).
    const ImVec2 q(std::clamp(p.x, rect.Min.x + r, rect.Max.x - r),
                   std::clamp(p.y, rect.Min.y + r, rect.Max.y - r));
    const ImVec2 d = p - q;
    const float dist = std::sqrt(d.x * d.x + d.y * d.y);
    // With a radius of zero the distance is zero too, so the division isn't reached.
    if (dist > r) p = q + d * (r / dist);
    return p;
}

// Describes the panel as data in painting order: the shadow below, the body over it and the
// highlight line last. paint_panel only walks the list, so the order here is the order on screen.
std::vector<PanelShape> panel_shapes(const ImRect& rect, float corner_scale) {
    // The corner is 16 at scale 1 and stops growing at 60, reached at a scale of 3.75.
    const float r = std::clamp(16.0f * corner_scale, 0.0f, 60.0f);
    std::vector<PanelShape> shapes;
    PanelShape shadow{PanelShape::Kind::Shadow, rect, r, Color{0, 0, 0, 0x38}, {}, 6, 22, {}, {}};
    PanelShape body{PanelShape::Kind::Body,
                    rect,
                    r,
                    with_alpha(kWhiteRgb, 0.04f),
                    with_alpha(kWhiteRgb, 0.075f),
                    0,
                    0,
                    {},
                    {}};
    // The highlight starts where the rounded corners end, and at least 8 pixels in when the
    // corners are small or square.
    const float inset = std::max(r, 8.0f);
    PanelShape line{PanelShape::Kind::Line,
                    rect,
                    0,
                    with_alpha(kWhiteRgb, 0.065f),
                    {},
                    0,
                    0,
                    ImVec2(rect.Min.x + inset, rect.Min.y + 1),
                    ImVec2(rect.Max.x - inset, rect.Min.y + 1)};
    shapes.push_back(shadow);
    shapes.push_back(body);
    shapes.push_back(line);
    return shapes;
}

void paint_panel(ImDrawList* painter, const ImRect& rect, float corner_scale) {
    for (const PanelShape& s : panel_shapes(rect, corner_scale)) {
        switch (s.kind) {
            case PanelShape::Kind::Shadow:
                paint_shadow(painter, s.rect, s.fill, s.corner, s.offset, s.blur, 0);
                break;
            case PanelShape::Kind::Body:
                paint_rect(painter, s.rect, s.fill, s.corner);
                stroke_rect(painter, s.rect, s.stroke, s.corner);
                break;
            case PanelShape::Kind::Line:
                paint_line(painter, s.a, s.b, s.fill);
                break;
        }
    }
}

void paint_surface_panel(ImDrawList* painter, const Theme& theme, const ImRect& rect, Color surface,
                         float corner) {
    const Color fill = panel_fill_color(theme, surface);
    // Outside the floating layout the panel is a flat fill, with no shadow, sheen, outline or
    // highlight.
    if (!theme.floating_layout) {
        paint_rect(painter, rect, fill, corner);
        return;
    }
    paint_shadow(painter, rect, Color{0, 0, 0, 0x57}, corner, 10, 34, 0);
    paint_rect(painter, rect, fill, corner);
    // The sheen covers the top 35 percent, up to 160 pixels: 140 on a panel 400 high, but 160
    // instead of 210 on one 600 high. At 180 degrees it fades downwards to nothing.
    const float sheen_h = std::min(rect.GetHeight() * 0.35f, 160.0f);
    fill_rounded_gradient(painter, ImRect(rect.Min, ImVec2(rect.Max.x, rect.Min.y + sheen_h)),
                          with_alpha(kWhiteRgb, 0.025f), kTransparent, corner, 180);
    stroke_rect(painter, rect, with_alpha(kWhiteRgb, 0.075f), corner);
    const float inset = std::max(corner, 6.0f);
    paint_line(painter, ImVec2(rect.Min.x + inset, rect.Min.y + 0.5f),
               ImVec2(rect.Max.x - inset, rect.Min.y + 0.5f), with_alpha(kWhiteRgb, 0.10f));
}

void paint_skeleton(ImDrawList* painter, const ImRect& rect, float corner_scale) {
    const float r = std::round(std::clamp(14.0f * corner_scale, 0.0f, 60.0f));
    paint_rect(painter, rect, with_alpha(kWhiteRgb, 0.03f), r);
    stroke_rect(painter, rect, with_alpha(kWhiteRgb, 0.038f), r);
    const double t = ui_time();
    // The fraction of a 1.6 second cycle. It is worked out in double and narrowed last, so the
    // sweep stays smooth after a long running time.
    const float p = float(t / 1.6 - std::floor(t / 1.6));
    const float e = toolkit::cubic_bezier_ease(0.45f, 0, 0.15f, p);
    const float w = rect.GetWidth();
    // The band is as wide as the rectangle and travels from one width left of it to one width
    // right. It is out of sight at both ends of the cycle, so the restart doesn't show.
    const float left = rect.Min.x + (2 * e - 1) * w;
    // The clip lies one pixel inside, which keeps the sweep off the outline, and also stays within
    // any clip already in force.
    painter->PushClipRect(ImVec2(rect.Min.x + 1, rect.Min.y + 1), ImVec2(rect.Max.x - 1, rect.Max.y - 1),
                          true);
    const ImU32 clear = 0, mid = to_imgui(with_alpha(kWhiteRgb, 0.03f));
    // Colours go round from the top left clockwise. This half rises from clear to the peak and the
    // next falls back, meeting at the same colour in the middle.
    painter->AddRectFilledMultiColor(ImVec2(left, rect.Min.y), ImVec2(left + w / 2, rect.Max.y), clear, mid,
                                     mid, clear);
    painter->AddRectFilledMultiColor(ImVec2(left + w / 2, rect.Min.y), ImVec2(left + w, rect.Max.y), mid,
                                     clear, clear, mid);
    painter->PopClipRect();
    // Asks for the next frame, so the sweep keeps moving for as long as the skeleton is painted.
    toolkit::request_repaint();
}

void paint_busy_ring(ImDrawList* painter, const Theme& theme, ImVec2 centre, float size) {
    // Half of the 1.8 stroke comes off the radius, so the arc's outer edge stays within the
    // requested size: 7.1 for a size of 16.
    const float r = size / 2 - 0.9f;
    stroke_circle(painter, centre, r, theme.scaled(with_alpha(theme.accent_rgb, 0.28f)), 1.8f);
    const double t = ui_time();
    // One turn takes 0.72 seconds, clockwise. The two subtractions turn the start to the top and
    // centre the arc there: at time zero it runs from -135 to -45 degrees.
    const float a0 = float((t / 0.72 - std::floor(t / 0.72)) * 2 * kPi) - kPi / 2 - kPi / 4;
    painter->PathClear();
    // Twelve steps cover a quarter turn, and the path is stroked open, so only the arc shows over
    // the fainter full ring.
    for (int i = 0; i <= 12; ++i) {
        const float a = a0 + float(i) * (kPi / 2) / 12;
        painter->PathLineTo(ImVec2(centre.x + std::cos(a) * r, centre.y + std::sin(a) * r));
    }
    painter->PathStroke(to_imgui(theme.accent), 0, 1.8f);
    toolkit::request_repaint();
}

float playing_bar_half_height(int i, double time, float speed) {
    // Without a positive speed the bars rest at one fixed height.
    if (speed <= 0) return 2.2f;
    // The speed stretches the period, so larger values move more slowly: 1 gives 0.76 seconds and
    // 2 gives 1.52. The floor keeps the division below finite.
    const double P = std::max(double(speed) * 0.76, 0.001);
    // Each bar runs 0.22 seconds ahead of the one before it, which makes the bars ripple instead
    // of moving together.
    const double x = (i * 0.22 + time) / P;
    const float f = float(x - std::floor(x));
    // A triangle wave: 0 at the start of the cycle, 1 halfway and back to 0, so the height has no
    // jump where the cycle repeats. As the eased value goes from 0 to 1, the half height goes from
    // 1.76 to 5.5.
    const float w = f < 0.5f ? 2 * f : 2 - 2 * f;
    return (toolkit::cubic_bezier_ease(0.45f, 0, 0.15f, w) * 0.68f + 0.32f) * 5.5f;
}

void paint_playing_bars(ImDrawList* painter, const ImRect& rect, Color color, float speed) {
    const double t = ui_time();
    const float cy = rect.GetCenter().y;
    for (int i = 0; i < 3; ++i) {
        const float hh = playing_bar_half_height(i, t, speed);
        // The rectangle supplies its left edge and vertical middle, not its width. Bars two pixels
        // wide at 3.5 pixel steps cover 0 to 2, 3.5 to 5.5 and 7 to 9.
        const float cx = rect.Min.x + 1 + 3.5f * float(i);
        paint_rect(painter, ImRect(cx - 1, cy - hh, cx + 1, cy + hh), color, 1);
    }
    toolkit::request_repaint();
}

void fill_icon_tile(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner,
                    const TileTones& tones) {
    // A bright accent tints the tile with the theme's colours, using the partner colour only where
    // the theme has a gradient accent. Other themes get a neutral white tint.
    if (theme.accent_bright())
        fill_rounded_gradient(
            painter, rect, theme.scaled(with_alpha(theme.accent_rgb, tones.accent)),
            times(theme.gradient_accent ? theme.accent_partner : theme.accent, tones.partner), corner, 135);
    else
        fill_rounded_gradient(painter, rect, with_alpha(kWhiteRgb, tones.white), with_alpha(kWhiteRgb, 0.05f),
                              corner, 135);
    stroke_rect(painter, rect, with_alpha(kWhiteRgb, tones.edge), corner);
}

void paint_icon_tile(ImDrawList* painter, const Theme& theme, const ImRect& rect, std::string_view icon,
                     float glyph_size) {
    // The corner is capped at half the height, so a low tile ends in round sides.
    const float corner = std::min(scaled_corner(theme, 9), rect.GetHeight() / 2);
    fill_icon_tile(painter, theme, rect, corner, {0.28f, 0.14f, 0.13f, 0.09f});
    paint_icon(painter, rect, icon, theme.accent_bright() ? theme.accent : theme.text_1, glyph_size);
}

// Marks the current end of the draw list. It is taken before painting a group, and
// transform_shapes_since or fade_shapes_since later changes just what was added after it.
ShapeIndex layer_shape_count(ImDrawList* painter) {
    if (!painter) return ShapeIndex(0);
    return ShapeIndex(toolkit::mark_list(painter));
}

namespace {

toolkit::ListMark resolve_mark(ImDrawList* painter, const ShapeIndex& first) {
    // The mark is copied and pointed at the painter given now, so the caller's own mark stays
    // unchanged and can be used again.
    toolkit::ListMark m = first.mark;
    m.list = painter;
    if (m.commands < 0) {
        // A bare count: no clip rectangle moves.
        m.commands = painter->CmdBuffer.Size;
        m.has_clip = false;
    }
    return m;
}

}  // namespace

void transform_shapes_since(ImDrawList* painter, const ShapeIndex& first, float scale, ImVec2 translation) {
    // A scale of one with no movement would change nothing, so the walk over the vertices is
    // saved.
    if (!painter || (scale == 1.0f && translation.x == 0 && translation.y == 0)) return;
    toolkit::transform_list_since(resolve_mark(painter, first), scale, translation);
}

void fade_shapes_since(ImDrawList* painter, const ShapeIndex& first, float opacity) {
    if (!painter) return;
    toolkit::fade_list_since(resolve_mark(painter, first), opacity);
}

// ---------------------------------------------------------------- gradients

namespace {

std::string_view trim(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

// A plain decimal number ("135", "-12.5", "30.", ".5"); nothing else.
std::optional<float> parse_decimal(std::string_view s) {
    // The characters are checked before strtof sees them, because it would also accept exponents,
    // hexadecimal, "inf" and "nan", and would ignore trailing text. "1e3" fails at the "e".
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            digits = true;
        else if (s[i] == '.' && !dot)
            dot = true;
        else
            return std::nullopt;
    }
    // A sign or a point alone passes the loop, so at least one digit is required here.
    if (!digits) return std::nullopt;
    // The view need not end in a zero byte, which strtof relies on, hence the copy.
    return std::strtof(std::string(s).c_str(), nullptr);
}

}  // namespace

// Returns the next readable stop and leaves `index` after it, so repeated calls walk the list.
// Items that aren't stops are passed over, and an empty result means the list is used up.
std::optional<GradientStop> parse_gradient_stop(const std::vector<std::string_view>& items, size_t& index) {
    while (index < items.size()) {
        std::string_view item = trim(items[index++]);
        std::vector<std::string_view> words;
        size_t p = 0;
        while (p < item.size()) {
            while (p < item.size() && (item[p] == ' ' || (item[p] >= '\t' && item[p] <= '\r'))) ++p;
            size_t q = p;
            while (q < item.size() && !(item[q] == ' ' || (item[q] >= '\t' && item[q] <= '\r'))) ++q;
            if (q > p) words.push_back(item.substr(p, q - p));
            p = q;
        }
        // A stop needs a colour and a position, and words after those two are ignored. A colour
        // without a position is skipped, not spaced out between its neighbours.
        if (words.size() < 2) continue;
        auto color = parse_hex_color(words[0]);
        if (!color || words[1].empty() || words[1].back() != '%') continue;
        auto pct = parse_decimal(words[1].substr(0, words[1].size() - 1));
        if (!pct) continue;
        // "25%" becomes 0.25. The fraction isn't clamped, so positions below 0% or above 100% keep
        // their place, and the colour is made opaque.
        return GradientStop{*pct / 100.0f, opaque(*color)};
    }
    return std::nullopt;
}

// Reads one form: "linear-gradient(", an angle in degrees, then comma-separated stops and a
// closing bracket. Anything else yields no gradient, so the caller can tell it from a valid one.
std::optional<LinearGradient> parse_linear_gradient(std::string_view text) {
    std::string_view s = trim(text);
    constexpr std::string_view head = "linear-gradient(";
    if (s.size() < head.size() + 1 || s.substr(0, head.size()) != head || s.back() != ')')
        return std::nullopt;
    s = s.substr(head.size(), s.size() - head.size() - 1);
    std::vector<std::string_view> items;
    size_t start = 0;
    // Running one step past the end closes the last item too. Even an empty body gives one item,
    // so reading the first item below is valid.
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == ',') {
            items.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    std::string_view first = trim(items[0]);
    // The angle is required and its unit must be "deg"; a direction in words is refused, as is
    // "deg" without a number.
    if (first.size() <= 3 || first.substr(first.size() - 3) != "deg") return std::nullopt;
    auto angle = parse_decimal(trim(first.substr(0, first.size() - 3)));
    if (!angle) return std::nullopt;
    LinearGradient g;
    g.angle = *angle;
    size_t index = 1;
    while (auto stop = parse_gradient_stop(items, index)) g.stops.push_back(*stop);
    // The mesh needs two stops to have anything to blend. Stops skipped as unreadable don't count
    // towards them.
    if (g.stops.size() < 2) return std::nullopt;
    return g;
}

// Builds strips lying across the gradient direction, each blending between two neighbouring stops.
// The strips overshoot the rectangle, so the painting code has to clip them.
void linear_gradient_mesh(const ImRect& rect, const std::vector<GradientStop>& stops, float angle,
                          std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices) {
    vertices.clear();
    indices.clear();
    if (stops.size() < 2) return;
    const float th = angle * kPi / 180.0f;
    const float w = rect.GetWidth(), h = rect.GetHeight();
    const ImVec2 c = rect.GetCenter();
    // `d` points along the gradient and `p` across it. Each stop becomes two vertices, one far out
    // on either side of the centre line.
    const ImVec2 d(std::sin(th), -std::cos(th));
    const ImVec2 p(std::cos(th), std::sin(th));
    // The rectangle's length along the direction, so 0% and 100% pass through its extreme corners.
    // At 135 degrees on a square of 100 it is 141.4, which puts those stops 70.7 either side of
    // the centre.
    const float L = std::fabs(w * std::sin(th)) + std::fabs(h * std::cos(th));
    // Twice the longer side is more than half the diagonal, so the strips span the rectangle at
    // any angle.
    const float H = 2 * std::max(w, h);
    auto push = [&](ImVec2 P, Color col) {
        vertices.push_back({P - p * H, col});
        vertices.push_back({P + p * H, col});
    };
    // An extra pair at each end, a whole length beyond the 0% and 100% lines, carries the first
    // and last colours on. A gradient from 20% to 80% is therefore plain outside that range
    // instead of leaving gaps.
    push(c - d * (1.5f * L), stops.front().color);
    for (const GradientStop& s : stops) push(c + d * ((s.fraction - 0.5f) * L), s.color);
    push(c + d * (1.5f * L), stops.back().color);
    const uint32_t pairs = uint32_t(vertices.size() / 2);
    // Neighbouring pairs share their vertices: two stops make four pairs, three strips and 18
    // indices.
    for (uint32_t k = 0; k + 1 < pairs; ++k)
        indices.insert(indices.end(), {2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 1, 2 * k + 2, 2 * k + 3});
}

void paint_linear_gradient(ImDrawList* painter, const ImRect& rect, const std::vector<GradientStop>& stops,
                           float angle) {
    if (stops.size() < 2) return;
    std::vector<MeshVertex> v;
    std::vector<uint32_t> idx;
    linear_gradient_mesh(rect, stops, angle, v, idx);
    // The clip trims the overshooting strips to the rectangle, within any clip already set. It
    // must be popped after the mesh is added, or later shapes would be cut as well.
    painter->PushClipRect(rect.Min, rect.Max, true);
    add_mesh(painter, v, idx);
    painter->PopClipRect();
}

}  // namespace hm::app
