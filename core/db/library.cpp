// The statement helpers every handler shares, and opening a library: its
// schema, the upgrade of an older layout and the index of terms. library.h
// names the files that hold the rest of the library.
#include "core/db/library.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "core/base/safety.h"
#include "core/db/search_text.h"

namespace hm::core {

// SQLite counts the memory it holds under one lock of the whole process,
// taken at every allocation: a list's rows read on several connections at
// once then wait on each other there. Nothing here reads those counts. It
// must be set before SQLite's first use, so before main.
[[maybe_unused]] static const bool kSqliteMemoryUncounted = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}();

// ---- statements ----

std::string sqlite_error_text(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return valid_utf8(message ? message : "unknown database error");
}

// An upgrade of the library changes its schema on a connection of its own
// (start_library_upgrade below). A statement compiled on another connection
// while that change commits can miss its own tables ("no such table:
// sounds", a schema error), and compiled once more it reads the committed
// schema. Nothing of it has run then. The same holds where SQLite compiles
// a statement again as it steps it.
static constexpr int kSchemaRetries = 3;

static int prepare_statement(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                             const char** tail) {
    int rc = sqlite3_prepare_v2(db, sql, bytes, stmt, tail);
    for (int again = 0; rc == SQLITE_SCHEMA && again < kSchemaRetries; ++again) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        rc = sqlite3_prepare_v2(db, sql, bytes, stmt, tail);
    }
    return rc;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = prepare_statement(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = sqlite_error_text(db);
        sqlite3_finalize(stmt);
        return make_error(message);
    }
    if (!stmt) return make_error("not an SQL statement");
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Result<void> Statement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto& text = std::get<std::string>(value);
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return make_error(sqlite_error_text(db_));
    return {};
}

Result<void> Statement::bind_all(const SqlValues& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        auto r = bind(static_cast<int>(i + 1), values[i]);
        if (!r.ok()) return r;
    }
    return {};
}

// sqlite3_step, again where the statement could not be compiled anew
// (see prepare_statement).
static int step_statement(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    for (int again = 0; rc == SQLITE_SCHEMA && again < kSchemaRetries; ++again) {
        sqlite3_reset(stmt);
        rc = sqlite3_step(stmt);
    }
    return rc;
}

Result<bool> Statement::step() {
    int rc = step_statement(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return make_error(sqlite_error_text(db_));
}

Result<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r.ok()) return make_error(r.error());
        if (!r.value()) return {};
    }
}

// Each statement of `sql` in turn, as sqlite3_exec runs them, but stepped
// as Statement::step steps: a statement that meets a schema changing under
// it is run again alone, never the ones before it.
Result<void> exec_sql(sqlite3* db, const char* sql) {
    const char* rest = sql;
    while (rest && *rest) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (prepare_statement(db, rest, -1, &raw, &tail) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return make_error(sqlite_error_text(db));
        }
        rest = tail;
        if (!raw) continue;  // blanks or a comment
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = step_statement(raw);
        const bool done = rc == SQLITE_DONE;
        std::string text = done ? std::string() : sqlite_error_text(db);
        sqlite3_finalize(raw);
        if (!done) return make_error(text);
    }
    return {};
}

Result<int64_t> execute(sqlite3* db, std::string_view sql, const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (auto b = stmt->bind_all(values); !b.ok()) return make_error(b.error());
    if (auto r = stmt->run(); !r.ok()) return make_error(r.error());
    return static_cast<int64_t>(sqlite3_changes64(db));
}

static Result<std::vector<Json>> collect_rows(sqlite3* db, std::string_view sql, const SqlValues& values,
                                              Result<Json> (*convert)(sqlite3_stmt*)) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (auto b = stmt->bind_all(values); !b.ok()) return make_error(b.error());
    std::vector<Json> rows;
    while (true) {
        auto more = stmt->step();
        if (!more.ok()) return make_error(more.error());
        if (!more.value()) break;
        auto row = convert(stmt->get());
        if (!row.ok()) return make_error(row.error());
        rows.push_back(std::move(row.value()));
    }
    return rows;
}

