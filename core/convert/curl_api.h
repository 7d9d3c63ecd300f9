// libcurl, opened when a link is first parsed or GitHub first asked, instead
// of by the program loader before main(): linked, it and the TLS, Kerberos,
// LDAP, SSH and IDN libraries it depends on (some two dozen shared objects)
// cost every start tens of milliseconds, though nothing before the first
// frame needs them. The table's members have the header's own types.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "core/base/result.h"

namespace hm::core {

// The functions the program calls. A member is named without "curl_": the
// header's type-checking macros would otherwise take over the calls.
#define HM_CURL_FUNCTIONS(X)               \
    X(curl_global_init, global_init)       \
    X(curl_easy_init, easy_init)           \
    X(curl_easy_cleanup, easy_cleanup)     \
    X(curl_easy_reset, easy_reset)         \
    X(curl_easy_setopt, easy_setopt)       \
    X(curl_easy_perform, easy_perform)     \
    X(curl_easy_strerror, easy_strerror)   \
    X(curl_slist_append, slist_append)     \
    X(curl_slist_free_all, slist_free_all) \
    X(curl_free, free)                     \
    X(curl_url, url)                       \
    X(curl_url_cleanup, url_cleanup)       \
    X(curl_url_set, url_set)               \
    X(curl_url_get, url_get)

struct CurlApi {
#define HM_CURL_MEMBER(function, member) decltype(&::function) member = nullptr;
    HM_CURL_FUNCTIONS(HM_CURL_MEMBER)
#undef HM_CURL_MEMBER
};

// "libcurl.so.4": the soname of libcurl's ABI these headers describe (it has
// not changed since curl 7.16).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Opens the library and resolves the table; no caching, no global init.
// The error names what could not be loaded, in the loader's own words.
Result<CurlApi> load_curl_api(const std::string& soname);

// The table, loaded and globally initialised on the first call from any
// thread (the others wait for it) and kept, failure included.
Result<const CurlApi*> curl_api();

// One part of `url` as libcurl's URL parser gives it (curl_url_set with
// `set_flags`, curl_url_get of `part` with `get_flags`); nullopt when the
// URL does not parse, the part is absent or libcurl cannot be loaded.
std::optional<std::string> curl_url_part(const std::string& url, unsigned set_flags, CURLUPart part,
                                         unsigned get_flags);

}  // namespace hm::core
