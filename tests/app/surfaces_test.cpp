// Which of the six surface tones each painted element takes, read from what
// the frame update (or a settings card body) actually drew.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/library/detail.h"
#include "app/library/library_page.h"
#include "app/settings_page/sections.h"
#include "app/toolkit/layers.h"
#include "tests/app/app_frame_fixture.h"
#include "tests/app/painted_shapes.h"

using namespace hm::app;
using namespace hm::app::testing;

namespace {

// How an element shows its surface:
// - Fill: one shape in the colour over the element's rectangle, or of its
//   size (a negative side meaning any);
// - Gradient: the colour along the element's top, `second` along its bottom.
// (Headless frames draw no icons: the glyphs in a surface tone, on a disc in
// the first text colour under a dark accent, are read from the running
// program's pixels.)
enum class Shows { Fill, Gradient };

using ThemeColour = std::function<Color(const Theme&)>;
using Body = std::function<void(App&, toolkit::UiContext&)>;

// One row of the table below. A Fill case needs `where` or `size`, and `where` wins if both are
// set. A Gradient case needs `second` and reads neither of them. The check calls these functions
// without testing them first, and calling an empty std::function throws, so a row that lacks the
// one it needs ends in an exception instead of a plain mismatch.
struct SurfaceCase {
    const char* element;
    const char* layer;  // window name prefix
    Shows shows;
    ThemeColour colour;
    // Does nothing by default, so the loop can call it for every row. It runs after the shared
    // state is reset and before the theme is built, so settings changed here reach the theme.
    std::function<void(App&)> setup = [](App&) {};
    ThemeColour second = nullptr;
    // The whole rectangle, for elements whose place follows from the layout. It is worked out
    // after the frames are drawn, from the placement of that moment.
    std::function<ImRect(const App&)> where = nullptr;
    // Width and height alone, for elements whose position the row does not pin down. A negative
    // side is not compared: (-1, 86) accepts any width.
    std::function<ImVec2(const App&)> size = nullptr;
    Body body = nullptr;  // a card body drawn alone instead of the whole frame
};

// Draws one card body in a page area of its own, the way a settings card
// holds it.
struct BodyOnly : toolkit::ShellApp {
    // A reference, so the body draws from the same App the case has just set up.
    App& app;
    std::function<void(App&, toolkit::UiContext&)> body;
    BodyOnly(App& a, std::function<void(App&, toolkit::UiContext&)> b) : app(a), body(std::move(b)) {}
    void update(toolkit::UiContext& ui, toolkit::Frame&) override {
        // Rows with a body look for their shapes under "##layer.page.body", the window this layer
        // opens, so renaming it here means changing those rows too.
        toolkit::begin_layer(toolkit::Layer::Page, "body", ImVec2(40, 40), ImVec2(820, 700));
        body(app, ui);
        toolkit::end_layer();
    }
};

ImRect rect_of(const Rect& r) {
    return ImRect(r.left, r.top, r.right, r.bottom);
}

Rect page_of(const App& app) {
    return app.placement.page;
}

class Surfaces : public AppFrames {};

}  // namespace

