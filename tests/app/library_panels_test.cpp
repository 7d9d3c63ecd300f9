// Tables over the player bar's geometry, the trim clamps, the context menu's
// placement, tag adds, the keyboard map and the panel's save.
#include <cmath>

#include "app/library/context_menu.h"
#include "app/library/detail.h"
#include "app/library/keyboard.h"
#include "app/library/library_page.h"
#include "app/library/player_bar.h"
#include "app/library/sound_paint.h"
#include "app/widgets/waveform.h"
#include "tests/app/app_frame_fixture.h"
#include "tests/app/painted_shapes.h"

using namespace hm::app;
using namespace hm::app::testing;
using hm::app::toolkit::Key;

TEST(PlayerBarLayout, WidthThresholds) {
    struct Case {
        float width;
        bool volume;
        float slider;
        bool seek;
        float gap;
    } cases[] = {{680, false, 0, false, 10}, {681, true, 46, true, 10},  {900, true, 46, true, 10},
                 {901, true, 68, true, 10},  {1024, true, 68, true, 10}, {1025, true, 68, true, 14}};
    for (const auto& c : cases) {
        PlayerBarLayout l = player_bar_layout(ImRect(300, 822, 300 + c.width, 890), true);
        EXPECT_EQ(l.volume_slider.has_value(), c.volume) << c.width;
        EXPECT_EQ(l.total_left.has_value(), c.volume) << c.width;
        if (l.volume_slider) {
            EXPECT_FLOAT_EQ(l.volume_slider->GetWidth(), c.slider) << c.width;
        }
        EXPECT_EQ(l.seek.has_value(), c.seek) << c.width;
        EXPECT_FLOAT_EQ(l.gap, c.gap);
        EXPECT_FLOAT_EQ(l.next.Min.x, l.play.Min.x + 46);
        EXPECT_FLOAT_EQ(l.close.Max.x, 300 + c.width - 14);
        EXPECT_FLOAT_EQ(l.elapsed_right, l.next.Max.x + c.gap + 34);
        // Right of the times: 33 points, then the slider and its icon (24
        // with the gap), then the loop button.
        const float r = l.close.Min.x - 33;
        if (l.volume_slider) {
            EXPECT_FLOAT_EQ(l.volume_slider->Max.x, r) << c.width;
            EXPECT_FLOAT_EQ(l.volume_icon->Min.x, r - c.slider - 20) << c.width;
            EXPECT_FLOAT_EQ(l.loop.Max.x, r - c.slider - 24) << c.width;
        } else {
            EXPECT_FLOAT_EQ(l.loop.Max.x, r) << c.width;
        }
    }
    // Under the window's buttons the title area moves clear of them.
    EXPECT_FLOAT_EQ(player_bar_layout(ImRect(0, 0, 1400, 60), false).title.Min.x, 71);
    EXPECT_FLOAT_EQ(player_bar_layout(ImRect(0, 840, 1400, 900), false).title.Min.x, 7);
    EXPECT_FLOAT_EQ(player_bar_layout(ImRect(10, 10, 1000, 78), true).title.Min.x, 97);
}

TEST(PlayerBarLayout, TheSeekWaveformNeedsSixtyPoints) {
    // Under the window's buttons the bar leaves the waveform its narrowest
    // room: 60 points are enough, 59 are not.
    const struct {
        float width, room;
        bool seek;
    } cases[] = {{729, 60, true}, {728, 59, false}, {800, 131, true}};
    for (const auto& c : cases) {
        const PlayerBarLayout l = player_bar_layout(ImRect(0, 10, c.width, 78), true);
        ASSERT_TRUE(l.total_left) << c.width;
        EXPECT_FLOAT_EQ(*l.total_left - 10 - (l.next.Max.x + l.gap + 44), c.room) << c.width;
        EXPECT_EQ(l.seek.has_value(), c.seek) << c.width;
        if (l.seek) {
            EXPECT_FLOAT_EQ(l.seek->GetWidth(), c.room) << c.width;
        }
    }
}

