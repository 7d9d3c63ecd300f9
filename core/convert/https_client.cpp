// The HTTPS client the updater fetches through: one libcurl handle per
// client (libcurl is opened on first use), https only, a bounded body, and
// the proxy read from the environment by the program itself.
#include "core/convert/https_client.h"

#include <mutex>

#include "core/convert/curl_api.h"

namespace hm::core {

namespace {

std::string trim_right(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

ProxySettings proxy_from_environment(const std::function<const char*(const char*)>& lookup) {
    auto value = [&](const char* name) -> std::string {
        const char* v = lookup(name);
        if (!v) return {};
        std::string text(v);
        // A blank variable means "no proxy here", as most tools read it.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
        return text;
    };
    ProxySettings settings;
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        settings.proxy = value(name);
        if (!settings.proxy.empty()) break;
    }
    settings.no_proxy = value("NO_PROXY");
    if (settings.no_proxy.empty()) settings.no_proxy = value("no_proxy");
    return settings;
}

bool is_https_url(std::string_view url) {
    const std::string text(url);
    auto scheme = curl_url_part(text, 0, CURLUPART_SCHEME, 0);
    if (!scheme || *scheme != "https") return false;
    auto host = curl_url_part(text, 0, CURLUPART_HOST, 0);
    return host && !host->empty();
}

namespace {

std::string body_too_large_text(uint64_t limit) {
    return "The download is larger than " + std::to_string(limit) + " bytes";
}

struct BodySink {
    std::string body;
    uint64_t limit = kMaxDownloadBytes;
    bool too_large = false;
    bool received = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body.append(data, n);
    sink->received = true;
    return n;
}

class CurlClient {
public:
    explicit CurlClient(CurlTransportOptions options) : options_(std::move(options)) {
        if (auto loaded = curl_api(); loaded.ok()) {
            curl_ = loaded.value();
            handle_ = curl_->easy_init();
        }
    }
    ~CurlClient() {
        if (handle_) curl_->easy_cleanup(handle_);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    Result<std::string> get(const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!curl_) return make_error("Could not contact GitHub: " + curl_api().error());
        if (!handle_) return make_error("Could not contact GitHub: could not create an HTTPS client");
        const CurlApi& c = *curl_;
        // Reset drops the previous request's options but keeps the
        // connection cache, so the three downloads of one check share it.
        c.easy_reset(handle_);

        BodySink sink;
        sink.limit = options_.max_body_bytes;
        char error_buffer[CURL_ERROR_SIZE] = {0};
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            headers = c.slist_append(headers, (name + ": " + value).c_str());
        }

        CURL* h = handle_;
        c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
        c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        c.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        c.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_s);
        c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
        c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.low_speed_time_s);
        c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
        c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        c.easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
        // Always set explicitly: the program decides the proxy from the
        // variables it reads, and curl's own reading of them is switched
        // off (an empty text means no proxy).
        c.easy_setopt(h, CURLOPT_PROXY, options_.proxy.proxy.c_str());
        c.easy_setopt(h, CURLOPT_NOPROXY, options_.proxy.no_proxy.c_str());
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

        CURLcode code = c.easy_perform(h);
        c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        c.slist_free_all(headers);

        if (code == CURLE_OK) return std::move(sink.body);
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return make_error(body_too_large_text(options_.max_body_bytes));
        }
        std::string text = trim_right(error_buffer[0] ? std::string(error_buffer) : c.easy_strerror(code));
        // Once the body has started, the failure is the body reader's.
        if (sink.received) return make_error(text);
        return make_error("Could not contact GitHub: " + text);
    }

private:
    CurlTransportOptions options_;
    const CurlApi* curl_ = nullptr;  // null when libcurl could not be loaded
    CURL* handle_ = nullptr;
    std::mutex mutex_;
};

}  // namespace

HttpTransport make_curl_transport(CurlTransportOptions options) {
    auto client = std::make_shared<CurlClient>(std::move(options));
    return [client](const HttpRequest& request) { return client->get(request); };
}

}  // namespace hm::core
