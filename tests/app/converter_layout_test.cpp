// The converter page laid out at the window's smallest and usual sizes, in
// both layouts and both text sizes, with and without a notice: no text lies
// over another text or an icon, a download's name keeps enough to be read,
// the queue's panel ends where the downloads panel does, and a notice moves
// nothing of the two columns.
#include "app/converter/converter_layout.h"

#include <cmath>
#include <map>
#include <sstream>

#include "app/converter/converter_page.h"
#include "tests/app/headless_imgui.h"
#include "tests/app/paint_traced_frames.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::testing::PaintTrace;

namespace {

// 900 x 600 at the large text size is 813 x 542 points (zoom 15.5 / 14).
struct Size {
    const char* what;
    float w, h;
    const char* font_size;
};
constexpr Size kSizes[] = {{"1400x900", 1400, 900, "default"},
                           {"900x600", 900, 600, "default"},
                           {"1400x900 large", 1265, 813, "large"},
                           {"900x600 large", 813, 542, "large"}};

class ConverterLayout : public PaintTracedFrames {
protected:
    void SetUp() override {
        PaintTracedFrames::SetUp();
        app.settings_loaded = true;
        app.view = View{View::Kind::Converter};
        auto& c = app.converter;
        c.downloads_loaded = true;
        c.downloads = {download("meadow ambience with distant birds and wind.mp3", "mp3"),
                       download("Door slam.wav", "wav"), download("Interview take 3 full length.mp4", "mp4")};
    }
    static DownloadFile download(const char* name, const char* format) {
        DownloadFile d;
        d.name = name;
        d.path = std::string("/nowhere/") + name;
        d.format = format;
        d.size = 4800000;
        d.created_at = "2026-01-02T03:04:05+00:00";
        return d;
    }
    static ConvertJob job(const char* id, const char* url, const char* status, const char* message) {
        ConvertJob j;
        j.id = id;
        j.url = url;
        j.format = "mp3";
        j.status = hm::core::read_job_status(status).value();
        j.message = message;
        j.progress = 40;
        return j;
    }
    void look(bool floating, const Size& size, bool compact = false) {
        app.settings.layout_style = floating ? "floating" : "classic";
        app.settings.font_size = size.font_size;
        app.settings.header_style = compact ? "compact" : "large";
        app.theme = theme_from_settings(app.settings);
        w = size.w, h = size.h;
        show();
    }
    void show() {
        for (int i = 0; i < 4; ++i) frame({}, w, h);
    }
    // The page's items of the last frame (the sidebar's are left of it).
    std::vector<PaintTrace::Item> page_items() const {
        std::vector<PaintTrace::Item> out;
        for (const auto& i : painted().items)
            if (i.x0 >= app.content_rect.left - 1) out.push_back(i);
        return out;
    }
    // Every pair of a text and another text or an icon that lie over each other.
    std::string overlaps() const { return hm::testing::overlapping_texts(page_items()); }
    float w = 1400, h = 900;
};

std::string where(bool floating, const Size& s, const char* notice) {
    return std::string(floating ? "floating " : "classic ") + s.what + (notice ? " with a notice" : "");
}

}  // namespace

TEST_F(ConverterLayout, NoTextLiesOverAnotherOrAnIconAtAnySize) {
    const char* notices[] = {
        nullptr, "Skipped 1 unsupported link.",
        "Unsupported URL(s). Use YouTube, TikTok, or Instagram links. The whole of this "
        "notice is longer than any header holds on one line, and it goes on for a while."};
    for (bool floating : {true, false})
        for (const Size& size : kSizes)
            for (const char* notice : notices)
                for (bool queued : {false, true}) {
                    SCOPED_TRACE(where(floating, size, notice) + (queued ? ", queued" : ""));
                    app.converter.notice.reset();
                    if (notice) app.converter.notice = Toast{ToastKind::Info, notice};
                    app.converter.queue.clear();
                    if (queued)
                        app.converter.queue = {
                            job("a", "https://youtu.be/abcdefghijk", "downloading", "Downloading 40%"),
                            job("err-1", "https://www.tiktok.com/@someone/video/1234567890", "error",
                                "Could not download: the post is private. Use sign-ins from a browser.")};
                    look(floating, size);
                    EXPECT_EQ(overlaps(), "");
                    if (notice) {
                        // The notice's words are there (cut where the header holds no more).
                        const auto items = page_items();
                        bool shown = false;
                        for (const auto& i : items) shown |= !i.icon && i.text.rfind("Skipped", 0) == 0;
                        for (const auto& i : items)
                            shown |= !i.icon && i.text.rfind("Unsupported URL", 0) == 0;
                        EXPECT_TRUE(shown);
                    }
                }
}

// A cut name keeps some ten letters: the inline Resolve sends, the badge and
// the chevron give way first. (A page too narrow for two columns has the
// downloads under the queue: the wheel brings them up.)
TEST_F(ConverterLayout, ADownloadsNameKeepsEnoughToBeRead) {
    for (bool floating : {true, false})
        for (const Size& size : kSizes) {
            SCOPED_TRACE(where(floating, size, nullptr));
            look(floating, size);
            bool found = false;
            for (int notch = 0; notch < 20 && !found; ++notch) {
                for (const auto& i : painted().items)
                    if (!i.icon && i.text.rfind("meadow", 0) == 0) {
                        found = true;
                        EXPECT_GE(i.text.size(), std::string("meadow ambi").size()) << i.text;
                    }
                toolkit::RawEvent wheel;
                wheel.type = toolkit::RawEvent::Type::Scroll;
                wheel.scroll = ImVec2(0, -50);
                const ImVec2 over((app.content_rect.left + app.content_rect.right) / 2, h - 60);
                frame({toolkit::RawEvent::pointer_moved(over), wheel}, w, h);
                show();
            }
            EXPECT_TRUE(found);
        }
}

