// handle_response: one RouterReply applied to the App, chosen by its kind.
// The settings store applies the settings record's load and save, the shell
// the start-up's repair of cut-short edits; every other kind is a page's,
// handed over through the pages' registration (pages.h).
#include <cstdio>

#include "app/shell/api.h"
#include "app/shell/app.h"

namespace hm::app {

namespace {

// The start-up's repair is done: the library can be read.
void apply_interrupted_edits_finished(App& app, const RouterReply& reply) {
    if (!reply.success())
        std::fprintf(stderr, "Could not finish interrupted sound edits: %s\n",
                     reply_error_text(reply, "unknown error").c_str());
    reload_sounds(app);
    api::list_categories(app.backend);
    api::list_collections(app.backend);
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