Result<std::vector<Json>> query_rows(sqlite3* db, std::string_view sql, const SqlValues& values) {
    return collect_rows(db, sql, values, row_to_json);
}

Result<std::vector<Json>> query_sounds(sqlite3* db, std::string_view sql, const SqlValues& values) {
    return collect_rows(db, sql, values, sound_row_to_json);
}

// ---- opening a library ----

static const char kSchemaSql[] = R"SQL(
CREATE TABLE IF NOT EXISTS sounds (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  filename TEXT NOT NULL UNIQUE,
  filepath TEXT NOT NULL,
  category TEXT NOT NULL,
  subcategory TEXT,
  tags TEXT,
  description TEXT,
  duration REAL DEFAULT 0,
  file_size INTEGER DEFAULT 0,
  waveform_data TEXT,
  youtube_url TEXT,
  youtube_title TEXT,
  youtube_channel TEXT,
  times_played INTEGER DEFAULT 0,
  last_played_at DATETIME,
  is_favorite INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  color TEXT DEFAULT '#22D3EE',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS collection_sounds (
  collection_id INTEGER REFERENCES collections(id) ON DELETE CASCADE,
  sound_id INTEGER REFERENCES sounds(id) ON DELETE CASCADE,
  added_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (collection_id, sound_id)
);
CREATE INDEX IF NOT EXISTS idx_sounds_category ON sounds(category);
CREATE INDEX IF NOT EXISTS idx_sounds_name ON sounds(name);
CREATE INDEX IF NOT EXISTS idx_sounds_favorite ON sounds(is_favorite);
-- The file import looks up stored sizes (its duplicate candidates) and
-- stored paths for every file; neither may scan a large library.
CREATE INDEX IF NOT EXISTS idx_sounds_file_size ON sounds(file_size);
-- The default list is newest first; without this every page of a large
-- library sorts all of its rows.
CREATE INDEX IF NOT EXISTS idx_sounds_created ON sounds(created_at, id);
CREATE INDEX IF NOT EXISTS idx_sounds_filepath ON sounds(filepath);
-- A category's page comes in date order straight from this index.
CREATE INDEX IF NOT EXISTS idx_sounds_category_created ON sounds(category, created_at, id);
)SQL";

// An index for every order and view the library page asks for, so each of
// its lists reads the rows it shows and no more: without them a sort by
// length or plays, the favourites and the recent plays each read and sort
// every row of the library. They are not part of the batch above: built on
// an existing large library they take seconds, which an open on the
// window's thread must not wait for (start_library_upgrade builds them).
static const char* const kOrderIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_sounds_duration ON sounds(duration)",
    // Most played, and the sounds never played newest first.
    "CREATE INDEX IF NOT EXISTS idx_sounds_played ON sounds(times_played, created_at, id)",
    // Most played with its ties in id order, as a search's matches come:
    // a walk along it for a search ends with the page, not after the whole
    // run of sounds played as often (most sounds are never played).
    "CREATE INDEX IF NOT EXISTS idx_sounds_most_played ON sounds(times_played DESC, id)",
    "CREATE INDEX IF NOT EXISTS idx_sounds_favorite_created ON sounds(is_favorite, created_at, id)",
    // The Recent view's date orders, only over the sounds it shows.
    "CREATE INDEX IF NOT EXISTS idx_sounds_recent ON sounds(COALESCE(last_played_at, updated_at, "
    "created_at), id) WHERE times_played > 0",
};

// The index of terms holds the searchable columns folded (search_text.h),
// one row per sound under its id, and keeps the text it indexed, so taking
// a row out never depends on folding the same text the same way twice. A
// search is typed a letter at a time, and a term of one or two letters
// would otherwise merge the entries of every word it begins (for one letter,
// a third of a large library's words): the index keeps those prefixes as
// terms of their own. Beside it, the words of scripts written without
// spaces, by their trigrams.
#define HM_TERM_INDEX_TABLES                                                                        \
    "DROP TABLE IF EXISTS sounds_fts_runs;\n"                                                       \
    "CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, description, youtube_title, category, " \
    "prefix='1 2');\n"                                                                              \
    "CREATE VIRTUAL TABLE sounds_fts_runs USING fts5(words, tokenize='trigram');\n"

