/*
 * Turns audio files into stored facts by running ffmpeg and ffprobe and reading what they print.
 * The waveform path streams decoded samples through a sink into a PeakReducer, whose sample count
 * both stops a runaway decode and later gives the decoded length. The probe path asks ffprobe for
 * JSON, reduces it to a MediaProbe, and check_written_media compares that with what a run was
 * expected to write. A third path reads ffmpeg's own log and progress text instead, so a plain
 * audio result can be confirmed without another probe. State lives only in the PeakReducer; the
 * rest are functions of their arguments, the tool limits and the files on disk.
 */
#include "core/media/audio_probe.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/text_rules.h"
#include "core/media/tools.h"

namespace hm::core {

namespace {

// 0 when unknown: the probe then gets its base limit alone.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

// Clearing the low bit rounds an odd limit down (7 becomes 6), and 0 or 1 becomes 2. The limit
// must be even, as a full store is merged in pairs and an odd last block would be lost.
PeakReducer::PeakReducer(size_t max_blocks) : max_blocks_(std::max<size_t>(2, max_blocks & ~size_t{1})) {}

// Takes one sample into the block being filled and stores that block once it holds block_len_
// samples. With max_blocks 4, samples 1 to 4 are stored singly. Sample 5 finds the store full, so
// the four become two blocks of 2 and sample 5 stays as the first half of a third. Sample 6
// completes that one.
void PeakReducer::add_magnitude(uint16_t m) {
    current_ = std::max(current_, m);
    ++samples_;
    if (++in_current_ < block_len_) return;
    if (blocks_.size() < max_blocks_) {
        blocks_.push_back(current_);
        current_ = 0;
        in_current_ = 0;
        return;
    }
    // Full: pairs merge and the block length doubles. The block being
    // filled started on an edge of the doubled blocks (the count kept is
    // even), so it simply goes on filling.
    const size_t half = blocks_.size() / 2;
    // Merging in place works because slot i is written only after slots 2i and 2i + 1 are read,
    // and later steps read only higher slots.
    for (size_t i = 0; i < half; ++i) blocks_[i] = std::max(blocks_[2 * i], blocks_[2 * i + 1]);
    blocks_.resize(half);
    // current_ and in_current_ are deliberately not reset here: the unfinished block carries over
    // and now needs twice the samples.
    block_len_ *= 2;
}

void PeakReducer::add(const char* data, size_t size) {
    // Bytes are read as unsigned so that one above 127 does not sign-extend and overwrite the
    // other half of the sample.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    auto magnitude = [](unsigned lo, unsigned hi) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        // The absolute value is taken in 32 bits because -32768 has no positive 16-bit
        // counterpart; 32768 still fits the unsigned result and later gives a peak of exactly 1.
        return static_cast<uint16_t>(std::abs(static_cast<int32_t>(sample)));
    };
    // A byte left by the previous call is the low half of a sample, so it must be joined before
    // the pair loop or every later sample would be read one byte off. An empty chunk leaves it
    // waiting.
    if (pending_byte_ >= 0 && p < end) {
        add_magnitude(magnitude(static_cast<unsigned>(pending_byte_), *p++));
        pending_byte_ = -1;
    }
    for (; end - p >= 2; p += 2) add_magnitude(magnitude(p[0], p[1]));
    // The odd byte is not counted in samples() until its other half arrives.
    if (p < end) pending_byte_ = *p;
}

// Splits the samples seen so far into 200 buckets of equal whole length and takes the largest
// magnitude of the blocks each one touches. It changes nothing, so it can be called in the middle
// of a stream.
std::vector<double> PeakReducer::peaks() const {
    std::vector<double> peaks(kWaveformPeakCount, 0.0);
    const uint64_t n = samples_;
    if (n == 0) return peaks;
    // The division rounds down, so up to 199 samples at the end fall in no bucket: 1150 samples
    // give buckets of 5 and cover the first 1000. Below 200 samples each bucket holds one, and the
    // buckets past the end stay 0.
    const uint64_t len = std::max<uint64_t>(1, n / kWaveformPeakCount);
    const uint64_t stored = blocks_.size();
    // The index just past the stored blocks means the one still being filled, so the newest
    // samples count even when their block is incomplete.
    auto block = [&](uint64_t b) { return b < stored ? blocks_[b] : current_; };
    for (size_t i = 0; i < kWaveformPeakCount; ++i) {
        const uint64_t start = i * len;
        if (start >= n) break;
        const uint64_t stop = std::min(start + len, n);
        // Every block the bucket's samples fall in.
        uint32_t peak = 0;
        // With blocks of 2, a bucket of samples 5 to 9 reads blocks 2 to 4, which hold samples 4
        // to 9. Using stop - 1 keeps the block after the bucket out when the bucket ends on a
        // block edge.
        for (uint64_t b = start / block_len_, last = (stop - 1) / block_len_; b <= last; ++b)
            peak = std::max<uint32_t>(peak, block(b));
        peaks[i] = std::round(static_cast<double>(peak) / 32768.0 * 100.0) / 100.0;
    }
    return peaks;
}

std::vector<double> peaks_from_samples(std::string_view bytes) {
    PeakReducer reducer;
    reducer.add(bytes.data(), bytes.size());
    return reducer.peaks();
}

bool lengths_disagree(double header_seconds, double decoded_seconds) {
    // The two allowances meet at 25 seconds: a 10 second header allows 0.5 s, a 100 second one
    // allows 2 s. A difference of exactly the allowance still agrees.
    const double allowed = std::max(header_seconds * kLengthTolerance, kLengthSlackSeconds);
    return std::fabs(header_seconds - decoded_seconds) > allowed;
}

std::optional<double> decodable_seconds(double header_seconds, uint64_t file_bytes) {
    // The negated comparison also refuses NaN, and an infinite length is no bound either.
    if (!std::isfinite(header_seconds) || !(header_seconds > 0)) return std::nullopt;
    const double by_header =
        header_seconds + std::max(header_seconds * kLengthTolerance, kLengthSlackSeconds);
    // For a 60 second header the tolerance gives 61.2 s, but a file of 1,000,000 bytes raises the
    // bound to 15625 s. A size of 0 leaves the header's figure to decide.
    return std::max(by_header, static_cast<double>(file_bytes) / kLeastAudioBytesPerSecond);
}

bool decode_overran(const Result<Waveform>& measured) {
    // Searching backwards from position 0 can match only at the very start, so the phrase further
    // inside another error does not count.
    return !measured && measured.error().rfind(kDecodeOverran, 0) == 0;
}

double settled_duration(double header_seconds, const Result<Waveform>& measured) {
    // A failed decode, or one that gave no samples, says nothing about the length, so the header's
    // value stands even if it is 0.
    if (!measured || measured->samples == 0) return header_seconds;
    const double decoded = measured->seconds();
    // A 180 second header allows 3.6 s: a decode of 179 s keeps 180, while one of 175 s is stored
    // as 175.
    if (!(header_seconds > 0) || lengths_disagree(header_seconds, decoded)) return decoded;
    return header_seconds;
}

namespace {

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

}  // namespace

// The path is passed as its bytes: on this platform a file name need not be
// UTF-8, and a replaced byte would name another file.
Result<Waveform> measure_waveform(const std::string& tools_dir, const std::string& file_path,
                                  double sound_seconds) {
    std::string ffmpeg = resolve_tool("ffmpeg", tools_dir);
    const ToolLimits limits = tool_limits();
    RunOptions options;
    options.limit = media_run_limit(limits.waveform, sound_seconds, limits);
    options.silence = limits.media_silence;
    // The sink holds a share of this same reducer, so the peaks read after the run are those of
    // the object the sink filled.
    auto reducer = std::make_shared<PeakReducer>();
    const std::optional<double> bound = decodable_seconds(sound_seconds, file_size(file_path));
    // The cap at 1e18 keeps the conversion to an integer defined for huge lengths. Without a bound
    // the limit is the largest count there is, so the check in the sink never fires and the
    // overrun text goes unused.
    const uint64_t max_samples =
        bound ? static_cast<uint64_t>(std::min(std::ceil(*bound * kWaveformSampleRate), 1e18)) : UINT64_MAX;
    const std::string overran = std::string(kDecodeOverran) + " (more than " +
                                (bound ? seconds_text(*bound) : std::string()) + " from a file that lasts " +
                                seconds_text(sound_seconds) + ") and was stopped";
    options.stdout_sink = [reducer, max_samples, overran](const char* data, size_t size) {
        // The chunk is added before the count is checked, so the count may pass the limit by part
        // of a chunk before the run is stopped.
        reducer->add(data, size);
        // A decoder that never ends (or one decoding something else) is
        // told by its count long before any time limit.
        if (reducer->samples() > max_samples) throw OutputRefused(overran);
    };
    // These options must match the other end: PeakReducer expects one channel of little-endian
    // 16-bit samples, and the rate must equal kWaveformSampleRate, or both the sample limit and
    // Waveform::seconds() would be wrong.
    auto run = run_checked(
        ffmpeg, {"-i", file_path, "-ac", "1", "-ar", "8000", "-f", "s16le", "-y", "pipe:1"}, options);
    if (!run) return make_error(run.error());
    return Waveform{reducer->peaks(), reducer->samples()};
}

Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& file_path,
                                           double sound_seconds) {
    auto measured = measure_waveform(tools_dir, file_path, sound_seconds);
    if (!measured) return make_error(measured.error());
    return std::move(measured->peaks);
}

