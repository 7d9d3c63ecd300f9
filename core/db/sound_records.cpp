// The sound list read straight from the database rows into `Sound` records,
// for the in-process bridge: no JSON value per peak number, and for every
// row exactly the record that decoding the route's JSON answer gives. A row
// whose columns hold anything but the plain storage classes goes the long
// way (the route's row object, then the JSON reader), so odd rows come out
// as they would over JSON, skipped included.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/json_reader.h"
#include "core/base/number_array.h"
#include "core/db/library.h"
#include "core/db/sound_record.h"

namespace hm::core {

namespace {

enum Field {
    kId,
    kName,
    kFilename,
    kFilepath,
    kCategory,
    kSubcategory,
    kTags,
    kDescription,
    kDuration,
    kFileSize,
    kWaveform,
    kYoutubeUrl,
    kYoutubeTitle,
    kYoutubeChannel,
    kTimesPlayed,
    kLastPlayedAt,
    kIsFavorite,
    kCreatedAt,
    kUpdatedAt,
    kFieldCount
};

constexpr const char* kFieldNames[kFieldCount] = {"id",
                                                  "name",
                                                  "filename",
                                                  "filepath",
                                                  "category",
                                                  "subcategory",
                                                  "tags",
                                                  "description",
                                                  "duration",
                                                  "file_size",
                                                  "waveform_data",
                                                  "youtube_url",
                                                  "youtube_title",
                                                  "youtube_channel",
                                                  "times_played",
                                                  "last_played_at",
                                                  "is_favorite",
                                                  "created_at",
                                                  "updated_at"};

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

bool plain_ascii(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) & 0x80) return false;
    return true;
}

// Most stored text is ASCII, which is valid as it stands and is copied once.
void assign_valid_utf8(std::string& out, std::string_view text) {
    if (plain_ascii(text))
        out.assign(text.data(), text.size());
    else
        out = valid_utf8(text);
}

bool read_text(sqlite3_stmt* stmt, int i, std::string& out) {
    if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return false;
    assign_valid_utf8(out, column_text(stmt, i));
    return true;
}

bool read_optional_text(sqlite3_stmt* stmt, int i, std::optional<std::string>& out) {
    int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) {
        out.reset();
        return true;
    }
    if (type != SQLITE_TEXT) return false;
    // A record read before keeps its text's buffer for this one.
    assign_valid_utf8(out ? *out : out.emplace(), column_text(stmt, i));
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
    if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0)
        v = static_cast<double>(static_cast<int64_t>(v));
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
        assign_valid_utf8(out.emplace_back(), text.substr(start, i - start));
        ++i;
        return true;
    });
}

bool read_tags(sqlite3_stmt* stmt, int i, std::vector<std::string>& out) {
    out.clear();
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
    bool read = scan_hundredths(text, scratch.data(), scratch.size(), count);
    if (!read) {
        FloatSink sink{scratch.data(), scratch.size()};
        read = scan_number_array(text, sink) && sink.count <= scratch.size();
        count = sink.count;
    }
    if (read) reduce_peaks(scratch.data(), count, out);
    // A damaged row's million numbers are not kept for the next list.
    if (scratch.capacity() > (size_t{1} << 16)) std::vector<float>().swap(scratch);
    return read;
}

// The record's peaks from their stored text, as the route's JSON gives
// them, into `out` (whose buffer, from a record read before, is reused); an
// error is the reader's, and the row is then skipped.
Result<void> decode_peaks(std::string_view text, std::optional<std::vector<float>>& out) {
    if (scan_peaks(text, out ? *out : out.emplace())) return {};
    Json parsed = parse_json(valid_utf8(text));
    if (parsed.is_discarded()) {
        out.reset();  // the route writes null
        return {};
    }
    auto read = read_sound_peaks(parsed);
    if (!read.ok()) return make_error(read.error());
    out = std::move(read).value();
    return {};
}

