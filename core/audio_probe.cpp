/*
 * Runs ffmpeg or ffprobe through run_checked and turns what the tool prints into numbers.
 * waveform_peaks hands the captured sample bytes to peaks_from_samples, and peaks_to_json can
 * write the resulting vector as text; probe_duration hands the printed text to
 * parse_probe_duration. A failed run is an error for the peaks but a plain 0 for the duration.
 */
#include "core/audio_probe.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/js.h"
#include "core/json.h"
#include "core/tools.h"

namespace hm::core {

std::vector<double> peaks_from_samples(std::string_view bytes) {
    std::vector<double> peaks(kWaveformPeakCount, 0.0);
    const size_t n = bytes.size() / 2;
    if (n == 0) return peaks;
    // The window is n / 200 rounded down, so 16000 samples give 80 per peak. The floor of 1 serves
    // clips under 200 samples: 50 samples fill 50 peaks, then the loop stops and the other 150
    // stay 0.
    const size_t len = std::max<size_t>(1, n / kWaveformPeakCount);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < kWaveformPeakCount; ++i) {
        size_t start = i * len;
        if (start >= n) break;
        size_t end = std::min(start + len, n);
        int32_t peak = 0;
        for (size_t s = start; s < end; ++s) {
            // The cast to int16_t restores the sign: bytes 0x00 0x80 make 0x8000, which is -32768.
            auto sample = static_cast<int16_t>(static_cast<uint16_t>(data[2 * s] | (data[2 * s + 1] << 8)));
            // Widened before abs because 32768, the size of the lowest sample, does not fit in 16
            // bits.
            peak = std::max(peak, std::abs(static_cast<int32_t>(sample)));
        }
        // Dividing by 32768 keeps the loudest sample at exactly 1.0. A peak of 1000 is 3.05 after
        // scaling and is stored as 0.03.
        peaks[i] = std::round(static_cast<double>(peak) / 32768.0 * 100.0) / 100.0;
    }
    return peaks;
}

// The path is passed as its bytes: on this platform a file name need not be
// UTF-8, and a replaced byte would name another file.
Result<std::vector<double>> waveform_peaks(const std::string& tools_dir, const std::string& file_path) {
    std::string ffmpeg = resolve_tool("ffmpeg", tools_dir);
    auto run = run_checked(ffmpeg, {"-i", file_path, "-ac", "1", "-ar", "8000", "-f", "s16le", "-y", "pipe:1"});
    if (!run) return make_error(run.error());
    return peaks_from_samples(run->stdout);
}

double parse_probe_duration(std::string_view printed) {
    auto number = js_to_number(js_trim(valid_utf8(printed)));
    if (!number || !std::isfinite(*number)) return 0;
    return *number;
}

double probe_duration(const std::string& tools_dir, const std::string& file_path, bool short_form) {
    std::string ffprobe = resolve_tool("ffprobe", tools_dir);
    std::vector<std::string> args =
        short_form ? std::vector<std::string>{"-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0",
                                              file_path}
                   : std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of",
                                              "default=noprint_wrappers=1:nokey=1", file_path};
    auto run = run_checked(ffprobe, args);
    if (!run) return 0;
    return parse_probe_duration(run->stdout);
}

std::string peaks_to_json(const std::vector<double>& peaks) {
    std::string out = "[";
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (i) out.push_back(',');
        out += js_number_to_string(peaks[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace hm::core
