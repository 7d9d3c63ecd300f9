// The library database: opening and upgrading it, the statement helpers
// every handler shares, the row readers that turn result rows into the JSON
// the router answers with, and the list routes (sounds, categories,
// collections, smart collections) plus settings storage.
//
// Where each part lives:
//   library.cpp        statements and binding, open_library_db (schema,
//                      upgrade, index of terms)
//   library_rows.cpp   row readers (row_to_json, sound_row_to_json, get_sound)
//   sound_list.cpp     the sound list (list_sounds, search tokens)
//   collections.cpp    categories, collections, smart collections
//   settings_file.cpp  settings storage
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace re2 {
class RE2;
}

namespace hm::core {

// ---- statements ----

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlValues = std::vector<SqlValue>;

// A prepared statement that finalizes itself. Every use happens while the
// CoreState database lock is held.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds values to the parameters 1..n in order.
    Result<void> bind_all(const SqlValues& values);
    Result<void> bind(int index, const SqlValue& value);
    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();

    sqlite3_stmt* get() const { return stmt_; }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string sqlite_error_text(sqlite3* db);
// Runs one or more statements that take no parameters.
Result<void> exec_sql(sqlite3* db, const char* sql);
// Prepares, binds and runs a statement to its end; gives the change count.
Result<int64_t> execute(sqlite3* db, std::string_view sql, const SqlValues& values = {});
// Every row of a query as plain row objects or as Sound objects.
Result<std::vector<Json>> query_rows(sqlite3* db, std::string_view sql, const SqlValues& values = {});
Result<std::vector<Json>> query_sounds(sqlite3* db, std::string_view sql, const SqlValues& values = {});

// ---- database ----

// The library connection's settings for speed (open_library_db applies
// them; a second connection to the same file may too).
void tune_library_connection(sqlite3* db);
// Opens and upgrades a library. An index of terms of an earlier layout is
// rebuilt, and the categories' totals of a library without them are
// counted, on a thread of its own after the open returns.
Result<sqlite3*> open_library_db(const std::string& db_path);
// Waits for the upgrades open_library_db started, for what must have the
// file to itself (replacing it) and for tests.
void wait_for_library_upgrades();

// ---- row readers ----

Json json_number(double value);
Result<Json> row_to_json(sqlite3_stmt* stmt);
Result<Json> sound_row_to_json(sqlite3_stmt* stmt);
Result<std::optional<Json>> get_sound(sqlite3* db, int64_t id);
std::optional<std::pair<int64_t, std::string>> sound_id_and_path(const Json& sound);

// ---- the sound list ----

const re2::RE2& search_token_pattern();
ApiResponse list_sounds(CoreState& state, const QueryMap& query);

// The statements of one sound list and their bound values. `empty_answer`:
// the search text holds no term, so the answer is empty without a query.
struct SoundListQuery {
    bool empty_answer = false;
    std::string list_sql;
    SqlValues list_values;
    std::string count_sql;
    SqlValues count_values;
    // The same count by the rows, where `count_sql` reads the categories'
    // totals: a library made before them counts so until it has them.
    std::string rows_count_sql;
    // The page's ids in order, for lists whose order is total but not one
    // an index gives (empty otherwise); a search's gives every matching id
    // through the index of terms.
    std::string ids_sql;
    SqlValues ids_values;
    // For a list the date index gives in order, or one whose order leaves
    // ties (its own statement selecting only the id, so its plan and its
    // ties are the statement's), the same page's ids, for when its rows are
    // read in parts; empty otherwise.
    std::string part_ids_sql;
    // A search in date order may instead walk the date index: `walk_sql`
    // gives the page's rows and `walk_count_sql` their number, both along
    // the index through the rows that pass the other filters, keeping those
    // whose id is in the set of matched ids bound to ?1,
    // with `walk_values` from ?2 on (the list's then also takes the limit
    // and the offset). Empty when the order is not the date index's.
    std::string walk_sql;
    std::string walk_count_sql;
    SqlValues walk_values;
    // No filter but the search: the index of terms alone counts the
    // matches.
    bool terms_count_all = false;
    // The walk's order runs backwards: newest first, or a descending sort.
    bool walk_descending = false;
    bool search_ids = false;
    // A search in an order that leaves ties may walk the order's index
    // instead: `order_walk_sql` gives every kept id with its sort key along
    // the index, `order_walk_count_sql` their number, as the walk above
    // (the set at ?1, `walk_values` after it, `match_sql` the matches).
    std::string order_walk_sql;
    std::string order_walk_count_sql;
    // The walk's index holds equal keys in id order already.
    bool order_walk_ties_by_id = false;
    // The column the walk sorts by.
    std::string_view order_column;
    // The statement that gives every matching id (in no order), with its
    // values.
    std::string match_sql;
    SqlValues match_values;
    // The matches may be read in parts, a range of ids each: the search is
    // one word whose matches the index keeps as one term's (words of three
    // letters or more would have every part merge all the terms they begin).
    bool match_in_parts = false;
    int64_t page_limit = 0;
    int64_t page_offset = 0;
};
SoundListQuery sound_list_query(const QueryMap& query);
// Registers the SQL functions the list's statements use; open_library_db
// does it for the library's connection.
Result<void> register_sound_list_functions(sqlite3* db);
using SoundRowSink = std::function<Result<void>(sqlite3_stmt*)>;
// A sink that can take a long list's rows in parts read at once: `begin(n)`
// comes first, on the caller's thread; then each part k's rows go to
// `row(k, ...)` and then `end(k)` is called, all on that part's thread. The
// parts follow each other in the list's order. A list read in one goes to
// `on_row` instead.
struct SoundRowParts {
    std::function<void(size_t parts)> begin;
    std::function<Result<void>(size_t part, sqlite3_stmt* stmt)> row;
    std::function<Result<void>(size_t part)> end;
};
// Runs the count and the list in one section under the database lock and
// hands every row of the list to `on_row` (or, when given, to `parts`).
// Gives the count (0 when it failed, which is reported but not fatal) or the
// list's error, which has been written to standard error.
Result<int64_t> run_sound_list(CoreState& state, const SoundListQuery& q, const SoundRowSink& on_row,
                               const SoundRowParts* parts = nullptr);
// The answer to a list statement that failed.
ApiResponse sound_list_failure();

// ---- categories, collections, smart collections ----

struct CategoryDef {
    const char* name;
    std::vector<const char*> subcategories;
};
const std::vector<CategoryDef>& category_taxonomy();

struct SmartCollection {
    const char* id;
    const char* name;
    const char* description;
    const char* icon;
    const char* query;
};
const std::vector<SmartCollection>& smart_collections();
Json smart_collection_to_json(const SmartCollection& entry);

std::map<std::string, int64_t> category_counts(sqlite3_stmt* stmt);
Json categories_json(const std::map<std::string, int64_t>& counts);

Result<ApiResponse> list_categories(CoreState& state);
Result<ApiResponse> list_collections(CoreState& state);
Result<std::optional<Json>> collection_by_id(sqlite3* db, int64_t id);
Result<ApiResponse> create_collection(CoreState& state, const Json& body);
Result<ApiResponse> add_collection_sound(CoreState& state, int64_t collection_id, const Json& body);
Result<ApiResponse> remove_collection_sound(CoreState& state, int64_t collection_id, int64_t sound_id);
Result<ApiResponse> list_smart_collections(CoreState& state, const QueryMap& query);

// ---- settings storage ----

Json read_settings_file(const std::string& settings_path);
Result<Json> save_settings(const DataPaths& paths, const Json& body);

}  // namespace hm::core
