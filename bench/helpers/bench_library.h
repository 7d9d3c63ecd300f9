// The bench's library of sounds, shared by the list and start benches: names,
// tags and descriptions drawn from a vocabulary of 3,000 words with the
// skewed frequencies of real sound names (a few words, "hit", "whoosh", are
// everywhere, most are rare), 200 peaks a sound, imports in batches.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/core_state.h"
#include "core/db/library.h"

namespace hm::bench {

using core::exec_sql;
using core::SqlValue;
using core::SqlValues;
using core::Statement;

// Each sound gets this many values in its waveform array, so it sets most of the size of a row.
constexpr int kLibraryPeaks = 200;

// Ends the process with status 1, so a caller needs no path for going on after an error and no
// bench measures a half-built library.
[[noreturn]] inline void library_fail(const std::string& what) {
    std::fprintf(stderr, "bench library: %s\n", what.c_str());
    std::exit(1);
}

// Words real libraries use most, most frequent first, then invented ones.
inline const char* const kCommonWords[] = {
    "hit",    "whoosh", "impact",  "door",      "sfx",        "short",   "metal",  "wood",
    "click",  "boom",   "rain",    "wind",      "footstep",   "glass",   "swoosh", "riser",
    "low",    "heavy",  "soft",    "fast",      "slow",       "deep",    "big",    "small",
    "crowd",  "engine", "car",     "gun",       "punch",      "water",   "fire",   "bell",
    "drone",  "laser",  "glitch",  "beep",      "alarm",      "thunder", "creak",  "splash",
    "scream", "laugh",  "whisper", "cinematic", "transition", "ui",      "button", "notification",
    "magic",  "spell",  "sword",   "explosion", "debris",     "rumble",  "hum",    "buzz",
    "static", "noise",  "tone",    "sweep"};

// Starts from the 60 common words, then adds two-syllable inventions until `size` is reached.
// Position is rank: ZipfPicker favours low indexes, so the order must stay. A `size` below 60
// still returns all 60.
inline std::vector<std::string> make_vocabulary(size_t size) {
    std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
    const char* onsets[] = {"b",  "br", "c", "cr", "d", "dr", "f",  "fl", "g", "gr",
                            "h",  "k",  "l", "m",  "n", "p",  "pl", "r",  "s", "sh",
                            "sl", "st", "t", "tr", "v", "w",  "z",  "ch", "th"};
    const char* vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "oo", "ou"};
    const char* codas[] = {"", "n", "r", "sh", "ck", "t", "m", "ll", "sk", "mp", "ng"};
    // A fixed seed, so runs of one build get the same words and their figures can be compared.
    std::mt19937 rng(7);
    auto syllable = [&] {
        return std::string(onsets[rng() % std::size(onsets)]) + vowels[rng() % std::size(vowels)] +
               codas[rng() % std::size(codas)];
    };
    // A sorted copy serves the duplicate check by binary search, while `words` keeps the rank
    // order.
    std::vector<std::string> sorted(words);
    std::sort(sorted.begin(), sorted.end());
    while (words.size() < size) {
        std::string w = syllable() + syllable();
        auto at = std::lower_bound(sorted.begin(), sorted.end(), w);
        if (at != sorted.end() && *at == w) continue;
        // `at` is where the search would have found the word, so inserting there keeps the copy
        // sorted.
        sorted.insert(at, w);
        words.push_back(w);
    }
    return words;
}

