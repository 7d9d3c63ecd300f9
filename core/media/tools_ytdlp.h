// yt-dlp's optional arguments (browser sign-ins, extractor options) and the
// plain-language explanation of its failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm::core {

// The browser whose sign-ins a run uses: one of the eight known names, else
// HOLLOWMERE_YTDLP_BROWSER (trimmed, lower-cased, whatever it is), else "".
std::string cookie_browser(std::string_view requested);

// "--cookies-from-browser" and the browser, or nothing for "".
std::vector<std::string> cookie_args(const std::string& browser);

// "--extractor-args" and the trimmed HOLLOWMERE_YTDLP_EXTRACTOR_ARGS, or
// nothing when it is unset or blank. Read again on every call.
std::vector<std::string> ytdlp_extractor_args();

// A sentence telling the user what to do about a failed run, or nothing.
// Callers put it in front of the raw error text.
std::optional<std::string> explain_ytdlp_error(std::string_view error, std::string_view browser);

}  // namespace hm::core