// Each case resets the shared App, applies its setup, rebuilds the theme and draws until things
// have settled. It then looks among the shapes of one layer for those in the expected colour and
// checks where they lie or how large they are.
TEST_F(Surfaces, EachPaintedElementTakesItsOwnSurfaceTone) {
    auto classic = [](App& a) { a.settings.layout_style = "classic"; };
    auto with_detail = [](App& a) { open_detail(a, sound(1)); };
    auto playing = [](App& a) {
        a.playback.current = sound(1);
        a.playback.duration = 4;
    };
    // The 74 is the toolbar's height and is repeated in below_toolbar, so the two have to change
    // together.
    auto toolbar_band = [](const App& a) {
        const Rect p = page_of(a);
        return ImRect(p.left, p.top, p.right, p.top + 74);
    };
    // Takes the height now and the App later: the inner function keeps its own copy of the height.
    // below_toolbar(30) gives the strip from 74 to 104 below the page's top.
    auto below_toolbar = [](float height) {
        return [height](const App& a) {
            const Rect p = page_of(a);
            return ImRect(p.left, p.top + 74, p.right, p.top + 74 + height);
        };
    };
    // Measured up from the page's bottom edge: a height of 54 + 48 + 1 gives the lowest 103 points
    // of the page.
    auto at_page_bottom = [](float height) {
        return [height](const App& a) {
            const Rect p = page_of(a);
            return ImRect(p.left, p.bottom - height, p.right, p.bottom);
        };
    };
    auto fixed = [](ImVec2 size) { return [size](const App&) { return size; }; };
    // Keeps which field to read, not its colour. The colour is looked up in the theme the case was
    // drawn with, which can differ from row to row.
    auto surface = [](Color Theme::*field) { return [field](const Theme& t) { return t.*field; }; };
    // Panels are not painted in the bare tone: it goes through panel_fill_color first, so the
    // expected colour has to take the same step.
    auto panel_of = [](Color Theme::*field) {
        return [field](const Theme& t) { return panel_fill_color(t, t.*field); };
    };
    // Several setups hold `classic` and `with_detail` by reference, so this list must not outlive
    // the function; making it static would leave them dangling on a repeated run. Designated
    // initialisers have to follow the order of the fields in SurfaceCase.
    const std::vector<SurfaceCase> cases = {
        // The library page.
        {.element = "card, solid, at rest",
         .layer = "##layer.page",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_2),
         .size =
             [](const App& a) {
                 const Rect p = page_of(a);
                 // The expected size comes from the grid's own geometry for the current page
                 // width, so the row still holds when the window or the layout changes the card's
                 // size.
                 const GridGeometry g = grid_geometry(a.theme, true, p.right - p.left, 1);
                 return ImVec2(g.card_width, g.card_height);
             }},
        {.element = "card, gradient",
         .layer = "##layer.page",
         .shows = Shows::Gradient,
         .colour = surface(&Theme::surface_3),
         .setup = [](App& a) { a.settings.card_style = "gradient"; },
         .second = surface(&Theme::surface_2)},
        {.element = "toolbar band, classic",
         .layer = "##layer.page",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_1),
         .setup = classic,
         .where = toolbar_band},
        {.element = "toolbar band, classic, over the ambient scene",
         .layer = "##layer.page",
         .shows = Shows::Fill,
         .colour = [](const Theme& t) { return fade_color_if(true, t.surface_1, 0.86f); },
         .setup =
             [&](App& a) {
                 classic(a);
                 // Set on top of the classic layout. The expected colour is the faded tone here,
                 // since the solid one belongs to the row above.
                 a.settings.animated_background = true;
             },
         .where = toolbar_band},
        {.element = "list header, classic",
         .layer = "##layer.page",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_1),
         .setup =
             [&](App& a) {
                 classic(a);
                 a.settings.view_mode = "list";
             },
         .where = below_toolbar(30)},
        {.element = "import card, classic",
         .layer = "##layer.page",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_2),
         .setup =
             [&](App& a) {
                 classic(a);
                 ImportJob job;
                 job.id = "j1";
                 job.url = "https://www.youtube.com/watch?v=abc";
                 job.status = hm::core::JobStatus::Downloading;
                 // Put straight into the library's state; the loop clears the list again before
                 // the next case.
                 a.library.import_jobs = {job};
             },
         .where = at_page_bottom(54 + 48 + 1)},
        {.element = "the page's panel",
         .layer = "##layer.background",
         .shows = Shows::Fill,
         .colour = panel_of(&Theme::surface_1),
         .where = [](const App& a) { return rect_of(a.content_rect); }},
        {.element = "window without a palette",
         .layer = "##layer.background",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_base),
         .where = [](const App&) { return ImRect(0, 0, 1400, 900); }},
        {.element = "sidebar panel",
         .layer = "##layer.sidebar",
         .shows = Shows::Fill,
         .colour = panel_of(&Theme::surface_half),
         .where = [](const App& a) { return rect_of(a.placement.sidebar); }},
        // The player bar.
        {.element = "player bar",
         .layer = "##layer.player-bar",
         .shows = Shows::Fill,
         .colour = panel_of(&Theme::surface_half),
         .setup = playing,
         .where = [](const App& a) { return rect_of(a.placement.player_bar); }},
        {.element = "detail panel, floating: its base",
         .layer = "##layer.detail",
         .shows = Shows::Fill,
         .colour = [](const Theme& t) { return times(t.surface_base, 0.88f); },
         .setup = with_detail,
         .size = fixed(ImVec2(400, -1))},
        {.element = "detail panel, classic",
         .layer = "##layer.detail",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_2),
         .setup =
             [&](App& a) {
                 classic(a);
                 with_detail(a);
             },
         .size = fixed(ImVec2(400, -1))},
        {.element = "detail hero card",
         .layer = "##layer.detail",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_1),
         .setup = with_detail,
         .size = fixed(ImVec2(400 - 2 * 18, 172))},
        {.element = "import overlay card",
         .layer = "##layer.overlays",
         .shows = Shows::Gradient,
         .colour = surface(&Theme::surface_3),
         .setup = [](App& a) { a.library.file_import_busy = true; },
         .second = surface(&Theme::surface_2)},
        {.element = "confirmation dialog card",
         .layer = "##layer.dialog",
         .shows = Shows::Gradient,
         .colour = surface(&Theme::surface_3),
         .setup =
             [](App& a) {
                 a.confirm_dialog = new_confirm_dialog("Delete sound?", "Gone.", "Delete", DeleteSound{1});
             },
         .second = surface(&Theme::surface_2)},
        // Card bodies of the settings page, and the converter's downloads.
        {.element = "layout preview's backdrop",
         .layer = "##layer.page.body",
         .shows = Shows::Gradient,
         .colour = [](const Theme& t) { return t.scaled(hex(0x282c3c)); },
         .second = surface(&Theme::surface_base),
         .body = [](App& a, toolkit::UiContext&) { layout_style_chooser(a); }},
        {.element = "motion playground card",
         .layer = "##layer.page.body",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_2),
         .size = fixed(ImVec2(-1, 86)),
         .body = [](App& a, toolkit::UiContext&) { effects_playground(a); }},
        {.element = "motion preview tile at rest",
         .layer = "##layer.page.body",
         .shows = Shows::Fill,
         .colour = surface(&Theme::surface_2),
         .size = fixed(ImVec2(-1, 62)),
         .body = [](App& a, toolkit::UiContext&) { motion_preview_tiles(a); }},
    };

    // All cases share one App, so whatever a setup touches must be put back here. A new row that
    // changes another field needs its reset added, or the change leaks into the rows after it.
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(c.element);
        app.settings = default_settings();
        app.library.sounds = {sound(1)};
        app.library.detail.reset();
        app.library.import_jobs.clear();
        app.library.file_import_busy = false;
        app.confirm_dialog.reset();
        app.playback = PlaybackState{};
        c.setup(app);
        // Has to follow the setup, which may have changed the settings. The body-only path depends
        // on it, as the App's own update does not run there.
        app.theme = theme_from_settings(app.settings);
        if (c.body) {
            BodyOnly only(app, c.body);
            // 130 steps of 1/60 s come to a little over two seconds.
            for (int i = 0; i < 130; ++i) {  // past the playground's entrance
                toolkit::RawInput in;
                // The clock carries on from the previous case and is not restarted, so time never
                // runs backwards for the shared UI state.
                in.time = (time += 1.0 / 60);
                app.frame_time = time;  // the App's clock, which its own update keeps
                in.focused = true;
                toolkit::run_headless_frame(only, ui, in, 1400, 900);
            }
        } else {
            frames(90);  // past every entrance and transition
        }
        const Theme& t = app.theme;
        const std::vector<ImRect> shapes = shapes_in(c.layer, c.colour(t));
        // A failed ASSERT leaves the whole test, so the remaining cases are not run; the EXPECTs
        // further down let the loop go on.
        ASSERT_FALSE(shapes.empty()) << "nothing painted in the colour";
        switch (c.shows) {
            case Shows::Fill: {
                // Rounded shapes lie half a point inside their rectangle.
                auto near = [](float a, float b) { return std::fabs(a - b) <= 1.25f; };
                // One matching shape is enough, since other elements of the layer may be painted
                // in the same tone.
                bool found = false;
                for (const ImRect& s : shapes) {
                    if (c.where) {
                        const ImRect w = c.where(app);
                        // All four edges must agree, so a shape of the right size in another place
                        // does not count.
                        found |= near(s.Min.x, w.Min.x) && near(s.Min.y, w.Min.y) && near(s.Max.x, w.Max.x) &&
                                 near(s.Max.y, w.Max.y);
                    } else {
                        // Half a point lost on each side makes a shape one point smaller in both
                        // directions, which the 1.25 tolerance still admits. The hero card's 364
                        // by 172 may thus be drawn as 363 by 171, while two points off would fail.
                        const ImVec2 size = c.size(app);
                        found |= (size.x < 0 || near(s.GetWidth(), size.x)) &&
                                 (size.y < 0 || near(s.GetHeight(), size.y));
                    }
                }
                EXPECT_TRUE(found) << "shapes in the colour: " << describe(shapes);
                break;
            }
            case Shows::Gradient: {
                const ImRect top = extent(shapes);
                const std::vector<ImRect> lower = shapes_in(c.layer, c.second(t));
                ASSERT_FALSE(lower.empty()) << "nothing painted in the second colour";
                const ImRect bottom = extent(lower);
                // y grows downwards, so the first colour must end strictly above where the second
                // begins. Swapped colours fail, and so do extents that overlap.
                EXPECT_LT(top.Max.y, bottom.Min.y)
                    << "first colour: " << describe(shapes) << "; second: " << describe(lower);
                break;
            }
        }
    }
}