#define HM_TERM_INDEX_INSERT(row)                                                                        \
    "INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category) VALUES (" row       \
    ".id, hm_search_fold(" row ".name), hm_search_fold(" row ".tags), hm_search_fold(" row               \
    ".description), hm_search_fold(" row ".youtube_title), hm_search_fold(" row                          \
    ".category));\n"                                                                                     \
    "INSERT INTO sounds_fts_runs(rowid, words) SELECT " row ".id, w FROM (SELECT hm_unspaced_words(" row \
    ".name, " row ".tags, " row ".description, " row ".youtube_title, " row                              \
    ".category) AS w) "                                                                                  \
    "WHERE w <> '';\n"

// Only the searchable columns and the id re-index a row: a play count does
// not. The entries are kept under the row's id, so a new id (given by any
// writer) takes them along, and the old one is free for a later row.
#define HM_TERM_INDEX_UPDATE_TRIGGER                                                                    \
    "CREATE TRIGGER sounds_au AFTER UPDATE OF id, name, tags, description, youtube_title, category ON " \
    "sounds BEGIN\n"                                                                                    \
    "DELETE FROM sounds_fts WHERE rowid = old.id;\n"                                                    \
    "DELETE FROM sounds_fts_runs WHERE rowid = old.id;\n" HM_TERM_INDEX_INSERT("new") "END;\n"

#define HM_TERM_INDEX_TRIGGERS \
    "DROP TRIGGER IF EXISTS sounds_ai;\n"                                                                  \
    "DROP TRIGGER IF EXISTS sounds_ad;\n"                                                                  \
    "DROP TRIGGER IF EXISTS sounds_au;\n"                                                                  \
    "CREATE TRIGGER sounds_ai AFTER INSERT ON sounds BEGIN\n" HM_TERM_INDEX_INSERT("new") "END;\n"         \
    "CREATE TRIGGER sounds_ad AFTER DELETE ON sounds BEGIN\n"                                              \
    "DELETE FROM sounds_fts WHERE rowid = old.id;\n"                                                       \
    "DELETE FROM sounds_fts_runs WHERE rowid = old.id;\n"                                                  \
    "END;\n" HM_TERM_INDEX_UPDATE_TRIGGER

// The entries of the sounds that `rows` (a WHERE clause, or nothing for
// all) keeps.
#define HM_TERM_INDEX_FILL_OF(rows)                                                                    \
    "INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category) "                 \
    "SELECT id, hm_search_fold(name), hm_search_fold(tags), hm_search_fold(description), "             \
    "hm_search_fold(youtube_title), hm_search_fold(category) FROM sounds" rows                         \
    ";\n"                                                                                              \
    "INSERT INTO sounds_fts_runs(rowid, words) SELECT id, w FROM (SELECT id, hm_unspaced_words(name, " \
    "tags, description, youtube_title, category) AS w FROM sounds" rows ") WHERE w <> '';\n"
#define HM_TERM_INDEX_FILL HM_TERM_INDEX_FILL_OF("")

