// The sound list: the statements a list request becomes (filters, order,
// search terms) and how they run, through the index of terms or along the
// date index, whichever reads fewer rows.

#include <re2/re2.h>
// The change hook below sees a row's values before and after it changes.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/db/duration_filters.h"
#include "core/db/library.h"
#include "core/db/list_readers.h"
#include "core/db/search_text.h"
#include "core/db/sort_keys.h"
#include "core/db/sound_query.h"

namespace hm::core {

const re2::RE2& search_token_pattern() {
    static const re2::RE2 pattern("([\\p{L}\\p{N}_]+)");
    return pattern;
}

static std::vector<std::string> raw_tokens(const re2::RE2& pattern, std::string_view text) {
    std::vector<std::string> tokens;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece token;
    while (re2::RE2::FindAndConsume(&input, pattern, &token)) tokens.emplace_back(token.data(), token.size());
    return tokens;
}

// A token as one quoted term, its double quotes doubled.
static std::string quoted_term(std::string_view token) {
    std::string term = "\"";
    for (char c : token) {
        if (c == '"') term += '"';
        term += c;
    }
    return term + "\"";
}

static size_t code_point_count(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

namespace {

// The ids a search text matches, as one statement and its values: words
// are prefixes in the index of terms; a word of a script written without
// spaces is found anywhere inside the stored runs of such letters (by
// their trigrams from three letters on, else by reading the runs, which
// only text in those scripts has).
struct MatchSet {
    std::string terms;  // the index of terms' expression, "" for none
    std::string sql;    // "" when the text has no token
    SqlValues values;
    // One word of one or two letters: the index keeps its matches as one
    // term's (prefix='1 2'), which a range of ids is read from alone.
    bool one_short_word = false;
};

MatchSet match_set(std::string_view folded) {
    MatchSet set;
    std::string runs;
    SqlValues run_values;
    std::string short_runs;
    SqlValues short_values;
    const auto tokens = raw_tokens(search_token_pattern(), folded);
    for (const auto& token : tokens) {
        if (!has_unspaced_letter(token)) {
            if (!set.terms.empty()) set.terms += " AND ";
            set.terms += quoted_term(token) + "*";
        } else if (code_point_count(token) >= 3) {
            if (!runs.empty()) runs += " AND ";
            runs += quoted_term(token);
        } else {
            short_runs += " AND instr(words, ?) > 0";
            short_values.push_back(token);
        }
    }
    if (!set.terms.empty()) {
        set.sql = "SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?";
        set.values.push_back(set.terms);
        set.one_short_word = tokens.size() == 1 && code_point_count(tokens[0]) <= 2 &&
                             tokens[0].find('_') == std::string::npos;
    }
    if (!runs.empty() || !short_runs.empty()) {
        if (!set.sql.empty()) set.sql += " INTERSECT ";
        set.sql += "SELECT rowid FROM sounds_fts_runs WHERE ";
        if (!runs.empty()) {
            set.sql += "sounds_fts_runs MATCH ?";
            set.values.push_back(runs);
        } else {
            set.sql += "1";
        }
        set.sql += short_runs;
        set.values.insert(set.values.end(), short_values.begin(), short_values.end());
    }
    return set;
}

}  // namespace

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
    const DurationFilter* entry = find_duration_filter(key);
    return entry ? with_prefix(entry->clause, p) : "";
}

// The order of a sort key: the table's, and for the date keys in the
// Recent view the last play (a key outside the table orders as the default
// does outside that view).
struct ListOrder {
    std::string clause;
    bool total = false;    // ties broken by id
    bool by_date = false;  // by creation date, as the date index gives it
    bool descending = false;
    // An order that leaves ties: its column and the index in its order.
    std::string_view column;
    std::string_view index;
    bool ties_by_id = false;  // the index holds ties in id order
};

static ListOrder list_order(std::string_view sort, bool recent, std::string_view p) {
    const SortKey* entry = find_sort_key(sort);
    const SortKey& key = entry ? *entry : kDefaultSort;
    if (recent && entry && key.by_date) {
        const std::string prefix(p), dir = key.descending ? "DESC" : "ASC";
        return {" ORDER BY COALESCE(" + prefix + "last_played_at, " + prefix + "updated_at, " + prefix +
                    "created_at) " + dir + ", " + prefix + "id " + dir,
                true, false, key.descending};
    }
    return {with_prefix(key.order, p),
            key.by_date,
            key.by_date,
            key.descending,
            key.column,
            key.index,
            key.ties_by_id};
}

static SqlValue optional_int(std::optional<int64_t> value) {
    if (value) return *value;
    return nullptr;
}

namespace {

// What a list request asks for, read from its query.
struct ListRequest {
    std::string search;
    std::string category;
    std::string tags;
    std::string sort;
    bool favorites = false;
    bool recent = false;
    std::string duration;
    std::string collection;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Where the list's rows come from before its filters: the statement's
// head, its FROM clause, and the prefix its columns take.
struct ListSource {
    std::string select;
    std::string from;
    std::string p;
};

// The filters' clauses: as the list applies them, and the same with the
// category open to its index (`walk_filters`). Both start with the
// category's clause, which is `shared` long in `filters`.
struct ListFilters {
    std::string filters;
    std::string walk_filters;
    size_t shared = 0;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> sound_query_pairs(const SoundQuery& query) {
    using namespace sound_query_key;
    std::vector<std::pair<std::string, std::string>> q;
    if (!query.search.empty()) q.emplace_back(kSearch, query.search);
    if (!query.category.empty()) q.emplace_back(kCategory, query.category);
    q.emplace_back(kSort, query.sort);
    if (query.duration != kAnyLength.key) q.emplace_back(kDuration, query.duration);
    if (query.favorites) q.emplace_back(kFavorites, "true");
    if (query.recent) q.emplace_back(kRecent, "true");
    if (query.collection) q.emplace_back(kCollection, std::to_string(*query.collection));
    q.emplace_back(kLimit, std::to_string(query.limit));
    return q;
}

static ListRequest read_list_request(const QueryMap& query) {
    using namespace sound_query_key;
    ListRequest r;
    // The index holds folded text (composed, case and accents aside); a
    // query typed or pasted in any form is folded alike, and its accents
    // do not split its words into terms.
    r.search = search_fold(query_value(query, kSearch));
    r.category = query_value(query, kCategory);
    r.tags = query_value(query, "tags");
    r.sort = query_value(query, kSort);
    if (r.sort.empty()) r.sort = kDefaultSort.key;
    std::string limit_text = query_value(query, kLimit);
    std::string offset_text = query_value(query, "offset");
    r.favorites = query_value(query, kFavorites) == "true";
    r.recent = query_value(query, kRecent) == "true";
    r.duration = query_value(query, kDuration);
    r.collection = query_value(query, kCollection);
    r.limit = parse_js_int(limit_text.empty() ? "100" : limit_text);
    r.offset = parse_js_int(offset_text.empty() ? "0" : offset_text);
    return r;
}

// A collection's sounds, the sounds a search matches, or every sound; the
// values the source binds go into `values`.
static ListSource list_source(const ListRequest& r, const MatchSet& matched, SqlValues& values) {
    const std::string& match = matched.sql;
    ListSource s;
    if (!r.collection.empty()) {
        values.push_back(optional_int(parse_js_int(r.collection)));
        s.from =
            " FROM sounds s INNER JOIN collection_sounds cs ON cs.sound_id = s.id WHERE cs.collection_id = ?";
        if (!match.empty()) {
            s.from += " AND s.id IN (" + match + ")";
            values.insert(values.end(), matched.values.begin(), matched.values.end());
        }
        s.select = "SELECT s.*";
        s.p = "s.";
    } else if (!match.empty()) {
        values = matched.values;
        if (matched.values.size() == 1 && !matched.terms.empty())
            s.from = " FROM sounds s INNER JOIN sounds_fts fts ON fts.rowid = s.id WHERE sounds_fts MATCH ?";
        else
            s.from = " FROM sounds s WHERE s.id IN (" + match + ")";
        s.select = "SELECT s.*";
        s.p = "s.";
    } else {
        s.from = " FROM sounds WHERE 1=1";
        s.select = "SELECT *";
    }
    return s;
}

// One LIKE for each comma-separated tag.
static void add_tag_filters(const std::string& tags, std::string_view p, std::string& filters,
                            SqlValues& values) {
    size_t start = 0;
    while (true) {
        size_t comma = tags.find(',', start);
        std::string piece = js_trim(std::string_view(tags).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        filters += with_prefix(" AND {}tags LIKE ?", p);
        std::string pattern = "%";
        pattern += nfc(piece);
        pattern += '%';
        values.push_back(std::move(pattern));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

static ListFilters list_filters(const ListRequest& r, const std::string& match, std::string_view p,
                                SqlValues& values) {
    ListFilters f;
    if (!r.category.empty()) {
        // In a search the index of terms leads: a category index would ask
        // it once for every sound of the category.
        f.filters += with_prefix(
            match.empty() || !r.collection.empty() ? " AND {}category = ?" : " AND +{}category = ?", p);
        f.walk_filters += with_prefix(" AND {}category = ?", p);
        values.push_back(r.category);
    }
    f.shared = f.filters.size();
    // So for the favourites, the plays and the length, which have indexes
    // of their own for the lists without a search.
    const std::string lead = match.empty() || !r.collection.empty() ? std::string(p) : "+" + std::string(p);
    if (r.favorites) f.filters += with_prefix(" AND {}is_favorite = 1", lead);
    if (r.recent) f.filters += with_prefix(" AND {}times_played > 0", lead);
    if (!r.tags.empty()) add_tag_filters(r.tags, p, f.filters, values);
    f.filters += duration_clause(r.duration, lead);
    f.walk_filters += f.filters.substr(f.shared);
    return f;
}

// A search gives its count and its page from one statement: every
// matching id in order. Few matches are looked up from the index of terms;
// many are found by walking the date index (a category's when there is
// one) and keeping the ids that match, which reads no row for the ids
// alone.
static void plan_search_ids(SoundListQuery& q, const ListRequest& r, const MatchSet& matched,
                            const std::string& from, const ListFilters& f, const ListOrder& order) {
    const SqlValues& values = q.count_values;
    q.search_ids = true;
    q.match_sql = matched.sql;
    q.match_values = matched.values;
    q.match_in_parts = matched.one_short_word;
    q.ids_sql = "SELECT s.id" + from + order.clause;
    q.ids_values = values;
    if (order.by_date) {
        // The set is tested on the index's own id, before the row
        // is read: only the rows kept are.
        std::string walk =
            " FROM sounds s INDEXED BY " +
            std::string(r.category.empty() ? "idx_sounds_created" : "idx_sounds_category_created") +
            " WHERE hm_id_in_set(?1, s.id)" + f.walk_filters;
        q.walk_sql = "SELECT s.*" + walk + order.clause + " LIMIT ? OFFSET ?";
        q.walk_count_sql = "SELECT COUNT(*)" + walk;
        q.walk_values.assign(values.begin() + std::ptrdiff_t(matched.values.size()), values.end());
        q.terms_count_all = f.walk_filters.empty();
        q.walk_descending = order.descending;
    }
}

// Lists in a total order (the date orders break their ties by id) are
// read in two steps: the ids of the page in order, then each row by its
// id. Sorting ids instead of whole rows keeps a sort of thousands of
// matches, each row carrying its peaks, in memory and small. Any plan
// gives the same rows in the same order here, so the plans below are
// free to differ from the list statement's. A list the date index (a
// category's) gives in order needs no sort and is read in one step.
//
// A list in an order that leaves ties (a name, a length, a play count) is
// read in two steps too when its rows are read in parts, but its ids come
// from its own statement with only the id selected: the same plan, so the
// same ties, as the statement gives them.
static void plan_two_steps(SoundListQuery& q, const ListRequest& r, const MatchSet& matched,
                           const std::string& from, const ListFilters& f, const ListOrder& order,
                           std::string_view p) {
    if (!(r.limit && r.offset && *r.limit >= 0 && *r.offset >= 0)) return;
    if (!order.total) {
        q.page_limit = *r.limit;
        q.page_offset = *r.offset;
        q.part_ids_sql = "SELECT " + std::string(p) + "id" + from + order.clause + " LIMIT ? OFFSET ?";
        q.ids_values = q.list_values;
        if (matched.sql.empty() || !r.collection.empty() || order.index.empty()) return;
        // A search whose matches are many walks the order's index instead,
        // keeping the matched ids (see run_search_along_order).
        const std::string walk = " FROM sounds s INDEXED BY " + std::string(order.index) +
                                 " WHERE hm_id_in_set(?1, s.id)" + f.walk_filters;
        q.match_sql = matched.sql;
        q.match_values = matched.values;
        q.match_in_parts = matched.one_short_word;
        q.order_walk_sql = "SELECT s.id, s." + std::string(order.column) + walk + order.clause;
        q.order_walk_count_sql = "SELECT COUNT(*)" + walk;
        q.order_walk_ties_by_id = order.ties_by_id;
        q.order_column = order.column;
        q.walk_descending = order.descending;
        q.walk_values.assign(q.count_values.begin() + std::ptrdiff_t(matched.values.size()),
                             q.count_values.end());
        q.terms_count_all = f.walk_filters.empty();
        return;
    }
    if (!r.collection.empty()) return;
    q.page_limit = *r.limit;
    q.page_offset = *r.offset;
    if (!matched.sql.empty()) return plan_search_ids(q, r, matched, from, f, order);
    const bool index_order = order.by_date && f.filters.size() == f.shared;
    (index_order ? q.part_ids_sql : q.ids_sql) = "SELECT id" + from + order.clause + " LIMIT ? OFFSET ?";
    q.ids_values = q.list_values;
}

SoundListQuery sound_list_query(const QueryMap& query) {
    const ListRequest r = read_list_request(query);
    SoundListQuery q;
    const MatchSet matched = match_set(r.search);
    if (!r.search.empty() && matched.sql.empty()) {
        q.empty_answer = true;
        return q;
    }

    SqlValues& values = q.count_values;
    const ListSource source = list_source(r, matched, values);
    const ListFilters f = list_filters(r, matched.sql, source.p, values);
    const std::string from = source.from + f.filters;

    const ListOrder order = list_order(r.sort, r.recent, source.p);
    q.list_sql = source.select + from + order.clause + " LIMIT ? OFFSET ?";
    // The whole library, or one category of it, is counted by the totals
    // the library keeps (library.cpp), not by a walk over an index entry
    // for every sound.
    q.count_sql = "SELECT COUNT(*) as count" + from;
    if (from == " FROM sounds WHERE 1=1" || from == " FROM sounds WHERE 1=1 AND category = ?") {
        q.rows_count_sql = std::move(q.count_sql);
        q.count_sql = "SELECT COALESCE(SUM(count), 0) as count FROM category_totals" +
                      std::string(r.category.empty() ? "" : " WHERE category = ?");
    }
    q.list_values = values;
    q.list_values.push_back(optional_int(r.limit));
    q.list_values.push_back(optional_int(r.offset));

    plan_two_steps(q, r, matched, from, f, order, source.p);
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

// The type name of the list of a page's ids bound to a statement.
static const char kPageIdsType[] = "hm_page_ids";

// hm_page_id(ids, i): the page's i-th id; past its end, null.
static void page_id(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* ids = static_cast<const std::vector<int64_t>*>(sqlite3_value_pointer(args[0], kPageIdsType));
    const sqlite3_int64 i = sqlite3_value_int64(args[1]);
    if (!ids || i < 0 || static_cast<uint64_t>(i) >= ids->size()) return sqlite3_result_null(context);
    sqlite3_result_int64(context, (*ids)[size_t(i)]);
}

// How a list may be read in parts at once: the library connection's
// readers and the sink's parts. None in a transaction the list does not own,
// whose changes the readers would not see.
struct PartReading {
    ListReaders* readers = nullptr;
    const SoundRowParts* parts = nullptr;
};

// Pages this long or longer are read in parts.
static constexpr size_t kRowsInPartsFrom = 512;

// The rows of ids[first, first + count) in their order, read by one
// statement: a statement run again for each row would open its table anew
// each time.
static Result<void> rows_of_slice(sqlite3* db, const std::vector<int64_t>& ids, size_t first, size_t count,
                                  const std::function<Result<void>(sqlite3_stmt*)>& on_row) {
    if (count == 0) return {};
    auto stmt = Statement::prepare(
        db,
        "WITH RECURSIVE k(i) AS (SELECT ?3 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?2) "
        "SELECT s.* FROM k CROSS JOIN sounds s WHERE s.id = hm_page_id(?1, k.i)");
    if (!stmt.ok()) return make_error(stmt.error());
    if (sqlite3_bind_pointer(stmt->get(), 1, const_cast<std::vector<int64_t>*>(&ids), kPageIdsType,
                             nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(stmt->get(), 2, static_cast<sqlite3_int64>(first + count)) != SQLITE_OK ||
        sqlite3_bind_int64(stmt->get(), 3, static_cast<sqlite3_int64>(first)) != SQLITE_OK)
        return make_error(sqlite_error_text(db));
    while (true) {
        auto more = stmt->step();
        if (!more.ok()) return make_error(more.error());
        if (!more.value()) return {};
        if (auto r = on_row(stmt->get()); !r.ok()) return r;
    }
}

// The rows of ids[first, first + count) in their order (a count past the
// end stops there), in parts when the page is long and `split` allows.
static Result<void> rows_by_id(sqlite3* db, const std::vector<int64_t>& ids, size_t first, size_t count,
                               const SoundRowSink& on_row, const PartReading& split) {
    if (first >= ids.size()) return {};
    count = std::min(count, ids.size() - first);
    const size_t n = split.readers && split.parts && count >= kRowsInPartsFrom ? split.readers->parts() : 1;
    if (n < 2) return rows_of_slice(db, ids, first, count, on_row);
    const SoundRowParts& parts = *split.parts;
    parts.begin(n);
    return split.readers->run(n, [&](size_t k, sqlite3* reader) -> Result<void> {
        const size_t from = first + count * k / n, to = first + count * (k + 1) / n;
        auto read = rows_of_slice(reader, ids, from, to - from,
                                  [&](sqlite3_stmt* stmt) { return parts.row(k, stmt); });
        if (!read.ok()) return read;
        return parts.end(k);
    });
}

static Result<void> rows_in_order(sqlite3* db, const std::vector<int64_t>& ids, const SoundRowSink& on_row,
                                  const PartReading& split) {
    return rows_by_id(db, ids, 0, ids.size(), on_row, split);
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
    size_t size() const { return ids_.size(); }
    const std::vector<int64_t>& ids() const { return ids_; }  // in id order

private:
    std::vector<int64_t> ids_;
    std::vector<uint64_t> bits_;
    int64_t low_ = 0;
};

// The type name of an IdSet bound to a statement (sqlite3_bind_pointer).
static const char kIdSetType[] = "hm_id_set";

// hm_id_in_set(set, id): whether the id is in the set; no set is none.
static void id_in_set(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* set = static_cast<const IdSet*>(sqlite3_value_pointer(args[0], kIdSetType));
    sqlite3_result_int(context, set && set->contains(sqlite3_value_int64(args[1])));
}

// The type name of the list hm_collect_id appends to.
static const char kIdListType[] = "hm_id_list";

// hm_collect_id(list, id): appends the id to the list. A search's matches
// are gathered so inside one step of one statement: stepping out to the
// caller once for each of hundreds of thousands of matches (a first letter
// in a large library) costs several times the reading of the index.
static void collect_id(sqlite3_context* context, int, sqlite3_value** args) {
    auto* ids = static_cast<std::vector<int64_t>*>(sqlite3_value_pointer(args[0], kIdListType));
    if (!ids) return sqlite3_result_error(context, "hm_collect_id: no list", -1);
    try {
        ids->push_back(sqlite3_value_int64(args[1]));
    } catch (const std::bad_alloc&) {
        return sqlite3_result_error_nomem(context);
    }
    sqlite3_result_int(context, 1);
}

namespace {

// The library's sounds in date order (creation date, then id, as the date
// index holds them), kept in memory for a search whose matches are many: a
// walk along it keeps the matched ids at a few nanoseconds each, where the
// same walk in SQL costs a function call and an index step per sound, most
// of a search's time once its matches are too many to look up one by one.
// It is read again when the order may have changed: by this connection
// (counted by the change hook: a sound added or removed, an id or a
// creation date changed) or by another one (the database's data version).
//
// Beside it, for each other sort column, every sound's place among the
// column's values (KeyRanks below).
struct KeyRanks;

struct DateOrder {
    std::atomic<uint64_t> changes{0};
    // The column of the creation date in the sounds table, once known.
    std::atomic<int> created_column{-1};
    // Read and written under the database lock, in a read transaction.
    bool built = false;
    uint64_t built_changes = 0;
    int64_t built_version = 0;
    std::vector<int64_t> ids;         // oldest first
    sqlite3_value* newest = nullptr;  // the creation date of the last
    // The connection's readers of lists in parts, which live as long as it.
    std::unique_ptr<ListReaders> readers;
    // One for each column of kSortKeys but the date.
    std::vector<std::unique_ptr<KeyRanks>> key_ranks;

    DateOrder() = default;
    DateOrder(const DateOrder&) = delete;
    DateOrder& operator=(const DateOrder&) = delete;
    ~DateOrder() { sqlite3_value_free(newest); }
};

// A sort column's order over the library, kept in memory for a search in
// that order whose matches are many: each sound's place among the column's
// distinct values (as its index sorts them), by id. The page is then the
// matches sorted by place, equal places in id order as the list statement
// gives them, where a walk of the index in SQL costs an index step and a
// function call for every sound it passes. It is read again when a sound
// was added or removed or its value changed (by this connection, counted
// by the change hook) or another connection wrote (the data version); but
// not at once: only when a list finds the library as the list before it
// found it, so a run of writes (an import, plays) is not followed by a
// reading of the whole index at each list. Until then the index is walked.
struct KeyRanks {
    std::string_view column;
    std::string_view index;
    std::atomic<uint64_t> changes{0};
    // The column's number in the sounds table, once known.
    std::atomic<int> column_number{-1};
    // Read and written under the database lock, in a read transaction.
    bool read_once = false;
    bool built = false;
    uint64_t built_changes = 0;
    int64_t built_version = 0;
    // The library as the last list found it since the ranks went stale.
    bool seen = false;
    uint64_t seen_changes = 0;
    int64_t seen_version = 0;
    // Places by id from `low`; kNoPlace for an id that is no sound. Empty
    // for ids too far apart to be held so.
    int64_t low = 0;
    std::vector<uint32_t> by_id;
};

constexpr uint32_t kNoPlace = std::numeric_limits<uint32_t>::max();

// Each library connection's order, for as long as the connection lives.
// Never torn down: a connection may still close while the process exits.
struct DateOrders {
    std::mutex mutex;
    std::unordered_map<sqlite3*, DateOrder*> by_connection;
};

DateOrders& date_orders() {
    static DateOrders* orders = new DateOrders;
    return *orders;
}

DateOrder* date_order_of(sqlite3* db) {
    DateOrders& orders = date_orders();
    std::lock_guard lock(orders.mutex);
    auto found = orders.by_connection.find(db);
    return found == orders.by_connection.end() ? nullptr : found->second;
}

// Called by SQLite when the function that owns the order goes (the
// connection closes, or the functions are registered again).
void release_date_order(void* p) {
    auto* order = static_cast<DateOrder*>(p);
    {
        DateOrders& orders = date_orders();
        std::lock_guard lock(orders.mutex);
        for (auto it = orders.by_connection.begin(); it != orders.by_connection.end(); ++it) {
            if (it->second != order) continue;
            orders.by_connection.erase(it);
            break;
        }
    }
    delete order;
}

bool same_value(sqlite3_value* a, sqlite3_value* b) {
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT:
            return sqlite3_value_double(a) == sqlite3_value_double(b);
        default: {
            const void* x =
                type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
            const void* y =
                type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
            const int n = sqlite3_value_bytes(a);
            return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
        }
    }
}

// Whether a stored date sorts at or after another, as the date index sorts
// them; only for texts, which every stored date is (any other value
// answers false, and the order is read again).
bool text_not_before(sqlite3_value* a, sqlite3_value* b) {
    if (sqlite3_value_type(a) != SQLITE_TEXT || sqlite3_value_type(b) != SQLITE_TEXT) return false;
    const unsigned char* x = sqlite3_value_text(a);
    const unsigned char* y = sqlite3_value_text(b);
    if (!x || !y) return false;
    const int n = sqlite3_value_bytes(a), m = sqlite3_value_bytes(b);
    const int common = std::memcmp(x, y, size_t(std::min(n, m)));
    return common > 0 || (common == 0 && n >= m);
}

// A sound added after the last of a current order (a later date, or the
// same one and a higher id, as an import adds them) is appended to it, so
// a search while an import runs does not read the whole order again. An
// id whose insert was rolled back stays in the order, matching nothing;
// taken again, it is not higher than the last, and the order is read again.
bool extends_order(DateOrder& order, sqlite3* db, sqlite3_int64 id) {
    if (!order.built || order.built_changes != order.changes.load() || !order.newest || order.ids.empty())
        return false;
    const int k = order.created_column.load();
    sqlite3_value* date = nullptr;
    if (k < 0 || k >= sqlite3_preupdate_count(db) || sqlite3_preupdate_new(db, k, &date) != SQLITE_OK ||
        !date)
        return false;
    if (id <= order.ids.back() || !text_not_before(date, order.newest)) return false;
    sqlite3_value* copy = sqlite3_value_dup(date);
    if (!copy) return false;
    try {
        order.ids.push_back(id);
    } catch (const std::bad_alloc&) {
        sqlite3_value_free(copy);
        return false;
    }
    sqlite3_value_free(order.newest);
    order.newest = copy;
    return true;
}

// Whether an update changes the row's column k; true when it cannot tell.
bool column_changes(sqlite3* db, int k) {
    sqlite3_value* before = nullptr;
    sqlite3_value* after = nullptr;
    return !(
        k >= 0 && k < sqlite3_preupdate_count(db) && sqlite3_preupdate_old(db, k, &before) == SQLITE_OK &&
        sqlite3_preupdate_new(db, k, &after) == SQLITE_OK && before && after && same_value(before, after));
}

// Before each change of a row: whether it can move the sound in the date
// order, or in another column's. A play leaves every order but the plays'
// as it is.
void note_sound_change(void* p, sqlite3* db, int op, const char* schema, const char* table,
                       sqlite3_int64 old_id, sqlite3_int64 new_id) {
    if (std::strcmp(table, "sounds") != 0 || std::strcmp(schema, "main") != 0) return;
    auto* order = static_cast<DateOrder*>(p);
    const bool same_row = op == SQLITE_UPDATE && old_id == new_id;
    for (auto& ranks : order->key_ranks)
        if (!same_row || column_changes(db, ranks->column_number.load())) ranks->changes.fetch_add(1);
    if (same_row && !column_changes(db, order->created_column.load())) return;
    if (op == SQLITE_INSERT && extends_order(*order, db, new_id)) return;
    order->changes.fetch_add(1);
}

int column_number(sqlite3* db, std::string_view column) {
    auto stmt = Statement::prepare(db, "SELECT * FROM sounds LIMIT 0");
    if (!stmt.ok()) return -1;
    for (int i = 0; i < sqlite3_column_count(stmt->get()); ++i) {
        const char* name = sqlite3_column_name(stmt->get(), i);
        if (name && name == column) return i;
    }
    return -1;
}

// The functions a list's parts use on a reader's connection.
Result<void> register_part_functions(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "hm_collect_id", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   collect_id, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "hm_page_id", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, page_id,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return make_error(sqlite_error_text(db));
    return {};
}

}  // namespace

Result<void> register_sound_list_functions(sqlite3* db) {
    auto* order = new DateOrder;
    // A database in memory or in a temporary file has no file to share.
    const char* file = sqlite3_db_filename(db, "main");
    order->readers = std::make_unique<ListReaders>(file ? file : "", register_part_functions);
    for (const SortKey& key : kSortKeys) {
        if (key.column.empty()) continue;
        bool known = false;
        for (const auto& ranks : order->key_ranks) known = known || ranks->column == key.column;
        if (known) continue;
        order->key_ranks.push_back(std::make_unique<KeyRanks>());
        order->key_ranks.back()->column = key.column;
        order->key_ranks.back()->index = key.index;
    }
    {
        DateOrders& orders = date_orders();
        std::lock_guard lock(orders.mutex);
        orders.by_connection[db] = order;
    }
    // The order belongs to the function, which SQLite keeps until the
    // connection closes (and releases at once if the registration fails).
    if (sqlite3_create_function_v2(db, "hm_id_in_set", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, order, id_in_set,
                                   nullptr, nullptr, release_date_order) != SQLITE_OK ||
        !register_part_functions(db).ok())
        return make_error(sqlite_error_text(db));
    sqlite3_preupdate_hook(db, note_sound_change, order);
    return {};
}

// The library's date order as of this read transaction, read again if it
// may have changed; null when it cannot be read.
static const DateOrder* current_date_order(sqlite3* db) {
    DateOrder* order = date_order_of(db);
    if (!order) return nullptr;
    const uint64_t changes = order->changes.load();
    auto version = single_integer(db, "PRAGMA data_version", {});
    if (!version.ok()) return nullptr;
    if (order->built && order->built_changes == changes && order->built_version == version.value())
        return order;
    order->built = false;
    order->created_column.store(column_number(db, "created_at"));
    auto ids =
        column_ids(db, "SELECT id FROM sounds INDEXED BY idx_sounds_created ORDER BY created_at, id", {});
    if (!ids.ok()) return nullptr;
    order->ids = std::move(ids).value();
    sqlite3_value_free(std::exchange(order->newest, nullptr));
    if (!order->ids.empty()) {
        auto last = Statement::prepare(db, "SELECT created_at FROM sounds WHERE id = ?");
        if (!last.ok()) return nullptr;
        sqlite3_bind_int64(last->get(), 1, order->ids.back());
        auto row = last->step();
        if (!row.ok()) return nullptr;
        if (row.value()) order->newest = sqlite3_value_dup(sqlite3_column_value(last->get(), 0));
    }
    order->built_changes = changes;
    order->built_version = version.value();
    order->built = true;
    return order;
}

// The page of the kept ids along the date order.
static std::vector<int64_t> page_along(const DateOrder& order, const IdSet& keep, bool descending,
                                       int64_t offset, int64_t limit) {
    std::vector<int64_t> page;
    if (limit <= 0) return page;
    page.reserve(size_t(std::min<int64_t>(limit, int64_t(keep.size()))));
    int64_t skipped = 0;
    auto visit = [&](int64_t id) {
        if (!keep.contains(id)) return true;
        if (skipped < offset) {
            ++skipped;
            return true;
        }
        page.push_back(id);
        return int64_t(page.size()) < limit;
    };
    if (descending) {
        for (auto it = order.ids.rbegin(); it != order.ids.rend() && visit(*it);) ++it;
    } else {
        for (auto it = order.ids.begin(); it != order.ids.end() && visit(*it);) ++it;
    }
    return page;
}

// Appends to `into` every id a statement gives through hm_collect_id(?1,
// rowid), with `values` bound from ?2 on: gathered in one step of one
// statement.
static Result<void> collect_ids(sqlite3* db, std::vector<int64_t>& into, const std::string& sql,
                                const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (sqlite3_bind_pointer(stmt->get(), 1, &into, kIdListType, nullptr) != SQLITE_OK)
        return make_error(sqlite_error_text(db));
    for (size_t i = 0; i < values.size(); ++i)
        if (auto b = stmt->bind(static_cast<int>(i + 2), values[i]); !b.ok()) return make_error(b.error());
    auto row = stmt->step();
    if (!row.ok()) return make_error(row.error());
    return {};
}

// Every id the match statement gives, in its order.
static Result<std::vector<int64_t>> matched_ids(sqlite3* db, const SoundListQuery& q) {
    std::vector<int64_t> ids;
    auto read = collect_ids(db, ids, "SELECT count(hm_collect_id(?1, rowid)) FROM (" + q.match_sql + ")",
                            q.match_values);
    if (!read.ok()) return make_error(read.error());
    return ids;
}

// A library with ids this high or higher has its words' matches read in
// parts, a range of ids each.
static constexpr int64_t kMatchesInPartsFrom = 2048;

// So many of a search's first matches (in id order) are read on the
// library's connection before any part: a search whose matches are fewer
// ends there, without the parts' threads.
static constexpr int64_t kMatchesBeforeParts = 1024;

// Every id the index of terms matches for a search of one short word, in
// id order as one statement gives them: the first on the library's
// connection, the rest in parts of the ids' range after them at once.
static Result<std::vector<int64_t>> matched_ids_in_parts(sqlite3* db, ListReaders& readers, size_t n,
                                                         const SoundListQuery& q, int64_t highest) {
    std::vector<int64_t> ids;
    if (auto first = collect_ids(db, ids,
                                 "SELECT count(hm_collect_id(?1, rowid)) FROM (SELECT rowid FROM sounds_fts "
                                 "WHERE sounds_fts MATCH ?2 ORDER BY rowid LIMIT ?3)",
                                 {q.match_values[0], kMatchesBeforeParts});
        !first.ok())
        return make_error(first.error());
    if (int64_t(ids.size()) < kMatchesBeforeParts) return ids;
    const int64_t after = ids.back();
    const int64_t share = std::max<int64_t>(0, highest - after) / int64_t(n);
    std::vector<std::vector<int64_t>> parts(n);
    auto read = readers.run(n, [&](size_t k, sqlite3* reader) -> Result<void> {
        const int64_t low = after + share * int64_t(k) + 1;
        const int64_t high =
            k + 1 == n ? std::numeric_limits<int64_t>::max() : after + share * int64_t(k + 1);
        // Room for every id of the range: a list grown as it goes would be
        // copied again and again, and its memory mapped anew each time.
        parts[k].reserve(size_t(std::min<int64_t>(share + 1, 1 << 24)));
        return collect_ids(reader, parts[k],
                           "SELECT count(hm_collect_id(?1, rowid)) FROM sounds_fts "
                           "WHERE sounds_fts MATCH ?2 AND rowid BETWEEN ?3 AND ?4",
                           {q.match_values[0], low, high});
    });
    if (!read.ok()) return make_error(read.error());
    size_t total = ids.size();
    for (const auto& part : parts) total += part.size();
    ids.reserve(total);
    for (const auto& part : parts) ids.insert(ids.end(), part.begin(), part.end());
    return ids;
}

// A walk statement with the set at ?1 and `values` after it.
static Result<Statement> walk_statement(sqlite3* db, const std::string& sql, const IdSet& keep,
                                        const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return make_error(stmt.error());
    if (sqlite3_bind_pointer(stmt->get(), 1, const_cast<IdSet*>(&keep), kIdSetType, nullptr) != SQLITE_OK)
        return make_error(sqlite_error_text(db));
    for (size_t i = 0; i < values.size(); ++i)
        if (auto b = stmt->bind(static_cast<int>(i + 2), values[i]); !b.ok()) return make_error(b.error());
    return stmt;
}

// A search's matched ids, and the highest id of the library, which stands
// in for the number of sounds.
struct SearchMatches {
    int64_t highest = 0;
    std::vector<int64_t> ids;
    // Whether walking an index that keeps these ids reads fewer entries
    // than looking each one up. A walk that ends with the page (its total
    // is the number of matches) reads about as many entries as hold the
    // page's share of the matches.
    bool worth_a_walk(bool ends_with_page, int64_t page_end) const {
        if (ids.empty()) return false;
        const double lookups = double(ids.size()) * kLookupPerWalkStep;
        double steps = double(highest);
        if (ends_with_page) steps = std::min(steps, double(page_end) * double(highest) / double(ids.size()));
        return lookups > steps;
    }
};

static Result<SearchMatches> search_matches(sqlite3* db, const SoundListQuery& q, const PartReading& split) {
    auto highest = single_integer(db, "SELECT COALESCE(MAX(id), 0) FROM sounds", {});
    if (!highest.ok()) return make_error(highest.error());
    const size_t match_parts = split.readers && q.match_in_parts && highest.value() >= kMatchesInPartsFrom
                                   ? split.readers->parts()
                                   : 1;
    auto matched = match_parts > 1 ? matched_ids_in_parts(db, *split.readers, match_parts, q, highest.value())
                                   : matched_ids(db, q);
    if (!matched.ok()) return make_error(matched.error());
    return SearchMatches{highest.value(), std::move(matched).value()};
}

// Whether two sort keys are equal as SQLite's order compares them: numbers
// by value (an integer and a real alike), anything else by storage class
// and bytes.
static bool same_key(sqlite3_value* a, sqlite3_value* b) {
    auto numeric = [](sqlite3_value* v) {
        const int t = sqlite3_value_type(v);
        return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
    };
    if (numeric(a) && numeric(b)) {
        if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER)
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    }
    return same_value(a, b);
}

// Reads every sound's place in the column's order along its index.
static Result<void> read_ranks(sqlite3* db, KeyRanks& ranks) {
    ranks.column_number.store(column_number(db, ranks.column));
    const std::string column(ranks.column);
    auto stmt = Statement::prepare(db, "SELECT id, " + column + " FROM sounds INDEXED BY " +
                                           std::string(ranks.index) + " ORDER BY " + column);
    if (!stmt.ok()) return make_error(stmt.error());
    std::vector<int64_t> ids;
    std::vector<uint32_t> places;
    sqlite3_value* last = nullptr;
    uint32_t place = 0;
    Result<void> read;
    while (true) {
        auto more = stmt->step();
        if (!more.ok()) {
            read = make_error(more.error());
            break;
        }
        if (!more.value()) break;
        sqlite3_value* value = sqlite3_column_value(stmt->get(), 1);
        if (!last || !same_key(last, value)) {
            if (last) ++place;
            sqlite3_value_free(last);
            last = sqlite3_value_dup(value);
            if (!last) {
                read = make_error("out of memory");
                break;
            }
        }
        ids.push_back(sqlite3_column_int64(stmt->get(), 0));
        places.push_back(place);
    }
    sqlite3_value_free(last);
    if (!read.ok()) return read;
    ranks.by_id.clear();
    ranks.low = 0;
    if (ids.empty()) return {};
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    const uint64_t span = uint64_t(*high) - uint64_t(*low);
    // Ids far apart (none the library gives itself) are left to the index.
    if (span / 2 > ids.size() + 1024) return {};
    ranks.low = *low;
    ranks.by_id.assign(size_t(span) + 1, kNoPlace);
    for (size_t i = 0; i < ids.size(); ++i)
        ranks.by_id[size_t(uint64_t(ids[i]) - uint64_t(*low))] = places[i];
    return {};
}

// The column's places as of this read transaction (see KeyRanks); null
// while they are not to be read again yet, or cannot be read.
static const KeyRanks* current_ranks(sqlite3* db, std::string_view column) {
    DateOrder* order = date_order_of(db);
    if (!order) return nullptr;
    KeyRanks* ranks = nullptr;
    for (const auto& entry : order->key_ranks)
        if (entry->column == column) ranks = entry.get();
    if (!ranks) return nullptr;
    const uint64_t changes = ranks->changes.load();
    auto version = single_integer(db, "PRAGMA data_version", {});
    if (!version.ok()) return nullptr;
    if (!(ranks->built && ranks->built_changes == changes && ranks->built_version == version.value())) {
        if (ranks->read_once) {
            const bool unchanged =
                ranks->seen && ranks->seen_changes == changes && ranks->seen_version == version.value();
            ranks->seen = true;
            ranks->seen_changes = changes;
            ranks->seen_version = version.value();
            if (!unchanged) return nullptr;
        }
        ranks->built = false;
        ranks->seen = false;
        if (!read_ranks(db, *ranks).ok()) return nullptr;
        ranks->read_once = true;
        ranks->built = true;
        ranks->built_changes = changes;
        ranks->built_version = version.value();
    }
    return ranks->by_id.empty() ? nullptr : ranks;
}

// The page of the kept ids by their places, equal places in id order;
// none when a kept id has no place (a sound the ranks do not know).
static std::optional<std::vector<int64_t>> page_by_rank(const KeyRanks& ranks, const IdSet& keep,
                                                        bool descending, int64_t offset, int64_t limit) {
    std::vector<std::pair<uint32_t, int64_t>> placed;
    placed.reserve(keep.size());
    for (int64_t id : keep.ids()) {
        const uint64_t k = uint64_t(id) - uint64_t(ranks.low);
        if (id < ranks.low || k >= ranks.by_id.size() || ranks.by_id[size_t(k)] == kNoPlace)
            return std::nullopt;
        const uint32_t place = ranks.by_id[size_t(k)];
        placed.emplace_back(descending ? ~place : place, id);
    }
    const size_t first = size_t(std::min<int64_t>(offset, int64_t(placed.size())));
    const size_t end = size_t(std::min<int64_t>(offset + limit, int64_t(placed.size())));
    std::partial_sort(placed.begin(), placed.begin() + std::ptrdiff_t(end), placed.end());
    std::vector<int64_t> page;
    page.reserve(end - first);
    for (size_t i = first; i < end; ++i) page.push_back(placed[i].second);
    return page;
}

// A search in an order that leaves ties, whose matches are many: the
// order's index is walked, keeping the matched ids, until the page is
// full. The list statement sorts the matches as the index of terms gives
// them, by id, so its ties come in id order; the index's own ties (by id
// backwards when walked backwards, or by another column) are put in id
// order here, each run of equal keys read whole (an index that holds its
// ties in id order is read only up to the page). Nothing when the matches
// are too few for a walk to pay, or the index is not built yet: the list
// statement then answers.
static Result<std::optional<int64_t>> run_search_along_order(sqlite3* db, const SoundListQuery& q,
                                                             bool own_snapshot, const SoundRowSink& on_row,
                                                             const PartReading& split) {
    auto matched = search_matches(db, q, split);
    if (!matched.ok()) return make_error(matched.error());
    if (!matched->worth_a_walk(q.terms_count_all, q.page_offset + q.page_limit))
        return std::optional<int64_t>();
    const IdSet keep(std::move(matched->ids));
    // Only in a read transaction of its own do the places read here stand
    // for the committed library.
    if (q.terms_count_all && own_snapshot) {
        if (const KeyRanks* ranks = current_ranks(db, q.order_column)) {
            if (auto page = page_by_rank(*ranks, keep, q.walk_descending, q.page_offset, q.page_limit)) {
                if (auto r = rows_in_order(db, *page, on_row, split); !r.ok()) return make_error(r.error());
                return std::optional<int64_t>(static_cast<int64_t>(keep.size()));
            }
        }
    }
    auto walk = walk_statement(db, q.order_walk_sql, keep, q.walk_values);
    if (!walk.ok()) {
        // Before an upgrade has built the index, and only then.
        if (walk.error().find("no such index") != std::string::npos) return std::optional<int64_t>();
        return make_error(walk.error());
    }
    const size_t wanted = size_t(q.page_offset) + size_t(q.page_limit);
    std::vector<int64_t> ids;
    sqlite3_value* run_key = nullptr;
    size_t run_start = 0;
    Result<void> stepped;
    while (!(q.order_walk_ties_by_id && ids.size() >= wanted)) {
        auto more = walk->step();
        if (!more.ok()) {
            stepped = make_error(more.error());
            break;
        }
        if (!more.value()) break;
        if (q.order_walk_ties_by_id) {
            ids.push_back(sqlite3_column_int64(walk->get(), 0));
            continue;
        }
        sqlite3_value* key = sqlite3_column_value(walk->get(), 1);
        if (!run_key || !same_key(run_key, key)) {
            std::sort(ids.begin() + std::ptrdiff_t(run_start), ids.end());
            run_start = ids.size();
            if (ids.size() >= wanted) break;
            sqlite3_value_free(run_key);
            run_key = sqlite3_value_dup(key);
            if (!run_key) {
                stepped = make_error("out of memory");
                break;
            }
        }
        ids.push_back(sqlite3_column_int64(walk->get(), 0));
    }
    sqlite3_value_free(run_key);
    if (!stepped.ok()) return make_error(stepped.error());
    if (!q.order_walk_ties_by_id) std::sort(ids.begin() + std::ptrdiff_t(run_start), ids.end());
    if (auto r = rows_by_id(db, ids, size_t(q.page_offset), size_t(q.page_limit), on_row, split); !r.ok())
        return make_error(r.error());
    if (q.terms_count_all) return std::optional<int64_t>(static_cast<int64_t>(keep.size()));
    auto count = walk_statement(db, q.order_walk_count_sql, keep, q.walk_values);
    if (!count.ok()) return make_error(count.error());
    auto row = count->step();
    if (!row.ok()) return make_error(row.error());
    return std::optional<int64_t>(row.value() ? static_cast<int64_t>(sqlite3_column_int64(count->get(), 0))
                                              : int64_t(0));
}

static Result<int64_t> run_search_by_ids(sqlite3* db, const SoundListQuery& q, bool own_snapshot,
                                         const SoundRowSink& on_row, const PartReading& split) {
    // The index of terms is asked once; its matches both choose the plan
    // and, along the walk, say which ids to keep.
    auto matched = search_matches(db, q, split);
    if (!matched.ok()) return make_error(matched.error());
    if (!q.walk_sql.empty() && matched->worth_a_walk(q.terms_count_all, q.page_offset + q.page_limit)) {
        const IdSet keep(std::move(matched->ids));
        // Only in a read transaction of its own does the order read here
        // stand for the committed library.
        if (q.terms_count_all && own_snapshot) {
            if (const DateOrder* order = current_date_order(db)) {
                auto ids = page_along(*order, keep, q.walk_descending, q.page_offset, q.page_limit);
                if (auto r = rows_in_order(db, ids, on_row, split); !r.ok()) return make_error(r.error());
                return static_cast<int64_t>(keep.size());
            }
        }
        SqlValues page = q.walk_values;
        page.push_back(q.page_limit);
        page.push_back(q.page_offset);
        auto rows = walk_statement(db, q.walk_sql, keep, page);
        if (!rows.ok()) return make_error(rows.error());
        while (true) {
            auto more = rows->step();
            if (!more.ok()) return make_error(more.error());
            if (!more.value()) break;
            if (auto r = on_row(rows->get()); !r.ok()) return make_error(r.error());
        }
        // Every id the index of terms gives is a sound (its triggers keep it
        // so), so without other filters the matches are the total.
        if (q.terms_count_all) return static_cast<int64_t>(keep.size());
        auto count = walk_statement(db, q.walk_count_sql, keep, q.walk_values);
        if (!count.ok()) return make_error(count.error());
        auto row = count->step();
        if (!row.ok()) return make_error(row.error());
        return row.value() ? static_cast<int64_t>(sqlite3_column_int64(count->get(), 0)) : int64_t(0);
    }
    auto found = column_ids(db, q.ids_sql, q.ids_values);
    if (!found.ok()) return make_error(found.error());
    const std::vector<int64_t>& ids = found.value();
    if (q.page_offset < static_cast<int64_t>(ids.size())) {
        if (auto r = rows_by_id(db, ids, static_cast<size_t>(q.page_offset),
                                static_cast<size_t>(q.page_limit), on_row, split);
            !r.ok())
            return make_error(r.error());
    }
    return static_cast<int64_t>(ids.size());
}

// One read transaction for the statements of a list: a row read by its id
// then costs no file lock of its own, and every statement sees the same
// library.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) {
        open_ = sqlite3_get_autocommit(db_) && exec_sql(db_, "BEGIN").ok();
    }
    bool open() const { return open_; }
    ~ReadTransaction() {
        if (open_ && !sqlite3_get_autocommit(db_)) (void)exec_sql(db_, "COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
    bool open_ = false;
};

// The readers' transactions of one list, begun with the list's own.
class ReadersOfList {
public:
    ReadersOfList(ListReaders* readers, sqlite3* db)
        : readers_(readers), parts_(readers ? readers->begin(db) : 1) {}
    size_t parts() const { return parts_; }
    ~ReadersOfList() {
        if (readers_) readers_->end();
    }
    ReadersOfList(const ReadersOfList&) = delete;
    ReadersOfList& operator=(const ReadersOfList&) = delete;

private:
    ListReaders* readers_;
    size_t parts_;
};

Result<int64_t> run_sound_list(CoreState& state, const SoundListQuery& q, const SoundRowSink& on_row,
                               const SoundRowParts* parts) {
    std::lock_guard lock(state.db_mutex);
    ReadTransaction reading(state.db);
    PartReading split;
    ListReaders* readers = nullptr;
    // Only a search of one short word or a long page may be read in parts
    // (the page's length bounds its rows).
    const bool may_split =
        q.match_in_parts || (parts && (q.page_limit >= int64_t(kRowsInPartsFrom) || q.page_limit < 0));
    if (reading.open() && may_split) {
        if (DateOrder* order = date_order_of(state.db)) readers = order->readers.get();
    }
    // The parts read the library at the commit the list's own statements
    // read it, whatever other connections commit meanwhile.
    ReadersOfList together(readers, state.db);
    if (together.parts() > 1) split = {readers, parts};
    if (q.search_ids) {
        auto total = run_search_by_ids(state.db, q, reading.open(), on_row, split);
        if (!total.ok()) std::cerr << "Query error: " << total.error() << std::endl;
        return total;
    }
    if (!q.order_walk_sql.empty()) {
        auto walked = run_search_along_order(state.db, q, reading.open(), on_row, split);
        if (!walked.ok()) {
            std::cerr << "Query error: " << walked.error() << std::endl;
            return make_error(walked.error());
        }
        if (walked.value()) return *walked.value();
    }
    auto count = single_integer(state.db, q.count_sql, q.count_values);
    if (!count.ok() && !q.rows_count_sql.empty())
        count = single_integer(state.db, q.rows_count_sql, q.count_values);
    int64_t total = 0;
    if (!count.ok()) {
        // The page length stands in for the total, but the failure is not hidden.
        std::cerr << "Count query error: " << count.error() << std::endl;
    } else {
        total = count.value();
    }

    auto list = [&]() -> Result<void> {
        // Read in one, the date index's own order needs no ids first; a page
        // long enough to be read in parts is worth them.
        const bool part_ids = !q.part_ids_sql.empty() && split.readers && split.parts &&
                              q.page_limit >= int64_t(kRowsInPartsFrom) && split.readers->parts() > 1;
        if (!q.ids_sql.empty() || part_ids) {
            auto ids = column_ids(state.db, part_ids ? q.part_ids_sql : q.ids_sql, q.ids_values);
            if (!ids.ok()) return make_error(ids.error());
            return rows_in_order(state.db, ids.value(), on_row, split);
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

ApiResponse sound_list_failure() {
    return error_response(500, "Could not search the sound library");
}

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

}  // namespace hm::core
