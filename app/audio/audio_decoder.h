// Decoding of one audio file with FFmpeg into interleaved 32-bit float
// frames at the output's rate and channel count.
//
// Opening probes the file (container, best audio stream, codec, duration) so
// that its errors come back at once; the samples themselves are produced by
// decode_some(), which only the decoding thread calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace hm::app {

class AudioDecoder {
public:
    // "Could not open {}: {}" when the file cannot be read, "Could not decode
    // {}: {}" when it holds no audio that FFmpeg can decode, or FFmpeg's
    // libraries cannot be loaded.
    static core::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path);
    // Loads FFmpeg on a thread of its own, so that the first open does not
    // wait for it; open() loads it itself when it is not there yet. Only
    // after the first frame: the load holds the loader's lock throughout.
    static void preload();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Seconds, when the container or stream states a length.
    std::optional<double> total_duration() const { return duration_; }

    // Output format of decode_some(); set once before decoding starts.
    void set_output(int rate, int channels);

    enum class Step { Data, End };
    // Appends the next decoded frames (interleaved floats) to out. End once
    // the stream is exhausted and the resampler drained; may append a last
    // piece on the same call.
    Step decode_some(std::vector<float>& out);

    // Moves to the given time (seconds from the start of the sound). Samples
    // before it are dropped from the frames that follow. False when the
    // container cannot seek; the stream then goes on where it was.
    bool seek(double seconds);

private:
    struct Impl;
    explicit AudioDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::optional<double> duration_;
};

}  // namespace hm::app
