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
#include <exception>
#include <thread>

#include "core/json_reader.h"
#include "core/library.h"
#include "core/number_array.h"
#include "core/sound_record.h"

namespace hm::core {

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
    out = valid_utf8(column_text(stmt, i));
    return true;
}

bool read_optional_text(sqlite3_stmt* stmt, int i, std::optional<std::string>& out) {
    int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_TEXT) return false;
    out = valid_utf8(column_text(stmt, i));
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
    return scan_flat_array(text, [&](size_t& i) {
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
        out.push_back(valid_utf8(text.substr(start, i - start)));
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
    Json parsed = parse_json(valid_utf8(text));
    if (parsed.is_discarded()) return true;  // the route writes []
    if (!parsed.is_array()) return false;
    for (const auto& e : parsed) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

// A row's stored peaks, kept as text while the statement runs and decoded
// after it, off the database lock and on a few threads: at 5,000 rows they
// are a million numbers, most of the list's cost.
struct PendingPeaks {
    size_t sound = 0;  // place in the list
    size_t row = 0;    // place among the statement's rows, for the skip message
    size_t offset = 0, size = 0;
};

struct PeakTexts {
    std::string text;
    std::vector<PendingPeaks> rows;
};

// Through double, as the JSON reader converts its numbers; the array's
// length is known from its commas, so the floats go straight into place.
struct FloatSink {
    float* out;
    size_t capacity;
    size_t count = 0;
    void put(float v) {
        if (count < capacity) out[count] = v;
        ++count;
    }
    void on_signed(int64_t v) { put(float(double(v))); }
    void on_unsigned(uint64_t v) { put(float(double(v))); }
    void on_double(double v) { put(float(v)); }
};

// The floats of "0.d" and "0.dd", made by the general reader's own
// conversion (an exact decimal, then float), so a table value is bit for bit
// what it gives.
struct HundredthsTable {
    float tenths[10];
    float hundredths[100];
    HundredthsTable() {
        for (int d = 0; d < 10; ++d) tenths[d] = float(exact_decimal(uint64_t(d), 1, false));
        for (int d = 0; d < 100; ++d) hundredths[d] = float(exact_decimal(uint64_t(d), 2, false));
    }
};

// Every measured waveform is stored as peaks rounded to hundredths, written
// "0", "1", "0.5" or "0.25" (or "0.0" and "1.0") and parted by bare commas: that form is read by
// a table, a few steps a number. Anything else (blanks, signs, more digits,
// an exponent) answers false, and the general reader takes the whole text.
bool scan_hundredths(std::string_view text, float* out, size_t capacity, size_t& count) {
    static const HundredthsTable table;
    const char* p = text.data();
    const char* end = p + text.size();
    count = 0;
    if (end - p < 2 || *p != '[') return false;
    ++p;
    if (*p == ']') return p + 1 == end;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (true) {
        if (count >= capacity || p >= end) return false;
        float v;
        if (*p == '1') {
            v = 1.0f;
            ++p;
            if (end - p >= 2 && p[0] == '.' && p[1] == '0') p += 2;  // "1.0", as a JSON writer may give it
        } else if (*p == '0') {
            ++p;
            if (p < end && *p == '.') {
                ++p;
                if (p >= end || !digit(*p)) return false;
                const int first = *p++ - '0';
                if (p < end && digit(*p)) {
                    v = table.hundredths[first * 10 + (*p++ - '0')];
                    if (p < end && digit(*p)) return false;
                } else {
                    v = table.tenths[first];
                }
            } else {
                v = 0.0f;
            }
        } else {
            return false;
        }
        if (p < end && digit(*p)) return false;  // "10", "01": not this form
        out[count++] = v;
        if (p >= end) return false;
        if (*p == ',') {
            ++p;
            continue;
        }
        return *p == ']' && p + 1 == end;
    }
}

bool scan_peaks(std::string_view text, std::vector<float>& out) {
    // Every number takes at least two characters with its comma, so half
    // the text bounds the count; the record gets a copy of just its length.
    thread_local std::vector<float> scratch;
    scratch.resize(text.size() / 2 + 1);
    size_t count = 0;
    if (!scan_hundredths(text, scratch.data(), scratch.size(), count)) {
        FloatSink sink{scratch.data(), scratch.size()};
        if (!scan_number_array(text, sink) || sink.count > scratch.size()) return false;
        count = sink.count;
    }
    out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

// The record's peaks from their stored text, as the route's JSON gives
// them; an error is the reader's, and the row is then skipped.
Result<std::optional<std::vector<float>>> decode_peaks(std::string_view text) {
    std::vector<float> peaks;
    if (scan_peaks(text, peaks)) return std::optional<std::vector<float>>(std::move(peaks));
    Json parsed = parse_json(valid_utf8(text));
    if (parsed.is_discarded()) return std::optional<std::vector<float>>();  // the route writes null
    return read_sound_peaks(parsed);
}

// Decodes every pending row into its record; gives the error of each row
// that is to be skipped (empty for the others).
std::vector<std::string> decode_pending_peaks(const PeakTexts& pending, std::vector<Sound>& sounds) {
    const size_t n = pending.rows.size();
    std::vector<std::string> errors(n);
    auto work = [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const PendingPeaks& p = pending.rows[k];
            auto peaks = decode_peaks(std::string_view(pending.text).substr(p.offset, p.size));
            if (peaks.ok()) sounds[p.sound].waveform_data = std::move(peaks).value();
            else errors[k] = peaks.error().empty() ? std::string("invalid peaks") : peaks.error();
        }
    };
    constexpr size_t kRowsPerThread = 500;
    size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), 1 + n / kRowsPerThread});
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures(threads);
    const size_t chunk = (n + threads - 1) / std::max<size_t>(threads, 1);
    for (size_t t = 1; t < threads; ++t) {
        helpers.emplace_back([&, t] {
            try {
                work(std::min(n, t * chunk), std::min(n, (t + 1) * chunk));
            } catch (...) {
                failures[t] = std::current_exception();
            }
        });
    }
    try {
        work(0, std::min(n, chunk));
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto& h : helpers) h.join();
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
    return errors;
}

