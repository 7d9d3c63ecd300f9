// handle_response: one RouterReply applied to the App, chosen by its kind.
// The shell applies the settings record's load and save and the start-up's
// repair of cut-short edits; every other kind
// is a page's, handed over through the pages' registration (pages.h).
#include <cstdio>

#include "app/shell/api.h"
#include "app/shell/app.h"

namespace hm::app {

namespace {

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

// The start-up's repair is done: the library can be read.
void apply_interrupted_edits_finished(App& app, const RouterReply& reply) {
    if (!reply.success())
        std::fprintf(stderr, "Could not finish interrupted sound edits: %s\n",
                     reply_error_text(reply, "unknown error").c_str());
    reload_sounds(app);
    api::list_categories(app.backend);
    api::list_collections(app.backend);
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

}  // namespace

void handle_response(App& app, RouterReply reply) {
    const bool applied = apply_reply(
        reply, ReplyHandlers{
                   [&](replies::SettingsLoad&) { apply_settings_load(app, reply); },
                   [&](replies::InterruptedEditsFinished&) { apply_interrupted_edits_finished(app, reply); },
                   [&](replies::SettingsSave&) { apply_settings_save(app, reply); },
               });
    if (!applied) handle_page_response(app, reply);
}

}  // namespace hm::app
