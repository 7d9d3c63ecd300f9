// The library's list cases on a library of 100,000 sounds (and of 1,000,000
// with HM_BENCH_MILLION=1, which takes some minutes to build): each through
// the route (its JSON answer) and through the in-process bridge (records
// read straight from the rows), beside the same SQL run directly on the same
// database file; a search keystroke until the App has applied its list; the
// categories and the smart collections. The library is the bench's own
// (bench/helpers/bench_library.h).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/pages.h"
#include "app/shell/request_pool.h"
#include "bench/helpers/bench_library.h"
#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/db/library.h"
#include "core/db/sort_keys.h"

using namespace hm::core;
using Clock = std::chrono::steady_clock;

namespace {

using hm::bench::build_library;
using hm::bench::make_vocabulary;
constexpr int kRuns = 9;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double median_ms(const std::function<void()>& body, int runs = kRuns) {
    body();  // warm the page cache and the statement paths
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(ms_between(start, Clock::now()));
    }
    return median(times);
}

// Median time until an answer is ready; the answer is freed outside the
// timed part (the App never frees a replaced list on the way to the next:
// it lends its records to the next list). Each answer here is read into
// fresh records, the dearer case.
template <typename F>
double median_answer_ms(F body, int runs = kRuns) {
    (void)body();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto answer = std::make_unique<decltype(body())>(body());
        times.push_back(ms_between(start, Clock::now()));
        answer.reset();
    }
    return median(times);
}

void fail(const std::string& what) {
    std::fprintf(stderr, "library_bench: %s\n", what.c_str());
    std::exit(1);
}

// HM_BENCH_ONLY=<text> runs only the parts whose names hold that text.
bool wanted(const std::string& name) {
    const char* only = std::getenv("HM_BENCH_ONLY");
    return !only || name.find(only) != std::string::npos;
}

// From the App's request for its current list until it has applied the
// answer, as the window meets it.
double reload_until_applied_ms(hm::app::App& app, hm::app::ReplyChannel& channel) {
    auto start = Clock::now();
    hm::app::reload_sounds(app);
    while (app.library.list_loading) {
        auto reply = channel.receive_for(30);
        if (!reply) fail("no list reply");
        hm::app::handle_response(app, std::move(*reply));
    }
    return ms_between(start, Clock::now());
}

void line(const std::string& name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name.c_str(), value, unit);
}

void bound_line(const std::string& name, double value, const char* unit, double bound) {
    std::printf("%s: %.2f %s (bound %g %s, %s)\n", name.c_str(), value, unit, bound, unit,
                value <= bound ? "met" : "MISSED");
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
                case SQLITE_INTEGER:
                    sink += static_cast<size_t>(sqlite3_column_int64(s, c));
                    break;
                case SQLITE_FLOAT:
                    sink += static_cast<size_t>(sqlite3_column_double(s, c));
                    break;
                case SQLITE_TEXT:
                    sink += reinterpret_cast<uintptr_t>(sqlite3_column_text(s, c)) & 1;
                    sink += static_cast<size_t>(sqlite3_column_bytes(s, c));
                    break;
                default:
                    break;
            }
        }
    }
    if (sink == 42) std::puts("");
}

// The SQL of a list as the route's statements have it, without the route:
// the page and its count.
void bare_list(sqlite3* db, const QueryMap& query) {
    SoundListQuery q = sound_list_query(query);
    if (q.empty_answer) return;
    bare_query(db, q.list_sql, q.list_values);
    bare_query(db, q.count_sql, q.count_values);
}

// How many sounds a list has, for the report.
int64_t list_total(sqlite3* db, const QueryMap& query) {
    SoundListQuery q = sound_list_query(query);
    if (q.empty_answer) return 0;
    auto stmt = Statement::prepare(db, q.count_sql);
    if (!stmt.ok() || !stmt->bind_all(q.count_values).ok()) fail("count");
    if (sqlite3_step(stmt->get()) != SQLITE_ROW) fail("count");
    return sqlite3_column_int64(stmt->get(), 0);
}

// ---------------------------------------------------------------- one library size

// The toolbar's sort keys.
std::vector<std::string> sort_keys() {
    std::vector<std::string> keys;
    for (const auto& entry : kSortKeys) keys.emplace_back(entry.key);
    return keys;
}

