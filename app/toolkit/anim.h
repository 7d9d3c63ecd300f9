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

}  // namespace hm::app::toolkit
