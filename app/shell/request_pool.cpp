// The request pool and the work of one request on its worker.
#include "app/shell/request_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/toolkit/context.h"
#include "core/api/router.h"

namespace hm::app {

using core::Json;

// Carries a request from the window to a worker thread and its reply back. send_request gathers
// what the work needs into a PendingRequest, shows it to the observer and posts it in a lane; a
// worker then routes it, decodes the reply, sends it and asks for a repaint. The workers share one
// queue and a count of busy workers per lane under Shared's mutex. RequestPool's own mutex guards
// which set of workers is current and is taken before Shared's where both are held.
std::vector<std::string> split_request_path(std::string_view path) {
    size_t b = 0, e = path.size();
    while (b < e && path[b] == '/') ++b;
    while (e > b && path[e - 1] == '/') --e;
    std::string_view rest = path.substr(b, e - b);
    std::vector<std::string> segments;
    size_t start = 0;
    // Empty segments in the middle are kept: "/api//sounds/" gives "api", "" and "sounds".
    for (;;) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) {
            // Added even when empty, so "/" gives one empty segment; route_request relies on there
            // being at least one when it calls front().
            segments.emplace_back(rest.substr(start));
            break;
        }
        segments.emplace_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

RouterReply route_request(const std::shared_ptr<core::CoreState>& core, ReplyRecord record,
                          const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const Json& body) {
    auto segments = split_request_path(path);
    // A path such as /api/sounds/5, or a null core, takes the general way below even with a
    // SoundList record. `list` points into `record`, so this must come before `record` is moved.
    if (auto* list = std::get_if<replies::SoundList>(&record); list && method == "GET" &&
                                                               segments.size() == 2 && segments[0] == "api" &&
                                                               segments[1] == "sounds" && core)
        return sound_list_reply(core, std::move(*list), query);
    RouterReply reply;
    reply.record = std::move(record);
    if (segments.front() == "api") {
        segments.erase(segments.begin());
        // Starts as an error, so a null core ends in the same 500 response as a thrown exception.
        core::Result<core::ApiResponse> answer = core::make_error("no router");
        try {
            // An App built without a library (as tests build it) has no
            // router to ask.
            if (core) answer = core::dispatch_api(core, method, segments, query, body);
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
    RouterReply reply = route_request(request.core, std::move(request.record), request.method, request.path,
                                      request.query, request.body);
    decode_reply(reply);
    std::optional<RouterReply> kept;
    // Copied before the send, which moves the reply away to a receiver that may change it at once.
    if (request.then) kept = reply;
    request.reply_tx->send(std::move(reply));
    // Asked for after the send, so the frame it brings finds the reply on the channel.
    if (request.ui_context) request.ui_context->request_repaint();
    if (kept) request.then(*kept);
}

void deliver_reply(const BackendHandle& backend, RouterReply reply) {
    decode_reply(reply);
    if (backend.reply_tx) backend.reply_tx->send(std::move(reply));
    if (backend.ui_context) backend.ui_context->request_repaint();
}

// ---------------------------------------------------------------- the request pool

struct RequestPool::Shared {
    struct Task {
        RequestLane lane;
        std::function<void()> run;
    };
    std::mutex mutex;
    std::condition_variable wake;      // a task came or a lane freed
    std::condition_variable finished;  // a worker ended
    std::deque<Task> queue;
    // Indexed by the lane's value, so a lane added to RequestLane needs a slot here.
    size_t busy[4] = {0, 0, 0, 0};
    size_t alive = 0;
    bool stopping = false;

    static size_t limit(RequestLane lane) {
        switch (lane) {
            case RequestLane::SoundList:
            case RequestLane::Settings:
                return 1;
            case RequestLane::Tools:
                return 2;
            case RequestLane::Any:
                break;
        }
        // This never holds a lane back: a worker looking for a task is itself free, so at most 3
        // of the 4 are busy.
        return RequestPool::kWorkers;
    }
    // The oldest task whose lane has room.
    std::deque<Task>::iterator runnable() {
        // With one SoundList task running and the queue [SoundList, Any], this finds the Any task
        // and the list waits its turn.
        return std::find_if(queue.begin(), queue.end(),
                            [&](const Task& t) { return busy[size_t(t.lane)] < limit(t.lane); });
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            auto it = queue.end();
            // The predicate leaves the task it found in `it`, which stays valid because the lock
            // is held until the erase. When stopping, a worker leaves only once the queue is
            // empty, so tasks waiting for a full lane still run.
            wake.wait(lock, [&] { return (it = runnable()) != queue.end() || (stopping && queue.empty()); });
            if (it == queue.end()) break;
            Task task = std::move(*it);
            queue.erase(it);
            // Counted under the lock that took the task, so two workers cannot both take a lane's
            // last place.
            ++busy[size_t(task.lane)];
            lock.unlock();
            // An exception that left the thread's function would end the process; caught here, it
            // costs one task and the lane is still freed below.
            try {
                task.run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "request failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "request failed\n");
            }
            task.run = nullptr;  // what the task held is freed here, off the main thread
            lock.lock();
            --busy[size_t(task.lane)];
            wake.notify_all();
        }
        --alive;
        finished.notify_all();
    }
};

void RequestPool::post(RequestLane lane, std::function<void()> task) {
    // Held for the whole post, so stop cannot take the set away before the push and no task lands
    // in a set that is already stopping.
    std::lock_guard pool_lock(mutex_);
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        for (size_t i = 0; i < kWorkers; ++i) {
            {
                std::lock_guard lock(shared_->mutex);
                ++shared_->alive;
            }
            // Each worker holds the shared state, so one left running at
            // the end never meets a destroyed queue.
            threads_.emplace_back([shared = shared_] { shared->work(); });
        }
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(Shared::Task{lane, std::move(task)});
    }
    shared_->wake.notify_all();
}

void RequestPool::stop(double seconds) {
    // Taken out first, so a task that posts while the workers finish starts
    // a fresh set rather than waiting on this one.
    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;
    {
        std::lock_guard pool_lock(mutex_);
        // Leaves shared_ null, which is what post tests to start a fresh set.
        shared = std::move(shared_);
        threads = std::move(threads_);
        threads_.clear();
    }
    if (!shared) return;
    bool ended = false;
    // Outlives the locked block below, so the dropped tasks are destroyed without the lock held.
    std::deque<Shared::Task> dropped;
    {
        std::unique_lock lock(shared->mutex);
        shared->stopping = true;
        // The library tools run for minutes: what has not started never
        // will, and what runs is not waited for. The process is ending, which
        // stops their programs, and what they leave is the next start's to
        // sweep.
        for (auto it = shared->queue.begin(); it != shared->queue.end();) {
            if (it->lane == RequestLane::Tools) {
                dropped.push_back(std::move(*it));
                it = shared->queue.erase(it);
            } else {
                ++it;
            }
        }
        shared->wake.notify_all();
        const auto only_tools_left = [&] {
            // With 4 alive and 2 on tools the wait goes on; once the other two have left, 2 == 2
            // ends it. With no tools running it ends at 0 == 0.
            return shared->alive == shared->busy[size_t(RequestLane::Tools)];
        };
        ended = shared->finished.wait_for(lock, std::chrono::duration<double>(seconds), only_tools_left) &&
                shared->alive == 0;
    }
    for (auto& t : threads) {
        // One worker still running means all are detached, as a join would wait for it past the
        // time allowed.
        if (ended)
            t.join();
        else
            t.detach();
    }
}

RequestPool& request_pool() {
    // A plain static would be destroyed at exit, and destroying a std::thread that is still
    // joinable calls std::terminate.
    static RequestPool* pool = new RequestPool;  // lives until the process ends
    return *pool;
}

namespace {

std::mutex g_observer_mutex;
std::function<void(const PendingRequest&)> g_observer;
}  // namespace

void set_request_observer(std::function<void(const PendingRequest&)> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

void send_request(const BackendHandle& backend, ReplyRecord record, std::string_view method,
                  std::string_view path, const QueryPairs& query, Json body, RequestLane lane,
                  std::function<void(const RouterReply&)> then) {
    PendingRequest request;
    // These shared pointers keep the channel, core and context alive until the worker is done,
    // even if the window's handle goes first.
    request.reply_tx = backend.reply_tx;
    request.core = backend.core;
    request.ui_context = backend.ui_context;
    request.method = std::string(method);
    request.path = std::string(path);
    for (const auto& [k, v] : query) request.query[k] = v;  // a later value replaces an earlier one
    request.body = std::move(body);
    request.record = std::move(record);
    request.then = std::move(then);
    {
        // The observer runs with this lock held, so it must not itself send a request or set an
        // observer.
        std::lock_guard lock(g_observer_mutex);
        if (g_observer) g_observer(request);
    }
    // std::function needs a callable that can be copied, so PendingRequest must stay copyable
    // though it is moved here.
    request_pool().post(lane, [request = std::move(request)]() mutable { run_request(std::move(request)); });
}

}  // namespace hm::app
