// The library page's replies: the sound list, categories and collections,
// single-sound edits, and the imports of files and links. The shell's
// handle_response hands them here through the pages' registration.
#include <algorithm>

#include "app/library/detail.h"
#include "app/library/imports.h"
#include "app/library/library_page.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/toolkit/glyphs.h"

namespace hm::app {

namespace {

// The fonts bake what is shown: every character a sound brings is noted.
void note_sound_text(const Sound& s) {
    toolkit::note_shown_text(s.name);
    toolkit::note_shown_text(s.category);
    for (const std::string& t : s.tags) toolkit::note_shown_text(t);
    if (s.description) toolkit::note_shown_text(*s.description);
}

// The selection follows its sound, not its position: after a re-sort, a
// search, a reload or a delete the same sound stays selected where the list
// has it, and none is where it does not.
std::optional<int64_t> selected_sound_id(const App& app) {
    const SoundSelection& sel = app.library.selection;
    if (!sel.index) return sel.hidden_id;
    if (*sel.index >= app.library.sounds.size()) return std::nullopt;
    return app.library.sounds[*sel.index].id;
}

void reselect(App& app, std::optional<int64_t> id) {
    SoundSelection& sel = app.library.selection;
    sel.index.reset();
    sel.hidden_id = id;
    if (!id) return;
    for (size_t i = 0; i < app.library.sounds.size(); ++i) {
        if (app.library.sounds[i].id == *id) {
            sel.index = i;
            sel.hidden_id.reset();
            return;
        }
    }
}

void replace_sound(App& app, const Sound& sound) {
    note_sound_text(sound);
    auto it = std::find_if(app.library.sounds.begin(), app.library.sounds.end(),
                           [&](const Sound& s) { return s.id == sound.id; });
    if (it != app.library.sounds.end()) *it = sound;
}

// Why an edit of a sound was refused, with the fallbacks for an answer that
// gives no error: a success without the sound means it is gone.
std::string edit_refusal(const RouterReply& reply) {
    return refusal_reason(reply, reply.success()
                                     ? "the sound is no longer in the library"
                                     : "the library answered with status " + std::to_string(reply.status));
}

// A refused edit is told where the user acted (the pill) with its reason,
// and the list is read again so that it shows what is stored: a write
// whose answer failed after it still shows, a sound gone meanwhile goes.
void tell_refused_edit(App& app, std::string_view what, const RouterReply& reply) {
    show_status(app, std::string(what) + ": " + edit_refusal(reply));
    request_sound_list(app);
}

// A panel's own error line: the reply's text as it is, unless the library
// refused for a reason of its own, which is said in plain words after
// `what`.
std::string panel_error(const RouterReply& reply, std::string_view what) {
    const std::string text = reply_error_text(reply, what);
    const std::string plain = refusal_reason(reply, what);
    return plain == text ? text : std::string(what) + ": " + plain;
}

// ---- library data

void apply_sound_list(App& app, const RouterReply& reply, replies::SoundList& list) {
    if (list.generation != app.library.list_generation) {
        // A newer list is on its way; this one's records serve it.
        recycle_sound_list(std::move(list.sounds));
        return;
    }
    app.library.list_loading = false;
    start_waiting_card_entrance(app);
    if (!reply.success()) {
        app.library.library_error =
            reply_error_text(reply, "Request failed with status " + std::to_string(reply.status));
        return;
    }
    const std::optional<int64_t> selected = selected_sound_id(app);
    if (app.library.list_query != app.library.shown_query) {
        app.library.shown_query = app.library.list_query;
        app.library.list_from_top = true;
    }
    std::swap(app.library.sounds, list.sounds);
    recycle_sound_list(std::move(list.sounds));
    app.library.total_count = list.total;
    // The records themselves are walked once (thousands of them, each
    // hundreds of bytes); what follows reads their ids.
    std::vector<int64_t> queue;
    queue.reserve(app.library.sounds.size());
    for (const Sound& s : app.library.sounds) {
        note_sound_text(s);
        queue.push_back(s.id);
    }

    // With no list known yet there is nothing to tell new sounds from, and
    // the mark waits for the next list.
    if (app.library.highlight_new_sounds && !app.library.known_sound_ids.empty()) {
        bool marked = false;
        for (int64_t id : queue) {
            if (!app.library.known_sound_ids.count(id)) {
                app.library.fresh_sounds[id] = app.frame_time;
                marked = true;
            }
        }
        if (marked && !app.content_rect.empty()) {
            float x = (app.content_rect.left + app.content_rect.right) / 2;
            confetti_burst(app, ImVec2(x, app.content_rect.top + 90), 1.0f);
        }
        app.library.highlight_new_sounds = false;
    }
    // Given in ascending order, the set puts each id at its end.
    std::vector<int64_t> ascending(queue);
    std::sort(ascending.begin(), ascending.end());
    std::set<int64_t> ids(ascending.begin(), ascending.end());
    std::swap(app.library.known_sound_ids, ids);
    if (!ids.empty()) release_in_background(std::move(ids));
    set_playback_queue(app, std::move(queue));
    reselect(app, selected);
}

void apply_category_list(App& app, replies::CategoryList& page) {
    app.library.categories = std::move(page.categories);
    app.library.categories_answered = true;
    for (const CategoryInfo& c : app.library.categories) toolkit::note_shown_text(c.name);
    app.library.category_total_count = page.total_count;
}

void apply_collection_list(App& app, replies::CollectionList& list) {
    app.library.collections = std::move(list.collections);
    for (const Collection& c : app.library.collections) toolkit::note_shown_text(c.name);
}

// ---- single sounds

// The detail panel's save, or a favourite toggle: only the panel's own save
// ends the save and shows its error in the panel; a favourite refused, or
// a save whose panel has gone, is told in the pill.
void apply_sound_save(App& app, const RouterReply& reply, int64_t sound_id, const std::optional<Sound>& sound,
                      bool own_save) {
    if (sound && reply.success()) {
        replace_sound(app, *sound);
        replace_current_sound(app, *sound);
        if (own_save)
            finish_detail_save(app, &*sound, {});
        else
            refresh_detail_sound(app, *sound, false);
    } else if (own_save) {
        if (!finish_detail_save(app, nullptr, panel_error(reply, "Could not save changes")))
            show_status(app, "Could not save changes: " + edit_refusal(reply));
        request_sound_list(app);
    } else {
        // The list still holds the stored flag: the toggle asked for its opposite.
        auto it = std::find_if(app.library.sounds.begin(), app.library.sounds.end(),
                               [&](const Sound& s) { return s.id == sound_id; });
        const bool was_favorite = it != app.library.sounds.end() && it->is_favorite;
        tell_refused_edit(
            app, was_favorite ? "Could not remove from favorites" : "Could not add to favorites", reply);
    }
    api::list_categories(app.backend);
}

void apply_sound_delete(App& app, const RouterReply& reply, int64_t id) {
    if (reply.status == 404) {
        // Gone already, as the user wanted: the list is read again to show it.
        request_sound_list(app);
    } else if (!reply.success()) {
        tell_refused_edit(app, "Could not delete the sound", reply);
    } else {
        std::optional<int64_t> selected = selected_sound_id(app);
        if (selected == id) selected.reset();
        std::erase_if(app.library.sounds, [&](const Sound& s) { return s.id == id; });
        app.library.total_count = std::max<int64_t>(0, app.library.total_count - 1);
        reselect(app, selected);
    }
    close_confirm_dialog(app);
    api::list_categories(app.backend);
    api::list_collections(app.backend);
}

void apply_sound_trim(App& app, const RouterReply& reply, const replies::SoundTrim& trim) {
    close_confirm_dialog(app);
    const std::optional<Sound>& sound = trim.sound;
    const int64_t id = trim.sound_id;
    if (sound && reply.success()) {
        replace_sound(app, *sound);
        if (current_sound_id(app) == id) stop_playback(app);
        refresh_detail_sound(app, *sound, true);
    } else if (app.library.detail && app.library.detail->sound.id == id) {
        app.library.detail->trim_error = panel_error(reply, "The trim could not be applied");
    } else {
        show_status(app, "The trim could not be applied: " + edit_refusal(reply));
    }
}

// ---- imports

void apply_file_import(App& app, const RouterReply& reply, replies::FileImport& import) {
    app.library.file_import_busy = false;
    if (!reply.success()) {
        show_status(app, "Import failed: " + reply_error_text(reply, "please try again"));
        return;
    }
    std::vector<FileImportResult> results = std::move(import.results);
    if (std::any_of(results.begin(), results.end(),
                    [](const FileImportResult& r) { return r.status == core::ImportOutcome::Imported; })) {
        // The list of the page as it was when the files came is read right
        // after this answer; one asked for since (a new search, another
        // view) may have been read before the sounds came in, so it is
        // asked for again.
        if (import.list_generation != 0 && import.list_generation == app.library.list_generation) {
            app.library.highlight_new_sounds = true;
            app.library.list_loading = true;
            app.library.library_error.reset();
        } else {
            request_sound_list_and_categories(app);
        }
    }
    app.library.import_summary = ImportSummary{std::move(results), app.frame_time};
}

void apply_link_import(App& app, const RouterReply& reply, const replies::LinkImport& started) {
    app.library.import_jobs.erase(
        std::remove_if(app.library.import_jobs.begin(), app.library.import_jobs.end(),
                       [](const ImportJob& j) { return j.id.starts_with(kStartingJobPrefix); }),
        app.library.import_jobs.end());
    std::vector<std::string> links;
    if (!app.library.pending_link_batches.empty()) {
        links = std::move(app.library.pending_link_batches.front());
        app.library.pending_link_batches.pop_front();
    }
    if (!reply.success()) {
        ImportJob job;
        job.id = placeholder_job_id(app, "error-");
        job.url = links.empty() ? std::string() : links.front();
        job.status = core::JobStatus::Error;
        job.error = reply_error_text(reply, "Import failed");
        app.library.import_jobs.push_back(std::move(job));
        return;
    }
    const std::vector<std::string>& ids = started.job_ids;
    for (size_t i = 0; i < ids.size(); ++i) {
        ImportJob job;
        job.id = ids[i];
        job.url = i < links.size() ? links[i] : std::string();
        job.status = core::JobStatus::Pending;
        app.library.import_jobs.push_back(std::move(job));
    }
}

void apply_import_status(App& app, const RouterReply& reply, replies::ImportStatus& status) {
    const std::string& id = status.job_id;
    app.library.import_polls_in_flight.erase(id);
    std::optional<ImportJob>& read = status.job;
    if (!read || !reply.success()) return;
    auto it = std::find_if(app.library.import_jobs.begin(), app.library.import_jobs.end(),
                           [&](const ImportJob& j) { return j.id == id; });
    if (it == app.library.import_jobs.end()) return;
    ImportJob updated = std::move(*read);
    if (updated.url.empty()) updated.url = it->url;
    bool newly_done = updated.status == core::JobStatus::Done && it->status != core::JobStatus::Done;
    *it = std::move(updated);
    if (newly_done) {
        app.library.import_done_at[id] = app.frame_time;
        request_sound_list_and_categories(app);
    }
}

void apply_recategorize(App& app, const RouterReply& reply) {
    if (reply.success()) {
        request_sound_list(app);
        api::list_categories(app.backend);
    } else {
        tell_refused_edit(app, "Could not recategorize the sound", reply);
    }
}

void apply_collection_change(App& app, const RouterReply& reply, std::string_view refused) {
    if (!reply.success()) show_status(app, std::string(refused) + edit_refusal(reply));
    api::list_collections(app.backend);
}

}  // namespace

bool handle_library_response(App& app, RouterReply& reply) {
    return apply_reply(
        reply,
        ReplyHandlers{
            [&](replies::SoundList& r) { apply_sound_list(app, reply, r); },
            [&](replies::CategoryList& r) { apply_category_list(app, r); },
            [&](replies::CollectionList& r) { apply_collection_list(app, r); },
            [&](replies::SoundSave& r) { apply_sound_save(app, reply, r.sound_id, r.sound, true); },
            [&](replies::FavoriteToggle& r) { apply_sound_save(app, reply, r.sound_id, r.sound, false); },
            [&](replies::SoundDelete& r) { apply_sound_delete(app, reply, r.sound_id); },
            [&](replies::SoundRecategorize&) { apply_recategorize(app, reply); },
            [&](replies::SoundTrim& r) { apply_sound_trim(app, reply, r); },
            [&](replies::FileImport& r) { apply_file_import(app, reply, r); },
            [&](replies::LinkImport& r) { apply_link_import(app, reply, r); },
            [&](replies::ImportStatus& r) { apply_import_status(app, reply, r); },
            [&](replies::CollectionCreate&) {
                apply_collection_change(app, reply, "Could not create the collection: ");
            },
            [&](replies::CollectionAddSound&) {
                apply_collection_change(app, reply, "Could not add the sound to the collection: ");
            },
            [](replies::SoundPlayed&) {},
        });
}

}  // namespace hm::app
