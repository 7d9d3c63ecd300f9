/*
 * Checks confirmation dialogs as plain data, with no frame drawn: what new_confirm_dialog fills
 * in, and how confirm_delete_sound puts a finished dialog into an optional slot.
 */
#include "app/widgets/dialogs.h"

#include <gtest/gtest.h>

using namespace hm::app;

TEST(ConfirmDialogs, NewDialogsAreDangerousAndIdle) {
    ConfirmDialog d = new_confirm_dialog("T", "M", "Go", NormalizeAll{});
    EXPECT_TRUE(d.danger);
    EXPECT_FALSE(d.busy);
    EXPECT_FALSE(d.shown_at);
    EXPECT_EQ(d.title, "T");
    EXPECT_EQ(d.message, "M");
    EXPECT_EQ(d.confirm_label, "Go");
    EXPECT_TRUE(std::holds_alternative<NormalizeAll>(d.action));
    // The action keeps what it carries.
    const ConfirmDialog trim = new_confirm_dialog("Apply trim?", "", "Apply trim", ApplyTrim{7, 0.5, 2.25});
    ASSERT_TRUE(std::holds_alternative<ApplyTrim>(trim.action));
    EXPECT_EQ(std::get<ApplyTrim>(trim.action).sound_id, 7);
    // Both times are exact in binary, so plain equality is enough.
    EXPECT_EQ(std::get<ApplyTrim>(trim.action).start, 0.5);
    EXPECT_EQ(std::get<ApplyTrim>(trim.action).end, 2.25);
}

TEST(ConfirmDialogs, DeleteSoundQuotesTheNameAndReplacesThePendingDialog) {
    // The slot starts with a different action type, so if the pending dialog were kept, std::get
    // below would throw.
    std::optional<ConfirmDialog> slot =
        new_confirm_dialog("Old", "", "", DeleteDownloads{{"a.mp3", "b.mp3"}});
    confirm_delete_sound(slot, 42, "Door \"slam\"");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->title, "Delete sound?");
    // Quotes inside the name stay as they are, within the added curly pair.
    EXPECT_EQ(slot->message,
              "\u201CDoor \"slam\"\u201D will be removed from your library and deleted from disk. This "
              "cannot be undone.");
    EXPECT_EQ(slot->confirm_label, "Delete Sound");
    EXPECT_EQ(std::get<DeleteSound>(slot->action).sound_id, 42);
}
