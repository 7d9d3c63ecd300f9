// Another program writing a library, as the list's tests need one: runs
// its two statements in turn (the first, the second, the first again...),
// one commit each, about a millisecond apart, until its standard input
// closes, and always an even number of times, so the library is left as it
// was. Writes "started" on a line of its own after the first commit, then
// the number of commits; on a failure, the database's text instead.
//
//   hm_library_writer DATABASE FIRST_SQL SECOND_SQL
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "core/db/search_text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hm_library_writer DATABASE FIRST_SQL SECOND_SQL\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !hm::core::register_search_text_functions(db).ok()) {
        std::printf("failed: %s\n", db ? sqlite3_errmsg(db) : "no connection");
        return 1;
    }
    sqlite3_busy_timeout(db, 5000);
    // As fast as the program's own commits; one that waited on the disk
    // would commit less often.
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    long long commits = 0;
    while (true) {
        if (sqlite3_exec(db, argv[2 + commits % 2], nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::printf("failed: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        if (++commits == 1) {
            std::printf("started\n");
            std::fflush(stdout);
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const bool stopped = ::poll(&input, 1, 1) != 0;
        if (stopped && commits % 2 == 0) break;
    }
    sqlite3_close(db);
    std::printf("%lld\n", commits);
    return 0;
}
