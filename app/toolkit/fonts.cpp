#include "app/toolkit/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "app/toolkit/context.h"
#include "app/toolkit/context_state.h"
#include "app/toolkit/glyphs.h"

namespace hm::app::toolkit {

namespace {

// Latin, Latin-1 and Latin Extended-A, the dashes, typographic quotes,
// bullet, ellipsis and primes, the euro and the trade mark. Kept short: every
// glyph is baked once per weight and size.
// The few symbols pages write as text (arrows, check and cross marks, stars,
// dots and triangles) come from DejaVu Sans where the face lacks them.
const ImWchar kSymbolRanges[] = {0x2190, 0x2199, 0x21A9, 0x21AA, 0x2212, 0x2212, 0x2318, 0x2318,
                                 0x23CE, 0x23CE, 0x25A0, 0x25A1, 0x25B2, 0x25BC, 0x25CB, 0x25CF,
                                 0x2605, 0x2606, 0x2713, 0x2718, 0x2764, 0x2764, 0};

}  // namespace

TypefaceFonts font_paths_for_typeface(std::string_view typeface) {
    std::string path = "/System/Library/Fonts/SFNS.ttf";
    if (typeface == "rounded")
        path = "/System/Library/Fonts/SFNSRounded.ttf";
    else if (typeface == "serif")
        path = "/System/Library/Fonts/NewYork.ttf";
    else if (typeface == "compact")
        path = "/System/Library/Fonts/SFCompact.ttf";
    else if (typeface == "mono")
        path = "/System/Library/Fonts/SFNSMono.ttf";
    TypefaceFonts fonts;
    fonts.paths = {path, path, path, path};
    fonts.variable = true;
    return fonts;
}

std::array<int, 4> typeface_weights(std::string_view typeface) {
    const int offset = typeface == "serif" ? -20 : typeface == "mono" ? -40 : 0;
    return {400 + offset, 510 + offset, 590 + offset, 700 + offset};
}

std::string_view fallback_family_for_typeface(std::string_view typeface) {
    if (typeface == "rounded") return "Comfortaa";
    if (typeface == "serif") return "Liberation Serif";
    if (typeface == "compact") return "Liberation Sans";
    if (typeface == "mono") return "JetBrains Mono";
    return "Inter";
}

FontFileBytes::~FontFileBytes() {
    munmap(data_, size_);
}

namespace {

// Reads the whole file into a mapping of its own whose pages the kernel
// provides up front: the fonts are megabytes (the CJK fallback alone is
// five), and faulting each page of a heap buffer in on first write cost
// the start tens of milliseconds.
std::shared_ptr<const FontFileBytes> read_font_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    const size_t size = size_t(st.st_size);
    void* map =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* data = static_cast<uint8_t*>(map);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != size) {
        munmap(map, size);
        return nullptr;
    }
    return std::make_shared<const FontFileBytes>(data, size);
}

}  // namespace

std::shared_ptr<const FontFileBytes> font_file_bytes(const std::string& path) {
    // Never torn down: an atlas reads the bytes only when it builds, and the
    // start's early bake builds on a thread of its own that a quick exit
    // (a start that fails, a window closed at once) does not wait for; a
    // cache destroyed with the other statics would unmap them under it.
    static auto* mutex = new std::mutex;
    static auto* cache = new std::map<std::string, std::shared_ptr<const FontFileBytes>>;
    std::lock_guard lock(*mutex);
    auto it = cache->find(path);
    if (it != cache->end()) return it->second;
    auto bytes = read_font_file(path);
    if (bytes) cache->emplace(path, bytes);
    return bytes;
}

std::vector<std::string> family_with_fallbacks(const std::string& name,
                                               const std::vector<std::string>& fallbacks) {
    std::vector<std::string> out{name};
    out.insert(out.end(), fallbacks.begin(), fallbacks.end());
    return out;
}

