// The sound list reads its pages by faster plans than its list statement
// (ids first, the date index walked for searches with many matches, the
// index of terms looked up for few). On a library with many equal dates,
// every list must still be exactly what the list and count statements give
// when run as they stand, also while another program writes the library.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "core/db/sort_keys.h"
#include "core/db/sound_record.h"
#include "core_fixture.h"

using namespace hm::core;
using namespace hm::core::testing;

namespace {

class SoundListPlans : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        const char* words[] = {"door", "metal", "wood", "rain", "hit", "whoosh", "glass", "boom"};
        const char* rare[] = {"zither", "quokka", "yodel"};
        const char* categories[] = {"Foley", "Ambience", "Cinematic", "Transitions", "Odd"};
        std::mt19937 rng(3);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        ASSERT_TRUE(exec_sql(state->db, "BEGIN").ok());
        for (int i = 0; i < 2500; ++i) {
            std::string name = std::string(words[pick(8)]) + " " + words[pick(8)];
            if (pick(100) == 0) name += std::string(" ") + rare[pick(3)];
            // Forty sounds a second, as imports give them, and seconds out of order.
            char stamp[32];
            int second = (i / 40 * 7919) % 400;
            std::snprintf(stamp, sizeof stamp, "2024-01-01 %02d:%02d:%02d", second / 3600, second / 60 % 60,
                          second % 60);
            int played = pick(3) == 0 ? pick(5) : 0;
            SqlValues v{name,
                        std::string("f").append(std::to_string(i)).append(".mp3"),
                        "/l/f" + std::to_string(i) + ".mp3",
                        std::string(categories[pick(5)]),
                        "[\"" + std::string(words[pick(8)]) + "\"]",
                        pick(6000) / 100.0,
                        int64_t(pick(2) == 0),
                        int64_t(played),
                        played ? SqlValue(std::string(stamp)) : SqlValue(nullptr),
                        std::string(stamp)};
            ASSERT_TRUE(
                execute(
                    state->db,
                    "INSERT INTO sounds (name, filename, filepath, category, tags, duration, is_favorite, "
                    "times_played, last_played_at, created_at, updated_at, waveform_data) VALUES "
                    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?10, '[0.5]')",
                    v)
                    .ok());
        }
        ASSERT_TRUE(exec_sql(state->db, "COMMIT").ok());
    }

    // The answer as the list and count statements give it, run as they stand.
    Json reference(const QueryMap& query) {
        SoundListQuery q = sound_list_query(query);
        if (q.empty_answer) return Json{{"sounds", Json::array()}, {"total", 0}};
        auto rows = query_sounds(state->db, q.list_sql, q.list_values);
        EXPECT_TRUE(rows.ok()) << rows.error();
        auto count = query_rows(state->db, q.count_sql, q.count_values);
        EXPECT_TRUE(count.ok());
        int64_t total = count.value()[0]["count"].get<int64_t>();
        Json sounds = Json::array();
        for (auto& r : rows.value()) sounds.push_back(std::move(r));
        if (total == 0) total = int64_t(sounds.size());
        return Json{{"sounds", std::move(sounds)}, {"total", total}};
    }
};

// Another program writing the library (tests/core/writer): `first`, then
// `second`, then `first` again..., one commit each, about a millisecond
// apart, until it is stopped.
class OtherWriter {
public:
    OtherWriter(const std::string& db_path, const std::string& first, const std::string& second) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> args = {HM_LIBRARY_WRITER, db_path, first, second};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, HM_LIBRARY_WRITER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        stop_ = input[1];
        told_ = output[0];
    }
    ~OtherWriter() { stop(); }

    // Returns once the first commit is made; false when none could be.
    bool started() { return pid_ > 0 && line() == "started"; }

    // Stops it and gives what it says last: how many commits it made, or
    // why one failed. The library is left as it was.
    std::string stop() {
        if (stop_ >= 0) ::close(std::exchange(stop_, -1));
        std::string last = pid_ > 0 ? line() : "not started";
        if (told_ >= 0) ::close(std::exchange(told_, -1));
        if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
        return last;
    }

