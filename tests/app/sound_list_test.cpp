// The sound list in both of its forms: the route's JSON answer, which must
// stay as it is byte for byte, and the records the request bridge reads
// straight from the rows, which must be the ones decoding that JSON gives.
#include <gtest/gtest.h>

#include <cstring>

#include "../core/core_fixture.h"
#include "app/shell/request_pool.h"
#include "core/db/sound_record.h"
#include "golden_sound_lists.inc"

using namespace hm::core;
using namespace hm::core::testing;
using hm::app::Sound;

namespace {

// Rows stored the way no import writes them but a database may still hold:
// peaks the fast reader refuses, numbers at the edges of their types, tags
// that are not a list of texts, invalid UTF-8, nulls and values of the
// wrong storage class.
const char* const kOddLibrary = R"SQL(
INSERT INTO collections (id, name, created_at) VALUES (1, 'Picks', '2024-01-01 00:00:00');
INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size,
  waveform_data, youtube_url, youtube_title, youtube_channel, times_played, last_played_at, is_favorite,
  created_at, updated_at) VALUES
 ('Door Slam', 'a.mp3', '/l/a.mp3', 'Foley', 'Props', '["door","wood"]', 'A heavy door', 1.5, 2048,
  '[0,0.5,1,0.25]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:01', '2024-01-01 00:00:01'),
 ('Huge Peak', 'b.mp3', '/l/b.mp3', 'Foley', NULL, '["door"]', NULL, 0.0, 0,
  '[1e400]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:02', '2024-01-01 00:00:02'),
 ('Spaced Peaks', 'c.mp3', '/l/c.mp3', 'Cinematic', NULL, '["a\"b","\u00e9", "x"]', NULL, 31, 10,
  ' [ 0.1 , 2 , -3 ] ', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:03', '2024-01-01 00:00:03'),
 ('Edge Numbers', 'd.mp3', '/l/d.mp3', 'Transitions', NULL, '[]', NULL, 0.5, 10,
  '[18446744073709551615,-9223372036854775808,1.0000000000000002,3.4e38,1e-50,-0,-0.0,0.30000000000000004,123456789012345678,9999999999999999999,-999999999999999999,0.000000000000000000001,1234567890.12345,0.1234567890123456]',
  NULL, NULL, NULL, 2, '2024-02-01 00:00:00', 1, '2024-01-01 00:00:04', '2024-01-01 00:00:04'),
 ('Text Peaks', 'e.mp3', '/l/e.mp3', 'Foley', NULL, 'not json', NULL, 1, 10,
  '"text"', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:05', '2024-01-01 00:00:05'),
 ('Object Tags', 'f.mp3', '/l/f.mp3', 'Foley', NULL, '{"a":1}', NULL, 1, 10,
  '[1,]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:06', '2024-01-01 00:00:06'),
 (CAST(X'446F6F72FF20E282' AS TEXT), 'g.mp3', '/l/g.mp3', 'Foley', CAST(X'C3' AS TEXT),
  CAST(X'5B22C3A9FF225D' AS TEXT), CAST(X'80616263' AS TEXT), 1, 10,
  '[0.1]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:07', '2024-01-01 00:00:07'),
 ('Null Duration', 'h.mp3', '/l/h.mp3', 'Foley', NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:08', '2024-01-01 00:00:08'),
 ('Negative Zero', 'i.mp3', '/l/i.mp3', 'Ambience', NULL, '["rain"]', NULL, -0.0, 12.5,
  '[0.2,0.4]', 'https://example.com/v', 'Rain video', 'Channel', 3.0, '2024-03-01 00:00:00', 2,
  '2024-01-01 00:00:09', '2024-01-01 00:00:09'),
 ('Infinite', 'j.mp3', '/l/j.mp3', 'Foley', NULL, '[]', NULL, 1e999, 10,
  '[0.3]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:10', '2024-01-01 00:00:10'),
 ('Blob Columns', 'k.mp3', '/l/k.mp3', 'Foley', NULL, X'5B5D', NULL, 1, 10,
  X'5B302E355D', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:11', '2024-01-01 00:00:11'),
 ('Empty Peaks', 'l.mp3', '/l/l.mp3', 'Cinematic', NULL, '[]', 'door', 45, 10,
  '[]', NULL, NULL, NULL, 0, NULL, 1, '2024-01-01 00:00:12', '2024-01-01 00:00:12'),
 ('No Created', 'm.mp3', '/l/m.mp3', 'Foley', NULL, '[]', NULL, 1, 10,
  '', NULL, NULL, NULL, 0, NULL, 0, NULL, '2024-01-01 00:00:13'),
 ('Worded Plays', 'n.mp3', '/l/n.mp3', 'Foley', NULL, '[]', NULL, 1, 10,
  '[0.1]', NULL, NULL, NULL, 'seven', NULL, 0, '2024-01-01 00:00:14', '2024-01-01 00:00:14'),
 (X'00', 'o.mp3', '/l/o.mp3', 'Foley', NULL, '[]', NULL, 1, 10,
  '[0.1]', NULL, NULL, NULL, 0, NULL, 0, '2024-01-01 00:00:15', '2024-01-01 00:00:15'),
 ('Fraction Plays', 'p.mp3', '/l/p.mp3', 'Foley', NULL, '["door" , "x"]', NULL, 1.75, 99999999999,
  '[0.1,1E2,5e-1]', NULL, NULL, NULL, 2.5, NULL, 0, '2024-01-01 00:00:16', '2024-01-01 00:00:16');
INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 1), (1, 3), (1, 9);
)SQL";

// Each case, its query and the answer's JSON as the route gave it before
// the list learnt its faster plans and its row reader (the inc file).
struct ListCase {
    const char* name;
    QueryMap query;
};

const std::vector<ListCase>& list_cases() {
    static const std::vector<ListCase> cases = {
        {"default", {}},
        {"limit_5000", {{"limit", "5000"}}},
        {"search", {{"search", "door"}, {"limit", "5000"}}},
        {"category", {{"category", "Foley"}, {"limit", "5000"}}},
        {"category_page", {{"category", "Foley"}, {"limit", "3"}, {"offset", "2"}}},
        {"tags", {{"tags", "door"}}},
        {"collection", {{"collection", "1"}}},
        {"collection_search", {{"collection", "1"}, {"search", "door"}}},
        {"name_sort", {{"sort", "name_asc"}}},
        {"duration_sort", {{"sort", "duration_desc"}, {"duration", "1_5s"}}},
        {"most_played", {{"sort", "most_played"}, {"favorites", "true"}}},
        {"recent", {{"recent", "true"}, {"sort", "date_asc"}}},
        {"search_and_category", {{"search", "door"}, {"category", "Foley"}}},
        {"no_terms", {{"search", "!!!"}}},
    };
    return cases;
}

class SoundListAnswers : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ASSERT_TRUE(exec_sql(state->db, kOddLibrary).ok());
    }
};

