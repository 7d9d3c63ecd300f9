// The request bridge to the in-process router, and the typed records the
// shell keeps of the router's answers.
//
// Sections: reply records and their strict readers; ResponseKind and
// RouterReply; the reply channel and BackendHandle; the request pool;
// send_request and a request's work; small readers of reply bodies.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/db/sound_record.h"
#include "core/import/file_import.h"

namespace hm::app {

namespace toolkit {
class UiContext;
}

// ---------------------------------------------------------------- records

// The sound list's record is the core's typed row.
using Sound = core::Sound;

struct Collection {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> color;
    int64_t sound_count = 0;
};

struct CategoryInfo {
    std::string name;
    int64_t count = 0;
    std::vector<std::string> subcategories;
};

// The core's own records of a link import (its `sound` the row as the
// status route writes it, already checked to read as a Sound), a file
// import's result and a converter job.
using ImportJob = core::ImportJob;
using FileImportResult = core::FileImportResult;
using ConvertJob = core::ConvertJob;

// One file of the downloads folder with what its sidecar says.
struct DownloadFile {
    std::string name;
    std::string path;
    double size = 0;
    std::string format;
    std::string created_at;
    std::optional<std::string> source_url;
    std::optional<std::string> title;
    std::optional<std::string> bitrate;
    std::optional<std::string> source_file;
    // The real bytes of a name or path that is not UTF-8 (empty otherwise):
    // `name` and `path` are its display text, these are what actions use.
    std::string name_bytes;
    std::string path_bytes;
};

// What a download's actions name: its real bytes.
inline const std::string& download_name_bytes(const DownloadFile& f) {
    return f.name_bytes.empty() ? f.name : f.name_bytes;
}
inline const std::string& download_path_bytes(const DownloadFile& f) {
    return f.path_bytes.empty() ? f.path : f.path_bytes;
}
// A file name or path as a request carries it: text when it is UTF-8, else
// the array of its bytes, which the routes that take paths accept.
core::Json file_bytes_json(const std::string& bytes);

// Strict readers: a required field missing, a value of the wrong type (a
// fractional id, 1 for a boolean, null for a list) fails the whole record
// with the JSON reader's kind of text; unknown keys are ignored.
using core::read_sound;
using core::read_sound_peaks;
core::Result<Collection> read_collection(const core::Json& value);
core::Result<CategoryInfo> read_category_info(const core::Json& value);
core::Result<ImportJob> read_import_job(const core::Json& value);
core::Result<FileImportResult> read_file_import_result(const core::Json& value);
// The body's "results"; any failing element fails the list.
core::Result<std::vector<FileImportResult>> read_import_results(const core::Json& body);
// An array of records; any failing element fails the list.
core::Result<std::vector<Collection>> read_collections(const core::Json& array);
core::Result<std::vector<CategoryInfo>> read_categories(const core::Json& array);

core::Result<ConvertJob> read_convert_job(const core::Json& value);
core::Result<DownloadFile> read_download_file(const core::Json& value);
// The "files" of a listing reply. An entry that does not decode is skipped
// (and the reason printed); none only when "files" is missing or not an
// array.
std::optional<std::vector<DownloadFile>> read_download_list(const core::Json& body);

// The "sounds" of a list reply. A sound that does not decode is skipped
// (and the reason printed) so one bad row does not empty the library; the
// list is none only when "sounds" is missing or not an array.
std::optional<std::vector<Sound>> read_sound_list(const core::Json& body);

// ---------------------------------------------------------------- kinds

enum class ResponseTag : uint8_t {
    SoundList = 0,
    CategoryList = 1,
    CollectionList = 2,
    SettingsLoad = 3,
    SettingsSave = 4,
    SoundSave = 5,
    SoundDelete = 6,
    SoundRecategorize = 7,
    SoundTrim = 8,
    NormalizeLibrary = 9,
    DuplicateScan = 10,
    LibraryExport = 11,
    ArchiveImport = 12,
    FileImport = 13,
    SettingsFileImport = 14,
    LinkImport = 15,
    ImportStatus = 16,
    ConvertStart = 17,
    ConvertStatus = 18,
    DownloadList = 19,
    DownloadDelete = 20,
    DownloadImport = 21,
    ResolveAdd = 22,
    CollectionCreate = 23,
    CollectionAddSound = 24,
    SoundPlayed = 25,
    FavoriteToggle = 26,
    // Replies of work that is no route: the start-up's repair of sound
    // edits a kill cut short, the downloads folder made for "Open folder",
    // and whether an archive chosen for import can be read.
    InterruptedEditsFinished = 27,
    DownloadsFolderReady = 28,
    ArchiveChecked = 29,
};

// The tag a sender gives a request, with its payload: a number for kinds 0,
// 5 to 8 and 26 (FavoriteToggle), a text for kinds 16, 18, 21, 22, 28 and 29.
struct ResponseKind {
    ResponseTag tag = ResponseTag::SoundList;
    int64_t number = 0;
    std::string text;