private:
    std::string line() {
        std::string text;
        char c = 0;
        while (::read(told_, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int told_ = -1;
};

}  // namespace

TEST_F(SoundListPlans, EveryPlanGivesTheStatementsAnswer) {
    const std::vector<QueryMap> queries = {
        {{"limit", "5000"}},
        {{"limit", "50"}, {"offset", "120"}},
        {{"sort", "date_asc"}, {"limit", "300"}},
        {{"category", "Foley"}, {"limit", "5000"}},
        {{"category", "Foley"}, {"sort", "date_asc"}, {"limit", "40"}, {"offset", "7"}},
        {{"favorites", "true"}, {"limit", "5000"}},
        {{"recent", "true"}, {"limit", "5000"}},
        {{"recent", "true"}, {"sort", "date_asc"}, {"search", "door"}},
        // Many matches (the date index is walked) and few (the terms are looked up).
        {{"search", "door"}, {"limit", "5000"}},
        {{"search", "d"}, {"limit", "100"}, {"offset", "30"}},
        // More matches than are read before the parts (a range of ids each).
        {{"search", "w"}, {"limit", "5000"}},
        // One letter with filters: the walk counts its matches itself.
        {{"search", "w"}, {"favorites", "true"}, {"limit", "30"}, {"offset", "10"}},
        {{"search", "m"}, {"category", "Foley"}, {"limit", "5000"}},
        {{"search", "zither"}, {"limit", "5000"}},
        {{"search", "quokka"}, {"sort", "date_asc"}},
        {{"search", "yodel"}, {"category", "Foley"}},
        {{"search", "metal door"}, {"category", "Foley"}, {"limit", "5000"}},
        {{"search", "wood"}, {"category", "Odd"}, {"sort", "date_asc"}, {"limit", "20"}, {"offset", "3"}},
        {{"search", "rain"}, {"favorites", "true"}, {"duration", "5_15s"}, {"limit", "5000"}},
        {{"search", "glass"}, {"tags", "hit,boom"}, {"limit", "5000"}},
        {{"search", "boom"}, {"limit", "10"}, {"offset", "100000"}},
        {{"search", "boom"}, {"limit", "0"}},
        {{"search", "nothingmatches"}},
        {{"search", "hit"}, {"sort", "name_asc"}, {"category", "Foley"}},
    };
    for (const auto& query : queries) {
        std::string where = Json(query).dump();
        ApiResponse answer = list_sounds(*state, query);
        ASSERT_EQ(answer.status, 200) << where;
        Json expected = reference(query);
        EXPECT_EQ(answer.body["total"], expected["total"]) << where;
        EXPECT_EQ(dump_compact(answer.body), dump_compact(expected)) << where;
    }
}

TEST_F(SoundListPlans, RemovedSoundsLeaveEveryPlan) {
    ASSERT_TRUE(exec_sql(state->db, "DELETE FROM sounds WHERE id % 3 = 0").ok());
    for (const QueryMap& query : std::vector<QueryMap>{
             {{"search", "door"}, {"limit", "5000"}}, {{"search", "zither"}}, {{"limit", "5000"}}}) {
        ApiResponse answer = list_sounds(*state, query);
        EXPECT_EQ(dump_compact(answer.body), dump_compact(reference(query))) << Json(query).dump();
    }
}

TEST_F(SoundListPlans, FarApartIdsLeaveEveryPlan) {
    // A sound far below the others: the matches the walk keeps are then
    // looked up by search instead of a bit per id.
    ASSERT_TRUE(
        execute(
            state->db,
            "INSERT INTO sounds (id, name, filename, filepath, category, created_at, updated_at) "
            "VALUES (-1000000000000, 'door far', 'far.mp3', '/l/far.mp3', 'Foley', '2024-01-01 00:03:00', "
            "'2024-01-01 00:03:00')",
            {})
            .ok());
    for (const QueryMap& query : std::vector<QueryMap>{{{"search", "door"}, {"limit", "5000"}},
                                                       {{"search", "d"}, {"limit", "30"}, {"offset", "5"}},
                                                       {{"search", "door"}, {"category", "Foley"}}}) {
        ApiResponse answer = list_sounds(*state, query);
        EXPECT_EQ(dump_compact(answer.body), dump_compact(reference(query))) << Json(query).dump();
    }
}

TEST_F(SoundListPlans, ASearchFollowsEveryChangeToTheLibrarySinceTheLastOne) {
    const std::vector<QueryMap> queries = {
        {{"search", "door"}, {"limit", "5000"}},
        {{"search", "d"}, {"sort", "date_asc"}, {"limit", "100"}, {"offset", "30"}},
        {{"search", "w"}, {"limit", "40"}},
        // The other orders, whose places are read again a list after a change.
        {{"search", "door"}, {"sort", "name_asc"}, {"limit", "100"}},
        {{"search", "door"}, {"sort", "duration_desc"}, {"limit", "100"}, {"offset", "20"}},
        {{"search", "w"}, {"sort", "most_played"}, {"limit", "300"}}};
    auto lists_match = [&](const std::string& after) {
        for (const auto& query : queries) {
            ApiResponse answer = list_sounds(*state, query);
            ASSERT_EQ(answer.status, 200);
            EXPECT_EQ(dump_compact(answer.body), dump_compact(reference(query)))
                << after << " " << Json(query).dump();
        }
    };
    lists_match("before any change");
    // Each change moves, adds or removes a sound the searches above show,
    // or changes only what they show of it.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"a new sound, the newest",
         "INSERT INTO sounds (name, filename, filepath, category, created_at, updated_at) VALUES "
         "('door wood new', 'n.mp3', '/l/n.mp3', 'Foley', '2025-01-01 00:00:00', '2025-01-01 00:00:00')"},
        {"new sounds of one second, as an import adds them",
         "INSERT INTO sounds (name, filename, filepath, category, created_at, updated_at) VALUES "
         "('door one', 'o1.mp3', '/l/o1.mp3', 'Foley', '2025-01-01 00:00:05', '2025-01-01 00:00:05'), "
         "('door two', 'o2.mp3', '/l/o2.mp3', 'Foley', '2025-01-01 00:00:05', '2025-01-01 00:00:05')"},
        {"a new sound dated among the others",
         "INSERT INTO sounds (name, filename, filepath, category, created_at, updated_at) VALUES "
         "('door back', 'b.mp3', '/l/b.mp3', 'Foley', '2024-01-01 00:02:00', '2024-01-01 00:02:00')"},
        {"a new sound taken back, and its id given to the next",
         "BEGIN; INSERT INTO sounds (name, filename, filepath, category, created_at, updated_at) VALUES "
         "('door gone', 'g.mp3', '/l/g.mp3', 'Foley', '2025-03-01 00:00:00', '2025-03-01 00:00:00'); "
         "ROLLBACK; "
         "INSERT INTO sounds (name, filename, filepath, category, created_at, updated_at) VALUES "
         "('door again', 'a.mp3', '/l/a.mp3', 'Foley', '2025-04-01 00:00:00', '2025-04-01 00:00:00')"},
        {"an old sound made the newest", "UPDATE sounds SET created_at = '2025-02-01 00:00:00' WHERE id = 7"},
        {"the oldest made older still",
         "UPDATE sounds SET created_at = '2023-01-01 00:00:00' WHERE id = (SELECT id FROM sounds ORDER BY "
         "created_at DESC, id DESC LIMIT 1 OFFSET 3)"},
        {"a sound given another id", "UPDATE sounds SET id = 2600 WHERE id = 11"},
        {"sounds removed", "DELETE FROM sounds WHERE id % 5 = 1"},
        {"a play and a new name",
         "UPDATE sounds SET times_played = times_played + 1, name = 'door renamed' WHERE id = 2"},
        {"plays", "UPDATE sounds SET times_played = times_played + 2 WHERE id % 9 = 4"},
        {"a name first", "UPDATE sounds SET name = 'door aaa' WHERE id = 40"},
        {"a length longest", "UPDATE sounds SET duration = 999 WHERE id = 16"},
        {"an equal date given again", "UPDATE sounds SET created_at = created_at WHERE id = 3"},
    };
    for (const auto& [what, sql] : changes) {
        ASSERT_TRUE(exec_sql(state->db, sql.c_str()).ok()) << what;
        ASSERT_NO_FATAL_FAILURE(lists_match(what));
        ASSERT_NO_FATAL_FAILURE(lists_match(what + ", listed again"));
    }
    // A change through another connection, as a sweep or an upgrade makes.
    auto other = open_library_db(state->paths.db_path);
    ASSERT_TRUE(other.ok()) << other.error();
    const int written =
        sqlite3_exec(other.value(),
                     "INSERT INTO sounds (name, filename, filepath, category, created_at, "
                     "updated_at) VALUES ('door elsewhere', 'e.mp3', '/l/e.mp3', 'Foley', "
                     "'2026-01-01 00:00:00', '2026-01-01 00:00:00'); UPDATE sounds SET created_at "
                     "= '2022-01-01 00:00:00' WHERE id = 13",
                     nullptr, nullptr, nullptr);
    sqlite3_close(other.value());
    ASSERT_EQ(written, SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(lists_match("changes through another connection"));
    ASSERT_NO_FATAL_FAILURE(lists_match("changes through another connection, listed again"));
}