// Prints the answers in the inc file's form, to renew it on purpose.
void print_golden(const std::string& name, const std::string& dump) {
    if (!std::getenv("HM_PRINT_GOLDEN")) return;
    std::printf("    {\"%s\", R\"JSON(%s)JSON\"},\n", name.c_str(), dump.c_str());
}

const char* golden(const std::string& name) {
    for (const auto& [n, text] : kGoldenSoundLists)
        if (name == n) return text;
    return "";
}

}  // namespace

TEST_F(SoundListAnswers, JsonStaysByteForByte) {
    for (const auto& c : list_cases()) {
        ApiResponse r = call("GET", "/api/sounds", c.query);
        std::string dump = dump_compact(r.body);
        print_golden(c.name, dump);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(dump, golden(c.name)) << c.name;
    }
    for (const char* id : {"", "short", "long", "popular", "unplayed", "cinematic"}) {
        ApiResponse r = call("GET", "/api/smart-collections", {{"id", id}});
        std::string dump = dump_compact(r.body);
        std::string name = std::string("smart_") + id;
        print_golden(name, dump);
        EXPECT_EQ(dump, golden(name.c_str())) << name;
    }
}

namespace {

void expect_same_sound(const Sound& a, const Sound& b, const std::string& where) {
    EXPECT_EQ(a.id, b.id) << where;
    EXPECT_EQ(a.name, b.name) << where;
    EXPECT_EQ(a.filename, b.filename) << where;
    EXPECT_EQ(a.filepath, b.filepath) << where;
    EXPECT_EQ(a.category, b.category) << where;
    EXPECT_EQ(a.subcategory, b.subcategory) << where;
    EXPECT_EQ(a.tags, b.tags) << where;
    EXPECT_EQ(a.description, b.description) << where;
    // Bit for bit: -0.0 and 0.0 differ here.
    EXPECT_EQ(std::memcmp(&a.duration, &b.duration, sizeof(double)), 0) << where << " " << a.duration;
    EXPECT_EQ(std::memcmp(&a.file_size, &b.file_size, sizeof(double)), 0) << where << " " << a.file_size;
    ASSERT_EQ(a.waveform_data.has_value(), b.waveform_data.has_value()) << where;
    if (a.waveform_data) {
        ASSERT_EQ(a.waveform_data->size(), b.waveform_data->size()) << where;
        // Bit for bit as well; an empty list has no data to compare.
        if (!a.waveform_data->empty()) {
            EXPECT_EQ(std::memcmp(a.waveform_data->data(), b.waveform_data->data(),
                                  a.waveform_data->size() * sizeof(float)),
                      0)
                << where;
        }
    }
    EXPECT_EQ(a.youtube_url, b.youtube_url) << where;
    EXPECT_EQ(a.youtube_title, b.youtube_title) << where;
    EXPECT_EQ(a.youtube_channel, b.youtube_channel) << where;
    EXPECT_EQ(a.times_played, b.times_played) << where;
    EXPECT_EQ(a.last_played_at, b.last_played_at) << where;
    EXPECT_EQ(a.is_favorite, b.is_favorite) << where;
    EXPECT_EQ(a.created_at, b.created_at) << where;
    EXPECT_EQ(a.updated_at, b.updated_at) << where;
}

}  // namespace

