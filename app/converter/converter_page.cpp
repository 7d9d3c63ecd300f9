// The converter page's logic: the inputs of its forms, the submissions, the
// queue's polling and every reply of a converter request.
#include "app/converter/converter_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/toolkit/glyphs.h"
#include "app/widgets/plural.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"

namespace hm::app {

// ---------------------------------------------------------------- inputs

const std::array<std::string_view, 22> kMediaExtensions = {
    "mp3", "wav", "m4a", "aac",  "flac", "ogg", "oga", "opus", "aif", "aiff", "aifc",
    "caf", "wma", "amr", "webm", "mp4",  "m4v", "mov", "mkv",  "avi", "3gp",  "mpga"};

namespace {

// Titles and file names come in any script: the fonts bake what is shown.
void note_job_texts(const ConvertJob& job) {
    toolkit::note_shown_text(job.url);
    toolkit::note_shown_text(job.message);
    if (job.error) toolkit::note_shown_text(*job.error);
    if (job.file_name) toolkit::note_shown_text(*job.file_name);
}

void note_download_texts(const DownloadFile& file) {
    toolkit::note_shown_text(file.name);
    if (file.title) toolkit::note_shown_text(*file.title);
    if (file.source_url) toolkit::note_shown_text(*file.source_url);
    if (file.source_file) toolkit::note_shown_text(*file.source_file);
}

// The lower-cased extension after the last "." of the last path component
// (Node's extname rules: a leading dot does not start one).
std::string lower_extension(std::string_view path) {
    // The extension comes with its dot, so "Song.MP3" gives ".MP3" and then "mp3". A name ending
    // in a bare dot gives one character and counts as having no extension.
    std::string ext = core::path_extname(path);
    if (ext.size() < 2) return {};
    return core::unicode_lower(std::string_view(ext).substr(1));
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_media_path(std::string_view path) {
    // Only the name decides; the file is not opened. A path without an extension gives an empty
    // string, which is not in the list.
    std::string ext = lower_extension(path);
    return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end();
}

bool is_supported_link_text(std::string_view text) {
    return core::is_supported_link(text);
}

bool is_audio_extension(std::string_view text) {
    // Expects the extension without its dot: "MP3" matches, ".mp3" does not.
    std::string lower = core::unicode_lower(text);
    return lower == "mp3" || lower == "wav" || lower == "m4a";
}

size_t supported_link_count(std::string_view text) {
    auto lines = api::split_links(text);
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return is_supported_link_text(l); }));
}

int64_t utf16_string_hash(std::string_view text) {
    // Computes h * 31 + unit over the UTF-16 code units of the text, modulo 2^32. "ab" gives 97 *
    // 31 + 98 = 3105, and the function returns -3106; an empty text returns -1.
    uint32_t h = 0;  // unsigned, so the wrap-around is defined
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = core::next_code_point(text, pos);
        // Code points above 0xFFFF are hashed as their two surrogates, as UTF-16 stores them. For
        // U+1F600, v is 0xF600, which gives 0xD83D and then 0xDE00.
        if (c > 0xFFFF) {
            char32_t v = c - 0x10000;
            h = h * 31u + uint32_t(0xD800 + (v >> 10));
            h = h * 31u + uint32_t(0xDC00 + (v & 0x3FF));
        } else {
            h = h * 31u + uint32_t(c);
        }
    }
    // The sum is reread as a signed 32-bit number and widened before llabs, so even -2147483648
    // has an absolute value that fits. The result is always negative, from -1 down to -2147483649,
    // and hashes h and -h give the same one.
    int64_t signed_h = int64_t(int32_t(h));
    return -std::llabs(signed_h) - 1;
}

int64_t resolve_track_number(float setting) {
    if (!std::isfinite(setting)) return 1;
    double rounded = std::round(double(setting));  // halves away from zero
    // Clamping comes before the cast, since converting a double outside the integer's range is
    // undefined. A setting of 2.5 gives 3, 0.2 gives 1 and 99 gives 24; NaN and infinities have
    // already returned 1.
    return int64_t(std::clamp(rounded, 1.0, 24.0));
}

