// libcurl is opened at run time: what a load that fails says, and that the
// library the program asks for has every function of the table.
#include "core/convert/curl_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CurlApi, LoadErrorsNameWhatCouldNotBeLoaded) {
    struct Case {
        const char* soname;
        std::vector<std::string> expected;
    } cases[] = {
        {"libhm-absent-curl.so.4", {"libhm-absent-curl.so.4", "cannot open shared object file"}},
        // The C library opens, but holds none of libcurl's functions.
        {"libc.so.6", {"libc.so.6", "undefined symbol: curl_"}},
    };
    for (const Case& c : cases) {
        auto api = hm::core::load_curl_api(c.soname);
        ASSERT_FALSE(api.ok()) << c.soname;
        EXPECT_EQ(api.error().rfind("libcurl could not be loaded: ", 0), 0u) << api.error();
        for (const auto& part : c.expected)
            EXPECT_NE(api.error().find(part), std::string::npos) << api.error();
    }
    auto api = hm::core::curl_api();
    ASSERT_TRUE(api.ok()) << api.error();
    EXPECT_NE(api.value()->easy_perform, nullptr);
    EXPECT_NE(api.value()->url_get, nullptr);
}

}  // namespace