std::optional<std::string> match_font_file(std::string_view family, int weight) {
    if (!FcInit()) return std::nullopt;
    const std::string fam(family);
    // Lists the family's upright faces of normal width and takes the weight
    // nearest to the one asked for (the heavier one on a tie), so the choice
    // does not depend on fontconfig's substitution rules.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::optional<std::string> file;
    double best = 1e9;
    const double want = FcWeightFromOpenTypeDouble(weight);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* f = set->fonts[i];
        int slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
        double w = FC_WEIGHT_REGULAR;
        FcChar8* path = nullptr;
        FcPatternGetInteger(f, FC_SLANT, 0, &slant);
        FcPatternGetInteger(f, FC_WIDTH, 0, &width);
        FcPatternGetDouble(f, FC_WEIGHT, 0, &w);
        if (FcPatternGetString(f, FC_FILE, 0, &path) != FcResultMatch) continue;
        if (slant != FC_SLANT_ROMAN || width != FC_WIDTH_NORMAL) continue;
        const double d = std::fabs(w - want) - (w > want ? 0.01 : 0.0);
        if (d < best || (d == best && file && *file > reinterpret_cast<const char*>(path))) {
            best = d;
            file = reinterpret_cast<const char*>(path);
        }
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return file;
}

std::optional<TypefaceInUse> typeface_in_use(std::string_view typeface) {
    for (std::string_view candidate : {typeface, std::string_view("sf-pro")}) {
        const TypefaceFonts mac = font_paths_for_typeface(candidate);
        bool all = true;
        for (const std::string& p : mac.paths) all = all && font_file_bytes(p) != nullptr;
        if (all) return TypefaceInUse{std::string(candidate), true, mac.paths};
        const std::array<int, 4> weights = typeface_weights(candidate);
        std::array<std::string, 4> files;
        all = true;
        for (int i = 0; i < 4 && all; ++i) {
            auto file = match_font_file(fallback_family_for_typeface(candidate), weights[i]);
            all = file && font_file_bytes(*file) != nullptr;
            if (all) files[i] = *file;
        }
        if (all) return TypefaceInUse{std::string(candidate), false, files};
    }
    return std::nullopt;
}

std::optional<std::array<std::string, 4>> resolve_typeface_files(std::string_view typeface) {
    auto used = typeface_in_use(typeface);
    if (!used) return std::nullopt;
    return used->files;
}

namespace {

// Adds a font whose bytes stay in the process-wide cache. The atlas copies
// the data of every font it does not own, and each file is added once per
// weight and size (the CJK fallback alone is megabytes), so it is handed the
// cached bytes as its own and then told they are not, which keeps it from
// freeing them when it is cleared.
ImFont* add_shared_font(ImFontAtlas& atlas, const FontFileBytes& bytes, float pixels, ImFontConfig cfg,
                        const ImWchar* ranges) {
    cfg.FontDataOwnedByAtlas = true;
    const int before = atlas.ConfigData.Size;
    ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes.data()), int(bytes.size()), pixels,
                                           &cfg, ranges);
    for (int i = before; i < atlas.ConfigData.Size; ++i) atlas.ConfigData[i].FontDataOwnedByAtlas = false;
    return f;
}

}  // namespace

