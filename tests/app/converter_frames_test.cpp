// The converter page in headless frames of the whole frame update: its
// columns, the downloads list under the pointer, and the file dialogs of
// the converter and settings pages on a machine without one.
#include "tests/app/app_frame_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/converter/converter_layout.h"
#include "app/settings_page/page.h"
#include "app/toolkit/cursor.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/toolkit/paint_trace.h"
#include "tests/app/paint_trace_reader.h"

#include <imgui_internal.h>

using namespace hm::app;
using namespace hm::app::testing;
using hm::testing::PaintTrace;

TEST(ConverterColumns, StartBelowTheNoticeAndClipTheFloatingFormWithinThePage) {
    const Rect page{260, 10, 1390, 890}, clip{260, 10, 1390, 890};
    struct Case {
        const char* what;
        bool floating;
        std::optional<float> notice;
        float top;
        Rect form, form_clip;
    } cases[] = {
        // The floating page is inset by 20 at the sides; the form column runs
        // to the page's bottom. The notice sits right under the header.
        {"floating", true, std::nullopt, 102, {280, 102, 680, 890}, {260, 62, 720, 890}},
        {"floating notice", true, 50.0f, 152, {280, 152, 680, 890}, {260, 112, 720, 890}},
        // Classic: 12 points under the header and under the notice, no room for glows.
        {"classic", false, std::nullopt, 114, {260, 114, 660, 890}, {260, 114, 660, 890}},
        {"classic notice", false, 50.0f, 176, {260, 176, 660, 890}, {260, 176, 660, 890}},
    };
    for (const Case& c : cases) {
        const ConverterColumns cols = converter_columns(page, clip, 92, c.notice, c.floating, 1.0f);
        EXPECT_FLOAT_EQ(cols.form.top, c.top) << c.what;
        EXPECT_FLOAT_EQ(cols.panel.top, c.top) << c.what;
        EXPECT_FLOAT_EQ(cols.form.left, c.form.left) << c.what;
        EXPECT_FLOAT_EQ(cols.form.right, c.form.right) << c.what;
        EXPECT_FLOAT_EQ(cols.form.bottom, c.form.bottom) << c.what;
        EXPECT_FLOAT_EQ(cols.form_clip.left, c.form_clip.left) << c.what;
        EXPECT_FLOAT_EQ(cols.form_clip.top, c.form_clip.top) << c.what;
        EXPECT_FLOAT_EQ(cols.form_clip.right, c.form_clip.right) << c.what;
        EXPECT_FLOAT_EQ(cols.form_clip.bottom, c.form_clip.bottom) << c.what;
        EXPECT_FLOAT_EQ(cols.panel.left, c.floating ? 694.0f : 660.0f) << c.what;
        // Only the floating downloads panel stops the page's inset above the bottom.
        EXPECT_FLOAT_EQ(cols.panel.bottom, c.floating ? 870.0f : 890.0f) << c.what;
    }
}

namespace {

class ConverterFrames : public AppFramesAsWindow {
protected:
    void SetUp() override {
        AppFramesAsWindow::SetUp();
        app.settings_loaded = true;
        app.view = View{View::Kind::Converter};
        auto& c = app.converter;
        c.downloads_loaded = true;
        c.file_format = "wav";
        c.downloads = {download("Door slam.wav", "wav"), download("Clip.mp4", "mp4")};
        frames(30);
    }
    static DownloadFile download(const char* name, const char* format) {
        DownloadFile d;
        d.name = name;
        d.path = std::string("/nowhere/") + name;
        d.format = format;
        d.size = 48000;
        d.created_at = "2026-01-02T03:04:05+00:00";
        return d;
    }
    ConverterColumns columns() const {
        return converter_columns(app.content_rect, app.content_rect, 92, std::nullopt, app.theme.floating_layout,
                                 app.theme.density);
    }
    // Card i of the list (collapsed cards are 58 high, 4 apart).
    ImRect card(int i) const {
        const Rect p = columns().panel;
        const float top = p.top + 54 + 42 + 62 * float(i);
        return ImRect(p.left + 10, top, p.right - 10, top + 58);
    }
    ImVec2 grip(int i) const { return ImVec2(card(i).Min.x + 16, card(i).GetCenter().y); }
    ImVec2 tile(int i) const { return ImVec2(card(i).Min.x + 51, card(i).GetCenter().y); }
    ImVec2 name(int i) const { return ImVec2(card(i).Min.x + 120, card(i).GetCenter().y); }
    // Holds the pointer still over a point long enough for a tooltip.
    bool tooltip_after_hovering(ImVec2 p) {
        frame({toolkit::RawEvent::pointer_moved(p)});
        frames(45);
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        const bool shown = tip && tip->Active;
        frame({toolkit::RawEvent::pointer_moved(ImVec2(5, 450))});
        frames(2);
        return shown;
    }
};

}  // namespace