// Every list is one view of the library, however it is read (a long page
// and the matches of a search of one letter are read in parts on
// connections of their own): the statements' answer as of one commit,
// whatever another program commits meanwhile.
TEST_F(SoundListPlans, AListIsOneViewOfTheLibraryWhileAnotherProgramWrites) {
    // The newest sound, which both lists show, added and taken away.
    const char* add =
        "INSERT INTO sounds (id, name, filename, filepath, category, created_at, updated_at) VALUES "
        "(9000, 'wood passing', 'p.mp3', '/l/p.mp3', 'Foley', '2030-01-01 00:00:00', '2030-01-01 00:00:00')";
    const char* take = "DELETE FROM sounds WHERE id = 9000";
    const std::vector<QueryMap> queries = {{{"limit", "5000"}}, {{"search", "w"}, {"limit", "5000"}}};
    using Answer = std::pair<std::vector<int64_t>, int64_t>;  // the ids, the total
    auto as_answer = [](const Json& list) {
        Answer a{{}, list["total"].get<int64_t>()};
        for (const auto& s : list["sounds"]) a.first.push_back(s["id"].get<int64_t>());
        return a;
    };
    auto listed = [&](const QueryMap& query) {
        auto records = list_sound_records(*state, query);
        EXPECT_TRUE(records.ok()) << records.error();
        Answer a{{}, records.ok() ? records->total : -1};
        if (records.ok())
            for (const Sound& s : records->sounds) a.first.push_back(s.id);
        return a;
    };
    // Each list's two answers: without the sound, and with it.
    std::vector<std::pair<Answer, Answer>> answers;
    for (const auto& query : queries) {
        Answer without = as_answer(reference(query));
        sql(add);
        answers.emplace_back(without, as_answer(reference(query)));
        sql(take);
        ASSERT_NE(answers.back().first, answers.back().second);
        // The first lists also open the connections the parts are read on.
        EXPECT_EQ(listed(query), without) << Json(query).dump();
    }

    OtherWriter writer(state->paths.db_path, add, take);
    ASSERT_TRUE(writer.started());
    constexpr int kRounds = 50;
    int torn = 0;
    std::string first_torn;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < queries.size(); ++i) {
            Answer got = listed(queries[i]);
            if (got == answers[i].first || got == answers[i].second) continue;
            if (++torn == 1)
                first_torn = Json(queries[i]).dump() + ": " + std::to_string(got.first.size()) +
                             " sounds of " + std::to_string(got.second);
        }
    }
    const std::string said = writer.stop();
    // It wrote all along: more often than the lists were read.
    EXPECT_GT(std::atoll(said.c_str()), kRounds * int64_t(queries.size())) << said;
    EXPECT_EQ(torn, 0) << "first: " << first_torn;
}

