// The 200 waveform peaks and the duration of an audio file, measured by
// ffmpeg and ffprobe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace hm::core {

inline constexpr size_t kWaveformPeakCount = 200;

// How many sample magnitudes a PeakReducer keeps at most (16 MiB): every
// sample of a sound up to 17 min 28 s at 8 kHz, so its peaks are exact.
inline constexpr size_t kPeakReducerBlocks = size_t{1} << 23;

// Reduces raw little-endian 16-bit samples to the 200 peaks as they stream
// in, in memory that stops growing at `max_blocks` magnitudes. It keeps
// the largest magnitude of each block of B samples, B starting at 1 and
// doubling (neighbouring blocks merged) whenever the blocks would pass
// `max_blocks`. While B is 1 the peaks are exact; past that a bucket also
// takes in the samples of the blocks its edges cut, at most B - 1 samples
// beyond each edge, so it never misses its own peak. B is a power of two,
// so when it divides the bucket length every edge is a block edge and the
// peaks are exact again (a sound of exactly three hours at 8 kHz is).
class PeakReducer {
public:
    explicit PeakReducer(size_t max_blocks = kPeakReducerBlocks);
    // Bytes in any split: a sample cut between two calls is joined.
    void add(const char* data, size_t size);
    uint64_t samples() const { return samples_; }
    uint64_t block_length() const { return block_len_; }
    std::vector<double> peaks() const;

private:
    void add_magnitude(uint16_t m);

    size_t max_blocks_;
    std::vector<uint16_t> blocks_;
    uint64_t block_len_ = 1;
    uint64_t samples_ = 0;
    uint16_t current_ = 0;  // the block being filled
    uint64_t in_current_ = 0;
    int pending_byte_ = -1;  // the first byte of a sample cut in two
};

// The rate of the decode for the peaks, samples per second.
inline constexpr double kWaveformSampleRate = 8000;

struct Waveform {
    std::vector<double> peaks;
    uint64_t samples = 0;  // how many ffmpeg decoded
    double seconds() const { return static_cast<double>(samples) / kWaveformSampleRate; }
};

// How far a decoded length may be from the length a file's header states
// before the two are said to disagree: 2 % of it or half a second, whichever
// is more (resampling and encoder padding stay well inside that).
inline constexpr double kLengthTolerance = 0.02;
inline constexpr double kLengthSlackSeconds = 0.5;
bool lengths_disagree(double header_seconds, double decoded_seconds);

// The fewest bytes a second of real audio takes in any container a sound
// comes in: Vorbis and FLAC silence measure above 100, headerless MP3 and
// AAC (whose header length is only a guess from the first frame's bit rate)
// at least 350.
inline constexpr double kLeastAudioBytesPerSecond = 64;

// How many seconds a decode of a file may give before it is plainly not
// decoding that file: the header's length with its tolerance, or what the
// file's bytes could hold at the lowest rate above, whichever is more.
// Nothing (no bound) when the header's length is not known.
std::optional<double> decodable_seconds(double header_seconds, uint64_t file_bytes);

// Begins the error of a decode stopped by that bound.
inline constexpr const char kDecodeOverran[] = "ffmpeg decoded more audio than the file holds";
bool decode_overran(const Result<Waveform>& measured);

// Decodes to 8 kHz mono 16-bit samples through ffmpeg and reduces them to 200
// peaks in 0..1, each a multiple of 0.01, as they stream in. The error is the
// runner's text. The run is limited by tool_limits().waveform plus the share
// of `sound_seconds` (when known), and ends when ffmpeg falls silent; with a
// known `sound_seconds` it is also stopped as soon as it has given more than
// decodable_seconds() of samples (the error then begins with kDecodeOverran).
Result<Waveform> measure_waveform(const std::string& tools_dir, const std::string& file_path,
                                  double sound_seconds = 0);

// The length a measured sound is stored with: the header's, unless the
// decode gave a length that disagrees with it (a cut-short file keeps the
// length of the whole in its header; a headerless VBR file's is a guess), or
// the header gave none; then the decoded one.
double settled_duration(double header_seconds, const Result<Waveform>& measured);
Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& file_path,
                                           double sound_seconds = 0);