std::vector<float> baked_font_sizes(FontFamily family) {
    // The sizes the widget kit and the pages use most (all those of the
    // library page's first frame among them, so the start bakes once); any
    // other size is drawn from the nearest one at once and baked at the next
    // install.
    std::vector<float> sizes;
    switch (family) {
        case FontFamily::Proportional:
            sizes = {11, 11.5f, 12, 12.5f, 13, 14};
            break;
        case FontFamily::Medium:
            sizes = {11, 11.5f, 12, 12.5f, 13};
            break;
        case FontFamily::Semibold:
            sizes = {10, 10.5f, 11, 12, 12.5f, 13, 13.5f, 14, 16};
            break;
        case FontFamily::Bold:
            sizes = {10, 13, 14.5f, 15, 17, 20, 24, 26};
            break;
        case FontFamily::Mono:
            sizes = {11, 12};
            break;
    }
    if (const ContextState* c = context_state())
        for (const auto& [f, size] : c->fonts.wanted_sizes)
            if (f == family && std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
    return sizes;
}

namespace {

// What one bake needs besides the atlas, gathered on the calling thread: the
// character ranges and the sizes of each family.
struct BakeRequest {
    std::string typeface;
    float pixels_per_point = 1;
    std::vector<ImWchar> ranges;
    std::array<std::vector<float>, 5> sizes;

    bool operator==(const BakeRequest& o) const {
        return typeface == o.typeface && pixels_per_point == o.pixels_per_point && ranges == o.ranges &&
               sizes == o.sizes;
    }
};

BakeRequest bake_request(std::string_view typeface, float pixels_per_point) {
    BakeRequest r;
    r.typeface = std::string(typeface);
    r.pixels_per_point = pixels_per_point > 0 ? pixels_per_point : 1;
    r.ranges = baked_ranges();
    for (int f = 0; f < 5; ++f) r.sizes[size_t(f)] = baked_font_sizes(FontFamily(f));
    return r;
}

// Adds every font of the request to the atlas; touches no shared state but
// the file cache, so it may run on any thread. The atlas reads `ranges`
// (the request's characters) when it builds, so they must outlive that.
std::vector<BakedFont> bake_fonts(ImFontAtlas& atlas, const BakeRequest& request, const ImWchar* ranges) {
    std::vector<BakedFont> out;
    const float pixels_per_point = request.pixels_per_point;
    const auto files = resolve_typeface_files(request.typeface);
    // Fallbacks for what a face lacks, in this order: DejaVu Sans (Greek,
    // Cyrillic, Latin Extended-B, Vietnamese, symbols), then WenQuanYi Micro
    // Hei (Chinese, Japanese kana, Korean).
    auto symbols_file = match_font_file("DejaVu Sans", 400);
    auto symbols = symbols_file ? font_file_bytes(*symbols_file) : nullptr;
    auto cjk_file = match_font_file("WenQuanYi Micro Hei", 400);
    auto cjk = cjk_file ? font_file_bytes(*cjk_file) : nullptr;

    auto add = [&](const std::string& path, float size, FontFamily family) {
        auto bytes = font_file_bytes(path);
        if (!bytes) return;
        ImFontConfig cfg;
        cfg.OversampleH = cfg.OversampleV = 1;
        cfg.PixelSnapH = false;
        std::snprintf(cfg.Name, sizeof(cfg.Name), "ui-%d %.1f", 400 + 100 * int(family), size);
        ImFont* f = add_shared_font(atlas, *bytes, size * pixels_per_point, cfg, ranges);
        if (!f) return;
        auto merge_from = [&](const std::shared_ptr<const FontFileBytes>& file, const ImWchar* r) {
            if (!file) return;
            ImFontConfig merge;
            merge.MergeMode = true;
            merge.OversampleH = merge.OversampleV = 1;
            add_shared_font(atlas, *file, size * pixels_per_point, merge, r);
        };
        merge_from(symbols, kSymbolRanges);
        merge_from(symbols, ranges);
        merge_from(cjk, ranges);
        out.push_back({family, size, f});
    };

    if (files) {
        for (int w = 0; w < 4; ++w)
            for (float size : request.sizes[size_t(w)]) add((*files)[w], size, FontFamily(w));
    }
    std::string mono_path = "/System/Library/Fonts/SFNSMono.ttf";
    if (!font_file_bytes(mono_path)) mono_path = match_font_file("JetBrains Mono", 400).value_or("");
    if (!mono_path.empty())
        for (float size : request.sizes[size_t(FontFamily::Mono)]) add(mono_path, size, FontFamily::Mono);
    return out;
}

// A bake started before the window exists, on a thread of its own.
struct EarlyBake {
    BakeRequest request;
    ImFontAtlas* atlas = nullptr;
    std::vector<BakedFont> fonts;
    std::atomic<bool> done{false};
};

std::shared_ptr<EarlyBake>& early_bake() {
    static std::shared_ptr<EarlyBake> bake;
    return bake;
}

}  // namespace

void build_fonts(ImFontAtlas& atlas, float pixels_per_point, std::string_view typeface) {
    std::vector<BakedFont> fonts =
        bake_fonts(atlas, bake_request(typeface, pixels_per_point), baked_ranges().data());
    if (ContextState* c = context_state()) {
        c->fonts.installed = std::string(typeface);
        c->fonts.baked = std::move(fonts);
    }
}

void start_early_fonts(std::string_view typeface, float pixels_per_point) {
    if (early_bake()) return;
    auto bake = std::make_shared<EarlyBake>();
    bake->request = bake_request(typeface, pixels_per_point);
    early_bake() = bake;
    std::thread([bake] {
        ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
        atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        bake->fonts = bake_fonts(*atlas, bake->request, bake->request.ranges.data());
        if (!bake->fonts.empty()) atlas->Build();
        bake->atlas = atlas;
        bake->done.store(true, std::memory_order_release);
    }).detach();
}

bool early_fonts_pending() {
    const auto& bake = early_bake();
    return bake && !bake->done.load(std::memory_order_acquire);
}

ImFontAtlas* take_early_fonts(float pixels_per_point) {
    auto bake = std::move(early_bake());
    early_bake().reset();
    if (!bake || !bake->done.load(std::memory_order_acquire)) return nullptr;
    // Used only when it is exactly the bake the installer asks for now.
    ContextState* c = context_state();
    if (!c || bake->fonts.empty() || !(bake->request == bake_request(c->fonts.requested, pixels_per_point))) {
        IM_DELETE(bake->atlas);
        return nullptr;
    }
    c->fonts.installed = bake->request.typeface;
    c->fonts.baked = std::move(bake->fonts);
    c->fonts.adopted_bake = bake;
    return bake->atlas;
}

const std::string& installed_typeface() {
    static const std::string none;
    const ContextState* c = context_state();
    return c ? c->fonts.installed : none;
}

void install_fonts(UiContext& ui, std::string_view typeface) {
    std::string name(typeface);
    if (ContextState* c = context_state()) c->fonts.requested = name;
    ui.install_fonts([name](ImFontAtlas& atlas, float ppp) { build_fonts(atlas, ppp, name); });
}

void reinstall_fonts(UiContext& ui) {
    const ContextState* c = context_state();
    if (!c) return;
    const std::string& name = c->fonts.requested.empty() ? c->fonts.installed : c->fonts.requested;
    if (!name.empty()) install_fonts(ui, std::string(name));
}

namespace {
const BakedFont* closest(const FontState& fonts, FontFamily family, float size) {
    const BakedFont* best = nullptr;
    for (const BakedFont& b : fonts.baked) {
        if (b.family != family) continue;
        const float d = std::fabs(b.size - size), bd = best ? std::fabs(best->size - size) : 0;
        // Between two equally near sizes take the larger: a slight
        // downscale stays crisper than an upscale.
        if (!best || d < bd || (d == bd && b.size > best->size)) best = &b;
    }
    return best;
}
}  // namespace

FontRef font(FontFamily family, float size) {
    ContextState* c = context_state();
    if (!c) return FontRef{nullptr, size};
    FontState& fonts = c->fonts;
    const BakedFont* best = closest(fonts, family, size);
    if (best && std::fabs(best->size - size) > 0.01f) {
        // Bake the missing size with the next install (bounded, so a caller
        // computing sizes cannot grow the atlas without end).
        auto& wanted = fonts.wanted_sizes;
        const auto key = std::make_pair(family, std::round(size * 4) / 4);
        if (wanted.size() < 32 && std::find(wanted.begin(), wanted.end(), key) == wanted.end()) {
            wanted.push_back(key);
            if (auto ui = current_context(); ui && !fonts.installed.empty()) {
                reinstall_fonts(*ui);
                ui->request_repaint();
            }
        }
    }
    if (!best) best = closest(fonts, FontFamily::Proportional, size);
    if (best) return FontRef{best->font, size};
    return FontRef{ImGui::GetFont(), size};
}

}  // namespace hm::app::toolkit