TEST(TrimClamps, SelectionStaysInsideAndAtLeastATwentiethLong) {
    struct Case {
        bool start;
        double value, other, duration, expected;
    } cases[] = {{true, 3.99, 4.0, 4.0, 3.95}, {true, -1, 4.0, 4.0, 0},     {true, 1.5, 4.0, 4.0, 1.5},
                 {false, 0.1, 1.0, 4.0, 1.05}, {false, 9.0, 1.0, 4.0, 4.0}, {false, 2.0, 1.0, 4.0, 2.0},
                 {true, 0.02, 0.03, 0.03, 0}};
    for (const auto& c : cases) {
        double got =
            c.start ? clamp_trim_start(c.value, c.other) : clamp_trim_end(c.value, c.other, c.duration);
        EXPECT_NEAR(got, c.expected, 1e-9) << c.value;
    }
    // The End slider at its far end gives the length as a float: that is
    // the sound's end, and a selection of the whole sound is no edit.
    for (double length : {3.030204, 1234.56789}) {
        const double end = clamp_trim_end(double(float(length)), 0, length);
        EXPECT_EQ(end, length);
        EXPECT_FALSE(trim_edited(0, end, length));
    }
    EXPECT_FALSE(trim_edited(0, 4.0000001, 4));
    EXPECT_TRUE(trim_edited(0, 3.99, 4));
    EXPECT_TRUE(trim_edited(0.01, 4, 4));
}

TEST(ContextMenuPlacement, OpensUpAndLeftNearTheEdges) {
    const ImRect screen(0, 0, 1400, 900);
    struct Case {
        ImVec2 anchor;
        size_t collections;
        ImVec2 expected;
    } cases[] = {{{100, 100}, 0, {100, 100}}, {{1300, 100}, 0, {1090, 100}}, {{100, 700}, 3, {100, 359}},
                 {{100, 668}, 0, {100, 668}}, {{100, 669}, 0, {100, 445}},   {{1380, 880}, 0, {1170, 656}},
                 {{5, 100}, 30, {8, 8}},      {{1182, 10}, 0, {1182, 10}},   {{1183, 10}, 0, {973, 10}}};
    for (const auto& c : cases) {
        ImVec2 got = context_menu_origin(c.anchor, screen, c.collections);
        EXPECT_FLOAT_EQ(got.x, c.expected.x) << c.anchor.x << "," << c.anchor.y;
        EXPECT_FLOAT_EQ(got.y, c.expected.y) << c.anchor.x << "," << c.anchor.y;
    }
    EXPECT_FLOAT_EQ(context_menu_height(3), 341);
}

TEST(DetailTags, AddsTrimmedNewTagsOnly) {
    DetailEdit d;
    d.tags = {"door"};
    struct Case {
        const char* typed;
        bool added;
        const char* left_in_field;
    } cases[] = {{"  wood ", true, ""},
                 {"door", false, "door"},
                 {"   ", false, "   "},
                 {"Door", true, ""},
                 {"wood", false, "wood"}};
    for (const auto& c : cases) {
        std::string field = c.typed;
        EXPECT_EQ(add_detail_tag(d, field), c.added) << c.typed;
        EXPECT_EQ(field, c.left_in_field);
    }
    EXPECT_EQ(d.tags, (std::vector<std::string>{"door", "wood", "Door"}));
    EXPECT_TRUE(d.dirty);
}

TEST(TextStandIns, CharactersAboveTheBasicPlaneSurviveAnEdit) {
    TextStandIns s;
    const std::string name = "Boom \xF0\x9F\x92\xA5 \xF0\xA0\x80\x80!";  // U+1F4A5 and U+20000
    std::string edited = s.to_edit(name);
    for (unsigned char c : edited) EXPECT_LT(c, 0xF0);  // nothing needs more than 16 bits
    edited.replace(0, 4, "Bang");
    EXPECT_EQ(s.from_edit(edited), "Bang \xF0\x9F\x92\xA5 \xF0\xA0\x80\x80!");
    EXPECT_EQ(s.from_edit(s.to_edit("plain é")), "plain é");
}