double parse_probe_duration(std::string_view printed) {
    auto number = js_to_number(js_trim(valid_utf8(printed)));
    // A length below zero is no length: such a probe failed.
    if (!number || !std::isfinite(*number) || *number < 0) return 0;
    return *number;
}

// Both option sets make ffprobe print the bare number without a key or section wrapper, which is
// what parse_probe_duration reads. A failed run and an unknown length both come back as 0.
double probe_duration(const std::string& tools_dir, const std::string& file_path, bool short_form) {
    std::string ffprobe = resolve_tool("ffprobe", tools_dir);
    std::vector<std::string> args =
        short_form ? std::vector<std::string>{"-v",  "quiet",   "-show_entries", "format=duration",
                                              "-of", "csv=p=0", file_path}
                   : std::vector<std::string>{"-v",
                                              "error",
                                              "-show_entries",
                                              "format=duration",
                                              "-of",
                                              "default=noprint_wrappers=1:nokey=1",
                                              file_path};
    RunOptions options;
    options.limit = probe_run_limit(file_size(file_path), tool_limits());
    auto run = run_checked(ffprobe, args, options);
    if (!run) return 0;
    return parse_probe_duration(run->stdout);
}

namespace {

// Accepts a number or a string holding one, since ffprobe writes some numeric fields as JSON
// strings. A missing or unreadable value is NaN, which fails every ordering comparison, so callers
// write their tests as "not at least 1" to refuse it too.
double number_of(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return NAN;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return NAN;
    auto n = js_to_number(js_trim(it->get<std::string>()));
    return n ? *n : NAN;
}

}  // namespace

