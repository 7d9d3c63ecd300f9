/*
 * Carries requests to the in-process router on worker threads and brings the replies back.
 * send_request copies the shared pointers of the BackendHandle into a PendingRequest, shows it to
 * the observer, then posts a GET of the sound list to the one ListWorker thread and gives other
 * requests a detached thread each. There run_request routes the request, decodes a sound list,
 * sends the reply through the ReplyChannel and last asks for a repaint. The shared pointers keep
 * the channel, core and UI context alive until the request has finished.
 */
#include "app/shell/backend.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/toolkit/context.h"
#include "core/router.h"

namespace hm::app {

using core::Json;

bool ReplyChannel::send(RouterReply reply) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the mutex that close_receiver also takes, so no reply can slip into the
        // queue after it was cleared.
        if (receiver_gone_) return false;
        queue_.push_back(std::move(reply));
    }
    // Notified after the lock is released, so the woken receiver does not block on the mutex
    // straight away.
    cv_.notify_one();
    return true;
}

std::optional<RouterReply> ReplyChannel::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    RouterReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

std::optional<RouterReply> ReplyChannel::receive_for(double seconds) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when a reply is already queued and ignores spurious wakeups.
    // After a timeout the queue is still empty and the result is none.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    RouterReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void ReplyChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
}

// The result always holds at least one segment, so route_request may call front(): "" and "/" both
// give one empty string. "/api/sounds/" gives "api" and "sounds", while an inner double slash, as
// in "api//x", keeps an empty segment between the two.
std::vector<std::string> split_request_path(std::string_view path) {
    size_t b = 0, e = path.size();
    while (b < e && path[b] == '/') ++b;
    while (e > b && path[e - 1] == '/') --e;
    std::string_view rest = path.substr(b, e - b);
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) {
            segments.emplace_back(rest.substr(start));
            break;
        }
        segments.emplace_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

RouterReply route_request(const std::shared_ptr<core::CoreState>& core, const ResponseKind& kind,
                          const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const Json& body) {
    RouterReply reply;
    reply.kind = kind;
    auto segments = split_request_path(path);
    // The direct record path needs a core, because sound_list_reply dereferences it. With a null
    // core the same request goes on to the router below.
    if (kind.tag == ReplyKind::SoundList && method == "GET" && segments.size() == 2 && segments[0] == "api" &&
        segments[1] == "sounds" && core)
        return sound_list_reply(core, kind, query);
    if (segments.front() == "api") {
        segments.erase(segments.begin());
        core::Result<core::ApiResponse> answer = core::make_error("no router");
        // A std::exception that left a detached thread would end the process, so it becomes an
        // error here and a 500 reply below.
        try {
            answer = core::dispatch_api(core, method, segments, query, body);
        } catch (const std::exception& e) {
            answer = core::make_error(e.what());
        }
        core::ApiResponse response =
            answer.ok() ? std::move(answer).value() : core::error_response_owned(500, answer.error());
        reply.status = response.status;
        reply.body = std::move(response.body);
    } else {
        core::ApiResponse response = core::error_response(404, "Not found");
        reply.status = response.status;
        reply.body = std::move(response.body);
    }
    return reply;
}

void run_request(PendingRequest request) {
    RouterReply reply =
        route_request(request.core, request.kind, request.method, request.path, request.query, request.body);
    // Decoding has to come before the send, which moves the reply into the channel.
    decode_reply_off_main_thread(reply);
    request.reply_tx->send(std::move(reply));
    // The repaint is asked for after the send; the other way round, a frame could look at the
    // channel before the reply is in it.
    if (request.ui_context) request.ui_context->request_repaint();
}

void decode_reply_off_main_thread(RouterReply& reply) {
    // The bridge's own list path has its records already. Any other list
    // reply is decoded here so that applying even a large list on
    // the main thread is only a swap; the decoded array leaves the body, so
    // the main thread does not free a million JSON values either.
    if (reply.kind.tag != ReplyKind::SoundList || !reply.success() || reply.decoded_sounds) return;
    // When the body has no "sounds" array nothing is decoded and the body stays whole.
    if (auto sounds = read_sound_list(reply.body)) {
        reply.decoded_sounds = std::make_shared<std::vector<Sound>>(std::move(*sounds));
        reply.body.erase("sounds");
    }
}

void request_thread_main(PendingRequest request) { run_request(std::move(request)); }

namespace {

// The sound lists run one after another on one thread that lives as long
// as the program. A list is megabytes of records: on a thread of its own
// each would first map fresh memory for them, while this thread's heap
// stays warm from list to list; and the lists of a burst of searches would
// only have waited for one another at the database.
class ListWorker {
public:
    // Never destroyed, because the detached thread keeps using the mutex and the queue through
    // `this` until the process ends.
    static ListWorker& instance() {
        static ListWorker* worker = new ListWorker;  // lives until the process ends
        return *worker;
    }
    void post(PendingRequest request) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(request));
            // Checked under the mutex, so two first posts at the same moment still start one
            // thread.
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        cv_.notify_one();
    }

private:
    [[noreturn]] void run() {
        while (true) {
            PendingRequest request;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs with the mutex released, so post does not wait for a list to be read.
            run_request(std::move(request));
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<PendingRequest> queue_;
    bool started_ = false;
};

std::mutex g_observer_mutex;
std::function<void(const PendingRequest&)> g_observer;
}  // namespace

void set_request_observer(std::function<void(const PendingRequest&)> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

void send_request(const BackendHandle& backend, const ResponseKind& kind, std::string_view method,
                  std::string_view path, const QueryPairs& query, Json body) {
    PendingRequest request;
    request.reply_tx = backend.reply_tx;
    request.core = backend.core;
    request.ui_context = backend.ui_context;
    request.method = std::string(method);
    request.path = std::string(path);
    for (const auto& [k, v] : query) request.query[k] = v;  // a later value replaces an earlier one
    request.body = std::move(body);
    request.kind = kind;
    {
        // The observer runs with the mutex held. It must not call send_request or
        // set_request_observer itself, since std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(g_observer_mutex);
        if (g_observer) g_observer(request);
    }
    if (request.kind.tag == ReplyKind::SoundList && request.method == "GET" && request.path == "/api/sounds")
        ListWorker::instance().post(std::move(request));
    else
        std::thread(request_thread_main, std::move(request)).detach();
}

std::string reply_error_text(const RouterReply& reply, std::string_view fallback) {
    if (reply.body.is_object()) {
        auto it = reply.body.find("error");
        if (it != reply.body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

// One id that is not a string makes the whole result none; an empty array gives an empty list
// instead.
std::optional<std::vector<std::string>> read_job_ids(const RouterReply& reply) {
    if (!reply.body.is_object()) return std::nullopt;
    auto it = reply.body.find("jobIds");
    if (it == reply.body.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

std::optional<Sound> reply_sound(const RouterReply& reply) {
    auto s = read_sound(reply.body);
    if (!s.ok()) return std::nullopt;
    return std::move(s).value();
}

}  // namespace hm::app