namespace {

class KeyMap : public AppFrames {
protected:
    void SetUp() override {
        AppFrames::SetUp();
        for (int i = 0; i < 10; ++i)
            app.library.sounds.push_back(sound(i + 1, std::string("S").append(std::to_string(i))));
        app.library.grid_columns = 4;
    }
    KeyPress press(Key k, bool ctrl = false, bool alt = false) {
        KeyPress p{k, {}};
        p.modifiers.ctrl = p.modifiers.command = ctrl;
        p.modifiers.alt = alt;
        return p;
    }
};

}  // namespace

TEST_F(KeyMap, SelectionMovesThroughGridAndList) {
    struct Case {
        const char* mode;
        std::optional<size_t> from;
        std::vector<Key> keys;
        std::optional<size_t> to;
    } cases[] = {
        {"grid", std::nullopt, {Key::ArrowDown, Key::ArrowDown, Key::ArrowDown}, 8},
        {"grid", 2, {Key::ArrowUp}, 0},
        {"grid", 9, {Key::ArrowRight}, 9},
        {"grid", 0, {Key::ArrowLeft}, 0},
        {"grid", std::nullopt, {Key::End}, std::nullopt},
        {"grid", 3, {Key::End}, 9},
        {"grid", 7, {Key::Home}, 0},
        {"list", 3, {Key::ArrowDown, Key::ArrowRight}, 5},
    };
    for (const auto& c : cases) {
        app.settings.view_mode = c.mode;
        app.library.selection.index = c.from;
        std::vector<KeyPress> presses;
        for (Key k : c.keys) presses.push_back(press(k));
        library_keyboard(app, presses, false);
        EXPECT_EQ(app.library.selection.index, c.to);
    }
    app.library.selection.index = 3;
    library_keyboard(app, {press(Key::ArrowDown, false, true)}, false);  // Alt blocks
    library_keyboard(app, {press(Key::ArrowDown)}, true);                // so does a text field
    EXPECT_EQ(app.library.selection.index, 3u);
}

