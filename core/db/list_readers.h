#pragma once
// Read-only connections of their own to the library's file, with which one
// list is read in parts at once beside the library's connection, every
// part seeing the library as the list's own statements see it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/base/result.h"

struct sqlite3;

namespace hm::core {

class ListReaders {
public:
    // `setup` prepares each connection (its SQL functions) once it is open.
    ListReaders(std::string path, std::function<Result<void>(sqlite3*)> setup);
    ~ListReaders();
    ListReaders(const ListReaders&) = delete;
    ListReaders& operator=(const ListReaders&) = delete;

    // Begins the list's read transactions together: that of `db` (the
    // library's connection, in a transaction it has begun and not yet read
    // in) and one on each reader, all at the same commit of the library.
    // Gives how many parts the list can be read in: 1 (no part of its own)
    // when they could not be begun so, and `db` then reads the list alone.
    //
    // The connections are opened at the second call. The first opens
    // nothing: a connection's first list, the start's, is read in one, as a
    // start opens nothing it can do without, and each reader maps pages of
    // the file again (cold, with the pages read around them), which would
    // count several times in the pages a start reads.
    size_t begin(sqlite3* db);
    // Ends the readers' transactions; every begin is followed by one.
    void end();

    // How many parts the list begun can be read in.
    size_t parts() const;

    // Runs part(k, connection) for each k below n (at most parts()) at
    // once, each on a thread of its own (the caller's for the last) and in
    // the reader's transaction of the list; gives the first part's error
    // in part order. A part whose thread cannot start runs on the caller's.
    Result<void> run(size_t n, const std::function<Result<void>(size_t, sqlite3*)>& part);

private:
    void open();

    std::string path_;
    std::function<Result<void>(sqlite3*)> setup_;
    bool asked_ = false;
    bool opened_ = false;
    bool begun_ = false;
    // A writing connection that only ever takes the library's write lock,
    // waiting for it until lock_until_; whether it was not had last time.
    sqlite3* lock_ = nullptr;
    std::chrono::steady_clock::time_point lock_until_;
    bool lock_held_long_ = false;
    std::vector<sqlite3*> connections_;
};

}  // namespace hm::core
