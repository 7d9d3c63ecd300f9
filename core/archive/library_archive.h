// Moving the whole library: folder sync (merge), replace from an archive's
// database, the export archive, and the unpacking of an archive for import.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/db/library.h"

namespace hm::core {

// Audio files below `folder`, depth first, names sorted by their bytes.
std::vector<std::string> collect_audio_files(const std::string& folder);

// What an export's own database holds for its sounds, keyed by file name:
// for each, the columns (fixed names of `sounds`) and values that a merge
// keeps for the file it adds. Only values of a sensible kind are taken.
using ArchiveSoundFields = std::vector<std::pair<const char*, SqlValue>>;
using ArchiveSounds = std::unordered_map<std::string, ArchiveSoundFields>;

// The sounds of the database file at `db_path`; empty when it cannot be
// read or is not a library database.
ArchiveSounds read_archive_sounds(const std::string& db_path);

// An export's collections: each with what the user gave it, and its
// members by the file names of their sounds.
struct ArchiveCollection {
    std::string name;
    std::optional<std::string> description, color;
    std::vector<std::string> members;
};
using ArchiveCollections = std::vector<ArchiveCollection>;

// The collections of the database file at `db_path`, in the order they were
// made; empty when it cannot be read or is not a library database.
ArchiveCollections read_archive_collections(const std::string& db_path);

// Puts the archive's collections into the library: each found by its name
// (the first of that name) or made, and given the members whose sounds the
// library has: by `added` (file name in the archive -> the row a merge
// added for it), else by their file name (a sound the library already
// knew). The number of memberships made.
Result<int64_t> keep_archive_collections(CoreState& core, const ArchiveCollections& collections,
                                         const std::unordered_map<std::string, int64_t>& added);

struct FolderSyncOptions {
    // The archive's own rows: a file they name takes their name, category,
    // tags and the rest instead of what its file name suggests.
    const ArchiveSounds* archive_sounds = nullptr;
    // When set, gets the row added for each file, by the file's name.
    std::unordered_map<std::string, int64_t>* added_ids = nullptr;
    // The folder is ours to give up (an unpack folder): its files are moved
    // into the library when they share its disk, not copied.
    bool move_files = false;
};

// Adds every audio file below `folder` whose file name the library does not
// know yet; returns how many were added. Failures are reported per file on
// standard error.
int64_t sync_library_folder(const std::shared_ptr<CoreState>& core, const std::string& folder,
                            const FolderSyncOptions& options = {});

int64_t count_sounds(CoreState& core);

Result<void> copy_dir(const std::string& source, const std::string& target);

// Installs `db_file` as the library database and then merges `library_folder`
// (when given) into the library folder. The archive's database is checked
// before anything of the library is touched, and on any failure the old
// library stays in use. Both are given up: they are moved into the data
// and library folders when they share their disk.
Result<void> replace_library(CoreState& core, const std::string& db_file,
                             const std::optional<std::string>& library_folder);

std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders);
std::vector<std::string> list_subfolders(const std::string& folder);

// Writes the export archive into the user's Downloads folder and answers
// {"success": true, "savedTo": path}.
Result<Json> export_library(CoreState& core);

// The user's temporary folder: TMPDIR, else /tmp.
std::string temp_folder();

// A private (0700) folder inside the user's temporary folder, made with
// mkdtemp, so no other user can predict or pre-create what we unpack into.
// It is locked (flock on the folder itself) for as long as this object
// lives and removed with everything in it when it goes. The kernel drops
// the lock with the process, so a folder whose lock can be taken belongs
// to a run that ended without removing it (a kill part-way).
class PrivateTempDir {
public:
    PrivateTempDir(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    ~PrivateTempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_fd_ = -1;
};
Result<PrivateTempDir> make_private_temp_dir(const std::string& prefix);

// Removes the export and import folders of ended runs from the user's
// temporary folder: ours (same owner), not a link, last changed before
// `cutoff` (a folder made a moment ago may not hold its lock yet) and not
// locked. Returns how many went.
size_t remove_ended_temp_dirs(std::chrono::system_clock::time_point cutoff);

// Whether an archive entry name could land outside the unpack folder.
bool archive_entry_is_unsafe(std::string_view name);

// An entry may unpack to at most this many times its compressed size, plus
// the allowance (audio barely compresses; a small text file may well).
inline constexpr uint64_t kArchiveEntryRatio = 100;
inline constexpr uint64_t kArchiveEntryAllowance = 1ull << 20;

// The most an archive may unpack to (further bounded by the free space).
inline constexpr uint64_t kArchiveUnpackLimit = 64ull << 30;
// Tests lower the bound; 0 restores nothing, pass kArchiveUnpackLimit.
void set_archive_unpack_limit(uint64_t bytes);
uint64_t archive_unpack_limit();

// The archive import proper: lists, checks and unpacks `zip_bytes`, finds the
// archive root and merges or replaces. Answers {"success", "imported", "skipped"}.
// Only one runs at a time; a second answers "An archive import is already running".
Result<Json> import_archive_bytes(const std::shared_ptr<CoreState>& core, const std::string& zip_bytes,
                                  const std::string& mode);

// The same import of the archive file at `archive_path`, copied into the
// unpack folder by the file system rather than read into memory.
Result<Json> import_archive_file(const std::shared_ptr<CoreState>& core, const std::string& archive_path,
                                 const std::string& mode);

}  // namespace hm::core
