// Reading files that anyone may have put in the data folder: only regular
// files (after following a link) are opened for their content, never
// blocking on a FIFO and never reading a device, and only up to a bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

struct RegularFileError {
    bool missing = false;  // nothing at the path (or a dangling link)
    std::string text;      // the system's text, or why the entry was refused
};

// Opens `path` for reading when it names a regular file; the descriptor
// (O_CLOEXEC, blocking) or why not. A FIFO, a socket or a device is refused
// without waiting on it ("Not a regular file").
int open_regular_file(const std::string& path, RegularFileError* error);

// The whole content of the regular file at `path`, when it holds at most
// `max_bytes` ("File too large" beyond).
Result<std::string> read_regular_file(const std::string& path, size_t max_bytes, bool* missing = nullptr);

// File names are bytes, JSON text is UTF-8: a name that is not UTF-8 goes
// into a reply as its display text (U+FFFD for bad bytes) and, beside it,
// as the array of its byte values, which requests may hand back.
Json bytes_to_json(std::string_view bytes);
// The bytes a request names: a string as it stands, or an array of
// integers 0..255; nothing for any other value.
std::optional<std::string> text_or_bytes(const Json& value);

}  // namespace hm::core
