// The settings page as it paints itself in headless frames of the whole
// frame update, read back from the paint trace: what each section says, and
// where a library tool's result appears.
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "app/settings_page/page.h"
#include "app/settings_page/settings_state.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/paint_trace.h"
#include "tests/app/paint_trace_reader.h"
#include "tests/app/paint_traced_frames.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::testing::PaintTrace;

namespace {

bool same_place(const PaintTrace::Item& a, const PaintTrace::Item& b);

class SettingsTexts : public PaintTracedFrames {
protected:
    void SetUp() override {
        PaintTracedFrames::SetUp();
        app.settings_loaded = true;
        app.view = View{View::Kind::Settings};
    }
    std::optional<PaintTrace::Item> find(std::string_view text) const { return painted().first(text); }
    // The item once it has stayed put for ten frames: replies still arriving
    // on a busy machine (the first sound list, the categories) can move the
    // page's lower sections after the first frames.
    std::optional<PaintTrace::Item> settled(std::string_view text) {
        auto last = find(text);
        for (int i = 0, still = 0; i < 500 && still < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frame();
            auto now = find(text);
            still = now && last && same_place(*now, *last) ? still + 1 : 0;
            last = now;
        }
        return last;
    }
    // Clicks the item, then rests the pointer away from it, so a button is
    // measured without its hover lift.
    void click_on(const PaintTrace::Item& item) {
        const auto c = item.centre();
        click(ImVec2(float(c.x), float(c.y)));
        frame({toolkit::RawEvent::pointer_moved(ImVec2(700, 5))});
    }
};

bool same_place(const PaintTrace::Item& a, const PaintTrace::Item& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

// A window tall enough for the whole page: every label and option of the
// shape, layout, library, motion and scene sections is painted inside its
// own section, as are the palettes of the colour section.
TEST_F(SettingsTexts, EachSectionNamesItsRowsAndOptions) {
    const float height = 12000;
    for (int i = 0; i < 4; ++i) frame({}, 1400, height);
    const PaintTrace t = painted();
    const SectionTops tops = app.settings_page.section_tops;
    ASSERT_EQ(tops.size(), kSettingsSections.size());
    const float content_top = app.content_rect.top + 76;
    ASSERT_EQ(app.settings_page.scroll_offset, 0);
    auto span_of = [&](std::string_view id) {
        for (size_t i = 0; i < tops.size(); ++i)
            if (tops[i].first == id)
                return std::pair(content_top + tops[i].second,
                                 i + 1 < tops.size() ? content_top + tops[i + 1].second : height);
        return std::pair(0.0f, 0.0f);
    };
    struct Case {
        std::string_view section;
        std::vector<std::string_view> texts;
    } cases[] = {
        {"appearance", {"PALETTE", "None", "Aurora", "Ember", "Ocean", "Forest", "Sunset", "Cosmic", "Neon"}},
        {"style",
         {"WORKSPACE", "Floating glass", "Classic edge-to-edge", "Roundness", "100%", "Glass", "82% opaque",
          "Accent glow", "45%", "Density", "Compact", "Comfortable", "Spacious", "Page titles", "Large",
          "Pointer spotlight"}},
        {"layout",
         {"Sidebar width", "Sidebar position", "Left", "Right", "Transport position", "Bottom", "Top",
          "Now-playing visualiser", "Off", "Pulse", "Meter"}},
        {"library",
         {"CARD ARTWORK",
          "Category colours",
          "Accent",
          "Spectrum",
          "Minimal",
          "WAVEFORM",
          "Bars",
          "Mirror",
          "Line",
          "LED dots",
          "Smooth",
          "Waveform colour",
          "Auto",
          "Category",
          "Rainbow",
          "Card size",
          "Small",
          "Medium",
          "Card surface",
          "Solid",
          "Gradient",
          "CARD DETAILS",
          "Show tags on cards",
          "Show category on cards",
          "Colour-code categories",
          "Preview on hover"}},
        {"motion",
         {"Speed",
          "Fast",
          "Default",
          "Slow",
          "Character",
          "Quiet",
          "Fluid",
          "Expressive",
          "View transition",
          "Fade",
          "Slide",
          "Blur",
          "Rise",
          "Swing",
          "Card hover",
          "Lift",
          "Glow",
          "Border",
          "Stagger card entrance",
          "EFFECTS",
          "Card entrance",
          "Pop",
          "Cascade",
          "Drop",
          "Flip",
          "Click effect",
          "Ripple",
          "Sparkle",
          "Confetti",
          "Playing sound",
          "Still",
          "Dance",
          "Breathe",
          "Celebrations",
          "PLAYGROUND",
          "Replay",
          "PREVIEW",
          "Hover a tile to feel the current settings."}},
        {"scene",
         {"Animated background",
          "Surprise me",
          "SCENE",
          "Studio",
          "Aurora",
          "Waves",
          "Spectrum",
          "Horizon",
          "Orbit",
          "Intensity",
          "55%",
          "Softness",
          "58%",
          "Saturation",
          "110%",
          "Colour shift",
          "0°",
          "Depth",
          "Soft",
          "Layered",
          "Immersive",
          "Texture",
          "Clean",
          "Grid",
          "Grain",
          "Lines",
          "Scene speed",
          "Blend the accent colour into the scene",
          "Keep animating when the window is hidden"}},
    };
    for (const Case& c : cases) {
        const auto [top, bottom] = span_of(c.section);
        ASSERT_LT(top, bottom) << c.section;
        for (std::string_view text : c.texts) {
            bool inside = false;
            for (const auto& item : t.all(text)) inside = inside || (item.y0 >= top && item.y1 <= bottom);
            EXPECT_TRUE(inside) << c.section << ": \"" << text << "\"";
        }
    }
}

// A tool's result appears under the card of the button pressed, on screen,
// and the button stays where it was: when it arrives, and when it takes the
// place of another tool's result shown above it.
TEST_F(SettingsTexts, AToolsResultAppearsUnderItsCardAndMovesNothingAbove) {
    // The export cannot write its archive: its result is an error.
    std::ofstream(root + "/file") << "x";
    core_state->paths.user_downloads_dir = root + "/file/Downloads";
    app.settings_page.scroll_target = "data";
    frames(6);
    auto scan = settled("Scan");
    ASSERT_TRUE(scan) << "the audio tools are not on screen at the end of the page";
    click_on(*scan);
    for (int i = 0; i < 200 && !find("No similar sounds were found."); ++i) frame();
    const auto scanned = find("No similar sounds were found.");
    ASSERT_TRUE(scanned);
    const auto scan_after = find("Scan");
    ASSERT_TRUE(scan_after);
    EXPECT_TRUE(same_place(*scan, *scan_after)) << scan->y0 << " -> " << scan_after->y0;
    EXPECT_GT(scanned->y0, scan->y1);
    EXPECT_LT(scanned->y1, 900);
    EXPECT_EQ(app.settings_page.notice.spot, NoticeSpot::AudioTools);

    auto exporting = settled("Export");
    ASSERT_TRUE(exporting);
    click_on(*exporting);
    // The export fails at once, so on a busy machine its reply can already
    // have ended it by now: its error notice below shows that it ran.
    for (int i = 0; i < 400 && app.settings_page.exporting; ++i) frame();
    frames(2);
    ASSERT_TRUE(app.settings_page.library_tools_notice);
    ASSERT_EQ(app.settings_page.library_tools_notice->kind, ToastKind::Error)
        << app.settings_page.library_tools_notice->text;
    EXPECT_EQ(app.settings_page.notice.spot, NoticeSpot::ImportBackup);
    const PaintTrace t = painted();
    EXPECT_FALSE(t.first("No similar sounds were found."));
    const auto export_after = t.first("Export");
    ASSERT_TRUE(export_after);
    EXPECT_TRUE(same_place(*exporting, *export_after)) << exporting->y0 << " -> " << export_after->y0;
    // The error's first line starts under the card, on screen.
    bool below = false;
    for (const auto& item : t.items)
        if (!item.icon && item.text.size() > 10 &&
            app.settings_page.library_tools_notice->text.rfind(item.text, 0) == 0 &&
            item.y0 > export_after->y1 && item.y1 < 900)
            below = true;
    EXPECT_TRUE(below) << app.settings_page.library_tools_notice->text;
}

// The archive chooser's row has no hairline across its top: the card's
// rows are divided only where a row of settings follows another.
TEST_F(SettingsTexts, TheArchiveChooserRowHasNoHairlineAbove) {
    app.settings_page.scroll_target = "data";
    frames(6);
    const auto zone = find("Choose a .zip export");
    ASSERT_TRUE(zone);
    const Rect page = app.content_rect;
    const float left = settings_column(page.left, page.right - page.left).content_left;
    // The zone is inset 12 in a row 72 high; the hairline would run at the
    // row's top + 0.5 from the card's left edge.
    const float y = float(zone->centre().y) - 36 + 0.5f;
    ImDrawData* data = ImGui::GetDrawData();
    ASSERT_TRUE(data && data->Valid);
    int at_row_top = 0, dashes = 0;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            at_row_top += std::abs(v.pos.y - y) <= 2 && std::abs(v.pos.x - left) <= 1.5f;
            // The dashed border's top edge, 12 below, is there.
            dashes += std::abs(v.pos.y - (y + 12)) <= 2 && std::abs(v.pos.x - (left + 21)) <= 1.5f;
        }
    EXPECT_EQ(at_row_top, 0);
    EXPECT_GT(dashes, 0);
}
