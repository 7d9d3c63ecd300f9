// The way from the window to the in-process router: the handle a request
// is sent with, the pool of worker threads that run requests, a request's
// work on its worker, and the sound list's own path (sound_list_bridge.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/reply_channel.h"
#include "core/base/core_state.h"
#include "core/base/json.h"

namespace hm::app {

namespace toolkit {
class UiContext;
}

struct BackendHandle {
    std::shared_ptr<ReplyChannel> reply_tx;
    std::shared_ptr<ReplyChannel> reply_rx;
    std::shared_ptr<core::CoreState> core;
    std::shared_ptr<toolkit::UiContext> ui_context;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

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

// One request as its worker owns it; `record` is the kind its reply comes
// back as, with what the request names.
struct PendingRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    core::Json body;
    ReplyRecord record;
    std::shared_ptr<ReplyChannel> reply_tx;
    std::shared_ptr<core::CoreState> core;
    std::shared_ptr<toolkit::UiContext> ui_context;
    // Runs on the request thread once the reply is on the channel, so a
    // request that another must follow sends it without a trip through the
    // main thread.
    std::function<void(const RouterReply&)> then;
};

// Never blocks: the request runs on the request pool, in `lane`, and its
// answer arrives later on the reply channel.
void send_request(const BackendHandle& backend, ReplyRecord record, std::string_view method,
                  std::string_view path, const QueryPairs& query = {}, core::Json body = nullptr,
                  RequestLane lane = RequestLane::Any, std::function<void(const RouterReply&)> then = {});

// Tests watch what is sent: the observer (none by default) sees every request
// on the sending thread, before it is posted.
void set_request_observer(std::function<void(const PendingRequest&)> observer);

// The work of one request on its worker: route, answer, decode, send, ask
// for a repaint.
void run_request(PendingRequest request);
// A reply made on the pool outside the router, decoded and sent like a
// route's answer.
void deliver_reply(const BackendHandle& backend, RouterReply reply);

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

// Routes one request on the calling thread and returns its reply, not yet
// decoded (a worker's part of a request).
RouterReply route_request(const std::shared_ptr<core::CoreState>& core, ReplyRecord record,
                          const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const core::Json& body);

// GET /api/sounds for the bridge: the records read straight from the rows
// (the ones decoding the route's JSON would give, into a recycled list when
// there is one) in the record, and the body without its "sounds" array; a
// failure has the route's answer.
RouterReply sound_list_reply(const std::shared_ptr<core::CoreState>& core, replies::SoundList asked,
                             const std::map<std::string, std::string>& query);

// Path segments after trimming every leading and trailing "/".
std::vector<std::string> split_request_path(std::string_view path);

}  // namespace hm::app