// Orders that leave ties (a name, a length, a play count) read their page's
// ids and then its rows in parts; every list the library page asks for must
// still come out as its statement gives it, ties in the statement's order,
// and each of the page's own lists must come in order from an index rather
// than a sort of every row.
TEST_F(SoundListPlans, EveryOrderGivesItsStatementsAnswerTiesIncluded) {
    // Runs of equal lengths, names and play counts, some favourites, some
    // played, half of them in a collection.
    ASSERT_TRUE(exec_sql(state->db,
                         "UPDATE sounds SET duration = (id % 7) * 1.5, times_played = id % 4, "
                         "last_played_at = CASE WHEN id % 4 > 0 THEN created_at END, "
                         "name = CASE WHEN id % 3 = 0 THEN 'Same Name' ELSE name END;"
                         "INSERT INTO collections (name) VALUES ('Picked');"
                         "INSERT INTO collection_sounds (collection_id, sound_id) "
                         "SELECT 1, id FROM sounds WHERE id % 2 = 0;")
                    .ok());
    // A connection's first list is read in one; the rest in parts.
    ASSERT_EQ(list_sounds(*state, {{"limit", "5000"}}).status, 200);

    const std::vector<QueryMap> views = {{},
                                         {{"favorites", "true"}},
                                         {{"recent", "true"}},
                                         {{"category", "Foley"}},
                                         {{"collection", "1"}},
                                         {{"search", "door"}},
                                         {{"search", "w"}},
                                         {{"search", "w"}, {"favorites", "true"}}};
    for (const auto& key : kSortKeys) {
        for (const auto& view : views) {
            // Pages long enough to be read in parts, the second after a tie.
            for (const char* offset : {"0", "601"}) {
                QueryMap query = view;
                query["sort"] = std::string(key.key);
                query["limit"] = "700";
                query["offset"] = offset;
                std::string where = Json(query).dump();
                ApiResponse answer = list_sounds(*state, query);
                ASSERT_EQ(answer.status, 200) << where;
                EXPECT_EQ(dump_compact(answer.body), dump_compact(reference(query))) << where;
            }
        }
    }

    // The page's own lists: every sort order, and the favourites, the
    // recent plays and a category newest first.
    std::vector<QueryMap> indexed;
    for (const auto& key : kSortKeys) indexed.push_back({{"sort", std::string(key.key)}});
    indexed.push_back({{"favorites", "true"}});
    indexed.push_back({{"recent", "true"}});
    indexed.push_back({{"recent", "true"}, {"sort", "date_asc"}});
    indexed.push_back({{"category", "Foley"}});
    for (const auto& query : indexed) {
        SoundListQuery q = sound_list_query(query);
        auto plan = query_rows(state->db, "EXPLAIN QUERY PLAN " + q.list_sql, q.list_values);
        ASSERT_TRUE(plan.ok()) << plan.error();
        for (const auto& step : plan.value())
            EXPECT_EQ(step["detail"].get<std::string>().find("TEMP B-TREE"), std::string::npos)
                << Json(query).dump() << ": " << step["detail"];
    }
    // In a search the index of terms leads, whatever other index a filter
    // has: led by one of those, the statement would ask the index of terms
    // once for every sound the filter passes.
    for (const QueryMap& query : std::vector<QueryMap>{{{"search", "door"}, {"favorites", "true"}},
                                                       {{"search", "door"}, {"recent", "true"}},
                                                       {{"search", "door"}, {"duration", "under_1s"}},
                                                       {{"search", "door"}, {"category", "Foley"}}}) {
        SoundListQuery q = sound_list_query(query);
        auto plan = query_rows(state->db, "EXPLAIN QUERY PLAN " + q.list_sql, q.list_values);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_NE(plan->at(0)["detail"].get<std::string>().find("VIRTUAL TABLE"), std::string::npos)
            << Json(query).dump() << ": " << plan->at(0)["detail"];
    }
}
