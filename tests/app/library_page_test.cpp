// The library page's rules without a window: grid and list geometry, the
// precedence of the body's states, the toolbar's sizes, and the list state
// across replies; then headless frames for the input of a card.
#include "app/library/library_page.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/cursor.h"
#include "app/toolkit/fonts.h"
#include "app_library_fixture.h"
#include "core/db/library.h"
#include "tests/app/headless_imgui.h"

using namespace hm::app;
using hm::core::Json;

namespace {

// An App over a temporary library, with the requests it sends recorded.
class LibraryState : public hm::app::testing::AppOnLibrary {
protected:
    RouterReply list_reply(uint64_t generation, const std::vector<int64_t>& ids) {
        Json sounds = Json::array();
        for (int64_t id : ids)
            sounds.push_back({{"id", id},
                              {"name", std::string("s").append(std::to_string(id))},
                              {"filepath", "p"},
                              {"category", "c"}});
        RouterReply r;
        r.record = replies::SoundList{generation};
        r.status = 200;
        r.body = {{"sounds", sounds}, {"total", ids.size()}};
        decode_reply(r);
        return r;
    }
};

}  // namespace

TEST(LibraryGeometry, GridColumnsAtTheirEdges) {
    Theme theme = theme_from_settings(default_settings());  // density 1, cards 190
    struct Case {
        float width;
        size_t count;
        size_t columns;
        float card_width;
        size_t rows;
    } cases[] = {
        {433, 3, 1, 393, 3},                         // one card fits
        {434, 3, 2, 190, 2},                         // the second column appears exactly here
        {900, 9, 4, 204.5f, 3}, {100, 1, 1, 60, 1},  // too narrow for one card: still one column
        {900, 0, 4, 204.5f, 0},
    };
    for (const Case& c : cases) {
        GridGeometry g = grid_geometry(theme, true, c.width, c.count);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_FLOAT_EQ(g.card_width, c.card_width) << c.width;
        EXPECT_EQ(g.rows, c.rows) << c.width;
        float want = 20 + 6 + float(c.rows) * 154 + (c.rows ? 14 * float(c.rows - 1) : 0.0f);
        EXPECT_FLOAT_EQ(g.content_height, want) << c.width;
    }
    EXPECT_FLOAT_EQ(grid_geometry(theme, false, 900, 1).card_height, 136);
}

TEST(LibraryGeometry, ListColumnsAndRowHeight) {
    const ImRect narrow(0, 0, 439, 52), wide(0, 0, 440, 52);
    EXPECT_FALSE(list_shows_waveform(439));
    EXPECT_TRUE(list_shows_waveform(440));
    RowLayout a = list_row_layout(true, narrow, list_shows_waveform(439));
    EXPECT_FALSE(a.waveform);
    EXPECT_FLOAT_EQ(a.name.Max.x, 439 - 18 - 122);
    RowLayout b = list_row_layout(true, wide, list_shows_waveform(440));
    ASSERT_TRUE(b.waveform);
    EXPECT_FLOAT_EQ(b.waveform->GetWidth(), 118);
    EXPECT_FLOAT_EQ(b.name.Max.x, 440 - 18 - 252);
    AppSettings s = default_settings();
    s.density = "compact";
    Theme t = theme_from_settings(s);
    EXPECT_GE(list_row_height(t), 40);
}

TEST_F(LibraryState, BodyStatePrecedence) {
    struct Case {
        bool loading;
        bool error;
        bool sounds;
        const char* mode;
        BodyState want;
    } cases[] = {
        {true, false, false, "grid", BodyState::Skeleton},
        {true, true, false, "grid", BodyState::Skeleton},  // loading with nothing to show wins
        {true, false, true, "grid", BodyState::Grid},      // a reload keeps the old sounds on screen
        {false, true, true, "grid", BodyState::Error},     // an error hides a loaded list
        {false, false, false, "list", BodyState::Empty},
        {false, false, true, "list", BodyState::List},
    };
    for (const Case& c : cases) {
        app.library.list_loading = c.loading;
        app.library.library_error = c.error ? std::optional<std::string>("x") : std::nullopt;
        app.library.sounds.assign(c.sounds ? 1 : 0, Sound{});
        app.settings.view_mode = c.mode;
        EXPECT_EQ(body_state(app), c.want) << c.loading << c.error << c.sounds << c.mode;
    }
}

