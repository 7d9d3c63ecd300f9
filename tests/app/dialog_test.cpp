// The confirmation dialog's layer and the confirmed actions it hands on.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell/window_alert.h"
#include "tests/app/app_frame_fixture.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::core::Json;
using namespace std::chrono_literals;

namespace {

class Dialog : public AppFrames {
protected:
    void open(ConfirmAction action) {
        app.confirm_dialog =
            new_confirm_dialog("Delete sound?", "“Door” will be removed.", "Delete Sound", action);
    }
    // Waits for an alert another thread shows (a guard, not a budget).
    static bool wait_until_alert() {
        for (int i = 0; i < 3000 && !window_alert_showing(); ++i) std::this_thread::sleep_for(10ms);
        return window_alert_showing();
    }
    // The rest rectangle of the open dialog in a 1400 × 900 window.
    ImRect card() {
        DialogGeometry g = dialog_geometry(*app.confirm_dialog, 1400);
        return ImRect(700 - g.width / 2, 450 - g.height / 2, 700 + g.width / 2, 450 + g.height / 2);
    }
    // The sound a request's reply names, 0 for a kind that names none.
    static int64_t named_sound(const ReplyRecord& kind) {
        return std::visit(
            [](const auto& k) -> int64_t {
                if constexpr (requires { k.sound_id; })
                    return k.sound_id;
                else
                    return 0;
            },
            kind);
    }
};

}  // namespace

TEST_F(Dialog, SizeFollowsTheWindowAndTheTexts) {
    frame();
    ConfirmDialog bare = new_confirm_dialog("Apply trim?", "", "Apply trim", NormalizeAll{});
    struct Case {
        float window;
        float width;
    } cases[] = {{440, 392}, {467, 419}, {468, 420}, {1400, 420}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(dialog_geometry(bare, c.window).width, c.width) << c.window;
    EXPECT_FLOAT_EQ(dialog_geometry(bare, 1400).height, 152);  // content 44 + 108
    ConfirmDialog wordy = bare;
    wordy.message = std::string(60, 'x') + " " + std::string(60, 'y') + " " + std::string(60, 'z');
    EXPECT_GT(dialog_geometry(wordy, 1400).height, 152);
}

TEST_F(Dialog, EachConfirmedActionSendsItsRequestOnce) {
    struct Case {
        ConfirmAction action;
        const char* method;
        const char* path;
        Json body;
        ReplyRecord kind;
    } cases[] = {
        {DeleteSound{42}, "DELETE", "/api/sounds/42", nullptr, replies::SoundDelete{42}},
        {ApplyTrim{7, 1.5, 3.25}, "POST", "/api/sounds/trim",
         Json::parse(R"({"id":7,"startTime":1.5,"endTime":3.25})"), replies::SoundTrim{7}},
        {ApplyTrim{7, std::numeric_limits<double>::infinity(), std::nan("")}, "POST", "/api/sounds/trim",
         Json::parse(R"({"id":7,"startTime":null,"endTime":null})"), replies::SoundTrim{7}},
        {DeleteDownloads{{"b.mp3", "a.wav"}}, "DELETE", "/api/downloads",
         Json::parse(R"({"names":["b.mp3","a.wav"]})"), replies::DownloadDelete{}},
        {NormalizeAll{}, "POST", "/api/sounds/normalize", Json::object(), replies::NormalizeLibrary{}},
    };
    for (auto& c : cases) {
        app.converter.selected_downloads = {"a.wav", "b.mp3"};
        app.converter.selection_mode = true;
        open(c.action);
        carry_out_dialog_choice(app, DialogChoice::Confirm, c.action);
        carry_out_dialog_choice(app, DialogChoice::Confirm, c.action);  // the busy dialog sends nothing more
        auto sent = take_sent();
        ASSERT_EQ(sent.size(), 1u) << c.path;
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].path, c.path);
        EXPECT_EQ(sent[0].body.dump(), c.body.dump()) << c.path;
        EXPECT_EQ(sent[0].kind.index(), c.kind.index()) << c.path;
        EXPECT_EQ(named_sound(sent[0].kind), named_sound(c.kind)) << c.path;
        ASSERT_TRUE(app.confirm_dialog);
        EXPECT_TRUE(app.confirm_dialog->busy);
        bool downloads = std::holds_alternative<DeleteDownloads>(c.action);
        EXPECT_EQ(app.converter.selected_downloads.empty(), downloads);
        EXPECT_EQ(app.converter.selection_mode, !downloads);
        EXPECT_EQ(app.settings_page.normalizing, std::holds_alternative<NormalizeAll>(c.action));
        app.settings_page.normalizing = false;
    }
}