MediaProbe parse_media_probe(std::string_view text) {
    MediaProbe probe;
    // With exceptions turned off, malformed text gives a discarded value that is not an object, so
    // the result is an empty probe: no audio, no video, length 0.
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!doc.is_object()) return probe;
    double start = 0;
    bool first_audio = true;
    if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array()) {
        for (const Json& stream : *streams) {
            if (!stream.is_object()) continue;
            auto type = stream.find("codec_type");
            if (type == stream.end() || !type->is_string()) continue;
            const double packets = number_of(stream, "nb_read_packets");
            // A stream that is declared but delivered no packets is skipped, whatever its kind.
            if (!(packets >= 1)) continue;
            if (*type == "video") probe.video = true;
            if (*type != "audio") continue;
            // Bytes that only look like frame headers give a stream of no
            // rate and no channels, from which nothing decodes: no audio.
            const double rate = number_of(stream, "sample_rate");
            const double channels = number_of(stream, "channels");
            // The upper limit on the rate also keeps the conversion to int below in range.
            if (!(rate >= 1 && rate <= 10000000) || !(channels >= 1)) continue;
            probe.audio = true;
            // Rate and start delay come from the first usable audio stream alone; later ones
            // cannot change them.
            if (!first_audio) continue;
            first_audio = false;
            probe.sample_rate = static_cast<int>(rate);
            const double s = number_of(stream, "start_time");
            if (std::isfinite(s) && s > 0) start = s;
        }
    }
    if (auto format = doc.find("format"); format != doc.end() && format->is_object()) {
        const double d = number_of(*format, "duration");
        // A container of 10 s whose audio starts at 0.5 s gives 9.5 s. Without audio the start
        // stays 0, so a video-only file gets the container's whole length here.
        if (std::isfinite(d) && d - start > 0) probe.audio_seconds = d - start;
    }
    return probe;
}

