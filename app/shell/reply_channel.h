// The way back from the request pool to the frame: a reply as the router
// gave it with its decoded record, the channel that carries replies to the
// main thread, and the readers of a reply's error text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/shell/reply_records.h"
#include "core/base/json.h"

namespace hm::app {

struct RouterReply {
    ReplyRecord record;
    uint16_t status = 0;
    // The route's answer, less what the request thread moved into `record`.
    core::Json body;
    bool success() const { return status >= 200 && status <= 299; }

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(record);
    }
    template <typename Kind>
    Kind& as() {
        return std::get<Kind>(record);
    }
    template <typename Kind>
    const Kind& as() const {
        return std::get<Kind>(record);
    }
};

// A set of lambdas as one callable, one per kind of reply.
template <typename... Apply>
struct ReplyHandlers : Apply... {
    using Apply::operator()...;
};
template <typename... Apply>
ReplyHandlers(Apply...) -> ReplyHandlers<Apply...>;

// Hands the reply's record to the handler that takes its kind; false when
// none does.
template <typename Handlers>
bool apply_reply(RouterReply& reply, Handlers&& handlers) {
    return std::visit(
        [&](auto& record) {
            if constexpr (std::is_invocable_v<Handlers&, decltype(record)>) {
                handlers(record);
                return true;
            } else {
                return false;
            }
        },
        reply.record);
}

// Unbounded, many senders, one receiver; replies come out in send order.
class ReplyChannel {
public:
    // False (and the reply dropped) once the receiver has gone.
    bool send(RouterReply reply);
    std::optional<RouterReply> try_receive();
    // Waits up to `seconds` for a reply.
    std::optional<RouterReply> receive_for(double seconds);
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<RouterReply> queue_;
    bool receiver_gone_ = false;
};

std::string reply_error_text(const RouterReply& reply, std::string_view fallback);
// Why the library refused a request, in words a person reads: the
// database's own texts for a read-only, full, locked or failing library
// become plain ones; any other error text stands as it is; `fallback`
// when the reply has none.
std::string refusal_reason(const RouterReply& reply, std::string_view fallback);

// What the request thread does before a reply goes onto the channel: the
// answer of a successful reply read into its record, so that applying even
// a large list on the main thread is only a swap. The decoded parts leave
// the body, so the main thread does not free a million JSON values either.
void decode_reply(RouterReply& reply);

}  // namespace hm::app
