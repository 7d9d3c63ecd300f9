// Where a press on the borderless window goes: to the window manager (drag
// or resize) or to us. The window system asks before our frame sees the
// press, so the answer comes from regions the last frame registered.
//
// Every frame rebuilds the regions from scratch: drag strips register their
// rectangle, and every interactive item registers a hole, so a button, field
// or dropdown painted on a strip still gets its press. Holes belong to the
// paint order: an item blocks the strips of its own layer and of layers
// below it, and an interactive layer area (a panel, a dialog backdrop, a
// popup) blocks the strips of the layers below it.
#pragma once

#include <array>
#include <vector>

namespace hm::app::toolkit {

using Box = std::array<float, 4>;  // left, top, right, bottom (window points)

struct HitRegions {
    struct Strip {
        Box box;
        int order = 0;  // paint order of the strip's layer
    };
    struct Hole {
        Box box;
        int order = 0;
        bool area = false;  // a whole layer area: blocks strips below it only
    };
    std::vector<Strip> drag;
    std::vector<Hole> holes;
    float resize_border = 6.0f;

    bool draggable_at(float x, float y) const;
};

enum class HitKind {
    Normal,
    Drag,
    ResizeTopLeft,
    ResizeTop,
    ResizeTopRight,
    ResizeRight,
    ResizeBottomRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeLeft,
};

// The answer for a press at (x, y) in a window of width × height points.
HitKind classify_hit(const HitRegions& regions, float x, float y, float width, float height, bool maximized);

// A press on a drag strip goes to the window manager, so our own double
// click never sees the first one. The tester remembers the last strip press:
// a second one within the double-click time and distance is answered Normal
// (it reaches us) and reported as a double click, which toggles maximise.
class HitTester {
public:
    struct Answer {
        HitKind kind = HitKind::Normal;
        bool double_click = false;
    };
    Answer press(const HitRegions& regions, float x, float y, float width, float height, bool maximized,
                 double now);

    double double_click_time = 0.30;
    float double_click_distance = 6.0f;

private:
    double last_press_ = -1e9;
    float last_x_ = 0, last_y_ = 0;
};

}  // namespace hm::app::toolkit