namespace {

Result<std::string> run_media_probe(const std::string& tools_dir, const std::string& file_path,
                                    bool audio_start) {
    RunOptions options;
    options.limit = probe_run_limit(file_size(file_path), tool_limits());
    options.stdout_limit = size_t{1} << 20;
    std::vector<std::string> args = {"-v", "error"};
    if (audio_start) {
        // Limits the listing to audio streams and stops after one packet. The packet count then
        // still proves that something is there, but only for the stream whose packet came first.
        args.insert(args.end(), {"-select_streams", "a", "-read_intervals", "%+#1"});
    }
    // The entries named here are the keys parse_media_probe looks up; one dropped from this list
    // would read as NaN there and could make every stream fail its tests.
    args.insert(args.end(),
                {"-count_packets", "-show_entries",
                 "stream=codec_type,sample_rate,channels,start_time,nb_read_packets:format=duration", "-of",
                 "json", file_path});
    auto run = run_checked(resolve_tool("ffprobe", tools_dir), args, options);
    if (!run) return make_error(run.error());
    return std::move(run->stdout);
}

// Counts the audio streams listed, with or without packets. After a quick read the other streams
// have no packets, so parse_media_probe would pass over them and hide that there was a choice.
size_t audio_stream_count(std::string_view text) {
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    size_t count = 0;
    if (!doc.is_object()) return count;
    if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array())
        for (const Json& stream : *streams)
            if (stream.is_object() && stream.value("codec_type", Json()) == "audio") ++count;
    return count;
}

}  // namespace

Result<MediaProbe> probe_media(const std::string& tools_dir, const std::string& file_path) {
    auto printed = run_media_probe(tools_dir, file_path, false);
    if (!printed) return make_error(printed.error());
    return parse_media_probe(printed.value());
}

Result<MediaProbe> probe_audio_quickly(const std::string& tools_dir, const std::string& file_path) {
    auto printed = run_media_probe(tools_dir, file_path, true);
    if (!printed) return make_error(printed.error());
    if (audio_stream_count(printed.value()) > 1) {
        auto whole = probe_media(tools_dir, file_path);
        // The whole read also lists video streams, which the quick one never does, so the flag is
        // cleared to give the same answer on both ways.
        if (whole) whole->video = false;
        return whole;
    }
    return parse_media_probe(printed.value());
}

double audio_frame_slack(const MediaProbe& probe) {
    const int rate = probe.sample_rate > 0 ? probe.sample_rate : 44100;
    // At 44100 Hz this is about 0.046 s, at 8000 Hz 0.256 s. The floor of 0.01 s applies only
    // above 204800 Hz.
    return std::max(0.01, 2048.0 / rate);
}

