/*
 * Checks which route a method and path select and what reply comes back, then how the request
 * readers turn query values and JSON bodies into typed values. The RouterTest cases run against
 * the fixture's library through call, except one that hands split path segments straight to
 * dispatch_api. The RouterBoundary and RequestReaders cases need no library and call their
 * functions directly. A refused request is an ordinary reply with a status, while a database
 * failure travels as an error Result and becomes an error body only further out.
 */
#include "core/api/router.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/convert/resolve.h"
#include "core_fixture.h"

namespace hm::core {
namespace {

using testing::CoreFixture;

class RouterTest : public CoreFixture {};

struct RouteCase {
    const char* method;
    const char* path;
    int status;
    // Null where only the status is compared, as for replies that carry a whole sound or list.
    const char* body;  // the expected reply body as JSON text
};

TEST_F(RouterTest, RouteSelection) {
    // The paths below name sound 1 and expect sound 2 to be absent, so the test stops at once if
    // the first insert gets another id.
    int64_t id = insert_sound({.name = "Door Slam"});
    ASSERT_EQ(id, 1);
    // HEAD gets no fallback to the GET route. The id 9223372036854775808 is one past the largest
    // int64_t and must end as a plain 404. Removing sound 1 from collection 1 succeeds although
    // this test never put it there.
    const RouteCase cases[] = {
        // methods are compared exactly
        {"get", "/api/sounds", 404, R"({"error":"Not found"})"},
        {"PUT", "/api/sounds", 404, R"({"error":"Not found"})"},
        {"HEAD", "/api/categories", 404, R"({"error":"Not found"})"},
        // paths: unknown, too long, empty segments
        {"GET", "/api/nothing", 404, R"({"error":"Not found"})"},
        {"GET", "/api", 404, R"({"error":"Not found"})"},
        {"POST", "/api/sounds/5", 404, R"({"error":"Not found"})"},
        {"GET", "/api//sounds", 404, R"({"error":"Not found"})"},
        {"GET", "/api/sounds/1/extra", 404, R"({"error":"Not found"})"},
        {"GET", "/api/Categories", 404, R"({"error":"Not found"})"},
        // ids are read like parseInt; no digits reads as -1
        {"GET", "/api/sounds/abc", 404, R"({"error":"Sound not found"})"},
        {"GET", "/api/sounds/", 200, nullptr},  // trailing "/" ignored: the list
        {"GET", "/api/sounds/ 1", 200, nullptr},
        {"GET", "/api/sounds/1px", 200, nullptr},
        {"GET", "/api/sounds/+1", 200, nullptr},
        {"GET", "/api/sounds/01", 200, nullptr},
        {"GET", "/api/sounds/-1", 404, R"({"error":"Sound not found"})"},
        {"GET", "/api/sounds/9223372036854775808", 404, R"({"error":"Sound not found"})"},
        {"GET", "/api/sounds/2", 404, R"({"error":"Sound not found"})"},
        // the smart collections answer their own 404
        {"GET", "/api/smart-collections?id", 200, nullptr},
        // the collections' routes answer with their own checks
        {"POST", "/api/collections", 400, R"({"error":"Name is required"})"},
        {"POST", "/api/collections/1/sounds", 400, R"({"error":"soundId is required"})"},
        {"DELETE", "/api/collections/1/sounds/1", 200, R"({"success":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        std::string path = c.path;
        // The route is chosen from the path alone, so "/api/smart-collections?id" is sent as
        // "/api/smart-collections"; the trace keeps the full text.
        if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
        ApiResponse r = call(c.method, path);
        EXPECT_EQ(r.status, c.status) << r.body.dump();
        if (c.body) {
            EXPECT_EQ(r.body.dump(), c.body);
        }
        // "/api/sounds/" is 12 characters long, so the size check leaves out the list reply, which
        // has no single id. For " 1", "1px", "+1" and "01" the reply must be sound 1 itself; an
        // absent id reads as 0 and fails.
        if (c.status == 200 && std::string(c.path).starts_with("/api/sounds/") && path.size() > 12) {
            EXPECT_EQ(r.body.value("id", 0), 1) << r.body.dump();
        }
    }
}

TEST_F(RouterTest, DuplicatesIsMatchedBeforeAnId) {
    // "duplicates" reads as id -1, so if the id route came first the answer
    // would be the sound's 404.
    ApiResponse r = call("GET", "/api/sounds/duplicates");
    // Only the one wrong answer is ruled out here; the contents of the duplicates reply do not
    // matter to the order of the routes.
    EXPECT_NE(r.body.dump(), R"({"error":"Sound not found"})");
}

TEST_F(RouterTest, ErrorTextsOfTheDatabaseTravelAsErrors) {
    // Both requests below need this table, so each fails inside SQLite rather than on a check of
    // its own.
    sql("DROP TABLE collection_sounds");
    // Segments are passed already split and without the leading "api". At this level the failure
    // is an error Result, not yet a reply.
    auto r = dispatch_api(state, "DELETE", {"collections", "1", "sounds", "1"}, {}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no such table: collection_sounds");
    EXPECT_EQ(call("GET", "/api/collections").body.dump(), R"({"error":"no such table: collection_sounds"})");
}

TEST(RouterBoundary, ExceptionsBecome500) {
    // The byte 0xFF cannot occur in UTF-8, so the reply must hold U+FFFD (EF BF BD) in its place
    // to be valid JSON text. The space after the escape matters: a hex digit there would be read
    // as part of it.
    auto thrown = answer_guarded([]() -> Result<ApiResponse> { throw std::runtime_error("bad \xff thing"); });
    ASSERT_TRUE(thrown.ok());
    EXPECT_EQ(thrown->status, 500);
    EXPECT_EQ(thrown->body.dump(), "{\"error\":\"bad \xEF\xBF\xBD thing\"}");
    // An int is no std::exception and has no message, so a fixed text stands in.
    auto other = answer_guarded([]() -> Result<ApiResponse> { throw 5; });
    EXPECT_EQ(other->body.dump(), R"({"error":"Unknown error"})");
    // A returned error passes through unchanged; only exceptions are turned into a 500 reply here.
    auto error = answer_guarded([]() -> Result<ApiResponse> { return make_error("disk I/O error"); });
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error(), "disk I/O error");
}

// A missing key and an empty value both read as "", so callers cannot tell them apart.
TEST(RequestReaders, QueryValue) {
    QueryMap q{{"a", "1"}, {"empty", ""}};
    EXPECT_EQ(query_value(q, "a"), "1");
    EXPECT_EQ(query_value(q, "empty"), "");
    EXPECT_EQ(query_value(q, "missing"), "");
}

// An empty string still counts as a value; only other JSON types give none.
TEST(RequestReaders, JsonStringValue) {
    EXPECT_EQ(json_string_value(Json("x")), "x");
    EXPECT_EQ(json_string_value(Json("")), "");
    EXPECT_FALSE(json_string_value(Json(5)));
    EXPECT_FALSE(json_string_value(Json(nullptr)));
}

// An array under "urls" decides alone, even when dropping its non-strings leaves nothing. "url" is
// read only when "urls" is no array, and then must be a string that is not empty.
TEST(RequestReaders, ReadUrlList) {
    struct Case {
        const char* body;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {R"({"urls": ["a", 1, "b", null]})", {"a", "b"}},
        {R"({"urls": [1, 2], "url": "c"})", {}},  // "url" is not consulted
        {R"({"urls": "a", "url": "c"})", {"c"}},
        {R"({"url": ""})", {}},
        {R"({"url": 5})", {}},
        {R"(["a"])", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_url_list(Json::parse(c.body)), c.urls) << c.body;
}

// Fractions are cut toward zero, so -7.9 gives -7, and numbers outside int64_t stop at its nearest
// end: 18446744073709551615 gives kMax instead of wrapping to -1. Strings skip leading blanks and
// stop at the first non-digit, so " 12abc" gives 12. Booleans are not taken as 1 or 0.
TEST(RequestReaders, SoundIdOfBody) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* body;
        std::optional<int64_t> id;
    };
    const Case cases[] = {
        {R"({"soundId": 7})", 7},
        {R"({"soundId": -7})", -7},
        {R"({"soundId": 7.9})", 7},
        {R"({"soundId": -7.9})", -7},
        {R"({"soundId": 1e300})", kMax},
        {R"({"soundId": -1e300})", kMin},
        {R"({"soundId": 18446744073709551615})", kMax},
        {R"({"soundId": " 12abc"})", 12},
        {R"({"soundId": "abc"})", std::nullopt},
        {R"({"soundId": true})", std::nullopt},
        {R"({"soundId": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sound_id_of_body(Json::parse(c.body)), c.id) << c.body;
}

TEST(RequestReaders, ResolveAddBody) {
    struct Case {
        const char* body;
        std::string path;
        uint32_t track;
        bool dry_run, align, mute_a1;
    };
    const Case cases[] = {
        {R"({"path": "/a.mp3", "track": 2, "dryRun": true, "align": true, "muteA1": true})", "/a.mp3", 2,
         true, true, true},
        {R"({"path": 5, "track": -2})", "", 3, false, false, false},
        {R"({"track": 2.5, "dryRun": 1, "align": "true"})", "", 3, false, false, false},
        {R"({"track": 4294967298})", "", 3, false, false, false},  // beyond 32 bits: the default
        {R"({"track": 4294967295})", "", 4294967295u, false, false, false},
        {R"({"track": 0})", "", 0, false, false, false},
        {R"("x")", "", 3, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ResolveAddRequest r = resolve_add_request_of_body(Json::parse(c.body));
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.track, c.track);
        EXPECT_EQ(r.dry_run, c.dry_run);
        EXPECT_EQ(r.align, c.align);
        EXPECT_EQ(r.mute_a1, c.mute_a1);
    }
}

// A body nested past the bound is refused before any handler copies it.
TEST_F(RouterTest, DeepBodiesAnswer400) {
    // Wraps the number 1 in the given count of containers, from the inside out. The loop avoids
    // recursion, and moving the value at each level avoids copying everything built so far.
    auto nest = [](size_t depth, bool objects) {
        Json v = 1;
        for (size_t i = 0; i < depth; ++i) {
            Json outer = objects ? Json::object() : Json::array();
            if (objects)
                outer["k"] = std::move(v);
            else
                outer.push_back(std::move(v));
            v = std::move(outer);
        }
        return v;
    };
    struct Case {
        const char* method;
        const char* path;
        const char* key;
    } cases[] = {{"PATCH", "/api/settings", "theme"},
                 {"PATCH", "/api/sounds/1", "tags"},
                 {"POST", "/api/collections", "name"}};
    for (const auto& c : cases) {
        for (bool objects : {false, true}) {
            Json body = Json::object();
            body[c.key] = nest(100000, objects);
            ApiResponse r = call(c.method, c.path, {}, body);
            EXPECT_EQ(r.status, 400) << c.path;
            // The outer parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(r.body, (Json{{"error", "Request body is nested too deeply"}})) << c.path;
        }
        Json shallow = Json::object();
        // The body object adds one level, so these arrays make kJsonDepthLimit - 1 in all, just
        // inside the bound. Any status except 400 passes, whatever the handler makes of an array
        // there.
        shallow[c.key] = nest(kJsonDepthLimit - 2, false);
        EXPECT_NE(call(c.method, c.path, {}, shallow).status, 400) << c.path;
    }
}

}  // namespace
}  // namespace hm::core
