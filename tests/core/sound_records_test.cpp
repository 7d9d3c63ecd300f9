// The sound list as typed rows: for every stored form of a waveform, the
// records read straight from the rows are bit for bit the ones the route's
// JSON answer decodes to.
#include <gtest/gtest.h>

#include <cstring>

#include "core/db/sound_record.h"
#include "core_fixture.h"

using namespace hm::core;
using namespace hm::core::testing;

TEST(SoundRecords, EveryStoredFormOfPeaksReadsAsItsJson) {
    TempLibrary lib;
    // Every hundredth as measuring writes it ("0", "0.5", "0.25", "1"), the
    // same values in the forms only a hand-edited row holds, and texts the
    // table reader must hand on to the general one.
    std::string hundredths = "[";
    for (int i = 0; i <= 100; ++i) {
        if (i) hundredths += ',';
        hundredths += dump_compact(Json(i / 100.0));
    }
    hundredths += "]";
    const char* const kPeaks[] = {
        "[0.50,0.00,0.05,0.0]",
        "[1.0,0.123,1e-2]",
        "[ 0.5, 1 ]",
        "[-0,-0.5]",
        "[10,01]",
        "[0.,1]",
        "[]",
        "[0.5,]",
        "[0.5]x",
        "[0.5",
    };
    std::vector<std::string> texts{hundredths};
    texts.insert(texts.end(), std::begin(kPeaks), std::end(kPeaks));
    {
        std::lock_guard lock(lib.core->db_mutex);
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_TRUE(execute(lib.core->db,
                                "INSERT INTO sounds (name, filename, filepath, category, waveform_data) "
                                "VALUES ('n', ?, '/l/x', 'Foley', ?)",
                                {std::to_string(i) + ".mp3", texts[i]})
                            .ok());
    }
    const QueryMap query{{"limit", "5000"}, {"sort", "date_asc"}};
    auto route = dispatch_api(lib.core, "GET", {"sounds"}, query, nullptr);
    ASSERT_TRUE(route.ok());
    std::vector<Sound> decoded;
    for (const auto& row : route.value().body["sounds"])
        if (auto s = read_sound(row); s.ok()) decoded.push_back(std::move(s).value());
    auto records = list_sound_records(*lib.core, query);
    ASSERT_TRUE(records.ok()) << records.error();
    EXPECT_EQ(records->total, int64_t(texts.size()));
    ASSERT_EQ(records->sounds.size(), decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        const Sound& a = records->sounds[i];
        const Sound& b = decoded[i];
        SCOPED_TRACE(a.filename);
        EXPECT_EQ(a.id, b.id);
        ASSERT_EQ(a.waveform_data.has_value(), b.waveform_data.has_value());
        if (!a.waveform_data) continue;
        ASSERT_EQ(a.waveform_data->size(), b.waveform_data->size());
        if (!a.waveform_data->empty()) {
            EXPECT_EQ(
                std::memcmp(a.waveform_data->data(), b.waveform_data->data(), a.waveform_data->size() * 4),
                0);
        }
    }
    EXPECT_EQ(records->sounds.front().waveform_data->size(), 101u);
}

// A damaged row with a million peaks reads as the 200 a waveform shows,
// each the largest of its run, by either reader; a measured row is as it is.
TEST(SoundRecords, AMillionPeaksReadAsAShortList) {
    TempLibrary lib;
    std::string huge = "[";
    for (int i = 0; i < 1000000; ++i) {
        if (i) huge += ',';
        // One spike in the run of bucket 7 (5,000 peaks each), the rest low.
        huge += i == 7 * 5000 + 1234 ? "0.9" : (i % 2 ? "0.1" : "0.02");
    }
    huge += "]";
    std::string measured = "[";
    for (int i = 0; i < 200; ++i) measured += (i ? "," : "") + std::string(i == 3 ? "0.5" : "0.25");
    measured += "]";
    {
        std::lock_guard lock(lib.core->db_mutex);
        for (const auto& [file, peaks] : {std::pair{"huge.mp3", huge}, std::pair{"measured.mp3", measured}})
            ASSERT_TRUE(execute(lib.core->db,
                                "INSERT INTO sounds (name, filename, filepath, category, waveform_data) "
                                "VALUES ('n', ?, '/l/x', 'Foley', ?)",
                                {std::string(file), peaks})
                            .ok());
    }
    const QueryMap query{{"limit", "5000"}, {"sort", "date_asc"}};
    auto records = list_sound_records(*lib.core, query);
    ASSERT_TRUE(records.ok()) << records.error();
    auto route = dispatch_api(lib.core, "GET", {"sounds"}, query, nullptr);
    ASSERT_TRUE(route.ok());
    ASSERT_EQ(records->sounds.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto from_json = read_sound(route.value().body["sounds"][i]);
        ASSERT_TRUE(from_json.ok());
        for (const Sound* s : {&records->sounds[i], &from_json.value()}) {
            ASSERT_TRUE(s->waveform_data);
            const std::vector<float>& peaks = *s->waveform_data;
            ASSERT_EQ(peaks.size(), 200u) << s->filename;
            for (size_t k = 0; k < 200; ++k) {
                const float expected =
                    s->filename == "huge.mp3" ? (k == 7 ? 0.9f : 0.1f) : (k == 3 ? 0.5f : 0.25f);
                EXPECT_EQ(peaks[k], expected) << s->filename << " peak " << k;
            }
        }
    }
}