// Every field but the peaks, whose text (empty when the route writes null)
// is left in `peaks` for the caller to keep.
bool read_row_directly(sqlite3_stmt* stmt, const ColumnMap& m, Sound& s, std::string_view& peaks) {
    const int* c = m.column;
    if (sqlite3_column_type(stmt, c[kId]) != SQLITE_INTEGER) return false;
    s.id = sqlite3_column_int64(stmt, c[kId]);
    if (sqlite3_column_type(stmt, c[kTimesPlayed]) != SQLITE_INTEGER) return false;
    s.times_played = sqlite3_column_int64(stmt, c[kTimesPlayed]);
    s.is_favorite = sqlite3_column_type(stmt, c[kIsFavorite]) == SQLITE_INTEGER &&
                    sqlite3_column_int64(stmt, c[kIsFavorite]) == 1;
    peaks = sqlite3_column_type(stmt, c[kWaveform]) == SQLITE_TEXT ? column_text(stmt, c[kWaveform])
                                                                    : std::string_view();
    return read_text(stmt, c[kName], s.name) && read_text(stmt, c[kFilename], s.filename) &&
           read_text(stmt, c[kFilepath], s.filepath) && read_text(stmt, c[kCategory], s.category) &&
           read_optional_text(stmt, c[kSubcategory], s.subcategory) && read_tags(stmt, c[kTags], s.tags) &&
           read_optional_text(stmt, c[kDescription], s.description) &&
           read_real(stmt, c[kDuration], s.duration) && read_real(stmt, c[kFileSize], s.file_size) &&
           read_optional_text(stmt, c[kYoutubeUrl], s.youtube_url) &&
           read_optional_text(stmt, c[kYoutubeTitle], s.youtube_title) &&
           read_optional_text(stmt, c[kYoutubeChannel], s.youtube_channel) &&
           read_optional_text(stmt, c[kLastPlayedAt], s.last_played_at) &&
           read_text(stmt, c[kCreatedAt], s.created_at) && read_text(stmt, c[kUpdatedAt], s.updated_at);
}

}  // namespace