TEST_F(ConverterFrames, TheListsButtonsAndTilesShowTheirTooltips) {
    const ImRect first = card(0);
    struct Case {
        const char* what;
        ImVec2 at;
    } cases[] = {
        {"grip", grip(0)},
        {"play tile", tile(0)},
        {"Resolve", ImVec2(first.Max.x - 30 - 64 + 14, first.GetCenter().y)},
        {"auto-align", ImVec2(first.Max.x - 30 - 64 + 46, first.GetCenter().y)},
    };
    for (const Case& c : cases) EXPECT_TRUE(tooltip_after_hovering(c.at)) << c.what;
    EXPECT_FALSE(tooltip_after_hovering(name(0)));
}

TEST_F(ConverterFrames, TheGripShowsTheOpenHand) {
    frame({toolkit::RawEvent::pointer_moved(grip(0))});
    frame();
    EXPECT_EQ(toolkit::frame_pointer_shape(), toolkit::PointerShape::OpenHand);
}

TEST_F(ConverterFrames, AVideosTileTakesItsClickAndTheRestOfTheCardOpensIt) {
    click(tile(1));
    frames(2);
    EXPECT_FALSE(app.converter.expanded_download);
    click(name(1));
    frames(2);
    EXPECT_EQ(app.converter.expanded_download, "Clip.mp4");
    click(name(0));
    frames(2);
    EXPECT_EQ(app.converter.expanded_download, "Door slam.wav");
}

TEST_F(ConverterFrames, TheOpenCardsActionsFitOneRowAtTheWindowsSize) {
    // An audio download offers Add to library, both Resolve sends, the file
    // manager and Delete.
    click(name(0));
    frames(10);
    ASSERT_EQ(app.converter.expanded_download, "Door slam.wav");
    const ImRect c = card(0);
    // Delete sits at the right end of the first action row.
    click(ImVec2(c.Max.x - 12 - 20, c.Min.y + 58 + 54 + 64 + 14));
    frames(2);
    ASSERT_TRUE(app.confirm_dialog);
    EXPECT_EQ(app.confirm_dialog->title, "Delete download?");
}

namespace {

// The page with real fonts and its paint trace: controls are found where
// the frame painted them.
class TracedConverterFrames : public ConverterFrames {
protected:
    void SetUp() override {
        ConverterFrames::SetUp();
        trace_path = root + "/paint-trace.txt";
        toolkit::set_paint_trace_file(trace_path);
        toolkit::install_fonts(ui, "sf-pro");
        toolkit::ImGuiFeeder::install_key_map(ImGui::GetIO());
        frames(5);
    }
    void TearDown() override {
        toolkit::set_paint_trace_file("");
        ConverterFrames::TearDown();
    }
    std::optional<PaintTrace::Item> painted(std::string_view text, bool icon = false) const {
        return PaintTrace::read(trace_path).first(text, icon);
    }
    static ImVec2 centre(const PaintTrace::Item& i) { return ImVec2(float(i.x0 + i.x1) / 2, float(i.y0 + i.y1) / 2); }
    std::string trace_path;
};

// Every vertex the last frame drew (all layers) that `keep` accepts.
std::vector<ImDrawVert> drawn_vertices(const std::function<bool(const ImDrawVert&)>& keep) {
    std::vector<ImDrawVert> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (keep(v)) out.push_back(v);
    return out;
}

int alpha_of(const ImDrawVert& v) { return int(v.col >> IM_COL32_A_SHIFT & 0xFF); }

}  // namespace

// While converting, the Convert button is a disabled one (everything on it
// at 0.42 of its enabled opacity) that keeps its glow, dimmed as the
// disabled "Convert" is, and turns a bare quarter arc where its icon was.
TEST_F(TracedConverterFrames, TheConvertButtonWhileConvertingIsDimmedKeepsItsGlowAndTurnsABareArc) {
    app.settings.animation_speed = "off";
    app.theme = theme_from_settings(app.settings);
    const Rect form = columns().form;
    struct Look {
        int inside = 0;       // the strongest vertex on the button
        int glow = 0;         // the strongest vertex of the band around it
        int arc_sectors = 0;  // of twelve around the leading mark's centre
    };
    auto look = [&](const char* label, bool converting, const char* link) {
        SCOPED_TRACE(label);
        app.converter.converting = converting;
        app.converter.link_text = link;
        frames(3);
        Look out;
        const auto text = painted(label);
        if (!text) {
            ADD_FAILURE() << "no " << label << " painted";
            return out;
        }
        const float cy = centre(*text).y;
        const ImRect button(form.left + 16, cy - 21, form.right - 16, cy + 21);
        // The glow is looked for beside the button, where nothing else is.
        ImRect inner = button, band = button;
        inner.Expand(-4);
        band.Expand(ImVec2(14, 0));
        for (const ImDrawVert& v : drawn_vertices([&](const ImDrawVert& v) { return band.Contains(v.pos); })) {
            if (inner.Contains(v.pos)) out.inside = std::max(out.inside, alpha_of(v));
            else if (v.pos.x < button.Min.x || v.pos.x > button.Max.x) out.glow = std::max(out.glow, alpha_of(v));
        }
        // The leading mark is 14 points wide, 6 before the label.
        const ImVec2 mark(float(text->x0) - 6 - 7, cy);
        bool sector[12] = {};
        for (const ImDrawVert& v : drawn_vertices([&](const ImDrawVert& v) {
                 const float d = std::hypot(v.pos.x - mark.x, v.pos.y - mark.y);
                 return d > 4 && d < 8.5f && alpha_of(v) > 0;
             })) {
            const float a = std::atan2(v.pos.y - mark.y, v.pos.x - mark.x);
            sector[int((a + float(M_PI)) / (2 * float(M_PI)) * 12) % 12] = true;
        }
        out.arc_sectors = int(std::count(std::begin(sector), std::end(sector), true));
        return out;
    };
    const Look enabled = look("Convert 1 link", false, "https://youtu.be/abc");
    const Look disabled = look("Convert", false, "");
    const Look busy = look("Converting\u2026", true, "");
    EXPECT_GE(enabled.inside, 250);
    EXPECT_NEAR(busy.inside, 0.42 * 255, 3);
    EXPECT_EQ(busy.inside, disabled.inside);
    EXPECT_GT(busy.glow, 0);
    EXPECT_EQ(busy.glow, disabled.glow);
    EXPECT_GT(enabled.glow, busy.glow);
    // A quarter turn (with its stroke's ends) meets at most four of twelve
    // sectors; a ring under it would meet all of them.
    EXPECT_GE(busy.arc_sectors, 2);
    EXPECT_LE(busy.arc_sectors, 4);
}

