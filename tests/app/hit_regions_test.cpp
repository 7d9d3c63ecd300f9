// The window's hit test: drag strips with holes for everything interactive,
// rebuilt every frame; a double press on a strip; inner controls winning the
// pointer over the card body around them; fading and transforming what was
// painted since a mark.
#include "app/toolkit/hit_regions.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/shapes.h"
#include "app/toolkit/window.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/widgets.h"

using namespace hm::app;
using namespace hm::app::toolkit;

TEST(HitRegions, HolesFollowThePaintOrder) {
    HitRegions r;
    r.drag.push_back({{0, 0, 400, 60}, int(Layer::Page)});
    r.holes.push_back({{100, 10, 200, 40}, int(Layer::Page), false});        // a field on the strip
    r.holes.push_back({{300, 0, 400, 60}, int(Layer::Page), true});          // the page's own area
    r.holes.push_back({{0, 0, 50, 600}, int(Layer::Background), false});     // an item below
    r.holes.push_back({{350, 0, 400, 600}, int(Layer::DetailPanel), true});  // a panel above
    struct Case {
        float x, y;
        HitKind want;
    } cases[] = {
        {60, 30, HitKind::Drag},        {150, 20, HitKind::Normal},  // hole of the field
        {250, 30, HitKind::Drag},       {320, 30, HitKind::Drag},    // its own layer's area does not block
        {20, 30, HitKind::Drag},                                     // items of lower layers do not block
        {370, 30, HitKind::Normal},                                  // a higher panel blocks
        {60, 100, HitKind::Normal},                                  // off the strip
        {2, 30, HitKind::ResizeLeft},   {60, 2, HitKind::ResizeTop},
        {2, 2, HitKind::ResizeTopLeft}, {799, 599, HitKind::ResizeBottomRight},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_hit(r, c.x, c.y, 800, 600, false), c.want) << c.x << "," << c.y;
    // Maximised windows have no resize edges.
    EXPECT_EQ(classify_hit(r, 60, 2, 800, 600, true), HitKind::Drag);
}

// The window system asks on every pointer motion as well as on presses, and
// says apart which answers moved the window; those, and presses on a strip
// that reached us, are first presses. A press read only once its button is
// up again moves nothing: it reaches us as a click.
TEST(HitRegions, SecondPressOnAStripWithinTheDoubleClickTimeComesBackToUs) {
    HitRegions r;
    r.drag.push_back({{0, 0, 400, 60}, 1});
    HitTester t;
    enum class Event { Ask, Moved, Reached };
    struct Step {
        Event event;
        float x, y;
        double at;
        HitKind kind = HitKind::Drag;  // the answer to Ask
        bool double_click = false;     // of Reached
        bool held = true;              // the button, when asked
    } steps[] = {
        {Event::Ask, 50, 30, 0.90, HitKind::Normal, false, false},  // motion over the strip: nothing to move
        {Event::Ask, 50, 30, 1.00},                                 // a press ...
        {Event::Moved, 0, 0, 1.00},                                 // ... that moved the window
        {Event::Ask, 52, 31, 1.30, HitKind::Normal},                // second press: ours
        {Event::Reached, 52, 31, 1.30, HitKind::Drag, true},        // and a double click
        {Event::Ask, 52, 31, 1.50},                                 // a third starts over
        {Event::Moved, 0, 0, 1.50},
        {Event::Ask, 52, 31, 2.00},  // too late for a pair
        {Event::Moved, 0, 0, 2.00},
        {Event::Ask, 80, 31, 2.10},  // too far
        {Event::Moved, 0, 0, 2.10},
        {Event::Ask, 80, 31, 3.00},
        {Event::Moved, 0, 0, 3.00},
        {Event::Ask, 80, 200, 3.10, HitKind::Normal},  // motion off the strip keeps the pair
        {Event::Ask, 80, 31, 3.20, HitKind::Normal},
        {Event::Reached, 80, 31, 3.20, HitKind::Drag, true},
        {Event::Ask, 80, 31, 3.30},
        {Event::Moved, 0, 0, 3.30},
        {Event::Reached, 80, 200, 3.40},  // a press elsewhere breaks the pair
        {Event::Ask, 80, 31, 3.45},
        // A busy window reads a press after its release: no move, a click
        // that reached us, and so a first press; the next press, read in
        // time, comes to us too and makes the pair.
        {Event::Ask, 200, 30, 4.00, HitKind::Normal, false, false},
        {Event::Reached, 200, 30, 4.00},
        {Event::Ask, 201, 30, 4.20, HitKind::Normal},
        {Event::Reached, 201, 30, 4.20, HitKind::Drag, true},
        // A press that moved the window, then one read late.
        {Event::Ask, 300, 30, 5.00},
        {Event::Moved, 0, 0, 5.00},
        {Event::Ask, 300, 30, 5.20, HitKind::Normal, false, false},
        {Event::Reached, 300, 30, 5.20, HitKind::Drag, true},
        // Both read late, in one go.
        {Event::Ask, 350, 30, 6.00, HitKind::Normal, false, false},
        {Event::Reached, 350, 30, 6.00},
        {Event::Ask, 350, 30, 6.01, HitKind::Normal, false, false},
        {Event::Reached, 350, 30, 6.01, HitKind::Drag, true},
    };
    for (const Step& s : steps) {
        switch (s.event) {
            case Event::Ask:
                EXPECT_EQ(t.answer(r, s.x, s.y, 800, 600, false, s.at, s.held), s.kind) << s.at;
                break;
            case Event::Moved:
                t.moved_window();
                break;
            case Event::Reached:
                EXPECT_EQ(t.press_reached_us(r, s.x, s.y, s.at), s.double_click) << s.at;
                break;
        }
    }
    // The edges resize whatever the button: the pointer shape comes from them.
    EXPECT_EQ(t.answer(r, 2, 300, 800, 600, false, 7.0, false), HitKind::ResizeLeft);
}

