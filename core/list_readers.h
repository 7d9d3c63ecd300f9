#pragma once
// Read-only connections of their own to the library's file, with which one
// list is read in parts at once beside the library's connection.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace hm::core {

class ListReaders {
public:
    // `setup` prepares each connection (its SQL functions) once it is open.
    ListReaders(std::string path, std::function<Result<void>(sqlite3*)> setup);
    ~ListReaders();
    ListReaders(const ListReaders&) = delete;
    ListReaders& operator=(const ListReaders&) = delete;

    // How many parts a list can be read in at once: the connections, opened
    // at the second call; 1 (no part of its own) when they could not be. The
    // first call opens nothing: a connection's first list, the start's, is
    // read in one, as a start opens nothing it can do without, and each
    // reader maps pages of the file again (cold, with the pages read around
    // them), which would count several times in the pages a start reads.
    size_t parts();

    // Runs part(k, connection) for each k below n (at most parts()) at
    // once, each on a thread of its own (the caller's for the last) and in
    // a read transaction of its own; gives the first part's error in part
    // order. A part whose thread cannot start runs on the caller's.
    Result<void> run(size_t n, const std::function<Result<void>(size_t, sqlite3*)>& part);

private:
    std::string path_;
    std::function<Result<void>(sqlite3*)> setup_;
    bool asked_ = false;
    bool opened_ = false;
    std::vector<sqlite3*> connections_;
};

}  // namespace hm::core
