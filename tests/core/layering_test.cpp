// The folders depend only downward: the core knows nothing of the window; the
// widget kit, the toolkit, the desktop layer and the audio player know
// nothing of the shell or the pages that are built on them; and the desktop
// layer knows nothing of the toolkit, which is built on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> upward_includes(const std::string& folder, const std::vector<std::string>& forbidden) {
    std::vector<std::string> found;
    const std::filesystem::path root = std::filesystem::path(HM_SOURCE_DIR) / folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.rfind("#include \"", 0) != 0) continue;
            for (const auto& prefix : forbidden)
                if (line.compare(10, prefix.size(), prefix) == 0)
                    found.push_back(folder + "/" + entry.path().filename().string() + ":" + std::to_string(number) +
                                    ": " + line);
        }
    }
    return found;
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
        {"app/platform", {"app/shell/", "app/library/", "app/converter/", "app/settings_page/", "app/toolkit/",
                          "app/widgets/", "app/audio/"}},
        {"app/audio", shell_and_pages},
    };
    for (const auto& c : cases) {
        const auto found = upward_includes(c.folder, c.forbidden);
        std::string text;
        for (const auto& f : found) text += f + "\n";
        EXPECT_TRUE(found.empty()) << text;
    }
}

}  // namespace
