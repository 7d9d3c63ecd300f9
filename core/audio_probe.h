// The 200 waveform peaks and the duration of an audio file, measured by
// ffmpeg and ffprobe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hm::core {

inline constexpr size_t kWaveformPeakCount = 200;

// The decoded samples a waveform run may bring: 128 MiB is over two hours
// of audio at 8 kHz mono; a longer (or endless) output fails the run.
inline constexpr size_t kWaveformOutputLimit = size_t{128} << 20;

// Decodes to 8 kHz mono 16-bit samples through ffmpeg and reduces them to 200
// peaks in 0..1, each a multiple of 0.01. The error is the runner's text.
// The run is limited by tool_limits().waveform.
Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& file_path);

// The reduction alone, over raw little-endian 16-bit samples (an odd last
// byte is ignored).
std::vector<double> peaks_from_samples(std::string_view s16le);

// Seconds from ffprobe; 0 when unknown. `short_form` selects the terse
// ffprobe output options (adding a file from a path uses them). The run is
// limited by tool_limits().probe.
double probe_duration(const std::string& tools_dir, const std::string& file_path, bool short_form = false);

// Reads ffprobe's printed duration: trimmed, the numeric prefix, 0 when none,
// negative or not finite.
double parse_probe_duration(std::string_view printed);

// What ffprobe finds in a file after reading all of its packets.
struct MediaProbe {
    bool audio = false;       // an audio stream with at least one packet
    bool video = false;       // a video stream with at least one packet
    double audio_seconds = 0; // the container's length less the audio's start delay
    int sample_rate = 0;
};

// Errors: ffprobe's own text when it cannot read the file.
Result<MediaProbe> probe_media(const std::string& tools_dir, const std::string& file_path);

// Reads ffprobe's JSON answer (-show_entries stream=codec_type,sample_rate,
// start_time,nb_read_packets:format=duration -of json).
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
                                       double expected_seconds, bool video_allowed = false, double source_slack = 0);

// The peaks as the compact JSON array text stored in waveform_data.
std::string peaks_to_json(const std::vector<double>& peaks);

}  // namespace hm::core
