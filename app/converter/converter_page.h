// The converter page: the link and file forms, the job queue with its
// polling, the downloads panel, and the replies of their requests.
//
// Modules: converter_page.cpp (the forms' requests, the queue's polling and every
// converter reply), downloads_actions.cpp (the downloads panel's requests),
// converter_view.cpp (the page frame, the forms and the queue),
// downloads_panel.cpp (the downloads panel's drawing).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/converter/converter_state.h"
#include "app/shell/reply_channel.h"

namespace hm::app {

class App;
struct Rect;
namespace toolkit {
class UiContext;
}

// ---------------------------------------------------------------- inputs

// The 22 extensions a file may have to be converted, in the file chooser's
// order (no leading dot).
extern const std::array<std::string_view, 22> kMediaExtensions;

// The lower-cased extension of a path is one of kMediaExtensions.
bool is_media_path(std::string_view path);
// The next path of [it, end) that is a media file, advancing `it` past it.
template <typename It>
std::optional<std::string> first_media_path(It& it, It end) {
    for (; it != end; ++it)
        if (is_media_path(*it)) return std::string(*it++);
    return std::nullopt;
}
bool is_supported_link_text(std::string_view text);
template <typename It>
std::optional<std::string> first_supported_link(It& it, It end) {
    for (; it != end; ++it)
        if (is_supported_link_text(*it)) return std::string(*it++);
    return std::nullopt;
}
// "mp3", "wav" or "m4a" in any letter case.
bool is_audio_extension(std::string_view text);
// How many lines of the link box are supported links.
size_t supported_link_count(std::string_view text);

// The Java-style string hash over UTF-16 units, made negative: -|h| - 1.
int64_t utf16_string_hash(std::string_view text);
// A Resolve track setting rounded half away from zero into 1..24.
int64_t resolve_track_number(float setting);

// The bitrate a file job sends and the files form shows: "128" or "192"
// as stored, anything else "320".
std::string file_bitrate(const std::string& stored);

// ---------------------------------------------------------------- requests

void submit_links(App& app);
void convert_files(App& app, const std::vector<std::string>& paths);
void request_downloads(App& app);
void import_local_download(App& app, const DownloadFile& file, bool announce);
void send_to_resolve(App& app, const DownloadFile& file, bool align);
// The confirmed DeleteDownloads action: leaves selection mode and sends
// DELETE /api/downloads; the dialog stays busy until the reply.
void delete_downloads(App& app, const std::vector<std::string>& names);
void confirm_delete_download(App& app, const std::string& name);
void confirm_delete_selected_downloads(App& app);
// The next record of [it, end) that is selected and audio.
std::optional<DownloadFile> next_selected_audio_download(const App& app,
                                                         std::vector<DownloadFile>::const_iterator& it,
                                                         std::vector<DownloadFile>::const_iterator end);
// Plays a download, or pauses and resumes it when it is the current sound.
void play_download(App& app, const DownloadFile& file);
bool download_is_playing(const App& app, const DownloadFile& file);
// Opens the settings page at the audio tools, where the browser whose
// sign-ins the downloader uses is chosen.
void open_browser_settings(App& app);

// ---------------------------------------------------------------- queue

bool queue_active(const ConverterPageState& state);
size_t active_job_count(const ConverterPageState& state);
// The ids due for a status request now, in queue order.
std::vector<std::string> convert_jobs_to_poll(const ConverterPageState& state, double now);
// The frame-update step: sends the due status requests; keeps frames
// coming while jobs run. ui may be null (tests).
void poll_convert_jobs(App& app, toolkit::UiContext* ui);
void clear_finished_jobs(ConverterPageState& state);

// Applies a reply of kinds 17 to 22; false (and nothing changed) for others.
bool handle_converter_response(App& app, RouterReply& reply);

// ---------------------------------------------------------------- drawing

// The page's entry point: the page frame, then converter_page in its column.
void converter_view(App& app, toolkit::UiContext& ui, const Rect& area);
// Draws the forms and the queue from the column's top; returns the bottom of
// what it drew. With `fill` the queue reaches the column's bottom, or below
// it when the column is too short to show a whole row of the queue under
// the forms (the column then scrolls); without, it is as tall as its rows.
float converter_page(App& app, toolkit::UiContext& ui, const Rect& column, bool fill);
void downloads_panel(App& app, toolkit::UiContext& ui, const std::vector<DownloadFile>& downloads);

}  // namespace hm::app