TEST_F(KeyMap, BlockedStatesAndTheEscapeChain) {
    // Ctrl+K works anywhere in the library, even while typing; "/" only when not.
    library_keyboard(app, {press(Key::K, true)}, true);
    EXPECT_TRUE(std::exchange(app.library.search_focus_requested, false));
    library_keyboard(app, {press(Key::Slash)}, true);
    EXPECT_FALSE(app.library.search_focus_requested);
    library_keyboard(app, {press(Key::K)}, false);
    EXPECT_FALSE(app.library.search_focus_requested);
    app.view.kind = View::Kind::Settings;
    library_keyboard(app, {press(Key::K, true), press(Key::Slash)}, false);
    EXPECT_FALSE(app.library.search_focus_requested);
    app.view.kind = View::Kind::All;

    // Escape closes one thing per press, topmost first; a busy dialog stays.
    app.confirm_dialog = new_confirm_dialog("t", "m", "c", DeleteSound{1});
    app.confirm_dialog->busy = true;
    app.library.context_menu = ContextMenu{sound(1), {0, 0}, 0};
    app.library.import_popover_open = app.library.import_link_mode = true;
    app.library.import_link_text = "https://x";
    open_detail(app, sound(2));
    app.library.selection.index = 0;
    library_keyboard(app, {press(Key::ArrowDown), press(Key::Escape)}, false);
    EXPECT_EQ(app.library.selection.index, 0u);  // the dialog blocks the arrow
    EXPECT_TRUE(app.confirm_dialog);
    EXPECT_FALSE(app.library.context_menu);
    EXPECT_TRUE(app.library.import_popover_open);
    app.confirm_dialog->busy = false;
    library_keyboard(app, {press(Key::Escape)}, false);
    EXPECT_FALSE(app.confirm_dialog);
    library_keyboard(app, {press(Key::Escape)}, false);
    EXPECT_FALSE(app.library.import_popover_open);
    EXPECT_FALSE(app.library.import_link_mode);
    EXPECT_TRUE(app.library.import_link_text.empty());
    EXPECT_TRUE(app.library.detail);
    library_keyboard(app, {press(Key::Escape)}, false);
    EXPECT_FALSE(app.library.detail);
    app.library.search_text = "door";
    library_keyboard(app, {press(Key::Escape)}, false);  // not typing: the search stays
    EXPECT_EQ(app.library.search_text, "door");
    EXPECT_TRUE(library_keyboard(app, {press(Key::Escape)}, true).escape_handled);
    EXPECT_TRUE(app.library.search_text.empty());
    auto sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/sounds");
    // An empty search field ends its edit on Escape, so the edit cannot put
    // back what it held when it took the keyboard; another field keeps its own.
    EXPECT_TRUE(library_keyboard(app, {press(Key::Escape)}, true, true).escape_handled);
    EXPECT_FALSE(library_keyboard(app, {press(Key::Escape)}, true, false).escape_handled);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(KeyMap, EnterFavouriteAndSpaceActOnTheSelection) {
    app.library.selection.index = 2;
    library_keyboard(app, {press(Key::Enter), press(Key::F)}, false);
    ASSERT_TRUE(app.library.detail);
    EXPECT_EQ(app.library.detail->sound.id, 3);
    auto sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].path, "/api/sounds/3");
    EXPECT_EQ(sent[0].body.dump(), R"({"is_favorite":true})");
    app.library.selection.index = 40;  // past the end
    library_keyboard(app, {press(Key::Enter), press(Key::Space), press(Key::F)}, false);
    EXPECT_TRUE(take_sent().empty());
    app.library.selection.index.reset();
    library_keyboard(app, {press(Key::Space), press(Key::CloseBracket)}, false);  // nothing plays: nothing
    EXPECT_FALSE(app.playback.current);
    app.playback.current = sound(77);  // not in the list
    library_keyboard(app, {press(Key::F)}, false);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(KeyMap, SaveReplyKeepsEditsTypedMeanwhileAndIgnoresFavouriteReplies) {
    auto s = sound(5, "Door");
    open_detail(app, s);
    DetailEdit& d = *app.library.detail;
    d.name = "Door slam";
    d.dirty = true;
    save_detail(app);
    auto sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.dump(), R"({"name":"Door slam","category":"Foley","description":"","tags":[]})");
    EXPECT_TRUE(std::holds_alternative<replies::SoundSave>(sent[0].kind));
    d.description = "typed while saving";

    // A favourite toggle's reply ends nothing.
    Sound fav = s;
    fav.is_favorite = true;
    RouterReply other;
    other.record = replies::FavoriteToggle{5};
    other.status = 500;
    other.body = hm::core::Json{{"error", "disk full"}};
    handle_response(app, other);
    EXPECT_TRUE(app.library.detail->saving);
    EXPECT_FALSE(app.library.detail->save_error);

    Sound saved = s;
    saved.name = "Door slam";
    finish_detail_save(app, &saved, {});
    EXPECT_FALSE(app.library.detail->saving);
    EXPECT_TRUE(app.library.detail->saved);
    EXPECT_EQ(app.library.detail->name, "Door slam");
    EXPECT_EQ(app.library.detail->description, "typed while saving");
    EXPECT_TRUE(app.library.detail->dirty);
}

// ---------------------------------------------------------------- the bar and the panel as painted

namespace {

// Draws only the player bar, over the App's placement.
struct BarOnly : hm::app::toolkit::ShellApp {
    App& app;
    explicit BarOnly(App& a) : app(a) {}
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override { paint_player_bar(app, ui, frame); }
};

// The vertices of `dl` of exactly colour `c`.
std::vector<ImVec2> vertices_in(const ImDrawList* dl, Color c) {
    std::vector<ImVec2> out;
    for (const ImDrawVert& v : dl->VtxBuffer)
        if (v.col == to_imgui(c)) out.push_back(v.pos);
    return out;
}

// What of `dl` can show: each command's shapes cut to its clip rectangle.
ImRect shown_extent(const ImDrawList* dl) {
    ImRect shown(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
        ImRect shapes(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        for (unsigned i = 0; i < cmd.ElemCount; ++i)
            shapes.Add(dl->VtxBuffer[int(cmd.VtxOffset + dl->IdxBuffer[int(cmd.IdxOffset + i)])].pos);
        if (cmd.ElemCount == 0) continue;
        shapes.ClipWithFull(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w));
        if (shapes.GetWidth() > 0 && shapes.GetHeight() > 0) shown.Add(shapes);
    }
    return shown;
}

class PaintedPanels : public AppFrames {};

}  // namespace

