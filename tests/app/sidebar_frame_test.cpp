// The sidebar as the whole frame update draws it: where a press drags the
// window, and what the brand and the Settings row do.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/shell/placement.h"
#include "tests/app/app_frame_fixture.h"

using namespace hm::app;
using namespace hm::app::testing;

namespace {

class SidebarFrame : public AppFramesAsWindow {
protected:
    bool list_requested() {
        for (const auto& r : take_sent())
            if (r.path.rfind("/api/sounds", 0) == 0) return true;
        return false;
    }
};

}  // namespace

TEST_F(SidebarFrame, HeaderDragsTheWindowExceptWhereTheBrandIs) {
    struct Case {
        const char* layout;
        const char* side;
        float width;
    } cases[] = {{"floating", "left", 224},
                 {"classic", "left", 300},
                 {"classic", "right", 200},
                 {"floating", "left", 120}};
    for (const Case& c : cases) {
        app.settings.layout_style = c.layout;
        app.settings.sidebar_position = c.side;
        app.settings.sidebar_width = c.width;
        frames(3);
        const Rect col = app.placement.sidebar;
        const SidebarHeader hdr =
            sidebar_header(app.placement.sidebar_right, app.theme.floating_layout, c.width);
        const auto regions = ui.hit_regions();
        const std::string what = std::string(c.layout) + " " + c.side;
        // The header's far corner, away from the brand.
        EXPECT_TRUE(regions.draggable_at(col.right - 6, col.top + 4)) << what;
        // The brand's icon sits L + 2 (rail: centred) in, on the header's lower part.
        const float brand_y = col.top + (hdr.top + hdr.height) / 2;
        const float brand_x = app.placement.sidebar_rail ? (col.left + hdr.left + col.right - 12) / 2
                                                         : col.left + hdr.left + 14;
        EXPECT_FALSE(regions.draggable_at(brand_x, brand_y)) << what;
        // Below the header the sidebar list and the page are ours.
        EXPECT_FALSE(regions.draggable_at(col.left + 40, col.top + hdr.height + 20)) << what;
        EXPECT_FALSE(regions.draggable_at((app.content_rect.left + app.content_rect.right) / 2,
                                          (app.content_rect.top + app.content_rect.bottom) / 2))
            << what;
    }
}

TEST_F(SidebarFrame, SettingsRowOpensSettingsAndTheBrandGoesBackToAllSounds) {
    frames(30);  // past the intro
    const Rect col = app.placement.sidebar;
    take_sent();
    click(ImVec2(col.left + 40, col.bottom - 26));
    EXPECT_EQ(app.view.kind, View::Kind::Settings);
    EXPECT_FALSE(list_requested());
    const SidebarHeader hdr = sidebar_header(false, app.theme.floating_layout, app.settings.sidebar_width);
    click(ImVec2(col.left + hdr.left + 40, col.top + (hdr.top + hdr.height) / 2));
    EXPECT_EQ(app.view.kind, View::Kind::All);
    EXPECT_TRUE(list_requested());
}

TEST_F(SidebarFrame, TheIntroSlidesTheWholeSidebarInFromTheRightWhileItFadesIn) {
    auto extent = [](const char* window) {
        ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w)
            for (const ImDrawVert& v : w->DrawList->VtxBuffer) r.Add(v.pos);
        return r;
    };
    // The panel's own fill, the most opaque colour on the panel's layer.
    auto panel_alpha = [] {
        unsigned most = 0;
        if (ImGuiWindow* w = ImGui::FindWindowByName("##layer.sidebar.paint"))
            for (const ImDrawVert& v : w->DrawList->VtxBuffer)
                most = std::max(most, v.col >> IM_COL32_A_SHIFT);
        return most;
    };
    frames(3);
    const float e = sidebar_intro(app);
    ASSERT_GT(e, 0);
    ASSERT_LT(e, 0.9f);
    const ImRect panel_then = extent("##layer.sidebar.paint"),
                 content_then = extent("##layer.sidebar.column");
    const unsigned alpha_then = panel_alpha();
    frames(60);
    ASSERT_EQ(sidebar_intro(app), 1);
    const ImRect panel = extent("##layer.sidebar.paint"), content = extent("##layer.sidebar.column");
    ASSERT_LT(content.Min.y, content.Max.y);
    ASSERT_LT(panel.Min.x, panel.Max.x);
    // Panel and content alike stand (1 - e) x 6 to the right of their place,
    // at the same height.
    EXPECT_NEAR(panel_then.Min.x - panel.Min.x, (1 - e) * 6, 0.05f);
    EXPECT_NEAR(panel_then.Max.x - panel.Max.x, (1 - e) * 6, 0.05f);
    EXPECT_NEAR(content_then.Min.x - content.Min.x, (1 - e) * 6, 0.05f);
    EXPECT_NEAR(panel_then.Min.y, panel.Min.y, 0.01f);
    EXPECT_NEAR(content_then.Min.y, content.Min.y, 0.01f);
    // and the panel fades in with the content.
    EXPECT_LT(alpha_then, panel_alpha());
}
