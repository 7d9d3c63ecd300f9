// The settings page in headless frames of the whole frame update: where the
// pointer lands on the navigation, the sections and the header.
#include "tests/app/app_frame_fixture.h"

#include "app/settings_page/looks.h"
#include "app/settings_page/page.h"

using namespace hm::app;
using namespace hm::app::testing;

namespace {

class SettingsFrames : public AppFrames {
protected:
    void SetUp() override {
        AppFrames::SetUp();
        app.settings_loaded = true;
        app.view = View{View::Kind::Settings};
        frames(3);
    }
    // The page the frame update gave the settings page.
    Rect page() const { return app.content_rect; }
    SettingsColumn column() const { return settings_column(page().left, page().right - page().left); }
    // The centre of navigation row `i`.
    ImVec2 nav_row(size_t i) const {
        return ImVec2(column().column_left + 88, page().top + 76 + 24 + 33 * float(i) + 15.5f);
    }
    float section_top(std::string_view id) const {
        for (const auto& [sid, top] : app.settings_section_tops)
            if (sid == id) return top;
        return -1;
    }
};

}  // namespace

TEST_F(SettingsFrames, EachNavigationRowTakesThePointerAndScrollsToItsSection) {
    for (size_t i = kSettingsSections.size(); i-- > 0;) {
        const std::string_view id = kSettingsSections[i].id;
        click(nav_row(i));
        frames(4);
        EXPECT_EQ(app.settings_active_section, id);
        EXPECT_FALSE(app.settings_scroll_target) << id;
        const float top = section_top(id);
        // The section starts 24 below the viewport's top, or the page ends
        // before it can (a few points of slack: text measured anew once its
        // glyphs are there can move a section's top).
        const float want = std::max(top - 24, 0.0f);
        EXPECT_TRUE(std::abs(app.settings_scroll_offset - want) <= 8 || app.settings_scroll_offset < want)
            << id << " offset " << app.settings_scroll_offset << " top " << top;
        EXPECT_GT(top - app.settings_scroll_offset, 0) << id;
    }
}

TEST_F(SettingsFrames, TheLastSectionStaysChosenAtTheEndOfThePage) {
    click(nav_row(8));
    frames(10);
    EXPECT_EQ(app.settings_active_section, "data");
    click(nav_row(7));
    frames(10);
    EXPECT_EQ(app.settings_active_section, "tools");
}

TEST_F(SettingsFrames, TheCloseButtonLeavesThePage) {
    const ImVec2 close(page().right - 35, page().top + 38);
    click(close);
    frames(2);
    EXPECT_EQ(app.view.kind, View::Kind::All);
}