std::string file_bitrate(const std::string& stored) {
    // Any other stored value, an empty one included, falls back to 320.
    return stored == "128" || stored == "192" ? stored : std::string("320");
}

// ---------------------------------------------------------------- submissions

void submit_links(App& app) {
    ConverterPageState& c = app.converter;
    std::vector<std::string> lines = api::split_links(c.link_text);
    std::vector<std::string> links;
    // Each call moves the iterator past the link it returns, and the empty optional at the end of
    // the lines stops the loop.
    for (auto it = lines.cbegin(); auto link = first_supported_link(it, lines.cend());)
        links.push_back(*link);
    if (links.empty()) {
        // Nothing has been sent or cleared yet, so the user's text stays in the box. The message
        // tells an empty box from one that holds only unsupported lines.
        c.link_error = lines.empty() ? "Paste at least one link to begin."
                                     : "Add a supported TikTok, Instagram, or YouTube link.";
        return;
    }
    c.link_error.reset();
    if (size_t skipped = lines.size() - links.size(); skipped > 0)
        app.converter.notice = Toast{ToastKind::Info, "Skipped " + std::to_string(skipped) +
                                                          " unsupported link" + plural(skipped) + "."};
    c.converting = true;
    c.link_text.clear();
    // Must be queued before the request goes out: the reply carries job ids but no labels, and
    // apply_submission_reply() pairs it with the oldest entry here. The format is stored too, so
    // changing the form meanwhile does not alter the queued items.
    c.pending_submissions.push_back(PendingSubmission{links, c.link_format, true});
    api::convert_links(app.backend,
                       {links, c.link_format, c.bitrate, c.video_quality, app.settings.download_browser});
}

void convert_files(App& app, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    ConverterPageState& c = app.converter;
    std::vector<std::string> media;
    for (auto it = paths.cbegin(); auto path = first_media_path(it, paths.cend());) media.push_back(*path);
    size_t skipped = paths.size() - media.size();
    if (skipped > 0)
        show_status(app, std::to_string(skipped) + " file" + plural(skipped) +
                             " skipped — not an audio or video file");
    // Comes after the status message, so a selection with no media in it still tells the user why
    // nothing started.
    if (media.empty()) return;
    c.mode = "files";
    c.converting = true;
    PendingSubmission pending{{}, c.file_format, false};
    // Labels are only for display, and a file name on disk may hold bytes that are not UTF-8, so
    // they are repaired here. The request below gets the untouched paths, which must still match
    // the disk.
    for (const auto& p : media) pending.labels.push_back(core::valid_utf8(base_name(p)));
    c.pending_submissions.push_back(std::move(pending));
    api::convert_files(app.backend, media, c.file_format, file_bitrate(c.bitrate));
}

void open_browser_settings(App& app) {
    open_settings_section(app, "tools");
}

// ---------------------------------------------------------------- queue

size_t active_job_count(const ConverterPageState& state) {
    return size_t(std::count_if(state.queue.begin(), state.queue.end(),
                                [](const ConvertJob& j) { return !core::job_status_finished(j.status); }));
}

bool queue_active(const ConverterPageState& state) {
    return active_job_count(state) > 0;
}

std::vector<std::string> convert_jobs_to_poll(const ConverterPageState& state, double now) {
    // The prefix is the one apply_submission_reply() gives its local error items, which have no
    // backend job to ask about. Change it in both places together.
    return api::jobs_due(state.queue, state.last_polled, state.polls_in_flight, now, "err-");
}

