// Categories (the fixed taxonomy and its counts), the user's collections
// and the smart collections.

#include <sqlite3.h>

#include <algorithm>

#include "core/base/json_reader.h"
#include "core/base/text_rules.h"
#include "core/db/collection_records.h"
#include "core/db/library.h"

namespace hm::core {

// The order here is the order of the categories in the answer, and each name must match the stored
// category exactly to find its count. The list is built on the first call and lives as long as the
// program, so the reference stays valid.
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

// The query texts are also taken apart by the count functions, which expect each to begin with
// "SELECT * FROM sounds WHERE " and cut it at " ORDER BY". An entry written otherwise loses the
// fast counts. The order matters too, because counts are matched to entries by position.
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

// Expects a statement whose first column is the category and whose second is its count. Sums into
// a map, so a name that comes in two rows gets both counts added.
std::map<std::string, int64_t> category_counts(sqlite3_stmt* stmt) {
    std::map<std::string, int64_t> counts;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // The types are tested before any value is read, since reading as text may convert the
        // column. A NULL category is skipped here and so is missing from the total as well.
        if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT || sqlite3_column_type(stmt, 1) != SQLITE_INTEGER)
            continue;
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The length comes from SQLite, so a zero byte inside the name does not cut it short.
        std::string name(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        counts[name] += sqlite3_column_int64(stmt, 1);
    }
    return counts;
}

// Walks the taxonomy rather than the counts: a category without sounds is listed with 0, and a
// stored category outside the taxonomy is not listed.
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

Result<CategoryInfo> read_category_info(const Json& value) {
    JsonRecordReader r(value, "struct CategoryInfo");
    CategoryInfo c;
    // The chain stops at the first field that fails, so no later field is read after an error.
    bool ok = r.object() && r.text("name", c.name, true) && r.integer("count", c.count, true) &&
              r.texts("subcategories", c.subcategories);
    if (!ok) return make_error(r.error());
    return c;
}

Result<std::vector<CategoryInfo>> read_categories(const Json& array) {
    return read_record_array<CategoryInfo>(array, read_category_info);
}

// The lock is taken before the statement is made, so the statement is destroyed before the lock is
// released and never outlives this thread's turn on the connection.
Result<ApiResponse> list_categories(CoreState& state) {
    std::lock_guard lock(state.db_mutex);
    // Until a library made before the totals has them (library.cpp), its
    // rows are counted.
    auto stmt = Statement::prepare(state.db, "SELECT category, count FROM category_totals");
    // A missing table already fails when the statement is prepared, so testing here is enough to
    // choose the source. Both statements give the same two columns.
    if (!stmt.ok())
        stmt = Statement::prepare(state.db, "SELECT category, COUNT(*) FROM sounds GROUP BY category");
    if (!stmt.ok()) return make_error(stmt.error());
    auto counts = category_counts(stmt->get());
    int64_t total = 0;
    // Sums all counted categories, including those outside the taxonomy: with 3 sounds in Foley
    // and 2 in an unlisted category, the total is 5 while the list shows 3.
    for (const auto& [name, count] : counts) total += count;
    return ApiResponse{Json{{"categories", categories_json(counts)}, {"totalCount", total}}, 200};
}

// Moves the rows in as a whole instead of copying each one. The value must already be an array,
// because get_ref throws when the stored type differs.
static Json json_array_of(std::vector<Json>&& rows) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>() = std::move(rows);
    return list;
}

// The left join keeps collections without sounds. Counting cs.sound_id rather than rows gives
// those 0, since their single joined row holds NULL there; COUNT(*) would give 1.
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

Result<Collection> read_collection(const Json& value) {
    JsonRecordReader r(value, "struct Collection");
    Collection c;
    // The count is read with a different last argument from the id and name: a row from
    // collection_by_id, which create_collection answers with, is selected without the count that
    // list_collections adds.
    bool ok = r.object() && r.integer("id", c.id, true) && r.text("name", c.name, true) &&
              r.opt_text("description", c.description) && r.opt_text("color", c.color) &&
              r.integer("sound_count", c.sound_count, false);
    if (!ok) return make_error(r.error());
    return c;
}

Result<std::vector<Collection>> read_collections(const Json& array) {
    return read_record_array<Collection>(array, read_collection);
}

// Keeps three outcomes apart: an error when the query fails, an empty optional when no row has the
// id, and otherwise the row. It takes no lock itself; create_collection calls it with db_mutex
// held, and locking that mutex again would be undefined.
Result<std::optional<Json>> collection_by_id(sqlite3* db, int64_t id) {
    auto rows = query_rows(db, "SELECT * FROM collections WHERE id = ?", {id});
    if (!rows.ok()) return make_error(rows.error());
    if (rows->empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows->front()));
}

static SqlValue non_empty_string_or(const Json& body, const char* key, SqlValue fallback) {
    auto it = body.find(key);
    // A missing key, a value of another type and an empty string all give the fallback. The end
    // test comes first because the iterator may not be read otherwise.
    if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    return fallback;
}