namespace {

class BodyApp : public ShellApp {
public:
    std::function<void()> body;
    void update(UiContext&, Frame&) override {
        if (body) body();
    }
};

class HitFrames : public ::testing::Test {
protected:
    void SetUp() override {
        create_imgui_context();
        ui = std::make_shared<UiContext>();
        set_current_context(ui);
    }
    void TearDown() override {
        set_current_context(nullptr);
        destroy_imgui_context();
    }
    void frame(std::vector<RawEvent> events = {}) {
        time += 1.0 / 60;
        RawInput in;
        in.time = time;
        in.focused = true;
        in.events = std::move(events);
        run_headless_frame(app, *ui, in, 800, 600);
    }
    BodyApp app;
    std::shared_ptr<UiContext> ui;
    double time = 1;
};

}  // namespace

TEST_F(HitFrames, StripsAndHolesAreRebuiltEveryFrame) {
    const Theme theme = theme_from_settings(default_settings());
    bool with_button = true, with_strip = true, with_dialog = false;
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        if (with_strip) window_drag_strip(ImRect(0, 0, 800, 60), "header");
        if (with_button) icon_button(IconButtonSpec{.icon = "plus"}, theme, ImRect(100, 10, 140, 50), 42);
        end_layer();
        if (with_dialog) {
            begin_layer(Layer::Dialog, "confirm", ImVec2(0, 0), ImVec2(800, 600));
            end_layer();
        }
    };
    frame();
    HitRegions r = ui->hit_regions();
    ASSERT_EQ(r.drag.size(), 1u);
    EXPECT_TRUE(r.draggable_at(50, 30));
    EXPECT_FALSE(r.draggable_at(120, 30));  // the button's hole
    // The same strip every frame stays one region.
    frame();
    frame();
    EXPECT_EQ(ui->hit_regions().drag.size(), 1u);
    // The button goes: its hole goes with it.
    with_button = false;
    frame();
    EXPECT_TRUE(ui->hit_regions().draggable_at(120, 30));
    // A dialog above the page takes every press.
    with_dialog = true;
    frame();
    EXPECT_FALSE(ui->hit_regions().draggable_at(50, 30));
    // The strip goes: nothing drags any more.
    with_dialog = false;
    with_strip = false;
    frame();
    EXPECT_TRUE(ui->hit_regions().drag.empty());
    EXPECT_FALSE(ui->hit_regions().draggable_at(50, 30));
}

TEST_F(HitFrames, AnOpenPopupCutsAHoleIntoTheStripBelow) {
    bool open = true;
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        window_drag_strip(ImRect(0, 0, 800, 60), "header");
        if (open) {
            ImGui::OpenPopup("list");
            ImGui::SetNextWindowPos(ImVec2(300, 20));
            ImGui::SetNextWindowSize(ImVec2(100, 100));
        }
        if (ImGui::BeginPopup("list")) {
            ImGui::TextUnformatted("entry");
            ImGui::EndPopup();
        }
        end_layer();
    };
    frame();
    frame();
    EXPECT_FALSE(ui->hit_regions().draggable_at(350, 40));
    EXPECT_TRUE(ui->hit_regions().draggable_at(50, 40));
}

TEST_F(HitFrames, AutomatedDoubleClickOnAStripTogglesMaximise) {
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        window_drag_strip(ImRect(0, 0, 800, 60), "header");
        end_layer();
    };
    const ImVec2 at(50, 30);
    frame({RawEvent::pointer_moved(at)});
    frame({RawEvent::pointer_button(PointerButton::Primary, true, at)});
    frame({RawEvent::pointer_button(PointerButton::Primary, false, at)});
    EXPECT_EQ(ui->take_window_command(), UiContext::WindowCommand::None);
    frame({RawEvent::pointer_button(PointerButton::Primary, true, at)});
    EXPECT_EQ(ui->take_window_command(), UiContext::WindowCommand::ToggleMaximize);
}

