/*
 * Checks how the settings record goes to JSON and back, and how edits to one record are carried
 * over to another. Loading is tested in two forms: load_settings_reply falls back to the default
 * for a value it cannot use, while settings_from_json returns an error for a value of the wrong
 * type. The last test lists the keys that differ between two records and copies just those onto a
 * third.
 */
#include <gtest/gtest.h>

#include "app/widgets/app_settings.h"

using namespace hm::app;
using hm::core::Json;

TEST(Settings, SerialisedRecordHasTheKeysInOrderAsFloats) {
    Json j = serialize_settings(default_settings());
    ASSERT_EQ(j.size(), 57u);
    EXPECT_EQ(j.begin().key(), "accentColor");
    // Key order is part of the check: an object sorted by name would end with a later key, such as
    // sidebarWidth.
    EXPECT_EQ((--j.end()).key(), "downloadBrowser");
    EXPECT_EQ(j["lookPreset"], "");
    EXPECT_EQ(j["downloadBrowser"], "");
    // The text is compared because 224 and 224.0 are equal as numbers; only the dump shows that a
    // float was stored.
    EXPECT_EQ(j["sidebarWidth"].dump(), "224.0");
    AppSettings s;
    s.font_brightness = 1.05f;
    // 1.05f has no exact binary form, so widening it to double shows the float's real value;
    // narrowing it again on load gives back the same float.
    EXPECT_EQ(serialize_settings(s)["fontBrightness"].dump(), "1.0499999523162842");
    EXPECT_EQ(load_settings_reply(serialize_settings(s)).font_brightness, 1.05f);
    s.corner_radius = std::numeric_limits<float>::infinity();
    // JSON has no infinity, so a non-finite number must come out as null.
    EXPECT_TRUE(serialize_settings(s)["cornerRadius"].is_null());
}

TEST(Settings, StoredValuesAreLaidOverTheDefaultsByJsonKind) {
    struct Case {
        const char* stored;
        std::function<bool(const AppSettings&)> check;
    } cases[] = {
        {R"({})", [](const AppSettings& s) { return s == default_settings(); }},
        {R"({"sidebarWidth": 240})", [](const AppSettings& s) { return s.sidebar_width == 240.0f; }},
        {R"({"sidebarWidth": "240"})", [](const AppSettings& s) { return s.sidebar_width == 224.0f; }},
        {R"({"fontBrightness": 1})", [](const AppSettings& s) { return s.font_brightness == 1.0f; }},
        {R"({"accentColor": null})", [](const AppSettings& s) { return s.accent_color == "#0A84FF"; }},
        {R"({"accentColor": 5, "fontSize": "large", "unknown": true})",
         [](const AppSettings& s) { return s.accent_color == "#0A84FF" && s.font_size == "large"; }},
        {R"({"cardSize": "large", "other": 1})", [](const AppSettings& s) { return s.card_size == "large"; }},
        {R"({"error": "boom"})", [](const AppSettings& s) { return s == default_settings(); }},
        {R"([1, 2])", [](const AppSettings& s) { return s == default_settings(); }},
        {R"({"cornerRadius": 900, "animatedBackground": true, "bgTexture": "zigzag"})",
         [](const AppSettings& s) {
             // Loading checks the kind of a value, not its range or wording: 900 and "zigzag" are
             // kept as stored.
             return s.corner_radius == 900 && s.animated_background && s.bg_texture == "zigzag";
         }},
        {R"({"celebrations": 0})", [](const AppSettings& s) { return s.celebrations; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(load_settings_reply(Json::parse(c.stored)))) << c.stored;
}

TEST(Settings, DecoderIsStrictAboutTypes) {
    // A whole number is accepted for a float field, an unknown key is ignored, and absent keys are
    // no error.
    auto ok = settings_from_json(Json::parse(R"({"resolveTrack": 4, "spotlight": false, "zzz": 1})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->resolve_track, 4.0f);
    EXPECT_FALSE(ok->spotlight);
    auto bad = settings_from_json(Json::parse(R"({"spotlight": "yes"})"));
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("invalid type: string \"yes\""), std::string::npos);
    EXPECT_FALSE(settings_from_json(Json::parse(R"({"sidebarWidth": null})")).ok());
}

TEST(Settings, ChangedKeysCanBeCarriedOverAnotherRecord) {
    AppSettings edited;
    edited.accent_color = "#FF0000";
    edited.sidebar_width = 300;
    auto keys = changed_setting_keys(default_settings(), edited);
    EXPECT_EQ(keys, (std::vector<std::string>{"accentColor", "sidebarWidth"}));
    AppSettings stored;
    stored.card_size = "large";
    stored.accent_color = "#00FF00";
    // Both records changed accentColor, and the edited one wins; cardSize is not among the keys,
    // so the stored "large" survives.
    copy_setting_keys(edited, stored, keys);
    EXPECT_EQ(stored.accent_color, "#FF0000");
    EXPECT_EQ(stored.sidebar_width, 300.0f);
    EXPECT_EQ(stored.card_size, "large");
}
