// Every page in the smallest window (900 x 600), in each text size
// and each typeface: the page's title and count, the captions
// and values, a whole row of the converter's queue, and the looks' names and
// descriptions read whole, on one line or over two (the paint trace records
// each text as it was drawn, "…" and all).
#include <cmath>

#include "app/converter/converter_page.h"
#include "app/settings_page/looks.h"
#include "tests/app/paint_traced_frames.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::testing::PaintTrace;

namespace {

// 900 x 600 in points: the large text size zooms by 15.5 / 14, the compact
// one by 13 / 14.
struct Size {
    const char* font_size;
    float w, h;
};
constexpr Size kSizes[] = {{"default", 900, 600}, {"large", 813, 542}, {"compact", 969, 646}};
constexpr const char* kTypefaces[] = {"sf-pro", "rounded", "serif", "compact", "mono"};

std::vector<PaintTrace::Item> texts(const PaintTrace& t) {
    std::vector<PaintTrace::Item> out;
    for (const auto& i : t.items)
        if (!i.icon) out.push_back(i);
    return out;
}

// The text that shows `text` whole: on one line, or its first words on one
// and the rest on the line right below, at the same left edge.
std::optional<PaintTrace::Item> read_whole(const PaintTrace& t, const std::string& text) {
    const auto items = texts(t);
    for (const auto& a : items) {
        if (a.text == text) return a;
        if (text.rfind(a.text + " ", 0) != 0) continue;
        for (const auto& b : items)
            if (b.x0 == a.x0 && b.y0 > a.y0 && b.y0 - a.y1 < 8 && a.text + " " + b.text == text) return a;
    }
    return std::nullopt;
}

std::string cut_ones(const PaintTrace& t, const std::vector<std::string>& wanted) {
    std::string out;
    for (const std::string& text : wanted)
        if (!read_whole(t, text)) out += "\"" + text + "\" ";
    return out;
}

class SmallWindow : public PaintTracedFrames {
protected:
    void SetUp() override {
        PaintTracedFrames::SetUp();
        app.settings_loaded = true;
        app.library.sounds = {sound(1, "Rain on a tin roof"), sound(2, "Door slam"), sound(3, "Wind")};
        app.library.total_count = 3;
        app.library.shown_query = "all";  // the list has answered
        auto& c = app.converter;
        c.downloads_loaded = true;
        DownloadFile rain;
        rain.name = "Βροχή στη στέγη του σπιτιού.mp3";
        rain.path = "/nowhere/" + rain.name;
        rain.format = "mp3";
        rain.size = 4800000;
        rain.bitrate = "192";
        rain.created_at = "2026-12-18T05:04:05+00:00";
        DownloadFile take = rain;
        take.name = "Interview take 3.mp4";
        take.format = "mp4";
        take.bitrate.reset();
        c.downloads = {rain, take};
        c.expanded_download = rain.name;
        ConvertJob job;
        job.id = "a";
        job.url = "/nowhere/clip.wav";
        job.file_name = "clip.wav";
        job.format = "wav";
        job.status = hm::core::JobStatus::Converting;
        job.message = "Converting 40%";
        job.progress = 40;
        c.queue = {job};
    }
    void show(View::Kind page, const Size& size, const char* typeface) {
        app.view = View{page};
        // The settings open at their first section, as its row in the
        // navigation takes them there.
        app.settings_page.scroll_target = "looks";
        app.settings.font_size = size.font_size;
        app.settings.font_family = typeface;
        app.theme = theme_from_settings(app.settings);
        w = size.w, h = size.h;
        for (int i = 0; i < 4; ++i) frame({}, w, h);
    }
    // The wheel turned over `at`, down by `notches` (up when negative).
    void scroll_down(ImVec2 at, float notches = 1) {
        toolkit::RawEvent wheel;
        wheel.type = toolkit::RawEvent::Type::Scroll;
        wheel.scroll = ImVec2(0, -50 * notches);
        frame({toolkit::RawEvent::pointer_moved(at), wheel}, w, h);
        for (int i = 0; i < 3; ++i) frame({}, w, h);
    }
    // What the last frame showed, where.
    std::string shown() const {
        std::string out;
        for (const auto& i : painted().items) out += i.text + " " + std::to_string(i.y0) + ";";
        return out;
    }
    // Where the page scrolls, the wheel over `at` brings it back to its top.
    void scroll_to_top(ImVec2 at) {
        for (std::string last; last != shown();) {
            last = shown();
            scroll_down(at, -3);
        }
    }
    // Which of `wanted` never read whole while the page was scrolled from
    // its top down, a notch at a time over `at`.
    std::string cut_while_scrolling(const std::vector<std::string>& wanted, ImVec2 at) {
        std::vector<bool> seen(wanted.size(), false);
        scroll_to_top(at);
        for (int notch = 0; notch < 60; ++notch) {
            const PaintTrace t = painted();
            bool all = true;
            for (size_t k = 0; k < wanted.size(); ++k) all &= seen[k] = seen[k] || read_whole(t, wanted[k]);
            if (all) break;
            scroll_down(at);
        }
        std::string out;
        for (size_t k = 0; k < wanted.size(); ++k)
            if (!seen[k]) out += "\"" + wanted[k] + "\" ";
        return out;
    }
    void expect_whole(View::Kind page, const std::vector<std::string>& wanted);
    float w = 900, h = 600;
};

}  // namespace