// The brand, search field and buttons of a header are submitted after its
// strip: they still get the pointer, and a double click on them is theirs.
TEST_F(HitFrames, ItemsSubmittedAfterTheStripTakeTheirClicks) {
    const ImRect brand(20, 10, 160, 50);
    Response r;
    int clicks = 0;
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        window_drag_strip(ImRect(0, 0, 800, 60), "header");
        r = interact(brand, ImGui::GetID("brand"), Sense::Click);
        clicks += r.clicked;
        end_layer();
    };
    const ImVec2 at = brand.GetCenter();
    frame({RawEvent::pointer_moved(at)});
    frame();
    EXPECT_TRUE(r.hovered);
    for (int i = 0; i < 2; ++i) {
        frame({RawEvent::pointer_button(PointerButton::Primary, true, at)});
        frame({RawEvent::pointer_button(PointerButton::Primary, false, at)});
    }
    frame();
    EXPECT_GE(clicks, 1);
    EXPECT_EQ(ui->take_window_command(), UiContext::WindowCommand::None);
    EXPECT_FALSE(ui->hit_regions().draggable_at(at.x, at.y));
    EXPECT_TRUE(ui->hit_regions().draggable_at(400, 30));
}

TEST_F(HitFrames, InnerButtonsWinThePointerOverTheCardBody) {
    const ImRect card(100, 100, 300, 300), heart(260, 110, 290, 140);
    Response body, button;
    bool card_hovered = false;
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        card_hovered = pointer_inside(card);
        button = interact(heart, ImGui::GetID("heart"), Sense::Click);
        body = interact(card, ImGui::GetID("card"), Sense::ClickAndDrag);
        end_layer();
    };
    const ImVec2 on_heart = heart.GetCenter(), on_body(150, 200);
    frame({RawEvent::pointer_moved(on_heart)});
    frame();
    EXPECT_TRUE(button.hovered);
    EXPECT_FALSE(body.hovered);
    EXPECT_TRUE(card_hovered);  // the card still looks hovered
    frame({RawEvent::pointer_button(PointerButton::Primary, true, on_heart)});
    frame({RawEvent::pointer_button(PointerButton::Primary, false, on_heart)});
    bool heart_clicked = button.clicked, body_clicked = body.clicked;
    for (int i = 0; i < 3 && !heart_clicked; ++i) {
        frame();
        heart_clicked = heart_clicked || button.clicked;
        body_clicked = body_clicked || body.clicked;
    }
    EXPECT_TRUE(heart_clicked);
    EXPECT_FALSE(body_clicked);

    frame({RawEvent::pointer_moved(on_body)});
    frame();
    EXPECT_TRUE(body.hovered);
    EXPECT_FALSE(button.hovered);
    frame({RawEvent::pointer_moved(ImVec2(500, 500))});
    frame();
    EXPECT_FALSE(card_hovered);
}

TEST_F(HitFrames, FadeAndTransformSinceAMark) {
    ImU32 before = 0, faded = 0;
    ImVec4 clip_inside{}, clip_after{};
    ImVec2 moved{};
    app.body = [&] {
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32(255, 255, 255, 200));
        ShapeIndex mark = layer_shape_count(dl);
        const ImVec4 base = dl->_CmdHeader.ClipRect;
        // A waveform clipped to its card, then more of the card.
        dl->PushClipRect(ImVec2(100, 100), ImVec2(200, 150), true);
        dl->AddRectFilled(ImVec2(90, 90), ImVec2(210, 160), IM_COL32(255, 255, 255, 200));
        dl->PopClipRect();
        dl->AddRectFilled(ImVec2(100, 160), ImVec2(200, 170), IM_COL32(255, 255, 255, 200));
        transform_shapes_since(dl, mark, 1.0f, ImVec2(0, -40));
        fade_shapes_since(dl, mark, 0.5f);
        before = dl->VtxBuffer[0].col;
        faded = dl->VtxBuffer.back().col;
        moved = dl->VtxBuffer.back().pos;
        for (const ImDrawCmd& c : dl->CmdBuffer)
            if (c.ClipRect.x == 100) clip_inside = c.ClipRect;
        clip_after = dl->CmdBuffer.back().ClipRect;
        EXPECT_EQ(clip_after.y, base.y);  // what follows keeps the window's clip
        end_layer();
    };
    frame();
    EXPECT_EQ(before >> IM_COL32_A_SHIFT, 200u);
    EXPECT_EQ(faded >> IM_COL32_A_SHIFT, 100u);
    EXPECT_FLOAT_EQ(moved.y, 130);
    EXPECT_FLOAT_EQ(clip_inside.y, 60);  // the clip moved with the waveform
    EXPECT_FLOAT_EQ(clip_inside.w, 110);
}

TEST_F(HitFrames, LayerMarksFadeChildAreasBegunAfterTheMark) {
    ImU32 col = 0;
    app.body = [&] {
        ShapeMark mark = mark_shapes(Layer::Page);
        begin_layer(Layer::Page, "page", ImVec2(0, 0), ImVec2(800, 600));
        ImGui::BeginChild("##inner", ImVec2(400, 400));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32(255, 255, 255, 255));
        ImGui::EndChild();
        end_layer();
        translate_shapes_since(mark, ImVec2(5, 0));
        fade_shapes_since(mark, 0.25f);
        col = dl->VtxBuffer.back().col;
    };
    frame();
    frame();  // the second frame finds last frame's windows at the mark
    EXPECT_NEAR(double(col >> IM_COL32_A_SHIFT), 64, 1);
}
