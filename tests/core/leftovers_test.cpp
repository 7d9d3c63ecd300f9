#include "core/archive/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "core/base/file_write.h"
#include "tests/core/core_fixture.h"

namespace hm::core {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::read_file;
using testing::write_file;

class LeftoversTest : public CoreFixture {
protected:
    // Written an hour ago: older than the sweep's cut-off.
    std::string old_file(const std::string& path, const std::string& bytes = "x") {
        write_file(path, bytes);
        make_old(path);
        return path;
    }
    static void make_old(const std::string& path) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    int64_t staged_row(const std::string& staged, const std::string& filename) {
        auto r = execute(
            state->db, "INSERT INTO sounds (name, filename, filepath, category) VALUES ('s', ?, ?, 'Foley')",
            {filename, staged});
        EXPECT_TRUE(r.ok()) << r.error();
        return sqlite3_last_insert_rowid(state->db);
    }
    std::string filepath_of(int64_t id) {
        auto q = Statement::prepare(state->db, "SELECT filepath FROM sounds WHERE id = ?");
        EXPECT_TRUE(q && q->bind_all({id}));
        if (!q->step().value()) return "(no row)";
        return reinterpret_cast<const char*>(sqlite3_column_text(q->get(), 0));
    }
};

// A run that was killed, whatever its age: its token is not this run's.
std::string dead_run() {
    return temp_run_token() == "0badc0de" ? "0badc0df" : "0badc0de";
}

TEST_F(LeftoversTest, FinishesStoppedImportsAndRemovesOnlyOtherRunsTemporaryFiles) {
    const std::string foley = state->paths.library_dir + "/Foley/";
    const std::string lib = state->paths.library_dir + "/";
    const std::string data = state->paths.data_dir + "/";
    const std::string downloads = state->paths.downloads_dir + "/";
    const std::string dead = dead_run();

    // Imports stopped between their row and their rename, or just after it.
    write_file(foley + ".hm-copy-" + dead + "-r1r1r1.mp3", "one");
    const int64_t copy_waiting = staged_row(foley + ".hm-copy-" + dead + "-r1r1r1.mp3", "one.mp3");
    write_file(foley + "two.mp3", "two");
    const int64_t renamed = staged_row(foley + ".hm-copy-" + dead + "-r2r2r2.mp3", "two.mp3");
    const int64_t lost = staged_row(foley + ".hm-copy-" + dead + "-r3r3r3.mp3", "three.mp3");
    write_file(foley + ".hm-copy-" + dead + "-r4r4r4.mp3", "four");
    write_file(foley + "four.mp3", "someone else's");
    const int64_t name_taken = staged_row(foley + ".hm-copy-" + dead + "-r4r4r4.mp3", "four.mp3");

    const std::string gone[] = {
        // A killed run's, however young: a start right after the kill.
        (write_file(foley + ".hm-norm-" + dead + "-Ab12Cd.mp3", ""),
         foley + ".hm-norm-" + dead + "-Ab12Cd.mp3"),
        (write_file(foley + ".hm-trim-" + dead + "-xYz789.wav", "x"),
         foley + ".hm-trim-" + dead + "-xYz789.wav"),
        old_file(foley + ".hm-copy-" + dead + "-c3c3c3.mp3"),
        old_file(lib + "Deep/Er/.hm-write-" + dead + "-d4d4d4"),
        old_file(lib + ".hm-replace-" + dead + "-e5e5e5"),
        old_file(data + ".hm-incoming-" + dead + "-f6f6f6.db"),
        old_file(data + ".hm-incoming-" + dead + "-f6f6f6.db-wal"),
        // Named before runs were told apart, and old.
        old_file(foley + ".hm-trim-a1a1a1.mp3"),
        old_file(foley + ".hm-norm-b2b2b2.wav"),
        old_file(downloads + ".hollowmere-convert-job1/part.mp3"),
    };
    make_old(downloads + ".hollowmere-convert-job1");
    // A link of ours is removed, never what it points at.
    const std::string pointed_at = old_file(state->paths.root + "/precious.mp3");
    fs::create_symlink(pointed_at, foley + ".hm-trim-" + dead + "-link00.mp3");
    // This run's own work, however old its file looks.
    auto ours = [&](const std::string& beside, const char* tag, const char* ending) {
        auto made = create_temp_sibling(beside, tag, ending);
        EXPECT_TRUE(made.ok());
        make_old(made.value());
        return made.value();
    };
    const std::string kept[] = {
        old_file(foley + "keep.mp3"),
        old_file(foley + ".hm-other"),
        // A user's own files, whatever their names begin with.
        old_file(foley + ".hm-norm-my take.mp3"),
        old_file(foley + ".hm-copy-" + dead + "-ab.mp3"),
        old_file(foley + ".hm-trim-abcdefgh"),
        old_file(data + "hollowmere.db-x"),
        old_file(downloads + "song.mp3"),
        ours(foley + "x.mp3", "norm", ".mp3"),
        ours(foley + "x.mp3", "copy", ".mp3"),
        ours(data + "hollowmere.db", "incoming", ".db"),
        // Named the old way but younger than the cut-off.
        (write_file(foley + ".hm-copy-n3w0ne.mp3", "x"), foley + ".hm-copy-n3w0ne.mp3"),
        (write_file(downloads + ".hollowmere-convert-job2/part", "x"),
         downloads + ".hollowmere-convert-job2/part"),
        pointed_at,
    };

    LeftoverSweep sweep = sweep_leftovers(*state, std::chrono::system_clock::now() - std::chrono::minutes(1));
    EXPECT_EQ(sweep.rows_finished, 2u);
    EXPECT_EQ(sweep.rows_undone, 2u);
    // The convert folder goes whole (one entry for the file inside it), the link too.
    EXPECT_EQ(sweep.removed, std::size(gone) + 1);

    EXPECT_EQ(filepath_of(copy_waiting), foley + "one.mp3");
    EXPECT_EQ(read_file(foley + "one.mp3"), "one");
    EXPECT_EQ(filepath_of(renamed), foley + "two.mp3");
    EXPECT_EQ(filepath_of(lost), "(no row)");
    EXPECT_EQ(filepath_of(name_taken), "(no row)");
    EXPECT_EQ(read_file(foley + "four.mp3"), "someone else's");
    EXPECT_FALSE(fs::exists(foley + ".hm-copy-" + dead + "-r4r4r4.mp3"));
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_FALSE(fs::exists(downloads + ".hollowmere-convert-job1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(foley + ".hm-trim-" + dead + "-link00.mp3")));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// The sweep reads no row of the library to find the rows a killed import
// left: an index holds only those, made once for a library that lacks it.
TEST_F(LeftoversTest, StagedRowsAreFoundThroughAnIndexOfTheirOwn) {
    const std::string foley = state->paths.library_dir + "/Foley/";
    write_file(foley + ".hm-copy-a.mp3", "a");
    ASSERT_TRUE(
        execute(state->db,
                "INSERT INTO sounds (name, filename, filepath, category) VALUES ('A', 'a.mp3', ?, 'Foley')",
                {foley + ".hm-copy-a.mp3"})
            .ok());
    auto index = [&] {
        return query_rows(state->db, "SELECT name FROM sqlite_master WHERE name = 'idx_sounds_staged'")
            ->size();
    };
    EXPECT_EQ(index(), 0u);
    LeftoverSweep sweep = sweep_leftovers(*state, std::chrono::system_clock::now() - std::chrono::minutes(1));
    EXPECT_EQ(sweep.rows_finished, 1u);
    EXPECT_EQ(index(), 1u);
    auto plan = query_rows(state->db,
                           "EXPLAIN QUERY PLAN SELECT id, filepath, filename FROM sounds WHERE filepath LIKE "
                           "'%/.hm-copy-%'");
    ASSERT_TRUE(plan.ok());
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ(plan->at(0)["detail"], "SCAN sounds USING INDEX idx_sounds_staged");
    EXPECT_EQ(sweep_leftovers(*state, std::chrono::system_clock::now()).rows_finished, 0u);
}

// Every temporary name this process makes is read back as its own.
TEST(TempFileNames, AreReadBackWithTheirRun) {
    const auto parsed = parse_temp_file_name(".hm-norm-" + temp_run_token() + "-q1W2e3.mp3");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tag, "norm");
    EXPECT_EQ(parsed->run, temp_run_token());
    EXPECT_EQ(parse_temp_file_name(".hm-write-q1W2e3")->run, "");
    for (const char* other : {".hm-norm-", ".hm-norm-q1W2e", ".hm-norm-q1W2e3mp3", ".hm-nor-q1W2e3",
                              "hm-norm-q1W2e3", ".hm-norm-q1 W2e3.mp3"})
        EXPECT_FALSE(parse_temp_file_name(other)) << other;
}

}  // namespace
}  // namespace hm::core