Result<ApiResponse> create_collection(CoreState& state, const Json& body) {
    auto name = truthy_field(body, "name");
    if (!name) return error_response(400, "Name is required");
    // A name of another type is accepted and stored as its JSON text, so the number 42 becomes
    // "42".
    std::string stored_name = name->is_string() ? name->get<std::string>() : dump_compact(*name);
    // Without a usable description NULL is stored; without a usable color the default one is. The
    // values are prepared before the lock to keep it short.
    SqlValues values{stored_name, non_empty_string_or(body, "description", nullptr),
                     non_empty_string_or(body, "color", std::string("#22D3EE"))};

    std::lock_guard lock(state.db_mutex);
    auto inserted =
        execute(state.db, "INSERT INTO collections (name, description, color) VALUES (?, ?, ?)", values);
    if (!inserted.ok()) return make_error(inserted.error());
    // The last row id belongs to the connection, which other threads share, so the lock must stay
    // held from the insert to this call. Reading the row back gives the answer the values the
    // database filled in, such as the id.
    auto row = collection_by_id(state.db, sqlite3_last_insert_rowid(state.db));
    if (!row.ok()) return make_error(row.error());
    return ApiResponse{row.value() ? std::move(*row.value()) : Json(nullptr), 200};
}

Result<ApiResponse> add_collection_sound(CoreState& state, int64_t collection_id, const Json& body) {
    // A soundId that gives no id would insert a membership with a NULL
    // sound, which never de-duplicates; it is refused like a missing one.
    std::optional<int64_t> sound_id;
    // A missing sound and one that yields no id both leave the optional empty and end in the same
    // 400.
    if (truthy_field(body, "soundId")) sound_id = sound_id_of_body(body);
    if (!sound_id) return error_response(400, "soundId is required");

    std::lock_guard lock(state.db_mutex);
    // A pair that would break a uniqueness rule is skipped without an error, so repeating the
    // request still answers success. OR IGNORE does not cover foreign keys: where they are
    // enforced, an unknown id fails the statement.
    auto inserted =
        execute(state.db, "INSERT OR IGNORE INTO collection_sounds (collection_id, sound_id) VALUES (?, ?)",
                {collection_id, *sound_id});
    if (!inserted.ok()) return make_error(inserted.error());
    return ApiResponse{Json{{"success", true}}, 200};
}

// Deleting a pair that is not there changes no row and still answers success, so the request can
// be repeated.
Result<ApiResponse> remove_collection_sound(CoreState& state, int64_t collection_id, int64_t sound_id) {
    std::lock_guard lock(state.db_mutex);
    auto removed = execute(state.db, "DELETE FROM collection_sounds WHERE collection_id = ? AND sound_id = ?",
                           {collection_id, sound_id});
    if (!removed.ok()) return make_error(removed.error());
    return ApiResponse{Json{{"success", true}}, 200};
}

