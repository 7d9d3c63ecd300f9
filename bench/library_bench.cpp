// The library list routes on a library of 100,000 sounds, each beside the
// same SQL run directly on the same database file.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/library.h"
#include "core/router.h"

using namespace hm::core;

namespace {

constexpr int kSounds = 100000;
constexpr int kPeaks = 200;
constexpr int kRuns = 9;

double median_ms(const std::function<void()>& body) {
    body();  // warm the page cache and the statement paths
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median time of a route until its answer is ready; the answer is freed
// outside the timed part (the request thread frees it after the user
// interface has decoded it), and that time is kept apart in `free_ms`.
struct RouteTimes {
    double answer_ms;
    double free_ms;
};

RouteTimes median_route_ms(const std::function<Result<ApiResponse>()>& body) {
    (void)body();
    std::vector<double> answer, freeing;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto reply = std::make_unique<Result<ApiResponse>>(body());
        auto mid = std::chrono::steady_clock::now();
        reply.reset();
        auto end = std::chrono::steady_clock::now();
        answer.push_back(std::chrono::duration<double, std::milli>(mid - start).count());
        freeing.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
    }
    std::sort(answer.begin(), answer.end());
    std::sort(freeing.begin(), freeing.end());
    return {answer[answer.size() / 2], freeing[freeing.size() / 2]};
}

void fail(const std::string& what) {
    std::fprintf(stderr, "library_bench: %s\n", what.c_str());
    std::exit(1);
}

void build_library(sqlite3* db) {
    const char* words[] = {"whoosh", "impact", "door", "rain", "thunder", "click", "glitch", "boom",
                           "riser", "footstep", "wind", "crowd", "laser", "engine", "bell", "drone"};
    const auto& taxonomy = category_taxonomy();
    std::mt19937 rng(42);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    if (!exec_sql(db, "BEGIN").ok()) fail("begin");
    auto stmt = Statement::prepare(
        db,
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
        "file_size, waveform_data, youtube_url, youtube_title, youtube_channel, times_played, last_played_at, "
        "is_favorite, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.ok()) fail(stmt.error());
    char stamp[32];
    for (int i = 0; i < kSounds; ++i) {
        const auto& cat = taxonomy[static_cast<size_t>(i) % taxonomy.size()];
        std::string w1 = words[pick(16)], w2 = words[pick(16)];
        std::string name = w1 + " " + w2 + " " + std::to_string(i);
        std::string filename = w1 + "-" + w2 + "-" + std::to_string(i) + ".mp3";
        std::string peaks = "[";
        for (int p = 0; p < kPeaks; ++p) {
            int v = pick(101);
            if (p) peaks += ',';
            if (v == 0) peaks += "0";
            else if (v == 100) peaks += "1";
            else {
                char buf[8];
                std::snprintf(buf, sizeof buf, v % 10 ? "0.%02d" : "0.%d", v % 10 ? v : v / 10);
                peaks += buf;
            }
        }
        peaks += "]";
        int day = i / 400;
        std::snprintf(stamp, sizeof stamp, "2024-%02d-%02d %02d:%02d:%02d", 1 + (day / 28) % 12, 1 + day % 28,
                      (i / 3600) % 24, (i / 60) % 60, i % 60);
        int played = pick(4) == 0 ? pick(20) : 0;
        SqlValues values{name,
                         filename,
                         "/library/" + std::string(cat.name) + "/" + filename,
                         std::string(cat.name),
                         std::string(cat.subcategories[static_cast<size_t>(pick(5))]),
                         "[\"" + w1 + "\",\"" + w2 + "\",\"sfx\"]",
                         "A " + w1 + " sound with some " + w2 + " in it",
                         0.1 + pick(60000) / 1000.0,
                         static_cast<int64_t>(20000 + pick(2000000)),
                         peaks,
                         pick(3) == 0 ? SqlValue("https://www.youtube.com/watch?v=" + std::to_string(i)) : SqlValue(nullptr),
                         pick(3) == 0 ? SqlValue(w1 + " " + w2 + " sound effect") : SqlValue(nullptr),
                         pick(3) == 0 ? SqlValue(std::string("SFX Channel")) : SqlValue(nullptr),
                         static_cast<int64_t>(played),
                         played ? SqlValue(std::string(stamp)) : SqlValue(nullptr),
                         static_cast<int64_t>(pick(10) == 0),
                         std::string(stamp),
                         std::string(stamp)};
        sqlite3_reset(stmt->get());
        if (auto r = stmt->bind_all(values); !r.ok()) fail(r.error());
        if (auto r = stmt->run(); !r.ok()) fail(r.error());
    }
    if (!exec_sql(db, "COMMIT").ok()) fail("commit");
}

// Steps every row and reads every column by its storage class.
void bare_query(sqlite3* db, const std::string& sql, const SqlValues& values) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) fail(stmt.error());
    if (auto r = stmt->bind_all(values); !r.ok()) fail(r.error());
    sqlite3_stmt* s = stmt->get();
    size_t sink = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        int n = sqlite3_column_count(s);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER: sink += static_cast<size_t>(sqlite3_column_int64(s, c)); break;
                case SQLITE_FLOAT: sink += static_cast<size_t>(sqlite3_column_double(s, c)); break;
                case SQLITE_TEXT:
                    sink += reinterpret_cast<uintptr_t>(sqlite3_column_text(s, c)) & 1;
                    sink += static_cast<size_t>(sqlite3_column_bytes(s, c));
                    break;
                default: break;
            }
        }
    }
    if (sink == 42) std::puts("");
}

