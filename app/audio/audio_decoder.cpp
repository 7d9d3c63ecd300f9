/*
 * Turns an audio file into interleaved floats by pulling it through FFmpeg: bytes come from
 * read_source and seek_source, packets from the demuxer, frames from the codec, and convert()
 * resamples each frame and appends it. Impl holds that state, and its flags carry the stream from
 * reading through draining to finished. open() builds the chain up to the codec, while the
 * resampler waits for the first decoded frame. A seek clears the flags and leaves a target in
 * skip_until, by which convert() trims what comes too early.
 */
#include "app/audio/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/audio/ffmpeg_api.h"
#include "core/base/file_read.h"

namespace hm::app {

namespace {

std::string av_error_text(const FfmpegApi* ff, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    ff->av_strerror(code, buf, sizeof buf);
    return buf;
}

// The file is read through our own I/O context so that FFmpeg sees the open
// descriptor with its byte length and can seek in it, whatever the path holds.
struct FileSource {
    int fd = -1;
    int64_t size = 0;
    int64_t offset = 0;
};

// Gives FFmpeg up to len bytes from the current offset; a short read is a normal result. End of
// file must be reported as AVERROR_EOF, since zero is not a valid end mark for a read callback,
// and a call interrupted by a signal is tried again.
int read_source(void* opaque, uint8_t* buf, int len) {
    auto* src = static_cast<FileSource*>(opaque);
    for (;;) {
        ssize_t n = pread(src->fd, buf, static_cast<size_t>(len), src->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        src->offset += n;
        return static_cast<int>(n);
    }
}

// Only moves the stored offset, as pread does not use the descriptor's own position. With size
// 1000, SEEK_END and -100 give 900. A position past the end is accepted, and the next read then
// reports the end of file.
int64_t seek_source(void* opaque, int64_t offset, int whence) {
    auto* src = static_cast<FileSource*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return src->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += src->offset;
            break;
        case SEEK_END:
            offset += src->size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    src->offset = offset;
    return offset;
}

}  // namespace

struct AudioDecoder::Impl {
    const FfmpegApi* ff = nullptr;  // loaded before anything below is made
    FileSource source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream_index = -1;
    AVRational time_base{1, 1};
    int64_t start_pts = 0;  // the stream's first timestamp, so times count from 0

    int out_rate = 48000;
    int out_channels = 2;
    // Layout of the input the resampler was built for; rebuilt when it changes.
    int swr_rate = 0;
    int swr_format = -1;
    AVChannelLayout swr_layout{};

    bool input_done = false;           // av_read_frame reached the end
    bool drain_sent = false;           // the decoder was told the input ended
    bool finished = false;             // nothing more will come
    std::optional<double> skip_until;  // after a seek: drop what lies before

    // The free functions accept null, so a half-built Impl from a failed open() is released the
    // same way. The format goes before the I/O context it reads through, and with
    // AVFMT_FLAG_CUSTOM_IO closing it leaves that context to us. The buffer is freed through
    // io->buffer because FFmpeg may have replaced the one allocated in open().
    ~Impl() {
        if (ff) {
            ff->swr_free(&swr);
            ff->av_channel_layout_uninit(&swr_layout);
            ff->av_frame_free(&frame);
            ff->av_packet_free(&packet);
            ff->avcodec_free_context(&codec);
            ff->avformat_close_input(&format);
            if (io) {
                ff->av_freep(&io->buffer);
                ff->avio_context_free(&io);
            }
        }
        if (source.fd >= 0) close(source.fd);
    }

    // Makes swr fit this frame's sample rate, format and channel layout. Returns false when that
    // fails, and the frame then yields no samples.
    bool ensure_resampler(const AVFrame* f) {
        AVChannelLayout in_layout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            ff->av_channel_layout_default(&in_layout,
                                          f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1);
        } else if (ff->av_channel_layout_copy(&in_layout, &f->ch_layout) < 0) {
            return false;
        }
        bool same = swr && swr_rate == f->sample_rate && swr_format == f->format &&
                    ff->av_channel_layout_compare(&swr_layout, &in_layout) == 0;
        if (same) {
            ff->av_channel_layout_uninit(&in_layout);
            return true;
        }
        ff->swr_free(&swr);
        AVChannelLayout out_layout{};
        ff->av_channel_layout_default(&out_layout, out_channels);
        int rc = ff->swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, out_rate, &in_layout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        ff->av_channel_layout_uninit(&out_layout);
        if (rc < 0 || ff->swr_init(swr) < 0) {
            ff->swr_free(&swr);
            ff->av_channel_layout_uninit(&in_layout);
            return false;
        }
        ff->av_channel_layout_uninit(&swr_layout);
        // A plain struct copy hands over whatever the layout owns, so in_layout must not be
        // uninitialised after this; the old layout was released just above.
        swr_layout = in_layout;
        swr_rate = f->sample_rate;
        swr_format = f->format;
        return true;
    }

