// The settings store: the one writer of the settings record, its Theme and
// its saving. A change is stamped and saved 0.3 s after the last one, one
// save in flight at a time; the stored record arrives once at start-up and
// changes made before it win over it; a close saves what is still due.
#include <cstdio>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/toolkit/fonts.h"

namespace hm::app {

// ---------------------------------------------------------------- changes

void settings_replaced(SettingsStore& store) {
    store.theme = theme_from_settings(store.settings);
}

void apply_settings_change(App& app) {
    settings_replaced(app);
    app.settings_changed();
}

void install_chosen_typeface(SettingsStore& store, toolkit::UiContext& ui) {
    if (store.settings.font_family == store.installed_typeface) return;
    store.installed_typeface = store.settings.font_family;
    toolkit::install_fonts(ui, store.installed_typeface);
}

// ---------------------------------------------------------------- saving

void send_settings_save(App& app) {
    // One save in flight at a time: the changes made meanwhile go out as one
    // record when it lands.
    if (app.settings_save_in_flight) {
        app.settings_save_queued = true;
        return;
    }
    app.settings_save_in_flight = true;
    api::save_settings(app.backend, app.settings);
}

void save_settings_if_due(App& app, toolkit::UiContext* ui) {
    if (!app.settings_changed_at) return;
    // Until the stored settings have arrived, a save would write the
    // defaults over the user's file; the change waits for the load.
    if (app.settings_loaded && app.frame_time - *app.settings_changed_at > 0.3) {
        app.settings_changed_at.reset();
        send_settings_save(app);
    } else if (ui) {
        ui->request_repaint_after(0.32);
    }
}

std::future<void> flush_settings_on_exit(App& app) {
    bool pending = app.settings_changed_at.has_value() || app.settings_save_queued;
    if (!pending || !app.backend.core) return {};
    // The save runs after any save already on its way, so ours is the last
    // word. Nothing waits for it here: the window closes at once, and the
    // process ends once the request pool has run what is queued (for a few
    // seconds at most, so a hanging data folder cannot keep it).
    std::future<void> done = api::save_settings_at_exit(app.backend, app.settings, app.settings_loaded);
    app.settings_changed_at.reset();
    app.settings_save_queued = false;
    return done;
}

// ---------------------------------------------------------------- replies

void apply_settings_load(App& app, const RouterReply& reply) {
    AppSettings loaded = reply.as<replies::SettingsLoad>().settings;
    if (app.settings_changed_at) {
        // Changes made while the stored settings were on their way win over
        // them; the save that follows writes the combined record.
        copy_setting_keys(app.settings, loaded, changed_setting_keys(default_settings(), app.settings));
    }
    app.settings = std::move(loaded);
    settings_replaced(app);
    app.settings_loaded = true;
}

void apply_settings_save(App& app, const RouterReply& reply) {
    app.settings_save_in_flight = false;
    if (reply.success()) {
        app.settings_save_failure_shown = false;
    } else if (!app.settings_save_failure_shown) {
        app.settings_save_failure_shown = true;
        show_status(app,
                    "Settings cannot be saved: " + reply_error_text(reply, "please check the data folder"));
    }
    if (app.settings_save_queued) {
        app.settings_save_queued = false;
        send_settings_save(app);
    }
}

}  // namespace hm::app
