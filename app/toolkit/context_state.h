// What the toolkit keeps for one Dear ImGui context: the font table (it
// points into that context's atlas), the characters noted for baking, the
// animations, this frame's layer areas, the pointer shape and the hover that
// times tooltips. It is made and ended with the ImGui context
// (create_imgui_context in app/toolkit/context.h), so nothing of one context
// reaches the next. Main thread only.
#pragma once

#include <imgui.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/toolkit/cursor.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/toolkit/layers.h"

struct ImGuiWindow;
struct SDL_Cursor;

namespace hm::app::toolkit {

struct BakedFont {
    FontFamily family;
    float size;
    ImFont* font;
};

struct FontState {
    std::vector<BakedFont> baked;
    // The typeface of `baked` ("" before the first bake).
    std::string installed;
    // The typeface the installer was last handed.
    std::string requested;
    // Sizes asked for that no baked font matched; added at the next install.
    std::vector<std::pair<FontFamily, float>> wanted_sizes;
    // An early bake taken as this context's atlas: its fonts keep pointing at
    // the bake's characters.
    std::shared_ptr<const void> adopted_bake;
};

struct GlyphState {
    std::set<ImWchar> noted;
    std::vector<ImWchar> ranges;
    bool stale = true;
};

struct Animation {
    float value = 0;  // value at `start`
    float from = 0;   // value when the target last changed (value animations)
    float target = 0;
    double start = 0;  // time of `value` (bool) or of the target change (value)
    double last_used = 0;
};

struct AnimationState {
    std::unordered_map<ImGuiID, Animation> values;
    double time = 0;
    double last_prune = 0;
};

struct LayerWindow {
    Layer layer;
    ImGuiWindow* window;
    bool interactive;
};

struct LayerState {
    int frame = -1;
    std::vector<LayerWindow> windows;
};

struct PointerState {
    PointerState() = default;
    PointerState(const PointerState&) = delete;
    PointerState& operator=(const PointerState&) = delete;
    ~PointerState();  // frees the cursors

    std::optional<PointerShape> requested;
    int requested_frame = -1;
    std::optional<PointerShape> shown;
    // SDL's system cursors by SDL_SystemCursor, made on first use.
    std::map<int, SDL_Cursor*> cursors;
};

// Only one item is hovered at a time, so one record times every tooltip.
struct TooltipHover {
    ImGuiID id = 0;
    double since = 0;
    int last_frame = -2;
};

struct ContextState {
    FontState fonts;
    GlyphState glyphs;
    AnimationState animations;
    LayerState layers;
    PointerState pointer;
    TooltipHover tooltip;
    // Events that headless frames carry over to the next frame.
    ImGuiFeeder headless_feeder;
};

// The state of the current ImGui context; null without one.
ContextState* context_state();

}  // namespace hm::app::toolkit