    // Converts one decoded frame and appends it, minus what a pending seek skips.
    void convert(const AVFrame* f, std::vector<float>& out) {
        if (!ensure_resampler(f)) return;
        // An upper bound that counts samples still held in the resampler; out grows to it and is
        // cut back to what swr_convert really delivers.
        int capacity = ff->swr_get_out_samples(swr, f->nb_samples);
        if (capacity <= 0) return;
        size_t base = out.size();
        out.resize(base + static_cast<size_t>(capacity) * out_channels);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + base);
        int got = ff->swr_convert(swr, &dst, capacity, const_cast<const uint8_t**>(f->extended_data),
                                  f->nb_samples);
        if (got < 0) got = 0;
        out.resize(base + static_cast<size_t>(got) * out_channels);
        if (!skip_until) return;
        int64_t pts = f->best_effort_timestamp;
        // Without a timestamp the frame's place is unknown, so the skip is given up and the sound
        // begins here.
        if (pts == AV_NOPTS_VALUE) {
            skip_until.reset();
            return;
        }
        double start = static_cast<double>(pts - start_pts) * av_q2d(time_base);
        double drop_seconds = *skip_until - start;
        // Counted in output frames: with a target of 10.5 s and a frame starting at 10.0 s, 0.5 *
        // 48000 gives 24000 to drop. A piece of 1024 frames is then removed whole and skip_until
        // stays set for the next one.
        size_t drop = drop_seconds > 0 ? static_cast<size_t>(drop_seconds * out_rate) : 0;
        size_t frames = static_cast<size_t>(got);
        if (drop >= frames) {
            out.resize(base);
            return;  // the whole frame lies before the target
        }
        // Cuts only from base on, as out may hold earlier samples. Dropping 250 of 1024 stereo
        // frames removes 500 floats and keeps 774 frames.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(base),
                  out.begin() + static_cast<std::ptrdiff_t>(base + drop * out_channels));
        skip_until.reset();
    }

    // A null input makes swr_convert give out the samples it kept back, which would otherwise be
    // missing at the end of the sound.
    void drain_resampler(std::vector<float>& out) {
        if (!swr) return;
        int capacity = ff->swr_get_out_samples(swr, 0);
        if (capacity <= 0) return;
        size_t base = out.size();
        out.resize(base + static_cast<size_t>(capacity) * out_channels);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + base);
        int got = ff->swr_convert(swr, &dst, capacity, nullptr, 0);
        out.resize(base + static_cast<size_t>(got > 0 ? got : 0) * out_channels);
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecoder::~AudioDecoder() = default;

core::Result<std::unique_ptr<AudioDecoder>> AudioDecoder::open(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    // Only a regular file: a FIFO would hold the open for good and a device
    // such as /dev/zero would decode without end.
    core::RegularFileError why;
    impl->source.fd = core::open_regular_file(path, &why);
    if (impl->source.fd < 0) return core::make_error("Could not open " + path + ": " + why.text);
    struct stat st {};
    if (fstat(impl->source.fd, &st) != 0)
        return core::make_error("Could not open " + path + ": " + std::strerror(errno));
    impl->source.size = st.st_size;

    auto fail = [&](const std::string& why) {
        return core::make_error("Could not decode " + path + ": " + why);
    };
    auto loaded = ffmpeg_api();
    if (!loaded.ok()) return fail(loaded.error());
    const FfmpegApi* ff = loaded.value();
    impl->ff = ff;
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(ff->av_malloc(kIoBuffer));
    if (!buffer) return fail("out of memory");
    // The context keeps a pointer to impl->source. That stays valid when the unique_ptr is moved
    // into the decoder, because the Impl itself does not move.
    impl->io = ff->avio_alloc_context(buffer, kIoBuffer, 0, &impl->source, read_source, nullptr, seek_source);
    if (!impl->io) {
        // No context owns the buffer yet, so ~Impl would not free it.
        ff->av_free(buffer);
        return fail("out of memory");
    }
    impl->io->seekable = AVIO_SEEKABLE_NORMAL;
    impl->format = ff->avformat_alloc_context();
    if (!impl->format) return fail("out of memory");
    impl->format->pb = impl->io;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The path only lends its extension to format detection; bytes come from io.
    int rc = ff->avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(av_error_text(ff, rc));  // avformat_open_input freed the context
    rc = ff->avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0) return fail(av_error_text(ff, rc));
    const AVCodec* codec = nullptr;
    rc = ff->av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (rc < 0) return fail(rc == AVERROR_STREAM_NOT_FOUND ? "no audio stream" : av_error_text(ff, rc));
    if (!codec) return fail("no decoder for its audio");
    impl->stream_index = rc;
    AVStream* stream = impl->format->streams[rc];
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        if (static_cast<int>(i) != rc) impl->format->streams[i]->discard = AVDISCARD_ALL;
    impl->time_base = stream->time_base;
    impl->start_pts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;

    impl->codec = ff->avcodec_alloc_context3(codec);
    if (!impl->codec) return fail("out of memory");
    rc = ff->avcodec_parameters_to_context(impl->codec, stream->codecpar);
    if (rc < 0) return fail(av_error_text(ff, rc));
    impl->codec->pkt_timebase = stream->time_base;
    rc = ff->avcodec_open2(impl->codec, codec, nullptr);
    if (rc < 0) return fail(av_error_text(ff, rc));
    impl->packet = ff->av_packet_alloc();
    impl->frame = ff->av_frame_alloc();
    if (!impl->packet || !impl->frame) return fail("out of memory");

    std::optional<double> duration;
    // The stream's own length comes first, in its time base; the container's is the fallback, in
    // units of AV_TIME_BASE, so 183500000 means 183.5 s. With neither, the duration stays empty.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0) {
        duration = static_cast<double>(impl->format->duration) / AV_TIME_BASE;
    }
    if (duration && !(std::isfinite(*duration) && *duration > 0)) duration.reset();

    std::unique_ptr<AudioDecoder> decoder(new AudioDecoder(std::move(impl)));
    decoder->duration_ = duration;
    return decoder;
}

