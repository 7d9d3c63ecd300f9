/*
 * Mixes several decoded sounds into one SDL output device. A detached thread per sound,
 * run_decoder, fills that sound's SampleRing, and the SDL callback empties the rings in mix().
 * They share a ChannelShared through atomics, so the callback takes no lock. A seek travels as a
 * generation number from the handle to the decoder, which publishes a flush that the callback
 * applies. Another thread, power_main, closes the device after an idle spell and reopens it on
 * wake(). start_channel(), stop() and the destructor use owners_ and retired_ without a lock, so
 * they must not overlap.
 */
#include "app/audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace hm::app {

namespace {

// Rounds up so that the ring can wrap with a mask: 48000 frames become 65536, about 1.37 s at 48
// kHz.
size_t next_power_of_two(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr uint16_t kDeviceFrames = 512;  // about 11 ms per callback
constexpr size_t kRingFrames = kRate;    // filled to half: about 0.7 s decoded ahead

}  // namespace

// ---- SampleRing ----

SampleRing::SampleRing(size_t min_frames, int channels)
    : capacity_(next_power_of_two(std::max<size_t>(min_frames, 2))),
      mask_(capacity_ - 1),
      channels_(channels) {
    data_.assign(capacity_ * static_cast<size_t>(channels_), 0.0f);
}

size_t SampleRing::used_frames() const {
    return static_cast<size_t>(write_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
}

// Called by the decoding thread alone. w and r are running totals, masked only to find a place in
// data_, and w - r is what is stored. Takes what fits and returns that number, which may be 0.
// With a capacity of 65536 and w at 65000, 1000 frames go in as runs of 536 and 464.
size_t SampleRing::write(const float* frames, size_t count) {
    uint64_t w = write_.load(std::memory_order_relaxed);
    uint64_t r = read_.load(std::memory_order_acquire);
    size_t room = capacity_ - static_cast<size_t>(w - r);
    size_t n = std::min(count, room);
    for (size_t done = 0; done < n;) {
        size_t at = static_cast<size_t>((w + done) & mask_);
        size_t run = std::min(n - done, capacity_ - at);
        std::memcpy(&data_[at * channels_], frames + done * channels_, run * channels_ * sizeof(float));
        done += run;
    }
    // Release order makes the copied samples visible before the new index that lets mix_into()
    // read them.
    write_.store(w + n, std::memory_order_release);
    return n;
}

// The callback's side of write(). Adds to out rather than overwriting it, so that channels sum up,
// and raises peak to the loudest value after gain. When fewer than count frames are stored, the
// rest of out is left as it was.
size_t SampleRing::mix_into(float* out, size_t count, float gain, float& peak) {
    uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t w = write_.load(std::memory_order_acquire);
    size_t n = std::min(count, static_cast<size_t>(w - r));
    for (size_t done = 0; done < n;) {
        size_t at = static_cast<size_t>((r + done) & mask_);
        size_t run = std::min(n - done, capacity_ - at);
        const float* src = &data_[at * channels_];
        float* dst = out + done * channels_;
        for (size_t i = 0; i < run * channels_; ++i) {
            float s = src[i] * gain;
            peak = std::max(peak, std::fabs(s));
            dst[i] += s;
        }
        done += run;
    }
    read_.store(r + n, std::memory_order_release);
    return n;
}

void SampleRing::skip_to(uint64_t index) {
    uint64_t w = write_.load(std::memory_order_acquire);
    read_.store(std::min(index, w), std::memory_order_release);
}

// ---- decoding thread ----

namespace {

// Decodes ahead of the output until the channel is stopped. After the last
// sample it waits for a seek (which may bring the sound back) or the stop.
void run_decoder(std::shared_ptr<ChannelShared> ch, AudioOutput::DecoderOpener open, int rate, int channels,
                 std::shared_ptr<std::atomic<int>> live) {
    auto opened = open();
    if (!opened.ok()) {
        // Written before the release store of open_state, so a reader that sees kFailed there may
        // read it without a lock. decoder_done is set too, so that the device is neither awaited
        // nor kept open for a channel that gets no samples.
        ch->open_error = opened.error();
        ch->decoder_done.store(true, std::memory_order_release);
        ch->open_state.store(ChannelShared::kFailed, std::memory_order_release);
        ch.reset();
        live->fetch_sub(1);
        return;
    }
    std::unique_ptr<AudioDecoder> decoder = std::move(opened.value());
    decoder->set_output(rate, channels);
    ch->duration = decoder->total_duration().value_or(0.0);
    ch->open_state.store(ChannelShared::kOpen, std::memory_order_release);
    std::vector<float> chunk;
    size_t offset = 0;  // frames of chunk already in the ring
    bool at_end = false;
    uint64_t handled_generation = 0;
    auto wait_for = [&](std::chrono::milliseconds ms) {
        std::unique_lock<std::mutex> lock(ch->wake_mutex);
        ch->wake.wait_for(
            lock, ms, [&] { return ch->stopped.load() || ch->seek_generation.load() != handled_generation; });
    };
    // One step per round: a new seek first, then filling the ring, then the end, then decoding.
    // The waits are short or can be woken, so that a stop or seek is seen soon.
    while (!ch->stopped.load(std::memory_order_acquire)) {
        uint64_t generation = ch->seek_generation.load(std::memory_order_acquire);
        if (generation != handled_generation) {
            // Several seeks made since the last round collapse into the newest one.
            handled_generation = generation;
            double target = ch->seek_target.load(std::memory_order_acquire);
            // Cleared before the flush is published, since a seek back from the end brings new
            // samples and empty() must not take the channel for finished.
            ch->decoder_done.store(false, std::memory_order_release);
            bool moved = decoder->seek(target);
            if (moved) {
                chunk.clear();
                offset = 0;
                at_end = false;
            }
            // The callback must have taken the previous flush before a new
            // one replaces its fields.
            while (ch->applied_generation.load(std::memory_order_acquire) !=
                       ch->flush_generation.load(std::memory_order_relaxed) &&
                   !ch->stopped.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Samples from this index on belong to the new place; those before are stale. The
            // fields can be relaxed because the release store of flush_generation publishes them
            // together. A start of -1, after a failed seek, tells mix() to keep ring and position,
            // yet the generation still advances, so that position() stops reporting the target.
            ch->flush_index.store(ch->ring.write_index(), std::memory_order_relaxed);
            ch->flush_start.store(
                moved ? static_cast<int64_t>(std::llround(std::max(target, 0.0) * rate)) : -1,
                std::memory_order_relaxed);
            ch->flush_generation.store(generation, std::memory_order_release);
            continue;
        }
        // A chunk may need several rounds; offset remembers how much of it is in the ring, and
        // nothing new is decoded until all of it is.
        if (offset < chunk.size() / channels) {
            // Normally only half the ring is filled, so that after a seek the
            // fresh samples find room while the stale ones still wait for the
            // callback to skip them.
            bool flush_pending = ch->applied_generation.load(std::memory_order_acquire) !=
                                 ch->flush_generation.load(std::memory_order_relaxed);
            size_t capacity = ch->ring.capacity_frames();
            size_t limit = flush_pending ? capacity : capacity / 2;
            size_t used = ch->ring.used_frames();
            size_t room = used < limit ? limit - used : 0;
            size_t frames = chunk.size() / channels - offset;
            size_t n = ch->ring.write(chunk.data() + offset * channels, std::min(frames, room));
            offset += n;
            if (n < frames) {
                // Sleep until about a quarter of the ring is left to play.
                used = ch->ring.used_frames();
                // A ring filled to 32768 of 65536 frames is 16384 above the quarter mark, or 341
                // ms at 48 kHz, which the clamp cuts to 100.
                long ms = used > capacity / 4 ? static_cast<long>((used - capacity / 4) * 1000 / rate) : 1;
                if (flush_pending) ms = 1;
                wait_for(std::chrono::milliseconds(std::clamp(ms, 1L, 100L)));
            }
            continue;
        }
        if (at_end) {
            // Set once the last chunk is wholly in the ring; empty() still waits until the
            // callback has taken it.
            ch->decoder_done.store(true, std::memory_order_release);
            wait_for(std::chrono::milliseconds(200));
            continue;
        }
        chunk.clear();
        offset = 0;
        if (decoder->decode_some(chunk) == AudioDecoder::Step::End) at_end = true;
    }
    // The count drops last: the destructor of AudioOutput takes zero to mean that no decoder holds
    // FFmpeg state any more.
    decoder.reset();
    ch.reset();
    live->fetch_sub(1);
}

}  // namespace

// ---- PlaybackChannel ----

PlaybackChannel::PlaybackChannel(AudioOutput* output, int slot, std::shared_ptr<ChannelShared> shared)
    : output_(output), slot_(slot), shared_(std::move(shared)) {}

PlaybackChannel::~PlaybackChannel() {
    stop();
}

PlaybackChannel::PlaybackChannel(PlaybackChannel&& other) noexcept
    : output_(other.output_), slot_(other.slot_), shared_(std::move(other.shared_)) {
    other.output_ = nullptr;
}

PlaybackChannel& PlaybackChannel::operator=(PlaybackChannel&& other) noexcept {
    if (this != &other) {
        stop();
        output_ = other.output_;
        slot_ = other.slot_;
        shared_ = std::move(other.shared_);
        other.output_ = nullptr;
    }
    return *this;
}

// The flag comes first, so that callback and decoder leave the channel alone while detach() takes
// it out of the slot. A second call does nothing, as shared_ is empty by then; so is a handle that
// was moved from.
void PlaybackChannel::stop() {
    if (!shared_) return;
    shared_->stopped.store(true, std::memory_order_release);
    shared_->notify();
    if (output_) output_->detach(slot_, shared_);
    shared_.reset();
    output_ = nullptr;
}

void PlaybackChannel::set_volume(float v) {
    if (shared_) shared_->volume.store(v, std::memory_order_relaxed);
}
float PlaybackChannel::volume() const {
    return shared_ ? shared_->volume.load() : 0.0f;
}
void PlaybackChannel::set_paused(bool paused) {
    if (!shared_) return;
    shared_->paused.store(paused, std::memory_order_release);
    // The device may have closed during a long pause, as a paused channel does not keep it open.
    if (!paused && output_) output_->wake();
}
bool PlaybackChannel::is_paused() const {
    return shared_ && shared_->paused.load();
}
float PlaybackChannel::peak() const {
    return shared_ ? shared_->peak.load(std::memory_order_relaxed) : 0.0f;
}
size_t PlaybackChannel::buffered_frames() const {
    return shared_ ? shared_->ring.used_frames() : 0;
}

// True once the decoder has answered the newest seek: it has published the flush and put at least
// one frame behind the flush index, or has no more to give. The callback need not have applied the
// flush yet.
bool PlaybackChannel::seek_ready() const {
    if (!shared_) return false;
    uint64_t wanted = shared_->seek_generation.load(std::memory_order_acquire);
    if (shared_->flush_generation.load(std::memory_order_acquire) != wanted) return false;
    return shared_->ring.write_index() > shared_->flush_index.load(std::memory_order_relaxed) ||
           shared_->decoder_done.load(std::memory_order_acquire);
}

void PlaybackChannel::seek(double t) {
    if (!shared_) return;
    if (!(t > 0)) t = 0;  // NaN and negative times mean the start
    // The target is stored before the generation is raised, so a decoder that sees the new number
    // also sees this time or a later one.
    shared_->seek_target.store(t, std::memory_order_relaxed);
    shared_->seek_generation.fetch_add(1, std::memory_order_acq_rel);
    shared_->notify();
    // The callback applies the seek, so a closed device opens for it.
    if (output_) output_->wake();
}

// Until the callback has applied the newest seek, this is the requested time, so a progress
// display does not jump back. After that, played frames are counted: 96000 at 48000 per second is
// 2.0 s.
double PlaybackChannel::position() const {
    if (!shared_ || !output_) return 0.0;
    uint64_t applied = shared_->applied_generation.load(std::memory_order_acquire);
    if (applied != shared_->seek_generation.load(std::memory_order_acquire))
        return shared_->seek_target.load(std::memory_order_relaxed);
    return static_cast<double>(shared_->played_frames.load(std::memory_order_relaxed)) / output_->rate();
}

std::optional<std::string> PlaybackChannel::open_error() const {
    if (!shared_ || shared_->open_state.load(std::memory_order_acquire) != ChannelShared::kFailed)
        return std::nullopt;
    return shared_->open_error;
}

// Empty while the decoder is still opening or when that failed; 0.0 once open means that the file
// states no length.
std::optional<double> PlaybackChannel::opened_duration() const {
    if (!shared_ || shared_->open_state.load(std::memory_order_acquire) != ChannelShared::kOpen)
        return std::nullopt;
    return shared_->duration;
}

bool PlaybackChannel::empty() const {
    if (!shared_) return true;
    if (shared_->open_state.load(std::memory_order_acquire) == ChannelShared::kFailed) return true;
    uint64_t applied = shared_->applied_generation.load(std::memory_order_acquire);
    // A seek not yet applied may still bring the sound back, so the channel counts as not empty
    // even when the ring has run dry.
    if (applied != shared_->seek_generation.load(std::memory_order_acquire)) return false;
    return shared_->decoder_done.load(std::memory_order_acquire) && shared_->ring.used_frames() == 0;
}

// ---- AudioOutput ----

int64_t AudioOutput::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t AudioOutput::open_device() {
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = kDeviceFrames;
    want.callback = &AudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No format changes allowed: SDL converts to whatever the device wants.
    uint32_t device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return 0;
    rate_ = have.freq;
    channels_ = have.channels;
    return device;  // paused, as SDL opens devices
}

void AudioOutput::await_first_samples() {
    // A device's first callback comes as soon as it is open and started, the
    // next a whole period (about 11 ms) later; opened before the sound that
    // woke it has samples decoded, the first period goes out as silence and
    // the sound starts that much late. No callback runs meanwhile: the
    // device is closed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) {
        bool waiting = false;
        // Counted as a callback would be, so a channel dropped meanwhile is
        // not freed under this look.
        callback_epoch_.fetch_add(1, std::memory_order_seq_cst);
        for (int s = 0; s < kSlots; ++s) {
            ChannelShared* ch = slots_[s].load(std::memory_order_seq_cst);
            if (ch && !ch->paused.load(std::memory_order_acquire) &&
                !ch->stopped.load(std::memory_order_acquire) &&
                !ch->decoder_done.load(std::memory_order_acquire) && ch->ring.used_frames() == 0)
                waiting = true;
        }
        callback_epoch_.fetch_add(1, std::memory_order_seq_cst);
        if (!waiting) return;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

core::Result<std::unique_ptr<AudioOutput>> AudioOutput::open_default() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return core::make_error(SDL_GetError());
    std::unique_ptr<AudioOutput> out(new AudioOutput());
    out->device_ = out->open_device();
    if (out->device_ == 0) {
        std::string error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return core::make_error(error.empty() ? "the default device could not be opened" : error);
    }
    SDL_PauseAudioDevice(out->device_, 0);
    out->device_open_.store(true);
    out->last_sound_ms_.store(now_ms());
    try {
        out->power_thread_ = std::thread(&AudioOutput::power_main, out.get());
    } catch (const std::exception&) {
        // Without the thread the device simply stays open.
    }
    return out;
}

void AudioOutput::wake() {
    // Ordered against the power thread's close: either it sees this time
    // and keeps the device, or this sees the device closing and asks again.
    last_sound_ms_.store(now_ms(), std::memory_order_seq_cst);
    if (device_open_.load(std::memory_order_seq_cst)) return;
    {
        // The lock keeps the request from falling between the power thread's check of want_open_
        // and its wait, where the notification would be missed.
        std::lock_guard<std::mutex> lock(power_mutex_);
        want_open_ = true;
    }
    power_cv_.notify_all();
}

void AudioOutput::power_main() {
    std::unique_lock<std::mutex> lock(power_mutex_);
    bool reported = false;
    while (!quit_) {
        if (want_open_) {
            want_open_ = false;
            if (device_ == 0) {
                // Waiting for samples and opening the device both take time; without the lock,
                // wake() and the destructor can go on meanwhile. device_ remains 0 until the lock
                // is held again.
                lock.unlock();
                await_first_samples();
                uint32_t device = open_device();
                if (device) SDL_PauseAudioDevice(device, 0);
                if (device == 0 && !reported) {
                    std::fprintf(stderr, "No audio output: %s\n", SDL_GetError());
                    reported = true;
                }
                lock.lock();
                device_ = device;
                if (device) reported = false;
                last_sound_ms_.store(now_ms());
                device_open_.store(device != 0, std::memory_order_release);
            }
            continue;
        }
        if (device_ == 0) {
            // Also reached after a failed open, so the next try comes with the next wake().
            power_cv_.wait(lock);
            continue;
        }
        int64_t idle = now_ms() - last_sound_ms_.load(std::memory_order_relaxed);
        if (idle >= kIdleCloseMs) {
            // Cleared first: a wake from now on asks for a new device, and
            // one that came just before keeps this one.
            device_open_.store(false, std::memory_order_seq_cst);
            if (now_ms() - last_sound_ms_.load(std::memory_order_seq_cst) < kIdleCloseMs) {
                device_open_.store(true, std::memory_order_seq_cst);
                continue;
            }
            uint32_t device = device_;
            device_ = 0;
            // A wake() during the close leaves want_open_ set, and the next round then opens a new
            // device.
            lock.unlock();
            SDL_CloseAudioDevice(device);  // waits for the callback to finish
            lock.lock();
            continue;
        }
        // Sleeps until the idle limit could be reached, with 50 ms to spare so that it has passed
        // on waking. Sound played meanwhile makes the next round compute a later time.
        power_cv_.wait_for(lock, std::chrono::milliseconds(kIdleCloseMs - idle + 50));
    }
}

AudioOutput::~AudioOutput() {
    // Joined first, so that no other thread opens or closes device_ below.
    if (power_thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(power_mutex_);
            quit_ = true;
        }
        power_cv_.notify_all();
        power_thread_.join();
    }
    for (int i = 0; i < kSlots; ++i) {
        if (owners_[i]) {
            owners_[i]->stopped.store(true);
            owners_[i]->notify();
        }
    }
    if (device_) SDL_CloseAudioDevice(device_);  // waits for the callback to finish
    // Only after the device is closed, as a running callback reads the slots.
    for (int i = 0; i < kSlots; ++i) {
        slots_[i].store(nullptr);
        owners_[i].reset();
    }
    retired_.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // Decoders end within a few milliseconds of their stop flag; waiting for
    // them here keeps their FFmpeg state from outliving the process's statics.
    for (int i = 0; i < 200 && live_decoders_->load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void AudioOutput::callback(void* self, uint8_t* stream, int len) {
    auto* out = static_cast<AudioOutput*>(self);
    // Odd while a callback runs, even between callbacks; retire() and collect() read this to tell
    // when a pointer taken from slots_ may still be in use.
    out->callback_epoch_.fetch_add(1, std::memory_order_seq_cst);
    std::memset(stream, 0, static_cast<size_t>(len));
    out->mix(reinterpret_cast<float*>(stream), static_cast<size_t>(len) / (sizeof(float) * out->channels_));
    out->callback_epoch_.fetch_add(1, std::memory_order_seq_cst);
}

void AudioOutput::mix(float* out, size_t frames) {
    bool sounding = false;
    for (int s = 0; s < kSlots; ++s) {
        ChannelShared* ch = slots_[s].load(std::memory_order_seq_cst);
        if (!ch) continue;
        // A finished seek takes effect here, paused or not, so the position
        // of a paused channel moves to its new place.
        uint64_t flush = ch->flush_generation.load(std::memory_order_acquire);
        if (flush != ch->applied_generation.load(std::memory_order_relaxed)) {
            int64_t start = ch->flush_start.load(std::memory_order_relaxed);
            if (start >= 0) {
                ch->ring.skip_to(ch->flush_index.load(std::memory_order_relaxed));
                ch->played_frames.store(start, std::memory_order_relaxed);
            }
            // Acknowledges the flush and must come last, because the decoder may then overwrite
            // the flush fields for the next seek.
            ch->applied_generation.store(flush, std::memory_order_release);
        }
        if (ch->paused.load(std::memory_order_acquire) || ch->stopped.load(std::memory_order_acquire)) {
            ch->peak.store(0.0f, std::memory_order_relaxed);
            continue;
        }
        float peak = 0.0f;
        size_t used = ch->ring.mix_into(out, frames, ch->volume.load(std::memory_order_relaxed), peak);
        // A playing channel keeps the device open, also while its decoder
        // catches up; one that has played to its end does not.
        if (used > 0 || !ch->decoder_done.load(std::memory_order_acquire)) sounding = true;
        // Counts only frames taken from the ring, so the position stands still while the decoder
        // lags behind.
        ch->played_frames.fetch_add(static_cast<int64_t>(used), std::memory_order_relaxed);
        ch->peak.store(peak, std::memory_order_relaxed);
    }
    // Several loud channels can add up past full scale: 0.8 + 0.7 gives 1.5, cut to 1.0.
    for (size_t i = 0; i < frames * channels_; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    if (sounding) last_sound_ms_.store(now_ms(), std::memory_order_relaxed);
}

core::Result<PlaybackChannel> AudioOutput::start_channel(Slot slot, std::unique_ptr<AudioDecoder> decoder,
                                                         float volume, double start_at) {
    // The shared_ptr makes the lambda copyable although a unique_ptr can only be moved. The first
    // call takes the decoder out, which is enough because run_decoder() opens once.
    auto held = std::make_shared<std::unique_ptr<AudioDecoder>>(std::move(decoder));
    return start_channel(
        slot, [held]() -> core::Result<std::unique_ptr<AudioDecoder>> { return std::move(*held); }, volume,
        start_at);
}

core::Result<PlaybackChannel> AudioOutput::start_channel(Slot slot, DecoderOpener open, float volume,
                                                         double start_at) {
    collect();
    auto shared = std::make_shared<ChannelShared>(kRingFrames, channels_);
    shared->volume.store(volume);
    // Posted as an ordinary seek before the thread starts, so it is handled before anything is
    // decoded. Zero, negative and NaN values leave generation 0 and start at the beginning.
    if (start_at > 0) {
        shared->seek_target.store(start_at);
        shared->seek_generation.store(1);
    }
    live_decoders_->fetch_add(1);
    try {
        // Started before the slot is touched, so that on failure the sound playing there goes on.
        // The thread is detached and holds its own share of the counter, since it may outlast this
        // object.
        std::thread(run_decoder, shared, std::move(open), rate_, channels_, live_decoders_).detach();
    } catch (const std::exception& e) {
        live_decoders_->fetch_sub(1);
        return core::make_error(std::string("could not start decoding: ") + e.what());
    }
    if (owners_[slot]) {
        owners_[slot]->stopped.store(true);
        owners_[slot]->notify();
    }
    // The exchange must come before retire(): from here on a new callback can only find the new
    // channel, and the epoch tells whether a running one may still hold the old.
    ChannelShared* previous = slots_[slot].exchange(shared.get(), std::memory_order_seq_cst);
    (void)previous;
    if (owners_[slot]) retire(std::move(owners_[slot]));
    owners_[slot] = shared;
    wake();
    return PlaybackChannel(this, slot, std::move(shared));
}

void AudioOutput::detach(int slot, const std::shared_ptr<ChannelShared>& shared) {
    ChannelShared* expected = shared.get();
    // Clears the slot only if it still holds this channel. A handle stopped after start_channel()
    // put a newer sound in its slot must not silence that one.
    if (slots_[slot].compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst) ||
        owners_[slot] == shared) {
        if (owners_[slot] == shared) retire(std::move(owners_[slot]));
        owners_[slot].reset();
    }
    collect();
}

void AudioOutput::retire(std::shared_ptr<ChannelShared> shared) {
    // At epoch 7 a callback is running and may hold the raw pointer, so the channel is kept
    // together with that number; at 8 none is, and the output's share is dropped on return.
    uint64_t epoch = callback_epoch_.load(std::memory_order_seq_cst);
    if (epoch % 2 == 0) return;  // no callback running: none can still hold it
    retired_.push_back({std::move(shared), epoch});
}

void AudioOutput::collect() {
    uint64_t now = callback_epoch_.load(std::memory_order_seq_cst);
    // Any other number means that the callback seen at retirement has ended. If another runs now,
    // it loaded the slots after the pointer was gone.
    std::erase_if(retired_, [&](const Retired& r) { return now != r.epoch; });
}

}  // namespace hm::app
