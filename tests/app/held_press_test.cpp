// Every kind of control of the pages, pressed as a person presses: a press
// held still for several frames and released is one click; a press held
// still and then moved past the drag threshold is one drag and no click.
// Controls are found where the frame painted them (the paint trace), so the
// table reads like a person's list of what to press.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>

#include "app/library/detail.h"
#include "app/library/library_page.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/input.h"
#include "app/toolkit/paint_trace.h"
#include "tests/app/paint_traced_frames.h"

using namespace hm::app;
using hm::testing::PaintTrace;
using toolkit::PointerButton;
using toolkit::RawEvent;

namespace {

class HeldPresses : public hm::app::testing::PaintTracedFrames {
public:
    using AppFrames::frame;
    using AppFrames::frames;
    using AppFrames::take_sent;

protected:
    void SetUp() override {
        PaintTracedFrames::SetUp();
        for (auto [id, name] : {std::pair<int64_t, const char*>{1, "Door knock"}, {2, "Rain on roof"}}) {
            Sound s = sound(id, name);
            s.filepath = root + "/" + name + ".mp3";
            std::ofstream(s.filepath) << "ID3";
            app.library.sounds.push_back(s);
        }
        app.library.total_count = 2;
        library_sounds = app.library.sounds;
        toolkit::ImGuiFeeder::install_key_map(ImGui::GetIO());
    }

public:
    // The centre of the painted item `name` nearest to `near` (the first
    // one painted when `near` is not given).
    std::optional<ImVec2> find(std::string_view name, bool icon, std::optional<ImVec2> near = std::nullopt) {
        const PaintTrace t = painted();
        std::optional<ImVec2> best;
        float best_d = 1e9f;
        for (const auto& i : t.all(name, icon)) {
            const ImVec2 c(float(i.x0 + i.x1) / 2, float(i.y0 + i.y1) / 2);
            if (!near) return c;
            const float d = std::hypot(c.x - near->x, c.y - near->y);
            if (d < best_d) best = c, best_d = d;
        }
        return best;
    }
    // Rests the pointer at `p` long enough for what hovering reveals.
    void hover(ImVec2 p) {
        frame({RawEvent::pointer_moved(p)});
        frames(30);
    }
    // Presses at `p`, holds still for `held` frames, then releases there,
    // or first moves 20 points in four steps when `drag`.
    void press(ImVec2 p, int held, bool drag) {
        hover(p);
        frame({RawEvent::pointer_button(PointerButton::Primary, true, p)});
        for (int i = 0; i < held; ++i) frame();
        ImVec2 q = p;
        if (drag)
            for (int k = 0; k < 4; ++k) {
                q.x += 5;
                frame({RawEvent::pointer_moved(q)});
            }
        frame({RawEvent::pointer_button(PointerButton::Primary, false, q)});
        frames(3);
    }
    int sent_with(std::string_view key) {
        int n = 0;
        for (const auto& r : take_sent()) n += r.body.is_object() && r.body.contains(std::string(key));
        return n;
    }

