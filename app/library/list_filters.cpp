// The library list's query: its filters and the request that fills the
// page's loaded data (the other pages and the shell ask for it through
// reload_sounds); its replies are applied in library_replies.cpp.
#include "app/library/library_page.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "core/base/text_rules.h"

namespace hm::app {

// The text is trimmed before the test, so a search of spaces alone counts as no filter in
// filters_active, though shown_list_filter passes the text on as typed.
bool search_is_blank(const std::string& text) {
    return core::js_trim(text).empty();
}

// Only the duration and the search count here. The view, the category and the sort order change
// the query too but do not make this true.
bool filters_active(const App& app) {
    return app.library.duration_filter.key != core::kAnyLength.key ||
           !search_is_blank(app.library.search_text);
}

// apply_sound_list copies list_query to shown_query when a successful reply is accepted, so a
// failed first request leaves this false.
bool list_answered(const App& app) {
    return !app.library.shown_query.empty();
}

core::SoundQuery shown_list_filter(const App& app) {
    core::SoundQuery filter;
    filter.search = app.library.search_text;
    filter.category = app.category_filter;
    filter.sort = app.library.sort_key;
    filter.duration = app.library.duration_filter.key;
    filter.favorites = app.view.kind == View::Kind::Favorites;
    filter.recent = app.view.kind == View::Kind::Recent;
    if (app.view.kind == View::Kind::Collection) filter.collection = app.view.collection_id;
    return filter;
}

void request_sound_list(App& app) {
    // Raised before the request is sent, so a reply to an earlier one no longer matches and
    // apply_sound_list drops it.
    ++app.library.list_generation;
    app.library.list_loading = true;
    app.library.library_error.reset();
    const core::SoundQuery filter = shown_list_filter(app);
    // One "key=value" line per pair, built from the same filter the request sends.
    // apply_sound_list compares this text with shown_query to tell a reload from a new query.
    app.library.list_query.clear();
    for (const auto& [key, value] : core::sound_query_pairs(filter))
        app.library.list_query.append(key).append("=").append(value).push_back('\n');
    api::list_sounds(app.backend, app.library.list_generation, filter);
}

void request_sound_list_and_categories(App& app) {
    app.library.highlight_new_sounds = true;
    request_sound_list(app);
    api::list_categories(app.backend);
}

void expire_fresh_sounds(App& app) {
    // A sound marked at frame time 10 is kept at 11.8 and gone by 12.
    std::erase_if(app.library.fresh_sounds,
                  [&](const auto& entry) { return app.frame_time - entry.second >= 1.9; });
}

}  // namespace hm::app