// The link box keeps the keyboard through Ctrl+Return, and links a failed
// submission gives back show in it while it has the keyboard, ahead of
// what was typed since.
TEST_F(TracedConverterFrames, TheLinkBoxTakesUpTheLinksAFailedSubmissionGivesBack) {
    const auto hint = painted("Paste one link per line\u2026");
    ASSERT_TRUE(hint);
    click(centre(*hint));
    frame({toolkit::RawEvent::text_event("https://youtu.be/abc")});
    const toolkit::Modifiers ctrl{.ctrl = true, .command = true};
    frame({toolkit::RawEvent::key_event(toolkit::Key::Enter, true, ctrl),
           toolkit::RawEvent::key_event(toolkit::Key::Enter, false, {})});
    frames(2);
    ASSERT_EQ(app.converter.link_text, "");
    ASSERT_EQ(app.converter.pending_submissions.size(), 1u);
    frame({toolkit::RawEvent::text_event("typed")});
    frames(2);
    EXPECT_EQ(app.converter.link_text, "typed");
    RouterReply refused;
    refused.kind = ReplyKind::ConvertStart;
    refused.status = 400;
    refused.body = hm::core::Json{{"error", "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."}};
    handle_converter_response(app, refused);
    frames(3);
    frame({toolkit::RawEvent::text_event(" more")});
    frames(2);
    EXPECT_EQ(app.converter.link_text, "https://youtu.be/abc\ntyped more");
}

namespace {

// Neither zenity nor kdialog on PATH.
class NoFileDialog : public ConverterFrames {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        empty_bin = root_for_bin();
        setenv("PATH", empty_bin.c_str(), 1);
        ConverterFrames::SetUp();
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        ConverterFrames::TearDown();
        std::filesystem::remove_all(empty_bin);
    }
    static std::string root_for_bin() {
        std::string t = (std::filesystem::temp_directory_path() / "hm-nobin-XXXXXX").string();
        return mkdtemp(t.data());
    }
    // Frames until the status line appears (the dialog is looked for on a
    // thread of its own), with a generous guard.
    bool status_says_why() {
        for (int i = 0; i < 600 && !app.status_line; ++i) {
            frame();
            if (!app.status_line) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool said = app.status_line && app.status_line->text ==
                                                 "Could not open the file dialog: neither zenity nor kdialog was found";
        if (app.status_line && !said) ADD_FAILURE() << app.status_line->text;
        app.status_line.reset();
        return said;
    }
    std::string saved_path, empty_bin;
};

}  // namespace

TEST_F(NoFileDialog, EveryPlaceThatOpensADialogSaysWhyItCannot) {
    // The converter's drop zone.
    app.converter.mode = "files";
    frames(3);
    const Rect form = columns().form;
    click(ImVec2((form.left + form.right) / 2, form.top + 16 + 34 + 14 + 32 + 14 + 59));
    EXPECT_TRUE(status_says_why()) << "drop zone";
    // The settings page's "Browse…" and the archive zone, at the end of the page.
    app.view = View{View::Kind::Settings};
    frames(3);
    const Rect page = app.content_rect;
    const SettingsColumn column = settings_column(page.left, page.right - page.left);
    click(ImVec2(column.column_left + 88, page.top + 76 + 24 + 33 * 8 + 15.5f));
    frames(20);
    ASSERT_EQ(app.settings_page.active_section, "data");
    click(ImVec2(column.column_left + 875, page.bottom - 420));
    EXPECT_TRUE(status_says_why()) << "Browse…";
    click(ImVec2(column.column_left + 572, page.bottom - 201));
    EXPECT_TRUE(status_says_why()) << "archive zone";
}
