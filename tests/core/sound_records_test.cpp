// The sound list as typed rows: for every stored form of a waveform, the
// records read straight from the rows are bit for bit the ones the route's
// JSON answer decodes to.
#include <gtest/gtest.h>

#include <cstring>

#include "core/sound_record.h"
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
