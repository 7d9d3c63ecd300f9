/*
 * Asks for a record lock on one file in the data folder and returns the outcome as a movable
 * object that owns the open descriptor. A successful attempt hands the descriptor to that object,
 * whose destructor closes it. A failed one keeps no descriptor and carries only the state, with a
 * holder or a reason where one was found.
 */
#include "core/db/library_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/file_system.h"

namespace hm::core {

// Leaves -1 in the source, so exactly one of the two objects closes the descriptor.
LibraryLock::LibraryLock(LibraryLock&& other) noexcept
    : state_(other.state_),
      fd_(std::exchange(other.fd_, -1)),
      holder_(other.holder_),
      reason_(std::move(other.reason_)) {
    other.state_ = State::Unlockable;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        state_ = std::exchange(other.state_, State::Unlockable);
        fd_ = std::exchange(other.fd_, -1);
        holder_ = other.holder_;
        reason_ = std::move(other.reason_);
    }
    return *this;
}

LibraryLock::~LibraryLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string library_lock_path(const DataPaths& paths) {
    return join_path(paths.data_dir, "hollowmere.lock");
}

namespace {

flock whole_file(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however large it grows, so even an empty file can be
    // locked.
    lock.l_len = 0;
    return lock;
}

int open_retrying(const std::string& path, int flags) {
    for (;;) {
        int fd = ::open(path.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int fcntl_retrying(int fd, int command, flock* lock) {
    for (;;) {
        int rc = ::fcntl(fd, command, lock);
        if (rc == 0 || errno != EINTR) return rc;
    }
}

}  // namespace

LibraryLock lock_library(const DataPaths& paths) {
    LibraryLock out;
    const std::string path = library_lock_path(paths);
    bool writable = true;
    int fd = open_retrying(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A folder this user may only read: a shared lock still keeps out a
        // program that could write, and this one can change nothing anyway.
        writable = false;
        fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        out.reason_ = errno_text(errno);
        return out;
    }
    // The holder may end between the refusal and the question who it is;
    // the lock is then tried again rather than the start refused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A write lock needs a descriptor open for writing, so the read-only one asks for a shared
        // lock, which several readers can hold together.
        flock wanted = whole_file(writable ? F_WRLCK : F_RDLCK);
        if (fcntl_retrying(fd, F_SETLK, &wanted) == 0) {
            out.state_ = LibraryLock::State::Held;
            out.fd_ = fd;
            return out;
        }
        if (errno != EACCES && errno != EAGAIN) {
            out.state_ = LibraryLock::State::Unlockable;
            out.reason_ = errno_text(errno);
            break;
        }
        out.state_ = LibraryLock::State::InUse;
        flock held = whole_file(F_WRLCK);
        if (fcntl_retrying(fd, F_GETLK, &held) != 0) break;
        // F_GETLK sets F_UNLCK when nothing conflicts any more, and the loop tries again. After
        // three such rounds the result stays InUse with holder 0.
        if (held.l_type != F_UNLCK) {
            out.holder_ = held.l_pid > 0 ? held.l_pid : 0;
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace hm::core