// Floating: the form column is 40 % of the page (320 to 400 points) and ends
// the page's inset above its bottom, like the downloads panel; classic: both
// run to the page's bottom.
TEST(ConverterColumns, TheLeftColumnIsFortyPercentAndBothStopAtTheInset) {
    struct Case {
        const char* what;
        Rect page;
        bool floating;
        float form_width, form_bottom, panel_bottom;
    } cases[] = {
        {"floating 1400", {244, 10, 1390, 890}, true, 400, 870, 870},
        {"floating 900", {244, 10, 890, 590}, true, 320, 570, 570},
        {"floating 1000", {244, 10, 990, 590}, true, 320, 570, 570},
        {"floating 1060", {244, 10, 1090, 590}, true, 338.4f, 570, 570},
        {"classic 1400", {224, 0, 1400, 900}, false, 400, 900, 900},
        {"classic 1000", {224, 0, 1000, 600}, false, 320, 600, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConverterColumns cols = converter_columns(c.page, c.page, 92, c.floating, 1.0f);
        EXPECT_NEAR(cols.form.right - cols.form.left, c.form_width, 0.01);
        EXPECT_FLOAT_EQ(cols.form.left, c.page.left + (c.floating ? 20 : 0));
        EXPECT_FLOAT_EQ(cols.form.bottom, c.form_bottom);
        EXPECT_FLOAT_EQ(cols.panel.bottom, c.panel_bottom);
        EXPECT_FLOAT_EQ(cols.form.top, c.page.top + 92 + (c.floating ? 0 : 12));
        EXPECT_FLOAT_EQ(cols.panel.top, cols.form.top);
        EXPECT_FLOAT_EQ(cols.panel.left, cols.form.right + (c.floating ? 14 : 0));
        EXPECT_FLOAT_EQ(cols.panel.right, c.page.right - (c.floating ? 20 : 0));
    }
}

// A notice comes and goes without moving anything of the columns: every text
// and icon below the header stays where it was, in every layout and header.
TEST_F(ConverterLayout, ANoticeMovesNothingBelowTheHeader) {
    app.converter.queue = {job("a", "https://youtu.be/abcdefghijk", "downloading", "Downloading 40%")};
    for (bool floating : {true, false})
        for (bool compact : {false, true})
            for (const Size& size : {kSizes[0], kSizes[1]}) {
                SCOPED_TRACE(where(floating, size, nullptr) + (compact ? " compact" : ""));
                app.converter.notice.reset();
                look(floating, size, compact);
                const float below = app.content_rect.top + (compact ? 58 : 92);
                auto rects = [&] {
                    std::multimap<std::string, std::array<int, 4>> out;
                    for (const auto& i : page_items())
                        if (i.y0 >= below)
                            out.insert({(i.icon ? "icon " : "") + i.text, {i.x0, i.y0, i.x1, i.y1}});
                    return out;
                };
                const auto before = rects();
                ASSERT_FALSE(before.empty());
                for (const char* text :
                     {"Skipped 1 unsupported link.",
                      "Conversion could not be started. Check your connection and try again. "
                      "Conversion could not be started."}) {
                    app.converter.notice = Toast{ToastKind::Error, text};
                    show();
                    EXPECT_EQ(rects(), before) << text;
                    // The notice itself lies in the header.
                    for (const auto& i : page_items())
                        if (!i.icon && i.text.rfind(std::string(text).substr(0, 8), 0) == 0) {
                            EXPECT_LT(i.y1, below);
                        }
                }
            }
}

TEST(ConverterNotice, OneLineTakesTheSubtitlesPlaceLongerOnesTheHeader) {
    HeadlessImGui imgui;
    const Rect page{244, 10, 1390, 890};
    const NoticePlace short_one =
        converter_notice_place(page, 92, false, 264, 1370, "Skipped 1 unsupported link.");
    EXPECT_FALSE(short_one.covers_header);
    EXPECT_FLOAT_EQ(short_one.box.Min.y, 10 + 54);
    EXPECT_LE(short_one.box.Max.y, 10 + 91);
    EXPECT_EQ(short_one.shown, "Skipped 1 unsupported link.");
    // Compact: no room under the title; the notice lies over the header.
    const NoticePlace compact =
        converter_notice_place(page, 58, true, 264, 1370, "Skipped 1 unsupported link.");
    EXPECT_TRUE(compact.covers_header);
    EXPECT_GE(compact.box.Min.y, 10);
    EXPECT_LE(compact.box.Max.y, 10 + 58);
    // Too long for the header: cut, ending in the ellipsis.
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "Conversion could not be started. ";
    const NoticePlace cut = converter_notice_place(page, 92, false, 264, 700, long_text);
    EXPECT_TRUE(cut.covers_header);
    EXPECT_LE(cut.box.Max.y, 10 + 92);
    EXPECT_GE(cut.box.Min.y, 10);
    ASSERT_GE(cut.shown.size(), 3u);
    EXPECT_EQ(cut.shown.substr(cut.shown.size() - 3), "\u2026");
    EXPECT_EQ(long_text.rfind(cut.shown.substr(0, cut.shown.size() - 3), 0), 0u);
}
