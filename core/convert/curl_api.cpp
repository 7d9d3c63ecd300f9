/*
 * Opens libcurl at run time and calls it through a table of function pointers. load_curl_api fills
 * a new table on each call, while curl_api keeps one for the whole process and sets libcurl up
 * before handing it out. curl_url_part goes through curl_api, so parsing a link can be what first
 * loads the library.
 */
#include "core/convert/curl_api.h"

#include "core/base/shared_library.h"

namespace hm::core {

Result<CurlApi> load_curl_api(const std::string& soname) {
    std::string why;
    void* handle = open_shared_library(soname, why);
    if (!handle) return make_error("libcurl could not be loaded: " + why);
    CurlApi api;
// The return sits inside the macro, so the first function not found ends the load, and a table
// that is returned has every member set.
#define HM_CURL_RESOLVE(function, member)                                      \
    if (!resolve_library_function(handle, soname, #function, api.member, why)) \
        return make_error("libcurl could not be loaded: " + why);
    HM_CURL_FUNCTIONS(HM_CURL_RESOLVE)
#undef HM_CURL_RESOLVE
    return api;
}

Result<const CurlApi*> curl_api() {
    // A static's initialisation runs once; callers on other threads wait for
    // it, which also keeps curl_global_init, not itself thread-safe, to one call.
    static const Result<CurlApi> loaded = []() -> Result<CurlApi> {
        auto api = load_curl_api(kCurlLibrary);
        if (!api.ok()) return api;
        if (CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            return make_error(std::string("libcurl could not be set up: ") + api->easy_strerror(code));
        return api;
    }();
    if (!loaded.ok()) return make_error(loaded.error());
    return &loaded.value();
}

std::optional<std::string> curl_url_part(const std::string& url, unsigned set_flags, CURLUPart part,
                                         unsigned get_flags) {
    auto loaded = curl_api();
    if (!loaded.ok()) return std::nullopt;
    const CurlApi& c = *loaded.value();
    CURLU* parsed = c.url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> found;
    if (c.url_set(parsed, CURLUPART_URL, url.c_str(), set_flags) == CURLUE_OK) {
        char* text = nullptr;
        // The text belongs to libcurl, so it is copied before being freed; after a failed get it
        // is still null, which curl_free accepts.
        if (c.url_get(parsed, part, &text, get_flags) == CURLUE_OK && text) found = text;
        c.free(text);
    }
    c.url_cleanup(parsed);
    return found;
}

}  // namespace hm::core
