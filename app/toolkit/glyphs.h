// The characters to bake. Every font bakes Basic Latin, Latin-1 and Latin
// Extended-A, the General Punctuation block (U+2000–U+206F: the section
// headers space their letters with a hair space) and U+FFFD; every other
// character is baked once it is about to be shown: loaded names,
// categories, tags and collections, and typed text are noted here, and a
// character not seen before schedules one rebuild of the atlas before the
// next frame (and that frame). The noted characters belong to the current
// ImGui context, whose atlas bakes them; without one nothing is noted.
// Characters above U+FFFF cannot be drawn with 16-bit ImWchar; ImGui's
// decoder turns them into U+FFFD.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace hm::app::toolkit {

// Notes the characters of a UTF-8 text; returns true when one of them was
// new (a rebuild is then scheduled on the current context).
bool note_shown_text(std::string_view utf8);
// The ranges every font bakes now: the fixed blocks and the noted
// characters, sorted, 0-terminated, valid until the next note (the fixed
// blocks alone without a context).
const std::vector<ImWchar>& baked_ranges();
// Whether a character lies in the fixed blocks.
bool in_fixed_ranges(uint32_t codepoint);
// Forgets the noted characters (tests).
void clear_noted_glyphs();

}  // namespace hm::app::toolkit
