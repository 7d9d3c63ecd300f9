#include "core/library.h"

#include <re2/re2.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "core/file_read.h"
#include "core/file_system.h"
#include "core/file_write.h"
#include "core/js.h"
#include "core/number_array.h"

namespace hm::core {

// ============================================================ 1. statements

std::string sqlite_error_text(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return valid_utf8(message ? message : "unknown database error");
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = sqlite_error_text(db);
        sqlite3_finalize(stmt);
        return make_error(message);
    }
    if (!stmt) return make_error("not an SQL statement");
    return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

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

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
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

Result<void> exec_sql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = valid_utf8(message ? message : sqlite_error_text(db));
        sqlite3_free(message);
        return make_error(text);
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

// ============================================================ 2. open_library_db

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

// An external-content index starts empty. The rows a database of an earlier
// layout already holds are indexed by the rebuild in the same transaction;
// without it the delete trigger of any later UPDATE or DELETE of such a row
// removes terms that were never indexed, and SQLite reports the database as
// malformed.
static const char kFullTextSql[] = R"SQL(
BEGIN;
CREATE VIRTUAL TABLE sounds_fts USING fts5(name, tags, description, youtube_title, category, content='sounds', content_rowid='id');
CREATE TRIGGER IF NOT EXISTS sounds_ai AFTER INSERT ON sounds BEGIN
  INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category)
  VALUES (new.id, new.name, new.tags, new.description, new.youtube_title, new.category);
END;
CREATE TRIGGER IF NOT EXISTS sounds_ad AFTER DELETE ON sounds BEGIN
  INSERT INTO sounds_fts(sounds_fts, rowid, name, tags, description, youtube_title, category)
  VALUES ('delete', old.id, old.name, old.tags, old.description, old.youtube_title, old.category);
END;
CREATE TRIGGER IF NOT EXISTS sounds_au AFTER UPDATE ON sounds BEGIN
  INSERT INTO sounds_fts(sounds_fts, rowid, name, tags, description, youtube_title, category)
  VALUES ('delete', old.id, old.name, old.tags, old.description, old.youtube_title, old.category);
  INSERT INTO sounds_fts(rowid, name, tags, description, youtube_title, category)
  VALUES (new.id, new.name, new.tags, new.description, new.youtube_title, new.category);
END;
INSERT INTO sounds_fts(sounds_fts) VALUES('rebuild');
COMMIT;
)SQL";

static Result<void> upgrade_library_db(sqlite3* db) {
    if (auto r = exec_sql(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !r.ok()) return r;
    if (auto r = exec_sql(db, kSchemaSql); !r.ok()) return r;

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
        if (auto r = exec_sql(db, "ALTER TABLE sounds ADD COLUMN last_played_at DATETIME"); !r.ok()) return r;
    }
    if (auto r = exec_sql(db, "CREATE INDEX IF NOT EXISTS idx_sounds_last_played ON sounds(last_played_at)"); !r.ok())
        return r;

    bool has_fts = false;
    {
        auto probe = Statement::prepare(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='sounds_fts'");
        if (!probe.ok()) return make_error(probe.error());
        auto row = probe->step();
        if (!row.ok()) return make_error(row.error());
        has_fts = row.value();
    }
    if (!has_fts) {
        if (auto r = exec_sql(db, kFullTextSql); !r.ok()) {
            if (!sqlite3_get_autocommit(db)) exec_sql(db, "ROLLBACK");
            return r;
        }
    }
    return {};
}

void tune_library_connection(sqlite3* db) {
    // A list reads thousands of rows scattered over the file; mapped, a row
    // costs no read call and no copy. Sorts and temporary indexes stay in
    // memory. Neither changes an answer, so a refusal is not an error.
    (void)exec_sql(db, "PRAGMA mmap_size = 1073741824; PRAGMA temp_store = MEMORY;");
}

Result<sqlite3*> open_library_db(const std::string& db_path) {
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    sqlite3* db = nullptr;
    // No SQLite-level mutex: every use of the connection holds the CoreState lock.
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite_error_text(db) : valid_utf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        return make_error(message);
    }
    sqlite3_busy_timeout(db, 5000);
    tune_library_connection(db);
    if (auto r = upgrade_library_db(db); !r.ok()) {
        sqlite3_close(db);
        return make_error(r.error());
    }
    return db;
}

// ============================================================ 3. row readers

Json json_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) return static_cast<int64_t>(value);
    return value;
}

static Json column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT:
            return json_number(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            int size = sqlite3_column_bytes(stmt, i);
            return valid_utf8(std::string_view(text ? text : "", text ? static_cast<size_t>(size) : 0));
        }
        default:  // NULL and BLOB
            return nullptr;
    }
}

