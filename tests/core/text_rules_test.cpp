/*
 * Checks the text and number helpers against JavaScript and Node rules, using tables of inputs and
 * expected results. The tests share no state, so each stands alone, and the table loops print the
 * input of a failing row.
 */
#include "core/base/text_rules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hm::core;

// The longest numeric prefix counts: "1.5.6" stops at its second point, and "1e+" drops an
// exponent without digits and gives 1. An empty optional stands where parseFloat gives NaN.
TEST(JsToNumber, FollowsParseFloat) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"12abc", 12},
        {"1.5.6", 1.5},
        {"1e5e3", 1e5},
        {"1e", 1},
        {"1e+", 1},
        {".5x", 0.5},
        {"5..", 5},
        {"0x10", 0},
        {"3.25\n", 3.25},
        {"-", std::nullopt},
        {".", std::nullopt},
        {".e1", std::nullopt},
        {"infinity", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = js_to_number(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got && c.want) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
        }
    }
    EXPECT_EQ(*js_to_number("  -Infinityx"), -HUGE_VAL);
    EXPECT_EQ(*js_to_number("1e400"), HUGE_VAL);
    // Zero and minus zero compare equal, so only the sign bit shows that the minus was kept.
    auto neg_zero = js_to_number("-0");
    ASSERT_TRUE(neg_zero);
    EXPECT_TRUE(std::signbit(*neg_zero));
}

// Digits stay positional where JavaScript would turn to an exponent, as for 1e21 and 1e-7, and
// negative infinity is written "-inf".
TEST(JsNumberToString, PositionalShortest) {
    EXPECT_EQ(js_number_to_string(2), "2");
    EXPECT_EQ(js_number_to_string(2.5), "2.5");
    EXPECT_EQ(js_number_to_string(0.000001), "0.000001");
    EXPECT_EQ(js_number_to_string(1e-7), "0.0000001");
    EXPECT_EQ(js_number_to_string(-0.0), "0");
    EXPECT_EQ(js_number_to_string(0.1), "0.1");
    EXPECT_EQ(js_number_to_string(1e20), "100000000000000000000");
    EXPECT_EQ(js_number_to_string(1e21), "1000000000000000000000");
    EXPECT_EQ(js_number_to_string(NAN), "NaN");
    EXPECT_EQ(js_number_to_string(-HUGE_VAL), "-inf");
}

// INT64_MAX passes and one more gives no value, as does INT64_MIN although it would fit. The bytes
// E3 80 80 are U+3000, skipped as leading space.
TEST(ParseJsInt, FollowsParseInt) {
    struct Case {
        const char* text;
        std::optional<int64_t> want;
    } cases[] = {
        {" 42px", 42},
        {"+7", 7},
        {"- 7", std::nullopt},
        {"abc", std::nullopt},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"-12", -12},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"\xE3\x80\x80"
         "5",
         5},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_js_int(c.text), c.want) << c.text;
}

TEST(JsTruthy, MatchesJavaScript) {
    EXPECT_FALSE(js_truthy(Json(0.0)));
    EXPECT_FALSE(js_truthy(Json("")));
    EXPECT_FALSE(js_truthy(Json(nullptr)));
    EXPECT_TRUE(js_truthy(Json("0")));
    EXPECT_TRUE(js_truthy(Json::array()));
    EXPECT_TRUE(js_truthy(Json::object()));
    Json obj = {{"a", 0}, {"b", "x"}};
    EXPECT_FALSE(truthy_field(obj, "a"));
    EXPECT_EQ(*truthy_field(obj, "b"), "x");
    EXPECT_FALSE(truthy_field(Json(1), "a"));
}

// A dot that opens the last component starts no extension, so ".bashrc" has none, while "..a"
// gives ".a".
TEST(NodePath, BasenameAndExtname) {
    EXPECT_EQ(path_basename("/"), "");
    EXPECT_EQ(path_basename("a//"), "a");
    EXPECT_EQ(path_basename("dir/file.mp3"), "file.mp3");
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {{".bashrc", ""}, {"clip.MP3", ".MP3"}, {"a.tar.gz", ".gz"}, {"a.", "."},  {"..a", ".a"},
                 {"...", "."},    {"x.mp3/", ".mp3"},   {"..", ""},          {"noext", ""}};
    for (const auto& c : cases) EXPECT_EQ(path_extname(c.path), c.ext) << c.path;
}

// Splitting keeps the empty pieces at both edges. Trimming takes U+3000 and U+FEFF but not U+0085,
// and one character outside the BMP counts as two UTF-16 units.
TEST(JsText, SplitTrimAndLength) {
    EXPECT_EQ(split_js_whitespace(" a  b "), (std::vector<std::string>{"", "a", "b", ""}));
    EXPECT_EQ(split_js_whitespace(""), (std::vector<std::string>{""}));
    EXPECT_EQ(js_trim("\xE3\x80\x80hi\xEF\xBB\xBF"), "hi");
    EXPECT_EQ(js_trim("hi\xC2\x85"), "hi\xC2\x85");
    EXPECT_EQ(js_trim_start("  hi "), "hi ");
    EXPECT_EQ(utf16_len("\xF0\x9F\x94\x8A"), 2u);
    EXPECT_EQ(utf16_len("abc"), 3u);
}