TEST_F(SoundListAnswers, RowReaderGivesTheRecordsOfTheJson) {
    for (const auto& c : list_cases()) {
        ApiResponse json = call("GET", "/api/sounds", c.query);
        auto decoded = hm::core::read_sound_list(json.body);
        ASSERT_TRUE(decoded.has_value()) << c.name;

        hm::app::RouterReply fast = hm::app::sound_list_reply(state, {}, c.query);
        EXPECT_EQ(fast.status, json.status) << c.name;
        const auto& records = fast.as<hm::app::replies::SoundList>().sounds;
        EXPECT_EQ(fast.body, (Json{{"total", json.body["total"]}})) << c.name;
        ASSERT_EQ(records.size(), decoded->size()) << c.name;
        for (size_t i = 0; i < decoded->size(); ++i)
            expect_same_sound(records[i], (*decoded)[i], std::string(c.name) + " #" + std::to_string(i));
    }
}

TEST_F(SoundListAnswers, ListsReadOverAnEarlierListGiveTheSameRecords) {
    // A replaced list lends its records to the next: every case is read over
    // every case's list, so each field meets leftovers of other rows (peaks
    // where none are now, texts where nulls are, more tags, longer lists).
    std::vector<std::vector<Sound>> lists;
    for (const auto& c : list_cases()) {
        auto fresh = list_sound_records(*state, c.query);
        ASSERT_TRUE(fresh.ok()) << c.name;
        lists.push_back(std::move(fresh->sounds));
    }
    for (size_t i = 0; i < list_cases().size(); ++i) {
        for (size_t j = 0; j < lists.size(); ++j) {
            const auto& c = list_cases()[i];
            std::vector<Sound> storage = lists[j];
            const size_t lent = storage.size();
            auto read = list_sound_records(*state, c.query, std::move(storage));
            std::string where = std::string(c.name) + " over " + list_cases()[j].name;
            ASSERT_TRUE(read.ok()) << where;
            ASSERT_EQ(read->sounds.size(), lists[i].size()) << where;
            for (size_t k = 0; k < lists[i].size(); ++k)
                expect_same_sound(read->sounds[k], lists[i][k], where + " #" + std::to_string(k));
            // What the list did not need comes back, none of it lost.
            EXPECT_GE(read->sounds.size() + read->unused.size(), lent) << where;
        }
    }
}