void AudioDecoder::preload() {
    preload_ffmpeg_api();
}

void AudioDecoder::set_output(int rate, int channels) {
    impl_->out_rate = rate > 0 ? rate : 48000;
    impl_->out_channels = channels > 0 ? channels : 2;
    // ensure_resampler() compares only the input side, so the old resampler would go on producing
    // the former rate and channel count.
    impl_->ff->swr_free(&impl_->swr);
}

// Asks the codec for a frame first and feeds it a packet only when it answers EAGAIN. Data can
// come back with nothing appended, when a frame lies before a seek target or could not be
// resampled; the caller then calls again. Once finished is set, the result is End until a seek
// clears it.
AudioDecoder::Step AudioDecoder::decode_some(std::vector<float>& out) {
    Impl& d = *impl_;
    const FfmpegApi* ff = d.ff;
    if (d.finished) return Step::End;
    for (;;) {
        int rc = ff->avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) {
            d.convert(d.frame, out);
            ff->av_frame_unref(d.frame);
            return Step::Data;
        }
        if (rc == AVERROR_EOF) {
            d.drain_resampler(out);
            d.finished = true;
            return Step::End;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A broken stream ends the sound rather than spinning on it.
            d.drain_resampler(out);
            d.finished = true;
            return Step::End;
        }
        if (d.input_done) {
            if (d.drain_sent) {
                d.drain_resampler(out);
                d.finished = true;
                return Step::End;
            }
            // The null packet tells the codec that no more input comes, so that it hands out the
            // frames it delayed before it reports the end.
            ff->avcodec_send_packet(d.codec, nullptr);
            d.drain_sent = true;
            continue;
        }
        rc = ff->av_read_frame(d.format, d.packet);
        if (rc < 0) {
            d.input_done = true;  // end of file, or a read error that ends it
            continue;
        }
        if (d.packet->stream_index == d.stream_index) {
            // A damaged packet is skipped; the decoder picks up at the next one.
            ff->avcodec_send_packet(d.codec, d.packet);
        }
        ff->av_packet_unref(d.packet);
    }
}

bool AudioDecoder::seek(double seconds) {
    Impl& d = *impl_;
    const FfmpegApi* ff = d.ff;
    if (!(seconds > 0)) seconds = 0;
    // With a time base of 1/1000 and start_pts 100, 2.5 s becomes 2600.
    int64_t ts = d.start_pts + static_cast<int64_t>(seconds / av_q2d(d.time_base));
    // Aims at or before the target, since decoding may have to begin at an earlier packet;
    // skip_until removes the excess. The second call, for when this fails, accepts any position.
    int rc = ff->av_seek_frame(d.format, d.stream_index, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = ff->avformat_seek_file(d.format, d.stream_index, INT64_MIN, ts, INT64_MAX, 0);
    if (rc < 0) return false;
    // Frames still inside the codec belong to the old place and would otherwise come out first.
    // The flush also lets a codec that was drained take packets again.
    ff->avcodec_flush_buffers(d.codec);
    ff->swr_free(&d.swr);  // drops what the resampler still held from before
    d.input_done = false;
    d.drain_sent = false;
    d.finished = false;
    d.skip_until = seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    return true;
}

}  // namespace hm::app
