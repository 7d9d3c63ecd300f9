/*
 * Places, draws and answers the popup menu for one sound. Opening it only stores the sound, the
 * anchor and the frame time in app.library.context_menu; painting then runs while that is set. A
 * paint places the menu by an estimated height, lays out the rows, and measures what they took to
 * draw the frame behind them. Clicks are gathered during layout and acted on after the layer has
 * ended. A choice or a press outside clears the stored menu, which closes it.
 */
#include "app/library/context_menu.h"

#include <algorithm>
#include <cmath>

#include "app/library/detail.h"
#include "app/library/library_page.h"
#include "app/platform/platform.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/layers.h"
#include "app/widgets/fx.h"

namespace hm::app {

// Three collections give 224 + 3 * 28 + 33 = 341. The numbers have to follow the rows menu_body
// lays out, or the menu flips too early or runs past the bottom edge.
float context_menu_height(size_t collections) {
    return 224.0f + (collections > 0 ? float(collections) * 28 + 33 : 0.0f);
}

// On a 1000 by 700 screen without collections, an anchor at (900, 600) flips both ways: 600 + 224
// + 8 passes 700, so y is 376, and 900 + 218 passes 1000, so x is 690.
ImVec2 context_menu_origin(ImVec2 anchor, const ImRect& screen, size_t collections) {
    const float h = context_menu_height(collections);
    float y = anchor.y;
    if (anchor.y + h + 8 > screen.Max.y) y = std::max(anchor.y - h, 8.0f);
    float x = anchor.x;
    if (anchor.x + 218 > screen.Max.x) x = anchor.x - 210;
    return ImVec2(std::max(x, 8.0f), y);
}

namespace {

// Both fields stay empty in a frame without a click on a row.
struct MenuChoice {
    std::optional<std::string> action;
    std::optional<int64_t> collection;
};

void menu_body(App& app, const Sound& sound, MenuChoice& out) {
    const Theme& theme = app.theme;
    // The key must match one of the comparisons at the end of paint_context_menu; an unknown key
    // would close the menu and do nothing else.
    auto item = [&](const char* icon, const std::string& label, const char* key, bool danger = false) {
        if (menu_item(theme, std::string_view(icon), label, false, danger).clicked) out.action = key;
    };
    item("play", "Play", "play");
    if (sound.is_favorite)
        item("heart-solid", "Remove from favorites", "fav");
    else
        item("heart", "Add to favorites", "fav");
    item("sliders", "Details…", "details");
    if (!app.library.collections.empty()) {
        menu_separator();
        Response caption =
            allocate(ImVec2(ImGui::GetContentRegionAvail().x, 24), ImGui::GetID("caption"), Sense::Hover);
        const FontRef f = ui_font(FontFamily::Semibold, 10.5f);
        paint_text(ImGui::GetWindowDrawList(), "Add to collection", f, theme.text_4,
                   ImVec2(caption.rect.Min.x + 9, caption.rect.Max.y - 6 - f.size));
        for (const Collection& c : app.library.collections) {
            ImGui::PushID(int(c.id));
            const std::string icon = "dot:" + c.color.value_or("#22D3EE");
            if (menu_item(theme, std::string_view(icon), c.name, false, false).clicked) out.collection = c.id;
            ImGui::PopID();
        }
    }
    menu_separator();
    item("wand", "Re-categorize", "recat");
    item("copy", "Copy file path", "copy");
    item("folder", "Show in file manager", "finder");
    menu_separator();
    item("trash", "Delete…", "delete", true);
}

}  // namespace

void open_context_menu(App& app, const Sound& sound, ImVec2 position) {
    app.library.context_menu = ContextMenu{sound, position, app.frame_time};
}

void paint_context_menu(App& app, toolkit::UiContext& ui, toolkit::Frame& frame) {
    if (!app.library.context_menu) return;
    const Theme& theme = app.theme;
    // The handlers below reset the stored menu before they use its sound, so a reference into it
    // would dangle.
    const ContextMenu menu = *app.library.context_menu;  // the frame's copy
    const ImRect screen(0, 0, frame.width, frame.height);
    const ImVec2 origin = context_menu_origin(menu.position, screen, app.library.collections.size());
    const float raw = toolkit::short_fade_progress(app.frame_time - menu.opened_at, theme.speed);
    const float e = toolkit::ease_out(raw);
    if (raw < 1) ui.request_repaint();

    const FrameStyle style = popup_frame(theme.brightness, theme.corner_scale);
    const float height = context_menu_height(app.library.collections.size());
    const ImVec2 pos(origin.x, origin.y - 2 * (1 - e));
    // The layer grows to what the body takes; its shadow may spill outside.
    toolkit::begin_layer(toolkit::Layer::Menu, "context-menu", pos, ImVec2(210, height + 40));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ShapeIndex mark = layer_shape_count(dl);
    // The frame's height is known only after the rows are laid out, so the rows go to channel 1
    // first and the frame to channel 0, which the merge puts underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + style.inner_margin, pos.y + style.inner_margin));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(210 - 2 * style.inner_margin);
    ImGui::Dummy(ImVec2(210 - 2 * style.inner_margin, 0));
    MenuChoice choice;
    menu_body(app, menu.sound, choice);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Reads the group's bottom, so no other item may come between EndGroup and this line.
    const ImRect rect(pos.x, pos.y, pos.x + 210, ImGui::GetItemRectMax().y + style.inner_margin);
    dl->ChannelsSetCurrent(0);
    dl->PushClipRectFullScreen();
    paint_frame(dl, style, rect);
    dl->PopClipRect();
    dl->ChannelsMerge();
    fade_shapes_since(dl, mark, e);
    toolkit::end_layer();

    // A press outside closes it, unless it is the press that opened it.
    bool outside_press = false;
    for (const auto& ev : toolkit::frame_input().events) {
        if (ev.type != toolkit::RawEvent::Type::PointerButton || !ev.pressed) continue;
        ImVec2 p = ev.pos;
        if (!(p.x >= rect.Min.x && p.x < rect.Max.x && p.y >= rect.Min.y && p.y < rect.Max.y))
            outside_press = true;
    }
    // With the menu opened at 10.00 s, a press at 10.02 is ignored and one at 10.06 closes it.
    outside_press = outside_press && app.frame_time - menu.opened_at > 0.05;

    const Sound& sound = menu.sound;
    // A chosen row is tested before the outside press, so it wins if both happen in one frame.
    if (choice.collection) {
        api::add_to_collection(app.backend, *choice.collection, sound.id);
        app.library.context_menu.reset();
    } else if (choice.action) {
        app.library.context_menu.reset();
        const std::string& a = *choice.action;
        if (a == "fav") {
            if (!sound.is_favorite) sparkle_burst(app, menu.position);
            toggle_favorite(app, sound);
        } else if (a == "play") {
            play_from_list(app, sound);
        } else if (a == "copy") {
            platform::set_clipboard_text(sound.filepath);
        } else if (a == "recat") {
            api::recategorize_sound(app.backend, sound.id);
        } else if (a == "finder") {
            reveal_in_file_manager(sound.filepath);
        } else if (a == "delete") {
            confirm_delete_sound(app, sound);
        } else if (a == "details") {
            open_detail(app, sound);
        }
    } else if (outside_press) {
        app.library.context_menu.reset();
    }
}

}  // namespace hm::app
