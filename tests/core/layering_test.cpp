// The folders depend only downward: the core knows nothing of the window,
// and its own folders stand one above another (base at the bottom, the
// router at the top, which alone knows every handler); the
// widget kit, the toolkit, the desktop layer and the audio player know
// nothing of the shell or the pages that are built on them; and the desktop
// layer knows nothing of the toolkit, which is built on it; the pages know
// nothing of each other, and the shell reaches them through one registration
// file only; no page touches another page's state record, nor the shell
// outside its registration file; each page reaches only the App members it
// is given and writes none of the shell's records but through a service;
// and nothing of the window side reads the database itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The file an #include line names ("…" or <…>), with any blanks before the
// "#", between it and "include" and before the name; none for other lines.
std::optional<std::string> included_file(const std::string& line) {
    size_t i = 0;
    auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    blanks();
    if (i >= line.size() || line[i] != '#') return std::nullopt;
    ++i;
    blanks();
    if (line.compare(i, 7, "include") != 0) return std::nullopt;
    i += 7;
    blanks();
    if (i >= line.size() || (line[i] != '"' && line[i] != '<')) return std::nullopt;
    const char close = line[i] == '"' ? '"' : '>';
    size_t end = line.find(close, i + 1);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(i + 1, end - i - 1);
}

// Calls `visit(where, line)` for each line of the .cpp and .h files under
// `folder` but the files `exempt` (paths from the source folder); `where` is
// "path:line: ".
template <typename Visit>
void for_each_source_line(const std::string& folder, const std::vector<std::string>& exempt, Visit visit) {
    const std::filesystem::path root = std::filesystem::path(HM_SOURCE_DIR) / folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string relative = entry.path().lexically_relative(HM_SOURCE_DIR).string();
        if (std::find(exempt.begin(), exempt.end(), relative) != exempt.end()) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            visit(relative + ":" + std::to_string(number) + ": ", line);
    }
}

// Includes of files under `folder` that name a forbidden file: one that
// begins with one of `prefixes` or is one of `files`. The files `exempt`
// are not read.
std::vector<std::string> forbidden_includes(const std::string& folder,
                                            const std::vector<std::string>& prefixes,
                                            const std::vector<std::string>& files = {},
                                            const std::vector<std::string>& exempt = {}) {
    std::vector<std::string> found;
    for_each_source_line(folder, exempt, [&](const std::string& where, const std::string& line) {
        auto file = included_file(line);
        if (!file) return;
        bool bad = std::find(files.begin(), files.end(), *file) != files.end();
        for (const auto& prefix : prefixes) bad |= file->rfind(prefix, 0) == 0;
        if (bad) found.push_back(where + line);
    });
    return found;
}

