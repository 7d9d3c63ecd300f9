// A list of thousands of rows costs mostly SQLite's own work for each row
// (a seek, then its columns), on one thread. Read on a few connections at
// once, a part each, it costs a part's time. The parts are read while the
// list holds the database lock, so the library's connection writes nothing
// meanwhile; a commit of another connection (an upgrade, the sweep of
// leftovers) between the list's transaction and a part's can show that part
// one commit newer, as a list read just after that commit would be.

#include "core/list_readers.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "core/library.h"

namespace hm::core {

static size_t wanted_connections() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 0 : std::min<size_t>(8, cores);
}

ListReaders::ListReaders(std::string path, std::function<Result<void>(sqlite3*)> setup)
    : path_(std::move(path)), setup_(std::move(setup)) {}

ListReaders::~ListReaders() {
    for (sqlite3* db : connections_) sqlite3_close_v2(db);
}

size_t ListReaders::parts() {
    if (!asked_) {
        asked_ = true;
        return 1;
    }
    if (!opened_) {
        opened_ = true;
        for (size_t i = 0; !path_.empty() && i < wanted_connections(); ++i) {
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
        }
    }
    return std::max<size_t>(1, connections_.size());
}

Result<void> ListReaders::run(size_t n, const std::function<Result<void>(size_t, sqlite3*)>& part) {
    n = std::min(n, connections_.size());
    std::vector<Result<void>> results(n, Result<void>{});
    // What a part throws is thrown again on the caller's thread, as if the
    // parts had been read there one after another.
    std::vector<std::exception_ptr> thrown(n);
    auto read = [&](size_t k) {
        sqlite3* db = connections_[k];
        if (auto begun = exec_sql(db, "BEGIN"); !begun.ok()) {
            results[k] = begun;
            return;
        }
        try {
            results[k] = part(k, db);
        } catch (...) {
            thrown[k] = std::current_exception();
        }
        if (!sqlite3_get_autocommit(db)) (void)exec_sql(db, "COMMIT");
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
