// One program per library: the data folder is locked while a program has it
// open, so a second start cannot sweep away the temporary files of the
// first one's running trims, normalisations and imports.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/core_state.h"

namespace hm::core {

// The lock is a POSIX record lock on one file of the data folder. The kernel
// drops it when the process ends, however it ends, so a killed program
// leaves no stale lock; it is not inherited by forked children, and the
// descriptor is close-on-exec, so no tool we run keeps it.
class LibraryLock {
public:
    enum class State {
        Held,        // this process has the library
        InUse,       // another program has it
        Unlockable,  // no lock could be taken (a read-only data folder, a file system without locks)
    };

    LibraryLock() = default;
    LibraryLock(LibraryLock&& other) noexcept;
    LibraryLock& operator=(LibraryLock&& other) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    // Lets the library go (closing the lock file drops the lock).
    ~LibraryLock();

    State state() const { return state_; }
    // InUse: the process id of the program that has the library, 0 when
    // the system does not say (a lock held on another machine).
    int64_t holder() const { return holder_; }
    // Unlockable: the system's reason.
    const std::string& reason() const { return reason_; }

private:
    friend LibraryLock lock_library(const DataPaths& paths);
    State state_ = State::Unlockable;
    int fd_ = -1;
    int64_t holder_ = 0;
    std::string reason_;
};

// The lock file: "hollowmere.lock" in the data folder.
std::string library_lock_path(const DataPaths& paths);

// Takes the library's lock without waiting; the data folder must exist.
// Creates the lock file when it is missing and changes nothing else. Only
// the lock file's descriptor closing drops the lock, so nothing else in the
// process may open that file.
LibraryLock lock_library(const DataPaths& paths);

}  // namespace hm::core