void line(const char* name, double value, const char* unit) { std::printf("%s: %.2f %s\n", name, value, unit); }

}  // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "hm-library-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) fail("mkdtemp");

    auto state = std::make_shared<CoreState>();
    state->paths.root = root;
    state->paths.data_dir = root + "/data";
    state->paths.db_path = root + "/data/hollowmere.db";
    state->paths.settings_path = root + "/settings.json";
    auto db = open_library_db(state->paths.db_path);
    if (!db.ok()) fail(db.error());
    state->db = db.value();

    auto build_start = std::chrono::steady_clock::now();
    build_library(state->db);
    double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count();
    line("library_build_100k_sounds", build_s, "s");

    sqlite3* bare = nullptr;
    if (sqlite3_open_v2(state->paths.db_path.c_str(), &bare, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("open bare connection");

    auto route = [&](const char* method, std::vector<std::string> segments, QueryMap query) {
        return [=, &state] {
            auto r = dispatch_api(state, method, segments, query, nullptr);
            if (!r.ok() || r->status != 200) fail("route failed: " + (r.ok() ? r->body.dump() : r.error()));
            return r;
        };
    };

    struct ListCase {
        const char* name;
        QueryMap query;
        std::string from;
        SqlValues values;
        std::string select;
        std::string order;
    };
    const std::vector<ListCase> cases = {
        {"sounds_default_sort", {{"limit", "5000"}}, " FROM sounds WHERE 1=1", {}, "SELECT *",
         " ORDER BY created_at DESC, id DESC"},
        {"sounds_search_one_word", {{"limit", "5000"}, {"search", "whoosh"}},
         " FROM sounds s INNER JOIN sounds_fts fts ON fts.rowid = s.id WHERE sounds_fts MATCH ?",
         {std::string("\"whoosh\"*")}, "SELECT s.*", " ORDER BY s.created_at DESC, s.id DESC"},
        {"sounds_category_filter", {{"limit", "5000"}, {"category", "Foley"}}, " FROM sounds WHERE 1=1 AND category = ?",
         {std::string("Foley")}, "SELECT *", " ORDER BY created_at DESC, id DESC"},
    };
    for (const auto& c : cases) {
        RouteTimes api = median_route_ms(route("GET", {"sounds"}, c.query));
        SqlValues list_values = c.values;
        list_values.push_back(int64_t{5000});
        list_values.push_back(int64_t{0});
        std::string list_sql = c.select + c.from + c.order + " LIMIT ? OFFSET ?";
        double list_only = median_ms([&] { bare_query(bare, list_sql, list_values); });
        double both = median_ms([&] {
            bare_query(bare, list_sql, list_values);
            bare_query(bare, "SELECT COUNT(*) as count" + c.from, c.values);
        });
        std::string n = c.name;
        line((n + "_api").c_str(), api.answer_ms, "ms");
        line((n + "_bare_list_and_count").c_str(), both, "ms");
        line((n + "_bare_list_only").c_str(), list_only, "ms");
        line((n + "_ratio").c_str(), api.answer_ms / both, "x");
        line((n + "_reply_free").c_str(), api.free_ms, "ms");
    }

    double categories = median_route_ms(route("GET", {"categories"}, {})).answer_ms;
    double categories_bare = median_ms(
        [&] { bare_query(bare, "SELECT category, COUNT(*) as count FROM sounds GROUP BY category", {}); });
    line("categories_api", categories, "ms");
    line("categories_bare", categories_bare, "ms");
    line("categories_ratio", categories / categories_bare, "x");

    double smart = median_route_ms(route("GET", {"smart-collections"}, {})).answer_ms;
    double smart_bare = median_ms([&] {
        for (const auto& entry : smart_collections()) {
            std::string q = std::string(entry.query).substr(13);
            q = q.substr(0, q.find(" ORDER BY"));
            bare_query(bare, "SELECT COUNT(*) as count FROM" + q, {});
        }
    });
    line("smart_collections_api", smart, "ms");
    line("smart_collections_bare", smart_bare, "ms");
    line("smart_collections_ratio", smart / smart_bare, "x");

    // Not part of the schema: what an index on created_at would give the
    // default sort, which otherwise sorts every row of the library.
    if (!exec_sql(state->db, "CREATE INDEX bench_created ON sounds(created_at)").ok()) fail("create index");
    {
        const auto& c = cases[0];
        SqlValues list_values{int64_t{5000}, int64_t{0}};
        std::string list_sql = c.select + c.from + c.order + " LIMIT ? OFFSET ?";
        RouteTimes api = median_route_ms(route("GET", {"sounds"}, c.query));
        double both = median_ms([&] {
            bare_query(bare, list_sql, list_values);
            bare_query(bare, "SELECT COUNT(*) as count" + c.from, c.values);
        });
        line("sounds_default_sort_with_created_at_index_api", api.answer_ms, "ms");
        line("sounds_default_sort_with_created_at_index_bare_list_and_count", both, "ms");
        line("sounds_default_sort_with_created_at_index_ratio", api.answer_ms / both, "x");
        line("sounds_default_sort_with_created_at_index_reply_free", api.free_ms, "ms");
    }

    sqlite3_close(bare);
    sqlite3_close(state->db);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