static int64_t smart_collection_count(sqlite3* db, std::string_view query) {
    // 13 is the length of "SELECT * FROM". The rest keeps its leading space, so " sounds WHERE
    // duration > 30" can follow the new FROM directly. A query no longer than that leaves nothing
    // to count from and ends as 0.
    std::string_view rest = query.size() > 13 ? query.substr(13) : std::string_view();
    size_t order = rest.find(" ORDER BY");
    // The cut also drops a LIMIT after the ordering. With 80 played sounds, the "popular" entry
    // therefore counts 80, not 50.
    if (order != std::string_view::npos) rest = rest.substr(0, order);
    auto stmt = Statement::prepare(db, "SELECT COUNT(*) as count FROM" + std::string(rest));
    // Failures give 0 here, whereas single_count gives none, which lets its caller try another
    // way.
    if (!stmt.ok()) return 0;
    auto row = stmt->step();
    if (!row.ok() || !row.value() || sqlite3_column_type(stmt->get(), 0) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(stmt->get(), 0);
}

// A count one statement gives; none when it fails (a library before its
// categories' totals).
static std::optional<int64_t> single_count(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return std::nullopt;
    auto row = stmt->step();
    // A result that is not an integer counts as no answer, so the caller falls back instead of
    // using a converted value.
    if (!row.ok() || !row.value() || sqlite3_column_type(stmt->get(), 0) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_column_int64(stmt->get(), 0);
}

// An entry's count from the fewest index entries that give it exactly: the
// sounds of some categories from the totals the library keeps; the sounds
// never played as every sound but those played, those below zero and those
// of no count (any other value compares above zero), since three sounds in
// four are never played; any other from its own index's range.
static int64_t indexed_count(sqlite3* db, std::string_view query) {
    constexpr std::string_view head = "SELECT * FROM sounds WHERE ";
    // A query with another beginning leaves the condition empty. It then matches neither special
    // case below and goes whole to smart_collection_count.
    std::string_view condition = query.substr(0, head.size()) == head ? query.substr(head.size()) : "";
    condition = condition.substr(0, condition.find(" ORDER BY"));
    std::optional<int64_t> count;
    // With 100 sounds in the totals, 20 played, 1 below zero and 2 without a count, the result is
    // 100 - 20 - 1 - 2 = 77. The comparison is by exact text, so a respaced condition loses only
    // the shortcut. A category condition can be reused as it stands because category_totals has a
    // category column too: totals of 30 and 12 give 42.
    if (condition == "times_played = 0")
        count = single_count(db,
                             "SELECT (SELECT COALESCE(SUM(count), 0) FROM category_totals) - "
                             "(SELECT COUNT(*) FROM sounds WHERE times_played > 0) - "
                             "(SELECT COUNT(*) FROM sounds WHERE times_played < 0) - "
                             "(SELECT COUNT(*) FROM sounds WHERE times_played IS NULL)");
    else if (condition.substr(0, 12) == "category IN ")
        count = single_count(
            db, "SELECT COALESCE(SUM(count), 0) FROM category_totals WHERE " + std::string(condition));
    // This tests whether there is a count, not whether it is above zero, so a true 0 is kept.
    return count ? *count : smart_collection_count(db, query);
}

// Whether the indexes of the lengths and the plays are there: each entry's
// count then reads only its range of one index.
static bool counts_are_indexed(sqlite3* db) {
    auto stmt = Statement::prepare(db,
                                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                   "('idx_sounds_duration', 'idx_sounds_played')");
    // The empty error gives both branches one type, so a failed prepare is handled below like a
    // failed step.
    auto row = stmt.ok() ? stmt->step() : Result<bool>(make_error(""));
    // Index names are unique within a database, so 2 means that both are there.
    return row.ok() && row.value() && sqlite3_column_int64(stmt->get(), 0) == 2;
}

// The counts of every entry: each entry's count statement is a condition
// on the sounds table, answered from an index's range. Without those
// indexes (a library not yet upgraded) most of them would read every row,
// so they are counted in one pass over the library instead. The
// statements one by one stand in when that fails.
static std::vector<int64_t> smart_collection_counts(sqlite3* db) {
    const auto& entries = smart_collections();
    if (counts_are_indexed(db)) {
        // One read transaction: the counts are of one library, as one
        // statement's would be while another connection writes.
        const bool own = sqlite3_get_autocommit(db) && exec_sql(db, "BEGIN").ok();
        std::vector<int64_t> counts;
        for (const auto& entry : entries) counts.push_back(indexed_count(db, entry.query));
        // Some errors make SQLite roll back by itself, which turns autocommit on again; a COMMIT
        // would then have nothing to end.
        if (own && !sqlite3_get_autocommit(db)) (void)exec_sql(db, "COMMIT");
        return counts;
    }
    // Builds one statement with a column per entry, beginning "SELECT COUNT(*) FILTER (WHERE
    // duration < 2 AND duration > 0), COUNT(*) FILTER (WHERE duration > 30)".
    std::string sql = "SELECT ";
    bool combined = true;
    for (const auto& entry : entries) {
        std::string_view rest = entry.query;
        constexpr std::string_view head = "SELECT * FROM sounds WHERE ";
        // One query with another beginning rules out the combined statement; the loop still
        // finishes, but its text is not run.
        if (rest.substr(0, head.size()) != head) combined = false;
        // The smaller length keeps substr from throwing on a query shorter than the head.
        rest = rest.substr(std::min(head.size(), rest.size()));
        rest = rest.substr(0, rest.find(" ORDER BY"));
        // Comparing addresses finds the first entry, which works because the loop refers to the
        // elements themselves and not to copies.
        if (&entry != &entries.front()) sql += ", ";
        sql += "COUNT(*) FILTER (WHERE " + std::string(rest) + ")";
    }
    sql += " FROM sounds";
    std::vector<int64_t> counts;
    if (combined) {
        auto stmt = Statement::prepare(db, sql);
        auto row = stmt.ok() ? stmt->step() : Result<bool>(make_error(""));
        if (row.ok() && row.value()) {
            // Column i belongs to entry i, since the columns were added in the same order.
            for (int i = 0; i < int(entries.size()); ++i)
                counts.push_back(sqlite3_column_int64(stmt->get(), i));
            return counts;
        }
    }
    // The vector is still empty here: the branch that fills it returns at once.
    for (const auto& entry : entries) counts.push_back(smart_collection_count(db, entry.query));
    return counts;
}

Result<ApiResponse> list_smart_collections(CoreState& state, const QueryMap& query) {
    // The lock covers the counting too, so no other thread that takes it can run a statement
    // inside the read transaction opened there.
    std::lock_guard lock(state.db_mutex);
    std::string id = query_value(query, "id");
    if (!id.empty()) {
        for (const auto& entry : smart_collections()) {
            if (id != entry.id) continue;
            // A single entry runs its full query, ordering and limit included, so its count is the
            // number of sounds returned: at most 50 for "popular".
            auto rows = query_sounds(state.db, entry.query);
            if (!rows.ok()) return make_error(rows.error());
            Json answer = smart_collection_to_json(entry);
            // The size is taken before the next line moves the rows away.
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
        // Each way of counting gives one value per entry in the entries' order, so the index stays
        // in range and the pairs match.
        item["count"] = counts[i++];
        list.push_back(std::move(item));
    }
    return ApiResponse{Json{{"collections", std::move(list)}}, 200};
}

}  // namespace hm::core