// An index kept by an update trigger that did not name the id, and folded
// before the ligatures were read as their letters: a row whose id changed
// left its entries under the old id (which no later row could then take)
// and none under the new one, and "coeur" did not find "Cœur". The trigger
// is made anew, entries without their sound go, and the sounds without
// entries, or with a term that holds a ligature, are indexed again. The
// terms are looked for in the index's vocabulary, a fraction of the rows'
// text (folded, so "æ" and "œ" stand for every form).
static const char kTermIndexMendSql[] =
    "DROP TRIGGER IF EXISTS sounds_au;\n" HM_TERM_INDEX_UPDATE_TRIGGER
    "DELETE FROM sounds_fts WHERE rowid NOT IN (SELECT id FROM sounds);\n"
    "DELETE FROM sounds_fts_runs WHERE rowid NOT IN (SELECT id FROM sounds);\n"
    "DROP TABLE IF EXISTS temp.hm_mended;\n"
    "CREATE TEMP TABLE hm_mended (id INTEGER PRIMARY KEY);\n"
    "INSERT INTO temp.hm_mended SELECT id FROM sounds WHERE id NOT IN (SELECT rowid FROM sounds_fts);\n"
    "DROP TABLE IF EXISTS temp.hm_terms;\n"
    "CREATE VIRTUAL TABLE temp.hm_terms USING fts5vocab(main, sounds_fts, row);\n"
    "INSERT OR IGNORE INTO temp.hm_mended SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH "
    "(SELECT COALESCE(group_concat('\"' || term || '\"', ' OR '), '\"\"') FROM temp.hm_terms "
    "WHERE term GLOB '*[æœ]*');\n"
    "DROP TABLE temp.hm_terms;\n"
    "DELETE FROM sounds_fts WHERE rowid IN (SELECT id FROM temp.hm_mended);\n"
    "DELETE FROM sounds_fts_runs WHERE rowid IN (SELECT id FROM temp.hm_mended);\n";
static const char kTermIndexRefillSql[] =
    HM_TERM_INDEX_FILL_OF(" WHERE id IN (SELECT id FROM temp.hm_mended)") "DROP TABLE temp.hm_mended;\n";

// A library without an index of terms gets it here, filled from the rows
// it already holds, in one transaction.
static const char kFullTextSql[] =
    "BEGIN;\n" HM_TERM_INDEX_TABLES HM_TERM_INDEX_TRIGGERS HM_TERM_INDEX_FILL "COMMIT;\n";

// How many sounds each category holds, kept by triggers beside the rows:
// the sidebar's counts and the count of the whole library are then read
// from a dozen rows, where counting them walks an index entry for every
// sound (a million of them in a studio's library, on every start).
#define HM_CATEGORY_TOTALS_ADD(row)                             \
    "INSERT INTO category_totals(category, count) VALUES (" row \
    ".category, 1) "                                            \
    "ON CONFLICT(category) DO UPDATE SET count = count + 1;\n"
#define HM_CATEGORY_TOTALS_TAKE(row)                                     \
    "UPDATE category_totals SET count = count - 1 WHERE category = " row \
    ".category;\n"                                                       \
    "DELETE FROM category_totals WHERE category = " row ".category AND count <= 0;\n"

static const char kCategoryTotalsSql[] =
    "DROP TABLE IF EXISTS category_totals;\n"
    "DROP TRIGGER IF EXISTS category_totals_ai;\n"
    "DROP TRIGGER IF EXISTS category_totals_ad;\n"
    "DROP TRIGGER IF EXISTS category_totals_au;\n"
    "CREATE TABLE category_totals (category TEXT PRIMARY KEY, count INTEGER NOT NULL) WITHOUT ROWID;\n"
    "INSERT INTO category_totals(category, count) SELECT category, COUNT(*) FROM sounds GROUP BY category;\n"
    "CREATE TRIGGER category_totals_ai AFTER INSERT ON sounds BEGIN\n" HM_CATEGORY_TOTALS_ADD("new") "END;\n"
    "CREATE TRIGGER category_totals_ad AFTER DELETE ON sounds BEGIN\n" HM_CATEGORY_TOTALS_TAKE("old") "END;\n"
    "CREATE TRIGGER category_totals_au AFTER UPDATE OF category ON sounds "
    "WHEN old.category IS NOT new.category BEGIN\n" HM_CATEGORY_TOTALS_TAKE("old") HM_CATEGORY_TOTALS_ADD("new") "END;\n";

// `body` in one write transaction, undone whole when it fails.
static Result<void> in_write_transaction(sqlite3* db, const std::function<Result<void>()>& body) {
    if (auto r = exec_sql(db, "BEGIN IMMEDIATE"); !r.ok()) return r;
    auto done = body();
    if (!done.ok()) {
        (void)exec_sql(db, "ROLLBACK");
        return done;
    }
    return exec_sql(db, "COMMIT");
}