    std::vector<Sound> library_sounds;
};

struct Control {
    const char* name;
    // Brings the page to where the control shows, undoing the last press.
    std::function<void(HeldPresses&, App&)> setup;
    // Where the control is painted (after any hovering it needs).
    std::function<std::optional<ImVec2>(HeldPresses&)> where;
    // Clicks it has answered since the setup.
    std::function<int(HeldPresses&, App&)> clicks;
    // Drags it has started since the setup; none for controls that do not drag.
    std::function<int(HeldPresses&, App&)> drags = nullptr;
    // A press and release is a click of it (a grip only drags).
    bool click_acts = true;
    // Where a press lands on nothing of the page; the library's empty
    // corner when not given.
    std::function<std::optional<ImVec2>(HeldPresses&)> away = nullptr;
};

// Whether a drag-out of the sound's file was started this press.
int drag_started(App& app, const Sound& s) {
    return app.drag_out.active_path == s.filepath ? 1 : 0;
}

void library_page(App& app, const char* mode) {
    app.view = View::all();
    app.category_filter.clear();
    app.settings.view_mode = mode;
    app.library.detail.reset();
    app.library.context_menu.reset();
    app.drag_out.active_path.reset();
    app.playback.queue.clear();
    app.library.search_text.clear();
    app.library.duration_filter = hm::core::kAnyLength;
    app.library.import_popover_open = false;
    app.library.new_collection_name.reset();
}

// Types one letter; whether it reached the text that `read` shows.
std::function<int(HeldPresses&, App&)> typed_into(std::function<std::string(App&)> read) {
    return [read](HeldPresses& f, App& app) {
        f.frame({RawEvent::text_event("q")});
        f.frame();
        return read(app).find('q') != std::string::npos ? 1 : 0;
    };
}

std::vector<Control> library_controls() {
    auto card_name = [](HeldPresses& f) { return f.find("Door knock", false); };
    auto on_card = [card_name](const char* icon) {
        return [card_name, icon](HeldPresses& f) -> std::optional<ImVec2> {
            auto at = card_name(f);
            if (!at) return std::nullopt;
            f.hover(*at);  // buttons show on a hovered card or row
            return f.find(icon, true, at);
        };
    };
    // A list row's buttons sit on its name's line: the play disc just before
    // the name, the rest at the far end, farther than the sidebar's icons.
    auto on_row = [card_name](const char* icon) {
        return [card_name, icon](HeldPresses& f) -> std::optional<ImVec2> {
            auto at = card_name(f);
            if (!at) return std::nullopt;
            f.hover(*at);
            std::optional<ImVec2> found;
            for (const auto& i : f.painted().all(icon, true)) {
                const ImVec2 c(float(i.x0 + i.x1) / 2, float(i.y0 + i.y1) / 2);
                if (std::abs(c.y - at->y) < 16 && c.x > at->x - 120) found = c;
            }
            return found;
        };
    };
    auto grid = [](HeldPresses& f, App& app) {
        library_page(app, "grid");
        f.take_sent();
    };
    auto list = [](HeldPresses& f, App& app) {
        library_page(app, "list");
        f.take_sent();
    };
    auto opened = [](HeldPresses&, App& app) {
        return app.library.detail && app.library.detail->sound.id == 1 ? 1 : 0;
    };
    auto hearts = [](HeldPresses& f, App&) { return f.sent_with("is_favorite"); };
    auto played = [](HeldPresses&, App& app) { return app.playback.queue.empty() ? 0 : 1; };
    auto menu = [](HeldPresses&, App& app) { return app.library.context_menu ? 1 : 0; };
    auto dragged = [](HeldPresses&, App& app) { return drag_started(app, app.library.sounds[0]); };
    auto text = [](const char* t) { return [t](HeldPresses& f) { return f.find(t, false); }; };
    auto icon = [](const char* t) { return [t](HeldPresses& f) { return f.find(t, true); }; };
    auto with_search = [](HeldPresses& f, App& app) {
        library_page(app, "grid");
        app.library.search_text = "door";
    };
    return {
        {"card body", grid, card_name, opened, dragged},
        {"card heart", grid, on_card("heart"), hearts},
        {"card play", grid, on_card("play"), played},
        {"card actions", grid, on_card("more"), menu},
        {"row body", list, card_name, opened, dragged},
        {"row grip", list, on_card("grip"), opened, dragged, false},
        {"row heart", list, on_row("heart"), hearts},
        {"row play", list, on_row("play"), played},
        {"row actions", list, on_row("more"), menu},
        {"sidebar row", grid, text("Favorites"),
         [](HeldPresses&, App& app) { return app.view.kind == View::Kind::Favorites ? 1 : 0; }},
        {"section header",
         [](HeldPresses& f, App& app) {
             library_page(app, "grid");
             app.library.categories_expanded = true;
         },
         [](HeldPresses& f) { return f.find(spaced_title("Categories"), false); },
         [](HeldPresses&, App& app) { return app.library.categories_expanded ? 0 : 1; }},
        {"section +", grid,
         [](HeldPresses& f) -> std::optional<ImVec2> {
             auto header = f.find(spaced_title("Collections"), false);
             if (!header) return std::nullopt;
             f.hover(*header);  // "+" shows on the hovered header
             return f.find("plus", true, ImVec2(header->x + 150, header->y));
         },
         [](HeldPresses&, App& app) { return app.library.new_collection_name ? 1 : 0; }},
        {"New Collection row", grid, text("New Collection"),
         [](HeldPresses&, App& app) { return app.library.new_collection_name ? 1 : 0; }},
        {"toolbar Import", grid, text("Import"),
         [](HeldPresses&, App& app) { return app.library.import_popover_open ? 1 : 0; }},
        {"grid/list switch", grid, icon("list"),
         [](HeldPresses&, App& app) { return app.settings.view_mode == "list" ? 1 : 0; }},
        {"sort dropdown", grid, text("Newest"),
         [](HeldPresses& f, App&) { return f.find("Name A\u2013Z", false) ? 1 : 0; }},
        {"Clear search", with_search,
         [](HeldPresses& f) -> std::optional<ImVec2> {
             auto glass = f.find("search", true);
             if (!glass) return std::nullopt;
             return f.find("close", true, ImVec2(glass->x + 400, glass->y));
         },
         [](HeldPresses&, App& app) { return app.library.search_text.empty() ? 1 : 0; }},
        {"Clear all", with_search, text("Clear all"),
         [](HeldPresses&, App& app) { return app.library.search_text.empty() ? 1 : 0; }},
        // A text field's click gives it the keyboard: what is typed next lands in it.
        {"search field", grid, text("Search sounds"),
         typed_into([](App& app) { return app.library.search_text; })},
        {"search field's magnifier", grid, icon("search"),
         typed_into([](App& app) { return app.library.search_text; })},
        {"detail name field",
         [](HeldPresses& f, App& app) {
             library_page(app, "grid");
             open_detail(app, app.library.sounds[0]);
         },
         [](HeldPresses& f) -> std::optional<ImVec2> {
             f.frames(40);  // the panel slides in
             auto caption = f.find("Name", false);
             if (!caption) return std::nullopt;
             return ImVec2(caption->x + 60, caption->y + 30);  // the field under its caption
         },
         typed_into([](App& app) { return app.library.detail ? app.library.detail->name : std::string(); })},
    };
}

// The converter page: its mode switch, its links field, a download's card
// (a click opens it) and its grip (a drag takes the file out).
void converter_page(HeldPresses& f, App& app) {
    library_page(app, "grid");
    app.view = View{View::Kind::Converter, 0};
    app.converter.mode = "links";
    app.converter.link_text.clear();
    app.converter.expanded_download.reset();
    app.converter.downloads_loaded = true;
    if (app.converter.downloads.empty()) {
        DownloadFile d;
        d.name = "Take five.mp3";
        d.path = app.library.sounds[1].filepath;
        d.format = "mp3";
        d.size = 3;
        d.created_at = "2026-01-02T10:00:00Z";
        app.converter.downloads = {d};
    }
    f.take_sent();
}

std::vector<Control> converter_controls() {
    auto card_name = [](HeldPresses& f) { return f.find("Take five.mp3", false); };
    return {
        {"converter mode switch", converter_page, [](HeldPresses& f) { return f.find("From files", false); },
         [](HeldPresses&, App& app) { return app.converter.mode == "files" ? 1 : 0; }},
        {"converter links field", converter_page,
         [](HeldPresses& f) { return f.find("Paste one link per line\u2026", false); },
         typed_into([](App& app) { return app.converter.link_text; })},
        {"download card", converter_page, card_name,
         [](HeldPresses&, App& app) { return app.converter.expanded_download ? 1 : 0; }},
        {"download grip", converter_page,
         [card_name](HeldPresses& f) -> std::optional<ImVec2> {
             auto at = card_name(f);
             if (!at) return std::nullopt;
             return f.find("grip", true, at);
         },
         [](HeldPresses&, App& app) { return app.converter.expanded_download ? 1 : 0; },
         [](HeldPresses&, App& app) { return drag_started(app, app.library.sounds[1]); }, false},
    };
}

// The settings page scrolled to its audio tools: a navigation row, a
// section's button and a switch.
void settings_page(HeldPresses& f, App& app) {
    library_page(app, "grid");
    app.view = View{View::Kind::Settings, 0};
    app.settings_page.scroll_target = "tools";
    app.settings_page.scanning_duplicates = false;
    app.settings.resolve_mute_a1 = false;
    f.take_sent();
}

std::vector<Control> settings_controls() {
    // The navigation's rows stand 33 points apart under its first, "Looks".
    auto nav_row = [](int index) {
        return [index](HeldPresses& f) -> std::optional<ImVec2> {
            auto first = f.find("wand", true);
            if (!first) return std::nullopt;
            return ImVec2(first->x + 40, first->y + 33 * float(index));
        };
    };
    auto scan = [](HeldPresses& f) { return f.find("Scan", false); };
    return {
        {"settings navigation row", settings_page, nav_row(8),
         [](HeldPresses&, App& app) { return app.settings_page.active_section == "data" ? 1 : 0; }, nullptr,
         true, nav_row(11)},
        {"settings button row", settings_page, scan,
         [](HeldPresses& f, App&) {
             int scans = 0;
             for (const auto& r : f.take_sent()) scans += r.path.find("duplicates") != std::string::npos;
             return scans;
         },
         nullptr, true, nav_row(11)},
        // The row's switch stands at its right end, like the button above it
        // (whose label ends some 25 points before that end).
        {"settings switch", settings_page,
         [scan](HeldPresses& f) -> std::optional<ImVec2> {
             auto button = scan(f);
             auto label = f.find("Mute audio track 1 after aligning", false);
             if (!button || !label) return std::nullopt;
             const PaintTrace t = f.painted();
             float right = 0;
             for (const auto& i : t.all("Scan", false)) right = float(i.x1);
             return ImVec2(right - 8, label->y);
         },
         [](HeldPresses&, App& app) { return app.settings.resolve_mute_a1 ? 1 : 0; }, nullptr, true,
         nav_row(11)},
    };
}

}  // namespace

