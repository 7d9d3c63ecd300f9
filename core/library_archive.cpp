// Sections: folder walk and copy · folder sync · archive database checks and
// replace · export · archive import.
#include "core/library_archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/converter.h"
#include "core/file_import.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"
#include "core/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

namespace {

// The entries are lower case with the dot, so an extension has to be lowered before it is compared
// with them.
const char* const kAudioExtensions[] = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac", ".mp4"};

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_audio_name(const std::string& name) {
    std::string ext = ascii_lower(valid_utf8(path_extname(name)));
    for (const char* e : kAudioExtensions)
        if (ext == e) return true;
    return false;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Owns a temporary folder and deletes the whole tree when the scope ends, which covers every early
// error return in export and import. Errors while deleting are dropped, because a destructor has
// nobody to report them to. An empty path owns nothing.
struct TempDir {
    std::string path;
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Walks depth first and appends to the shared output vector. A folder that cannot be opened adds
// nothing and is no error, so one unreadable subfolder does not stop the rest of the walk.
void collect_into(const fs::path& folder, std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    // Directory iteration has no defined order, so the names are sorted by their raw bytes to give
    // each run the same result. Upper case sorts before lower case: "Z.wav" comes before "a.wav".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
        std::error_code type_ec;
        // symlink_status looks at the link itself, so a link to a folder is not descended into and
        // cannot send the walk round in a loop. It is then judged by its name like any file.
        auto status = fs::symlink_status(entry.path(), type_ec);
        if (!type_ec && fs::is_directory(status)) {
            collect_into(entry.path(), out);
        } else if (is_audio_name(entry.path().filename().native())) {
            out.push_back(entry.path().native());
        }
    }
}

}  // namespace

// ---- folder walk and copy ----

std::vector<std::string> collect_audio_files(const std::string& folder) {
    std::vector<std::string> out;
    collect_into(folder, out);
    return out;
}

// Merges the source tree into the target: files with the same relative path are overwritten, other
// files in the target stay. The first error ends the copy, and what was copied before it remains.
Result<void> copy_dir(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return make_error(error_text(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return make_error(error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return make_error(error_text(ec));
        fs::path dest = fs::path(target) / it->path().filename();
        auto status = fs::symlink_status(it->path(), ec);
        if (ec) return make_error(error_text(ec));
        if (fs::is_directory(status)) {
            auto r = copy_dir(it->path().native(), dest.native());
            if (!r) return r;
        } else {
            fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
            if (ec) return make_error(error_text(ec));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops.
    // Without this check a listing cut short would pass as a complete copy.
    if (ec) return make_error(error_text(ec));
    return {};
}

// Returns the first folder in the given order that holds a manifest.json, so the caller's sorting
// decides which one wins when there are several.
std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs::path(folder) / "manifest.json", ec))) return folder;
    }
    return std::nullopt;
}

// Lists direct subfolders only, in whatever order the file system gives. A folder that cannot be
// read gives an empty list, and the caller sorts when it needs a stable order.
std::vector<std::string> list_subfolders(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (fs::is_directory(it->path(), type_ec)) out.push_back(it->path().native());
    }
    return out;
}

// ---- folder sync ----