Result<MediaProbe> check_written_media(const std::string& tools_dir, const std::string& file_path,
                                       double expected_seconds, bool video_allowed, double source_slack,
                                       bool quick_probe) {
    struct stat st {};
    // Done before any probe, so a missing, empty or non-regular output is refused without starting
    // ffprobe.
    if (::stat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return make_error("it wrote nothing");
    // The quick probe looks at audio only, so it cannot be used where video alone would be a valid
    // result.
    auto probe = quick_probe && !video_allowed ? probe_audio_quickly(tools_dir, file_path)
                                               : probe_media(tools_dir, file_path);
    const bool media = probe && (probe->audio || (video_allowed && probe->video));
    if (!media)
        return make_error(video_allowed ? "what it wrote is not audio or video"
                                        : "what it wrote is not audio");
    // A video that states no length passes this step, but its 0 is still compared when an expected
    // length is given.
    if (!(probe->audio_seconds > 0) && !(video_allowed && probe->video))
        return make_error("what it wrote has no length");
    // The looser of the two rates decides: a 44100 Hz file made from an 8000 Hz source may differ
    // by 0.256 s rather than 0.046 s.
    const double slack = std::max(audio_frame_slack(*probe), source_slack);
    if (expected_seconds > 0 && std::fabs(probe->audio_seconds - expected_seconds) > slack)
        return make_error("what it wrote lasts " + seconds_text(probe->audio_seconds) + " instead of " +
                          seconds_text(expected_seconds));
    return probe;
}

namespace {

// The lines are views into the given text, which must outlive them. A final line without a newline
// is kept, and a text ending in a newline yields no extra empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Reads the digits at the front of `text`, taking them off; nullopt when
// there are none or too many to be a count.
std::optional<uint64_t> take_digits(std::string_view& text) {
    size_t n = 0;
    uint64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        // At most 18 digits are taken, so the value stays below 10^18 and cannot overflow. A
        // refusal leaves the text as it was.
        if (n == 18) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[n] - '0');
        ++n;
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

// Removes the prefix only on a match, so a caller can test for several alternatives on the same
// line in turn.
bool take(std::string_view& text, std::string_view prefix) {
    if (!starts_with(text, prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// "HH:MM:SS.cc" as ffmpeg prints a length.
std::optional<double> take_clock(std::string_view& text) {
    auto h = take_digits(text);
    if (!h || !take(text, ":")) return std::nullopt;
    auto m = take_digits(text);
    if (!m || *m > 59 || !take(text, ":")) return std::nullopt;
    auto s = take_digits(text);
    if (!s || *s > 59 || !take(text, ".")) return std::nullopt;
    std::string_view before = text;
    auto frac = take_digits(text);
    if (!frac) return std::nullopt;
    // The digits taken give the scale, which keeps leading zeros: "00:03:25.07" is 205 plus 7 /
    // 100, or 205.07 seconds.
    const double scale = std::pow(10.0, static_cast<double>(before.size() - text.size()));
    return static_cast<double>(*h) * 3600 + static_cast<double>(*m) * 60 + static_cast<double>(*s) +
           static_cast<double>(*frac) / scale;
}

// "[-]S.ssssss" as ffmpeg prints a start time.
std::optional<double> take_signed_seconds(std::string_view& text) {
    // The sign is kept apart from the whole part, since in "-0.025" the whole part is 0 and could
    // not carry it.
    const bool negative = take(text, "-");
    auto whole = take_digits(text);
    if (!whole) return std::nullopt;
    double value = static_cast<double>(*whole);
    if (take(text, ".")) {
        std::string_view before = text;
        auto frac = take_digits(text);
        if (!frac) return std::nullopt;
        value +=
            static_cast<double>(*frac) / std::pow(10.0, static_cast<double>(before.size() - text.size()));
    }
    return negative ? -value : value;
}

// The lines of the section whose header is "{kind} #0, {format}, {word}
// '{path}':", up to the first line that is not indented; nullopt when no
// such header is there.
std::optional<std::vector<std::string_view>> report_section(std::string_view log, std::string_view kind,
                                                            std::string_view word, std::string_view path) {
    // The newline is part of the match, so the quoted path must be the last thing on its line.
    const std::string tail = ", " + std::string(word) + " '" + std::string(path) + "':\n";
    const std::string head = std::string(kind) + " #0, ";
    for (size_t at = log.find(tail); at != std::string_view::npos; at = log.find(tail, at + 1)) {
        // Without an earlier newline rfind gives npos, and adding 1 wraps it to 0, the start of
        // the log. The case of position 0 is split off because at - 1 would wrap as well.
        const size_t line_start = at == 0 ? 0 : log.rfind('\n', at - 1) + 1;
        std::string_view front = log.substr(line_start, at - line_start);
        // A quote before the match means it began inside a quoted name or value, not at the
        // header's own path, so the search goes on to the next one.
        if (!starts_with(front, head) || front.find('\'') != std::string_view::npos) continue;
        std::vector<std::string_view> body;
        for (std::string_view line : lines_of(log.substr(at + tail.size()))) {
            if (line.empty() || line[0] != ' ') break;
            body.push_back(line);
        }
        return body;
    }
    return std::nullopt;
}

struct SectionStreams {
    int audio = 0;
    int other = 0;
    int first_audio_rate = 0;
    std::optional<double> seconds;
};

// The streams of a section, and its length when it states one once.
// Stream lines must number 0, 1, 2... in order: a line that breaks the
// count (a tag that looks like one) spoils the whole section.
std::optional<SectionStreams> read_section(const std::vector<std::string_view>& body) {
    SectionStreams out;
    int durations = 0;
    uint64_t next_index = 0;
    for (std::string_view line : body) {
        if (take(line, "  Duration: ")) {
            // Counted before the length is read, so an unreadable Duration line still counts as a
            // statement and a second one makes the length unknown.
            ++durations;
            auto length = take_clock(line);
            if (!length) continue;
            double start = 0;
            if (take(line, ", start: ")) {
                auto s = take_signed_seconds(line);
                // An unreadable start spoils the section, because the length could not be
                // corrected for it.
                if (!s) return std::nullopt;
                if (*s > 0) start = *s;
            }
            // A Duration of 00:00:10.05 with start 0.025 gives 10.025 s.
            if (*length - start > 0) out.seconds = *length - start;
            continue;
        }
        if (!take(line, "  Stream #0:")) continue;
        auto index = take_digits(line);
        if (!index || *index != next_index) return std::nullopt;
        ++next_index;
        // An id, then a language, may stand between the index and the kind.
        if (take(line, "[")) {
            size_t close = line.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            line.remove_prefix(close + 1);
        }
        if (take(line, "(")) {
            size_t close = line.find(')');
            if (close == std::string_view::npos) return std::nullopt;
            line.remove_prefix(close + 1);
        }
        // Any kind but audio lands in the other count, which is enough for
        // report_confirms_written_audio to refuse the report.
        if (!take(line, ": Audio: ")) {
            ++out.other;
            continue;
        }
        if (out.audio++ > 0) continue;
        // "mp3, 44100 Hz, mono, ...": the number before " Hz".
        for (size_t hz = line.find(" Hz"); hz != std::string_view::npos; hz = line.find(" Hz", hz + 1)) {
            size_t digits = hz;
            while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
            // The digits must follow a comma and a space, so a " Hz" inside other text is passed
            // over. The check for fewer than two characters keeps the index below from wrapping.
            if (digits == hz || digits < 2 || line.substr(digits - 2, 2) != ", ") continue;
            std::string_view number = line.substr(digits, hz - digits);
            auto rate = take_digits(number);
            if (rate && *rate >= 1 && *rate <= 10000000) out.first_audio_rate = static_cast<int>(*rate);
            break;
        }
    }
    // A length stated twice is not settled by picking one; it becomes unknown.
    if (durations != 1) out.seconds.reset();
    return out;
}

}  // namespace

FfmpegReport parse_ffmpeg_report(std::string_view log, std::string_view progress, std::string_view input,
                                 std::string_view output) {
    // A section that is absent or spoiled leaves its counts at 0, and a zero count never confirms
    // anything.
    FfmpegReport report;
    if (auto body = report_section(log, "Input", "from", input)) {
        if (auto streams = read_section(*body)) {
            report.input_seconds = streams->seconds;
            report.input_audio_streams = streams->audio;
            report.input_other_streams = streams->other;
            report.input_sample_rate = streams->first_audio_rate;
        }
    }
    if (auto body = report_section(log, "Output", "to", output)) {
        if (auto streams = read_section(*body)) {
            report.output_audio_streams = streams->audio;
            report.output_other_streams = streams->other;
            report.output_sample_rate = streams->first_audio_rate;
        }
    }
    // Blocks of key=value lines, each closed by "progress=continue" or, the
    // last, "progress=end".
    std::optional<double> seconds;
    std::optional<uint64_t> bytes;
    for (std::string_view line : lines_of(progress)) {
        if (take(line, "out_time_us=")) {
            auto us = take_digits(line);
            // The whole rest of the line must be digits: "2500000" is 2.5 s, while "N/A" makes the
            // value unknown.
            seconds =
                us && line.empty() ? std::optional<double>(static_cast<double>(*us) / 1e6) : std::nullopt;
        } else if (take(line, "total_size=")) {
            auto n = take_digits(line);
            bytes = n && line.empty() ? n : std::nullopt;
        } else if (take(line, "progress=")) {
            if (line == "end") {
                report.output_seconds = seconds;
                report.output_bytes = bytes;
            }
            // Cleared at each block's end, so a value missing from the last block is not filled in
            // from an earlier one.
            seconds.reset();
            bytes.reset();
        }
    }
    return report;
}

bool report_confirms_written_audio(const FfmpegReport& report, uint64_t written_bytes) {
    if (report.input_audio_streams != 1 || report.input_other_streams != 0) return false;
    if (report.output_audio_streams != 1 || report.output_other_streams != 0) return false;
    if (!report.input_seconds || !(*report.input_seconds > 0)) return false;
    if (!report.output_seconds || !(*report.output_seconds > 0)) return false;
    // An unknown output size compares unequal to any number, so it is refused here as well.
    if (written_bytes == 0 || report.output_bytes != written_bytes) return false;
    // A rate guessed where the report gave none could make the slack wider
    // than a probe's.
    if (report.input_sample_rate <= 0 || report.output_sample_rate <= 0) return false;
    // These two carry only a sample rate, so that the slack comes from the same rule
    // check_written_media uses.
    MediaProbe in, out;
    in.sample_rate = report.input_sample_rate;
    out.sample_rate = report.output_sample_rate;
    const double slack = std::max(audio_frame_slack(in), audio_frame_slack(out));
    // With both files at 44100 Hz the slack is about 0.046 s, so the lengths may differ by about
    // 0.026 s. When both rates are above 102400 Hz the slack is less than the margin alone, so the
    // answer is false even for equal lengths.
    return std::fabs(*report.output_seconds - *report.input_seconds) + kReportLengthMargin <= slack;
}

std::string peaks_to_json(const std::vector<double>& peaks) {
    std::string out = "[";
    for (size_t i = 0; i < peaks.size(); ++i) {
        // The comma goes before each value but the first, so an empty list gives "[]".
        if (i) out.push_back(',');
        out += js_number_to_string(peaks[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace hm::core