// The reduction alone, over raw little-endian 16-bit samples (an odd last
// byte is ignored).
std::vector<double> peaks_from_samples(std::string_view s16le);

// Seconds from ffprobe; 0 when unknown. `short_form` selects the terse
// ffprobe output options (adding a file from a path uses them). The run is
// limited by tool_limits().probe plus its share of the file's size.
double probe_duration(const std::string& tools_dir, const std::string& file_path, bool short_form = false);

// Reads ffprobe's printed duration: trimmed, the numeric prefix, 0 when none,
// negative or not finite.
double parse_probe_duration(std::string_view printed);

// What ffprobe finds in a file after reading all of its packets.
struct MediaProbe {
    bool audio = false;        // an audio stream with at least one packet
    bool video = false;        // a video stream with at least one packet
    double audio_seconds = 0;  // the container's length less the audio's start delay
    int sample_rate = 0;
};

// Errors: ffprobe's own text when it cannot read the file. The run is
// limited by tool_limits().probe plus its share of the file's size.
Result<MediaProbe> probe_media(const std::string& tools_dir, const std::string& file_path);

// The same answer for the audio alone (`video` stays false), read from the
// first audio packet instead of every packet: the container's length does
// not depend on reading the packets, so a sound is not read twice. A file
// with more than one audio stream is read whole, since which stream's
// packet comes first would otherwise pick the rate and start.
Result<MediaProbe> probe_audio_quickly(const std::string& tools_dir, const std::string& file_path);

// Reads ffprobe's JSON answer (-show_entries stream=codec_type,sample_rate,
// channels,start_time,nb_read_packets:format=duration -of json). Only a
// stream with packets, a sample rate and channels counts as audio.
MediaProbe parse_media_probe(std::string_view json);

// The slack of a length check: one frame of the largest common audio codec
// frame (2048 samples) at the file's rate, so encoder padding never fails
// a sound while a cut-short or wrong file always does.
double audio_frame_slack(const MediaProbe& probe);

// What an edit or a conversion wrote, checked before it replaces or joins
// anything: audio (or, for video, any media) with, when `expected_seconds`
// is above 0, that length within a frame of the written file or
// `source_slack` (the frame of the file the length was measured on),
// whichever is more. The error says what was wrong.
Result<MediaProbe> check_written_media(const std::string& tools_dir, const std::string& file_path,
                                       double expected_seconds, bool video_allowed = false,
                                       double source_slack = 0, bool quick_probe = false);

// What ffmpeg's own report of a run states about its one input and its one
// output: standard error at the info level (with -hide_banner -nostats),
// whose Input and Output sections list each file's length and streams, and
// standard output of -progress pipe:1, whose last block ("progress=end")
// holds what was written. Whatever the report does not state plainly, or
// states twice, stays unknown.
struct FfmpegReport {
    std::optional<double> input_seconds;  // Duration less start
    int input_audio_streams = 0;
    int input_other_streams = 0;  // video, data, or a line not understood
    int input_sample_rate = 0;    // of the first audio stream
    int output_audio_streams = 0;
    int output_other_streams = 0;
    int output_sample_rate = 0;
    std::optional<double> output_seconds;  // the last block's out_time_us
    std::optional<uint64_t> output_bytes;  // the last block's total_size
};

// `input` and `output` are the paths as they were passed to ffmpeg: each
// section is found by its own header line, so a name or a tag that looks
// like a report line is not taken for one.
FfmpegReport parse_ffmpeg_report(std::string_view log, std::string_view progress, std::string_view input,
                                 std::string_view output);

// How far the report may be from what ffprobe would measure: its Duration
// is rounded to a hundredth, and a container's length can end a little past
// the last packet's end.
inline constexpr double kReportLengthMargin = 0.02;

// The check of check_written_media made from the report alone, for a file
// of `written_bytes` now on disk: true only when the input and the output
// are each one audio stream of a stated rate and nothing else, the output
// is those bytes and not empty, and its length is the input's within a
// frame less the report's margin. False says only that the probes must
// decide.
bool report_confirms_written_audio(const FfmpegReport& report, uint64_t written_bytes);

// The peaks as the compact JSON array text stored in waveform_data.
std::string peaks_to_json(const std::vector<double>& peaks);

}  // namespace hm::core