TEST_F(PaintedPanels, PlayerBarPulsesWithAFilledDiscAndBrightensTheUnplayedWaveform) {
    app.settings.visualizer = "pulse";
    app.settings.waveform_color = "auto";
    app.theme = theme_from_settings(app.settings);
    Sound s = sound(1);
    s.waveform_data = std::vector<float>(200, 1.0f);  // a level of 1 throughout
    app.playback.current = s;
    app.playback.playing = true;
    app.playback.duration = 4;
    app.playback.position = 2;
    app.placement.player_bar = Rect{300, 822, 1390, 890};
    BarOnly bar(app);
    toolkit::RawInput in;
    in.time = 2;
    in.focused = true;
    toolkit::run_headless_frame(bar, ui, in, 1400, 900);
    ImGuiWindow* w = ImGui::FindWindowByName("##layer.player-bar.player-bar");
    ASSERT_TRUE(w);
    const PlayerBarLayout l = player_bar_layout(ImRect(300, 822, 1390, 890), true);

    // The pulse: one disc of radius 21 + 10 + 18 in the accent at
    // 0.35 x (glow + 0.5), its own colour to half a point inside its edge.
    const Color pulse = times(app.theme.accent, 0.35f * (app.theme.glow + 0.5f));
    const std::vector<ImVec2> disc = vertices_in(w->DrawList, pulse);
    ASSERT_FALSE(disc.empty()) << "no disc in the pulse colour";
    const ImVec2 c = l.play.GetCenter();
    float reach = 0;
    for (const ImVec2& p : disc) reach = std::max(reach, std::hypot(p.x - c.x, p.y - c.y));
    EXPECT_NEAR(reach, 49 - 0.5f, 0.05f);
    EXPECT_GT(disc.size(), 20u);  // a disc all in one colour, not a glow fading out

    // The seek waveform: the unplayed columns brightened by 1.15, the played
    // ones in their own colour.
    const WaveformParams tones = sound_waveform_params(app, s, {});
    const ImRect seek = *l.seek;
    auto columns_in = [&](Color k) {
        int n = 0;
        for (const ImVec2& p : vertices_in(w->DrawList, k)) n += seek.Contains(p);
        return n;
    };
    EXPECT_GT(columns_in(times(times(tones.unplayed, 1.15f), 0.85f)), 0) << "unplayed columns";
    EXPECT_EQ(columns_in(times(tones.unplayed, 0.85f)), 0) << "unplayed columns not brightened";
    EXPECT_GT(columns_in(tones.played), 0) << "played columns";
    EXPECT_EQ(columns_in(times(tones.played, 1.15f)), 0) << "played columns brightened";
}