// A compact array of plain numbers, the form every stored waveform has, read
// without the general parser: a list of 5,000 sounds carries a million
// peaks. Anything else gives nothing and goes to the general parser.
static std::optional<Json> parse_number_array(std::string_view text) {
    struct JsonSink {
        Json::array_t& items;
        void on_signed(int64_t v) { items.emplace_back(v); }
        void on_unsigned(uint64_t v) { items.emplace_back(v); }
        void on_double(double v) { items.emplace_back(v); }
    };
    Json array = Json::array();
    auto& items = array.get_ref<Json::array_t&>();
    items.reserve(256);
    JsonSink sink{items};
    if (!scan_number_array(text, sink)) return std::nullopt;
    return array;
}

// A stored JSON text: the parsed value when the column holds non-empty text
// that parses.
static std::optional<Json> stored_json(sqlite3_stmt* stmt, int i, bool numbers_expected) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return std::nullopt;
    const char* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
    if (!raw || size == 0) return std::nullopt;
    std::string_view text(raw, size);
    if (numbers_expected) {
        if (auto fast = parse_number_array(text)) return fast;
    }
    Json parsed = parse_json(valid_utf8(text));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The row's columns in order, built in place so keys keep the row's order
// (an upgraded database has last_played_at last). A Sound row replaces the
// values of tags, waveform_data and is_favorite in their places.
static Result<Json> build_row(sqlite3_stmt* stmt, bool sound) {
    Json row = Json::object();
    int count = sqlite3_column_count(stmt);
    row.get_ref<Json::object_t&>().reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (!name) return make_error("out of memory");
        std::string key = valid_utf8(name);
        Json value;
        if (sound && key == "tags") {
            value = stored_json(stmt, i, false).value_or(Json::array());
        } else if (sound && key == "waveform_data") {
            value = stored_json(stmt, i, true).value_or(Json(nullptr));
        } else if (sound && key == "is_favorite") {
            value = sqlite3_column_type(stmt, i) == SQLITE_INTEGER && sqlite3_column_int64(stmt, i) == 1;
        } else {
            value = column_value(stmt, i);
        }
        row[std::move(key)] = std::move(value);
    }
    return row;
}

Result<Json> row_to_json(sqlite3_stmt* stmt) { return build_row(stmt, false); }

Result<Json> sound_row_to_json(sqlite3_stmt* stmt) { return build_row(stmt, true); }

Result<std::optional<Json>> get_sound(sqlite3* db, int64_t id) {
    auto rows = query_sounds(db, "SELECT * FROM sounds WHERE id = ?", {id});
    if (!rows.ok()) return make_error(rows.error());
    if (rows->empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows->front()));
}

