// The mouse pointer's shape: Dear ImGui's cursor of the frame (text beam
// over fields, hand, resize arrows), unless a widget asks for another one
// this frame (the grips' open hand).
#pragma once

struct SDL_Window;

namespace hm::app::toolkit {

enum class PointerShape {
    Arrow,
    TextBeam,
    Hand,
    OpenHand,  // from the desktop's cursor theme
    Grabbing,  // likewise
    ResizeAll,
    ResizeEW,
    ResizeNS,
    ResizeNESW,
    ResizeNWSE,
    NotAllowed,
};

// Asks for a shape for this frame only (main thread).
void set_pointer_shape(PointerShape shape);
// The shape of this frame: the one asked for, else ImGui's cursor.
PointerShape frame_pointer_shape();
// Called by the shell after each frame: shows the shape when it changed.
void apply_pointer_shape(SDL_Window* window);

}  // namespace hm::app::toolkit
