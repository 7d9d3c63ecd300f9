// The converter page in the running program, driven by HM_SCRIPT and read
// back from its paint trace: the link box keeps the keyboard through
// Ctrl+Return, and the downloads list stays put under ticks.
#include <fstream>

#include "tests/app/paint_trace_reader.h"
#include "tests/app/program_run.h"

namespace {

using hm::testing::PaintTrace;

constexpr const char* kLinksHint = "Paste one link per line\u2026";

class ConverterRun : public hm::testing::ProgramRun {
protected:
    // The converter page after `script` (steps joined by ";"), as its last
    // frame painted it; the script starts once the page shows `ready`.
    PaintTrace run_page(const std::string& script, const std::string& ready = kLinksHint) {
        const std::string trace = dir + "/trace-" + std::to_string(++traces) + ".txt";
        auto o = run({"HM_SCENE=converter", "HM_PAINT_TRACE=" + trace,
                      "HM_SCRIPT=until " + ready + ";wait 20;" + script + ";wait 20"});
        EXPECT_EQ(o.status, 0) << o.err;
        return PaintTrace::read(trace);
    }
    static std::string at(const PaintTrace::Item& item) {
        const auto c = item.centre();
        return std::to_string(c.x) + "," + std::to_string(c.y);
    }
    int traces = 0;
};

}  // namespace

// After "Paste at least one link to begin." and after a submission, what the
// user types next goes into the box, which still has the keyboard.
TEST_F(ConverterRun, TypingAfterCtrlReturnLandsInTheLinkBox) {
    const PaintTrace start = run_page("wait 1");
    const auto box = start.first(kLinksHint);
    ASSERT_TRUE(box) << "no link box painted";
    const std::string click_box = "click " + at(*box);

    const PaintTrace nothing = run_page(click_box + ";key cmd+Return;type typed");
    EXPECT_TRUE(nothing.first("Paste at least one link to begin."));
    const auto typed = nothing.first("typed");
    ASSERT_TRUE(typed) << "the typed text went nowhere";
    ASSERT_TRUE(nothing.focus);
    EXPECT_TRUE(nothing.focus->contains(typed->centre()));

    const PaintTrace sent =
        run_page(click_box + ";type https://youtu.be/abc;key cmd+Return;wait 10;type after");
    // The link went to the queue, the box was emptied and kept the keyboard.
    EXPECT_TRUE(sent.any_text_contains("youtu.be/abc"));
    const auto after = sent.first("after");
    ASSERT_TRUE(after) << "the typed text went nowhere";
    ASSERT_TRUE(sent.focus);
    EXPECT_TRUE(sent.focus->contains(after->centre()));
}

// In selection mode the first tick brings in the bulk bar without moving
// the rows, so a second tick a moment later lands on the row it aims at.
TEST_F(ConverterRun, TwoDownloadsTickedOneAfterTheOtherAreBothSelected) {
    const std::string downloads = home + "/downloads";
    std::filesystem::create_directories(downloads);
    for (const char* name : {"Alpha take.wav", "Beta take.wav"})
        std::ofstream(downloads + "/" + name) << "RIFF";

    const PaintTrace start = run_page("wait 1", "Beta take.wav");
    const auto select = start.first("Select");
    ASSERT_TRUE(select) << "no Select painted";
    const std::string click_select = "click " + at(*select);

    const PaintTrace selecting = run_page(click_select, "Beta take.wav");
    const auto alpha = selecting.first("Alpha take.wav"), beta = selecting.first("Beta take.wav");
    ASSERT_TRUE(alpha && beta);
    const PaintTrace ticked =
        run_page(click_select + ";click " + at(*alpha) + ";click " + at(*beta), "Beta take.wav");
    EXPECT_TRUE(ticked.first("2 selected"));
    for (const auto& before : {*alpha, *beta}) {
        SCOPED_TRACE(before.text);
        const auto now = ticked.first(before.text);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->x0, before.x0);
        EXPECT_EQ(now->y0, before.y0);
        EXPECT_EQ(now->x1, before.x1);
        EXPECT_EQ(now->y1, before.y1);
    }
}