void bench_library(int count, const char* tag, double keystroke_bound) {
    // HM_BENCH_LIBRARY_DIR keeps the library in that folder and reuses it
    // on the next run, to look at one change after another.
    bool keep = false;
    std::string root = hm::bench::bench_library_root(tag, keep);
    bool reuse = keep && std::filesystem::exists(root + "/data/hollowmere.db");

    auto state = std::make_shared<CoreState>();
    state->paths.root = root;
    state->paths.data_dir = root + "/data";
    state->paths.db_path = root + "/data/hollowmere.db";
    state->paths.settings_path = root + "/settings.json";
    auto open_start = Clock::now();
    auto db = open_library_db(state->paths.db_path);
    if (!db.ok()) fail(db.error());
    state->db = db.value();
    const double open_ms = ms_between(open_start, Clock::now());
    // A library made before the index of terms had its prefixes, before the
    // categories' totals or before the indexes of its orders, is upgraded
    // once, beside the first lists, on a thread of its own; the figures are
    // those of the library after.
    auto upgrade_start = Clock::now();
    wait_for_library_upgrades();
    if (reuse) {
        line(std::string("library_open_") + tag, open_ms, "ms");
        line(std::string("library_upgrade_after_open_") + tag, ms_between(upgrade_start, Clock::now()) / 1000,
             "s");
        std::error_code size_error;
        line(std::string("library_file_size_") + tag,
             double(std::filesystem::file_size(state->paths.db_path, size_error)) / 1e6, "MB");
    }

    const auto vocabulary = make_vocabulary(3000);
    if (!reuse) {
        auto build_start = Clock::now();
        build_library(state->db, count, vocabulary);
        line(std::string("library_build_") + tag, ms_between(build_start, Clock::now()) / 1000, "s");
    }

    sqlite3* bare = nullptr;
    if (sqlite3_open_v2(state->paths.db_path.c_str(), &bare, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail("open bare connection");
    tune_library_connection(bare);  // the same settings as the library's own
    const std::string prefix = std::string("list_") + tag + "_";

    // The list cases: the default sort, searches for a typical word, a very
    // common one and a first keystroke, a category, and one filtered further.
    struct ListCase {
        const char* name;
        QueryMap query;
    };
    const std::vector<ListCase> cases = {
        {"default_sort", {{"limit", "5000"}}},
        {"search_one_word", {{"limit", "5000"}, {"search", "thunder"}}},
        {"search_rare_word", {{"limit", "5000"}, {"search", vocabulary[1500]}}},
        {"search_common_word", {{"limit", "5000"}, {"search", "hit"}}},
        {"search_first_letter", {{"limit", "5000"}, {"search", "s"}}},
        {"search_two_words", {{"limit", "5000"}, {"search", "metal door"}}},
        {"category_filter", {{"limit", "5000"}, {"category", "Foley"}}},
        {"category_and_search", {{"limit", "5000"}, {"category", "Foley"}, {"search", "wood"}}},
        {"favorites", {{"limit", "5000"}, {"favorites", "true"}}},
    };
    for (const auto& c : cases) {
        std::string n = prefix + c.name;
        if (!wanted(n)) continue;
        QueryMap query = c.query;
        double route = median_answer_ms([&] {
            auto r = dispatch_api(state, "GET", {"sounds"}, query, nullptr);
            if (!r.ok() || r->status != 200) fail("route failed: " + (r.ok() ? r->body.dump() : r.error()));
            return r;
        });
        double bridge = median_answer_ms([&] {
            auto r = hm::app::sound_list_reply(state, {}, query);
            if (r.status != 200) fail("bridge failed: " + r.body.dump());
            return r;
        });
        double sql = median_ms([&] { bare_list(bare, query); });
        line(n + "_matches", double(list_total(bare, query)), "sounds");
        line(n + "_bare_sql", sql, "ms");
        line(n + "_route_json", route, "ms");
        line(n + "_bridge", bridge, "ms");
        // The default list is what every clearing of the search shows.
        bound_line(n + "_bridge_vs_bare_sql", bridge / sql, "x",
                   std::string(c.name) == "default_sort" ? 1.5 : 2);
        line(n + "_route_json_vs_bare_sql", route / sql, "x");
    }

    // Every list the library page asks for: each sort order of the toolbar,
    // the favourites, the recent plays and a category, alone and with a
    // search; from the request until the App has applied its list, beside
    // the bare SQL of its own statements and beside the newest-first list
    // of the same run.
    double newest_applied = 0;
    if (wanted(prefix + "view")) {
        hm::app::App app;
        auto channel = std::make_shared<hm::app::ReplyChannel>();
        app.backend = hm::app::BackendHandle{channel, channel, state, nullptr};
        auto applied = [&] { return reload_until_applied_ms(app, *channel); };
        // The query the App sends for its current view.
        auto app_query = [&] {
            hm::core::SoundQuery filter;
            filter.search = app.library.search_text;
            filter.category = app.category_filter;
            filter.sort = app.library.sort_key;
            filter.favorites = app.view.kind == hm::app::View::Kind::Favorites;
            filter.recent = app.view.kind == hm::app::View::Kind::Recent;
            QueryMap query;
            for (auto& [k, v] : hm::core::sound_query_pairs(filter)) query[k] = v;
            return query;
        };
        struct ViewCase {
            std::string name;
            std::string sort;
            hm::app::View::Kind view;
            std::string category;
        };
        std::vector<ViewCase> views;
        for (const auto& key : sort_keys())
            views.push_back({"sort_" + key, key, hm::app::View::Kind::All, ""});
        views.push_back({"favorites", "date_desc", hm::app::View::Kind::Favorites, ""});
        views.push_back({"recent", "date_desc", hm::app::View::Kind::Recent, ""});
        views.push_back({"category", "date_desc", hm::app::View::Kind::All, "Foley"});
        double worst = 0, worst_vs_newest = 0;
        for (const char* search : {"", "thunder"}) {
            for (const auto& v : views) {
                std::string n = prefix + "view_" + v.name + (*search ? "_search" : "");
                if (!wanted(n)) continue;
                app.library.sort_key = v.sort;
                app.view.kind = v.view;
                app.category_filter = v.category;
                app.library.search_text = search;
                // The change of view itself (the first search in an order
                // also reads that order's places), then the same list again.
                const double first = applied();
                std::vector<double> times;
                for (int i = 0; i < 5; ++i) times.push_back(applied());
                double m = median(times);
                const QueryMap query = app_query();
                double sql = median_ms([&] { bare_list(bare, query); }, 5);
                if (v.name == "sort_date_desc" && !*search) newest_applied = m;
                line(n + "_matches", double(list_total(bare, query)), "sounds");
                line(n + "_bare_sql", sql, "ms");
                line(n + "_first_list_applied", first, "ms");
                bound_line(n + "_to_list_applied", m, "ms", keystroke_bound);
                if (newest_applied > 0) bound_line(n + "_vs_newest", m / newest_applied, "x", 2);
                worst = std::max(worst, m);
                if (newest_applied > 0) worst_vs_newest = std::max(worst_vs_newest, m / newest_applied);
            }
        }
        bound_line(prefix + "view_to_list_applied_worst", worst, "ms", keystroke_bound);
        bound_line(prefix + "view_vs_newest_worst", worst_vs_newest, "x", 2);
    }

    if (wanted(prefix + "categories")) {
        auto categories = [&] {
            auto r = dispatch_api(state, "GET", {"categories"}, {}, nullptr);
            if (!r.ok()) fail(r.error());
            return r;
        };
        double api = median_answer_ms(categories);
        double sql = median_ms([&] {
            bare_query(bare, "SELECT category, COUNT(*) as count FROM sounds GROUP BY category", {});
        });
        line(prefix + "categories_route", api, "ms");
        line(prefix + "categories_bare_sql", sql, "ms");
        bound_line(prefix + "categories_vs_bare_sql", api / sql, "x", 2);
    }

    if (wanted(prefix + "smart")) {
        // The six counts, as the statements the route's answer names.
        double api = median_answer_ms([&] {
            auto r = dispatch_api(state, "GET", {"smart-collections"}, {}, nullptr);
            if (!r.ok()) fail(r.error());
            return r;
        });
        double sql = median_ms([&] {
            for (const auto& entry : smart_collections()) {
                std::string q = std::string(entry.query).substr(13);
                q = q.substr(0, q.find(" ORDER BY"));
                bare_query(bare, "SELECT COUNT(*) as count FROM" + q, {});
            }
        });
        bound_line(prefix + "smart_collections_route", api, "ms", keystroke_bound);
        line(prefix + "smart_collections_bare_sql", sql, "ms");
        bound_line(prefix + "smart_collections_vs_bare_sql", api / sql, "x", 2);
        if (newest_applied > 0)
            bound_line(prefix + "smart_collections_vs_newest", api / newest_applied, "x", 2);
        // One saved search with its sounds (no page of the program asks for
        // these; the route serves them). Three runs: they are long lists.
        for (const char* id : {"short", "popular", "cinematic"}) {
            std::string query_text;
            for (const auto& entry : smart_collections())
                if (entry.id == std::string(id)) query_text = entry.query;
            double one = median_answer_ms(
                [&] {
                    auto r = dispatch_api(state, "GET", {"smart-collections"}, {{"id", id}}, nullptr);
                    if (!r.ok()) fail(r.error());
                    return r;
                },
                3);
            double one_sql = median_ms([&] { bare_query(bare, query_text, {}); }, 3);
            line(prefix + "smart_" + id + "_route", one, "ms");
            line(prefix + "smart_" + id + "_bare_sql", one_sql, "ms");
            line(prefix + "smart_" + id + "_vs_bare_sql", one / one_sql, "x");
        }
    }

    if (wanted(prefix + "search_keystroke")) {
        // A search typed into the App letter by letter: from the keystroke's
        // request until the App has applied its list. The page's debounce
        // of the typing comes before this.
        hm::app::App app;
        auto channel = std::make_shared<hm::app::ReplyChannel>();
        app.backend = hm::app::BackendHandle{channel, channel, state, nullptr};
        auto keystroke = [&](const std::string& text) {
            app.library.search_text = text;
            return reload_until_applied_ms(app, *channel);
        };
        keystroke("");
        // Each keystroke beside the bare SQL of its own search (the clearing
        // beside the default list's).
        auto bare_search = [&](const std::string& text) {
            QueryMap query{{"limit", "5000"}, {"sort", "date_desc"}};
            if (!text.empty()) query["search"] = text;
            return median_ms([&] { bare_list(bare, query); }, 5);
        };
        const std::string typed = "footstep";
        double worst = 0, worst_ratio = 0;
        for (size_t len = 1; len <= typed.size(); ++len) {
            std::string text = typed.substr(0, len);
            std::vector<double> times;
            for (int i = 0; i < 5; ++i) {
                times.push_back(keystroke(text));
                keystroke("");
            }
            double m = median(times);
            double sql = bare_search(text);
            worst = std::max(worst, m);
            worst_ratio = std::max(worst_ratio, m / sql);
            line(prefix + "search_keystroke_" + text, m, "ms");
            line(prefix + "search_keystroke_" + text + "_bare_sql", sql, "ms");
            bound_line(prefix + "search_keystroke_" + text + "_vs_bare_sql", m / sql, "x", 2.5);
        }
        std::vector<double> clearing;
        for (int i = 0; i < 5; ++i) {
            keystroke(typed);
            clearing.push_back(keystroke(""));
        }
        double cleared = median(clearing), cleared_sql = bare_search("");
        line(prefix + "search_cleared", cleared, "ms");
        line(prefix + "search_cleared_bare_sql", cleared_sql, "ms");
        bound_line(prefix + "search_cleared_vs_bare_sql", cleared / cleared_sql, "x", 2.5);
        worst = std::max(worst, cleared);
        worst_ratio = std::max(worst_ratio, cleared / cleared_sql);
        bound_line(prefix + "search_keystroke_to_list_applied_worst", worst, "ms", keystroke_bound);
        bound_line(prefix + "search_keystroke_vs_bare_sql_worst", worst_ratio, "x", 2.5);
    }

    sqlite3_close(bare);
    sqlite3_close(state->db);
    state->db = nullptr;
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(root, ec);
}

}  // namespace

int main() {
    hm::app::keep_freed_memory();  // as the program does
    bench_library(100000, "100k", 25);
    if (const char* million = std::getenv("HM_BENCH_MILLION"); million && std::string(million) == "1")
        bench_library(1000000, "1m", 50);
    else
        std::printf("list_1m: skipped (HM_BENCH_MILLION=1 runs it)\n");
    std::fflush(stdout);
    std::_Exit(0);
}
