/*
 * Checks the steps that carry a request to the router and its reply back to the caller. Paths are
 * split into segments and answered with 404 when they lie outside the API, reply bodies are read
 * for an error text or a list of job ids, and a channel hands replies over in sending order until
 * its receiver closes.
 */
#include <gtest/gtest.h>

#include "app/shell/request_pool.h"

using namespace hm::app;
using hm::core::Json;

TEST(RequestPath, SegmentsAfterTrimmingSlashes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_request_path("/api/sounds/"), (V{"api", "sounds"}));
    EXPECT_EQ(split_request_path("api/sounds"), (V{"api", "sounds"}));
    // Slashes at the start are all trimmed, but a doubled one inside leaves an empty segment.
    EXPECT_EQ(split_request_path("//api//x"), (V{"api", "", "x"}));
    EXPECT_EQ(split_request_path(""), (V{""}));
}

TEST(RequestPath, OnlyApiPathsReachTheRouter) {
    for (const char* path : {"/other/x", "", "/"}) {
        RouterReply r = route_request(nullptr, replies::SoundList{}, "GET", path, {}, nullptr);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, Json::parse(R"({"error":"Not found"})")) << path;
    }
}

TEST(ReplyReaders, ErrorTextAndJobIds) {
    RouterReply r;
    // An error that is no string counts as absent; an empty string is still an error text.
    r.body = Json::parse(R"({"error": 5})");
    EXPECT_EQ(reply_error_text(r, "fallback"), "fallback");
    r.body = Json::parse(R"({"error": ""})");
    EXPECT_EQ(reply_error_text(r, "fallback"), "");
    r.body = nullptr;
    EXPECT_EQ(reply_error_text(r, "fallback"), "fallback");

    // One element of the wrong kind rejects the whole list.
    r.body = Json::parse(R"({"jobIds": ["a", 1]})");
    EXPECT_FALSE(read_job_ids(r.body).has_value());
    r.body = Json::parse(R"({"jobIds": []})");
    ASSERT_TRUE(read_job_ids(r.body).has_value());
    EXPECT_TRUE(read_job_ids(r.body)->empty());
    r.body = Json::parse(R"({"jobIds": ["a", "b"]})");
    EXPECT_EQ(*read_job_ids(r.body), (std::vector<std::string>{"a", "b"}));
}

TEST(ReplyChannel, KeepsOrderAndDropsAfterTheReceiverIsGone) {
    ReplyChannel ch;
    for (int i = 0; i < 3; ++i) {
        RouterReply r;
        r.status = uint16_t(200 + i);
        EXPECT_TRUE(ch.send(r));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.try_receive()->status, 200 + i);
    EXPECT_FALSE(ch.try_receive().has_value());
    ch.close_receiver();
    EXPECT_FALSE(ch.send(RouterReply{}));
}
