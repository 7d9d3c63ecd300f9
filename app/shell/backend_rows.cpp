// The sound list read straight from the database rows into `Sound` records,
// for the in-process bridge: no JSON value per peak number, and for every
// row exactly the record that decoding the route's JSON answer gives. A row
// whose columns hold anything but the plain storage classes goes the long
// way (the route's row object, then the JSON reader), so odd rows come out
// as they would over JSON, skipped included.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/shell/backend.h"
#include "core/library.h"
#include "core/number_array.h"

namespace hm::app {

using core::Json;

namespace {

enum Field {
    kId, kName, kFilename, kFilepath, kCategory, kSubcategory, kTags, kDescription, kDuration, kFileSize,
    kWaveform, kYoutubeUrl, kYoutubeTitle, kYoutubeChannel, kTimesPlayed, kLastPlayedAt, kIsFavorite,
    kCreatedAt, kUpdatedAt, kFieldCount
};

constexpr const char* kFieldNames[kFieldCount] = {
    "id", "name", "filename", "filepath", "category", "subcategory", "tags", "description", "duration",
    "file_size", "waveform_data", "youtube_url", "youtube_title", "youtube_channel", "times_played",
    "last_played_at", "is_favorite", "created_at", "updated_at"};

// Column of each field in the statement, or -1; `usable` is false when a
// field the record needs is missing or a name comes twice, and every row
// then goes the long way.
struct ColumnMap {
    int column[kFieldCount];
    bool usable = true;

    explicit ColumnMap(sqlite3_stmt* stmt) {
        for (int& c : column) c = -1;
        int count = sqlite3_column_count(stmt);
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            if (!name) {
                usable = false;
                continue;
            }
            for (int f = 0; f < kFieldCount; ++f) {
                if (std::strcmp(name, kFieldNames[f]) != 0) continue;
                if (column[f] >= 0) usable = false;
                column[f] = i;
            }
        }
        for (int c : column)
            if (c < 0) usable = false;
    }
};

std::string_view column_text(sqlite3_stmt* stmt, int i) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    if (!text) return {};
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
}

bool read_text(sqlite3_stmt* stmt, int i, std::string& out) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return false;
    out = core::valid_utf8(column_text(stmt, i));
    return true;
}

bool read_optional_text(sqlite3_stmt* stmt, int i, std::optional<std::string>& out) {
    int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_TEXT) return false;
    out = core::valid_utf8(column_text(stmt, i));
    return true;
}

// A column the route writes as a JSON number, read as the record's float.
bool read_real(sqlite3_stmt* stmt, int i, double& out) {
    int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_INTEGER) {
        out = static_cast<double>(sqlite3_column_int64(stmt, i));
        return true;
    }
    if (type != SQLITE_FLOAT) return false;
    double v = sqlite3_column_double(stmt, i);
    if (!std::isfinite(v)) return false;  // the route writes null
    // The route writes whole numbers as integers, which turns -0.0 into 0.
    if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) v = static_cast<double>(static_cast<int64_t>(v));
    out = v;
    return true;
}

// ["a","b"]: plain strings without escapes or control characters; anything
// else is left to the general parser.
bool simple_string_array(std::string_view text, std::vector<std::string>& out) {
    const size_t n = text.size();
    return core::scan_flat_array(text, [&](size_t& i) {
        if (i >= n || text[i] != '"') return false;
        size_t start = ++i;
        while (i < n && text[i] != '"') {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\\' || c < 0x20) return false;
            ++i;
        }
        if (i >= n) return false;
        // Invalid bytes are replaced as the route replaces them in the
        // whole text: quotes and commas are never part of a sequence.
        out.push_back(core::valid_utf8(text.substr(start, i - start)));
        ++i;
        return true;
    });
}

bool read_tags(sqlite3_stmt* stmt, int i, std::vector<std::string>& out) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return true;  // the route writes []
    std::string_view text = column_text(stmt, i);
    if (text.empty()) return true;
    if (simple_string_array(text, out)) return true;
    out.clear();
    Json parsed = core::parse_json(core::valid_utf8(text));
    if (parsed.is_discarded()) return true;  // the route writes []
    if (!parsed.is_array()) return false;
    for (const auto& e : parsed) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

struct FloatSink {
    std::vector<float>& out;
    // Through double, as the JSON reader converts its numbers.
    void on_signed(int64_t v) { out.push_back(float(double(v))); }
    void on_unsigned(uint64_t v) { out.push_back(float(double(v))); }
    void on_double(double v) { out.push_back(float(v)); }
};

