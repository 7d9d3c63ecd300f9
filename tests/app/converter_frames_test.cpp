// The converter page in headless frames of the whole frame update: its
// columns, the downloads list under the pointer, and the file dialogs of
// the converter and settings pages on a machine without one.
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/converter/converter_layout.h"
#include "app/converter/converter_page.h"
#include "app/settings_page/page.h"
#include "app/toolkit/cursor.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/toolkit/paint_trace.h"
#include "tests/app/app_frame_fixture.h"
#include "tests/app/paint_trace_reader.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::testing::PaintTrace;

TEST(ConverterColumns, ClipTheFloatingFormWithinThePage) {
    const Rect page{260, 10, 1390, 890}, clip{260, 10, 1390, 890};
    struct Case {
        const char* what;
        bool floating;
        float top;
        Rect form, form_clip;
    } cases[] = {
        // The floating page is inset by 20 at the sides and the bottom.
        {"floating", true, 102, {280, 102, 680, 870}, {260, 62, 720, 890}},
        // Classic: 12 points under the header, no room for glows.
        {"classic", false, 114, {260, 114, 660, 890}, {260, 114, 660, 890}},
    };
    for (const Case& c : cases) {
        const ConverterColumns cols = converter_columns(page, clip, 92, c.floating, 1.0f);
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
        return converter_columns(app.content_rect, app.content_rect, 92, app.theme.floating_layout,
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

// The window draws a frame only when something asks for one: after the
// pointer comes to rest, the frames asked for (and only those) must bring
// the tooltip onto the screen, with no further move.
TEST_F(ConverterFrames, ATooltipComesWithThePointerRestingInFramesDrawnOnlyWhenAsked) {
    frame({toolkit::RawEvent::pointer_moved(grip(0))});
    frame();  // the window draws two frames after input
    const double rested_at = time;
    bool shown = false;
    while (!shown && time - rested_at < 5) {
        const double wait = ui.time_until_repaint();
        if (std::isinf(wait)) break;  // the window would sleep until the next event
        time += std::max(wait, 1.0 / 60) - 1.0 / 60;
        frame();
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        shown = tip && tip->Active && !tip->Hidden;
    }
    EXPECT_TRUE(shown) << "no frame drawn after the rest showed the tooltip";
    EXPECT_LT(time - rested_at, 1.0) << "the tooltip came late";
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
    static ImVec2 centre(const PaintTrace::Item& i) {
        return ImVec2(float(i.x0 + i.x1) / 2, float(i.y0 + i.y1) / 2);
    }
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

int alpha_of(const ImDrawVert& v) {
    return int(v.col >> IM_COL32_A_SHIFT & 0xFF);
}

}  // namespace

// While converting, the Convert button is a disabled one (everything on it
// at 0.42 of its enabled opacity) that keeps the glows of the enabled one,
// and turns a bare quarter arc where its icon was.
TEST_F(TracedConverterFrames, TheConvertButtonWhileConvertingIsDimmedKeepsItsGlowAndTurnsABareArc) {
    const Rect form = columns().form;
    struct Look {
        int inside = 0;       // the strongest vertex on the button
        int vertices = 0;     // on and around it
        int arc_sectors = 0;  // of twelve around the leading mark's centre
    };
    auto look = [&](const char* label, bool converting, const char* link, float glow) {
        SCOPED_TRACE(label);
        app.settings.animation_speed = "off";
        app.settings.accent_glow = glow;
        app.theme = theme_from_settings(app.settings);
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
        ImRect inner = button, around = button;
        inner.Expand(-4);
        around.Expand(ImVec2(14, 0));
        for (const ImDrawVert& v :
             drawn_vertices([&](const ImDrawVert& v) { return around.Contains(v.pos); })) {
            ++out.vertices;
            if (inner.Contains(v.pos)) out.inside = std::max(out.inside, alpha_of(v));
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
    const char* link = "https://youtu.be/abc";
    const Look enabled = look("Convert 1 link", false, link, 45),
               enabled_dull = look("Convert 1 link", false, link, 0);
    const Look busy = look("Converting\u2026", true, "", 45),
               busy_dull = look("Converting\u2026", true, "", 0);
    const Look disabled = look("Convert", false, "", 45);
    EXPECT_GE(enabled.inside, 250);
    EXPECT_NEAR(busy.inside, 0.42 * 255, 3);
    EXPECT_EQ(busy.inside, disabled.inside);
    // The glows are shapes of their own: the busy button paints as many as
    // the enabled one.
    EXPECT_GT(enabled.vertices, enabled_dull.vertices);
    EXPECT_EQ(busy.vertices - busy_dull.vertices, enabled.vertices - enabled_dull.vertices);
    // A quarter turn (with its stroke's ends) meets at most four of twelve
    // sectors; a ring under it would meet all of them.
    EXPECT_GE(busy.arc_sectors, 2);
    EXPECT_LE(busy.arc_sectors, 4);
}

// The link box keeps the keyboard through Ctrl+Return; links a failed
// submission gives back show in it while it has the keyboard, ahead of
// what was typed since, and typing goes on after them.
TEST_F(TracedConverterFrames, TheLinkBoxKeepsTheKeyboardAndTakesUpLinksGivenBack) {
    const auto hint = painted("Paste one link per line\u2026");
    ASSERT_TRUE(hint);
    click(centre(*hint));
    frame({toolkit::RawEvent::text_event("https://youtu.be/abc")});
    const toolkit::Modifiers ctrl{.ctrl = true, .command = true};
    frame({toolkit::RawEvent::key_event(toolkit::Key::Enter, true, ctrl),
           toolkit::RawEvent::key_event(toolkit::Key::Enter, false, {})});
    frames(2);
    ASSERT_EQ(app.converter.link_text, "");
    bool submitted = false;
    for (const auto& r : take_sent()) submitted |= r.path == "/api/convert";
    EXPECT_TRUE(submitted);
    // Its reply answers the oldest submission still waiting: taken up before
    // the refusal below, so that the refusal meets the one it is for.
    if (!app.converter.pending_submissions.empty()) apply_until(replies::ConvertStart{});
    ASSERT_TRUE(app.converter.pending_submissions.empty());
    frame({toolkit::RawEvent::text_event("typed")});
    frames(2);
    EXPECT_EQ(app.converter.link_text, "typed");

    // A refusal of a submission still waiting, while the box has the keyboard.
    app.converter.pending_submissions.push_back(PendingSubmission{{"https://youtu.be/def"}, "mp3", true});
    RouterReply refused;
    refused.record = replies::ConvertStart{};
    refused.status = 400;
    refused.body = hm::core::Json{{"error", "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."}};
    handle_converter_response(app, refused);
    frames(3);
    frame({toolkit::RawEvent::text_event("!")});
    frames(2);
    EXPECT_EQ(app.converter.link_text, "https://youtu.be/def\ntyped!");
}

TEST_F(TracedConverterFrames, TheOpenCardsActionsFitOneRowAtTheWindowsSize) {
    // An audio download offers Add to library, both Resolve sends, the file
    // manager and Delete, their icons and labels in one row at this size.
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

// At the window's size the open card's actions keep their icons, each just
// before its whole label, all inside the card, Delete at the right end.
TEST_F(TracedConverterFrames, TheOpenCardsActionsKeepTheirIconsAndLabels) {
    app.converter.file_format = "mp3";  // so a WAV download offers "Convert to MP3"
    click(name(0));
    frames(10);
    ASSERT_EQ(app.converter.expanded_download, "Door slam.wav");
    const PaintTrace t = PaintTrace::read(trace_path);
    const ImRect c = card(0);
    const float actions_top = c.Min.y + 58 + 46 + 8 + 52 + 12 - 2;
    struct Case {
        const char* label;
        const char* icon;
    } cases[] = {{"Add to library", "plus"}, {"Add to Resolve", "download"},     {"Add & Auto-Align", "wand"},
                 {"Convert to MP3", "loop"}, {"Show in file manager", "folder"}, {"Delete", "trash"}};
    std::optional<PaintTrace::Item> label;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        label.reset();
        for (const auto& i : t.all(k.label))
            if (i.y0 > actions_top) label = i;
        ASSERT_TRUE(label);
        EXPECT_GE(label->x0, c.Min.x + 12);
        EXPECT_LE(label->x1, c.Max.x - 12);
        bool icon_before = false;
        for (const auto& i : t.all(k.icon, true))
            icon_before |= i.y0 > actions_top && std::abs(i.centre().y - label->centre().y) <= 2 &&
                           i.x1 <= label->x0 && label->x0 - i.x1 <= 8;
        EXPECT_TRUE(icon_before);
    }
    // Delete, the last, closes its line at the card's inner right edge.
    EXPECT_GE(label->x1, c.Max.x - 12 - 12);
}

// While files hover over the window the overlay says where they go: into
// the converter on its page, into the library elsewhere.
TEST_F(TracedConverterFrames, TheDropOverlaySaysWhereHoveredFilesGo) {
    struct Case {
        View view;
        const char* icon;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {View{View::Kind::Converter}, "wand", "Drop to convert",
         "Audio or video files become Resolve-ready audio"},
        {View::all(), "download", "Drop to import", "Release your MP3 files anywhere in Hollowmere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        app.view = c.view;
        for (int i = 0; i < 3; ++i) {
            toolkit::RawInput in;
            in.time = (time += 1.0 / 60);
            in.focused = true;
            in.hovered_files = {"/m/take.mov"};
            toolkit::run_headless_frame(app, ui, in, 1400, 900);
        }
        const PaintTrace t = PaintTrace::read(trace_path);
        EXPECT_TRUE(t.first(c.title));
        EXPECT_TRUE(t.first(c.subtitle));
        const Case& other = &c == &cases[0] ? cases[1] : cases[0];
        EXPECT_FALSE(t.first(other.title));
        // The icon stands on the card's tile, centred over the window's middle.
        bool on_tile = false;
        for (const auto& i : t.all(c.icon, true))
            on_tile |= std::abs(i.centre().x - 700) <= 4 && std::abs(i.centre().y - 419) <= 6;
        EXPECT_TRUE(on_tile);
    }
    frames(3);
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
        const bool said =
            app.status_line &&
            app.status_line->text == "Could not open the file dialog: neither zenity nor kdialog was found";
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
