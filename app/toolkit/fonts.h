// Typography: the five typefaces baked with the FreeType builder in four
// weights ("ui-400" .. "ui-700") and a fixed set of sizes, the monospace face,
// and the lookup painters use to name a family and a size.
//
// Files: the macOS system fonts when present, else static weight files found
// through fontconfig (Inter, Comfortaa, Liberation Serif, Liberation Sans,
// JetBrains Mono). Dear ImGui's FreeType builder cannot instance a variable
// font on its "wght" axis, so each weight is its own static file (the nearest
// weight the family ships), and its characters are 16-bit (no glyphs beyond
// U+FFFF).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace hm::app::toolkit {

class UiContext;

// Four weight slots of one typeface, in the order ui-400, ui-500, ui-600,
// ui-700, and whether the file is a variable font to instance by weight.
struct TypefaceFonts {
    std::array<std::string, 4> paths;
    bool variable = true;
};

// The macOS system font of a `fontFamily` setting (exact comparison; every
// unknown value is "sf-pro").
TypefaceFonts font_paths_for_typeface(std::string_view typeface);
// The "wght" values of the four slots for a typeface (offsets: serif -20,
// mono -40).
std::array<int, 4> typeface_weights(std::string_view typeface);
// The fontconfig family that stands in for a typeface on this system.
std::string_view fallback_family_for_typeface(std::string_view typeface);

// A font file's bytes, read whole into memory of their own (a font file
// changed on disk afterwards cannot touch them).
class FontFileBytes {
public:
    FontFileBytes(uint8_t* data, size_t size) : data_(data), size_(size) {}
    ~FontFileBytes();
    FontFileBytes(const FontFileBytes&) = delete;
    FontFileBytes& operator=(const FontFileBytes&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// Process-wide cache of font file bytes: each file is read at most once;
// failed reads are not remembered.
std::shared_ptr<const FontFileBytes> font_file_bytes(const std::string& path);

std::vector<std::string> family_with_fallbacks(const std::string& name,
                                               const std::vector<std::string>& fallbacks);

// The static file of `family` closest to an OpenType weight, or none when
// fontconfig knows no such family.
std::optional<std::string> match_font_file(std::string_view family, int weight);

// Which typeface is baked for a setting: the setting's own or, failing
// that, "sf-pro"; from the macOS system files or from its stand-in family.
struct TypefaceInUse {
    std::string typeface;
    bool system_files = false;
    std::array<std::string, 4> files;
};
std::optional<TypefaceInUse> typeface_in_use(std::string_view typeface);
// The files actually baked for a typeface: four weight files, or none when
// neither the typeface nor "sf-pro" can be found.
std::optional<std::array<std::string, 4>> resolve_typeface_files(std::string_view typeface);

enum class FontFamily { Proportional = 0, Medium = 1, Semibold = 2, Bold = 3, Mono = 4 };

// A baked font and the size (points) to draw it at.
struct FontRef {
    ImFont* font = nullptr;
    float size = 14;
};

// The font table below (what was baked, the typeface, the sizes asked for)
// belongs to the current ImGui context, whose atlas holds the fonts.

// Adds every font to the atlas (not built), baked at size × pixels_per_point,
// and makes them the current context's font table.
void build_fonts(ImFontAtlas& atlas, float pixels_per_point, std::string_view typeface);
// Starts baking the fonts of `typeface` on a thread of its own, before there
// is a window, so that the bake and the making of the window overlap. The
// shell takes the result in place of its first bake when that asks for the
// same typeface, density, characters and sizes, and drops it otherwise.
void start_early_fonts(std::string_view typeface, float pixels_per_point);
// True while that bake runs; the shell draws no frame until it ends.
bool early_fonts_pending();
// The finished early atlas (allocated with IM_NEW, for io.Fonts) when it
// matches what the current context's installer now asks for, its fonts then
// the context's font table; null otherwise. Either way the early bake is
// over afterwards.
ImFontAtlas* take_early_fonts(float pixels_per_point);
// Hands the typeface to the context's font installer (rebuilt before the next
// frame and whenever the pixel density changes).
void install_fonts(UiContext& ui, std::string_view typeface);
// The typeface installed last ("" before the first install).
const std::string& installed_typeface();
// Bakes the fonts again before the next frame (new sizes or characters),
// in the typeface last handed to install_fonts: a typeface asked for and not
// yet baked stays the one that comes. Nothing before the first install.
void reinstall_fonts(UiContext& ui);

// The baked font of the family closest to `size`, drawn at exactly `size`.
// Before any font is built it falls back to ImGui's current font (none
// without a context).
FontRef font(FontFamily family, float size);
// The sizes baked for a family (the fixed set and the sizes asked for since).
std::vector<float> baked_font_sizes(FontFamily family);

}  // namespace hm::app::toolkit