// Whether a source line, outside its // comment, reaches the App's state
// record `record` (for example "library" for `app.library.sounds` or
// `app->library`).
bool names_record(const std::string& line, std::string_view record) {
    const std::string code = line.substr(0, line.find("//"));
    for (const char* through : {".", "->"}) {
        const std::string needle = std::string(through) + std::string(record);
        for (size_t at = code.find(needle); at != std::string::npos; at = code.find(needle, at + 1)) {
            const size_t end = at + needle.size();
            const bool whole = end == code.size() ||
                               !(std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_');
            if (whole) return true;
        }
    }
    return false;
}

// Whether a source line, outside its // comment, writes `record` or a part
// of it: an assignment, ++ or -- on `.record` (or `->record`) and the
// members and subscripts that follow it.
bool writes_record(const std::string& line, std::string_view record) {
    const std::string code = line.substr(0, line.find("//"));
    const auto word = [&](size_t k) {
        return k < code.size() && (std::isalnum(static_cast<unsigned char>(code[k])) || code[k] == '_');
    };
    for (const char* through : {".", "->"}) {
        const std::string needle = std::string(through) + std::string(record);
        for (size_t at = code.find(needle); at != std::string::npos; at = code.find(needle, at + 1)) {
            size_t i = at + needle.size();
            if (word(i)) continue;
            size_t start = at;
            while (start > 0 && word(start - 1)) --start;
            const std::string_view before = std::string_view(code).substr(0, start);
            if (before.ends_with("++") || before.ends_with("--")) return true;
            // The path on from the record: .member, ->member, [index].
            for (;;) {
                if (code.compare(i, 1, ".") == 0 || code.compare(i, 2, "->") == 0) {
                    i += code[i] == '.' ? 1 : 2;
                    while (word(i)) ++i;
                } else if (code.compare(i, 1, "[") == 0 && code.find(']', i) != std::string::npos) {
                    i = code.find(']', i) + 1;
                } else {
                    break;
                }
            }
            while (i < code.size() && code[i] == ' ') ++i;
            const std::string_view rest = std::string_view(code).substr(i);
            const bool assigns = rest.size() >= 2 && rest[0] == '=' && rest[1] != '=';
            const bool compound = rest.size() >= 2 && rest[1] == '=' &&
                                  std::string_view("+-*/|&").find(rest[0]) != std::string_view::npos;
            if (assigns || compound || rest.starts_with("++") || rest.starts_with("--")) return true;
        }
    }
    return false;
}

// Lines of files under `folder` (but the files `exempt`) that reach one of
// the state records `records`, or of which `matches` holds otherwise.
std::vector<std::string> record_uses(const std::string& folder, const std::vector<std::string>& records,
                                     const std::vector<std::string>& exempt = {},
                                     bool (*matches)(const std::string&, std::string_view) = names_record) {
    std::vector<std::string> found;
    for_each_source_line(folder, exempt, [&](const std::string& where, const std::string& line) {
        for (const auto& record : records)
            if (matches(line, record)) found.push_back(where + line);
    });
    return found;
}

// The core's folders from the bottom up: each may include its own files and
// those of the folders below it. base holds what every other one uses; the
// router, in api, reaches every handler, so nothing else may include it.
const std::vector<std::string> kCoreFloors = {"base",   "db",   "media",   "convert",
                                              "import", "edit", "archive", "api"};

// The floor of a path under core/ ("core/db/library.h" -> 1); none for a
// path outside core/ or in no known folder.
std::optional<size_t> core_floor(const std::string& path) {
    if (path.rfind("core/", 0) != 0) return std::nullopt;
    const size_t slash = path.find('/', 5);
    if (slash == std::string::npos) return std::nullopt;
    const auto it = std::find(kCoreFloors.begin(), kCoreFloors.end(), path.substr(5, slash - 5));
    if (it == kCoreFloors.end()) return std::nullopt;
    return static_cast<size_t>(it - kCoreFloors.begin());
}

// Whether `file` (a path under core/) may include `included`: a file of the
// core's own folders at its floor or below, or anything outside the core.
bool core_include_allowed(const std::string& file, const std::string& included) {
    if (included.rfind("core/", 0) != 0) return true;
    const auto from = core_floor(file);
    const auto to = core_floor(included);
    return from && to && *to <= *from;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

TEST(Layering, IncludeLinesAreReadWhateverTheirSpacing) {
    const struct {
        const char* line;
        std::optional<std::string> file;
    } cases[] = {
        {"#include \"app/shell/app.h\"", "app/shell/app.h"},
        {"#  include \"app/shell/app.h\"", "app/shell/app.h"},
        {"  #\tinclude\t\"app/shell/app.h\" // why", "app/shell/app.h"},
        {"#include\"app/shell/app.h\"", "app/shell/app.h"},
        {"#include <sqlite3.h>", "sqlite3.h"},
        {"  #  include  <sqlite3.h>", "sqlite3.h"},
        {"// #include \"app/shell/app.h\"", std::nullopt},
        {"#define include \"app/shell/app.h\"", std::nullopt},
        {"#include_next <sqlite3.h>", std::nullopt},
        {"#include \"unclosed", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(included_file(c.line), c.file) << c.line;
}

TEST(Layering, FoldersIncludeOnlyWhatLiesBelowThem) {
    const std::vector<std::string> shell_and_pages = {"app/shell/", "app/library/", "app/converter/",
                                                      "app/settings_page/"};
    const struct {
        std::string folder;
        std::vector<std::string> forbidden;
    } cases[] = {
        {"core", {"app/"}},
        {"app/widgets", shell_and_pages},
        {"app/toolkit", shell_and_pages},
        {"app/platform",
         {"app/shell/", "app/library/", "app/converter/", "app/settings_page/", "app/toolkit/",
          "app/widgets/", "app/audio/"}},
        {"app/audio", shell_and_pages},
        {"app/library", {"app/converter/", "app/settings_page/"}},
        {"app/converter", {"app/library/", "app/settings_page/"}},
        {"app/settings_page", {"app/library/", "app/converter/"}},
    };
    for (const auto& c : cases) {
        const auto found = forbidden_includes(c.folder, c.forbidden);
        EXPECT_TRUE(found.empty()) << listed(found);
    }
}

TEST(Layering, CoreIncludeRulesRefuseEachClimb) {
    const struct {
        const char* file;
        const char* included;
        bool allowed;
    } cases[] = {
        {"core/base/json.cpp", "core/base/json.h", true},
        {"core/api/router.cpp", "core/archive/leftovers.h", true},
        {"core/db/sound_list.cpp", "core/base/safety.h", true},
        {"core/db/library.cpp", "nlohmann/json.hpp", true},
        {"core/base/safety.cpp", "core/db/library.h", false},
        {"core/db/library.cpp", "core/media/tools.h", false},
        {"core/media/tools.cpp", "core/convert/converter.h", false},
        {"core/convert/converter.cpp", "core/import/importer.h", false},
        {"core/import/file_import.cpp", "core/edit/audio_edit.h", false},
        {"core/edit/sound_edits.cpp", "core/archive/library_archive.h", false},
        {"core/archive/leftovers.cpp", "core/api/router.h", false},
        {"core/db/library.cpp", "core/router.h", false},
        {"core/library.cpp", "core/base/json.h", false},
        {"core/tools/run.cpp", "core/base/json.h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core_include_allowed(c.file, c.included), c.allowed) << c.file << " -> " << c.included;
}

TEST(Layering, CoreFilesLieInItsFoldersAndIncludeOnlyTheirFloorAndBelow) {
    std::vector<std::string> found;
    for_each_source_line("core", {}, [&](const std::string& where, const std::string& line) {
        const std::string file = where.substr(0, where.find(':'));
        if (!core_floor(file)) {
            if (where.find(":1: ") != std::string::npos)
                found.push_back(file + " lies in no folder of the core");
            return;
        }
        if (auto included = included_file(line); included && !core_include_allowed(file, *included))
            found.push_back(where + line);
    });
    EXPECT_TRUE(found.empty()) << listed(found);
}

TEST(Layering, TheShellReachesThePagesOnlyThroughItsRegistration) {
    const auto found =
        forbidden_includes("app/shell", {"app/library/", "app/converter/", "app/settings_page/"}, {},
                           {"app/shell/pages.h", "app/shell/pages.cpp"});
    EXPECT_TRUE(found.empty()) << listed(found);
}

TEST(Layering, StateRecordUsesAreFoundInCodeNotComments) {
    const struct {
        const char* line;
        bool found;
    } cases[] = {
        {"    app.library.sounds.clear();", true},
        {"    app->library.list_loading = true;", true},
        {"    LibraryPageState& page = app.library;", true},
        {"    app.library_tools_notice.reset();", false},
        {"    app.libraryish = 1;", false},
        {"    // app.library.sounds is the page's", false},
        {"    x = 1;  // see app.library", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_record(c.line, "library"), c.found) << c.line;
}

// Each page is the one owner of its state record: another page changes it
// only through a shell service, and the shell reaches the records only in
// its registration file (pages.cpp), which hands them to the page.
TEST(Layering, NoPageTouchesAnotherPagesState) {
    const struct {
        std::string folder;
        std::vector<std::string> records;
        std::vector<std::string> exempt;
    } cases[] = {
        {"app/library", {"converter", "settings_page"}, {}},
        {"app/converter", {"library", "settings_page"}, {}},
        {"app/settings_page", {"library", "converter"}, {}},
        {"app/shell", {"library", "converter", "settings_page"}, {"app/shell/pages.cpp"}},
    };
    for (const auto& c : cases) {
        const auto found = record_uses(c.folder, c.records, c.exempt);
        EXPECT_TRUE(found.empty()) << listed(found);
    }
}

// The App's members, by the record that holds them.
const std::vector<std::string> kAppMembers = {
    // the settings store
    "settings", "theme", "settings_changed_at", "settings_loaded", "installed_typeface",
    "settings_save_in_flight", "settings_save_queued", "settings_save_failure_shown", "settings_changed",
    // the frame clock
    "first_frame_clock", "animation_clock", "frame_time", "scene_clock", "scene_shown", "scene_repaint_cpu",
    "scene_moved",
    // the overlay
    "status_line", "confirm_dialog", "dialog_choice", "dialog_action", "particles", "particle_seed",
    // navigation
    "view", "category_filter", "page_key", "entrance_restart_since", "page_transition_start",
    "card_entrance_start", "entrance_seen",
    // the App's own: the backend, the frame's regions, the pages' records,
    // playback, drag-out and automation
    "backend", "content_rect", "placement", "pointer_pos", "drop_hover_active", "library", "settings_page",
    "converter", "playback", "audio", "demo_scene_request", "drag_out", "screenshot", "script"};

// The data members app/shell/app.h declares in the App and its records,
// read from the lines indented once inside their braces.
std::set<std::string> declared_app_members() {
    static const std::regex record_start(
        R"(^(struct (SettingsStore|FrameClock|Overlay|Navigation) \{|class App .*)$)");
    static const std::regex member(R"(^    [A-Za-z_][\w:<>, ]*[ >&*](\w+) *(=[^;]*|\{[^;]*\})?;$)");
    std::set<std::string> names;
    std::ifstream in(std::filesystem::path(HM_SOURCE_DIR) / "app/shell/app.h");
    bool inside = false;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, record_start))
            inside = true;
        else if (line == "};")
            inside = false;
        else if (inside && std::regex_match(line, m, member))
            names.insert(m[1]);
    }
    return names;
}

// The list above is the App's: a member added to it or its records is
// placed in each page's reach, or out of it, by name.
TEST(Layering, TheAppMembersListedAreTheOnesItDeclares) {
    std::set<std::string> listed_members(kAppMembers.begin(), kAppMembers.end());
    listed_members.erase("settings_changed");  // a function, beside the data
    EXPECT_EQ(declared_app_members(), listed_members);
}

// What each page may reach on the App: its own record, what it reads of the
// shell's records, and what it shares with the shell (the backend, the
// player). Anything else it asks of a shell service (navigate,
// change_settings, show_status, open_confirm_dialog, the bursts).
TEST(Layering, EachPageReachesOnlyTheAppMembersItIsGiven) {
    const std::vector<std::string> every_page = {"backend", "settings", "theme", "frame_time"};
    const struct {
        std::string folder;
        std::vector<std::string> reached;
    } cases[] = {
        {"app/library",
         {"library", "playback", "audio", "drag_out", "view", "category_filter", "content_rect", "placement",
          "confirm_dialog", "drop_hover_active"}},
        {"app/converter", {"converter", "playback", "audio", "drop_hover_active"}},
        {"app/settings_page", {"settings_page"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out_of_reach;
        for (const auto& member : kAppMembers)
            if (std::find(every_page.begin(), every_page.end(), member) == every_page.end() &&
                std::find(c.reached.begin(), c.reached.end(), member) == c.reached.end())
                out_of_reach.push_back(member);
        const auto found = record_uses(c.folder, out_of_reach);
        EXPECT_TRUE(found.empty()) << c.folder << " reaches beyond its members:\n" << listed(found);
    }
}

TEST(Layering, RecordWritesAreToldFromReads) {
    const struct {
        const char* line;
        bool writes;
    } cases[] = {
        {"    app.settings.layout_style = *v;", true},
        {"    app.settings = *app.settings_page.looks_undo;", true},
        {"    app->settings.font_size += 1;", true},
        {"    app.settings.tags[2] = x;", true},
        {"    ++app.settings.font_size;", true},
        {"    app.settings.font_size--;", true},
        {"    if (app.settings.card_art == \"waveform\") {", false},
        {"    if (app.settings.font_size <= 0 || app.settings.font_size != 3) return;", false},
        {"    const AppSettings& settings = app.settings;", false},
        {"    x = app.settings.celebrations;", false},
        {"    app.settingsish = 1;", false},
        {"    // app.settings.font_size = 12;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(writes_record(c.line, "settings"), c.writes) << c.line;
}

// The shell's records are written by their owners: a page reads the view,
// the settings, the Theme, the clock, the regions and the dialog, and
// changes them through the shell's services (navigate, change_settings,
// open_confirm_dialog). The settings page alone writes the settings record
// itself, its setters handing each change to the store; the Theme is only
// ever rebuilt by the store.
TEST(Layering, PagesReadTheShellsRecordsAndWriteTheirOwn) {
    const struct {
        std::string folder;
        std::vector<std::string> read_only;
    } cases[] = {
        {"app/library",
         {"settings", "theme", "frame_time", "view", "category_filter", "content_rect", "placement",
          "confirm_dialog", "drop_hover_active"}},
        {"app/converter", {"settings", "theme", "frame_time", "drop_hover_active"}},
        {"app/settings_page", {"theme", "frame_time"}},
    };
    for (const auto& c : cases) {
        const auto found = record_uses(c.folder, c.read_only, {}, writes_record);
        EXPECT_TRUE(found.empty()) << listed(found);
    }
}

TEST(Layering, TheWindowSideReadsNoDatabase) {
    // The core gives the window typed rows; no app file holds a statement.
    const auto found = forbidden_includes("app", {}, {"sqlite3.h", "sqlite3ext.h"});
    EXPECT_TRUE(found.empty()) << listed(found);
}

}  // namespace