namespace {

std::vector<Control> every_control() {
    std::vector<Control> controls = library_controls();
    for (Control& c : converter_controls()) controls.push_back(std::move(c));
    for (Control& c : settings_controls()) controls.push_back(std::move(c));
    return controls;
}

std::vector<std::string> control_names() {
    std::vector<std::string> names;
    for (const Control& c : every_control()) names.emplace_back(c.name);
    return names;
}

// One test per kind of control, so they run side by side.
class HeldPressesByKind : public HeldPresses, public ::testing::WithParamInterface<std::string> {};

}  // namespace

TEST_P(HeldPressesByKind, TakesAHeldPressAsOneClickAndAPausedMoveAsOneDrag) {
    const std::vector<Control> controls = every_control();
    const auto it = std::find_if(controls.begin(), controls.end(),
                                 [&](const Control& c) { return c.name == GetParam(); });
    ASSERT_NE(it, controls.end());
    const Control& c = *it;
    for (int held : {0, 1, 3, 10})
        for (bool drag : {false, true}) {
            if (drag && !c.drags) continue;
            app.library.sounds = library_sounds;  // a view change may have reloaded the list
            c.setup(*this, app);
            frames(10);
            const auto at = c.where(*this);
            ASSERT_TRUE(at) << c.name << ": not painted";
            c.setup(*this, app);  // what finding it may have started is undone
            press(*at, held, drag);
            while (app.backend.reply_rx->receive_for(0.0)) {
            }  // replies of the empty test library do not replace the list
            const std::string how = std::string(c.name) + ", held still " + std::to_string(held) + " frames" +
                                    (drag ? ", then moved" : "");
            EXPECT_EQ(c.clicks(*this, app), drag || !c.click_acts ? 0 : 1) << how;
            if (c.drags) {
                EXPECT_EQ(c.drags(*this, app), drag ? 1 : 0) << how;
            }
            // A press on empty page closes what the control opened and
            // takes the keyboard from a field it focused.
            std::optional<ImVec2> away = c.away ? c.away(*this) : ImVec2(1000, 760);
            ASSERT_TRUE(away) << c.name;
            press(*away, 0, false);
        }
}

