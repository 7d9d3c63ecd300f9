/*
 * Checks how a chosen browser name and two environment variables turn into yt-dlp arguments, and
 * how raw yt-dlp error text turns into advice for the user. The process environment is the shared
 * input here, so the environment tests hold a ScopedEnv in a block of their own and keep one
 * block's value out of the next. The error table needs no environment, because the browser is
 * passed in beside the error text.
 */
#include "core/media/tools_ytdlp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/scoped_env.h"

using namespace hm::core;
using hm::testing::ScopedEnv;

// A recognised name wins over the variable, an unrecognised or empty one falls back to it, and
// with neither the result is an empty string.
TEST(CookieBrowser, KnownNamesThenEnvironment) {
    {
        ScopedEnv env("HOLLOWMERE_YTDLP_BROWSER", nullptr);
        EXPECT_EQ(cookie_browser(" Chrome "), "chrome");
        EXPECT_EQ(cookie_browser("FiReFoX"), "firefox");
        EXPECT_EQ(cookie_browser("\xC2\x85"
                                 "edge\xE3\x80\x80"),
                  "edge");  // U+0085 and U+3000 are White_Space
        EXPECT_EQ(cookie_browser("\xEF\xBB\xBF"
                                 "chrome"),
                  "");  // U+FEFF is not
        // The empty string for an unknown name carries through cookie_args as no arguments at all,
        // so no flag is passed without a value.
        EXPECT_EQ(cookie_browser("netscape"), "");
        EXPECT_TRUE(cookie_args(cookie_browser("netscape")).empty());
    }
    {
        // The variable's value is trimmed and lower-cased like a name, but it need not be a
        // recognised one: mybrowser passes.
        ScopedEnv env("HOLLOWMERE_YTDLP_BROWSER", "  MyBrowser\xC2\x85 ");
        EXPECT_EQ(cookie_browser(""), "mybrowser");
        EXPECT_EQ(cookie_browser("safari"), "safari");
        EXPECT_EQ(cookie_args("mybrowser"),
                  (std::vector<std::string>{"--cookies-from-browser", "mybrowser"}));
    }
    {
        ScopedEnv env("HOLLOWMERE_YTDLP_BROWSER", "bad\xFF");
        EXPECT_EQ(cookie_browser(""), "");  // not valid Unicode counts as unset
    }
    {
        // Blank after trimming counts as unset, so the unknown name x has nothing to fall back to.
        ScopedEnv env("HOLLOWMERE_YTDLP_BROWSER", "   ");
        EXPECT_EQ(cookie_browser("x"), "");
    }
}

TEST(YtdlpExtractorArgs, TrimmedOneArgument) {
    {
        ScopedEnv env("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS", nullptr);
        EXPECT_TRUE(ytdlp_extractor_args().empty());
    }
    {
        ScopedEnv env("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS", " \t ");
        EXPECT_TRUE(ytdlp_extractor_args().empty());
    }
    {
        // Only the ends are trimmed. The space after the semicolon stays, and the value remains
        // one element of the argument list.
        ScopedEnv env("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS", "  youtube:player_client=web; x  ");
        EXPECT_EQ(ytdlp_extractor_args(),
                  (std::vector<std::string>{"--extractor-args", "youtube:player_client=web; x"}));
    }
}

TEST(ExplainYtdlpError, Table) {
    const std::string viewers_yt =
        "YouTube only shows this to signed-in viewers. Sign in to YouTube in your browser, then choose that "
        "browser in Settings → Audio tools → Use sign-ins from.";
    // An empty expected value means the error gets no explanation. The same Instagram text appears
    // twice: with chrome chosen the cookie failure decides the message, with no browser the login
    // request does. A browser without a known display name, such as mybrowser, is shown as "your
    // browser".
    struct Case {
        std::string error, browser;
        std::optional<std::string> expected;
    } cases[] = {
        {"[debug] x\n[download] y\n[youtube] abc: Sign in to confirm your age", "", viewers_yt},
        {"[generic] x [youtube] Sign in to confirm you're not a bot", "",
         "This site only shows this to signed-in viewers. Sign in to the site in your browser, then choose "
         "that "
         "browser in Settings → Audio tools → Use sign-ins from."},
        {"[youtube:tab] Login required", "",
         "This site only shows this to signed-in viewers. Sign in to the site in your browser, then choose "
         "that "
         "browser in Settings → Audio tools → Use sign-ins from."},
        {"[YouTubeMusic] age-restricted video", "chrome",
         "YouTube still wants a sign-in. Make sure you're signed in to YouTube in Chrome, then try again."},
        {"[TikTokUser] log in for access", "mybrowser",
         "TikTok still wants a sign-in. Make sure you're signed in to TikTok in your browser, then try "
         "again."},
        {"[Instagram] login required; could not copy Chrome cookie database", "chrome",
         "Couldn't read your Chrome sign-ins. When your keyring asks to be unlocked, allow it, or choose "
         "another "
         "browser in Settings → Audio tools."},
        {"[Instagram] login required; could not copy Chrome cookie database", "",
         "Instagram only shows this to signed-in viewers. Sign in to Instagram in your browser, then choose "
         "that "
         "browser in Settings → Audio tools → Use sign-ins from."},
        {"Failed to unlock the KEYRING", "brave",
         "Couldn't read your Brave sign-ins. When your keyring asks to be unlocked, allow it, or choose "
         "another "
         "browser in Settings → Audio tools."},
        {"failed to decrypt cookie", "firefox",
         "Couldn't read your Firefox sign-ins. Open Firefox and sign in once, or choose another browser in "
         "Settings "
         "→ Audio tools."},
        {"Operation not permitted", "safari",
         "Couldn't read your Safari sign-ins. Choose another browser in Settings → Audio tools."},
        {"permission denied\nwhile reading cookies", "chrome", std::nullopt},  // "." stops at the line break
        {"[youtube] Video unavailable", "chrome", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(explain_ytdlp_error(c.error, c.browser), c.expected) << c.error;
}
