// What the shown frames painted, for tests that watch the running program
// from outside the way a person looks at it: every text as its glyphs came
// out (a character the fonts lack reads U+FFFD, which is what ImGui draws in
// its place), every icon and the text field that has the keyboard, each with
// its rectangle in window points.
//
// Kept only while HM_PAINT_TRACE names a file (or a scripted run waits for
// a text, keep_paint_trace). The painters add to the
// frame's record; the window writes the record of each frame it shows over
// that file (whole, through a temporary sibling) and drops the record of a
// frame it does not show.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace hm::app::toolkit {

bool paint_trace_on();
// Starts a trace into `path` in place of HM_PAINT_TRACE's (headless tests);
// an empty path ends it.
void set_paint_trace_file(const std::string& path);
void trace_text(std::string_view utf8, const ImFont* font, ImVec2 min, ImVec2 max);
void trace_icon(std::string_view name, ImVec2 min, ImVec2 max);
// A mark (the pill of an active row, the selected sound, a loading
// placeholder), named for what it marks.
void trace_mark(std::string_view name, ImVec2 min, ImVec2 max);
// The text field that has the keyboard (where a person sees the caret).
void trace_focus(ImVec2 min, ImVec2 max);
// The text as the font draws it: characters without a glyph of their own
// become U+FFFD.
std::string as_drawn(std::string_view utf8, const ImFont* font);
// Keeps the record of the frames shown without writing it anywhere, unless
// a trace runs already: for a scripted run that waits for a text.
void keep_paint_trace();
// Whether the last frame shown painted a text that reads exactly `text`
// (as drawn, line breaks read as spaces).
bool shown_text(std::string_view text);
// Writes the frame's record (its first lines "window W H", the display size
// in points, and "typeface NAME", the typeface of the fonts it was drawn
// with, and "moving" while the frame asked for the next one at once: a
// scroll, a fade or a slide is still under way, so what the record shows is
// not yet where it will stay) when it differs from the last one written,
// and starts the next; `shown` false drops it.
void end_paint_trace(bool shown, bool moving = false);

}  // namespace hm::app::toolkit