Result<SoundListRecords> list_sound_records(CoreState& state, const QueryMap& query) {
    SoundListRecords out;
    std::vector<Sound>& sounds = out.sounds;
    SoundListQuery q = sound_list_query(query);
    if (q.empty_answer) return out;
    if (q.page_limit > 0) sounds.reserve(size_t(std::min<int64_t>(q.page_limit, 10000)));
    std::optional<ColumnMap> columns;
    size_t index = 0;
    PeakTexts pending;
    auto on_row = [&](sqlite3_stmt* stmt) -> Result<void> {
        if (!columns) columns.emplace(stmt);
        Sound s;
        std::string_view peaks;
        if (columns->usable && read_row_directly(stmt, *columns, s, peaks)) {
            if (!peaks.empty()) {
                // Room for a page of texts like the first (within reason),
                // so the buffer is not copied as it grows.
                if (pending.rows.empty() && q.page_limit > 0)
                    pending.text.reserve(std::min<size_t>(
                        size_t(std::min<int64_t>(q.page_limit, 10000)) * (std::min<size_t>(peaks.size(), 4096) + 64),
                        size_t(64) << 20));
                pending.rows.push_back({sounds.size(), index, pending.text.size(), peaks.size()});
                pending.text.append(peaks);
            }
            sounds.push_back(std::move(s));
        } else {
            auto row = sound_row_to_json(stmt);
            if (!row.ok()) return make_error(row.error());
            auto read = read_sound(row.value());
            if (read.ok()) {
                sounds.push_back(std::move(read).value());
            } else {
                // One bad row must not empty the whole library view.
                std::fprintf(stderr, "skipped sound %zu of the list: %s\n", index, read.error().c_str());
            }
        }
        ++index;
        return {};
    };
    auto counted = run_sound_list(state, q, on_row);
    if (!counted.ok()) return make_error(counted.error());
    std::vector<std::string> errors = decode_pending_peaks(pending, sounds);
    std::vector<bool> skipped(sounds.size(), false);
    bool any_skipped = false;
    for (size_t k = 0; k < errors.size(); ++k) {
        if (errors[k].empty()) continue;
        const PendingPeaks& p = pending.rows[k];
        std::fprintf(stderr, "skipped sound %zu of the list: %s\n", p.row, errors[k].c_str());
        skipped[p.sound] = any_skipped = true;
    }
    if (any_skipped) {
        size_t kept = 0;
        for (size_t i = 0; i < sounds.size(); ++i) {
            if (skipped[i]) continue;
            if (kept != i) sounds[kept] = std::move(sounds[i]);
            ++kept;
        }
        sounds.resize(kept);
    }
    out.total = counted.value() > 0 ? counted.value() : int64_t(index);
    return out;
}

// ---- the JSON reader ----

Result<Sound> read_sound(const Json& value) {
    JsonRecordReader r(value, "struct Sound");
    Sound s;
    bool ok = r.object() && r.integer("id", s.id, true) && r.text("name", s.name, true) &&
              r.text("filename", s.filename, false) && r.text("filepath", s.filepath, true) &&
              r.text("category", s.category, true) && r.opt_text("subcategory", s.subcategory) &&
              r.texts("tags", s.tags) && r.opt_text("description", s.description) &&
              r.real("duration", s.duration, false) && r.real("file_size", s.file_size, false) &&
              r.opt_floats("waveform_data", s.waveform_data) && r.opt_text("youtube_url", s.youtube_url) &&
              r.opt_text("youtube_title", s.youtube_title) && r.opt_text("youtube_channel", s.youtube_channel) &&
              r.integer("times_played", s.times_played, false) &&
              r.opt_text("last_played_at", s.last_played_at) && r.boolean("is_favorite", s.is_favorite) &&
              r.text("created_at", s.created_at, false) && r.text("updated_at", s.updated_at, false);
    if (!ok) return make_error(r.error());
    return s;
}

Result<std::optional<std::vector<float>>> read_sound_peaks(const Json& value) {
    Json row = Json::object();
    row["waveform_data"] = value;
    JsonRecordReader r(row, "struct Sound");
    std::optional<std::vector<float>> peaks;
    if (!r.opt_floats("waveform_data", peaks)) return make_error(r.error());
    return peaks;
}

}  // namespace hm::core