    ResponseKind() = default;
    ResponseKind(ResponseTag t) : tag(t) {}  // NOLINT: a kind without payload reads naturally
    ResponseKind(ResponseTag t, int64_t n) : tag(t), number(n) {}
    ResponseKind(ResponseTag t, std::string s) : tag(t), text(std::move(s)) {}
    bool operator==(const ResponseKind&) const = default;
};

struct RouterReply {
    ResponseKind kind;
    uint16_t status = 0;
    core::Json body;
    // Decoded on the worker so the main thread only swaps them in:
    // the sounds of a successful SoundList reply.
    std::shared_ptr<std::vector<Sound>> decoded_sounds;
    bool success() const { return status >= 200 && status <= 299; }
};

// ---------------------------------------------------------------- channel

// Unbounded, many senders, one receiver; replies come out in send order.
class ReplyChannel {
public:
    // False (and the reply dropped) once the receiver has gone.
    bool send(RouterReply reply);
    std::optional<RouterReply> try_receive();
    // Waits up to `seconds` for a reply (exit path only).
    std::optional<RouterReply> receive_for(double seconds);
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<RouterReply> queue_;
    bool receiver_gone_ = false;
};

struct BackendHandle {
    std::shared_ptr<ReplyChannel> reply_tx;
    std::shared_ptr<ReplyChannel> reply_rx;
    std::shared_ptr<core::CoreState> core;
    std::shared_ptr<toolkit::UiContext> ui_context;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- the request pool

// Which requests wait for one another. The sound lists run one after
// another (a burst of searches would only queue at the database, and one
// thread's heap stays warm from list to list); settings loads and saves keep
// their order, so a slower older save never lands after a newer one; the
// library tools (minutes of ffmpeg, zip or unzip) take at most two workers,
// so the quick reads and edits always find one free.
enum class RequestLane : uint8_t { Any, SoundList, Settings, Tools };

// A fixed set of worker threads for the window's requests, started with the
// first request. Tasks run in the order they were posted, except that a task
// whose lane is full lets later tasks of other lanes pass.
class RequestPool {
public:
    static constexpr size_t kWorkers = 4;

    void post(RequestLane lane, std::function<void()> task);
    // No new work is taken; what is queued still runs, except the library
    // tools (the Tools lane): those not started are dropped and those
    // running are not waited for. Returns once every other task has run,
    // or after `seconds` at most. The workers are joined when all have
    // ended, else left to end on their own (the process is ending). A
    // later post starts a fresh set.
    void stop(double seconds);

    struct Shared;

private:
    std::mutex mutex_;
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

// The process's pool: the requests of the one App, which, like the replies
// they send, may outlive it.
RequestPool& request_pool();

// One request as its worker owns it.
struct PendingRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    core::Json body;
    ResponseKind kind;
    std::shared_ptr<ReplyChannel> reply_tx;
    std::shared_ptr<core::CoreState> core;
    std::shared_ptr<toolkit::UiContext> ui_context;
};

// Never blocks: the request runs on the request pool, in `lane`, and its
// answer arrives later on the reply channel.
void send_request(const BackendHandle& backend, const ResponseKind& kind, std::string_view method,
                  std::string_view path, const QueryPairs& query = {}, core::Json body = nullptr,
                  RequestLane lane = RequestLane::Any);

// Tests watch what is sent: the observer (none by default) sees every request
// on the sending thread, before it is posted.
void set_request_observer(std::function<void(const PendingRequest&)> observer);

// The work of one request on its worker: route, answer, decode what the
// handler needs, send, ask for a repaint.
void run_request(PendingRequest request);
// What a worker decodes for the main thread (the sound list).
void decode_reply_off_main_thread(RouterReply& reply);
// Frees a large value on the request pool, away from the frame.
template <typename T>
void release_in_background(T value) {
    // The task holds the only reference, so the value dies on the worker.
    request_pool().post(RequestLane::Any,
                        [held = std::make_shared<T>(std::move(value))]() mutable { held.reset(); });
}

// A list the App no longer shows, kept so that the next list is read into
// its records (their buffers reused) instead of allocating thousands and
// freeing the old ones meanwhile. Both only move a vector under a short
// lock; of two lists handed in before one is taken, the larger is kept and
// the other freed on the request pool.
void recycle_sound_list(std::vector<Sound> sounds);
std::vector<Sound> take_recycled_sound_list();

// Routes one request on the calling thread and returns its reply (a
// worker's part of a request).
RouterReply route_request(const std::shared_ptr<core::CoreState>& core, const ResponseKind& kind,
                          const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const core::Json& body);

// GET /api/sounds for the bridge: the records read straight from the rows
// (the ones decoding the route's JSON would give, into a recycled list when
// there is one) in `decoded_sounds`, and the body without its "sounds"
// array; a failure has the route's answer.
RouterReply sound_list_reply(const std::shared_ptr<core::CoreState>& core, const ResponseKind& kind,
                             const std::map<std::string, std::string>& query);

// Path segments after trimming every leading and trailing "/".
std::vector<std::string> split_request_path(std::string_view path);

std::string reply_error_text(const RouterReply& reply, std::string_view fallback);
// Why the library refused a request, in words a person reads: the
// database's own texts for a read-only, full, locked or failing library
// become plain ones; any other error text stands as it is; `fallback`
// when the reply has none.
std::string refusal_reason(const RouterReply& reply, std::string_view fallback);
std::optional<std::vector<std::string>> read_job_ids(const RouterReply& reply);
std::optional<Sound> reply_sound(const RouterReply& reply);

}  // namespace hm::app