// Whether the totals and the three triggers that keep them are all there.
static Result<bool> category_totals_are_whole(sqlite3* db) {
    auto probe = Statement::prepare(
        db,
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('category_totals', 'category_totals_ai', "
        "'category_totals_ad', 'category_totals_au')");
    if (!probe.ok()) return make_error(probe.error());
    auto row = probe->step();
    if (!row.ok()) return make_error(row.error());
    return row.value() && sqlite3_column_int64(probe->get(), 0) == 4;
}

// The totals made from the rows, in one transaction: a sound added
// meanwhile waits for it and is then counted by its trigger.
static Result<void> make_category_totals(sqlite3* db) {
    return in_write_transaction(db, [&]() -> Result<void> {
        auto whole = category_totals_are_whole(db);
        if (!whole.ok()) return make_error(whole.error());
        if (whole.value()) return {};  // made meanwhile, by another open
        return exec_sql(db, kCategoryTotalsSql);
    });
}

// Names, tags and descriptions are stored composed (NFC). A library written
// before that holds names made from decomposed file names (a letter, then
// its accent), which a search typed on a keyboard never finds: those rows
// are rewritten once, through the update trigger so the index of terms
// follows, leaving `updated_at` as it was. The database's user version
// records that it is done.
static constexpr int kComposedTextVersion = 1;

static Result<int64_t> user_version(sqlite3* db) {
    auto version = Statement::prepare(db, "PRAGMA user_version");
    if (!version.ok()) return make_error(version.error());
    auto row = version->step();
    if (!row.ok()) return make_error(row.error());
    return row.value() ? int64_t(sqlite3_column_int64(version->get(), 0)) : int64_t(0);
}

static Result<void> compose_stored_text(sqlite3* db) {
    auto version = user_version(db);
    if (!version.ok()) return make_error(version.error());
    if (version.value() >= kComposedTextVersion) return {};

    return in_write_transaction(db, [&]() -> Result<void> {
        auto read = Statement::prepare(db, "SELECT id, name, tags, description FROM sounds");
        if (!read.ok()) return make_error(read.error());
        auto write =
            Statement::prepare(db, "UPDATE sounds SET name = ?, tags = ?, description = ? WHERE id = ?");
        if (!write.ok()) return make_error(write.error());
        while (true) {
            auto more = read->step();
            if (!more.ok()) return make_error(more.error());
            if (!more.value()) break;
            sqlite3_stmt* s = read->get();
            SqlValues values;
            bool changed = false;
            for (int c = 1; c <= 3; ++c) {
                if (sqlite3_column_type(s, c) != SQLITE_TEXT) {
                    // Kept as stored: NULL stays NULL, a number or a blob is not text.
                    values.push_back(nullptr);
                    continue;
                }
                std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                      static_cast<size_t>(sqlite3_column_bytes(s, c)));
                std::string composed = nfc(text);
                changed |= composed != text;
                values.push_back(std::move(composed));
            }
            if (!changed) continue;
            // Columns that are not text keep their value by binding it back as read.
            sqlite3_stmt* w = write->get();
            sqlite3_reset(w);
            for (int c = 1; c <= 3; ++c) {
                if (std::holds_alternative<std::string>(values[static_cast<size_t>(c - 1)])) {
                    if (auto b = write->bind(c, values[static_cast<size_t>(c - 1)]); !b.ok()) return b;
                } else if (sqlite3_bind_value(w, c, sqlite3_column_value(s, c)) != SQLITE_OK) {
                    return make_error(sqlite_error_text(db));
                }
            }
            if (auto b = write->bind(4, int64_t{sqlite3_column_int64(s, 0)}); !b.ok()) return b;
            if (auto r = write->run(); !r.ok()) return r;
        }
        return exec_sql(db, ("PRAGMA user_version = " + std::to_string(kComposedTextVersion)).c_str());
    });
}

