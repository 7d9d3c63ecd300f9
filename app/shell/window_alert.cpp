/*
 * Blocks each caller until its alert has been dismissed, while the drawing side asks for the alert
 * at the front of the queue. A serial number ties the two together: show_window_alert sleeps until
 * its serial has left the queue, and dismiss_window_alert erases that serial and wakes the
 * sleepers. One mutex guards all of the queue's state.
 */
#include "app/shell/window_alert.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/toolkit/context.h"

namespace hm::app {

namespace {

struct AlertQueue {
    std::mutex mutex;
    std::condition_variable dismissed;
    std::deque<WindowAlert> waiting;
    uint64_t next_serial = 1;
    bool front_stamped = false;
};

// Process-wide, like the alerts themselves; never destroyed (the process
// ends with _Exit while a caller may still wait here).
AlertQueue& queue() {
    static auto* q = new AlertQueue;
    return *q;
}

}  // namespace

void show_window_alert(const std::string& title, const std::string& message) {
    AlertQueue& q = queue();
    std::unique_lock lock(q.mutex);
    const uint64_t serial = q.next_serial++;
    q.waiting.push_back(WindowAlert{serial, title, message, 0});
    // Unlocked for the repaint request, which takes the context's own locks. A dismissal in this
    // gap is not missed, as the wait tests the queue before it sleeps.
    lock.unlock();
    toolkit::request_repaint();
    lock.lock();
    q.dismissed.wait(lock, [&] {
        return std::none_of(q.waiting.begin(), q.waiting.end(),
                            [&](const WindowAlert& a) { return a.serial == serial; });
    });
}

std::optional<WindowAlert> front_window_alert(double now) {
    AlertQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.waiting.empty()) return std::nullopt;
    if (!q.front_stamped) {
        q.waiting.front().shown_at = now;
        q.front_stamped = true;
    }
    return q.waiting.front();
}

void dismiss_window_alert(uint64_t serial) {
    AlertQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        const auto it = std::find_if(q.waiting.begin(), q.waiting.end(),
                                     [&](const WindowAlert& a) { return a.serial == serial; });
        if (it == q.waiting.end()) return;
        // Only removing the front clears the stamp, so the next alert gets its own shown_at.
        if (it == q.waiting.begin()) q.front_stamped = false;
        q.waiting.erase(it);
    }
    // Several callers may share this condition; each rechecks its own serial.
    q.dismissed.notify_all();
}

bool window_alert_showing() {
    AlertQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return !q.waiting.empty();
}

}  // namespace hm::app
