/*
 * Writes, copies and moves files so that the final path shows complete content, with or without
 * leave to replace what is there. Atomic writes and copies take the same route: open_temp_sibling
 * creates a temporary file beside the target, write_all fills it, finish_temp flushes and closes
 * it, and rename_into_place gives it the final name. A failure along the way removes the temporary
 * file. The run token in its name lets parse_temp_file_name tell which run left one behind.
 * write_new_file skips this route and writes under the final name directly.
 */
#include "core/base/file_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/base/file_system.h"

namespace hm::core {

namespace {

std::atomic<CrashPointHook> g_crash_hook{nullptr};

// Guards the pid and the token together, as the token is valid only for that pid.
std::mutex g_token_mutex;
pid_t g_token_pid = -1;
std::string g_token;

// Lower case only, matching the "%08x" that writes the token.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Purely lexical: "a.wav" gives ".", "/a.wav" gives "/" and "/lib/a.wav" gives "/lib".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens a fresh temporary sibling; its descriptor and path.
Result<std::pair<int, std::string>> open_temp_sibling(const std::string& final_path, std::string_view tag,
                                                      std::string_view suffix) {
    // The temporary file must share the target's folder, because a rename cannot cross file
    // systems. For "/lib/a.wav", tag "copy", token 0000beef and no suffix, the name looks like
    // "/lib/.hm-copy-0000beef-Ab12Cd".
    std::string tmpl = folder_of(final_path) + "/.hm-" + std::string(tag) + "-" + temp_run_token() +
                       "-XXXXXX" + std::string(suffix);
    // mkostemps overwrites the X's in place, so it needs a writable buffer ending in a zero byte.
    // The suffix length tells it where the X's end.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    // mkstemp makes 0600; a library file is an ordinary file of the user.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::make_pair(fd, std::string(buf.data()));
}

// Flushes and closes a written temporary file; removes it on failure.
Result<void> finish_temp(int fd, const std::string& temp) {
    // The data is flushed before the caller renames, or a power loss could leave the final name on
    // incomplete content. The descriptor is closed even when the flush fails, and the first error
    // is the one reported.
    int rc = ::fdatasync(fd);
    int err = rc == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // fdatasync gives EINVAL or EROFS where the file does not support syncing; that does not count
    // as a failed write.
    if (err != 0 && err != EINVAL && err != EROFS) {
        ::unlink(temp.c_str());
        return make_error(errno_text(err));
    }
    return {};
}

}  // namespace

Result<void> write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked: of 100 it may accept 60, and the next round
        // offers the remaining 40.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

void set_crash_point_hook(CrashPointHook hook) {
    g_crash_hook = hook;
}

void crash_point(const char* step) {
    // Loaded once, so the hook tested is the hook called even if another thread changes it in
    // between.
    if (CrashPointHook hook = g_crash_hook.load()) hook(step);
}

std::string temp_run_token() {
    std::lock_guard lock(g_token_mutex);
    // A forked child inherits its parent's token but not its pid, so the comparison makes it draw
    // a new one. Otherwise the token stays the same for the life of the process.
    if (g_token_pid != ::getpid()) {
        uint32_t bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
            // No entropy to be had: the pid and the clock still differ
            // from one run to the next.
            bits = static_cast<uint32_t>(::getpid()) * 2654435761u ^
                   static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", bits);
        g_token = buf;
        g_token_pid = ::getpid();
    }
    return g_token;
}

// Reads back the names open_temp_sibling builds: ".hm-trim-0000beef-Ab12Cd.wav" gives tag "trim"
// and run "0000beef". The token may be absent: ".hm-trim-Ab12Cd.wav" is accepted with an empty
// run. A tag not in the list gives nothing, so a new tag has to be added there to be recognised.
std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
    static constexpr std::string_view kTags[] = {"copy", "trim", "norm", "replace", "write", "incoming"};
    if (name.substr(0, 4) != ".hm-") return std::nullopt;
    name.remove_prefix(4);
    for (std::string_view tag : kTags) {
        // The order of these tests matters: substr throws when its start lies past the end, and
        // the first test has already ruled out a name shorter than the tag.
        if (name.substr(0, tag.size()) != tag || name.substr(tag.size(), 1) != "-") continue;
        std::string_view rest = name.substr(tag.size() + 1);
        TempFileName parsed{std::string(tag), ""};
        if (rest.size() >= 9 && rest[8] == '-' && std::all_of(rest.begin(), rest.begin() + 8, is_hex)) {
            parsed.run = std::string(rest.substr(0, 8));
            rest.remove_prefix(9);
        }
        // mkstemp's six letters and digits, then the ending or nothing.
        if (rest.size() < 6 || !std::all_of(rest.begin(), rest.begin() + 6, is_alnum)) return std::nullopt;
        rest.remove_prefix(6);
        if (!rest.empty() && rest.front() != '.') return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

// Leaves an empty file at the returned path, which keeps the name taken. The descriptor is closed,
// so the caller fills the file by path and has to rename or remove it.
Result<std::string> create_temp_sibling(const std::string& final_path, std::string_view tag,
                                        std::string_view suffix) {
    auto opened = open_temp_sibling(final_path, tag, suffix);
    if (!opened) return make_error(opened.error());
    ::close(opened->first);
    return opened->second;
}

// Takes charge of temp: afterwards it is either at its new name or removed, so callers need no
// cleanup of their own.
Result<void> rename_into_place(const std::string& temp, const std::string& path, bool replace) {
    crash_point("rename");
    // RENAME_NOREPLACE makes the check and the rename one step; a file that appears at the path
    // meanwhile causes an error and is not overwritten.
    int rc = replace ? ::rename(temp.c_str(), path.c_str())
                     : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
        // Saved first, because unlink may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        return make_error(errno_text(err));
    }
    return {};
}

Result<uint64_t> write_file_atomically(const std::string& path, std::string_view bytes, bool replace) {
    auto opened = open_temp_sibling(path, "write", {});
    if (!opened) return make_error(opened.error());
    auto [fd, temp] = opened.value();
    crash_point("write");
    if (auto written = write_all(fd, bytes.data(), bytes.size()); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return make_error(written.error());
    }
    // finish_temp and rename_into_place remove the temporary file themselves on failure, so only a
    // failed write is cleaned up here.
    if (auto done = finish_temp(fd, temp); !done) return make_error(done.error());
    if (auto placed = rename_into_place(temp, path, replace); !placed) return make_error(placed.error());
    return static_cast<uint64_t>(bytes.size());
}

Result<void> write_new_file(const std::string& path, std::string_view bytes) {
    // O_EXCL refuses any existing entry, even a dangling link. The removal after a failed write
    // can therefore assume that this call created the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(errno_text(errno));
    if (auto written = write_all(fd, bytes.data(), bytes.size()); !written) {
        ::close(fd);
        ::unlink(path.c_str());
        return make_error(written.error());
    }
    return finish_temp(fd, path);
}

Result<uint64_t> copy_file_atomically(const std::string& from, const std::string& to, bool replace) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return make_error(errno_text(errno));
    auto opened = open_temp_sibling(to, "copy", {});
    if (!opened) {
        ::close(in);
        return make_error(opened.error());
    }
    auto [fd, temp] = opened.value();
    // For use only while both descriptors are open, so not after the loop. fd and temp are
    // structured bindings, which a C++17 lambda cannot capture by name, hence the explicit copies.
    auto fail = [&, fd = fd, temp = temp](std::string text) -> Result<uint64_t> {
        ::close(in);
        ::close(fd);
        ::unlink(temp.c_str());
        return make_error(std::move(text));
    };
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    bool first = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (n == 0) break;
        // Reached once, after the first successful read; an empty source skips it.
        if (first) crash_point("write");
        first = false;
        if (auto w = write_all(fd, buffer.data(), static_cast<size_t>(n)); !w) return fail(w.error());
        total += static_cast<uint64_t>(n);
    }
    ::close(in);
    if (auto done = finish_temp(fd, temp); !done) return make_error(done.error());
    if (auto placed = rename_into_place(temp, to, replace); !placed) return make_error(placed.error());
    return total;
}

// Tries a plain rename, which needs no copying and no temporary file, and falls back to
// copy_file_atomically where a rename cannot do the job. The copy leaves `from` in place.
Result<uint64_t> move_file_atomically(const std::string& from, const std::string& to, bool replace) {
    struct stat st;
    // lstat looks at a link itself, so a link to a regular file is not taken for a plain file.
    if (::lstat(from.c_str(), &st) != 0) return make_error(errno_text(errno));
    // Only a plain file is moved; anything else is left to the copy's rules.
    if (!S_ISREG(st.st_mode)) return copy_file_atomically(from, to, replace);
    crash_point("rename");
    int rc = replace ? ::rename(from.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // The size was taken before the rename, since `from` no longer exists after it.
    if (rc == 0) return static_cast<uint64_t>(st.st_size);
    // Another file system, or one that cannot refuse to replace in a rename.
    if (errno == EXDEV || (errno == EINVAL && !replace)) return copy_file_atomically(from, to, replace);
    return make_error(errno_text(errno));
}

}  // namespace hm::core
