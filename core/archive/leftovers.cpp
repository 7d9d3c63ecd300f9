#include "core/archive/leftovers.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/archive/library_archive.h"
#include "core/base/file_write.h"
#include "core/db/library.h"

namespace hm::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagedCopyPrefix = ".hm-copy-";
const std::vector<std::string_view> kLibraryTempTags = {"trim", "copy", "norm", "replace", "write"};
const std::vector<std::string_view> kDataTempTags = {"incoming"};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool changed_before(const std::string& path, std::chrono::system_clock::time_point cutoff) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return changed < cutoff;
}

// Rows that name a hidden copy are found through an index that holds only
// them (none, after a run that was not killed mid-import), so the sweep
// reads no row of the library. A library made before the index has it made
// once, on a connection of its own: the library's connection keeps serving
// the first lists meanwhile.
constexpr char kStagedRowsIndexSql[] =
    "CREATE INDEX IF NOT EXISTS idx_sounds_staged ON sounds(id) WHERE filepath LIKE '%/.hm-copy-%'";

void make_staged_rows_index(CoreState& core) {
    {
        std::lock_guard lock(core.db_mutex);
        auto q = Statement::prepare(
            core.db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_sounds_staged'");
        if (q) {
            auto row = q->step();
            if (row && row.value()) return;
        }
    }
    sqlite3* db = nullptr;
    if (!core.paths.db_path.empty() &&
        sqlite3_open_v2(core.paths.db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
        // Waits out any write of the library's own connection.
        sqlite3_busy_timeout(db, 60000);
        tune_library_connection(db);
        (void)exec_sql(db, kStagedRowsIndexSql);
    }
    sqlite3_close(db);
}

// An import stopped after inserting its row (which names the hidden copy)
// and before pointing the row at the final name. The copy is put under the
// name the row holds; when that cannot be done the row goes with its copy.
void finish_staged_rows(CoreState& core, LeftoverSweep& sweep) {
    make_staged_rows_index(core);
    std::vector<std::tuple<int64_t, std::string, std::string>> rows;
    {
        std::lock_guard lock(core.db_mutex);
        // Without the index (it could not be made) this reads every row.
        auto q = Statement::prepare(
            core.db, "SELECT id, filepath, filename FROM sounds WHERE filepath LIKE '%/.hm-copy-%'");
        if (!q) return;
        for (;;) {
            auto row = q->step();
            if (!row || !row.value()) break;
            sqlite3_stmt* st = q->get();
            auto text = [&](int col) {
                const unsigned char* t = sqlite3_column_text(st, col);
                return t ? std::string(reinterpret_cast<const char*>(t),
                                       static_cast<size_t>(sqlite3_column_bytes(st, col)))
                         : std::string();
            };
            rows.emplace_back(sqlite3_column_int64(st, 0), text(1), text(2));
        }
    }
    for (const auto& [id, staged, filename] : rows) {
        if (!starts_with(base_name(staged), kStagedCopyPrefix)) continue;
        const bool plain_name = !filename.empty() && filename.find('/') == std::string::npos &&
                                filename != "." && filename != ".." &&
                                !starts_with(filename, kStagedCopyPrefix);
        const std::string final_path = staged.substr(0, staged.size() - base_name(staged).size()) + filename;
        std::lock_guard lock(core.db_mutex);
        const bool have_copy = exists_no_follow(staged);
        bool placed = false;
        if (plain_name && have_copy && !exists_no_follow(final_path))
            placed =
                ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0;
        else if (plain_name && !have_copy)
            placed = exists_no_follow(final_path);
        if (placed && execute(core.db, "UPDATE sounds SET filepath = ? WHERE id = ?", {final_path, id})) {
            ++sweep.rows_finished;
            continue;
        }
        if (execute(core.db, "DELETE FROM sounds WHERE id = ?", {id})) {
            ++sweep.rows_undone;
            if (have_copy && !placed) ::unlink(staged.c_str());
        }
    }
}

// A temporary file of ours with one of `tags` that no work of this run can
// still need: one a killed run made (whatever moment the kill came, so a
// start right after it finds it too), or, named before runs were told
// apart, one older than `cutoff`.
bool is_leftover(const std::string& path, std::string_view name, const std::vector<std::string_view>& tags,
                 std::chrono::system_clock::time_point cutoff) {
    auto parsed = parse_temp_file_name(name);
    if (!parsed || std::find(tags.begin(), tags.end(), parsed->tag) == tags.end()) return false;
    if (!parsed->run.empty()) return parsed->run != temp_run_token();
    return changed_before(path, cutoff);
}

void remove_entry(const std::string& path, LeftoverSweep& sweep) {
    std::error_code ec;
    if (fs::remove_all(path, ec) > 0 && !ec) ++sweep.removed;
}

}  // namespace

LeftoverSweep sweep_leftovers(CoreState& core, std::chrono::system_clock::time_point cutoff) {
    LeftoverSweep sweep;
    if (core.db) finish_staged_rows(core, sweep);

    // Collected first, removed after: the walk does not meet its own removals.
    std::vector<std::string> doomed;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(core.paths.library_dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!parse_temp_file_name(name)) continue;
        std::error_code kind_ec;
        if (it->symlink_status(kind_ec).type() == fs::file_type::directory) continue;
        if (is_leftover(it->path().native(), name, kLibraryTempTags, cutoff))
            doomed.push_back(it->path().native());
    }
    std::error_code scan_ec;
    for (fs::directory_iterator it(core.paths.data_dir, scan_ec), end; !scan_ec && it != end;
         it.increment(scan_ec))
        if (is_leftover(it->path().native(), it->path().filename().native(), kDataTempTags, cutoff))
            doomed.push_back(it->path().native());
    // A converter job's folder is named by its job, not by its run.
    for (fs::directory_iterator it(core.paths.downloads_dir, scan_ec), end; !scan_ec && it != end;
         it.increment(scan_ec))
        if (starts_with(it->path().filename().native(), ".hollowmere-convert-") &&
            changed_before(it->path().native(), cutoff))
            doomed.push_back(it->path().native());
    for (const auto& path : doomed) remove_entry(path, sweep);
    // An export or import killed part-way leaves its folder in the user's
    // temporary folder, which other libraries' runs share: only folders no
    // living run holds go.
    sweep.temp_dirs_removed = remove_ended_temp_dirs(cutoff);
    return sweep;
}

}  // namespace hm::core
