/*
 * Exercises the layer between the interface and the request router: splitting a request path,
 * routing it, decoding the JSON bodies that come back and queueing the replies. Bodies are written
 * inline as JSON text and handed straight to the readers, which report bad input through an empty
 * optional or a failed result that the tests inspect. Each test builds its own data, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include "app/shell/request_pool.h"

using namespace hm::app;
using hm::core::Json;

TEST(RequestPath, SegmentsAfterTrimmingSlashes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_request_path("/api/sounds/"), (V{"api", "sounds"}));
    EXPECT_EQ(split_request_path("api/sounds"), (V{"api", "sounds"}));
    // Slashes are trimmed only at the two ends. What remains, "api//x", is split at every slash,
    // so the doubled one leaves an empty segment in the middle.
    EXPECT_EQ(split_request_path("//api//x"), (V{"api", "", "x"}));
    // An empty path still yields one segment, an empty one, rather than an empty vector.
    EXPECT_EQ(split_request_path(""), (V{""}));
}

TEST(RequestPath, OnlyApiPathsReachTheRouter) {
    for (const char* path : {"/other/x", "", "/"}) {
        // The first and last arguments are null, so the 404 has to be decided from the path
        // without using either.
        RouterReply r = route_request(nullptr, replies::SoundList{}, "GET", path, {}, nullptr);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, Json::parse(R"({"error":"Not found"})")) << path;
    }
}

TEST(ReplyReaders, ErrorTextAndJobIds) {
    RouterReply r;
    r.body = Json::parse(R"({"error": 5})");
    EXPECT_EQ(reply_error_text(r, "fallback"), "fallback");
    // An empty string is still a string and is returned as it stands. The fallback depends on the
    // type of the value, not on whether there is text.
    r.body = Json::parse(R"({"error": ""})");
    EXPECT_EQ(reply_error_text(r, "fallback"), "");
    r.body = nullptr;
    EXPECT_EQ(reply_error_text(r, "fallback"), "fallback");

    // A single element that is not a string rejects the whole array; the good id before it is not
    // returned alone.
    r.body = Json::parse(R"({"jobIds": ["a", 1]})");
    EXPECT_FALSE(read_job_ids(r.body).has_value());
    // An empty array is a valid answer, distinct from the empty optional given for a malformed
    // one.
    r.body = Json::parse(R"({"jobIds": []})");
    ASSERT_TRUE(read_job_ids(r.body).has_value());
    EXPECT_TRUE(read_job_ids(r.body)->empty());
    r.body = Json::parse(R"({"jobIds": ["a", "b"]})");
    EXPECT_EQ(*read_job_ids(r.body), (std::vector<std::string>{"a", "b"}));
}

TEST(ReplyRecords, SoundDecoderIsStrict) {
    // The closing brace is left off so that each case below can append its own fields, which is
    // why every extra begins with a comma.
    const char* base = R"({"id": 1, "name": "Door", "filepath": "/x/door.mp3", "category": "Foley")";
    auto minimal = read_sound(Json::parse(std::string(base) + "}"));
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_EQ(minimal->filename, "");
    EXPECT_TRUE(minimal->tags.empty());
    EXPECT_EQ(minimal->duration, 0);
    EXPECT_FALSE(minimal->waveform_data.has_value());
    EXPECT_FALSE(minimal->is_favorite);

    struct Case {
        const char* extra;
        bool ok;
    } cases[] = {
        {R"(, "subcategory": null)", true},
        {R"(, "tags": null)", false},
        {R"(, "duration": 3)", true},
        {R"(, "is_favorite": 1)", false},
        {R"(, "sound_count": 4)", true},
        {R"(, "waveform_data": [0.1, 1])", true},
        {R"(, "waveform_data": [0.1, "x"])", false},
        {R"(, "times_played": 2.5)", false},
        {R"(, "tags": ["a", 2])", false},
        {R"(, "created_at": null)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_sound(Json::parse(std::string(base) + c.extra + "}")).ok(), c.ok) << c.extra;

    // The id is refused for being written as 7.0, although its value is whole.
    EXPECT_FALSE(
        read_sound(Json::parse(R"({"id": 7.0, "name": "a", "filepath": "b", "category": "c"})")).ok());
    auto missing = read_sound(Json::parse(R"({"id": 7, "filepath": "b", "category": "c"})"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing field `name`");
    EXPECT_FALSE(read_sound(Json(nullptr)).ok());
}

TEST(ReplyRecords, OtherRecords) {
    EXPECT_FALSE(read_import_job(Json::parse(R"({"id": "a", "url": "u", "status": "pending"})")).ok());
    auto job = read_import_job(
        Json::parse(R"({"id": "a", "url": "u", "status": "done", "progress": 100, "sound": null})"));
    ASSERT_TRUE(job.ok());
    EXPECT_FALSE(job->sound.has_value());
    // The nested sound has an id but no name, filepath or category, and its failure fails the
    // whole job instead of leaving the sound empty.
    EXPECT_FALSE(
        read_import_job(
            Json::parse(R"({"id": "a", "url": "u", "status": "done", "progress": 1, "sound": {"id": 1}})"))
            .ok());

    EXPECT_TRUE(read_import_results(Json::parse(R"({"results": []})"))->empty());
    EXPECT_FALSE(read_import_results(Json::parse(R"({"error": "x"})")).ok());
    auto coll = read_collection(Json::parse(R"({"id": 2, "name": "Hits", "created_at": "t"})"));
    ASSERT_TRUE(coll.ok());
    EXPECT_EQ(coll->sound_count, 0);
    EXPECT_FALSE(read_category_info(Json::parse(R"({"name": "Foley"})")).ok());
}

TEST(ReplyRecords, OneBadSoundDoesNotEmptyTheList) {
    // The middle entry fails on its string id and is skipped, so index 1 of the result holds the
    // sound with id 3.
    auto list = read_sound_list(Json::parse(R"({"sounds": [
        {"id": 1, "name": "a", "filepath": "p", "category": "c"},
        {"id": "two", "name": "b", "filepath": "p", "category": "c"},
        {"id": 3, "name": "c", "filepath": "p", "category": "c"}], "total": 3})"));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].id, 3);
    EXPECT_FALSE(read_sound_list(Json::parse(R"({"sounds": 5})")).has_value());
}

TEST(ReplyChannel, KeepsOrderAndDropsAfterTheReceiverIsGone) {
    ReplyChannel ch;
    for (int i = 0; i < 3; ++i) {
        RouterReply r;
        r.status = uint16_t(200 + i);
        EXPECT_TRUE(ch.send(r));
    }
    // The optional is dereferenced unchecked, which relies on the three sends above having
    // succeeded.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.try_receive()->status, 200 + i);
    EXPECT_FALSE(ch.try_receive().has_value());
    ch.close_receiver();
    EXPECT_FALSE(ch.send(RouterReply{}));
}
