// Settings storage with many stored keys: the load (GET /api/settings) and
// a save of the App's whole record (PATCH /api/settings) on settings files
// of 30,000 and 300,000 keys. Both read the whole file, so both should grow
// with its size alone: the ratio of the two sizes' times is printed beside
// the tenfold of the sizes.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/app_settings.h"
#include "core/api/router.h"
#include "core/base/core_state.h"
#include "core/db/library.h"

using namespace hm::core;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(const std::function<void()>& body, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Figures {
    double load_ms, save_ms;
};

Figures bench_keys(const std::string& root, int keys) {
    auto state = std::make_shared<CoreState>();
    state->paths.root = root;
    state->paths.settings_path = root + "/settings.json";
    {
        std::ofstream out(state->paths.settings_path);
        out << "{";
        for (int i = 0; i < keys; ++i) out << (i ? ",\n  " : "\n  ") << "\"stored-key-" << i << "\": " << i;
        out << "\n}";
    }
    Json record = hm::app::serialize_settings(hm::app::default_settings());
    Figures f{};
    f.load_ms = median_ms([&] {
        auto r = dispatch_api(state, "GET", {"settings"}, {}, nullptr);
        if (!r.ok() || r->body.size() != size_t(keys)) std::fprintf(stderr, "settings_bench: bad load\n");
    });
    f.save_ms = median_ms([&] {
        auto r = dispatch_api(state, "PATCH", {"settings"}, {}, record);
        if (!r.ok() || r->status != 200) std::fprintf(stderr, "settings_bench: bad save\n");
    });
    return f;
}

}  // namespace

int main() {
    std::string t = (std::filesystem::temp_directory_path() / "hm-settings-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) return 1;
    Figures small = bench_keys(t, 30000);
    Figures large = bench_keys(t, 300000);
    std::printf("settings_load_30k_keys: %.2f ms\n", small.load_ms);
    std::printf("settings_load_300k_keys: %.2f ms (%.1fx the 30k load; linear is 10x)\n", large.load_ms,
                large.load_ms / std::max(small.load_ms, 0.001));
    std::printf("settings_save_30k_keys: %.2f ms\n", small.save_ms);
    std::printf("settings_save_300k_keys: %.2f ms (%.1fx the 30k save; linear is 10x)\n", large.save_ms,
                large.save_ms / std::max(small.save_ms, 0.001));
    std::error_code ec;
    std::filesystem::remove_all(t, ec);
    std::fflush(stdout);
    std::_Exit(0);
}