// The stored definition of a table or trigger; nothing when there is none.
static Result<std::optional<std::string>> stored_definition(sqlite3* db, const char* type, const char* name) {
    auto probe = Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type = ? AND name = ?");
    if (!probe.ok()) return make_error(probe.error());
    if (auto b = probe->bind_all({std::string(type), std::string(name)}); !b.ok())
        return make_error(b.error());
    auto row = probe->step();
    if (!row.ok()) return make_error(row.error());
    if (!row.value()) return std::optional<std::string>();
    const unsigned char* text = sqlite3_column_text(probe->get(), 0);
    return std::optional<std::string>(text ? reinterpret_cast<const char*>(text) : "");
}

// Whether the index of terms is of this layout, as its own definition says:
// folded text of its own with prefixes (an earlier one read the rows' text,
// external content, with or without prefixes).
static Result<bool> term_index_is_current(sqlite3* db) {
    auto sql = stored_definition(db, "table", "sounds_fts");
    if (!sql.ok()) return make_error(sql.error());
    if (!sql.value()) return make_error("the index of terms is missing");
    return sql->value().find("prefix=") != std::string::npos &&
           sql->value().find("content=") == std::string::npos;
}

// Whether the index's update trigger is of this layout (it names the id).
// A library without one is left as it is.
static Result<bool> term_trigger_is_current(sqlite3* db) {
    auto sql = stored_definition(db, "trigger", "sounds_au");
    if (!sql.ok()) return make_error(sql.error());
    return !sql.value() || sql->value().find("UPDATE OF id,") != std::string::npos;
}

namespace {

// What an open leaves to a thread of its own (start_library_upgrade).
struct LaterUpgrades {
    bool term_index = false;
    bool term_trigger = false;
    bool category_totals = false;
    bool order_indexes = false;
    bool any() const { return term_index || term_trigger || category_totals || order_indexes; }
};

}  // namespace

static Result<bool> library_is_empty(sqlite3* db) {
    auto probe = Statement::prepare(db, "SELECT 1 FROM sounds LIMIT 1");
    if (!probe.ok()) return make_error(probe.error());
    auto row = probe->step();
    if (!row.ok()) return make_error(row.error());
    return !row.value();
}

// Whether every index of kOrderIndexes is there.
static Result<bool> order_indexes_exist(sqlite3* db) {
    auto probe = Statement::prepare(db,
                                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                    "('idx_sounds_duration', 'idx_sounds_played', 'idx_sounds_most_played', "
                                    "'idx_sounds_favorite_created', 'idx_sounds_recent')");
    if (!probe.ok()) return make_error(probe.error());
    auto row = probe->step();
    if (!row.ok()) return make_error(row.error());
    return row.value() && sqlite3_column_int64(probe->get(), 0) == int64_t(std::size(kOrderIndexes));
}

// Each index in a transaction of its own: the library's own writes wait for
// one index at a time, not for all of them.
static Result<void> make_order_indexes(sqlite3* db) {
    for (const char* sql : kOrderIndexes)
        if (auto r = exec_sql(db, sql); !r.ok()) return r;
    return {};
}