std::optional<std::pair<int64_t, std::string>> sound_id_and_path(const Json& sound) {
    if (!sound.is_object()) return std::nullopt;
    auto id = sound.find("id");
    auto path = sound.find("filepath");
    if (id == sound.end() || path == sound.end() || !path->is_string()) return std::nullopt;
    if (id->is_number_unsigned()) {
        if (id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    } else if (!id->is_number_integer()) {
        return std::nullopt;
    }
    return std::make_pair(id->get<int64_t>(), path->get<std::string>());
}

// ============================================================ 4. the sound list

const re2::RE2& search_token_pattern() {
    static const re2::RE2 pattern("([\\p{L}\\p{N}_]+)");
    return pattern;
}

std::vector<std::string> search_tokens(const re2::RE2& pattern, std::string_view text) {
    std::vector<std::string> terms;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece token;
    while (re2::RE2::FindAndConsume(&input, pattern, &token)) {
        std::string term = "\"";
        for (char c : token) {
            if (c == '"') term += '"';
            term += c;
        }
        term += "\"*";
        terms.push_back(std::move(term));
    }
    return terms;
}

// Replaces every "{}" and "{0}" of a clause template with the column prefix.
static std::string with_prefix(std::string_view clause, std::string_view prefix) {
    std::string out;
    for (size_t i = 0; i < clause.size();) {
        if (clause.compare(i, 2, "{}") == 0) {
            out += prefix;
            i += 2;
        } else if (clause.compare(i, 3, "{0}") == 0) {
            out += prefix;
            i += 3;
        } else {
            out += clause[i++];
        }
    }
    return out;
}

static std::string duration_clause(std::string_view key, std::string_view p) {
    if (key == "under_1s") return with_prefix(" AND {}duration < 1", p);
    if (key == "1_5s") return with_prefix(" AND {}duration >= 1 AND {0}duration < 5", p);
    if (key == "5_15s") return with_prefix(" AND {}duration >= 5 AND {0}duration < 15", p);
    if (key == "15_60s") return with_prefix(" AND {}duration >= 15 AND {0}duration < 60", p);
    if (key == "over_60s") return with_prefix(" AND {}duration >= 60", p);
    return "";
}

static std::string order_clause(std::string_view sort, bool recent, std::string_view p) {
    std::string prefix(p);
    if (recent && (sort == "date_desc" || sort == "date_asc")) {
        std::string dir = sort == "date_desc" ? "DESC" : "ASC";
        return " ORDER BY COALESCE(" + prefix + "last_played_at, " + prefix + "updated_at, " + prefix +
               "created_at) " + dir + ", " + prefix + "id " + dir;
    }
    if (sort == "date_asc") return with_prefix(" ORDER BY {}created_at ASC, {0}id ASC", p);
    if (sort == "name_asc") return with_prefix(" ORDER BY {}name ASC", p);
    if (sort == "name_desc") return with_prefix(" ORDER BY {}name DESC", p);
    if (sort == "duration_asc") return with_prefix(" ORDER BY {}duration ASC", p);
    if (sort == "duration_desc") return with_prefix(" ORDER BY {}duration DESC", p);
    if (sort == "most_played") return with_prefix(" ORDER BY {}times_played DESC", p);
    return with_prefix(" ORDER BY {}created_at DESC, {0}id DESC", p);
}

static SqlValue optional_int(std::optional<int64_t> value) {
    if (value) return *value;
    return nullptr;
}

SoundListQuery sound_list_query(const QueryMap& query) {
    std::string search = valid_utf8(query_value(query, "search"));
    std::string category = query_value(query, "category");
    std::string tags = query_value(query, "tags");
    std::string sort = query_value(query, "sort");
    if (sort.empty()) sort = "date_desc";
    std::string limit_text = query_value(query, "limit");
    std::string offset_text = query_value(query, "offset");
    bool favorites = query_value(query, "favorites") == "true";
    bool recent = query_value(query, "recent") == "true";
    std::string duration = query_value(query, "duration");
    std::string collection = query_value(query, "collection");
    std::optional<int64_t> limit = parse_js_int(limit_text.empty() ? "100" : limit_text);
    std::optional<int64_t> offset = parse_js_int(offset_text.empty() ? "0" : offset_text);

    SoundListQuery q;
    std::string match;
    for (const auto& term : search_tokens(search_token_pattern(), search)) {
        if (!match.empty()) match += " AND ";
        match += term;
    }
    if (!search.empty() && match.empty()) {
        q.empty_answer = true;
        return q;
    }

    std::string select;
    std::string from;
    std::string p;
    SqlValues& values = q.count_values;
    if (!collection.empty()) {
        values.push_back(optional_int(parse_js_int(collection)));
        from = " FROM sounds s INNER JOIN collection_sounds cs ON cs.sound_id = s.id WHERE cs.collection_id = ?";
        if (!match.empty()) {
            from += " AND s.id IN (SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?)";
            values.push_back(match);
        }
        select = "SELECT s.*";
        p = "s.";
    } else if (!match.empty()) {
        values.push_back(match);
        from = " FROM sounds s INNER JOIN sounds_fts fts ON fts.rowid = s.id WHERE sounds_fts MATCH ?";
        select = "SELECT s.*";
        p = "s.";
    } else {
        from = " FROM sounds WHERE 1=1";
        select = "SELECT *";
    }

    std::string filters;
    std::string walk_filters;  // the same, with the category open to its index
    if (!category.empty()) {
        // In a search the index of terms leads: a category index would ask
        // it once for every sound of the category.
        filters += with_prefix(match.empty() || !collection.empty() ? " AND {}category = ?" : " AND +{}category = ?", p);
        walk_filters += with_prefix(" AND {}category = ?", p);
        values.push_back(category);
    }
    size_t shared_filters = filters.size();
    if (favorites) filters += with_prefix(" AND {}is_favorite = 1", p);
    if (recent) filters += with_prefix(" AND {}times_played > 0", p);
    if (!tags.empty()) {
        size_t start = 0;
        while (true) {
            size_t comma = tags.find(',', start);
            std::string piece = js_trim(std::string_view(tags).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            filters += with_prefix(" AND {}tags LIKE ?", p);
            values.push_back("%" + piece + "%");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    filters += duration_clause(duration, p);
    walk_filters += filters.substr(shared_filters);
    from += filters;

    std::string order = order_clause(sort, recent, p);
    q.list_sql = select + from + order + " LIMIT ? OFFSET ?";
    q.count_sql = "SELECT COUNT(*) as count" + from;
    q.list_values = values;
    q.list_values.push_back(optional_int(limit));
    q.list_values.push_back(optional_int(offset));

    // Lists in a total order (the date orders break their ties by id) are
    // read in two steps: the ids of the page in order, then each row by its
    // id. Sorting ids instead of whole rows keeps a sort of thousands of
    // matches, each row carrying its peaks, in memory and small. Any plan
    // gives the same rows in the same order here, so the plans below are
    // free to differ from the list statement's. A list the date index (a
    // category's) gives in order needs no sort and is read in one step.
    bool total_order = order.find("created_at") != std::string::npos;
    bool by_date = total_order && order.find("COALESCE") == std::string::npos;
    bool index_order = by_date && filters.size() == shared_filters;
    if (collection.empty() && total_order && limit && offset && *limit >= 0 && *offset >= 0) {
        q.page_limit = *limit;
        q.page_offset = *offset;
        if (match.empty()) {
            if (!index_order) {
                q.ids_sql = "SELECT id" + from + order + " LIMIT ? OFFSET ?";
                q.ids_values = q.list_values;
            }
        } else {
            // A search gives its count and its page from one statement: every
            // matching id in order. Few matches are looked up from the index
            // of terms; many are found by walking the date index (a category's
            // when there is one) and keeping the ids that match, which reads
            // no row for the ids alone.
            q.search_ids = true;
            q.match = match;
            q.ids_sql = "SELECT s.id" + from + order;
            q.ids_values = values;
            if (by_date) {
                std::string walk_index = category.empty() ? "idx_sounds_created" : "idx_sounds_category_created";
                q.ids_walk_sql = "SELECT s.id FROM sounds s INDEXED BY " + walk_index + " WHERE 1=1" + walk_filters + order;
                q.walk_values.assign(values.begin() + 1, values.end());
                q.terms_count_all = walk_filters.empty();
            }
        }
    }
    return q;
}

// Looking an id up in the index of terms costs about this many steps of a
// walk along the date index.
static constexpr int64_t kLookupPerWalkStep = 30;

static Result<int64_t> single_integer(sqlite3* db, const std::string& sql, const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (auto b = stmt->bind_all(values); !b.ok()) return make_error(b.error());
    auto row = stmt->step();
    if (!row.ok()) return make_error(row.error());
    if (!row.value()) return make_error("the count query returned no row");
    return static_cast<int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

static Result<std::vector<int64_t>> column_ids(sqlite3* db, const std::string& sql, const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (auto b = stmt->bind_all(values); !b.ok()) return make_error(b.error());
    std::vector<int64_t> ids;
    while (true) {
        auto more = stmt->step();
        if (!more.ok()) return make_error(more.error());
        if (!more.value()) return ids;
        ids.push_back(sqlite3_column_int64(stmt->get(), 0));
    }
}

// The rows of `ids` in their order, each handed to `on_row`.
static Result<void> rows_by_id(sqlite3* db, const std::vector<int64_t>& ids, size_t first, size_t count,
                               const SoundRowSink& on_row) {
    auto stmt = Statement::prepare(db, "SELECT * FROM sounds WHERE id = ?");
    if (!stmt.ok()) return make_error(stmt.error());
    for (size_t i = first; i < first + count && i < ids.size(); ++i) {
        sqlite3_reset(stmt->get());
        if (auto b = stmt->bind_all({ids[i]}); !b.ok()) return make_error(b.error());
        auto row = stmt->step();
        if (!row.ok()) return make_error(row.error());
        if (!row.value()) continue;
        if (auto r = on_row(stmt->get()); !r.ok()) return r;
    }
    return {};
}

// The ids the index of terms matched, for a walk to keep: a bit per id
// when they lie close together, as in any library whose matches are many,
// else the sorted ids.
class IdSet {
public:
    explicit IdSet(std::vector<int64_t> ids) : ids_(std::move(ids)) {
        if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
        if (ids_.empty()) return;
        low_ = ids_.front();
        uint64_t span = static_cast<uint64_t>(ids_.back()) - static_cast<uint64_t>(low_);
        if (span / 64 > ids_.size() + 1024) return;
        bits_.assign(span / 64 + 1, 0);
        for (int64_t id : ids_) {
            uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
            bits_[k / 64] |= uint64_t(1) << (k % 64);
        }
    }
    bool contains(int64_t id) const {
        if (bits_.empty()) return std::binary_search(ids_.begin(), ids_.end(), id);
        if (id < low_) return false;
        uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
        return k / 64 < bits_.size() && (bits_[k / 64] >> (k % 64) & 1);
    }

private:
    std::vector<int64_t> ids_;
    std::vector<uint64_t> bits_;
    int64_t low_ = 0;
};

static Result<int64_t> run_search_by_ids(sqlite3* db, const SoundListQuery& q, const SoundRowSink& on_row) {
    // The index of terms is asked once; its matches both choose the plan
    // (the highest id stands in for the number of sounds) and, along the
    // walk, say which ids to keep.
    auto matched = column_ids(db, "SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?", {q.match});
    if (!matched.ok()) return make_error(matched.error());
    auto highest = single_integer(db, "SELECT COALESCE(MAX(id), 0) FROM sounds", {});
    if (!highest.ok()) return make_error(highest.error());
    bool walk = !q.ids_walk_sql.empty() &&
                static_cast<int64_t>(matched->size()) * kLookupPerWalkStep > highest.value();
    std::vector<int64_t> ids;
    int64_t total = 0;
    if (walk) {
        // Every id the index of terms gives is a sound (its triggers keep it
        // so), so without other filters the walk ends with the page.
        const int64_t matches = static_cast<int64_t>(matched->size());
        const size_t page_end = static_cast<size_t>(std::min<int64_t>(q.page_offset, matches)) +
                                static_cast<size_t>(std::min<int64_t>(q.page_limit, matches));
        bool stopped = false;
        IdSet keep(std::move(matched).value());
        auto stmt = Statement::prepare(db, q.ids_walk_sql);
        if (!stmt.ok()) return make_error(stmt.error());
        if (auto b = stmt->bind_all(q.walk_values); !b.ok()) return make_error(b.error());
        while (true) {
            if (q.terms_count_all && ids.size() >= page_end) {
                stopped = true;
                break;
            }
            auto more = stmt->step();
            if (!more.ok()) return make_error(more.error());
            if (!more.value()) break;
            int64_t id = sqlite3_column_int64(stmt->get(), 0);
            if (keep.contains(id)) ids.push_back(id);
        }
        total = stopped ? std::max(matches, static_cast<int64_t>(ids.size())) : static_cast<int64_t>(ids.size());
    } else {
        auto found = column_ids(db, q.ids_sql, q.ids_values);
        if (!found.ok()) return make_error(found.error());
        ids = std::move(found).value();
        total = static_cast<int64_t>(ids.size());
    }
    if (q.page_offset < static_cast<int64_t>(ids.size())) {
        if (auto r = rows_by_id(db, ids, static_cast<size_t>(q.page_offset), static_cast<size_t>(q.page_limit), on_row);
            !r.ok())
            return make_error(r.error());
    }
    return total;
}

// One read transaction for the statements of a list: a row read by its id
// then costs no file lock of its own, and every statement sees the same
// library.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) {
        open_ = sqlite3_get_autocommit(db_) && exec_sql(db_, "BEGIN").ok();
    }
    ~ReadTransaction() {
        if (open_ && !sqlite3_get_autocommit(db_)) (void)exec_sql(db_, "COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
    bool open_ = false;
};

Result<int64_t> run_sound_list(CoreState& state, const SoundListQuery& q, const SoundRowSink& on_row) {
    std::lock_guard lock(state.db_mutex);
    ReadTransaction reading(state.db);
    if (q.search_ids) {
        auto total = run_search_by_ids(state.db, q, on_row);
        if (!total.ok()) std::cerr << "Query error: " << total.error() << std::endl;
        return total;
    }
    auto count = single_integer(state.db, q.count_sql, q.count_values);
    int64_t total = 0;
    if (!count.ok()) {
        // The page length stands in for the total, but the failure is not hidden.
        std::cerr << "Count query error: " << count.error() << std::endl;
    } else {
        total = count.value();
    }

    auto list = [&]() -> Result<void> {
        if (!q.ids_sql.empty()) {
            auto ids = column_ids(state.db, q.ids_sql, q.ids_values);
            if (!ids.ok()) return make_error(ids.error());
            return rows_by_id(state.db, ids.value(), 0, ids->size(), on_row);
        }
        auto stmt = Statement::prepare(state.db, q.list_sql);
        if (!stmt.ok()) return make_error(stmt.error());
        if (auto b = stmt->bind_all(q.list_values); !b.ok()) return make_error(b.error());
        while (true) {
            auto more = stmt->step();
            if (!more.ok()) return make_error(more.error());
            if (!more.value()) return {};
            if (auto r = on_row(stmt->get()); !r.ok()) return r;
        }
    }();
    if (!list.ok()) {
        std::cerr << "Query error: " << list.error() << std::endl;
        return make_error(list.error());
    }
    return total;
}

ApiResponse sound_list_failure() { return error_response(500, "Could not search the sound library"); }

ApiResponse list_sounds(CoreState& state, const QueryMap& query) {
    SoundListQuery q = sound_list_query(query);
    if (q.empty_answer) return ApiResponse{Json{{"sounds", Json::array()}, {"total", 0}}, 200};
    Json sounds = Json::array();
    auto& rows = sounds.get_ref<Json::array_t&>();
    auto counted = run_sound_list(state, q, [&](sqlite3_stmt* stmt) -> Result<void> {
        auto row = sound_row_to_json(stmt);
        if (!row.ok()) return make_error(row.error());
        rows.push_back(std::move(row.value()));
        return {};
    });
    if (!counted.ok()) return sound_list_failure();
    int64_t total = counted.value() > 0 ? counted.value() : static_cast<int64_t>(rows.size());
    return ApiResponse{Json{{"sounds", std::move(sounds)}, {"total", total}}, 200};
}

// ============================================================ 5. categories, collections, smart collections

const std::vector<CategoryDef>& category_taxonomy() {
    static const std::vector<CategoryDef> taxonomy = {
        {"Ambience", {"Nature", "Urban", "Weather", "Interior", "Crowd", "Industrial"}},
        {"Foley", {"Footsteps", "Cloth", "Props", "Body", "Impacts", "Mechanical"}},
        {"Transitions", {"Whoosh", "Swoosh", "Riser", "Hit", "Stinger", "Sweep"}},
        {"Cinematic", {"Boom", "Drone", "Tension", "Reveal", "Trailer", "Epic"}},
        {"UI / Digital", {"Click", "Notification", "Glitch", "Beep", "Error", "Success"}},
        {"Musical", {"Sting", "Jingle", "Accent", "Drum Fill", "Cymbal"}},
        {"Realistic", {"Vehicles", "Weapons", "Doors", "Water", "Fire", "Animals"}},
        {"Vocals", {"Shout", "Whisper", "Crowd Reaction", "Laughter", "Gasp"}},
    };
    return taxonomy;
}

const std::vector<SmartCollection>& smart_collections() {
    static const std::vector<SmartCollection> entries = {
        {"short", "Quick Hits", "Under 2 seconds", "zap",
         "SELECT * FROM sounds WHERE duration < 2 AND duration > 0 ORDER BY duration ASC"},
        {"long", "Long Ambience", "Over 30 seconds", "wind",
         "SELECT * FROM sounds WHERE duration > 30 ORDER BY duration DESC"},
        {"popular", "Most Played", "Your go-to sounds", "star",
         "SELECT * FROM sounds WHERE times_played > 0 ORDER BY times_played DESC LIMIT 50"},
        {"recent", "Added This Week", "Latest additions", "clock",
         "SELECT * FROM sounds WHERE created_at > datetime('now', '-7 days') ORDER BY created_at DESC"},
        {"unplayed", "Never Played", "Sounds you haven't tried", "help",
         "SELECT * FROM sounds WHERE times_played = 0 ORDER BY created_at DESC"},
        {"cinematic", "Cinematic + Transitions", "Impact sounds", "film",
         "SELECT * FROM sounds WHERE category IN ('Cinematic', 'Transitions') ORDER BY created_at DESC"},
    };
    return entries;
}

Json smart_collection_to_json(const SmartCollection& entry) {
    return Json{{"id", entry.id},
                {"name", entry.name},
                {"description", entry.description},
                {"icon", entry.icon},
                {"query", entry.query}};
}

std::map<std::string, int64_t> category_counts(sqlite3_stmt* stmt) {
    std::map<std::string, int64_t> counts;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT || sqlite3_column_type(stmt, 1) != SQLITE_INTEGER) continue;
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        std::string name(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        counts[name] += sqlite3_column_int64(stmt, 1);
    }
    return counts;
}

Json categories_json(const std::map<std::string, int64_t>& counts) {
    Json list = Json::array();
    for (const auto& def : category_taxonomy()) {
        auto it = counts.find(def.name);
        Json subcategories = Json::array();
        for (const char* sub : def.subcategories) subcategories.push_back(sub);
        list.push_back(Json{{"name", def.name},
                            {"count", it == counts.end() ? 0 : it->second},
                            {"subcategories", std::move(subcategories)}});
    }
    return list;
}

Result<ApiResponse> list_categories(CoreState& state) {
    std::lock_guard lock(state.db_mutex);
    auto stmt = Statement::prepare(state.db, "SELECT category, COUNT(*) as count FROM sounds GROUP BY category");
    if (!stmt.ok()) return make_error(stmt.error());
    auto counts = category_counts(stmt->get());
    int64_t total = 0;
    for (const auto& [name, count] : counts) total += count;
    return ApiResponse{Json{{"categories", categories_json(counts)}, {"totalCount", total}}, 200};
}

static Json json_array_of(std::vector<Json>&& rows) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>() = std::move(rows);
    return list;
}

Result<ApiResponse> list_collections(CoreState& state) {
    std::lock_guard lock(state.db_mutex);
    auto rows = query_rows(state.db,
                           "SELECT c.*, COUNT(cs.sound_id) as sound_count\n"
                           "FROM collections c\n"
                           "LEFT JOIN collection_sounds cs ON cs.collection_id = c.id\n"
                           "GROUP BY c.id\n"
                           "ORDER BY c.created_at DESC");
    if (!rows.ok()) return make_error(rows.error());
    return ApiResponse{Json{{"collections", json_array_of(std::move(rows.value()))}}, 200};
}

Result<std::optional<Json>> collection_by_id(sqlite3* db, int64_t id) {
    auto rows = query_rows(db, "SELECT * FROM collections WHERE id = ?", {id});
    if (!rows.ok()) return make_error(rows.error());
    if (rows->empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows->front()));
}

static SqlValue non_empty_string_or(const Json& body, const char* key, SqlValue fallback) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    return fallback;
}

Result<ApiResponse> create_collection(CoreState& state, const Json& body) {
    auto name = truthy_field(body, "name");
    if (!name) return error_response(400, "Name is required");
    std::string stored_name = name->is_string() ? name->get<std::string>() : dump_compact(*name);
    SqlValues values{stored_name, non_empty_string_or(body, "description", nullptr),
                     non_empty_string_or(body, "color", std::string("#22D3EE"))};

    std::lock_guard lock(state.db_mutex);
    auto inserted = execute(state.db, "INSERT INTO collections (name, description, color) VALUES (?, ?, ?)", values);
    if (!inserted.ok()) return make_error(inserted.error());
    auto row = collection_by_id(state.db, sqlite3_last_insert_rowid(state.db));
    if (!row.ok()) return make_error(row.error());
    return ApiResponse{row.value() ? std::move(*row.value()) : Json(nullptr), 200};
}

Result<ApiResponse> add_collection_sound(CoreState& state, int64_t collection_id, const Json& body) {
    // A soundId that gives no id would insert a membership with a NULL
    // sound, which never de-duplicates; it is refused like a missing one.
    std::optional<int64_t> sound_id;
    if (truthy_field(body, "soundId")) sound_id = sound_id_of_body(body);
    if (!sound_id) return error_response(400, "soundId is required");

    std::lock_guard lock(state.db_mutex);
    auto inserted = execute(state.db, "INSERT OR IGNORE INTO collection_sounds (collection_id, sound_id) VALUES (?, ?)",
                            {collection_id, *sound_id});
    if (!inserted.ok()) return make_error(inserted.error());
    return ApiResponse{Json{{"success", true}}, 200};
}

Result<ApiResponse> remove_collection_sound(CoreState& state, int64_t collection_id, int64_t sound_id) {
    std::lock_guard lock(state.db_mutex);
    auto removed = execute(state.db, "DELETE FROM collection_sounds WHERE collection_id = ? AND sound_id = ?",
                           {collection_id, sound_id});
    if (!removed.ok()) return make_error(removed.error());
    return ApiResponse{Json{{"success", true}}, 200};
}

static int64_t smart_collection_count(sqlite3* db, std::string_view query) {
    std::string_view rest = query.size() > 13 ? query.substr(13) : std::string_view();
    size_t order = rest.find(" ORDER BY");
    if (order != std::string_view::npos) rest = rest.substr(0, order);
    auto stmt = Statement::prepare(db, "SELECT COUNT(*) as count FROM" + std::string(rest));
    if (!stmt.ok()) return 0;
    auto row = stmt->step();
    if (!row.ok() || !row.value() || sqlite3_column_type(stmt->get(), 0) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(stmt->get(), 0);
}

// The counts of every entry from one pass over the library: each entry's
// count statement is a condition on the sounds table, and most of them
// read every row. The statements one by one stand in when that fails.
static std::vector<int64_t> smart_collection_counts(sqlite3* db) {
    const auto& entries = smart_collections();
    std::string sql = "SELECT ";
    bool combined = true;
    for (const auto& entry : entries) {
        std::string_view rest = entry.query;
        constexpr std::string_view head = "SELECT * FROM sounds WHERE ";
        if (rest.substr(0, head.size()) != head) combined = false;
        rest = rest.substr(std::min(head.size(), rest.size()));
        rest = rest.substr(0, rest.find(" ORDER BY"));
        if (&entry != &entries.front()) sql += ", ";
        sql += "COUNT(*) FILTER (WHERE " + std::string(rest) + ")";
    }
    sql += " FROM sounds";
    std::vector<int64_t> counts;
    if (combined) {
        auto stmt = Statement::prepare(db, sql);
        auto row = stmt.ok() ? stmt->step() : Result<bool>(make_error(""));
        if (row.ok() && row.value()) {
            for (int i = 0; i < int(entries.size()); ++i) counts.push_back(sqlite3_column_int64(stmt->get(), i));
            return counts;
        }
    }
    for (const auto& entry : entries) counts.push_back(smart_collection_count(db, entry.query));
    return counts;
}

Result<ApiResponse> list_smart_collections(CoreState& state, const QueryMap& query) {
    std::lock_guard lock(state.db_mutex);
    std::string id = query_value(query, "id");
    if (!id.empty()) {
        for (const auto& entry : smart_collections()) {
            if (id != entry.id) continue;
            auto rows = query_sounds(state.db, entry.query);
            if (!rows.ok()) return make_error(rows.error());
            Json answer = smart_collection_to_json(entry);
            answer["count"] = rows->size();
            answer["sounds"] = json_array_of(std::move(rows.value()));
            return ApiResponse{std::move(answer), 200};
        }
        return error_response(404, "Not found");
    }
    std::vector<int64_t> counts = smart_collection_counts(state.db);
    Json list = Json::array();
    size_t i = 0;
    for (const auto& entry : smart_collections()) {
        Json item = smart_collection_to_json(entry);
        item["count"] = counts[i++];
        list.push_back(std::move(item));
    }
    return ApiResponse{Json{{"collections", std::move(list)}}, 200};
}

// ============================================================ 6. settings storage

// Far above any settings file the program writes (300,000 keys take about
// 10 MB); a file past it is damaged or not ours, and is kept aside.
static constexpr size_t kSettingsFileLimit = 64u << 20;

// The stored object; `unreadable` tells a file that is there but holds no
// readable object (damaged, not UTF-8, not an object, too large, not a
// regular file, or with a value nested too deep) from a missing one.
static Json read_settings_object(const std::string& settings_path, bool& unreadable) {
    bool missing = false;
    auto text = read_regular_file(settings_path, kSettingsFileLimit, &missing);
    unreadable = !missing;
    if (!text.ok()) return Json::object();
    if (valid_utf8(text.value()) != text.value()) return Json::object();
    // A value nested past the bound reads as its default; the others stay,
    // and the file is still kept aside before its first save.
    bool dropped = false;
    Json value = parse_json_dropping_deep_values(text.value(), dropped);
    if (value.is_discarded() || !value.is_object()) return Json::object();
    unreadable = dropped;
    return value;
}

Json read_settings_file(const std::string& settings_path) {
    bool unreadable = false;
    return read_settings_object(settings_path, unreadable);
}

// The first save over an unreadable file would replace it wholesale; the
// user's old file is kept beside it, under a name of its own.
static void keep_unreadable_settings(const std::string& settings_path) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
    std::string aside = settings_path + ".unreadable-" + stamp;
    bool kept = true;
    for (int n = 1; ::link(settings_path.c_str(), aside.c_str()) != 0; ++n) {
        if (errno != EEXIST || n > 100) {
            // A copy reads the file: only of a regular one (a FIFO would
            // hold the save, a device would fill the disk).
            std::error_code ec;
            kept = std::filesystem::is_regular_file(std::filesystem::symlink_status(settings_path, ec)) &&
                   std::filesystem::copy_file(settings_path, aside, ec);
            break;
        }
        aside = settings_path + ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    if (kept)
        std::fprintf(stderr, "Hollowmere: %s could not be read; it is kept as %s\n", settings_path.c_str(),
                     aside.c_str());
}

// Sets each key of `body` in `current`: a stored key keeps its place, a new
// one goes last. One pass over each, whatever the number of stored keys.
static void merge_top_level_keys(Json& current, const Json& body) {
    auto& members = static_cast<Json::object_t::Container&>(current.get_ref<Json::object_t&>());
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    std::vector<std::pair<std::string, Json>> fresh;
    for (const auto& [key, value] : body.items()) {
        auto at = index.find(key);
        if (at != index.end()) {
            members[at->second].second = value;
        } else {
            fresh.emplace_back(key, value);
        }
    }
    // Appended only now: growing the vector would move the keys the index
    // views. The body's keys are distinct, so none is appended twice.
    for (auto& [key, value] : fresh) members.emplace_back(std::move(key), std::move(value));
}

// Writes the text to the temporary sibling and renames it over the file.
// The sibling is created afresh (a leftover, or a link planted there, is
// removed first and never followed); every failure removes it again.
static Result<void> write_settings_text(const std::string& temporary, const std::string& target,
                                        const std::string& text) {
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return make_error(errno_text(errno));
    if (auto written = write_new_file(temporary, text); !written.ok()) return make_error(written.error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return make_error(errno_text(error));
    }
    return {};
}

Result<Json> save_settings(const DataPaths& paths, const Json& body) {
    // Read, merge, write and rename form one step: two saves on two request
    // threads would otherwise share the temporary file or lose a key.
    static std::mutex save_mutex;
    std::lock_guard lock(save_mutex);

    bool unreadable = false;
    Json current = read_settings_object(paths.settings_path, unreadable);
    if (unreadable) keep_unreadable_settings(paths.settings_path);
    if (body.is_object()) merge_top_level_keys(current, body);

    std::filesystem::path target(paths.settings_path);
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return make_error(valid_utf8(ec.message()));
    }

    std::filesystem::path temporary = target;
    temporary.replace_extension(".json.tmp");
    std::string text = dump_pretty(current);
    if (auto written = write_settings_text(temporary.string(), target.string(), text); !written.ok())
        return make_error(written.error());
    // The answer is what the file now holds (text that was not UTF-8 is
    // stored with replacement characters).
    bool dropped = false;
    Json stored = parse_json_dropping_deep_values(text, dropped);
    return stored.is_discarded() ? current : stored;
}

}  // namespace hm::core
