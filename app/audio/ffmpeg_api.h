// FFmpeg's libraries, opened when decoding first needs them instead of by the
// program loader before main().
//
// Linked, they and the codec libraries they depend on (some sixty shared
// objects) cost every start tens of milliseconds, though nothing before the
// first frame decodes. They are opened with dlopen by the sonames of the
// versions our headers describe, and the functions the decoder calls are
// resolved once into a table whose members have the headers' own types, so a
// signature cannot drift from the library it is called in.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <string>

#include "core/base/result.h"

namespace hm::app {

// Every FFmpeg function the decoder calls, with the library that exports it.
// The header's inline helpers (av_q2d, AVERROR, ...) need no entry.
#define HM_FFMPEG_FUNCTIONS(X)                \
    X(avutil, av_log_set_level)               \
    X(avutil, av_strerror)                    \
    X(avutil, av_malloc)                      \
    X(avutil, av_free)                        \
    X(avutil, av_freep)                       \
    X(avutil, av_frame_alloc)                 \
    X(avutil, av_frame_free)                  \
    X(avutil, av_frame_unref)                 \
    X(avutil, av_channel_layout_default)      \
    X(avutil, av_channel_layout_copy)         \
    X(avutil, av_channel_layout_compare)      \
    X(avutil, av_channel_layout_uninit)       \
    X(swresample, swr_alloc_set_opts2)        \
    X(swresample, swr_init)                   \
    X(swresample, swr_free)                   \
    X(swresample, swr_get_out_samples)        \
    X(swresample, swr_convert)                \
    X(avcodec, av_packet_alloc)               \
    X(avcodec, av_packet_free)                \
    X(avcodec, av_packet_unref)               \
    X(avcodec, avcodec_alloc_context3)        \
    X(avcodec, avcodec_free_context)          \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2)                 \
    X(avcodec, avcodec_send_packet)           \
    X(avcodec, avcodec_receive_frame)         \
    X(avcodec, avcodec_flush_buffers)         \
    X(avformat, avio_alloc_context)           \
    X(avformat, avio_context_free)            \
    X(avformat, avformat_alloc_context)       \
    X(avformat, avformat_open_input)          \
    X(avformat, avformat_find_stream_info)    \
    X(avformat, av_find_best_stream)          \
    X(avformat, av_read_frame)                \
    X(avformat, av_seek_frame)                \
    X(avformat, avformat_seek_file)           \
    X(avformat, avformat_close_input)

struct FfmpegApi {
#define HM_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    HM_FFMPEG_FUNCTIONS(HM_FFMPEG_MEMBER)
#undef HM_FFMPEG_MEMBER
};

// The file names dlopen is given, one per library.
struct FfmpegLibraries {
    std::string avutil;
    std::string swresample;
    std::string avcodec;
    std::string avformat;
};

// "libavutil.so.57" and so on: the major versions of the headers we built
// against, whose ABI the table's types describe.
FfmpegLibraries built_ffmpeg_libraries();

// Opens the given libraries and resolves the table; no caching. The error
// names what could not be loaded, in the loader's own words. What was
// opened stays open, after a failure too: unloading FFmpeg's dependencies
// (OpenMP among them) would lose what their initialisers allocated.
core::Result<FfmpegApi> load_ffmpeg_api(const FfmpegLibraries& libraries);

// The table for the built-against libraries, loaded on the first call from
// any thread (the others wait for it) and kept, failure included.
core::Result<const FfmpegApi*> ffmpeg_api();

// Starts that first load on a thread of its own, so that the first sound
// played does not wait for it. dlopen holds the loader's lock throughout,
// so this belongs after the first frame: before it, the main thread needs
// that lock to load the GL driver.
void preload_ffmpeg_api();

}  // namespace hm::app
