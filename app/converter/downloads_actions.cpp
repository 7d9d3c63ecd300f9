// The downloads panel's requests and actions: listing, adding to the
// library, Resolve, deleting, and playing a download through the player.
#include <algorithm>

#include "app/converter/converter_page.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/widgets/plural.h"

namespace hm::app {

// Raises the loading flag before the call goes out, so the state already reads as loading when the
// request is made.
void request_downloads(App& app) {
    app.converter.downloads_loading = true;
    api::list_downloads(app.backend);
}

// The last argument carries the file's name only when `announce` is set: an open card's own button
// sets it, while the bulk add passes false for each file.
void import_local_download(App& app, const DownloadFile& file, bool announce) {
    api::import_download(app.backend, download_path_bytes(file), file.name,
                         announce ? file.name : std::string());
}

void send_to_resolve(App& app, const DownloadFile& file, bool align) {
    // The plain and the aligned send share this one entry per name, so either blocks the other
    // until the name leaves the set; the cards draw their busy state from the same set.
    if (!app.converter.resolve_in_flight.insert(file.name).second) return;  // one send per file at a time
    api::ResolvePlacement placement;
    placement.path = download_path_bytes(file);
    placement.track =
        resolve_track_number(align ? app.settings.resolve_align_track : app.settings.resolve_track);
    placement.align = align;
    placement.mute_a1 = align ? app.settings.resolve_mute_a1 : false;
    api::add_to_resolve(app.backend, placement, file.name);
}

// Ends selection mode even when a single card's file is deleted, so no tick outlives the file it
// marks.
void delete_downloads(App& app, const std::vector<std::string>& names) {
    app.converter.selected_downloads.clear();
    app.converter.selection_mode = false;
    // The names are those shown; each goes as the real name of every listed
    // file that shows it (a name that is not UTF-8 is shown with U+FFFD).
    std::vector<std::string> list;
    for (const std::string& name : names) {
        bool listed = false;
        for (const DownloadFile& f : app.converter.downloads) {
            if (f.name != name) continue;
            list.push_back(download_name_bytes(f));
            listed = true;
        }
        // A name no longer in the list is still sent, exactly as given.
        if (!listed) list.push_back(name);
    }
    api::delete_downloads(app.backend, list);
}

void confirm_delete_download(App& app, const std::string& name) {
    open_confirm_dialog(
        app, new_confirm_dialog("Delete download?",
                                "“" + name + "” will be permanently deleted from your Downloads folder.",
                                "Delete", DeleteDownloads{{name}}));
}

// The names are copied into the dialog's action, so ticks changed later affect neither the count
// shown nor what is deleted.
void confirm_delete_selected_downloads(App& app) {
    const auto& selected = app.converter.selected_downloads;
    size_t n = selected.size();
    if (n == 0) return;
    open_confirm_dialog(app,
                        new_confirm_dialog("Delete downloads?",
                                           std::to_string(n) + " file" + plural(n) +
                                               " will be permanently deleted from your Downloads folder.",
                                           "Delete " + std::to_string(n),
                                           DeleteDownloads{{selected.begin(), selected.end()}}));
}

// `it` is the caller's and stays just past the last match, so repeated calls walk the list once.
// With audio, video and audio ticked, two calls return the audio files and the third returns
// nullopt. The list must not change between calls, or the iterators dangle.
std::optional<DownloadFile> next_selected_audio_download(const App& app,
                                                         std::vector<DownloadFile>::const_iterator& it,
                                                         std::vector<DownloadFile>::const_iterator end) {
    for (; it != end; ++it)
        if (app.converter.selected_downloads.count(it->name) && is_audio_extension(it->format)) return *it++;
    return std::nullopt;
}

namespace {

// The current sound is this download: the negative id alone collides
// between names ("Aa.mp3" and "BB.mp3" hash alike), the path does not.
bool is_current_download(const App& app, const DownloadFile& file) {
    const auto& cur = app.playback.current;
    return cur && cur->id < 0 && cur->id == utf16_string_hash(file.name) &&
           cur->filepath == download_path_bytes(file);
}

}  // namespace

// False while paused, when the tile offers play again; `play_download` still finds the download
// current and toggles it instead of starting over.
bool download_is_playing(const App& app, const DownloadFile& file) {
    return app.playback.playing && is_current_download(app, file) &&
           app.playback.current->filename == file.name;
}

void play_download(App& app, const DownloadFile& file) {
    if (is_current_download(app, file)) {
        toggle_playback(app);
        return;
    }
    Sound s;
    // The id and `filepath` must be built just as `is_current_download` compares them, or a second
    // click would start the file again instead of pausing it.
    s.id = utf16_string_hash(file.name);
    size_t dot = file.name.rfind('.');
    // Only the last extension is dropped: "mix.v2.mp3" becomes "mix.v2", and a name without a dot
    // stays whole.
    s.name = dot == std::string::npos ? file.name : file.name.substr(0, dot);
    s.filename = file.name;
    s.filepath = download_path_bytes(file);
    s.category = "Download";
    s.file_size = file.size;
    s.youtube_url = file.source_url;
    s.created_at = file.created_at;
    s.updated_at = file.created_at;
    play_sound(app, s, false);
}

}  // namespace hm::app
