// The painted widget kit. Sections:
//   interaction      Response, interact()
//   text             text_width, layout_text, paint_galley, paint_text_truncated
//   painter          shadows, glows, accent fills, gradients, panels, skeleton,
//                    busy ring, playing bars, icon tile, shape transforms
//                    (widgets_paint.cpp)
//   gradients        the CSS linear-gradient background (widgets_paint.cpp)
//   buttons          text and icon buttons (widgets_buttons.cpp)
//   inputs           text fields, switch, slider, segmented control,
//                    dropdown, menus, chips (widgets_inputs.cpp)
//   panels           empty states, toasts, captions, popover rows, the
//                    window drag strip and the formatters (widgets_panels.cpp)
//
// Every painter takes premultiplied colours (app/widgets/colors.h); conversion to what
// ImGui blends happens only when vertices are written. Widgets draw into the
// current ImGui window's draw list and take ids from ImGui's id stack, so a
// caller that shows two widgets of the same label pushes an id around them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"
#include "app/toolkit/shapes.h"
#include "app/widgets/colors.h"
#include "app/widgets/theme.h"

namespace hm::app {

using toolkit::FontFamily;
using toolkit::FontRef;

// ---------------------------------------------------------------- interaction

// What one widget saw this frame.
struct Response {
    ImGuiID id = 0;
    ImRect rect;
    bool hovered = false;
    bool held = false;     // the primary button is down on it
    bool clicked = false;  // primary click (press and release on it)
    bool secondary_clicked = false;
    bool double_clicked = false;
    bool drag_started = false;
    bool dragging = false;
    bool focused = false;  // keyboard (navigation) focus
    std::optional<std::string> hover_text;
};

enum class Sense { Hover, Click, ClickAndDrag };

// Interacts with a rectangle under an id without taking layout space. A
// clickable rectangle also cuts a hole into any window drag strip beneath
// it, so the window manager leaves its presses to us.
//
// Dear ImGui gives the hover to the first item submitted under the pointer.
// An area that holds other controls (a card body with its heart, play and
// menu buttons) is therefore submitted after them: the inner controls win,
// and the body takes the pointer only where none of them is. Its own
// "hovered" look follows pointer_inside(), not the response.
Response interact(const ImRect& rect, ImGuiID id, Sense sense);
// The same without the hole (the drag strip itself uses it).
Response interact_passive(const ImRect& rect, ImGuiID id, Sense sense);
// Marks a rectangle as interactive for the window's hit test; for Dear
// ImGui's own widgets, which do not go through interact().
void cut_hit_hole(const ImRect& rect);
// The pointer is inside the visible part of the rectangle and over the
// current window (no popup or higher layer above it).
bool pointer_inside(const ImRect& rect);
// Takes `size` from the current layout, then interacts with it.
Response allocate(ImVec2 size, ImGuiID id, Sense sense);
// Shows the hover text once the response has been hovered for
// kTooltipDelay seconds (asking for the frame that shows it).
constexpr double kTooltipDelay = 0.5;
void attach_tooltip(Response& response, std::string_view text);
// Seconds still to wait before the tooltip of `id` shows, hovered at `now`
// in frame `frame` (a gap of a frame starts the wait again).
double tooltip_wait(ImGuiID id, double now, int frame);
// An id derived from a parent id and a text (the id suffixes of the fades).
ImGuiID child_id(ImGuiID parent, std::string_view suffix);
// A linear fade of a boolean under `id`, over `fade_seconds(theme, base)`.
float fade(const Theme& theme, ImGuiID id, bool on, double base = 0.12);

// ---------------------------------------------------------------- text

FontRef ui_font(FontFamily family, float size);
float text_width(std::string_view text, FontRef font);

struct GalleyLine {
    std::string text;
    float width = 0;
};
struct Galley {
    std::vector<GalleyLine> lines;
    FontRef font;
    Color color;
    float line_height = 0;
    ImVec2 size;
};

Galley layout_text(std::string_view text, FontRef font, Color color, float wrap_width,
                   std::optional<float> line_height = std::nullopt);
// Paints a galley with its top-left corner at `pos`, each line left-aligned
// (or centred on the galley's width when `centred`).
void paint_galley(ImDrawList* painter, const Galley& galley, ImVec2 pos, bool centred = false);
// Paints one line at `pos` (top-left).
void paint_text(ImDrawList* painter, std::string_view text, FontRef font, Color color, ImVec2 pos);
// Adds a line painted at `at` to the paint trace (app/toolkit/paint_trace.h),
// cut to the painter's clip rectangle.
void trace_painted_text(ImDrawList* painter, std::string_view text, FontRef font, ImVec2 at);
// The longest prefix of `text` that fits `max_width` with "…" after it
// (the whole text when it fits).
std::string truncate_text(std::string_view text, FontRef font, float max_width);
// `text` as it reads in two lines of `max_width` at most: the whole text
// when one line holds it, else the first line as word wrap breaks it and the
// rest, cut with "…" where it does not fit.
std::vector<std::string> two_line_text(std::string_view text, FontRef font, float max_width);
// One line cut with "…", left edge x, vertical centre y; returns its rectangle.
ImRect paint_text_truncated(ImDrawList* painter, std::string_view text, FontRef font, Color color, float x,
                            float centre_y, float max_width);

// ---------------------------------------------------------------- painter

// Corner radius clamp(k × corner_scale, 0, 60) rounded to whole points.
float corner_radius(const Theme& theme, float k);

void paint_rect(ImDrawList* painter, const ImRect& rect, Color fill, float corner);
void stroke_rect(ImDrawList* painter, const ImRect& rect, Color color, float corner, float width = 1.0f);
void paint_line(ImDrawList* painter, ImVec2 a, ImVec2 b, Color color, float width = 1.0f);
void paint_circle(ImDrawList* painter, ImVec2 centre, float radius, Color fill);
void stroke_circle(ImDrawList* painter, ImVec2 centre, float radius, Color color, float width);

void paint_shadow(ImDrawList* painter, const ImRect& rect, Color color, float corner, float offset,
                  float blur, float spread);
void paint_accent_glow(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner,
                       float strength);
void fill_accent(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner, float opacity);
void paint_accent_dot(ImDrawList* painter, const Theme& theme, ImVec2 centre, float radius);
void fill_rounded_gradient(ImDrawList* painter, const ImRect& rect, Color first, Color second, float corner,
                           float angle_degrees);
void fill_circle_gradient(ImDrawList* painter, Color first, Color second, ImVec2 centre, float radius);
void paint_radial_glow(ImDrawList* painter, Color color, ImVec2 centre, float radius);
void paint_clipped_glow(ImDrawList* painter, Color color, const ImRect& clip, ImVec2 centre, float radius,
                        float clip_corner);
ImVec2 clamp_to_rounded_rect(const ImRect& rect, ImVec2 point, float corner);

struct PanelShape {
    enum class Kind { Shadow, Body, Line } kind;
    ImRect rect;
    float corner = 0;
    Color fill, stroke;
    float offset = 0, blur = 0;
    ImVec2 a, b;  // line ends
};
std::vector<PanelShape> panel_shapes(const ImRect& rect, float corner_scale);
void paint_panel(ImDrawList* painter, const ImRect& rect, float corner_scale);
void paint_surface_panel(ImDrawList* painter, const Theme& theme, const ImRect& rect, Color surface,
                         float corner);
void paint_skeleton(ImDrawList* painter, const ImRect& rect, float corner_scale);
void paint_busy_ring(ImDrawList* painter, const Theme& theme, ImVec2 centre, float size);
// Half height of playing bar i at `time` (points).
float playing_bar_half_height(int i, double time, float speed);
void paint_playing_bars(ImDrawList* painter, const ImRect& rect, Color color, float speed);
// How strongly an icon tile is washed: the accent's and its partner's
// opacities on a bright accent, the white top's otherwise, and the edge's.
struct TileTones {
    float accent, partner, white, edge;
};
// The tile behind an icon: an accent wash on a bright accent, a white one
// otherwise, and a hairline edge.
void fill_icon_tile(ImDrawList* painter, const Theme& theme, const ImRect& rect, float corner,
                    const TileTones& tones);
void paint_icon_tile(ImDrawList* painter, const Theme& theme, const ImRect& rect, std::string_view icon,
                     float glyph_size);

// A mark in one painter; converts to the number of vertices painted so far.
// A bare count (without the clip state) moves shapes but no clip rectangle.
struct ShapeIndex {
    toolkit::ListMark mark;
    ShapeIndex(int vertices = 0) { mark.vertices = vertices, mark.commands = -1; }
    ShapeIndex(const toolkit::ListMark& m) : mark(m) {}
    operator int() const { return mark.vertices; }
};
ShapeIndex layer_shape_count(ImDrawList* painter);
// Scales and moves what the painter got since the mark; clip rectangles set
// since then follow (app/toolkit/shapes.h).
void transform_shapes_since(ImDrawList* painter, const ShapeIndex& first, float scale, ImVec2 translation);
// Multiplies the opacity of what the painter got since the mark.
void fade_shapes_since(ImDrawList* painter, const ShapeIndex& first, float opacity);

// Mesh vertex in premultiplied colour.
struct MeshVertex {
    ImVec2 pos;
    Color color;
};
void add_mesh(ImDrawList* painter, const std::vector<MeshVertex>& vertices,
              const std::vector<uint32_t>& indices);

// Time of the current frame (the toolkit's animation time).
double ui_time();

// ---------------------------------------------------------------- gradients

struct GradientStop {
    float fraction = 0;
    Color color;
    bool operator==(const GradientStop&) const = default;
};
struct LinearGradient {
    float angle = 0;
    std::vector<GradientStop> stops;
};

std::optional<LinearGradient> parse_linear_gradient(std::string_view text);
// Consumes items from `items[index]` on up to and including the stop it
// returns; `index` is advanced past what was consumed.
std::optional<GradientStop> parse_gradient_stop(const std::vector<std::string_view>& items, size_t& index);
// The mesh of a gradient over `rect` (2n + 4 vertices, n + 1 quads).
void linear_gradient_mesh(const ImRect& rect, const std::vector<GradientStop>& stops, float angle,
                          std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices);
void paint_linear_gradient(ImDrawList* painter, const ImRect& rect, const std::vector<GradientStop>& stops,
                           float angle);

// ---------------------------------------------------------------- buttons

enum class ButtonKind : uint8_t { Secondary = 0, Primary = 1, Danger = 2, Ghost = 3 };

struct ButtonSpec {
    std::string_view label = {};
    ButtonKind kind = ButtonKind::Secondary;
    bool small = false;
    bool busy = false;
    bool enabled = true;
    std::optional<std::string_view> icon = std::nullopt;
    std::optional<std::string_view> trailing_icon = std::nullopt;
    std::optional<std::string_view> tooltip = std::nullopt;
    float min_width = 0;
    float disabled_opacity = 0.38f;
    // A turning quarter arc in the label's colour in place of the leading
    // icon; unlike `busy` it leaves the button's drawing and clicks to
    // `enabled`.
    bool arc_spinner = false;
};

struct IconButtonSpec {
    std::string_view icon = {};
    std::string_view tooltip = {};
    std::optional<float> icon_size = std::nullopt;
    std::optional<Color> icon_color = std::nullopt;
    bool small = false;
    bool enabled = true;
    bool accent_tint = false;
};

float button_size(const ButtonSpec& spec);
inline float button_height(const ButtonSpec& spec) {
    return spec.small ? 28.0f : 32.0f;
}
Response button(const ButtonSpec& spec, const Theme& theme);
Response paint_button(const ButtonSpec& spec, const Theme& theme, const ImRect& rect, Response response);
Response icon_button(const IconButtonSpec& spec, const Theme& theme, const ImRect& rect, ImGuiID id);

// ---------------------------------------------------------------- inputs

struct SegmentedOption {
    std::string value;
    std::string label;
    std::optional<std::string> icon;
};
struct DropdownOption {
    std::string value;
    std::string label;
};

// Text edits: the selection is filled with the accent at 0.3 (brightness
// applied) and the caret is a 1.5-point line in the accent.
Color text_selection_fill(const Theme& theme);
constexpr float kTextCaretWidth = 1.5f;

// `focus` asks for the keyboard focus with the caret after the text.
Response text_field(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                    float width, float height, float font_size, bool focus = false);
// A text edit without a frame of its own over `box`, inside the field
// `area` that its caller paints: the whole area takes the edit's presses
// (none reach a drag strip below it, and one beside the text focuses the
// edit). `focus` asks for the keyboard focus with the caret after the text.
// Controls inside the area are submitted before it, so they keep theirs.
Response edit_text(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                   const ImRect& box, const ImRect& area, FontRef font, bool multiline, bool focus);
// Wraps its words: the caret, the selection and Up/Down follow the lines shown.
Response text_area(const Theme& theme, std::string_view id, std::string& text, std::string_view hint,
                   float width);
// The text area's word wrap: the byte offsets of the spaces it breaks at for
// a line width, and which of the breaks of `before` are still breaks after
// an edit made it `now` (`caret`: where the edit left the caret, if known).
std::vector<size_t> soft_breaks(std::string_view text, const ImFont* font, float size, float width);
std::vector<size_t> carry_soft_breaks(std::string_view before, const std::vector<size_t>& breaks,
                                      std::string_view now, std::optional<size_t> caret);
bool toggle_switch(const Theme& theme, std::string_view id, bool on);
struct SliderResult {
    bool changed = false;
    float value = 0;
};
// The value a pointer at `pointer_x` over a slider starting at `left` of
// `width` picks (stepped and clamped).
float slider_value_at(float pointer_x, float left, float width, float min, float max, float step);
SliderResult slider(const Theme& theme, std::string_view id, float value, float min, float max, float step,
                    float width);
std::optional<std::string> segmented_control(const Theme& theme, std::string_view id,
                                             const std::vector<SegmentedOption>& options,
                                             std::string_view current, float width, bool fixed_width,
                                             bool icons_only);
// The label a dropdown shows for `current`.
std::string_view dropdown_label(const std::vector<DropdownOption>& options, std::string_view current);
std::optional<std::string> dropdown(const Theme& theme, std::string_view id,
                                    const std::vector<DropdownOption>& options, std::string_view current,
                                    float width, bool active);
// A menu row is never narrower than this.
constexpr float kMenuRowMinWidth = 180;
// The width of a dropdown's open list: the button's, but wide enough for
// its rows and 150 at least.
float dropdown_list_width(float width, const Theme& theme);
Response menu_item(const Theme& theme, std::optional<std::string_view> icon, std::string_view label,
                   bool selected, bool danger);
void menu_separator();

struct FrameStyle {
    float inner_margin = 6;
    Color fill;
    Color stroke;
    float corner = 14;
    Color shadow;
    float shadow_offset = 24;
    float shadow_blur = 64;
};
FrameStyle popup_frame(float brightness, float corner_scale);
// Paints a frame style behind `rect` (shadow, fill, stroke).
void paint_frame(ImDrawList* painter, const FrameStyle& style, const ImRect& rect);
// Begins and ends an ImGui popup painted with `popup_frame`; the body is
// laid out inside the inner margin.
bool begin_styled_popup(const Theme& theme, const char* popup_id, float width);
void end_styled_popup();

bool removable_chip(const Theme& theme, std::string_view id, std::optional<std::string_view> icon,
                    std::string_view label, bool closable, float max_label_width);
inline float chip_width(float label_width, bool icon, bool closable) {
    return label_width + (icon ? 25.0f : 9.0f) + (closable ? 27.0f : 9.0f);
}

// ---------------------------------------------------------------- panels

enum class ToastKind : uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Toast {
    ToastKind kind = ToastKind::Info;
    std::string text;
};

struct ToastColors {
    Color stroke, fill, text;
    std::string_view icon;
};
ToastColors toast_colors(const Theme& theme, ToastKind kind);

struct EmptyStateSpec {
    std::string_view icon = {};
    std::string_view title = {};
    std::string_view body = {};
    std::optional<std::string_view> note = std::nullopt;
    bool error = false;
    std::optional<ButtonSpec> button = std::nullopt;
};

bool empty_state_panel(const Theme& theme, const ImRect& rect, const EmptyStateSpec& spec);
void empty_state_hero(const Theme& theme, std::string_view icon, std::string_view title,
                      std::string_view subtitle, ImVec2 anchor);
// Height a toast of this text takes at `width`.
float toast_height(std::string_view text, float width);
bool toast(const Theme& theme, std::string_view id, ToastKind kind, std::string_view text);
void field_caption(const Theme& theme, std::string_view text);
Response popover_action_row(const Theme& theme, std::string_view icon, std::string_view title,
                            std::string_view subtitle);

// The invisible title strip: a drag region of the window; a double click
// toggles the maximised state.
void window_drag_strip(const ImRect& rect, std::string_view id);

std::string format_date(std::string_view text);
std::string format_duration(double seconds);
std::string format_size(double bytes);

}  // namespace hm::app
