// Renders one sheet with every icon and every widget in each of its states,
// in three looks, to PNG files in the build folder. The test re-runs itself
// under xvfb-run so the sheet goes through the real window, renderer and
// screenshot path; the pictures are there to be looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/automation.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/layers.h"
#include "app/toolkit/window.h"
#include "app/widgets/app_settings.h"
#include "app/widgets/icons.h"
#include "app/widgets/theme.h"
#include "app/widgets/widgets.h"
#include "tests/app/child_run.h"

using namespace hm::app;

namespace {

// One set of settings to photograph. The change is applied to fresh defaults each time the look is
// painted.
struct Look {
    // Becomes part of the picture's file name, so it has to be unique among the looks and usable
    // in a path.
    const char* name;
    std::function<void(AppSettings&)> change;
};

// The order is the order of painting, since SheetApp walks the list by index. The parent test
// builds the same list to know which files to expect, so a look added here is painted and checked
// without further changes.
std::vector<Look> looks() {
    return {
        {"default", [](AppSettings&) {}},
        {"light",
         [](AppSettings& s) {
             // Above the 1.45 ceiling of the theme, so this look shows the brightest surfaces the
             // settings can produce.
             s.ui_brightness = 1.8f;
             s.font_brightness = 1.4f;
             s.background_color = "dark-gray";
             s.accent_color = "#FF9F0A";
             s.accent_secondary = "#FF375F";
             s.corner_radius = 170;
             s.layout_style = "classic";
         }},
        {"contrast",
         [](AppSettings& s) {
             s.font_brightness = 2;
             s.ui_brightness = 1.3f;
             s.accent_color = "#FFD60A";
             s.accent_mode = "solid";
             s.accent_glow = 100;
             s.corner_radius = 0;
             s.background_color = "midnight";
         }},
    };
}

// Stands in for what ImGui would report about a widget. No pointer moves over the sheet, so hover,
// press and focus are written in by hand; the remaining fields keep their defaults.
Response forged(const ImRect& rect, ImGuiID id, bool hovered, bool held, bool focused) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.hovered = hovered;
    r.held = held;
    r.focused = focused;
    return r;
}

// Draws into the current ImGui window, so it may be called only between begin_layer and end_layer.
void label(const Theme& t, ImVec2 at, const char* text) {
    paint_text(ImGui::GetWindowDrawList(), text, ui_font(FontFamily::Semibold, 11), t.text_3, at);
}