int64_t count_sounds(CoreState& core) {
    // The mutex is not recursive, so this must not be called by code that already holds db_mutex.
    // A failed query counts as 0.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    sqlite3_stmt* stmt = nullptr;
    int64_t count = 0;
    if (sqlite3_prepare_v2(core.db, "SELECT COUNT(*) FROM sounds", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

// Matches on the file name alone, without its folder: drums/kick.wav and old/kick.wav both ask for
// "kick.wav". The lock covers just this lookup and is free again before the import starts.
static bool file_name_is_known(CoreState& core, const std::string& name) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    sqlite3_stmt* stmt = nullptr;
    bool known = false;
    if (sqlite3_prepare_v2(core.db, "SELECT id FROM sounds WHERE filename = ?", -1, &stmt, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        known = sqlite3_step(stmt) == SQLITE_ROW;
    }
    sqlite3_finalize(stmt);
    return known;
}

// Adds the audio files below the folder whose names the database does not hold yet, and returns
// how many were added. Known names are passed over silently, so running it again on the same
// folder is harmless to existing rows. A file that fails is logged and the loop goes on with the
// next.
int64_t sync_library_folder(const std::shared_ptr<CoreState>& core, const std::string& folder) {
    int64_t added = 0;
    for (const auto& path : collect_audio_files(folder)) {
        std::string name = valid_utf8(fs::path(path).filename().native());
        if (file_name_is_known(*core, name)) continue;
        auto id = import_sound_file(*core, path, name);
        if (id) {
            ++added;
        } else {
            std::fprintf(stderr, "Failed to import %s: %s\n", name.c_str(), id.error().c_str());
        }
    }
    return added;
}

// ---- archive database checks and replace ----

namespace {

const char kDamagedLibrary[] = "The archive's library database is damaged or is not a Hollowmere library";

// Closes the connection on every return path. SQLite usually hands out a handle even when opening
// fails, and that one has to be closed as well.
struct Db {
    sqlite3* handle = nullptr;
    ~Db() {
        if (handle) sqlite3_close_v2(handle);
    }
};

// Runs one or more statements separated by semicolons, stopping at the first that fails. Result
// rows are discarded, so it suits statements where only success matters.
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Every text of one column of a query, or nothing when the query fails.
std::optional<std::vector<std::string>> column_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A NULL value becomes an empty string, which keeps one entry per row.
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    // The loop ends on the last row as well as on an error. Only SQLITE_DONE means the list is
    // complete, so a partial list is never returned as if it were whole.
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

// The archive's database is outside input: it must be a sound, plain library
// database before it replaces the user's. Triggers and views could run SQL of
// the archive's author on every later write, so only our own full-text
// triggers are accepted, and those are recreated by the open anyway.
bool archive_db_is_library(sqlite3* db) {
    // Set before the checks read the schema, so that SQL stored in the archive's schema is limited
    // to functions SQLite marks as innocuous while the later statements run.
    exec(db, "PRAGMA trusted_schema = OFF");
    auto check = column_texts(db, "PRAGMA quick_check");
    // A healthy database answers with exactly one row, "ok", while a damaged one gives rows that
    // describe the problems. A file that is no database at all fails the query and ends up here
    // too.
    if (!check || check->size() != 1 || (*check)[0] != "ok") return false;
    auto tables = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables) return false;
    // These tables must exist, but further ones are tolerated, since a normal library also carries
    // its full-text tables.
    for (const char* needed : {"sounds", "collections", "collection_sounds"})
        if (std::find(tables->begin(), tables->end(), needed) == tables->end()) return false;
    auto views = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'view'");
    if (!views || !views->empty()) return false;
    auto triggers = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
    if (!triggers) return false;
    static const std::set<std::string> own = {"sounds_ai", "sounds_ad", "sounds_au"};
    for (const auto& t : *triggers)
        if (!own.count(t)) return false;
    // Checks for a minimum set of columns, not an exact match, so a library with additional
    // columns is accepted. The path rewrite in prepare_incoming_db selects id, filepath, category
    // and filename and relies on them being here.
    auto columns = column_texts(db, "SELECT name FROM pragma_table_info('sounds')");
    if (!columns) return false;
    for (const char* needed : {"id", "name", "filename", "filepath", "category"})
        if (std::find(columns->begin(), columns->end(), needed) == columns->end()) return false;
    return true;
}

// A path from another machine's export points outside our library folder:
// keep the part below its last "sfx-library" component, or fall back to
// category and file name.
std::string rebased_path(const std::string& library_dir, const std::string& old_path,
                         const std::string& category, const std::string& filename) {
    // With the library in /srv/sfx-library, the old path /mnt/old/sfx-library/Drums/kick.wav
    // splits into parts where "sfx-library" is at index 3. The rest is Drums/kick.wav, giving
    // /srv/sfx-library/Drums/kick.wav. A path without that component becomes library, category and
    // file name joined.
    fs::path old(old_path);
    std::vector<fs::path> parts(old.begin(), old.end());
    // Counts down with an unsigned index: the test happens before the decrement, so the body sees
    // size - 1 down to 0 and the loop also ends correctly for an empty path.
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == "sfx-library") {
            fs::path rest;
            for (size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
            // Normalizing resolves ".." components, so the result may lie outside the library
            // folder. The caller tests it with path_is_within for that reason.
            if (!rest.empty()) return (fs::path(library_dir) / rest).lexically_normal().native();
            break;
        }
    }
    return (fs::path(library_dir) / category / filename).lexically_normal().native();
}

// Prepares the copied archive database in place: drops its full-text
// machinery (rebuilt from the rows on open) and rebases foreign file paths.
Result<void> prepare_incoming_db(const std::string& path, const std::string& library_dir) {
    Db db;
    // Without the create flag a missing file is an error, instead of silently becoming a new,
    // empty database.
    if (sqlite3_open_v2(path.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return make_error(kDamagedLibrary);
    if (!archive_db_is_library(db.handle)) return make_error(kDamagedLibrary);
    // The journal mode cannot leave write-ahead logging inside a transaction, so it is set before
    // BEGIN. After it the database is a single file again, which lets replace_library move it with
    // one rename. The triggers were checked by name only, so they are dropped before the updates
    // below could fire them.
    if (!exec(db.handle, "PRAGMA journal_mode = DELETE") || !exec(db.handle, "BEGIN IMMEDIATE") ||
        !exec(db.handle,
              "DROP TRIGGER IF EXISTS sounds_ai; DROP TRIGGER IF EXISTS sounds_ad; "
              "DROP TRIGGER IF EXISTS sounds_au; DROP TABLE IF EXISTS sounds_fts;"))
        return make_error(sqlite3_errmsg(db.handle));

    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    bool ok = sqlite3_prepare_v2(db.handle, "SELECT id, filepath, category, filename FROM sounds", -1, &select,
                                 nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db.handle, "UPDATE sounds SET filepath = ? WHERE id = ?", -1, &update,
                                 nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        auto text = [&](int col) {
            const unsigned char* t = sqlite3_column_text(select, col);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        std::string filepath = text(1);
        // Rows that already point into this library folder keep their path, as when an export is
        // restored on the machine it came from.
        if (path_is_within(library_dir, filepath)) continue;
        std::string rebased = rebased_path(library_dir, filepath, text(2), text(3));
        if (!path_is_within(library_dir, rebased)) rebased = (fs::path(library_dir) / "Other" / text(3)).native();
        // SQLITE_TRANSIENT makes SQLite copy the text, because the string ends with this pass of
        // the loop. The reset afterwards is needed before the statement can be bound and run for
        // the next row.
        sqlite3_bind_text(update, 1, rebased.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, sqlite3_column_int64(select, 0));
        if (sqlite3_step(update) != SQLITE_DONE) ok = false;
        sqlite3_reset(update);
    }
    // SQLITE_ROW here means the loop stopped because an update failed, and ok is already false.
    // Any other code except SQLITE_DONE is an error of the select itself.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) ok = false;
    // The message is taken before the finalize calls, since it belongs to the connection and later
    // calls on it can replace it.
    std::string err = ok ? "" : sqlite3_errmsg(db.handle);
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    // Returning without COMMIT is enough to undo the changes: closing the connection rolls the
    // open transaction back.
    if (!ok) return make_error(err);
    if (!exec(db.handle, "COMMIT")) return make_error(sqlite3_errmsg(db.handle));
    return {};
}

// Removes a database with the side files SQLite may keep next to it. Files that do not exist are
// no error, so it also serves to clear a name before use.
void remove_db_files(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
    fs::remove(path + "-journal", ec);
}

}  // namespace

// Swaps the user's database for the given one, then merges in the sound files if a folder is
// given. The new file is checked and prepared as a copy, the live connection is closed, the old
// file is moved aside and the new one is moved in and opened. A failure in the swap moves the old
// file back and reopens it. The caller must not hold db_mutex, which is taken here.
Result<void> replace_library(CoreState& core, const std::string& db_file,
                             const std::optional<std::string>& library_folder) {
    const std::string& db_path = core.paths.db_path;
    // Both names differ from the database only by a suffix, so they are in the same folder and the
    // moves below are plain renames within one directory.
    const std::string incoming = db_path + ".incoming";
    const std::string previous = db_path + ".previous";
    std::error_code ec;
    fs::create_directories(core.paths.data_dir, ec);
    if (ec) return make_error(error_text(ec));

    // Everything about the new database is settled on a copy beside the
    // library's, before the library itself is touched.
    remove_db_files(incoming);
    fs::copy_file(db_file, incoming, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        remove_db_files(incoming);
        return make_error(error_text(ec));
    }
    if (auto prepared = prepare_incoming_db(incoming, core.paths.library_dir); !prepared) {
        remove_db_files(incoming);
        return prepared;
    }

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // Closing folds the write-ahead log into the file, so the file alone
        // is the whole old library while it waits as the fallback.
        if (core.db) {
            sqlite3_exec(core.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close_v2(core.db);
            core.db = nullptr;
        }
        // Reopens whatever file is at db_path, so the old file has to be back under that name
        // first. If opening fails, core.db stays null.
        auto restore_old = [&]() {
            auto reopened = open_library_db(db_path);
            if (reopened) core.db = reopened.value();
        };
        remove_db_files(previous);
        // There may be no old database yet. Then nothing is moved aside, and the failure paths
        // below have nothing to move back.
        bool had_old = fs::exists(db_path, ec);
        if (had_old && std::rename(db_path.c_str(), previous.c_str()) != 0) {
            std::string err = std::strerror(errno);
            restore_old();
            remove_db_files(incoming);
            return make_error(err);
        }
        // These side files belong to the old database. Left in place, SQLite would find them under
        // the new database's name and take them for its own.
        fs::remove(db_path + "-wal", ec);
        fs::remove(db_path + "-shm", ec);
        if (std::rename(incoming.c_str(), db_path.c_str()) != 0) {
            std::string err = std::strerror(errno);
            if (had_old) std::rename(previous.c_str(), db_path.c_str());
            restore_old();
            remove_db_files(incoming);
            return make_error(err);
        }
        // Opening is the last test of the new file. The old one is kept until this has succeeded,
        // and only then deleted.
        auto opened = open_library_db(db_path);
        if (!opened) {
            remove_db_files(db_path);
            if (had_old) std::rename(previous.c_str(), db_path.c_str());
            restore_old();
            return make_error(opened.error());
        }
        core.db = opened.value();
        remove_db_files(previous);
    }

    // Runs after the lock is released, so other users of the database do not wait for a long file
    // copy.
    if (library_folder) {
        auto copied = copy_dir(*library_folder, core.paths.library_dir);
        if (!copied) return copied;
    }
    return {};
}

// ---- export ----

std::string temp_folder() {
    // An empty TMPDIR is treated like one that is not set.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    return "/tmp";
}

// mkdtemp replaces the six X characters in place and creates the folder with access for the
// current user only. It needs a writable buffer with a terminating zero, hence the copy into a
// vector. The caller owns the folder and has to remove it.
Result<std::string> make_private_temp_dir(const std::string& prefix) {
    std::string tmpl = (fs::path(temp_folder()) / (prefix + "XXXXXX")).native();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return make_error(std::strerror(errno));
    return std::string(buf.data());
}

// The formatted text has to fit into 64 bytes including the terminator; the format used for export
// names gives 19 characters.
static std::string utc_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

static std::string iso_now_millis() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[80];
    // The milliseconds are padded to three digits: a remainder of 7 is printed as ".007", not
    // ".7", which would read as 700.
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

static Result<void> write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error such as a full disk may show up only here. The
    // stream is therefore tested after the close.
    out.close();
    if (!out) return make_error(std::strerror(errno));
    return {};
}

// Moves the finished archive to a free name without ever replacing an
// earlier export, even when two exports pick a name at the same moment.
static Result<std::string> place_archive(const std::string& archive, const std::string& folder,
                                         const std::string& stem) {
    // Tries stem.zip, then "stem (1).zip", "stem (2).zip" and so on. The existence test only saves
    // work; what prevents overwriting is the rename and the copy, which both refuse an existing
    // target. If another process takes the name in between, the loop moves on to the next number.
    for (int n = 0;; ++n) {
        std::string name = n == 0 ? stem + ".zip" : stem + " (" + std::to_string(n) + ").zip";
        std::string dest = (fs::path(folder) / name).native();
        std::error_code ec;
        // symlink_status also counts a dangling link as a taken name.
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        if (renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return dest;
        if (errno == EEXIST) continue;
        // Reached when the rename fails for another reason, for example because the temporary
        // folder and the target are on different file systems. The original stays behind and is
        // removed with the temporary folder.
        fs::copy_file(archive, dest, fs::copy_options::none, ec);
        if (!ec) return dest;
        if (ec == std::errc::file_exists) continue;
        return make_error(error_text(ec));
    }
}

// Builds a staging folder with the database, the sound files and a manifest, zips it and moves the
// zip to the downloads folder. The layout (data/hollowmere.db, sfx-library, manifest.json below
// one top folder) is what run_archive_import looks for, so the two must change together.
Result<Json> export_library(CoreState& core) {
    const std::string stem = "Hollowmere-Export-" + utc_stamp("%Y-%m-%dT%H-%M-%S");
    // The stem is the archive's top folder, so it keeps its name; the private
    // parent keeps two exports of one second, and other users, apart.
    auto parent = make_private_temp_dir("hm-export-");
    if (!parent) return make_error(parent.error());
    TempDir cleanup{parent.value()};
    const fs::path staging = fs::path(parent.value()) / stem;
    const fs::path archive = fs::path(parent.value()) / (stem + ".zip");

    std::error_code ec;
    fs::create_directories(staging / "data", ec);
    if (ec) return make_error(error_text(ec));

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        sqlite3_stmt* stmt = nullptr;
        std::string snapshot = (staging / "data" / "hollowmere.db").native();
        // VACUUM INTO writes a consistent copy that includes content still in the write-ahead log,
        // which copying the file alone could miss. It refuses a target that already has content;
        // the staging folder is new, so the name is free.
        int rc = sqlite3_prepare_v2(core.db, "VACUUM INTO ?", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, snapshot.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(stmt);
        }
        std::string err = sqlite3_errmsg(core.db);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            return make_error("Could not snapshot the database: " + err);
    }

    // A missing library folder is no error: the archive then has no sfx-library, and the import
    // handles that case.
    if (fs::exists(core.paths.library_dir, ec)) {
        auto copied = copy_dir(core.paths.library_dir, (staging / "sfx-library").native());
        if (!copied) return make_error(copied.error());
    }

    Json manifest = Json::object();
    manifest["version"] = "1.0";
    manifest["exportedAt"] = iso_now_millis();
    manifest["platform"] = "linux";
    manifest["soundCount"] = count_sounds(core);
    if (auto w = write_file((staging / "manifest.json").native(), dump_pretty(manifest)); !w)
        return make_error(w.error());

    // The stem is passed as a relative name, so the entries start with it and not with the path of
    // the temporary folder. On import the manifest is therefore found one level below the unpack
    // folder.
    auto zipped = run_checked(resolve_tool("zip", core.paths.tools_dir), {"-r", archive.native(), stem},
                              parent.value(), false);
    if (!zipped) return make_error(zipped.error());

    fs::create_directories(core.paths.user_downloads_dir, ec);
    if (ec) return make_error(error_text(ec));
    auto dest = place_archive(archive.native(), core.paths.user_downloads_dir, stem);
    if (!dest) return make_error(dest.error());

    Json answer = Json::object();
    answer["success"] = true;
    answer["savedTo"] = valid_utf8(dest.value());
    return answer;
}

// ---- archive import ----

bool archive_entry_is_unsafe(std::string_view name) {
    // Judges the name as text, without touching the disk. Absolute names, drive prefixes such as
    // "C:" and names that climb above the starting folder are refused; a backslash counts as a
    // separator too.
    if (name.empty()) return true;
    if (name.find('\0') != std::string_view::npos) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        std::string seg = slashed.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".") continue;
        // A ".." cancels the folder before it, or is kept when there is none. "a/../b" leaves just
        // "b" and passes, while "a/../../b" leaves "..", "b" and is refused because the first part
        // left is "..".
        if (seg == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else
                kept.push_back("..");
            continue;
        }
        kept.push_back(seg);
    }
    return !kept.empty() && kept.front() == "..";
}

namespace {

// Shared by both import functions, so only one archive import runs at a time in this process. A
// second caller gets an error at once and does not wait.
std::atomic<bool> g_archive_import_running{false};

// Splits on newlines, strips a trailing carriage return and drops empty lines: "a\r\n\nb" gives
// "a" and "b". A last line without a newline is kept.
std::vector<std::string> output_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(valid_utf8(line));
        start = end + 1;
    }
    return lines;
}

