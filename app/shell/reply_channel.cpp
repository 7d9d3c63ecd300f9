// The reply channel and the readers of a reply's error text.
#include "app/shell/reply_channel.h"

#include <chrono>
#include <utility>

namespace hm::app {

bool ReplyChannel::send(RouterReply reply) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that close_receiver holds, so no reply can slip into the
        // queue after it was emptied. False tells the sender that its reply was dropped.
        if (receiver_gone_) return false;
        queue_.push_back(std::move(reply));
    }
    // Notifying after the lock is released spares the woken thread from blocking on it at once.
    cv_.notify_one();
    return true;
}

// Takes the oldest reply, or returns nothing at once when none is queued, so a frame can call it
// without waiting for one.
std::optional<RouterReply> ReplyChannel::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    RouterReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

std::optional<RouterReply> ReplyChannel::receive_for(double seconds) {
    std::unique_lock lock(mutex_);
    // The condition covers a reply queued before the wait began as well as spurious wake-ups;
    // after a timeout the queue is still empty and nothing is returned.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    RouterReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void ReplyChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    // The flag is never reset here, so closing is final for this channel.
    receiver_gone_ = true;
    queue_.clear();
}

std::string reply_error_text(const RouterReply& reply, std::string_view fallback) {
    if (reply.body.is_object()) {
        auto it = reply.body.find("error");
        // A body that is no object, or whose error is missing or not a string, falls through to
        // the fallback.
        if (it != reply.body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::string refusal_reason(const RouterReply& reply, std::string_view fallback) {
    // SQLite's texts for its result codes, which it gives whatever the cause
    // (a read-only folder, mount or file all read "readonly").
    static const std::pair<std::string_view, std::string_view> kPlain[] = {
        {"attempt to write a readonly database", "the library's data folder is read-only"},
        {"database or disk is full", "the disk is full"},
        {"database is locked", "another program is using the library"},
        {"database table is locked", "another program is using the library"},
        {"disk I/O error", "the disk could not be read or written"},
        {"unable to open database file", "the library's database cannot be opened"},
        {"database disk image is malformed", "the library's database is damaged"},
        {"Sound not found", "the sound is no longer in the library"},
    };
    const std::string text = reply_error_text(reply, fallback);
    // The match is on a part of the text, so "save failed: database is locked" is recognised too.
    // The first entry found wins, the fallback is looked up the same way, and unmatched text is
    // returned unchanged.
    for (const auto& [database_text, plain] : kPlain)
        if (text.find(database_text) != std::string::npos) return std::string(plain);
    return text;
}

}  // namespace hm::app