// One sheet; `w` × `h` points.
void paint_sheet(const Theme& t, float w, float h, int frame_in_look) {
    // The background layer lies below the page layer, so this fill stays behind the widgets
    // whatever is painted first.
    ImDrawList* bg = toolkit::layer_draw_list(toolkit::Layer::Background);
    paint_rect(bg, ImRect(0, 0, w, h), t.surface_base, 0);
    if (auto g = parse_linear_gradient(
            "linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)"))
        paint_linear_gradient(bg, ImRect(0, 0, w, 60), g->stops, g->angle);

    // Opens the window that the widgets below are laid out in and take their ids from. It has to
    // be closed by the end_layer() at the end of the function.
    toolkit::begin_layer(toolkit::Layer::Page, "sheet", ImVec2(0, 0), ImVec2(w, h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_surface_panel(dl, t, ImRect(12, 70, w - 12, h - 12), t.surface_1, corner_radius(t, 16));

    // Icons: every one at 14 and 24 points, in two rows of names.
    const auto names = icon_names();
    // Nineteen icons to a row, 70 points apart: icon 20 lands in column 1 of row 1, at x = 94, y =
    // 34. The third row ends at y = 84, where the button captions start, so more than 57 icons
    // would run into them.
    for (size_t i = 0; i < names.size(); ++i) {
        const float x = 24 + float(i % 19) * 70, y = 8 + float(i / 19) * 26;
        paint_icon(dl, ImRect(x, y, x + 24, y + 24), names[i], t.text_1, 24);
        // The small copy is set 5 points lower, (24 - 14) / 2, to centre it beside the large one.
        paint_icon(dl, ImRect(x + 26, y + 5, x + 40, y + 19), names[i], t.accent, 14);
        (void)y;
    }

    // Buttons: each kind in rest, hover, pressed, focused, disabled and busy.
    const char* states[] = {"rest", "hover", "pressed", "focused", "disabled", "busy"};
    // Runs parallel to kind_names, and the loops below use the literal counts 4 and 6; a new kind
    // or state means changing the arrays and the counts together.
    const ButtonKind kinds[] = {ButtonKind::Secondary, ButtonKind::Primary, ButtonKind::Danger,
                                ButtonKind::Ghost};
    const char* kind_names[] = {"Secondary", "Primary", "Danger", "Ghost"};
    float y = 84;
    for (int s = 0; s < 6; ++s) label(t, ImVec2(140 + s * 150.0f, y), states[s]);
    y += 18;
    for (int k = 0; k < 4; ++k) {
        label(t, ImVec2(28, y + 9), kind_names[k]);
        for (int s = 0; s < 6; ++s) {
            // The column picks the state (4 is disabled, 5 is busy) and the row picks the icons.
            // The spec has to be complete before button_size() measures it.
            ButtonSpec spec;
            spec.label = kind_names[k];
            spec.kind = kinds[k];
            spec.icon = k == 2 ? "trash" : "plus";
            spec.trailing_icon = k == 3 ? std::optional<std::string_view>("chevron-down") : std::nullopt;
            spec.enabled = s != 4;
            spec.busy = s == 5;
            const float bw = button_size(spec);
            const ImRect r(140 + s * 150.0f, y, 140 + s * 150.0f + bw, y + 32);
            // Gives each button its own id, for example 1023 for row 2, column 3. The number is
            // cast to a pointer only to be hashed; it is never dereferenced.
            const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(intptr_t(k * 10 + s + 1000)));
            // A pressed button is hovered as well, as it would be under a real pointer.
            paint_button(spec, t, r, forged(r, id, s == 1 || s == 2, s == 2, s == 3));
            if (s == 3)
                stroke_rect(dl, ImRect(r.Min.x - 3, r.Min.y - 3, r.Max.x + 3, r.Max.y + 3),
                            tint_or_white(t.accent_rgb, t.brightness, 0.3f), corner_radius(t, 13), 2);
        }
        y += 42;
    }
    // Small and icon-only buttons, min width, icon buttons.
    {
        float x = 140;
        ButtonSpec small{.label = "Small", .small = true, .icon = "sort"};
        const float sw = button_size(small);
        paint_button(small, t, ImRect(x, y, x + sw, y + 28),
                     forged(ImRect(), ImGui::GetID("small"), false, false, false));
        x += sw + 12;
        ButtonSpec icon_only{.label = "", .icon = "settings"};
        const float iw = button_size(icon_only);
        paint_button(icon_only, t, ImRect(x, y, x + iw, y + 32),
                     forged(ImRect(), ImGui::GetID("io"), false, false, false));
        x += iw + 12;
        // Painted exactly 200 wide without measuring, because the minimum width is the case on
        // show; the 212 below is that width plus the 12 gap.
        ButtonSpec wide{.label = "Min width 200", .kind = ButtonKind::Primary, .min_width = 200};
        paint_button(wide, t, ImRect(x, y, x + 200, y + 32),
                     forged(ImRect(), ImGui::GetID("wide"), false, false, false));
        x += 212;
        const char* icons[] = {"play", "heart-solid", "more", "close", "volume"};
        for (int i = 0; i < 5; ++i) {
            // Unlike paint_button, icon_button gets no forged state, so these show their resting
            // look, with "close" disabled and the heart tinted.
            IconButtonSpec ib{.icon = icons[i], .tooltip = "tip", .enabled = i != 3, .accent_tint = i == 1};
            icon_button(ib, t, ImRect(x, y, x + 30, y + 30), ImGui::GetID(icons[i]));
            x += 36;
        }
        y += 48;
    }

    // Inputs.
    ImGui::SetCursorScreenPos(ImVec2(28, y));
    // The texts are static because the sheet is painted anew each frame while the fields work on
    // the same strings throughout.
    static std::string field = "Door slam";
    static std::string empty;
    static std::string area_text = "A long description that wraps onto the next line of the text area.";
    text_field(t, "field", field, "Search sounds", 220, 32, 13);
    ImGui::SetCursorScreenPos(ImVec2(268, y));
    // Opening a popup takes the keyboard focus, so the focused field and the
    // open list are shown in two pictures of the same look.
    const bool popups = frame_in_look <= 12;
    // Runs on the first frame that no longer reopens the popup. ImGui asserts that the level lies
    // within the popup stack, hence the size check; false leaves the focus alone.
    if (frame_in_look == 13 && GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
    // Acts on the next widget submitted, so it must stay directly before the "focused" field. The
    // second picture is requested in frame 27, well after this.
    if (frame_in_look == 16) ImGui::SetKeyboardFocusHere();
    text_field(t, "focused", empty, "Focused field", 220, 32, 13);
    ImGui::SetCursorScreenPos(ImVec2(508, y));
    text_area(t, "area", area_text, "Describe", 260);
    ImGui::SetCursorScreenPos(ImVec2(788, y));
    toggle_switch(t, "sw-off", false);
    ImGui::SetCursorScreenPos(ImVec2(840, y));
    toggle_switch(t, "sw-on", true);
    ImGui::SetCursorScreenPos(ImVec2(900, y + 8));
    // The value is a constant and the result is dropped, so the slider reads 0.6 in every frame.
    slider(t, "slider", 0.6f, 0, 1, 0, 180);
    ImGui::SetCursorScreenPos(ImVec2(1100, y + 8));
    slider(t, "slider0", 0, 0, 1, 0, 120);
    ImGui::SetCursorScreenPos(ImVec2(788, y + 40));
    segmented_control(t, "seg",
                      {{"grid", "Grid", "grid"}, {"list", "List", "list"}, {"wave", "Waves", std::nullopt}},
                      "list", 0, false, false);
    ImGui::SetCursorScreenPos(ImVec2(1040, y + 40));
    segmented_control(t, "seg-icons", {{"grid", "Grid", "grid"}, {"list", "List", "list"}}, "grid", 0, false,
                      true);
    y += 92;

    ImGui::SetCursorScreenPos(ImVec2(28, y));
    removable_chip(t, "chip1", "tag", "whoosh", true, 120);
    ImGui::SetCursorScreenPos(ImVec2(140, y));
    removable_chip(t, "chip2", std::nullopt, "A tag far too long for its chip", true, 90);
    ImGui::SetCursorScreenPos(ImVec2(300, y));
    removable_chip(t, "chip3", std::nullopt, "fixed", false, 90);
    ImGui::SetCursorScreenPos(ImVec2(28, y + 34));
    field_caption(t, "Field caption");

    // Open dropdown and menu.
    const std::vector<DropdownOption> lengths = {{"all", "All lengths"},
                                                 {"under_1s", "Under 1 second"},
                                                 {"1_5s", "1–5 seconds"},
                                                 {"15_60s", "15–60 s"}};
    ImGui::SetCursorScreenPos(ImVec2(420, y));
    // Opens the list without a click. Popup ids depend on the current window, so this has to stay
    // in the same window as the dropdown and use the popup name that goes with "length".
    if (popups) ImGui::OpenPopup("lengthpopup");
    dropdown(t, "length", lengths, "under_1s", 180, true);
    ImGui::SetCursorScreenPos(ImVec2(620, y));
    // No option has this value, which shows what the closed box displays when a stored choice is
    // unknown.
    dropdown(t, "raw", lengths, "no_such_value", 150, false);

    // Only one popup is open at a time, so the menu is shown in a child area
    // painted with the popup frame.
    {
        const FrameStyle style = popup_frame(t.brightness, t.corner_scale);
        // Five items of 28 points, 9 for the separator and the margin above and below; adding an
        // item means changing the 5.
        const float mh = 5 * 28 + 9 + 2 * style.inner_margin;
        paint_frame(dl, style, ImRect(800, y, 1020, y + mh));
        ImGui::SetCursorScreenPos(ImVec2(800 + style.inner_margin, y + style.inner_margin));
        ImGui::BeginChild("menu", ImVec2(220 - 2 * style.inner_margin, mh - 2 * style.inner_margin), false,
                          ImGuiWindowFlags_NoBackground);
        menu_item(t, std::string_view("play"), "Play", false, false);
        menu_item(t, std::string_view("heart:solid"), "Favourite", true, false);
        menu_item(t, std::string_view("dot:#30D158"), "Realistic", false, false);
        // A dot whose colour cannot be parsed, next to a valid one.
        menu_item(t, std::string_view("dot:#zzzzzz"), "Bad colour", false, false);
        menu_separator();
        menu_item(t, std::string_view("trash"), "Delete Sound", false, true);
        ImGui::EndChild();
    }
    y += 64;

    // Toasts of each kind.
    const ToastKind kinds_t[] = {ToastKind::Info, ToastKind::Success, ToastKind::Warning, ToastKind::Error};
    const char* texts[] = {
        "Importing 3 sounds in the background.", "Normalized 12 sounds.",
        "yt-dlp could not be updated; the copy you have is used. This line is long on purpose "
        "so that the toast wraps onto a second line.",
        "Could not load downloads"};
    // The toasts move down with their own variable because the empty states beside them start
    // again from y.
    float ty = y;
    for (int k = 0; k < 4; ++k) {
        ImGui::SetCursorScreenPos(ImVec2(28, ty));
        // All four passes use the same names "toastbox" and "toast"; without the pushed number
        // they would share one id and land in one child window.
        ImGui::PushID(k);
        // The height is asked for with the same width, 380, that the box gets, so the wrapped
        // toast has room for its second line.
        ImGui::BeginChild("toastbox", ImVec2(380, toast_height(texts[k], 380)), false,
                          ImGuiWindowFlags_NoBackground);
        toast(t, "toast", kinds_t[k], texts[k]);
        ImGui::EndChild();
        ImGui::PopID();
        ty += toast_height(texts[k], 380) + 8;
    }

    // Empty states, hero, painters.
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    empty_state_panel(
        t, ImRect(420, y, 780, y + 300),
        EmptyStateSpec{
            .icon = "waveform",
            .title = "Your library is empty",
            .body = "Drop MP3 files anywhere on the window, or import them from a link.",
            .note = "Files are copied into the library folder.",
            .button = ButtonSpec{.label = "Add sounds", .kind = ButtonKind::Primary, .icon = "plus"}});
    empty_state_panel(
        t, ImRect(780, y, 1100, y + 300),
        EmptyStateSpec{
            .icon = "alert", .title = "Could not load sounds", .body = "database is locked", .error = true});
    empty_state_hero(t, "download", "No downloads yet", "Converted files appear here", ImVec2(1240, y + 120));

    // Ten points below the 300-point panels. With the steps above y is 474 here, so this row runs
    // from 784 to 824 and stays inside a sheet 920 high.
    const float py = y + 310;
    paint_skeleton(dl, ImRect(28, py, 228, py + 40), t.corner_scale);
    paint_busy_ring(dl, t, ImVec2(260, py + 20), 14);
    paint_playing_bars(dl, ImRect(290, py + 10, 302, py + 30), t.accent, t.speed);
    paint_icon_tile(dl, t, ImRect(320, py + 5, 350, py + 35), "link", 14);
    paint_accent_dot(dl, t, ImVec2(370, py + 20), 5);
    // The glow is larger than its box and centred near the left end of the top edge, so the
    // picture shows whether it is cut at the rounded corners; the thin outline marks the edge.
    paint_clipped_glow(dl, t.scaled(with_alpha(t.accent_rgb, 0.5f)), ImRect(390, py, 530, py + 40),
                       ImVec2(400, py), 60, corner_radius(t, 12));
    stroke_rect(dl, ImRect(390, py, 530, py + 40), with_alpha(kWhiteRgb, 0.1f), corner_radius(t, 12));
    paint_panel(dl, ImRect(550, py, 760, py + 40), t.corner_scale);
    ImGui::SetCursorScreenPos(ImVec2(780, py - 4));
    ImGui::BeginChild("rows", ImVec2(300, 50), false, ImGuiWindowFlags_NoBackground);
    popover_action_row(t, "link", "Import from link", "The audio is added to your library");
    ImGui::EndChild();
    paint_text_truncated(dl, "A very long sound name that has to be cut off", ui_font(FontFamily::Bold, 17),
                         t.text_1, 1100, py + 20, 220);
    toolkit::end_layer();
}

// Walks through the looks, taking two pictures of each: one with the list open and one with the
// focused field. The frame counter drives both the contents of the sheet and the moment of each
// picture, and the window closes after the last one.
class SheetApp : public toolkit::ShellApp {
public:
    explicit SheetApp(std::string dir) : dir_(std::move(dir)) {}
    void update(toolkit::UiContext& ui, toolkit::Frame& frame) override {
        const auto all = looks();
        AppSettings s = default_settings();
        all[look_].change(s);
        const Theme t = theme_from_settings(s);
        // The toolkit style the App sets each frame.
        ImGuiStyle& style = ImGui::GetStyle();
        // Set before painting: the sheet places its widgets at absolute points, and ImGui's
        // default spacing and padding would shift what they lay out inside.
        style.ItemSpacing = ImVec2(0, 0);
        style.ItemInnerSpacing = ImVec2(0, 0);
        style.WindowPadding = ImVec2(0, 0);
        style.WindowBorderSize = 0;
        paint_sheet(t, frame.width, frame.height, frames_);
        // The counter advances only when a frame is painted. A sheet at rest asks for no frames by
        // itself, so without this the run could stop before a picture is due.
        ui.request_repaint();
        // A few frames first: fonts of new sizes are baked at the next install.
        ++frames_;
        if (frames_ == 12 || frames_ == 28) {
            const bool last = frames_ == 28;
            const std::string path = dir_ + "/sheet-" + all[look_].name + (last ? "-focus" : "") + ".png";
            // The path, the flag and the count are captured by value because the callback may run
            // after update() has returned, when its locals are gone.
            ui.request_screenshot([this, path, last, &ui, count = all.size()](const toolkit::Image& image) {
                // A failed write is only printed here; the parent notices it because the file is
                // missing.
                auto r = write_png(path, image);
                if (!r.ok()) std::fprintf(stderr, "sheet: %s\n", r.error().c_str());
                if (!last) return;
                // Restarting at 0 gives the next look its own warm-up frames and opens the popup
                // again. Frames painted while the picture was pending do no harm, since the
                // counter is compared for equality.
                frames_ = 0;
                if (++look_ == count) ui.request_close();
            });
        }
    }
    std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }

private:
    std::string dir_;
    size_t look_ = 0;
    // Raised after painting, so paint_sheet() sees 0 in the first frame of a look.
    int frames_ = 0;
};

}  // namespace

