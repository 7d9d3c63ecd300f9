// The audio output: one SDL device on the default output, a mixer in its
// callback, and playback channels fed by decoding threads.
//
// Threads and what they touch:
//   main thread   creates, pauses, seeks, sets the volume of and drops channels
//   decoder       one per channel: decodes ahead into the channel's ring
//   SDL callback  copies from the rings, applies volume, mixes; it never
//                 decodes, allocates, frees or takes a lock
// A channel's state crosses threads only through atomics and its
// single-producer single-consumer sample ring. A dropped channel is unhooked
// from the mixer at once and freed only once the callback can no longer see
// it; its decoder notices the stop flag and ends on its own.
//
// The device is closed after a few seconds without sound, so an idle
// program costs no CPU and holds no stream of the desktop's sound server;
// a power thread closes it and opens it again as soon as a channel starts,
// resumes or seeks, while the channel's decoder fills its ring.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/audio_decoder.h"
#include "core/base/result.h"

namespace hm::app {

// Lock-free ring of interleaved float frames, one producer and one consumer.
class SampleRing {
public:
    SampleRing(size_t min_frames, int channels);
    // Producer side.
    size_t write(const float* frames, size_t count);
    uint64_t write_index() const { return write_.load(std::memory_order_acquire); }
    // Consumer side: adds up to count frames, times gain, into out; returns the
    // frames used and the largest absolute sample written in peak.
    size_t mix_into(float* out, size_t count, float gain, float& peak);
    void skip_to(uint64_t index);  // drop everything before index
    size_t used_frames() const;
    size_t capacity_frames() const { return capacity_; }

private:
    std::vector<float> data_;
    size_t capacity_;
    size_t mask_;
    int channels_;
    std::atomic<uint64_t> write_{0};  // frames ever written
    std::atomic<uint64_t> read_{0};   // frames ever read
};

// State of one channel shared by the main thread, its decoder and the callback.
struct ChannelShared {
    ChannelShared(size_t ring_frames, int channels) : ring(ring_frames, channels) {}
    SampleRing ring;
    std::atomic<float> volume{1.0f};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    // The decoder has pushed its last sample (for the latest seek).
    std::atomic<bool> decoder_done{false};
    // decoder -> main: the file is opened on the decoding thread, so that
    // a slow disk, a FIFO or a device never holds a frame.
    enum OpenState { kOpening = 0, kOpen = 1, kFailed = 2 };
    std::atomic<int> open_state{kOpening};
    std::string open_error;  // written before open_state becomes kFailed
    double duration = 0.0;   // seconds, 0 when unknown; written before kOpen

    // main -> decoder: a seek of this generation to this time.
    std::atomic<uint64_t> seek_generation{0};
    std::atomic<double> seek_target{0.0};
    // decoder -> callback: what the seek of flush_generation left valid. The
    // decoder publishes a new one only after the callback took the last.
    std::atomic<uint64_t> flush_generation{0};
    std::atomic<uint64_t> flush_index{0};  // first valid frame in the ring
    std::atomic<int64_t> flush_start{0};   // its place in the sound, frames; -1 keeps the count
    std::atomic<bool> flush_skip{true};    // false: the seek failed, keep the buffer
    // callback -> main
    std::atomic<uint64_t> applied_generation{0};
    std::atomic<int64_t> played_frames{0};  // the sound's frames the output has used
    std::atomic<float> peak{0.0f};          // loudest sample of the last mixed block

    // Wakes the decoder early (seek, stop); never touched by the callback.
    std::mutex wake_mutex;
    std::condition_variable wake;
    void notify() {
        { std::lock_guard<std::mutex> lock(wake_mutex); }
        wake.notify_all();
    }
};

class AudioOutput;

// A playback channel on the output. Dropping it stops it.
class PlaybackChannel {
public:
    PlaybackChannel(AudioOutput* output, int slot, std::shared_ptr<ChannelShared> shared);
    ~PlaybackChannel();
    PlaybackChannel(PlaybackChannel&& other) noexcept;
    PlaybackChannel& operator=(PlaybackChannel&& other) noexcept;
    PlaybackChannel(const PlaybackChannel&) = delete;
    PlaybackChannel& operator=(const PlaybackChannel&) = delete;

    void set_volume(float v);
    float volume() const;
    void set_paused(bool paused);
    bool is_paused() const;
    // Flushes what is buffered and has the decoder continue from t (seconds).
    void seek(double t);
    // Seconds of the sound that the output has used (a pending seek counts
    // as done, so a paused channel shows its new place at once).
    double position() const;
    // Every sample of the sound has gone to the output (or the file could
    // not be opened).
    bool empty() const;
    // "Could not open {}: {}" / "Could not decode {}: {}" once the decoding
    // thread has failed to open the file.
    std::optional<std::string> open_error() const;
    // The file's duration in seconds (0 when it states none) once it is open.
    std::optional<double> opened_duration() const;
    float peak() const;
    size_t buffered_frames() const;
    // The decoder has moved to the last seek's place and samples from there
    // wait in the ring (the output may not have taken them yet).
    bool seek_ready() const;
    void stop();

private:
    AudioOutput* output_ = nullptr;
    int slot_ = 0;
    std::shared_ptr<ChannelShared> shared_;
};

class AudioOutput {
public:
    enum Slot { kMain = 0, kPreview = 1 };
    static constexpr int kSlots = 2;

    // Opens the default output device; the error is SDL's text.
    static core::Result<std::unique_ptr<AudioOutput>> open_default();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts the decoder of a new channel in the slot (replacing what was
    // there). start_at > 0 has the decoder seek there before its first samples.
    core::Result<PlaybackChannel> start_channel(Slot slot, std::unique_ptr<AudioDecoder> decoder,
                                                float volume, double start_at);
    // The same with the decoder opened on the channel's own thread; its
    // failure shows in the channel's open_error().
    using DecoderOpener = std::function<core::Result<std::unique_ptr<AudioDecoder>>()>;
    core::Result<PlaybackChannel> start_channel(Slot slot, DecoderOpener open, float volume, double start_at);

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // The device is open (false once it has been idle long enough).
    bool device_open() const { return device_open_.load(std::memory_order_acquire); }
    // Seconds without sound after which the device closes.
    static constexpr int kIdleCloseMs = 4000;
    // Has the device open (again), off the calling thread.
    void wake();

private:
    friend class PlaybackChannel;
    AudioOutput() = default;
    static void callback(void* self, uint8_t* stream, int len);
    void mix(float* out, size_t frames);
    void detach(int slot, const std::shared_ptr<ChannelShared>& shared);
    void retire(std::shared_ptr<ChannelShared> shared);
    void collect();
    uint32_t open_device();
    void await_first_samples();
    void power_main();
    static int64_t now_ms();

    uint32_t device_ = 0;
    std::atomic<bool> device_open_{false};
    std::atomic<int64_t> last_sound_ms_{0};
    std::mutex power_mutex_;
    std::condition_variable power_cv_;
    bool want_open_ = false;
    bool quit_ = false;
    std::thread power_thread_;
    int rate_ = 48000;
    int channels_ = 2;
    std::atomic<ChannelShared*> slots_[kSlots] = {};
    std::shared_ptr<ChannelShared> owners_[kSlots];  // main thread's references
    // Odd while the callback runs; lets a dropped channel be freed safely.
    std::atomic<uint64_t> callback_epoch_{0};
    struct Retired {
        std::shared_ptr<ChannelShared> shared;
        uint64_t epoch;
    };
    std::vector<Retired> retired_;
    std::shared_ptr<std::atomic<int>> live_decoders_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace hm::app
