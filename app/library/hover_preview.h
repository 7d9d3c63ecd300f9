// The hover preview of cards and rows (its record is LibraryPageState's
// hover_preview; it plays on the audio player's preview channel).
#pragma once

#include <cstdint>

namespace hm::app {

class App;
namespace toolkit {
class UiContext;
}

// The frame phase, after the player tick. ui may be null (tests); with it
// the phase asks for the frames it needs.
void update_hover_preview(App& app, toolkit::UiContext* ui);

// The card and row side: call hovered every frame the pointer is over the
// sound, left once it is no longer.
void hover_preview_hovered(App& app, int64_t sound_id);
void hover_preview_left(App& app, int64_t sound_id);

}  // namespace hm::app