bool read_peaks(sqlite3_stmt* stmt, int i, std::optional<std::vector<float>>& out) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return true;  // the route writes null
    std::string_view text = column_text(stmt, i);
    if (text.empty()) return true;
    std::vector<float> peaks;
    peaks.reserve(256);
    FloatSink sink{peaks};
    if (!core::scan_number_array(text, sink)) return false;
    out = std::move(peaks);
    return true;
}

bool read_row_directly(sqlite3_stmt* stmt, const ColumnMap& m, Sound& s) {
    const int* c = m.column;
    if (sqlite3_column_type(stmt, c[kId]) != SQLITE_INTEGER) return false;
    s.id = sqlite3_column_int64(stmt, c[kId]);
    if (sqlite3_column_type(stmt, c[kTimesPlayed]) != SQLITE_INTEGER) return false;
    s.times_played = sqlite3_column_int64(stmt, c[kTimesPlayed]);
    s.is_favorite = sqlite3_column_type(stmt, c[kIsFavorite]) == SQLITE_INTEGER &&
                    sqlite3_column_int64(stmt, c[kIsFavorite]) == 1;
    return read_text(stmt, c[kName], s.name) && read_text(stmt, c[kFilename], s.filename) &&
           read_text(stmt, c[kFilepath], s.filepath) && read_text(stmt, c[kCategory], s.category) &&
           read_optional_text(stmt, c[kSubcategory], s.subcategory) && read_tags(stmt, c[kTags], s.tags) &&
           read_optional_text(stmt, c[kDescription], s.description) &&
           read_real(stmt, c[kDuration], s.duration) && read_real(stmt, c[kFileSize], s.file_size) &&
           read_peaks(stmt, c[kWaveform], s.waveform_data) &&
           read_optional_text(stmt, c[kYoutubeUrl], s.youtube_url) &&
           read_optional_text(stmt, c[kYoutubeTitle], s.youtube_title) &&
           read_optional_text(stmt, c[kYoutubeChannel], s.youtube_channel) &&
           read_optional_text(stmt, c[kLastPlayedAt], s.last_played_at) &&
           read_text(stmt, c[kCreatedAt], s.created_at) && read_text(stmt, c[kUpdatedAt], s.updated_at);
}

}  // namespace

RouterReply sound_list_reply(const std::shared_ptr<core::CoreState>& core, const ResponseKind& kind,
                             const std::map<std::string, std::string>& query) {
    RouterReply reply;
    reply.kind = kind;
    auto sounds = std::make_shared<std::vector<Sound>>();
    try {
        core::SoundListQuery q = core::sound_list_query(query);
        int64_t total = 0;
        if (!q.empty_answer) {
            if (q.page_limit > 0) sounds->reserve(size_t(std::min<int64_t>(q.page_limit, 10000)));
            std::optional<ColumnMap> columns;
            size_t index = 0;
            auto on_row = [&](sqlite3_stmt* stmt) -> core::Result<void> {
                if (!columns) columns.emplace(stmt);
                Sound s;
                if (columns->usable && read_row_directly(stmt, *columns, s)) {
                    sounds->push_back(std::move(s));
                } else {
                    auto row = core::sound_row_to_json(stmt);
                    if (!row.ok()) return core::make_error(row.error());
                    auto read = read_sound(row.value());
                    if (read.ok()) {
                        sounds->push_back(std::move(read).value());
                    } else {
                        // One bad row must not empty the whole library view.
                        std::fprintf(stderr, "skipped sound %zu of the list: %s\n", index, read.error().c_str());
                    }
                }
                ++index;
                return {};
            };
            auto counted = core::run_sound_list(*core, q, on_row);
            if (!counted.ok()) {
                core::ApiResponse failed = core::sound_list_failure();
                reply.status = failed.status;
                reply.body = std::move(failed.body);
                return reply;
            }
            total = counted.value() > 0 ? counted.value() : int64_t(index);
        }
        reply.status = 200;
        reply.body = Json{{"total", total}};
        reply.decoded_sounds = std::move(sounds);
    } catch (const std::exception& e) {
        core::ApiResponse failed = core::error_response_owned(500, e.what());
        reply.status = failed.status;
        reply.body = std::move(failed.body);
        reply.decoded_sounds.reset();
    }
    return reply;
}

}  // namespace hm::app