static Result<LaterUpgrades> upgrade_library_db(sqlite3* db) {
    if (auto r = exec_sql(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !r.ok())
        return make_error(r.error());
    if (auto r = exec_sql(db, kSchemaSql); !r.ok()) return make_error(r.error());

    bool has_last_played = false;
    {
        auto info = Statement::prepare(db, "PRAGMA table_info(sounds)");
        if (!info.ok()) return make_error(info.error());
        while (true) {
            auto more = info->step();
            if (!more.ok()) return make_error(more.error());
            if (!more.value()) break;
            const unsigned char* name = sqlite3_column_text(info->get(), 1);
            if (name && std::strcmp(reinterpret_cast<const char*>(name), "last_played_at") == 0)
                has_last_played = true;
        }
    }
    if (!has_last_played) {
        if (auto r = exec_sql(db, "ALTER TABLE sounds ADD COLUMN last_played_at DATETIME"); !r.ok())
            return make_error(r.error());
    }
    if (auto r = exec_sql(db, "CREATE INDEX IF NOT EXISTS idx_sounds_last_played ON sounds(last_played_at)");
        !r.ok())
        return make_error(r.error());

    bool has_fts = false;
    {
        auto probe =
            Statement::prepare(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='sounds_fts'");
        if (!probe.ok()) return make_error(probe.error());
        auto row = probe->step();
        if (!row.ok()) return make_error(row.error());
        has_fts = row.value();
    }
    if (!has_fts) {
        if (auto r = exec_sql(db, kFullTextSql); !r.ok()) {
            if (!sqlite3_get_autocommit(db)) exec_sql(db, "ROLLBACK");
            return make_error(r.error());
        }
    }
    if (auto r = compose_stored_text(db); !r.ok()) return make_error(r.error());

    LaterUpgrades later;
    auto totals = category_totals_are_whole(db);
    if (!totals.ok()) return make_error(totals.error());
    if (!totals.value()) {
        // Counting a large library's rows is left to the thread; an empty
        // one (a new library) has its totals at once.
        auto empty = library_is_empty(db);
        if (!empty.ok()) return make_error(empty.error());
        if (!empty.value())
            later.category_totals = true;
        else if (auto r = make_category_totals(db); !r.ok())
            return make_error(r.error());
    }
    auto indexed = order_indexes_exist(db);
    if (!indexed.ok()) return make_error(indexed.error());
    if (!indexed.value()) {
        // Until they are built a list reads as it did before them.
        auto empty = library_is_empty(db);
        if (!empty.ok()) return make_error(empty.error());
        if (!empty.value())
            later.order_indexes = true;
        else if (auto r = make_order_indexes(db); !r.ok())
            return make_error(r.error());
    }
    if (!has_fts) return later;  // made just now, of this layout
    auto current = term_index_is_current(db);
    if (!current.ok()) return make_error(current.error());
    if (current.value()) {
        auto trigger = term_trigger_is_current(db);
        if (!trigger.ok()) return make_error(trigger.error());
        later.term_trigger = !trigger.value();
        return later;
    }
    // Searches read the earlier index until the rebuild is done; the runs'
    // table they also name is there already, empty.
    if (auto r = exec_sql(db,
                          "CREATE VIRTUAL TABLE IF NOT EXISTS sounds_fts_runs USING fts5(words, "
                          "tokenize='trigram');");
        !r.ok())
        return make_error(r.error());
    later.term_index = true;
    return later;
}

// The index of terms of an earlier layout, made again: in one transaction,
// so an interrupted rebuild leaves the old index whole and the next open
// starts it again. Until it commits, searches read the old index, which
// answers as it always did.
static Result<void> rebuild_term_index(sqlite3* db) {
    return in_write_transaction(db, [&]() -> Result<void> {
        auto current = term_index_is_current(db);
        if (!current.ok()) return make_error(current.error());
        if (current.value()) return {};  // done meanwhile, by another open
        return exec_sql(
            db, "DROP TABLE sounds_fts;\n" HM_TERM_INDEX_TABLES HM_TERM_INDEX_TRIGGERS HM_TERM_INDEX_FILL);
    });
}

// The index mended (kTermIndexMendSql) in one transaction; one of an
// earlier layout is left to its rebuild.
static Result<void> mend_term_index(sqlite3* db) {
    return in_write_transaction(db, [&]() -> Result<void> {
        auto layout = term_index_is_current(db);
        if (!layout.ok()) return make_error(layout.error());
        auto trigger = term_trigger_is_current(db);
        if (!trigger.ok()) return make_error(trigger.error());
        if (!layout.value() || trigger.value()) return {};  // or done meanwhile, by another open
        if (auto r = exec_sql(db, kTermIndexMendSql); !r.ok()) return r;
        return exec_sql(db, kTermIndexRefillSql);
    });
}

namespace {

// The upgrades under way, by database path. Never destroyed: one can still
// be running while the process ends.
struct LibraryUpgrades {
    std::mutex mutex;
    std::condition_variable finished;
    std::set<std::string> running;
};

LibraryUpgrades& library_upgrades() {
    static auto* upgrades = new LibraryUpgrades;
    return *upgrades;
}

}  // namespace

// The library is opened on the window's thread, and a rebuild of the index
// of terms takes about a second per hundred thousand sounds, its mending
// half that, counting the categories' sounds a fifth of it: they run on a
// thread and a connection of their own, while the library is already in
// use. Each writes in one transaction, so what reads the library meanwhile
// sees it as it was, and an interrupted one is done again by the next open.
static void start_library_upgrade(const std::string& db_path, LaterUpgrades later) {
    LibraryUpgrades& upgrades = library_upgrades();
    {
        std::lock_guard lock(upgrades.mutex);
        if (!upgrades.running.insert(db_path).second) return;
    }
    auto run = [db_path, later] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK) {
            // Waits out any write of the library's own connection.
            sqlite3_busy_timeout(db, 60000);
            tune_library_connection(db);
            if (later.category_totals) {
                if (auto made = make_category_totals(db); !made.ok())
                    std::fprintf(stderr, "Could not count the categories' sounds: %s\n",
                                 made.error().c_str());
            }
            if (later.order_indexes) {
                if (auto made = make_order_indexes(db); !made.ok())
                    std::fprintf(stderr, "Could not index the library's orders: %s\n", made.error().c_str());
            }
            if (later.term_index || later.term_trigger) {
                if (auto r = register_search_text_functions(db); !r.ok())
                    std::fprintf(stderr, "Could not rebuild the search index: %s\n", r.error().c_str());
                else if (auto rebuilt = later.term_index ? rebuild_term_index(db) : mend_term_index(db);
                         !rebuilt.ok())
                    std::fprintf(stderr, "Could not rebuild the search index: %s\n", rebuilt.error().c_str());
            }
        }
        sqlite3_close(db);
        LibraryUpgrades& upgrades = library_upgrades();
        std::lock_guard lock(upgrades.mutex);
        upgrades.running.erase(db_path);
        upgrades.finished.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // Without a thread the library stays as it is; the next open tries again.
        std::lock_guard lock(upgrades.mutex);
        upgrades.running.erase(db_path);
    }
}

