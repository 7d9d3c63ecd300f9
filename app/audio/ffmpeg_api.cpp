#include "app/audio/ffmpeg_api.h"

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace hm::app {

namespace {

struct Handles {
    void* avutil = nullptr;
    void* swresample = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
};

std::string loader_error(const std::string& fallback) {
    const char* e = dlerror();
    return e ? std::string(e) : fallback;
}

core::Error load_error(const std::string& why) { return core::make_error("FFmpeg could not be loaded: " + why); }

template <typename F>
bool resolve(void* handle, const std::string& library, const char* name, F& function, std::string& why) {
    dlerror();
    function = reinterpret_cast<F>(dlsym(handle, name));
    if (!function) why = loader_error(library + ": undefined symbol: " + name);
    return function != nullptr;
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
    for (const auto& [handle, name] : order) {
        *handle = dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!*handle) return load_error(loader_error("cannot open " + *name));
    }
    FfmpegApi api;
    std::string why;
#define HM_FFMPEG_RESOLVE(library, name) \
    if (!resolve(h.library, libraries.library, #name, api.name, why)) return load_error(why);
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
