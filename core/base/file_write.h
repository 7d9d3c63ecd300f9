// Writing files so that a failure or a kill at any moment leaves either the
// old content or the new one under the final name, never a part: every
// write goes to a temporary sibling that only this process can have created
// (exclusive creation under a random name), and a rename puts it in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace hm::core {

// Byte limit of one file name on Linux file systems.
inline constexpr size_t kFileNameByteLimit = 255;

// Creates a new empty file beside `final_path` under a name no other file
// has (".hm-{tag}-{run}-XXXXXX" followed by `suffix`, so a tool choosing its
// format by the ending sees the suffix last; {run} is temp_run_token()). The
// temporary file's path.
Result<std::string> create_temp_sibling(const std::string& final_path, std::string_view tag,
                                        std::string_view suffix = {});

// Eight hexadecimal digits drawn afresh for each process (a forked child
// draws its own): every temporary file this process makes carries them, so
// a start tells the temporaries of a run that was killed from its own
// without looking at the clock.
std::string temp_run_token();

// What a file name says about a temporary file of ours: its tag ("copy",
// "trim", ...) and the run that made it (empty for the names made before
// runs were told apart: ".hm-{tag}-XXXXXX"). Nothing for any other name,
// so no file a user named is taken for one.
struct TempFileName {
    std::string tag;
    std::string run;
};
std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Writes `bytes` to `path` through a temporary sibling. With `replace`
// false an existing entry at `path` is never overwritten (the write fails
// with EEXIST's text).
Result<uint64_t> write_file_atomically(const std::string& path, std::string_view bytes, bool replace);

// Creates `path` afresh (never following a link, never opening an existing
// entry) and writes `bytes` to it, flushed; on any failure nothing is left.
Result<void> write_new_file(const std::string& path, std::string_view bytes);

// Copies the file `from` to `to` through a temporary sibling; the byte count.
Result<uint64_t> copy_file_atomically(const std::string& from, const std::string& to, bool replace);

// Moves the file `from` to `to` by one rename when both lie on one file
// system (`from` is gone then), else copies it as copy_file_atomically does
// and `from` stays. With `replace` false an existing entry at `to` is never
// overwritten. The byte count.
Result<uint64_t> move_file_atomically(const std::string& from, const std::string& to, bool replace);

// Writes all of `data` to `fd`, going on after short writes and interrupts.
Result<void> write_all(int fd, const char* data, size_t size);

// Moves `temp` to `path`; with `replace` false an existing entry is kept and
// the move fails. The temporary file is removed when the move fails.
Result<void> rename_into_place(const std::string& temp, const std::string& path, bool replace);

// ---- test seam ----

// Called with a short step name before every write and rename that changes
// the library on disk, so a test can stop the process right there.
using CrashPointHook = void (*)(const char* step);
void set_crash_point_hook(CrashPointHook hook);
void crash_point(const char* step);

}  // namespace hm::core