INSTANTIATE_TEST_SUITE_P(EveryControlKind, HeldPressesByKind, ::testing::ValuesIn(control_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char ch : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch)
                                         : ch == '+'                                  ? std::string("plus")
                                                                                      : std::string("_");
                             return name;
                         });

// The search field and every text field take their own presses: none of
// them starts a window move from the title strip beneath.
TEST_F(HeldPresses, TextFieldsAreHolesInTheTitleStrip) {
    library_page(app, "grid");
    frames(10);
    for (auto [what, icon] : {std::pair<const char*, bool>{"Search sounds", false}, {"search", true}}) {
        const auto at = find(what, icon);
        ASSERT_TRUE(at) << what;
        EXPECT_FALSE(ui.hit_regions().draggable_at(at->x, at->y)) << what;
    }
    // The strip itself still moves the window beside the field.
    const auto field = find("Search sounds", false);
    EXPECT_TRUE(ui.hit_regions().draggable_at(field->x - 200, field->y - 20));
}

TEST_F(HeldPresses, EnterInTheTagFieldAddsTheTagAndKeepsTheKeyboardThere) {
    library_page(app, "grid");
    open_detail(app, app.library.sounds[0]);
    frames(40);
    const auto field = find("Add a tag\u2026", false);
    ASSERT_TRUE(field);
    press(*field, 6, false);
    std::string log;
    for (const char* tag : {"wet", "dry", "close"}) {
        frame({RawEvent::text_event(tag)});
        log += std::string(" typed:") + app.library.detail->new_tag +
               " active:" + std::to_string(GImGui->ActiveId != 0);
        key(toolkit::Key::Enter);
        frames(2);
        log += " after:" + app.library.detail->new_tag +
               " tags:" + std::to_string(app.library.detail->tags.size());
    }
    SCOPED_TRACE(log);
    ASSERT_TRUE(app.library.detail);
    EXPECT_EQ(app.library.detail->tags, (std::vector<std::string>{"wet", "dry", "close"}));
    EXPECT_TRUE(app.library.detail->new_tag.empty());
}

