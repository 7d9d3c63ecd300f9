// The 200 waveform peaks and the duration of an audio file, measured by
// ffmpeg and ffprobe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hm::core {

inline constexpr size_t kWaveformPeakCount = 200;

// Decodes to 8 kHz mono 16-bit samples through ffmpeg and reduces them to 200
// peaks in 0..1, each a multiple of 0.01. The error is the runner's text.
Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& file_path);

// The reduction alone, over raw little-endian 16-bit samples (an odd last
// byte is ignored).
std::vector<double> peaks_from_samples(std::string_view s16le);

// Seconds from ffprobe; 0 when unknown. `short_form` selects the terse
// ffprobe output options (adding a file from a path uses them).
double probe_duration(const std::string& tools_dir, const std::string& file_path, bool short_form = false);

// Reads ffprobe's printed duration: trimmed, the numeric prefix, 0 when none
// or not finite.
double parse_probe_duration(std::string_view printed);

// The peaks as the compact JSON array text stored in waveform_data.
std::string peaks_to_json(const std::vector<double>& peaks);

}  // namespace hm::core
