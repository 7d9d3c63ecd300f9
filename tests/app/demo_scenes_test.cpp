/*
 * Runs apply_demo_scene over a table of scene names and checks that a request is held until both
 * the settings and the sound list have loaded, then used up by a single call. Each row gets a
 * fresh App and makes two calls with one load still pending, then a third with both done. The
 * state left by that third call is compared with the row.
 */
#include <gtest/gtest.h>

#include "app/shell/app.h"

using namespace hm::app;

namespace {

Sound sound(int64_t id, const char* name) {
    Sound s;
    s.id = id;
    s.name = name;
    s.filepath = "/nowhere/x.mp3";
    s.category = "Foley";
    return s;
}

struct SceneCase {
    const char* scene;
    bool with_sounds;
    View::Kind view;
    const char* view_mode;
    bool menu, detail, dialog;
};

}  // namespace

TEST(Scenes, EachValueOpensWhatItNamesOnceAfterTheFirstLoad) {
    // A name alone does not decide the result: "menu" opens the menu only when there are sounds,
    // and "Settings" with a capital matches no scene, so the view stays All.
    const SceneCase cases[] = {
        {"settings", true, View::Kind::Settings, "grid", false, false, false},
        {"converter", false, View::Kind::Converter, "grid", false, false, false},
        {"list", true, View::Kind::All, "list", false, false, false},
        {"grid", true, View::Kind::All, "grid", false, false, false},
        {"menu", true, View::Kind::All, "grid", true, false, false},
        {"menu", false, View::Kind::All, "grid", false, false, false},
        {"detail", true, View::Kind::All, "grid", false, true, false},
        {"confirm", true, View::Kind::All, "grid", false, false, true},
        {"Settings", true, View::Kind::All, "grid", false, false, false},
    };
    toolkit::UiContext ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        App app;
        app.frame_time = 10;
        app.demo_scene_request = c.scene;
        if (c.with_sounds) app.library.sounds = {sound(4, "first"), sound(5, "second")};
        // Waits for both the settings and the list.
        app.settings_loaded = false;
        app.library.list_loading = false;
        apply_demo_scene(app, ui);
        EXPECT_EQ(app.demo_scene_request, c.scene);
        app.settings_loaded = true;
        app.library.list_loading = true;
        apply_demo_scene(app, ui);
        EXPECT_EQ(app.demo_scene_request, c.scene);
        app.library.list_loading = false;
        apply_demo_scene(app, ui);
        // The request is emptied even when it opened nothing, so later frames do not try it again.
        EXPECT_TRUE(app.demo_scene_request.empty());
        EXPECT_EQ(app.view.kind, c.view);
        EXPECT_EQ(app.settings.view_mode, c.view_mode);
        // Switching to "list" for a scene must not mark the settings as changed.
        EXPECT_FALSE(app.settings_changed_at.has_value());
        EXPECT_EQ(app.library.context_menu.has_value(), c.menu);
        if (c.menu) {
            EXPECT_EQ(app.library.context_menu->sound.id, 4);
            EXPECT_FLOAT_EQ(app.library.context_menu->position.x, 520);
            EXPECT_FLOAT_EQ(app.library.context_menu->position.y, 180);
            // One second before the frame time of 10.
            EXPECT_DOUBLE_EQ(app.library.context_menu->opened_at, 9.0);
        }
        EXPECT_EQ(app.library.detail.has_value(), c.detail);
        if (c.detail) {
            EXPECT_EQ(app.library.detail->sound.id, 4);
        }
        EXPECT_EQ(app.confirm_dialog.has_value(), c.dialog);
    }
}