TEST_F(Dialog, ReplaceClosesAtOnceAndCancelSendsNothing) {
    open(ReplaceLibrary{root + "/missing.zip"});
    carry_out_dialog_choice(app, DialogChoice::Confirm, ReplaceLibrary{root + "/missing.zip"});
    EXPECT_FALSE(app.confirm_dialog);
    // Busy at once; an archive that cannot be read is refused by its check,
    // before any import starts.
    EXPECT_TRUE(app.settings_page.importing_archive);
    ASSERT_NO_FATAL_FAILURE(apply_until(replies::ArchiveChecked{}));
    ASSERT_TRUE(app.settings_page.library_tools_notice);
    EXPECT_EQ(app.settings_page.library_tools_notice->kind, ToastKind::Error);
    EXPECT_FALSE(app.settings_page.importing_archive);
    open(DeleteSound{3});
    carry_out_dialog_choice(app, DialogChoice::Undecided, DeleteSound{3});
    EXPECT_TRUE(app.confirm_dialog);
    carry_out_dialog_choice(app, DialogChoice::Cancel, DeleteSound{3});
    EXPECT_FALSE(app.confirm_dialog);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(Dialog, PointerDecidesAndABusyDialogHoldsUntilItsReply) {
    frame();
    open(DeleteSound{5});
    frames(40);
    ImRect c = card();
    click(ImVec2(c.Min.x + 10, c.Min.y + 10));  // on the card, no button
    EXPECT_TRUE(app.confirm_dialog);
    click(ImVec2(120, 450));  // backdrop, away from the window buttons
    EXPECT_FALSE(app.confirm_dialog);

    open(DeleteSound{5});
    frames(40);
    c = card();
    ButtonSpec confirm{.label = "Delete Sound"};
    float cw = std::max(button_size(confirm), 84.0f);
    // Replies are held back, so the dialog stays busy while we try again.
    auto held = std::make_shared<ReplyChannel>();
    auto live = app.backend.reply_tx;
    app.backend.reply_tx = held;
    click(ImVec2(c.Max.x - 20 - cw / 2, c.Max.y - 32));
    ASSERT_TRUE(app.confirm_dialog);
    EXPECT_TRUE(app.confirm_dialog->busy);
    click(ImVec2(c.Max.x - 20 - cw / 2, c.Max.y - 32));
    click(ImVec2(120, 450));    // a busy dialog ignores the backdrop
    key(toolkit::Key::Escape);  // and Escape
    EXPECT_TRUE(app.confirm_dialog);
    auto sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/sounds/5");
    app.backend.reply_tx = live;
    auto r = held->receive_for(10.0);
    ASSERT_TRUE(r);
    handle_response(app, std::move(*r));  // 404: the sound is not there
    EXPECT_FALSE(app.confirm_dialog);
    take_sent();  // the categories and collections it reloads

    open(DeleteSound{6});
    frames(40);
    c = card();
    ButtonSpec cancel{.label = "Cancel"};
    float kw = std::max(button_size(cancel), 76.0f);
    click(ImVec2(c.Max.x - 20 - cw - 8 - kw / 2, c.Max.y - 32));
    EXPECT_FALSE(app.confirm_dialog);
    EXPECT_TRUE(take_sent().empty());
}

// An alert shown from another thread (the tools check) is drawn over
// everything, the confirmation included, holds its caller until it is
// dismissed, and takes the keys meanwhile: a click beside it does nothing,
// Escape dismisses the alert and not the confirmation under it; the next
// alert waits for its turn and goes with its OK button.
TEST_F(Dialog, AnAlertHoldsItsCallerUntilItIsDismissedAndTakesTheKeysMeanwhile) {
    frame();
    open(DeleteSound{5});
    std::atomic<int> returned{0};
    std::thread caller([&] {
        show_window_alert("Missing Dependencies", "Hollowmere requires:\n\n  • yt-dlp");
        returned = 1;
        show_window_alert("Second", "Another");
        returned = 2;
    });
    ASSERT_TRUE(wait_until_alert());
    frames(40);
    click(ImVec2(120, 450));  // beside the card
    EXPECT_TRUE(window_alert_showing());
    EXPECT_EQ(returned.load(), 0);
    key(toolkit::Key::Escape);
    EXPECT_TRUE(app.confirm_dialog) << "the key went past the alert";
    for (int i = 0; i < 200 && returned.load() < 1; ++i) frames(1), std::this_thread::sleep_for(10ms);
    EXPECT_EQ(returned.load(), 1);

    ASSERT_TRUE(wait_until_alert());
    frames(40);
    ConfirmDialog measured;
    measured.title = "Second";
    measured.message = "Another";
    const DialogGeometry g = dialog_geometry(measured, 1400);
    const ImRect c(700 - g.width / 2, 450 - g.height / 2, 700 + g.width / 2, 450 + g.height / 2);
    const float ok = std::max(button_size(ButtonSpec{.label = "OK"}), 84.0f);
    click(ImVec2(c.Max.x - 20 - ok / 2, c.Max.y - 32));
    caller.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_FALSE(window_alert_showing());
    EXPECT_TRUE(app.confirm_dialog);
}
