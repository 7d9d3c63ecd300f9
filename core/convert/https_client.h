// The HTTPS client the updater fetches through: a transport is one GET that
// answers the whole body, so tests hand in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace hm::core {

// The largest body a request takes by default.
inline constexpr uint64_t kMaxDownloadBytes = 314572800;  // 300 MiB

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Performs one GET and answers the whole body, or an error text that is
// already in its final form ("Could not contact GitHub: ..." or the body
// reader's own text).
using HttpTransport = std::function<Result<std::string>(const HttpRequest&)>;

struct ProxySettings {
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // hosts that bypass the proxy, as curl reads them
};

// ALL_PROXY, HTTPS_PROXY, HTTP_PROXY (each upper case first, then lower
// case): the first that is set and not blank is the proxy; NO_PROXY (or
// no_proxy) lists the exceptions. `lookup` is getenv or a test's table.
ProxySettings proxy_from_environment(const std::function<const char*(const char*)>& lookup);

struct CurlTransportOptions {
    // Debian's CA store; tests point this at their own certificate.
    std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
    ProxySettings proxy;
    uint64_t max_body_bytes = kMaxDownloadBytes;
    long connect_timeout_s = 30;
    // A transfer slower than low_speed_bytes per second for low_speed_time_s
    // is abandoned, so a stalled server cannot hold the tools thread.
    long low_speed_bytes = 1024;
    long low_speed_time_s = 60;
};

// One libcurl handle shared by every request made through the transport
// (one client per check). https is the only protocol, redirects included.
HttpTransport make_curl_transport(CurlTransportOptions options);

// True for an absolute https:// address with a host.
bool is_https_url(std::string_view url);

}  // namespace hm::core