TEST_F(PaintedPanels, TheDetailPanelsShadowShowsAroundItOnlyWhenFloating) {
    for (const char* layout : {"floating", "classic"}) {
        SCOPED_TRACE(layout);
        app.settings.layout_style = layout;
        app.theme = theme_from_settings(app.settings);
        app.library.detail.reset();
        frames(2);
        open_detail(app, sound(1));
        frames(30);  // fully open
        ImGuiWindow* w = ImGui::FindWindowByName("##layer.detail.detail-panel");
        ASSERT_TRUE(w);
        const ImRect panel(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
        const ImRect shown = shown_extent(w->DrawList);
        if (std::string(layout) == "floating") {
            EXPECT_LT(shown.Min.x, panel.Min.x - 16);           // the shadow beside it
            EXPECT_NEAR(shown.Max.y, panel.Max.y + 48, 0.01f);  // and below it, cut 48 out
        } else {
            EXPECT_GE(shown.Min.x, panel.Min.x - 0.01f);  // nothing darkens the page beside it
            EXPECT_LE(shown.Max.y, panel.Max.y + 0.01f);
        }
    }
}

TEST_F(PaintedPanels, TheSeekWaveformSeeksAtThePressAndWhileDraggingButNotWhileThePressRests) {
    app.playback.current = sound(1, "Rain", 10);
    app.playback.duration = 10;
    app.playback.position = 0;
    frames(30);
    ASSERT_FALSE(app.placement.player_bar.empty());
    const Rect b = app.placement.player_bar;
    const PlayerBarLayout l = player_bar_layout(ImRect(b.left, b.top, b.right, b.bottom), true);
    ASSERT_TRUE(l.seek);
    const ImRect seek = *l.seek;
    auto at = [&](float f) { return ImVec2(seek.Min.x + f * seek.GetWidth(), seek.GetCenter().y); };
    using toolkit::PointerButton;
    using toolkit::RawEvent;

    frame({RawEvent::pointer_moved(at(0.25f))});
    frame({RawEvent::pointer_button(PointerButton::Primary, true, at(0.25f))});
    EXPECT_NEAR(app.playback.position, 2.5, 0.05) << "the press seeks";
    // The sound plays on under a press that rests.
    for (double played : {2.6, 2.7, 2.8}) {
        app.playback.position = played;
        frame();
        EXPECT_DOUBLE_EQ(app.playback.position, played) << "sought again under a resting press";
    }
    frame({RawEvent::pointer_moved(at(0.5f))});
    EXPECT_NEAR(app.playback.position, 5, 0.05) << "the drag seeks";
    app.playback.position = 5.1;
    frame();
    EXPECT_DOUBLE_EQ(app.playback.position, 5.1);
    frame({RawEvent::pointer_moved(at(0.75f))});
    EXPECT_NEAR(app.playback.position, 7.5, 0.05);
    app.playback.position = 7.6;
    frame({RawEvent::pointer_button(PointerButton::Primary, false, at(0.75f))});
    EXPECT_DOUBLE_EQ(app.playback.position, 7.6) << "the release seeks again";

    // A click pressed and released within one frame still seeks.
    frame({RawEvent::pointer_moved(at(0.1f)),
           RawEvent::pointer_button(PointerButton::Primary, true, at(0.1f)),
           RawEvent::pointer_button(PointerButton::Primary, false, at(0.1f))});
    frame();
    EXPECT_NEAR(app.playback.position, 1, 0.05);
}

TEST_F(PaintedPanels, TheTrimCardHasTheHighlightOfThePanelsOtherCards) {
    // Floating: the Details, File and Trim cards each carry a line of white
    // at 0.05 along their top, inset by 14; classic: none of them.
    for (const char* layout : {"floating", "classic"}) {
        SCOPED_TRACE(layout);
        app.settings.layout_style = layout;
        app.theme = theme_from_settings(app.settings);
        app.library.detail.reset();
        frame({}, 1400, 1600);
        open_detail(app, sound(1, "Door", 4));
        for (int i = 0; i < 30; ++i) frame({}, 1400, 1600);
        const float card_w = 400 - 2 * 18;
        int lines = 0;
        const ImU32 hi = to_imgui(with_alpha(kWhiteRgb, 0.05f));
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (!w->Active || std::string(w->Name).rfind("##layer.detail.detail-panel", 0) != 0) continue;
            ImRect run;
            bool open = false;
            auto close = [&] {
                if (open && std::fabs(run.GetWidth() - (card_w - 28)) < 2 && run.GetHeight() < 4) ++lines;
                open = false;
            };
            // A run of the colour, across the transparent fringe vertices of
            // the same white; its opaque vertices span the line.
            for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
                const bool opaque = v.col == hi;
                const bool fringe = open && (v.col | IM_COL32_A_MASK) == (hi | IM_COL32_A_MASK) &&
                                    (v.col >> IM_COL32_A_SHIFT) == 0;
                if (opaque && !open) {
                    run = ImRect(v.pos, v.pos);
                    open = true;
                } else if (opaque) {
                    run.Add(v.pos);
                } else if (!fringe) {
                    close();
                }
            }
            close();
        }
        EXPECT_EQ(lines, std::string(layout) == "floating" ? 3 : 0);
    }
}

