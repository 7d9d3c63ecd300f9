// Library export and loudness normalisation, each beside the bare external
// runs that do the same work, so the ratio shows what our own code adds.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/helpers/bench_util.h"
#include "core/archive/library_archive.h"
#include "core/db/library.h"
#include "core/edit/audio_edit.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;
using namespace hm::core;
using Clock = std::chrono::steady_clock;
using hm::bench::ms_since;

// Builds a throwaway library of 500 sounds in a temporary directory, then times export against a
// plain zip run and normalisation against plain ffmpeg runs. The steps depend on their order: the
// tones are made first, copied and registered in the database, exported, and only then normalised.
// Each result is printed in milliseconds along with a ratio, where 1.00 means the same time as the
// external tool. A failed check prints its label and ends the process with status 1.
static void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what.c_str());
        std::exit(1);
    }
}

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/hm-archive-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    auto core = std::make_shared<CoreState>();
    auto& p = core->paths;
    p.root = root.native();
    p.data_dir = (root / "data").native();
    p.db_path = (root / "data" / "hollowmere.db").native();
    p.library_dir = (root / "sfx-library").native();
    p.tools_dir = (root / "tools").native();
    p.user_downloads_dir = (root / "Downloads").native();
    fs::create_directories(p.data_dir);
    auto db = open_library_db(p.db_path);
    must(db.ok(), "open database");
    core->db = db.value();

    fs::path tone = root / "tone.mp3";
    must(run_checked("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=3", "-y", tone.native()})
             .ok(),
         "make tone");
    fs::path loud_tone = root / "long.mp3";
    must(run_checked("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=10", "-y", loud_tone.native()})
             .ok(),
         "make long tone");

    // One transaction around all the inserts means one commit instead of 500.
    exec_sql(core->db, "BEGIN");
    for (int i = 0; i < 500; ++i) {
        // Spreads the files over ten folders of 50: i = 237 becomes Category7/sound-237.mp3.
        std::string category = "Category" + std::to_string(i % 10);
        std::string name = "sound-" + std::to_string(i) + ".mp3";
        fs::path file = fs::path(p.library_dir) / category / name;
        fs::create_directories(file.parent_path());
        // The first 50 files are the ten second tone and the other 450 the three second one. The
        // normalisation part below relies on the long ones coming first.
        fs::copy_file(i < 50 ? loud_tone : tone, file);
        auto r = execute(
            core->db,
            "INSERT INTO sounds (name, filename, filepath, category, duration) VALUES (?, ?, ?, ?, 3)",
            {name, name, file.native(), category});
        must(r.ok(), "insert");
    }
    exec_sql(core->db, "COMMIT");

    auto start = Clock::now();
    auto exported = export_library(*core);
    double export_ms = ms_since(start);
    // The message is an argument and is built even on success, so error() is read only when there
    // is an error.
    must(exported.ok(), exported.ok() ? "" : exported.error());

    start = Clock::now();
    // Runs inside root so the archive gets relative names, and packs just the database directory
    // and the sound files.
    must(run_checked("zip", {"-q", "-r", (root / "bare.zip").native(), "data", "sfx-library"}, root.native())
             .ok(),
         "bare zip");
    double zip_ms = ms_since(start);

    std::printf("export_500_sounds: %.0f ms\n", export_ms);
    std::printf("export_500_sounds_bare_zip: %.0f ms\n", zip_ms);
    std::printf("export_500_sounds_ratio: %.2f x\n", export_ms / zip_ms);

    Json ids = Json::array();
    // Ids 1 to 50 stand for the first 50 rows inserted, counting on the new database numbering
    // from 1.
    for (int i = 1; i <= 50; ++i) ids.push_back(i);
    start = Clock::now();
    auto normalized = normalize_sounds(core, {{"ids", ids}});
    double norm_ms = ms_since(start);
    // Checks the count as well as the status, so a run that skipped some sounds cannot pass as a
    // fast one. The time was taken before this check.
    must(normalized.ok() && normalized.value().body["normalized"] == 50, "normalise");

    fs::path bare_dir = root / "bare";
    fs::create_directories(bare_dir);
    start = Clock::now();
    // Reads the original long tone, not the library copies, so the input does not depend on what
    // normalisation did to them. The runs go one after another.
    for (int i = 0; i < 50; ++i) {
        std::string out = (bare_dir / std::string("n").append(std::to_string(i)).append(".mp3")).native();
        must(run_checked("ffmpeg", {"-i", loud_tone.native(), "-af", "loudnorm=I=-16:TP=-1.5:LRA=11", "-ar",
                                    "44100", "-y", out})
                 .ok(),
             "bare ffmpeg");
    }
    double bare_norm_ms = ms_since(start);
    std::printf("normalize_50_sounds: %.0f ms\n", norm_ms);
    std::printf("normalize_50_sounds_bare_ffmpeg: %.0f ms\n", bare_norm_ms);
    std::printf("normalize_50_sounds_ratio: %.2f x\n", norm_ms / bare_norm_ms);

    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, and the
    // result is ignored.
    fs::remove_all(root, ec);
    return 0;
}
