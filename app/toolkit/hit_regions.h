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
// click never sees the first one. The window system asks `answer` for every
// pointer motion as well as for presses (it sets the pointer shape from it),
// and reports separately when an answer started a window move; only such a
// move, or a press on a strip that reached us, counts as a first press. Near
// it in time and place the strip answers Normal, so a second press reaches
// us, and `press_reached_us` tells that press for the double click that
// toggles maximise.
//
// A busy window reads its presses late, at times only once the button is up
// again: a window move started then would follow the pointer with no button
// held (the window manager waits for a release that has passed), and would
// take the next press. Such a press answers Normal and reaches us as a click.
class HitTester {
public:
    HitKind answer(const HitRegions& regions, float x, float y, float width, float height, bool maximized,
                   double now, bool button_held);
    // The last Drag answer started a window move.
    void moved_window();
    // A primary press at (x, y) reached the window: true when it is the
    // second press of a double click on a strip.
    bool press_reached_us(const HitRegions& regions, float x, float y, double now);

    // Press to press, as desktops have it by default.
    double double_click_time = 0.45;
    float double_click_distance = 6.0f;

private:
    struct Spot {
        float x = 0, y = 0;
        double at = -1e9;
    };
    bool near(const Spot& s, float x, float y, double now) const;
    Spot last_drag_answer_;
    Spot first_press_;
};

}  // namespace hm::app::toolkit