// A row's stored peaks: where they sit in their batch's text and whose
// they are.
struct PendingPeaks {
    size_t sound = 0;  // place in the list
    size_t row = 0;    // place among the statement's rows, for the skip message
    size_t offset = 0, size = 0;
};

struct PeakBatch {
    std::string text;
    std::vector<PendingPeaks> rows;
    // By row of the batch: the peaks' storage as the reading thread hands it
    // over (a record's earlier peaks, or none), the decoded peaks once
    // decoded, and the error of a row that is to be skipped.
    std::vector<std::optional<std::vector<float>>> peaks;
    std::vector<std::string> errors;

    void decode() {
        errors.resize(rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            auto read = decode_peaks(std::string_view(text).substr(rows[k].offset, rows[k].size), peaks[k]);
            if (!read.ok()) errors[k] = read.error().empty() ? std::string("invalid peaks") : read.error();
        }
    }
};

// The rows' stored peaks are copied out as the statement reads them and
// decoded by a few helper threads meanwhile, off the database lock: at
// 5,000 rows they are a million numbers, which would otherwise follow the
// reading instead of overlapping it.
class PeakDecoder {
public:
    // Without helpers the peaks are all decoded by finish(), as when the
    // reading is itself one of several at once.
    explicit PeakDecoder(bool helpers = true) : helpers_allowed_(helpers) {}
    PeakDecoder(const PeakDecoder&) = delete;
    PeakDecoder& operator=(const PeakDecoder&) = delete;
    ~PeakDecoder() {
        close();
        for (auto& h : helpers_) h.join();
    }

    // `storage` is the record's former peaks, whose buffer the decoded ones
    // take over.
    void add(size_t sound, size_t row, std::string_view text, std::optional<std::vector<float>> storage) {
        if (!filling_) {
            filling_ = std::make_unique<PeakBatch>();
            filling_->text.reserve(kBatchRows * (std::min<size_t>(text.size(), 4096) + 16));
            filling_->rows.reserve(kBatchRows);
            filling_->peaks.reserve(kBatchRows);
        }
        filling_->rows.push_back({sound, row, filling_->text.size(), text.size()});
        filling_->peaks.push_back(std::move(storage));
        filling_->text.append(text);
        if (filling_->rows.size() >= kBatchRows) publish();
    }

    // Decodes what is left, on this thread too, and waits for the helpers;
    // rethrows what a helper threw. The batches are then in row order.
    const std::vector<std::unique_ptr<PeakBatch>>& finish() {
        if (filling_) publish(false);
        close();
        work();
        for (auto& h : helpers_) h.join();
        helpers_.clear();
        if (failure_) std::rethrow_exception(failure_);
        return batches_;
    }

private:
    static constexpr size_t kBatchRows = 200;

