/*
 * Runs a batch on threads that live for one call, while the calling thread takes the results by
 * index. One mutex guards the shared counters and flags, and one condition variable serves both
 * sides: workers wait for room in the window, the caller for its next index. A batch with a single
 * worker starts no thread and alternates the two steps.
 */
#include "core/base/import_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hm::core {

namespace {

std::atomic<size_t> g_workers{0};

size_t machine_cores() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of 1.
    size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    if (online > 0) cores = std::min(cores, static_cast<size_t>(online));
    return cores;
}

}  // namespace

size_t import_worker_count(size_t items) {
    size_t workers = g_workers.load();
    if (workers == 0) workers = machine_cores();
    // An empty batch still gets 1; 8 workers and 3 items give 3.
    return std::max<size_t>(1, std::min(workers, items));
}

void set_import_workers(size_t workers) {
    g_workers = workers;
}

void measure_then_commit_in_order(size_t count, const std::function<void(size_t)>& measure,
                                  const std::function<void(size_t)>& commit) {
    const size_t workers = import_worker_count(count);
    if (workers <= 1) {
        for (size_t i = 0; i < count; ++i) {
            measure(i);
            commit(i);
        }
        return;
    }

    // A worker starts file i only while i < committed + ahead: a batch of
    // thousands does not copy them all beside the library before the first
    // row is written.
    const size_t ahead = 2 * workers;
    std::mutex m;
    std::condition_variable changed;
    std::vector<char> measured(count, 0);
    size_t next = 0, committed = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m);
                // With 3 workers the window is 6: files 0 to 5 may start at once, file 6 only
                // after file 0 is committed.
                changed.wait(lock, [&] { return stop || next >= count || next < committed + ahead; });
                if (stop || next >= count) return;
                i = next++;
            }
            measure(i);
            {
                std::lock_guard lock(m);
                measured[i] = 1;
            }
            changed.notify_all();
        }
    };

    // Declared after the state it refers to, so it is destroyed first, also when a commit throws;
    // destroying a joinable std::thread would end the process.
    struct Joiner {
        std::vector<std::thread> threads;
        std::mutex& m;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner() {
            {
                std::lock_guard lock(m);
                stop = true;
            }
            changed.notify_all();
            for (auto& t : threads) t.join();
        }
    } pool{{}, m, changed, stop};
    for (size_t w = 0; w < workers; ++w) pool.threads.emplace_back(work);

    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(m);
            changed.wait(lock, [&] { return measured[i] != 0; });
        }
        // Runs without the lock, so workers go on measuring meanwhile.
        commit(i);
        {
            std::lock_guard lock(m);
            committed = i + 1;
        }
        changed.notify_all();
    }
}

}  // namespace hm::core