TEST_F(SoundListAnswers, ALongListOfOddRowsComesOutAsItsJson) {
    // Enough rows that the peaks are decoded on several threads, with rows
    // to skip and rows the fast reader refuses in every share of them.
    ASSERT_TRUE(exec_sql(state->db, R"SQL(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 150)
INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, file_size,
  waveform_data, youtube_url, youtube_title, youtube_channel, times_played, last_played_at, is_favorite,
  created_at, updated_at)
SELECT name || ' ' || x, x || filename, filepath, category, subcategory, tags, description, duration, file_size,
  waveform_data, youtube_url, youtube_title, youtube_channel, times_played, last_played_at, is_favorite,
  created_at, updated_at FROM sounds, n ORDER BY x, sounds.id;
)SQL")
                    .ok());
    // Beside the two long lists, each other way a long page is read in
    // parts: a sort by name, a category's page and a page of few matches
    // after an offset (each with fewer rows that survive the reading).
    const std::vector<std::pair<QueryMap, size_t>> cases = {
        {{{"limit", "5000"}}, 500},
        {{{"limit", "5000"}, {"search", "door"}}, 500},
        {{{"limit", "5000"}, {"sort", "name_asc"}}, 250},
        {{{"limit", "900"}, {"category", "Foley"}}, 250},
        {{{"limit", "700"}, {"offset", "45"}, {"search", "door"}, {"sort", "date_asc"}}, 250}};
    for (const auto& [query, at_least] : cases) {
        ApiResponse json = call("GET", "/api/sounds", query);
        auto decoded = hm::core::read_sound_list(json.body);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_GT(decoded->size(), at_least) << Json(query).dump();
        hm::app::RouterReply fast = hm::app::sound_list_reply(state, {}, query);
        const auto& records = fast.as<hm::app::replies::SoundList>().sounds;
        EXPECT_EQ(fast.body, (Json{{"total", json.body["total"]}}));
        ASSERT_EQ(records.size(), decoded->size());
        for (size_t i = 0; i < decoded->size(); ++i)
            expect_same_sound(records[i], (*decoded)[i], std::string("#").append(std::to_string(i)));
        // Read again over the other list's records, whose peaks the helper
        // threads then decode into.
        auto other = list_sound_records(
            *state, query.count("search") ? QueryMap{{"limit", "5000"}} : QueryMap{{"search", "door"}});
        ASSERT_TRUE(other.ok());
        auto again = list_sound_records(*state, query, std::move(other->sounds));
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(again->sounds.size(), decoded->size());
        for (size_t i = 0; i < decoded->size(); ++i)
            expect_same_sound(again->sounds[i], (*decoded)[i],
                              std::string("again #").append(std::to_string(i)));
    }
}

TEST_F(SoundListAnswers, BridgeTakesTheRowReaderAndKeepsFailures) {
    // The bridge's own path for the list: the records arrive without the
    // JSON array; a failing query keeps the route's error.
    hm::app::RouterReply ok = hm::app::route_request(state, hm::app::replies::SoundList{}, "GET",
                                                     "/api/sounds/", {{"limit", "5000"}}, nullptr);
    hm::app::decode_reply(ok);
    EXPECT_FALSE(ok.as<hm::app::replies::SoundList>().sounds.empty());
    EXPECT_FALSE(ok.body.contains("sounds"));

    hm::app::RouterReply bad = hm::app::sound_list_reply(state, {}, {{"limit", "abc"}});
    ApiResponse json = call("GET", "/api/sounds", {{"limit", "abc"}});
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.body, json.body);
    EXPECT_TRUE(bad.as<hm::app::replies::SoundList>().sounds.empty());
}