void poll_convert_jobs(App& app, toolkit::UiContext* ui) {
    ConverterPageState& c = app.converter;
    for (const auto& id : convert_jobs_to_poll(c, app.frame_time)) {
        // The time and the in-flight mark are set before the request, so the next frame sees this
        // job as already asked. apply_status_reply() removes the mark.
        c.last_polled[id] = app.frame_time;
        c.polls_in_flight.insert(id);
        api::convert_status(app.backend, id);
    }
    // Polling happens as frames are drawn, so while jobs are active another frame is requested
    // even without user input. With no ui, the polls above are still sent.
    if (queue_active(c) && ui) ui->request_repaint_after(0.25);
}

void clear_finished_jobs(ConverterPageState& state) {
    std::erase_if(state.queue, [](const ConvertJob& j) { return core::job_status_finished(j.status); });
}

namespace {

void apply_submission_reply(App& app, const RouterReply& reply, const std::vector<std::string>& ids) {
    ConverterPageState& c = app.converter;
    PendingSubmission pending{{}, "mp3", false};
    // Exactly one entry is taken per reply, success or failure, because replies are matched to
    // submissions by order alone. Skipping it on an error would give later replies the wrong
    // labels. If no entry waits, the defaults above apply.
    if (!c.pending_submissions.empty()) {
        pending = std::move(c.pending_submissions.front());
        c.pending_submissions.erase(c.pending_submissions.begin());
    }
    if (!reply.success()) {
        std::string text =
            reply_error_text(reply, "Conversion could not be started. Check your connection and try again.");
        // A failed submission becomes one queue item, however many links it held, labelled with
        // the first of them.
        ConvertJob item;
        // The time alone is not unique: two failures can be drained in one frame.
        item.id =
            "err-" + core::js_number_to_string(app.frame_time) + "-" + std::to_string(++c.error_items_made);
        item.url = pending.labels.empty() ? std::string() : pending.labels.front();
        item.format = pending.format;
        item.status = core::JobStatus::Error;
        item.progress = 0;
        item.message = text;
        item.error = text;
        note_job_texts(item);
        c.queue.push_back(std::move(item));
        app.converter.notice = Toast{ToastKind::Error, text};
        c.converting = false;
        if (pending.from_link_box && !pending.labels.empty()) {
            // The box was emptied when the links were sent; give them back,
            // ahead of anything typed since.
            std::string restored;
            for (const auto& l : pending.labels) restored += (restored.empty() ? "" : "\n") + l;
            // Text that is only white space is dropped; otherwise it is appended untrimmed. Links
            // "a" and "b" with "c" typed since give three lines: a, b, c.
            if (!core::js_trim(c.link_text).empty()) restored += "\n" + c.link_text;
            c.link_text = std::move(restored);
            c.link_box_replaced = true;
        }
        return;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        ConvertJob item;
        item.id = ids[i];
        // Ids and labels are paired by position. An id beyond the labels gets an empty url, which
        // a later status reply can fill in.
        item.url = i < pending.labels.size() ? pending.labels[i] : std::string();
        item.format = pending.format;
        item.status = core::JobStatus::Pending;
        item.message = "Queued";
        note_job_texts(item);
        c.queue.push_back(std::move(item));
    }
}

void apply_status_reply(App& app, const RouterReply& reply, replies::ConvertStatus& status) {
    ConverterPageState& c = app.converter;
    const std::string& id = status.job_id;
    // Comes before the success check, so a failed poll also clears the mark and the job can be
    // asked about again.
    c.polls_in_flight.erase(id);
    if (!reply.success()) return;
    std::optional<ConvertJob>& job = status.job;
    if (!job) return;  // polled again once its half second has passed
    // Moving the job out leaves id intact, since it refers to the reply's own job_id and not to a
    // field of the job.
    ConvertJob fresh = std::move(*job);
    note_job_texts(fresh);
    auto it = std::find_if(c.queue.begin(), c.queue.end(), [&](const ConvertJob& j) { return j.id == id; });
    if (it != c.queue.end()) {
        // A status may come without a url; the label from the submission is then kept rather than
        // blanked.
        std::string old_url = it->url;
        *it = fresh;
        if (it->url.empty()) it->url = old_url;
    }
    if (!core::job_status_finished(fresh.status)) return;
    // emplace keeps the first finishing time if another finished status arrives for the same job.
    c.finished_at.emplace(id, app.frame_time);
    // Relies on the queue item having been overwritten above; with its old status, the last job
    // would still count as active.
    if (!queue_active(c)) c.converting = false;
    if (fresh.status == core::JobStatus::Done) request_downloads(app);
}

void apply_download_list(App& app, const RouterReply& reply, std::vector<DownloadFile>& files) {
    ConverterPageState& c = app.converter;
    c.downloads_loading = false;
    // Set on failure as well: the first attempt is over, and the previous list and selection stay
    // as they were.
    c.downloads_loaded = true;
    if (!reply.success()) {
        app.converter.notice = Toast{ToastKind::Error, reply_error_text(reply, "Could not load downloads")};
        return;
    }
    std::set<std::string> names;
    for (const auto& f : files) {
        names.insert(f.name);
        note_download_texts(f);
    }
    // Drops selected names that are no longer in the list, so the selection does not refer to
    // files that have gone.
    std::erase_if(c.selected_downloads, [&](const std::string& n) { return !names.count(n); });
    c.downloads = std::move(files);
}

void apply_download_import(App& app, const RouterReply& reply, const std::string& name) {
    // An empty name means the import is not announced: no notice is set either way, but the
    // refreshes below still run.
    if (!name.empty()) {
        if (reply.success())
            app.converter.notice = Toast{ToastKind::Success, name + " was added to your library."};
        else
            app.converter.notice = Toast{
                ToastKind::Error, reply_error_text(reply, "Could not add the download to your library")};
    }
    if (reply.success()) {
        api::list_categories(app.backend);
        reload_sounds(app);
    }
    // Runs after a failed import too, so the list shows what the folder holds now.
    request_downloads(app);
}

void apply_resolve_reply(App& app, const RouterReply& reply, const replies::ResolveAdd& added) {
    // Cleared whatever the outcome, so a failed send does not stay marked as in flight.
    app.converter.resolve_in_flight.erase(added.tag);
    Toast t;
    if (!reply.success()) {
        t = Toast{ToastKind::Error, reply_error_text(reply, "Could not send the sound to DaVinci Resolve")};
    } else {
        t = Toast{ToastKind::Success, added.message.value_or("Added to DaVinci Resolve")};
    }
    // Must come before the move below, which empties the toast's text.
    show_status(app, t.text);
    app.converter.notice = std::move(t);
}

void apply_download_delete(App& app, const RouterReply& reply) {
    close_confirm_dialog(app);
    // The refreshed list shows what remains; a refusal (a name that escapes
    // the folder, a file that could not be removed) says why.
    if (!reply.success())
        app.converter.notice =
            Toast{ToastKind::Error, reply_error_text(reply, "Could not delete the downloads")};
    request_downloads(app);
}

}  // namespace

bool handle_converter_response(App& app, RouterReply& reply) {
    // The handler is chosen by the reply type its lambda takes. Payloads are passed by non-const
    // reference, because the status and download list handlers move the job and the files out of
    // them; the reply should not be read for those afterwards.
    return apply_reply(reply,
                       ReplyHandlers{
                           [&](replies::ConvertStart& r) { apply_submission_reply(app, reply, r.job_ids); },
                           [&](replies::ConvertStatus& r) { apply_status_reply(app, reply, r); },
                           [&](replies::DownloadList& r) { apply_download_list(app, reply, r.files); },
                           [&](replies::DownloadDelete&) { apply_download_delete(app, reply); },
                           [&](replies::DownloadImport& r) { apply_download_import(app, reply, r.announce); },
                           [&](replies::ResolveAdd& r) { apply_resolve_reply(app, reply, r); },
                           // Shown even when it could not be made: the file manager
                           // then tells what is there.
                           [&](replies::DownloadsFolderReady& r) { reveal_in_file_manager(r.folder); },
                       });
}

}  // namespace hm::app