// Runs in two roles. The parent clears old pictures, starts this same test in a child process and
// checks the files; the child, known by the environment variable, opens the window and paints
// them.
TEST(WidgetSheet, EveryWidgetInEveryStateInThreeLooks) {
    const std::string dir = std::filesystem::path(HM_BINARY).parent_path().string() + "/widget-sheets";
    // The variable both marks the child and carries the output folder, which becomes SheetApp's
    // directory.
    if (const char* child = std::getenv("HM_SHEET_CHILD")) {
        toolkit::WindowOptions options;
        options.visible = false;
        // The sheet is laid out in fixed points up to x = 1324 and needs about this size; in a
        // smaller window the right and lower parts would be cut off.
        options.width = 1400;
        options.height = 920;
        auto r = toolkit::run_window(options, [&](toolkit::CreationContext& cc) {
            toolkit::install_fonts(*cc.ui, "sf-pro");
            return std::make_unique<SheetApp>(child);
        });
        ASSERT_TRUE(r.ok()) << r.error();
        // Keeps the child from going on to the parent's part, where it would delete the pictures
        // and start another child.
        return;
    }
    std::filesystem::create_directories(dir);
    // Old pictures go first, so that a file found afterwards was written by this run.
    for (const Look& l : looks())
        for (const char* suffix : {".png", "-focus.png"})
            std::filesystem::remove(dir + "/sheet-" + l.name + suffix);
    // The filter has to match this suite's name. A failure here does not stop the test, so the
    // loop below can still name the picture that is missing.
    EXPECT_EQ(hm::testing::run_test_in_child({"HM_SHEET_CHILD=" + dir}, "WidgetSheet.*"), 0);
    for (const Look& l : looks())
        for (const char* suffix : {".png", "-focus.png"}) {
            // Must be put together the same way as the path in SheetApp::update().
            const std::string png = dir + "/sheet-" + l.name + suffix;
            // Stops the test when the picture is missing, since file_size() would throw.
            ASSERT_TRUE(std::filesystem::exists(png)) << png;
            // A blank or nearly uniform picture compresses to far less than this, so the size
            // tells a painted sheet from an empty one.
            EXPECT_GT(std::filesystem::file_size(png), 20000u) << png;
        }
}
