// A list of thousands of rows costs mostly SQLite's own work for each row
// (a seek, then its columns), on one thread. Read on a few connections at
// once, a part each, it costs a part's time.
//
// Each connection reads in a transaction of its own, and any other
// connection (another program, an upgrade, the sweep of leftovers) may
// commit at any moment: a commit between the list's transaction and a
// part's would show in that part and not in the rest (a row counted and
// missing, or listed twice). So the list's transaction and the parts' all
// begin while this side holds the library's write lock, which no commit
// can pass; the lock is let go as soon as the last has begun, so a writer
// waits for a few statements, never for the list.

#include "core/db/list_readers.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db/library.h"

namespace hm::core {

static size_t wanted_connections() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 0 : std::min<size_t>(8, cores);
}

// How long the write lock is waited for, a short sleep between tries. A
// commit holds it for a moment; a writer that holds it longer is in a long
// transaction (an upgrade, a merge), and the list is then read in one on
// the library's connection rather than wait for it, as are the lists after
// it, which try once until the lock is free again.
static constexpr auto kLockWait = std::chrono::milliseconds(20);
static constexpr auto kLockPause = std::chrono::microseconds(200);

static int wait_for_lock(void* until, int) {
    if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(until))
        return 0;
    std::this_thread::sleep_for(kLockPause);
    return 1;
}

// A statement that makes a connection's read transaction begin: BEGIN
// alone defers it to the first read.
static const char kStartReading[] = "PRAGMA schema_version";

ListReaders::ListReaders(std::string path, std::function<Result<void>(sqlite3*)> setup)
    : path_(std::move(path)), setup_(std::move(setup)) {}

ListReaders::~ListReaders() {
    end();
    for (sqlite3* db : connections_) sqlite3_close_v2(db);
    sqlite3_close_v2(lock_);
}

void ListReaders::open() {
    opened_ = true;
    if (path_.empty() || wanted_connections() < 2) return;
    if (sqlite3_open_v2(path_.c_str(), &lock_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(std::exchange(lock_, nullptr));
        return;
    }
    sqlite3_busy_handler(lock_, wait_for_lock, &lock_until_);
    for (size_t i = 0; i < wanted_connections(); ++i) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            sqlite3_close_v2(db);
            break;
        }
        sqlite3_busy_timeout(db, 5000);
        tune_library_connection(db);
        if (!setup_(db).ok()) {
            sqlite3_close_v2(db);
            break;
        }
        connections_.push_back(db);
    }
    // One connection reads no faster than the library's own.
    if (connections_.size() < 2) {
        for (sqlite3* db : connections_) sqlite3_close_v2(db);
        connections_.clear();
        sqlite3_close_v2(std::exchange(lock_, nullptr));
    }
}

size_t ListReaders::begin(sqlite3* db) {
    end();
    if (!asked_) {
        asked_ = true;
        return 1;
    }
    if (!opened_) open();
    if (connections_.empty()) return 1;
    lock_until_ = std::chrono::steady_clock::now();
    if (!lock_held_long_) lock_until_ += kLockWait;
    lock_held_long_ = !exec_sql(lock_, "BEGIN IMMEDIATE").ok();
    if (lock_held_long_) return 1;
    bool together = exec_sql(db, kStartReading).ok();
    size_t begun = 0;
    for (; together && begun < connections_.size(); ++begun) {
        sqlite3* reader = connections_[begun];
        if (!exec_sql(reader, "BEGIN").ok()) break;
        if (!exec_sql(reader, kStartReading).ok()) {
            (void)exec_sql(reader, "ROLLBACK");
            break;
        }
    }
    together = together && begun == connections_.size();
    // The lock wrote nothing: letting it go commits nothing.
    (void)exec_sql(lock_, "ROLLBACK");
    begun_ = true;
    if (together) return connections_.size();
    end();
    return 1;
}

void ListReaders::end() {
    if (!begun_) return;
    begun_ = false;
    for (sqlite3* db : connections_)
        if (!sqlite3_get_autocommit(db)) (void)exec_sql(db, "COMMIT");
}

size_t ListReaders::parts() const {
    return begun_ ? std::max<size_t>(1, connections_.size()) : 1;
}

Result<void> ListReaders::run(size_t n, const std::function<Result<void>(size_t, sqlite3*)>& part) {
    if (parts() < 2) return make_error("the list's readers have not begun");
    n = std::min(n, connections_.size());
    std::vector<Result<void>> results(n, Result<void>{});
    // What a part throws is thrown again on the caller's thread, as if the
    // parts had been read there one after another.
    std::vector<std::exception_ptr> thrown(n);
    auto read = [&](size_t k) {
        try {
            results[k] = part(k, connections_[k]);
        } catch (...) {
            thrown[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<size_t> here;
    for (size_t k = 0; k + 1 < n; ++k) {
        try {
            threads.emplace_back(read, k);
        } catch (const std::system_error&) {
            here.push_back(k);
        }
    }
    if (n > 0) here.push_back(n - 1);
    for (size_t k : here) read(k);
    for (auto& t : threads) t.join();
    for (auto& e : thrown)
        if (e) std::rethrow_exception(e);
    for (auto& r : results)
        if (!r.ok()) return r;
    return {};
}

}  // namespace hm::core