TEST_F(HeldPresses, EachSoundOpensTheDetailPanelAtItsTop) {
    library_page(app, "grid");
    open_detail(app, app.library.sounds[0]);
    frames(40);
    const auto top = find("Name", false);
    ASSERT_TRUE(top);
    // Scrolled down until the Name field is out of view.
    RawEvent wheel;
    wheel.type = RawEvent::Type::Scroll;
    wheel.pos = *top;
    wheel.scroll = ImVec2(0, -100);
    for (int i = 0; i < 10; ++i) frame({RawEvent::pointer_moved(*top), wheel});
    frames(5);
    const auto scrolled = find("Name", false);
    EXPECT_TRUE(!scrolled || scrolled->y < top->y - 50);
    open_detail(app, app.library.sounds[1]);
    frames(5);
    const auto next = find("Name", false);
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->y, top->y, 1.0f);
}

// A tooltip waits while a list or menu is open: resting on the Import
// button shows "Import audio", but not over the length filter's open list
// beside it, nor over the button's own popover.
TEST_F(HeldPresses, NoTooltipIsDrawnWhileAListOrMenuIsOpen) {
    library_page(app, "grid");
    frames(10);
    const auto import = find("Import", false);
    const auto length = find("Any length", false);
    ASSERT_TRUE(import && length);
    const ImVec2 away(import->x, import->y + 300);
    auto tooltip_after_resting = [&] {
        hover(*import);
        frames(30);
        const bool shown = painted().first("Import audio").has_value();
        hover(away);
        return shown;
    };
    ASSERT_TRUE(tooltip_after_resting()) << "with nothing open";
    struct Case {
        const char* what;
        ImVec2 opener;
        const char* shows;  // painted while it is open
    } cases[] = {
        {"the length filter's list", *length, "Under 1s"},
        {"the import popover", *import, "Add audio files\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(c.opener, 3, false);
        ASSERT_TRUE(painted().first(c.shows));
        EXPECT_FALSE(tooltip_after_resting());
        key(toolkit::Key::Escape);
        frames(3);
        ASSERT_FALSE(painted().first(c.shows));
    }
}