// The folder walk and copy follow symbolic links, so an unpacked link could
// point them anywhere on the user's disk.
bool tree_is_plain(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        // The iterator does not enter linked folders by default, and symlink_status reports a link
        // as a link. Links, sockets, pipes and devices thus fail the test below, as does any entry
        // that cannot be examined.
        auto status = it->symlink_status(ec);
        if (ec) return false;
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) return false;
    }
    return !ec;
}

// Places the archive at the given path (from memory, or copied from a file).
using ArchiveWriter = std::function<Result<void>(const std::string& zip_path)>;

// Lists the archive and checks the entry names before unpacking, then checks the unpacked tree
// before reading from it. What was found then decides between a plain import of sounds, a full
// replacement and a merge. The writer is called once, after the temporary folder exists.
Result<Json> run_archive_import(const std::shared_ptr<CoreState>& core, const ArchiveWriter& place_zip,
                                const std::string& mode) {
    auto parent = make_private_temp_dir("hm-import-");
    if (!parent) return make_error(parent.error());
    TempDir cleanup{parent.value()};
    // The archive sits beside the unpack folder rather than in it, so no entry
    // of the archive can overwrite it while unzip still reads it.
    const std::string zip_path = (fs::path(parent.value()) / "import.zip").native();
    const fs::path folder = fs::path(parent.value()) / ("hm-import-" + std::to_string(now_epoch_ms()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error(error_text(ec));
    if (auto w = place_zip(zip_path); !w) return make_error(w.error());

    const std::string unzip = resolve_tool("unzip", core->paths.tools_dir);
    auto listing = run_checked(unzip, {"-Z1", zip_path}, std::nullopt, false);
    if (!listing) return make_error(listing.error());
    auto names = output_lines(listing.value().stdout);
    // Counted from the listing, so an archive with 20001 entries is refused before anything is
    // written to the unpack folder.
    if (names.size() > 20000) return make_error("Archive contains too many files");
    for (const auto& name : names)
        if (archive_entry_is_unsafe(name)) return make_error("Archive contains unsafe paths");

    // The -o option overwrites without asking; a duplicate entry would otherwise make unzip prompt
    // for an answer.
    auto unpacked = run_checked(unzip, {"-o", zip_path, "-d", folder.native()}, std::nullopt, false);
    if (!unpacked) return make_error(unpacked.error());
    if (!tree_is_plain(folder)) return make_error("Archive contains links or special files");

    auto subfolders = list_subfolders(folder.native());
    // Sorted so that the choice is the same each time if several subfolders hold a manifest. With
    // none, the unpack folder itself is the root, which covers archives zipped without a top
    // folder.
    std::sort(subfolders.begin(), subfolders.end());
    const fs::path root = find_manifest_dir(subfolders).value_or(folder.native());
    const bool has_manifest = fs::exists(fs::symlink_status(root / "manifest.json", ec));
    const bool has_library = fs::exists(fs::symlink_status(root / "sfx-library", ec));
    const fs::path db = root / "data" / "hollowmere.db";

    int64_t imported = 0;
    // Without a manifest the archive is taken as a plain collection of sounds, and the mode is not
    // consulted.
    if (!has_manifest) {
        imported = sync_library_folder(core, root.native());
    } else if (mode == "replace" && fs::exists(fs::symlink_status(db, ec))) {
        auto replaced = replace_library(*core, db.native(),
                                        has_library ? std::optional<std::string>((root / "sfx-library").native())
                                                    : std::nullopt);
        if (!replaced) return make_error(replaced.error());
        // After a replacement this is the size of the whole library, while the other two branches
        // report only newly added sounds.
        imported = count_sounds(*core);
    } else {
        // Also reached in "replace" mode when the archive has no database: its sounds are then
        // added to the existing library and nothing is replaced.
        imported = sync_library_folder(core, has_library ? (root / "sfx-library").native() : root.native());
    }

    Json answer = Json::object();
    answer["success"] = true;
    answer["imported"] = imported;
    answer["skipped"] = 0;
    return answer;
}

}  // namespace

Result<Json> import_archive_bytes(const std::shared_ptr<CoreState>& core, const std::string& zip_bytes,
                                  const std::string& mode) {
    bool expected = false;
    if (!g_archive_import_running.compare_exchange_strong(expected, true))
        return make_error("An archive import is already running");
    // The lambda refers to the caller's bytes without copying them, which works because the import
    // runs to its end before this function returns.
    auto result = run_archive_import(
        core, [&](const std::string& zip_path) { return write_file(zip_path, zip_bytes); }, mode);
    g_archive_import_running = false;
    return result;
}

Result<Json> import_archive_file(const std::shared_ptr<CoreState>& core, const std::string& archive_path,
                                 const std::string& mode) {
    bool expected = false;
    if (!g_archive_import_running.compare_exchange_strong(expected, true))
        return make_error("An archive import is already running");
    // Copied by the file system in pieces: an archive larger than memory
    // still imports, and nothing of it is held by this thread.
    auto copy = [&](const std::string& zip_path) -> Result<void> {
        std::error_code ec;
        if (!fs::is_regular_file(archive_path, ec))
            return make_error("Could not read the archive: " + (ec ? error_text(ec) : std::string("not a file")));
        fs::copy_file(archive_path, zip_path, fs::copy_options::overwrite_existing, ec);
        if (ec) return make_error("Could not read the archive: " + error_text(ec));
        return {};
    };
    Result<Json> result = make_error("Import failed");
    try {
        result = run_archive_import(core, copy, mode);
    } catch (...) {
        // The flag is cleared before the exception goes on, or each later import in this process
        // would be refused as already running.
        g_archive_import_running = false;
        throw;
    }
    g_archive_import_running = false;
    return result;
}

}  // namespace hm::core
