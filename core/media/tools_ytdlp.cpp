/*
 * Turns a browser choice and two environment variables into yt-dlp arguments, and the error text
 * of a failed run into advice for the user. cookie_browser settles on a name, which cookie_args
 * makes into options and explain_ytdlp_error uses to pick its wording. The browser table serves
 * both ends: requests are matched against its lower-case names, and its display names go into the
 * advice. Apart from the patterns, nothing is kept between calls.
 */
#include "core/media/tools_ytdlp.h"

#include <re2/re2.h>

#include <cstdlib>

#include "core/base/json.h"
#include "core/base/safety.h"

namespace hm::core {

namespace {

struct KnownBrowser {
    // Compared with lower-cased input, so an entry written with a capital would never match a
    // request.
    const char* name;
    const char* shown;
};

constexpr KnownBrowser kBrowsers[] = {
    {"chrome", "Chrome"}, {"safari", "Safari"}, {"firefox", "Firefox"}, {"brave", "Brave"},
    {"edge", "Edge"},     {"opera", "Opera"},   {"vivaldi", "Vivaldi"}, {"chromium", "Chromium"},
};

struct Patterns {
    RE2 sign_in_required{
        "(?i)log ?in for access|requiring login|login required|log ?in to (?:view|see|access)|sign in to "
        "confirm|age[- ]restricted|inappropriate for some users|use --cookies"};
    // "keyring" is where Linux browsers keep the key of their cookie store.
    RE2 sign_in_store{
        "(?i)cookies database|binarycookies|keychain|keyring|decrypt|could not copy .*cookie|operation not "
        "permitted|permission denied.*(?:cookie|safari|library/containers)"};
    // yt-dlp's bracketed extractor tag; word characters in the Unicode sense.
    RE2 site_tag{R"(\[([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}]+)\])"};
};

const Patterns& patterns() {
    // Compiled on the first call and shared by later ones; the language lets just one thread run
    // this initialisation.
    static const Patterns compiled;
    return compiled;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    // valid_utf8 replaces malformed bytes, so a difference means the value was not UTF-8, and it
    // then counts as unset.
    if (valid_utf8(text) != text) return std::nullopt;
    return text;
}

std::string normalise_browser(std::string_view text) {
    return unicode_lower(trim_unicode_whitespace(text));
}

}  // namespace

std::string cookie_browser(std::string_view requested) {
    // " Firefox " becomes "firefox" here and matches; an unknown name is no error but falls
    // through to the environment.
    std::string name = normalise_browser(requested);
    for (const auto& b : kBrowsers)
        if (name == b.name) return name;
    if (auto env = env_text("HOLLOWMERE_YTDLP_BROWSER")) return normalise_browser(*env);
    return "";
}

std::vector<std::string> cookie_args(const std::string& browser) {
    if (browser.empty()) return {};
    return {"--cookies-from-browser", browser};
}

std::vector<std::string> ytdlp_extractor_args() {
    auto env = env_text("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS");
    if (!env) return {};
    std::string value = trim_unicode_whitespace(*env);
    if (value.empty()) return {};
    // Two separate arguments: with no shell to split it, a value containing spaces reaches yt-dlp
    // whole.
    return {"--extractor-args", value};
}

std::optional<std::string> explain_ytdlp_error(std::string_view error_raw, std::string_view browser) {
    const Patterns& p = patterns();
    std::string error = valid_utf8(error_raw);

    std::string site = "This site";
    re2::StringPiece input(error);
    std::string word;
    // Each match moves `input` forward, so "[download] [TikTok]" skips the first tag and names
    // TikTok. The first tag not skipped ends the search, even when it names no listed site.
    while (RE2::FindAndConsume(&input, p.site_tag, &word)) {
        std::string lower = unicode_lower(word);
        if (lower == "debug" || lower == "download") continue;
        if (lower.rfind("tiktok", 0) == 0)
            site = "TikTok";
        else if (lower.rfind("instagram", 0) == 0)
            site = "Instagram";
        else if (lower.rfind("youtube", 0) == 0)
            site = "YouTube";
        break;
    }
    std::string site_in_sentence = site == "This site" ? "the site" : site;

    std::string shown = "your browser";
    for (const auto& b : kBrowsers)
        if (browser == b.name) shown = b.shown;

    // Tested before the sign-in pattern because a text can match both, and an unreadable cookie
    // store has to be dealt with first. Without a browser no store was asked for.
    if (!browser.empty() && RE2::PartialMatch(error, p.sign_in_store)) {
        std::string advice;
        if (browser == "firefox")
            advice = "Open Firefox and sign in once, or choose another browser in Settings → Audio tools.";
        else if (browser == "safari")
            advice = "Choose another browser in Settings → Audio tools.";
        else
            advice =
                "When your keyring asks to be unlocked, allow it, or choose another browser in Settings → "
                "Audio "
                "tools.";
        return "Couldn't read your " + shown + " sign-ins. " + advice;
    }
    if (RE2::PartialMatch(error, p.sign_in_required)) {
        if (browser.empty())
            return site + " only shows this to signed-in viewers. Sign in to " + site_in_sentence +
                   " in your browser, then choose that browser in Settings → Audio tools → Use sign-ins "
                   "from.";
        return site + " still wants a sign-in. Make sure you're signed in to " + site_in_sentence + " in " +
               shown + ", then try again.";
    }
    return std::nullopt;
}

}  // namespace hm::core
