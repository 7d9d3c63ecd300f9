/*
 * Opens and reads regular files within a size bound, and carries file names that are raw bytes
 * through JSON. read_regular_file gets its descriptor from open_regular_file, then owns it and
 * closes it on each way out. text_or_bytes reads back the arrays that bytes_to_json writes, except
 * an empty one.
 */
#include "core/base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/file_system.h"

namespace hm::core {

int open_regular_file(const std::string& path, RegularFileError* error) {
    auto fail = [&](int err, std::string text) {
        // Only ENOENT counts as missing; a refused permission or a wrong type does not.
        if (error) *error = RegularFileError{err == ENOENT, std::move(text)};
        return -1;
    };
    // Looked at before the open, so a device is never opened at all; the
    // open is non-blocking, so a FIFO swapped in meanwhile cannot hold it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errno, errno_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(0, S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "Not a regular file");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(errno, errno_text(errno));
    // The path may name something else by now, so the type is asked again of the descriptor, which
    // cannot change under us.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        ::close(fd);
        // If fstat failed, st still describes the regular file the first stat saw, so S_ISREG
        // separates a failed call from a changed type.
        return fail(0, S_ISREG(st.st_mode) ? errno_text(err) : "Not a regular file");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_regular_file(const std::string& path, size_t max_bytes, bool* missing) {
    if (missing) *missing = false;
    RegularFileError why;
    int fd = open_regular_file(path, &why);
    if (fd < 0) {
        if (missing) *missing = why.missing;
        return make_error(why.text);
    }
    struct stat st {};
    std::string bytes;
    // The stated size serves only to refuse early and to reserve memory. A file that reports 0, as
    // many under /proc do, is still read below.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > max_bytes) {
            ::close(fd);
            return make_error(errno_text(EFBIG));
        }
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    // Read to the end rather than to the stated size (the file may grow),
    // one byte past the bound at most.
    char buffer[1 << 16];
    for (;;) {
        // With a bound of 10 and 10 bytes already read, this asks for 1 more: getting it proves
        // the file too large, getting none proves it complete. The request is never 0, because
        // passing the bound returns first, so a read of 0 means the end.
        size_t want = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return make_error(errno_text(err));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > max_bytes) {
            ::close(fd);
            return make_error(errno_text(EFBIG));
        }
    }
    ::close(fd);
    return bytes;
}

Json bytes_to_json(std::string_view bytes) {
    Json out = Json::array();
    for (unsigned char c : bytes) out.push_back(static_cast<int>(c));
    return out;
}

std::optional<std::string> text_or_bytes(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // An empty array names nothing, while an empty string is returned as it stands.
    if (!value.is_array() || value.empty()) return std::nullopt;
    std::string bytes;
    for (const Json& b : value) {
        if (!b.is_number_integer()) return std::nullopt;
        auto v = b.get<int64_t>();
        if (v < 0 || v > 255) return std::nullopt;
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

}  // namespace hm::core
