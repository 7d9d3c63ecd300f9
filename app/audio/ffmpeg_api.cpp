#include "app/audio/ffmpeg_api.h"

#include <atomic>
#include <thread>

#include "core/base/shared_library.h"

namespace hm::app {

namespace {

struct Handles {
    void* avutil = nullptr;
    void* swresample = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
};

core::Error load_error(const std::string& why) {
    return core::make_error("FFmpeg could not be loaded: " + why);
}

}  // namespace

FfmpegLibraries built_ffmpeg_libraries() {
    return {
        "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
        "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR),
        "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
    };
}

core::Result<FfmpegApi> load_ffmpeg_api(const FfmpegLibraries& libraries) {
    Handles h;
    // Each library after the ones it depends on.
    const std::pair<void**, const std::string*> order[] = {
        {&h.avutil, &libraries.avutil},
        {&h.swresample, &libraries.swresample},
        {&h.avcodec, &libraries.avcodec},
        {&h.avformat, &libraries.avformat},
    };
    std::string why;
    for (const auto& [handle, name] : order) {
        *handle = core::open_shared_library(*name, why);
        if (!*handle) return load_error(why);
    }
    FfmpegApi api;
#define HM_FFMPEG_RESOLVE(library, name)                                                     \
    if (!core::resolve_library_function(h.library, libraries.library, #name, api.name, why)) \
        return load_error(why);
    HM_FFMPEG_FUNCTIONS(HM_FFMPEG_RESOLVE)
#undef HM_FFMPEG_RESOLVE
    return api;
}

core::Result<const FfmpegApi*> ffmpeg_api() {
    // A static's initialisation runs once; callers on other threads wait for it.
    static const core::Result<FfmpegApi> loaded = [] {
        auto api = load_ffmpeg_api(built_ffmpeg_libraries());
        // FFmpeg's own diagnostics would otherwise land on standard error,
        // which carries only the program's few lines; its errors reach us as codes.
        if (api.ok()) api->av_log_set_level(AV_LOG_QUIET);
        return api;
    }();
    if (!loaded.ok()) return core::make_error(loaded.error());
    return &loaded.value();
}

void preload_ffmpeg_api() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    std::thread([] { (void)ffmpeg_api(); }).detach();
}

}  // namespace hm::app
