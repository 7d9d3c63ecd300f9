// Animated booleans and values per id, timed on the frame's input time.
//
// Every animation is keyed by an ImGuiID (ImGui::GetID or anim_id). On first
// sight a value starts at its target, so nothing animates into place when it
// first appears. While a value moves the current context is asked for the
// next frame; once it rests nothing is requested. The values belong to the
// current ImGui context; without one a value is always at its target.
#pragma once

#include <cstdint>

typedef unsigned int ImGuiID;

namespace hm::app::toolkit {

ImGuiID anim_id(const char* text, ImGuiID seed = 0);

// 0..1, moving linearly towards 1 (on) or 0 (off) at 1/seconds per second.
// seconds <= 0 jumps at once.
float animate_bool(ImGuiID id, bool on, double seconds);

// Moves from where it is towards `target` over `seconds` whenever the target
// changes (linear). seconds <= 0 jumps at once.
float animate_value(ImGuiID id, float target, double seconds);

// The current value without changing anything (target when unknown).
float animation_value(ImGuiID id, float fallback = 0.0f);

// Forgets every id (for example when the window is rebuilt).
void clear_animations();

// The time the animations use; the shell sets it each frame from the frame's
// input time. Tests call it directly.
void set_animation_time(double seconds);
double animation_time();

// Drops values untouched for a while; the shell calls it once per frame.
void prune_animations();

// The cubic Bézier timing curve through (0,0), (x1,y1), (x2,1) and (1,1) at
// t, which is clamped to 0..1.
float cubic_bezier_ease(float x1, float y1, float x2, float t);

// The ease-out the window's motions share (panels, menus, dialogs, the
// pill, entrances, presses): quick at first, settling softly at the end.
float ease_out(float t);

// The short fade of the window (a menu or the status pill coming in, the
// detail panel's backdrop, a card's hover): 180 ms at the animation speed,
// never 0, so it still ends within one frame when animation is off.
double short_fade_seconds(float speed);
// How far a short fade that began `since` seconds ago has come (0..1).
float short_fade_progress(double since, float speed);

}  // namespace hm::app::toolkit