    void publish(bool may_start_helper = true) {
        PeakBatch* batch = filling_.get();
        batches_.push_back(std::move(filling_));
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
        }
        ready_.notify_one();
        if (may_start_helper && helpers_allowed_ && helpers_.size() < helpers_wanted()) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // finish() decodes on the calling thread what no helper took.
            }
        }
    }

    static size_t helpers_wanted() {
        static const size_t wanted =
            std::min<size_t>(3, std::max(2u, std::thread::hardware_concurrency()) - 1);
        return wanted;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    void work() {
        while (true) {
            PeakBatch* batch = nullptr;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                batch = queue_.front();
                queue_.pop_front();
            }
            try {
                batch->decode();
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    bool helpers_allowed_ = true;
    std::unique_ptr<PeakBatch> filling_;
    std::vector<std::unique_ptr<PeakBatch>> batches_;  // the reading thread's alone
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PeakBatch*> queue_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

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

// The records of one part of a list (the whole list when it is read in
// one), read over the records lent to it.
struct RecordPart {
    std::vector<Sound> sounds;  // the first `used` are read
    size_t used = 0;
    size_t rows = 0;  // the statement's rows so far
    std::optional<ColumnMap> columns;
    PeakDecoder decoder;
    // Rows left out, by their place among the part's rows, and why.
    std::vector<std::pair<size_t, std::string>> skipped;

    explicit RecordPart(bool helpers) : decoder(helpers) {}

    Result<void> row(sqlite3_stmt* stmt) {
        if (!columns) columns.emplace(stmt);
        Sound& s = used < sounds.size() ? sounds[used] : sounds.emplace_back();
        std::string_view peaks;
        if (columns->usable && read_row_directly(stmt, *columns, s, peaks)) {
            if (peaks.empty())
                s.waveform_data.reset();
            else
                decoder.add(used, rows, peaks, std::move(s.waveform_data));
            ++used;
        } else {
            auto row = sound_row_to_json(stmt);
            if (!row.ok()) return make_error(row.error());
            auto read = read_sound(row.value());
            if (read.ok()) {
                s = std::move(read).value();
                ++used;
            } else {
                // One bad row must not empty the whole library view.
                skipped.emplace_back(rows, read.error());
            }
        }
        ++rows;
        return {};
    }

    // The peaks decoded into their records, and the records whose peaks
    // could not be read left out.
    void finish() {
        std::vector<bool> bad(used, false);
        bool any = false;
        for (const auto& batch : decoder.finish()) {
            for (size_t k = 0; k < batch->rows.size(); ++k) {
                const PendingPeaks& p = batch->rows[k];
                if (batch->errors[k].empty()) {
                    sounds[p.sound].waveform_data = std::move(batch->peaks[k]);
                    continue;
                }
                skipped.emplace_back(p.row, batch->errors[k]);
                bad[p.sound] = any = true;
            }
        }
        if (!any) return;
        size_t kept = 0;
        for (size_t i = 0; i < used; ++i) {
            if (bad[i]) continue;
            if (kept != i) std::swap(sounds[kept], sounds[i]);
            ++kept;
        }
        used = kept;
    }
};

}  // namespace

Result<SoundListRecords> list_sound_records(CoreState& state, const QueryMap& query,
                                            std::vector<Sound> storage) {
    SoundListRecords out;
    SoundListQuery q = sound_list_query(query);
    if (q.empty_answer) {
        out.unused = std::move(storage);
        return out;
    }
    // The rows are read over the records of `storage`, whose strings and
    // peaks keep their buffers: a list of thousands then costs no
    // allocation per field, nor the freeing of the list before it. Read in
    // parts, each part takes its share of them.
    std::vector<std::unique_ptr<RecordPart>> parts;
    parts.push_back(std::make_unique<RecordPart>(true));
    parts[0]->sounds = std::move(storage);
    if (q.page_limit > 0) parts[0]->sounds.reserve(size_t(std::min<int64_t>(q.page_limit, 10000)));
    SoundRowParts in_parts;
    in_parts.begin = [&](size_t n) {
        std::vector<Sound> lent = std::move(parts[0]->sounds);
        parts.clear();
        for (size_t k = 0; k < n; ++k) {
            parts.push_back(std::make_unique<RecordPart>(false));
            auto from = lent.begin() + std::ptrdiff_t(lent.size() * k / n);
            auto to = lent.begin() + std::ptrdiff_t(lent.size() * (k + 1) / n);
            parts[k]->sounds.assign(std::make_move_iterator(from), std::make_move_iterator(to));
        }
    };
    in_parts.row = [&](size_t k, sqlite3_stmt* stmt) { return parts[k]->row(stmt); };
    in_parts.end = [&](size_t k) -> Result<void> {
        parts[k]->finish();
        return {};
    };
    auto counted = run_sound_list(
        state, q, [&](sqlite3_stmt* stmt) { return parts[0]->row(stmt); }, &in_parts);
    if (!counted.ok()) return make_error(counted.error());
    // Read in one, the part is finished here (in parts, on its own thread).
    if (parts.size() == 1) parts[0]->finish();
    size_t used = 0, rows = 0;
    for (const auto& part : parts) used += part->used;
    for (const auto& part : parts) {
        for (const auto& [row, error] : part->skipped)
            std::fprintf(stderr, "skipped sound %zu of the list: %s\n", rows + row, error.c_str());
        rows += part->rows;
        // What the list did not need goes back with its buffers, freed by
        // nobody on the way to the reply.
        std::vector<Sound>& read = part->sounds;
        out.unused.insert(out.unused.end(),
                          std::make_move_iterator(read.begin() + std::ptrdiff_t(part->used)),
                          std::make_move_iterator(read.end()));
        read.erase(read.begin() + std::ptrdiff_t(part->used), read.end());
        // The first part's records stay where they are; the others follow.
        if (out.sounds.empty()) {
            out.sounds = std::move(read);
            out.sounds.reserve(used);
        } else {
            out.sounds.insert(out.sounds.end(), std::make_move_iterator(read.begin()),
                              std::make_move_iterator(read.end()));
        }
    }
    out.total = counted.value() > 0 ? counted.value() : int64_t(rows);
    return out;
}

// ---- the JSON reader ----

void reduce_peaks(const float* peaks, size_t count, std::vector<float>& out) {
    if (count <= kShownPeakLimit) {
        out.assign(peaks, peaks + count);
        return;
    }
    out.resize(kShownPeakLimit);
    for (size_t i = 0; i < kShownPeakLimit; ++i) {
        const size_t begin = i * count / kShownPeakLimit, end = (i + 1) * count / kShownPeakLimit;
        float peak = peaks[begin];
        for (size_t k = begin + 1; k < end; ++k) peak = std::max(peak, peaks[k]);
        out[i] = peak;
    }
}

namespace {

void reduce_in_place(std::optional<std::vector<float>>& peaks) {
    if (!peaks || peaks->size() <= kShownPeakLimit) return;
    std::vector<float> reduced;
    reduce_peaks(peaks->data(), peaks->size(), reduced);
    *peaks = std::move(reduced);
}

}  // namespace

Result<Sound> read_sound(const Json& value) {
    JsonRecordReader r(value, "struct Sound");
    Sound s;
    bool ok = r.object() && r.integer("id", s.id, true) && r.text("name", s.name, true) &&
              r.text("filename", s.filename, false) && r.text("filepath", s.filepath, true) &&
              r.text("category", s.category, true) && r.opt_text("subcategory", s.subcategory) &&
              r.texts("tags", s.tags) && r.opt_text("description", s.description) &&
              r.real("duration", s.duration, false) && r.real("file_size", s.file_size, false) &&
              r.opt_floats("waveform_data", s.waveform_data) && r.opt_text("youtube_url", s.youtube_url) &&
              r.opt_text("youtube_title", s.youtube_title) &&
              r.opt_text("youtube_channel", s.youtube_channel) &&
              r.integer("times_played", s.times_played, false) &&
              r.opt_text("last_played_at", s.last_played_at) && r.boolean("is_favorite", s.is_favorite) &&
              r.text("created_at", s.created_at, false) && r.text("updated_at", s.updated_at, false);
    if (!ok) return make_error(r.error());
    reduce_in_place(s.waveform_data);
    return s;
}

Result<std::optional<std::vector<float>>> read_sound_peaks(const Json& value) {
    Json row = Json::object();
    row["waveform_data"] = value;
    JsonRecordReader r(row, "struct Sound");
    std::optional<std::vector<float>> peaks;
    if (!r.opt_floats("waveform_data", peaks)) return make_error(r.error());
    reduce_in_place(peaks);
    return peaks;
}

std::optional<std::vector<Sound>> read_sound_list(const Json& body) {
    // One bad row must not empty the whole library view.
    return read_records_skipping<Sound>(body, "sounds", "sound", read_sound);
}

}  // namespace hm::core
