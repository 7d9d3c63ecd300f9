/*
 * Picks one pointer shape per frame and hands it to SDL only when it differs from the last one
 * applied. A widget's request is stored in the context state with the frame number it was made in,
 * so it lapses by itself once ImGui's count moves on. Applying therefore has to come after the
 * widgets have run and before the next NewFrame, or their requests no longer match.
 */
#include "app/toolkit/cursor.h"

#include <SDL.h>
#include <imgui.h>

#include "app/platform/platform.h"
#include "app/toolkit/context_state.h"

namespace hm::app::toolkit {

namespace {

PointerShape from_imgui(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_TextInput:
            return PointerShape::TextBeam;
        case ImGuiMouseCursor_Hand:
            return PointerShape::Hand;
        case ImGuiMouseCursor_ResizeAll:
            return PointerShape::ResizeAll;
        case ImGuiMouseCursor_ResizeEW:
            return PointerShape::ResizeEW;
        case ImGuiMouseCursor_ResizeNS:
            return PointerShape::ResizeNS;
        case ImGuiMouseCursor_ResizeNESW:
            return PointerShape::ResizeNESW;
        case ImGuiMouseCursor_ResizeNWSE:
            return PointerShape::ResizeNWSE;
        case ImGuiMouseCursor_NotAllowed:
            return PointerShape::NotAllowed;
        // Also catches ImGuiMouseCursor_None, so a hidden ImGui cursor becomes an arrow.
        default:
            return PointerShape::Arrow;
    }
}

SDL_SystemCursor system_cursor(PointerShape s) {
    switch (s) {
        case PointerShape::TextBeam:
            return SDL_SYSTEM_CURSOR_IBEAM;
        // Both hand grips land here only when the theme cursor could not be shown.
        case PointerShape::Hand:
        case PointerShape::OpenHand:
        case PointerShape::Grabbing:
            return SDL_SYSTEM_CURSOR_HAND;
        case PointerShape::ResizeAll:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case PointerShape::ResizeEW:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case PointerShape::ResizeNS:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case PointerShape::ResizeNESW:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case PointerShape::ResizeNWSE:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case PointerShape::NotAllowed:
            return SDL_SYSTEM_CURSOR_NO;
        case PointerShape::Arrow:
            break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

PointerState::~PointerState() {
    for (auto& [id, cursor] : cursors)
        if (cursor) SDL_FreeCursor(cursor);
}

// The last call in a frame wins. The null check comes first because GetFrameCount reads the
// current context.
void set_pointer_shape(PointerShape shape) {
    ContextState* c = context_state();
    if (!c) return;
    c->pointer.requested = shape;
    c->pointer.requested_frame = ImGui::GetFrameCount();
}

PointerShape frame_pointer_shape() {
    const ContextState* c = context_state();
    // A request made in frame 120 holds while the count is 120; at 121 ImGui's cursor decides
    // again.
    if (c && c->pointer.requested && c->pointer.requested_frame == ImGui::GetFrameCount())
        return *c->pointer.requested;
    return from_imgui(ImGui::GetMouseCursor());
}

void apply_pointer_shape(SDL_Window* window) {
    ContextState* c = context_state();
    if (!window || !c) return;
    PointerState& p = c->pointer;
    const PointerShape shape = frame_pointer_shape();
    // `shown` starts empty, so the first call always gets past this.
    if (p.shown == shape) return;
    p.shown = shape;
    // The open and closed hands are not SDL system cursors; the desktop's
    // cursor theme has them.
    if (shape == PointerShape::OpenHand || shape == PointerShape::Grabbing) {
        const char* names[] = {shape == PointerShape::OpenHand ? "openhand" : "closedhand",
                               shape == PointerShape::OpenHand ? "grab" : "grabbing", nullptr};
        if (platform::show_theme_cursor(window, names)) return;
    }
    const SDL_SystemCursor id = system_cursor(shape);
    // A reference into the map, so the cursor made below is kept for reuse and freed by the
    // destructor. A failed creation leaves null, which is tried again when this slot is next
    // needed.
    SDL_Cursor*& cursor = p.cursors[int(id)];
    if (!cursor) cursor = SDL_CreateSystemCursor(id);
    if (cursor) SDL_SetCursor(cursor);
}

}  // namespace hm::app::toolkit