// Rank r is drawn with weight 1 / (r + 1).
class ZipfPicker {
public:
    // Stores running sums of the weights: for n = 3 they are 1, 1.5 and 1.833. `n` must be at
    // least 1, because a draw reads the last sum.
    explicit ZipfPicker(size_t n) {
        double sum = 0;
        for (size_t r = 0; r < n; ++r) cumulative_.push_back(sum += 1.0 / double(r + 1));
    }
    // Draws a point below the total and returns the first rank whose running sum exceeds it. With
    // sums 1, 1.5 and 1.833, a point of 1.2 gives rank 1, and rank 0 takes 1 / 1.833, about 55 %
    // of draws.
    size_t operator()(std::mt19937& rng) const {
        double u = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
        return size_t(std::upper_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
    }

private:
    std::vector<double> cumulative_;
};

// Inserts `count` rows in one transaction, so SQLite does not commit each row by itself. All
// choices come from one seeded generator, so adding or moving a draw changes all the data after
// it.
inline void build_library(sqlite3* db, int count, const std::vector<std::string>& vocabulary) {
    const auto& taxonomy = core::category_taxonomy();
    std::mt19937 rng(42);
    ZipfPicker zipf(vocabulary.size());
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto word = [&] { return vocabulary[zipf(rng)]; };

    if (!exec_sql(db, "BEGIN").ok()) library_fail("begin");
    auto stmt = Statement::prepare(
        db,
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, duration, "
        "file_size, waveform_data, youtube_url, youtube_title, youtube_channel, times_played, "
        "last_played_at, "
        "is_favorite, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.ok()) library_fail(stmt.error());
    char stamp[32];
    for (int i = 0; i < count; ++i) {
        const auto& cat = taxonomy[static_cast<size_t>(pick(int(taxonomy.size())))];
        int words_in_name = 2 + pick(3);
        std::string name, slug;
        for (int w = 0; w < words_in_name; ++w) {
            std::string part = word();
            // The slug takes the word before it is capitalised: "door" and "hit" with number 7 at
            // i = 41 give the name "Door Hit 7" and the file "door-hit-41.mp3". Names may repeat;
            // the index keeps filenames and paths distinct.
            if (w) name += ' ', slug += '-';
            slug += part;
            part[0] = char(std::toupper(static_cast<unsigned char>(part[0])));
            name += part;
        }
        name += " " + std::to_string(1 + pick(20));
        std::string filename = slug + "-" + std::to_string(i) + ".mp3";
        std::string t1 = word(), t2 = word();
        std::string peaks = "[";
        for (int p = 0; p < kLibraryPeaks; ++p) {
            int v = pick(101);
            if (p) peaks += ',';
            if (v == 0)
                peaks += "0";
            else if (v == 100)
                peaks += "1";
            else {
                char buf[8];
                // Writes hundredths without a trailing zero: 7 becomes 0.07, 57 becomes 0.57 and
                // 70 becomes 0.7.
                std::snprintf(buf, sizeof buf, v % 10 ? "0.%02d" : "0.%d", v % 10 ? v : v / 10);
                peaks += buf;
            }
        }
        peaks += "]";
        // Imports come in batches: many sounds share their second.
        int batch = i / 40;
        // Days stop at 28 so that every month is valid. Sound 100,000 is in batch 2500 and gets
        // 2020-04-17 04:40:40. The fields wrap separately, so stamps do not rise steadily with the
        // index.
        std::snprintf(stamp, sizeof stamp, "20%02d-%02d-%02d %02d:%02d:%02d", 20 + (batch / 9000) % 6,
                      1 + (batch / 750) % 12, 1 + (batch / 25) % 28, batch % 24, (batch * 7) % 60,
                      (batch * 13) % 60);
        int played = pick(4) == 0 ? pick(20) : 0;
        bool linked = pick(3) == 0;
        // The order must match the 18 columns of the INSERT. Subcategories are picked from indexes
        // 0 to 4, so each category needs at least five. The tags are joined into JSON unescaped,
        // so vocabulary words must hold no quotes or backslashes.
        SqlValues values{
            name,
            filename,
            "/library/" + std::string(cat.name) + "/" + filename,
            std::string(cat.name),
            std::string(cat.subcategories[static_cast<size_t>(pick(5))]),
            "[\"" + t1 + "\",\"" + t2 + "\"]",
            pick(2) ? SqlValue(word() + " " + word() + " " + word()) : SqlValue(nullptr),
            0.1 + pick(60000) / 1000.0,
            static_cast<int64_t>(20000 + pick(2000000)),
            peaks,
            linked ? SqlValue("https://www.youtube.com/watch?v=" + std::to_string(i)) : SqlValue(nullptr),
            linked ? SqlValue(name + " sound effect") : SqlValue(nullptr),
            linked ? SqlValue(std::string("SFX Channel")) : SqlValue(nullptr),
            static_cast<int64_t>(played),
            played ? SqlValue(std::string(stamp)) : SqlValue(nullptr),
            static_cast<int64_t>(pick(10) == 0),
            std::string(stamp),
            std::string(stamp)};
        // SQLite refuses new bindings on a statement that has been stepped until it is reset; on
        // the first pass this does nothing.
        sqlite3_reset(stmt->get());
        if (auto r = stmt->bind_all(values); !r.ok()) library_fail(r.error());
        if (auto r = stmt->run(); !r.ok()) library_fail(r.error());
    }
    if (!exec_sql(db, "COMMIT").ok()) library_fail("commit");
}

// The folder of a bench library of `count` sounds named `tag`: under
// HM_BENCH_LIBRARY_DIR, kept and reused by the next run (to look at one
// change after another), else a new temporary folder; `keep` says which.
inline std::string bench_library_root(const char* tag, bool& keep) {
    // An empty variable counts as unset. The kept folder is only named here, not created, whereas
    // mkdtemp below creates the temporary one and writes its final name into `root`.
    if (const char* dir = std::getenv("HM_BENCH_LIBRARY_DIR"); dir && *dir) {
        keep = true;
        return std::string(dir) + "/" + tag;
    }
    keep = false;
    std::string root = (std::filesystem::temp_directory_path() / "hm-library-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) library_fail("mkdtemp");
    return root;
}

}  // namespace hm::bench
