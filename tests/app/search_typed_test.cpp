// Names in Greek, Cyrillic, French and Japanese typed back into the search
// field on a desktop with a window manager (openbox), through a real
// keyboard (XTest): with or without their accents, in either case, and a
// word from inside a Japanese run, each finds its sound and no other.
#include <sys/wait.h>

#include "tests/app/desktop_program.h"

// After gtest: Xlib defines None and Bool.
#include <X11/XKBlib.h>

namespace {

using hm::testing::PaintTrace;
using hm::testing::ScreenPoint;
using hm::testing::slurp;
using hm::testing::wait_until;

// The names the import gives the files ("café noir.mp3" reads "Café Noir").
constexpr const char* kRoof = "Βροχή Στη Στέγη";
constexpr const char* kThunder = "Далёкий Гром";
constexpr const char* kCafe = "Café Noir";
constexpr const char* kGlass = "ガラスが割れる";
constexpr const char* kAll[] = {kRoof, kThunder, kCafe, kGlass};

class SearchTyped : public hm::testing::DesktopProgramRun {
protected:
    void SetUp() override {
        ProgramRun::SetUp();
        import_sounds(
            {{"Βροχή Στη Στέγη", 1.0}, {"далёкий гром", 1.2}, {"café noir", 1.4}, {"ガラスが割れる", 1.6}});
        ASSERT_TRUE(desktop.start(dir, 1700, 1000));
        ASSERT_TRUE(launch());
        ASSERT_TRUE(trace_until([](const PaintTrace& t) {
            return shows_only(t, {kRoof, kThunder, kCafe, kGlass});
        })) << seen();
    }
    // The frame shows the cards of `shown` and no other of the library's.
    static bool shows_only(const PaintTrace& t, const std::vector<const char*>& shown) {
        for (const char* n : kAll) {
            const bool wanted = std::find(shown.begin(), shown.end(), n) != shown.end();
            if (bool(t.first(n)) != wanted) return false;
        }
        return true;
    }
};

struct TypedSearch {
    const char* typed;
    std::vector<const char*> found;
};

}  // namespace

TEST_F(SearchTyped, EveryScriptIsFoundAcrossAccentsAndCase) {
    const TypedSearch searches[] = {
        {"στεγη", {kRoof}},      {"ΣΤΈΓΗ", {kRoof}},   {"βροχη", {kRoof}},   {"далекий", {kThunder}},
        {"ДАЛЁКИЙ", {kThunder}}, {"гром", {kThunder}}, {"cafe", {kCafe}},    {"CAFÉ", {kCafe}},
        {"割れる", {kGlass}},    {"ラス", {kGlass}},   {"ガラス", {kGlass}}, {"カラス", {}},
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(s.typed);
        const auto field = last.first("Search sounds");
        ASSERT_TRUE(field) << seen();
        desktop.click(on_screen(*field));
        ASSERT_TRUE(trace_until([&](const PaintTrace& t) {
            const auto at = t.first("Search sounds");
            return at && t.focus && t.focus->contains(at->centre());
        })) << seen();
        desktop.type(s.typed);
        EXPECT_TRUE(trace_until([&](const PaintTrace& t) {
            return t.first(s.typed) && shows_only(t, s.found);
        })) << seen();
        // The field's own close button clears it, and every card is back.
        const auto clear = search_clear_button();
        ASSERT_TRUE(clear) << seen();
        desktop.click(on_screen(*clear));
        ASSERT_TRUE(trace_until([](const PaintTrace& t) {
            return t.first("Search sounds") && shows_only(t, {kRoof, kThunder, kCafe, kGlass});
        })) << seen();
    }
}
