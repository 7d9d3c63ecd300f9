// The sound list as typed rows: the `Sound` record every reader of the list
// works with, read either from the route's JSON or straight from the
// database rows (what the request bridge does, so that the window side never
// touches the database and no JSON value is built per peak number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

struct Sound {
    int64_t id = 0;
    std::string name;
    std::string filename;
    std::string filepath;
    std::string category;
    std::optional<std::string> subcategory;
    std::vector<std::string> tags;
    std::optional<std::string> description;
    double duration = 0;
    double file_size = 0;
    std::optional<std::vector<float>> waveform_data;
    std::optional<std::string> youtube_url;
    std::optional<std::string> youtube_title;
    std::optional<std::string> youtube_channel;
    int64_t times_played = 0;
    std::optional<std::string> last_played_at;
    bool is_favorite = false;
    std::string created_at;
    std::string updated_at;
};

// No waveform is drawn with more peaks than a sound is measured with: a row
// that holds more (a damaged or foreign database) is read with each run of
// them reduced to its largest, so it costs a frame what a measured row does.
inline constexpr size_t kShownPeakLimit = 200;
// `count` peaks as at most kShownPeakLimit: the largest of each of that many
// equal runs (the ones at hand when there are no more).
void reduce_peaks(const float* peaks, size_t count, std::vector<float>& out);

// Strict: a required field missing, a value of the wrong type (a fractional
// id, 1 for a boolean, null for a list) fails the whole record with the
// JSON reader's kind of text; unknown keys are ignored.
Result<Sound> read_sound(const Json& value);
// The `waveform_data` of a `Sound` read from that field's JSON value alone.
Result<std::optional<std::vector<float>>> read_sound_peaks(const Json& value);
// The "sounds" of a list answer. A sound that does not decode is skipped
// (and the reason printed) so one bad row does not empty the library; the
// list is none only when "sounds" is missing or not an array.
std::optional<std::vector<Sound>> read_sound_list(const Json& body);

// One page of GET /api/sounds as records: for every row exactly the record
// that decoding the route's JSON answer gives (rows that would not decode
// are skipped and reported on standard error, as the JSON reader skips
// them), and the route's total.
struct SoundListRecords {
    std::vector<Sound> sounds;
    int64_t total = 0;
    // The records of the storage that this list did not need.
    std::vector<Sound> unused;
};
// The list of `query` (the route's parameters); an error when the list
// statement failed (its text is already on standard error), for which the
// route answers `sound_list_failure()`. `storage` is a list no one reads any
// more (the one a new list replaced): its records are overwritten and their
// buffers reused, which gives the same records as fresh ones.
Result<SoundListRecords> list_sound_records(CoreState& state, const QueryMap& query,
                                            std::vector<Sound> storage = {});

}  // namespace hm::core
