// FFmpeg and libcurl are opened at run time: the loader's errors, and the
// program's own link, which must not bring the libraries back before main().
#include "app/audio/ffmpeg_api.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using hm::app::FfmpegLibraries;

TEST(FfmpegApi, LoadErrorsNameWhatCouldNotBeLoaded) {
    struct Case {
        const char* what;
        std::string FfmpegLibraries::*library;
        const char* soname;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a missing library",
         &FfmpegLibraries::avcodec,
         "libhm-absent-codec.so.1",
         {"libhm-absent-codec.so.1", "cannot open shared object file"}},
        {"a missing first library",
         &FfmpegLibraries::avutil,
         "libhm-absent-util.so.9",
         {"libhm-absent-util.so.9"}},
        // The C library opens, but holds none of FFmpeg's functions.
        {"a library without the functions",
         &FfmpegLibraries::avformat,
         "libc.so.6",
         {"libc.so.6", "undefined symbol: av"}},
        {"a resampler without its functions",
         &FfmpegLibraries::swresample,
         "libc.so.6",
         {"undefined symbol: swr_"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FfmpegLibraries libraries = hm::app::built_ffmpeg_libraries();
        libraries.*c.library = c.soname;
        auto api = hm::app::load_ffmpeg_api(libraries);
        ASSERT_FALSE(api.ok());
        EXPECT_EQ(api.error().rfind("FFmpeg could not be loaded: ", 0), 0u) << api.error();
        for (const auto& part : c.expected)
            EXPECT_NE(api.error().find(part), std::string::npos) << api.error();
    }
    // A failed load leaves the real one unharmed.
    auto api = hm::app::ffmpeg_api();
    ASSERT_TRUE(api.ok()) << api.error();
    EXPECT_NE(api.value()->av_read_frame, nullptr);
}

// The DT_NEEDED entries of a 64-bit ELF file, from its section headers. Only
// the headers and the two sections are read: a test build is large.
std::vector<std::string> needed_libraries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto read_at = [&](uint64_t at, void* out, size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
    };
    std::vector<std::string> names;
    Elf64_Ehdr eh{};
    if (!read_at(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        if (!read_at(eh.e_shoff + i * eh.e_shentsize, &sh, sizeof sh)) sh = {};
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC) continue;
        Elf64_Shdr str = section(dyn.sh_link);
        std::string strings(str.sh_size, '\0');
        std::vector<Elf64_Dyn> entries(dyn.sh_size / sizeof(Elf64_Dyn));
        if (!read_at(str.sh_offset, strings.data(), strings.size()) ||
            !read_at(dyn.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
            return names;
        for (const Elf64_Dyn& d : entries) {
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag == DT_NEEDED && d.d_un.d_val < strings.size())
                names.emplace_back(strings.c_str() + d.d_un.d_val);
        }
    }
    return names;
}

TEST(FfmpegApi, TheProgramLinksNeitherFfmpegNorCurl) {
    const auto needed = needed_libraries(HM_BINARY);
    bool sdl = false;
    for (const auto& name : needed) {
        EXPECT_NE(name.rfind("libav", 0), 0u) << name;
        EXPECT_NE(name.rfind("libsw", 0), 0u) << name;
        EXPECT_NE(name.rfind("libcurl", 0), 0u) << name;
        if (name.rfind("libSDL2", 0) == 0) sdl = true;
    }
    // The list was read at all: the window library is linked as ever.
    EXPECT_TRUE(sdl) << needed.size() << " entries";
}

}  // namespace