namespace {

// Draws one card at (100, 100), 200 wide and as high as the settings make it.
struct CardOnly : hm::app::toolkit::ShellApp {
    App& app;
    Sound sound;
    CardOnly(App& a, Sound s) : app(a), sound(std::move(s)) {}
    void update(toolkit::UiContext& ui, toolkit::Frame&) override {
        const float h = grid_geometry(app.theme, cards_have_second_line(app.settings), 900, 1).card_height;
        toolkit::begin_layer(toolkit::Layer::Page, "card", ImVec2(0, 0), ImVec2(600, 600));
        sound_card(app, ui, ImRect(100, 100, 300, 100 + h), sound, 0, 1);
        toolkit::end_layer();
    }
};

}  // namespace

TEST_F(PaintedPanels, APlayingCardsBarsStayInsideTheCardWithOrWithoutItsSecondLine) {
    // With badges or tags the bars lead the second line (37 below the
    // artwork); the 136-point card without them has no second line, and the
    // bars lead the name instead (17 below the artwork).
    struct Case {
        bool badges, tags;
        float card_height, bars_below_art;
    } cases[] = {{true, true, 154, 37}, {false, true, 154, 37}, {false, false, 136, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card_height);
        app.settings = default_settings();
        app.settings.show_category_badges = c.badges;
        app.settings.show_tags_on_cards = c.tags;
        app.theme = theme_from_settings(app.settings);
        Sound s = sound(1);
        s.tags = {"wood", "slam"};
        app.playback.current = s;
        app.playback.duration = 4;
        app.playback.position = 2;
        app.playback.playing = true;
        CardOnly only(app, s);
        for (int i = 0; i < 3; ++i) {
            toolkit::RawInput in;
            in.time = (time += 1.0 / 60);
            in.focused = true;
            toolkit::run_headless_frame(only, ui, in, 1400, 900);
        }
        const ImRect card(100, 100, 300, 100 + c.card_height);
        // The three bars, 2 wide and 3.5 apart, painted one after another.
        std::vector<ImRect> bars;
        for (const ImRect& r : shapes_in("##layer.page.card", app.theme.accent))
            if (r.GetWidth() > 6 && r.GetWidth() < 10 && r.GetHeight() < 12) bars.push_back(r);
        ASSERT_EQ(bars.size(), 1u) << describe(shapes_in("##layer.page.card", app.theme.accent));
        const ImRect all = bars[0];
        const float art_bottom = card.Min.y + 100;
        EXPECT_NEAR(all.GetCenter().y, art_bottom + c.bars_below_art, 1);
        EXPECT_GE(all.Min.y, card.Min.y);
        EXPECT_LE(all.Max.y, card.Max.y);
        EXPECT_NEAR(all.Min.x, card.Min.x + 13 + 1, 1);
    }
}

TEST_F(PaintedPanels, TheDangerTileKeepsItsOutlineRedAtAnyBrightness) {
    // Only the tile's wash follows the interface brightness. (Headless
    // frames draw no icons, so the glyph, in the same plain red, is looked
    // at in the screenshots.)
    app.settings.ui_brightness = 1.8f;
    app.theme = theme_from_settings(app.settings);
    frame({}, 1400, 1800);
    open_detail(app, sound(1, "Door", 4));
    for (int i = 0; i < 30; ++i) frame({}, 1400, 1800);
    const Color red = with_alpha(rgb_hex(0xFF453A), 0.26f);
    const std::vector<ImRect> plain = shapes_in("##layer.detail", red);
    ASSERT_EQ(plain.size(), 1u) << describe(plain);
    EXPECT_NEAR(plain[0].GetWidth(), 32, 1.5f);  // the tile's outline
    EXPECT_NEAR(plain[0].GetHeight(), 32, 1.5f);
    EXPECT_TRUE(shapes_in("##layer.detail", app.theme.scaled(red)).empty());
}