TEST_F(LibraryState, EmptyStatesByFilterAndView) {
    app.library.search_text = "   ";
    EXPECT_FALSE(filters_active(app));
    EXPECT_EQ(empty_choice(app).title, "Your library is empty");
    app.library.search_text = "  door ";
    EXPECT_EQ(empty_choice(app).text, "Nothing matches “door”. Try a broader search or clear the filters.");
    app.library.search_text.clear();
    app.library.duration_filter = *hm::core::find_duration_filter("under_1s");
    EXPECT_EQ(empty_choice(app).action, EmptyChoice::Action::ClearFilters);
    app.library.duration_filter = hm::core::kAnyLength;
    app.view = View{View::Kind::Favorites, 0};
    EXPECT_EQ(empty_choice(app).button, "Browse all sounds");
    app.view = View::collection(3);
    EXPECT_EQ(empty_choice(app).title, "This collection is empty");
}

TEST_F(LibraryState, ToolbarHeightsAndWidths) {
    struct Case {
        const char* header;
        const char* search;
        const char* duration;
        float want;
    } cases[] = {
        {"compact", "", "all", 56},
        {"compact", "", "1_5s", 90},
        {"large", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", "all", 108},
        {"large", "    ", "all", 74},  // spaces alone are no filter
        {"large", "rain", "all", 108},
    };
    for (const Case& c : cases) {
        app.settings.header_style = c.header;
        app.library.search_text = c.search;
        app.library.duration_filter = *hm::core::find_duration_filter(c.duration);
        EXPECT_FLOAT_EQ(toolbar_height(app), c.want) << c.header << "|" << c.search << "|" << c.duration;
    }
    EXPECT_FLOAT_EQ(search_field_width(1100, 900, 20), 220);
    EXPECT_FLOAT_EQ(search_field_width(1101, 900, 20), 260);
    EXPECT_FLOAT_EQ(search_field_width(1101, 300, 20), 120);
    // Typed text runs from 33 to 30 inside the field, up to the clear
    // button; the hint stops 6 before the shortcut badge (at least 26 wide).
    const struct {
        bool text;
        float badge_text, edit_right;
        std::optional<float> clear_left, badge_left;
    } parts[] = {{true, 40, 290, 290, {}}, {false, 40, 256, {}, 262}, {false, 10, 280, {}, 286}};
    for (const auto& p : parts) {
        const SearchFieldParts f = search_field_parts(ImRect(100, 10, 320, 42), p.text, p.badge_text);
        EXPECT_FLOAT_EQ(f.edit.Min.x, 133);
        EXPECT_FLOAT_EQ(f.edit.Max.x, p.edit_right) << p.text << " " << p.badge_text;
        EXPECT_FLOAT_EQ(f.edit.GetCenter().y, 26);
        EXPECT_EQ(f.clear.has_value(), p.clear_left.has_value());
        if (f.clear) {
            EXPECT_FLOAT_EQ(f.clear->Min.x, *p.clear_left);
        }
        EXPECT_EQ(f.badge.has_value(), p.badge_left.has_value());
        if (f.badge) {
            EXPECT_FLOAT_EQ(f.badge->Min.x, *p.badge_left) << p.badge_text;
        }
    }
    app.view = View{View::Kind::Recent, 0};
    EXPECT_EQ(sort_label(app.view, "date_desc"), "Recently played");
    EXPECT_EQ(sort_label(View::all(), "bogus"), "Newest");
    EXPECT_EQ(sort_label(app.view, "bogus"), "Newest");  // in Recents too
    app.library.total_count = 1;
    app.library.sounds.assign(1, Sound{});
    EXPECT_EQ(count_text(app), "1 sound");
    app.library.total_count = 7000;
    EXPECT_EQ(count_text(app), "1 of 7000 sounds");
}

TEST_F(LibraryState, SearchTextIsSentAsTyped) {
    struct Case {
        const char* typed;
        bool sent;
    } cases[] = {{"", false}, {" \t ", true}, {" rain", true}};
    for (const Case& c : cases) {
        app.library.search_text = c.typed;
        reload_sounds(app);
        const auto q = last_sent().query;
        ASSERT_EQ(q.count("search"), c.sent ? 1u : 0u) << "[" << c.typed << "]";
        if (c.sent) {
            EXPECT_EQ(q.at("search"), c.typed);
        }
    }
    app.library.search_text = " \t ";
    EXPECT_FALSE(filters_active(app));  // spaces alone are sent, but are no filter
}

// The selection follows its sound through each new list: at its new place,
// on none while a list leaves it out, and back on it when a list has it
// again; never on whatever sound took its old place.
TEST_F(LibraryState, TheSelectionFollowsItsSoundThroughNewLists) {
    struct Case {
        size_t selected;  // in the list 1..8
        std::vector<std::vector<int64_t>> lists;
        std::optional<size_t> at;  // in the last list
    } cases[] = {
        {4, {{9, 8, 7, 6, 5}}, 4},             // sound 5 at the same place
        {7, {{9, 8, 7, 6, 5}}, 1},             // sound 8 moved up
        {0, {{9, 8, 7, 6, 5}}, std::nullopt},  // sound 1 left out: no sound takes its mark
        {1, {{9}, {}, {1, 2, 3}}, 1},          // sound 2 back after lists without it
        {2, {{4, 5}, {2, 3, 4}}, 1},           // sound 3 left out, then back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        app.library.selection = {};
        app.library.list_generation = 1;
        handle_response(app, list_reply(1, {1, 2, 3, 4, 5, 6, 7, 8}));
        app.library.selection.index = c.selected;
        for (const auto& ids : c.lists) handle_response(app, list_reply(1, ids));
        EXPECT_EQ(app.library.selection.index, c.at);
    }
}

// A list that answers another query than the one shown starts at its top;
// the same query read again (after an import, a re-categorisation) keeps
// its place, and so does a list of another query that was dropped.
TEST_F(LibraryState, OnlyAListOfAnotherQueryStartsAtItsTop) {
    struct Step {
        const char* what;
        std::function<void(App&)> change;
        bool from_top;
    } steps[] = {
        {"the first list", [](App&) {}, true},
        {"the same query again", [](App&) {}, false},
        {"a search", [](App& a) { a.library.search_text = "door"; }, true},
        {"the same search again", [](App&) {}, false},
        {"another sort", [](App& a) { a.library.sort_key = "name_asc"; }, true},
        {"a length filter",
         [](App& a) { a.library.duration_filter = *hm::core::find_duration_filter("under_1s"); }, true},
        {"a category", [](App& a) { a.category_filter = "Foley"; }, true},
        {"favourites",
         [](App& a) {
             a.view = View{View::Kind::Favorites, 0};
         },
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(app);
        reload_sounds(app);
        app.library.list_from_top = false;
        handle_response(app, list_reply(app.library.list_generation, {1, 2}));
        EXPECT_EQ(app.library.list_from_top, step.from_top);
    }
    // A search typed and taken back before its list answered: the list that
    // answers is of the query shown, and keeps its place.
    app.library.search_text = "doors";
    reload_sounds(app);
    const uint64_t dropped = app.library.list_generation;
    app.library.search_text = "door";
    reload_sounds(app);
    app.library.list_from_top = false;
    handle_response(app, list_reply(dropped, {3}));
    handle_response(app, list_reply(app.library.list_generation, {1, 2}));
    EXPECT_FALSE(app.library.list_from_top);
}

TEST_F(LibraryState, ADeleteTakesItsSoundOutAndTheTotalDownByOne) {
    app.library.list_generation = 1;
    handle_response(app, list_reply(1, {4, 3, 2, 1}));
    app.library.total_count = 40;     // more matches than loaded
    app.library.selection.index = 1;  // sound 3
    RouterReply del;
    del.record = replies::SoundDelete{4};
    del.status = 200;
    del.body = {{"success", true}};
    handle_response(app, del);
    ASSERT_EQ(app.library.sounds.size(), 3u);
    EXPECT_EQ(app.library.total_count, 39);
    ASSERT_TRUE(app.library.selection.index);
    EXPECT_EQ(app.library.sounds[*app.library.selection.index].id, 3);  // the selection stays on its sound
    del.record = replies::SoundDelete{77};                              // a match that was not loaded
    handle_response(app, del);
    EXPECT_EQ(app.library.sounds.size(), 3u);
    EXPECT_EQ(app.library.total_count, 38);
    del.status = 500;
    del.body = {{"error", "Sound not found"}};
    handle_response(app, del);
    EXPECT_EQ(app.library.total_count, 38);
}

TEST_F(LibraryState, NewArrivalsAreMarkedAgainstAKnownList) {
    // Nothing known yet (the first list after start-up): nothing is marked
    // and the mark waits for the next list.
    reload_sounds_and_categories(app);
    EXPECT_TRUE(app.library.highlight_new_sounds);
    handle_response(app, list_reply(app.library.list_generation, {1, 2}));
    EXPECT_TRUE(app.library.fresh_sounds.empty());
    EXPECT_TRUE(app.library.highlight_new_sounds);

    // A reload before the marked list lands keeps the mark; a superseded
    // reply changes nothing.
    const uint64_t marked = app.library.list_generation + 1;
    reload_sounds_and_categories(app);
    reload_sounds(app);
    handle_response(app, list_reply(marked, {1, 2, 3}));
    EXPECT_TRUE(app.library.fresh_sounds.empty());
    EXPECT_TRUE(app.library.highlight_new_sounds);
    handle_response(app, list_reply(app.library.list_generation, {1, 2, 9}));
    EXPECT_EQ(app.library.fresh_sounds.size(), 1u);
    EXPECT_TRUE(app.library.fresh_sounds.count(9));
    EXPECT_FALSE(app.library.highlight_new_sounds);

    // A plain reload marks nothing.
    reload_sounds(app);
    handle_response(app, list_reply(app.library.list_generation, {1, 2, 9, 10}));
    EXPECT_FALSE(app.library.fresh_sounds.count(10));
}

TEST_F(LibraryState, SidebarKeysAndTitles) {
    EXPECT_EQ(sidebar_active_key(app), "view:All");
    app.view = View::collection(5);
    EXPECT_EQ(sidebar_active_key(app), "collection:5");
    EXPECT_EQ(page_title(app), "Collection");
    app.category_filter = "Foley";
    EXPECT_EQ(sidebar_active_key(app), "category:Foley");
    EXPECT_EQ(page_title(app), "Foley");
    EXPECT_EQ(spaced_title("Ab"), "A\u200AB");
}

TEST(ImportSummary, TitlesAndDetails) {
    auto result = [](const char* status, const char* category, const char* name = "n") {
        FileImportResult r;
        r.status = hm::core::read_import_outcome(status).value();
        r.category = category;
        r.display_name = name;
        return r;
    };
    SummaryText a = import_summary_text(
        {result("imported", "Foley"), result("imported", "Foley"), result("skipped", "")});
    EXPECT_EQ(a.title, "Imported 2 sounds — 2 Foley");
    EXPECT_EQ(a.detail, "1 duplicate was skipped");
    EXPECT_FALSE(a.clean);
    SummaryText b = import_summary_text({result("skipped", "")});
    EXPECT_EQ(b.title, "1 sound is already in Hollowmere");
    SummaryText c = import_summary_text({result("imported", "Uncategorized", "Hum"), result("error", "")});
    EXPECT_EQ(c.detail, "1 couldn’t be auto-categorized (Hum) — assign a category manually · 1 file failed");
    EXPECT_TRUE(import_summary_text({result("imported", "Musical")}).clean);
}

// ---------------------------------------------------------------- headless frames

namespace {

class CardInput : public LibraryState {
protected:
    void SetUp() override {
        LibraryState::SetUp();
        imgui.emplace();
        Sound s;
        s.id = 42;
        s.name = "Door";
        s.filepath = "/tmp/door.mp3";
        s.category = "Foley";
        s.duration = 2;
        app.library.sounds = {s};
    }
    void TearDown() override {
        imgui.reset();
        LibraryState::TearDown();
    }

    void frame(ImVec2 mouse, bool down) {
        imgui->frame("page", mouse, down, [&] {
            app.frame_time = imgui->time;
            if (list)
                sound_list_body(app, ui, 52, true, row, row);
            else
                sound_card(app, ui, card, app.library.sounds[0], 0, 1);
        });
    }
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }

    toolkit::UiContext ui;
    ImRect card{ImRect(100, 100, 300, 254)};
    bool list = false;  // draws the sounds as list rows in `row` instead
    ImRect row{ImRect(0, 100, 800, 152)};
    std::optional<hm::app::testing::HeadlessImGui> imgui;
};

}  // namespace

TEST_F(CardInput, TheHeartWinsOverTheCardBody) {
    frame(ImVec2(200, 150), false);  // hover reveals the heart
    for (int i = 0; i < 20; ++i) frame(ImVec2(200, 150), false);
    click(ImVec2(125, 125));  // the heart's centre
    EXPECT_FALSE(app.library.detail);
    ASSERT_EQ(sent_count(), 1u);
    EXPECT_EQ(last_sent().method, "PATCH");
    EXPECT_EQ(last_sent().body, Json({{"is_favorite", true}}));
    click(ImVec2(150, 230));  // the name line
    ASSERT_TRUE(app.library.detail);
    EXPECT_EQ(app.library.detail->sound.id, 42);
    EXPECT_EQ(*app.library.selection.index, 0u);
}

TEST_F(CardInput, ADragArmsTheDragOutAndIsNoClick) {
    frame(ImVec2(150, 230), false);
    frame(ImVec2(150, 230), true);
    for (int i = 1; i <= 5; ++i) frame(ImVec2(150 + 6.0f * float(i), 230), true);
    ASSERT_TRUE(app.drag_out.pending_path);
    EXPECT_EQ(*app.drag_out.pending_path, "/tmp/door.mp3");
    frame(ImVec2(180, 230), false);  // the release after the drag
    EXPECT_FALSE(app.library.detail);
    app.drag_out.pending_path.reset();
    // A drag that starts on the play button arms nothing.
    const ImVec2 play(200, 153);
    frame(play, false);
    frame(play, true);
    for (int i = 1; i <= 5; ++i) frame(ImVec2(play.x + 6.0f * float(i), play.y), true);
    frame(ImVec2(play.x + 30, play.y), false);
    EXPECT_FALSE(app.drag_out.pending_path);
}

TEST_F(CardInput, ShiftClickMarksWithoutOpening) {
    ImGui::GetIO().KeyShift = true;
    click(ImVec2(150, 230));
    EXPECT_TRUE(app.library.selection.ids.count(42));
    EXPECT_FALSE(app.library.detail);
    click(ImVec2(150, 230));
    EXPECT_FALSE(app.library.selection.ids.count(42));
}

TEST_F(CardInput, TheRowsGripShowsTheOpenHand) {
    list = true;
    const RowLayout l = list_row_layout(app.theme.floating_layout, row, true);
    frame(l.grip.GetCenter(), false);
    frame(l.grip.GetCenter(), false);
    EXPECT_EQ(toolkit::frame_pointer_shape(), toolkit::PointerShape::OpenHand);
    frame(l.name.GetCenter(), false);
    EXPECT_NE(toolkit::frame_pointer_shape(), toolkit::PointerShape::OpenHand);
    frame(l.play.GetCenter(), false);
    EXPECT_EQ(toolkit::frame_pointer_shape(), toolkit::PointerShape::Hand);
}