void wait_for_library_upgrades() {
    LibraryUpgrades& upgrades = library_upgrades();
    std::unique_lock lock(upgrades.mutex);
    upgrades.finished.wait(lock, [&] { return upgrades.running.empty(); });
}

void tune_library_connection(sqlite3* db) {
    // A list reads thousands of rows scattered over the file; mapped, a row
    // costs no read call and no copy. The whole file is mapped, as far as
    // SQLite's build allows (2 GiB with Debian's): the newest sounds, which
    // every list reads, lie at the file's end, and a map shorter than the
    // file (a million sounds are 1.9 GB) left them to be read and copied
    // into a page cache too small to keep them. Sorts and temporary indexes
    // stay in memory. Neither changes an answer, so a refusal is not an
    // error.
    (void)exec_sql(db, "PRAGMA mmap_size = 1099511627776; PRAGMA temp_store = MEMORY;");
}

Result<sqlite3*> open_library_db(const std::string& db_path) {
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    sqlite3* db = nullptr;
    // No SQLite-level mutex: every use of the connection holds the CoreState lock.
    int rc = sqlite3_open_v2(db_path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite_error_text(db) : valid_utf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        return make_error(message);
    }
    sqlite3_busy_timeout(db, 5000);
    tune_library_connection(db);
    if (auto r = register_sound_list_functions(db); !r.ok()) {
        sqlite3_close(db);
        return make_error(r.error());
    }
    if (auto r = register_search_text_functions(db); !r.ok()) {
        sqlite3_close(db);
        return make_error(r.error());
    }
    auto upgraded = upgrade_library_db(db);
    if (!upgraded.ok()) {
        sqlite3_close(db);
        return make_error(upgraded.error());
    }
    if (upgraded->any()) start_library_upgrade(db_path, upgraded.value());
    return db;
}

}  // namespace hm::core