// Each page's words in every size and typeface, read while the page is
// scrolled from its top (each page in a window of its own, as it opens).
void SmallWindow::expect_whole(View::Kind page, const std::vector<std::string>& wanted) {
    for (const Size& size : kSizes)
        for (const char* typeface : kTypefaces) {
            SCOPED_TRACE(std::string(size.font_size) + " text, " + typeface);
            show(page, size, typeface);
            const ImVec2 over((app.content_rect.left + app.content_rect.right) / 2, h - 60);
            EXPECT_EQ(cut_while_scrolling(wanted, over), "");
        }
}

TEST_F(SmallWindow, TheLibrarysTitleCountAndSearchHintReadWhole) {
    expect_whole(View::Kind::All, {"All Sounds", "3 sounds", "Search sounds"});
}

TEST_F(SmallWindow, TheConvertersTitlesCountsCaptionsAndValuesReadWhole) {
    expect_whole(View::Kind::Converter,
                 {"Converter", "2 downloads", "Queue", "Downloads", "Βροχή στη στέγη του σπιτιού.mp3",
                  "FORMAT", "MP3 · 192k", "SIZE", "4.6 MB", "DOWNLOADED", "Dec 18, 2026"});
}

// In each typeface, and in each look (the looks bring their own typeface,
// density and layout) where the cards are narrowest.
TEST_F(SmallWindow, TheLooksNamesAndDescriptionsReadWhole) {
    std::vector<std::string> wanted = {"Settings"};
    for (const Look& look : looks()) {
        wanted.emplace_back(look.name);
        wanted.emplace_back(look.description);
    }
    expect_whole(View::Kind::Settings, wanted);
    // Just wide enough for four cards a row: the narrowest cards there are.
    const Size four_a_row[] = {{"default", 1010, 600}, {"large", 1010, 600}};
    for (const Look& look : looks())
        for (const Size& size : four_a_row) {
            SCOPED_TRACE(std::string(look.name) + ", " + size.font_size + " text");
            look.apply(app.settings);
            show(View::Kind::Settings, size, app.settings.font_family.c_str());
            const ImVec2 over((app.content_rect.left + app.content_rect.right) / 2, h - 60);
            EXPECT_EQ(cut_while_scrolling(wanted, over), "");
        }
}

// However short the form column leaves the queue, it shows its header and a
// whole row: the column scrolls to them.
TEST_F(SmallWindow, TheQueueShowsAWholeRow) {
    for (const Size& size : kSizes)
        for (const char* typeface : {"sf-pro", "mono"}) {
            SCOPED_TRACE(std::string(size.font_size) + " text, " + typeface);
            show(View::Kind::Converter, size, typeface);
            const ImVec2 over(app.content_rect.left + 120, h - 80);
            scroll_to_top(over);
            std::optional<PaintTrace::Item> queue, name, message;
            std::string cut;
            for (int notch = 0; notch < 20 && !(queue && name && message); ++notch) {
                const PaintTrace t = painted();
                queue = read_whole(t, "Queue");
                name = read_whole(t, "clip.wav");
                message = read_whole(t, "Converting 40%");
                cut = cut_ones(t, {"Queue", "clip.wav", "Converting 40%"});
                scroll_down(over);
            }
            ASSERT_TRUE(queue && name && message) << cut;
            // The row lies below the header, and within the window's page.
            EXPECT_GT(name->y0, queue->y1);
            EXPECT_LE(message->y1, app.content_rect.bottom);
        }
}
