// Sections: folder walk and copy · folder sync · archive database checks and
// replace · export · archive import.
#include "core/archive/library_archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include "core/base/file_write.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"
#include "core/db/library.h"
#include "core/import/file_import.h"
#include "core/media/tools.h"

namespace fs = std::filesystem;

namespace hm::core {

namespace {

const char* const kAudioExtensions[] = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac", ".mp4"};

bool is_audio_name(const std::string& name) {
    std::string ext = lower_ascii(valid_utf8(path_extname(name)));
    for (const char* e : kAudioExtensions)
        if (ext == e) return true;
    return false;
}

std::string error_text(const std::error_code& ec) {
    return ec.message();
}

void collect_into(const fs::path& folder, std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
        std::error_code type_ec;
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
    if (ec) return make_error(error_text(ec));
    return {};
}

std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs::path(folder) / "manifest.json", ec))) return folder;
    }
    return std::nullopt;
}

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
    std::lock_guard<std::mutex> lock(core.db_mutex);
    sqlite3_stmt* stmt = nullptr;
    int64_t count = 0;
    if (sqlite3_prepare_v2(core.db, "SELECT COUNT(*) FROM sounds", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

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

// Gives the row just added for a file what the archive's database said of it.
static Result<int64_t> keep_archive_fields(CoreState& core, int64_t id, const ArchiveSoundFields& fields) {
    if (fields.empty()) return int64_t{0};
    std::string sql = "UPDATE sounds SET ";
    SqlValues values;
    for (const auto& [column, value] : fields) {
        // The column names are this program's own constants, never archive text.
        if (!values.empty()) sql += ", ";
        sql += column;
        sql += " = ?";
        // An archive written before names were stored composed may hold
        // them decomposed.
        const std::string_view name(column);
        if ((name == "name" || name == "tags" || name == "description") &&
            std::holds_alternative<std::string>(value))
            values.push_back(nfc(std::get<std::string>(value)));
        else
            values.push_back(value);
    }
    sql += " WHERE id = ?";
    values.push_back(id);
    std::lock_guard<std::mutex> lock(core.db_mutex);
    return execute(core.db, sql, values);
}

int64_t sync_library_folder(const std::shared_ptr<CoreState>& core, const std::string& folder,
                            const FolderSyncOptions& options) {
    std::vector<SoundFileSource> files;
    std::vector<std::string> raw_names;
    for (const auto& path : collect_audio_files(folder)) {
        raw_names.push_back(fs::path(path).filename().native());
        files.push_back(SoundFileSource{path, valid_utf8(raw_names.back())});
    }
    SoundFileImport how;
    how.move_sources = options.move_files;
    // Asked before a file is measured and again at its turn: an earlier file
    // of the same folder may have taken the name meanwhile.
    how.wanted = [&](size_t i) { return !file_name_is_known(*core, files[i].name); };
    // A file the archive's rows name goes into the folder of the category
    // its row is given, not of the one its name suggests.
    if (options.archive_sounds) {
        how.category = [&](size_t i) -> std::optional<std::string> {
            auto known = options.archive_sounds->find(raw_names[i]);
            if (known == options.archive_sounds->end()) return std::nullopt;
            for (const auto& [column, value] : known->second)
                if (std::string_view(column) == "category" && std::holds_alternative<std::string>(value))
                    return std::get<std::string>(value);
            return std::nullopt;
        };
    }
    how.added = [&](size_t i, int64_t id) {
        if (options.added_ids) (*options.added_ids)[raw_names[i]] = id;
        if (!options.archive_sounds) return;
        auto known = options.archive_sounds->find(raw_names[i]);
        if (known == options.archive_sounds->end()) return;
        if (auto kept = keep_archive_fields(*core, id, known->second); !kept)
            std::fprintf(stderr, "Could not keep the archive's details of %s: %s\n", files[i].name.c_str(),
                         kept.error().c_str());
    };
    auto results = import_sound_files(*core, files, how);
    int64_t added = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!results[i]) continue;
        if (results[i]->ok())
            ++added;
        else
            std::fprintf(stderr, "Failed to import %s: %s\n", files[i].name.c_str(),
                         results[i]->error().c_str());
    }
    return added;
}

// ---- archive database checks and replace ----

namespace {

const char kDamagedLibrary[] = "The archive's library database is damaged or is not a Hollowmere library";

struct Db {
    sqlite3* handle = nullptr;
    ~Db() {
        if (handle) sqlite3_close_v2(handle);
    }
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Every text of one column of a query, or nothing when the query fails.
std::optional<std::vector<std::string>> column_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

// The archive's database is outside input: it must be a sound, plain library
// database before it replaces the user's. Triggers and views could run SQL of
// the archive's author on every later write, so only our own full-text
// triggers are accepted, and those are recreated by the open anyway.
bool archive_db_is_library(sqlite3* db) {
    exec(db, "PRAGMA trusted_schema = OFF");
    auto check = column_texts(db, "PRAGMA quick_check");
    if (!check || check->size() != 1 || (*check)[0] != "ok") return false;
    auto tables = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables) return false;
    for (const char* needed : {"sounds", "collections", "collection_sounds"})
        if (std::find(tables->begin(), tables->end(), needed) == tables->end()) return false;
    auto views = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'view'");
    if (!views || !views->empty()) return false;
    auto triggers = column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
    if (!triggers) return false;
    // Ours by name; each is dropped before anything is written.
    static const std::set<std::string> own = {"sounds_ai",          "sounds_ad",
                                              "sounds_au",          "category_totals_ai",
                                              "category_totals_ad", "category_totals_au"};
    for (const auto& t : *triggers)
        if (!own.count(t)) return false;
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
    fs::path old(old_path);
    std::vector<fs::path> parts(old.begin(), old.end());
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == "sfx-library") {
            fs::path rest;
            for (size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
            if (!rest.empty()) return (fs::path(library_dir) / rest).lexically_normal().native();
            break;
        }
    }
    return (fs::path(library_dir) / category / filename).lexically_normal().native();
}

// Prepares the copied archive database in place: drops its full-text
// machinery and its category totals (both rebuilt from the rows on open,
// so neither can disagree with them) and rebases foreign file paths.
Result<void> prepare_incoming_db(const std::string& path, const std::string& library_dir) {
    Db db;
    if (sqlite3_open_v2(path.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return make_error(kDamagedLibrary);
    if (!archive_db_is_library(db.handle)) return make_error(kDamagedLibrary);
    if (!exec(db.handle, "PRAGMA journal_mode = DELETE") || !exec(db.handle, "BEGIN IMMEDIATE") ||
        !exec(db.handle,
              "DROP TRIGGER IF EXISTS sounds_ai; DROP TRIGGER IF EXISTS sounds_ad; "
              "DROP TRIGGER IF EXISTS sounds_au; DROP TABLE IF EXISTS sounds_fts; "
              "DROP TABLE IF EXISTS sounds_fts_runs; DROP TRIGGER IF EXISTS category_totals_ai; "
              "DROP TRIGGER IF EXISTS category_totals_ad; DROP TRIGGER IF EXISTS category_totals_au; "
              "DROP TABLE IF EXISTS category_totals;"))
        return make_error(sqlite3_errmsg(db.handle));

    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    bool ok = sqlite3_prepare_v2(db.handle, "SELECT id, filepath, category, filename FROM sounds", -1,
                                 &select, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db.handle, "UPDATE sounds SET filepath = ? WHERE id = ?", -1, &update,
                                 nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        auto text = [&](int col) {
            const unsigned char* t = sqlite3_column_text(select, col);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        std::string filepath = text(1);
        // Every stored path ends up normalised and inside the library folder;
        // one that would leave it (by "..", an absolute file name or a
        // category made of dots) keeps only its base name, in "Other".
        std::string rebased;
        if (!filepath.empty() && filepath[0] == '/' && path_is_within(library_dir, filepath))
            rebased = normalize_path("/", filepath);
        else
            rebased = rebased_path(library_dir, filepath, text(2), text(3));
        if (!path_is_within(library_dir, rebased) || rebased == normalize_path("/", library_dir)) {
            std::string base = path_basename(text(3));
            if (base.empty() || base == "." || base == "..") base = path_basename(filepath);
            if (base.empty() || base == "." || base == "..") base = "sound";
            rebased = (fs::path(library_dir) / "Other" / base).lexically_normal().native();
        }
        if (rebased == filepath) continue;
        sqlite3_bind_text(update, 1, rebased.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, sqlite3_column_int64(select, 0));
        if (sqlite3_step(update) != SQLITE_DONE) ok = false;
        sqlite3_reset(update);
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) ok = false;
    std::string err = ok ? "" : sqlite3_errmsg(db.handle);
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    if (!ok) return make_error(err);
    if (!exec(db.handle, "COMMIT")) return make_error(sqlite3_errmsg(db.handle));
    return {};
}

// One column the merge keeps, and how a cell of it is read: nothing when
// the archive's value is of no sensible kind (the added row keeps its own).
struct KeptColumn {
    const char* name;
    std::optional<SqlValue> (*read)(sqlite3_stmt*, int);
};

std::optional<SqlValue> cell_text(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    return SqlValue(std::string(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
}

std::optional<SqlValue> non_empty_text(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT || sqlite3_column_bytes(stmt, col) == 0)
        return std::nullopt;
    return cell_text(stmt, col);
}

std::optional<SqlValue> text_or_null(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL:
            return SqlValue(nullptr);
        case SQLITE_TEXT:
            return cell_text(stmt, col);
        default:
            return std::nullopt;
    }
}

// What the exporting library showed: a list that is no JSON array read there
// as no tags, so it comes here as no tags too.
std::optional<SqlValue> tag_list(sqlite3_stmt* stmt, int col) {
    if (auto text = non_empty_text(stmt, col); text && parse_json(std::get<std::string>(*text)).is_array())
        return text;
    return SqlValue(std::string("[]"));
}

// Read as the list reads it: only the integer 1 is a favourite.
std::optional<SqlValue> favourite_flag(sqlite3_stmt* stmt, int col) {
    const bool on = sqlite3_column_type(stmt, col) == SQLITE_INTEGER && sqlite3_column_int64(stmt, col) == 1;
    return SqlValue(int64_t{on ? 1 : 0});
}

std::optional<SqlValue> play_count(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER || sqlite3_column_int64(stmt, col) < 0)
        return std::nullopt;
    return SqlValue(sqlite3_column_int64(stmt, col));
}

// What the user made of a sound: its name and sorting, words, favourite and
// plays, and where it came from. Duration, size and peaks are measured anew.
constexpr KeptColumn kKeptColumns[] = {
    {"name", non_empty_text},          {"category", non_empty_text},
    {"subcategory", text_or_null},     {"tags", tag_list},
    {"description", text_or_null},     {"is_favorite", favourite_flag},
    {"times_played", play_count},      {"last_played_at", text_or_null},
    {"youtube_url", text_or_null},     {"youtube_title", text_or_null},
    {"youtube_channel", text_or_null},
};

void remove_db_files(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
    fs::remove(path + "-journal", ec);
}

}  // namespace

ArchiveSounds read_archive_sounds(const std::string& db_path) {
    ArchiveSounds out;
    Db db;
    // The unpack folder is ours, so the file may be opened for writing (a
    // database in write-ahead mode needs that to be read).
    if (sqlite3_open_v2(db_path.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return out;
    if (!archive_db_is_library(db.handle)) return out;
    auto present = column_texts(db.handle, "SELECT name FROM pragma_table_info('sounds')");
    if (!present) return out;
    std::vector<const KeptColumn*> kept;
    std::string sql = "SELECT filename";
    for (const auto& column : kKeptColumns) {
        if (std::find(present->begin(), present->end(), column.name) == present->end()) continue;
        kept.push_back(&column);
        sql += ", ";
        sql += column.name;
    }
    sql += " FROM sounds";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) continue;
        ArchiveSoundFields fields;
        for (size_t i = 0; i < kept.size(); ++i)
            if (auto value = kept[i]->read(stmt, static_cast<int>(i) + 1))
                fields.emplace_back(kept[i]->name, *value);
        auto name = std::get<std::string>(*cell_text(stmt, 0));
        out.emplace(std::move(name), std::move(fields));
    }
    sqlite3_finalize(stmt);
    return out;
}

ArchiveCollections read_archive_collections(const std::string& db_path) {
    ArchiveCollections out;
    Db db;
    if (sqlite3_open_v2(db_path.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return out;
    if (!archive_db_is_library(db.handle)) return out;
    auto text_of = [](sqlite3_stmt* stmt, int col) -> std::optional<std::string> {
        if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
        return std::get<std::string>(*cell_text(stmt, col));
    };
    std::unordered_map<int64_t, size_t> index;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle, "SELECT id, name, description, color FROM collections ORDER BY id", -1,
                           &stmt, nullptr) != SQLITE_OK)
        return out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto name = text_of(stmt, 1);
        // A collection without a name could not be found again by one.
        if (!name || name->empty()) continue;
        index[sqlite3_column_int64(stmt, 0)] = out.size();
        out.push_back({nfc(*name), text_of(stmt, 2), text_of(stmt, 3), {}});
    }
    sqlite3_finalize(stmt);
    if (sqlite3_prepare_v2(db.handle,
                           "SELECT cs.collection_id, s.filename FROM collection_sounds cs "
                           "JOIN sounds s ON s.id = cs.sound_id ORDER BY cs.collection_id, cs.rowid",
                           -1, &stmt, nullptr) != SQLITE_OK)
        return out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto found = index.find(sqlite3_column_int64(stmt, 0));
        auto filename = text_of(stmt, 1);
        if (found != index.end() && filename) out[found->second].members.push_back(std::move(*filename));
    }
    sqlite3_finalize(stmt);
    return out;
}

Result<int64_t> keep_archive_collections(CoreState& core, const ArchiveCollections& collections,
                                         const std::unordered_map<std::string, int64_t>& added) {
    int64_t kept = 0;
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto first_id = [&](const char* sql, const std::string& key) -> Result<std::optional<int64_t>> {
        auto q = Statement::prepare(core.db, sql);
        if (!q) return make_error(q.error());
        if (auto bound = q->bind_all({key}); !bound) return make_error(bound.error());
        auto row = q->step();
        if (!row) return make_error(row.error());
        if (!row.value()) return std::optional<int64_t>();
        return std::optional<int64_t>(sqlite3_column_int64(q->get(), 0));
    };
    // One transaction: a failure leaves no collection half filled.
    if (auto begun = exec_sql(core.db, "BEGIN IMMEDIATE"); !begun) return make_error(begun.error());
    auto fail = [&](const std::string& error) -> Result<int64_t> {
        exec_sql(core.db, "ROLLBACK");
        return make_error(error);
    };
    for (const ArchiveCollection& c : collections) {
        auto local = first_id("SELECT id FROM collections WHERE name = ? ORDER BY id LIMIT 1", c.name);
        if (!local) return fail(local.error());
        int64_t collection_id = 0;
        if (local.value()) {
            collection_id = *local.value();
        } else {
            auto made =
                execute(core.db, "INSERT INTO collections (name, description, color) VALUES (?, ?, ?)",
                        {c.name, c.description ? SqlValue(nfc(*c.description)) : SqlValue(nullptr),
                         c.color && !c.color->empty() ? *c.color : std::string("#22D3EE")});
            if (!made) return fail(made.error());
            collection_id = sqlite3_last_insert_rowid(core.db);
        }
        for (const std::string& member : c.members) {
            std::optional<int64_t> sound_id;
            if (auto it = added.find(member); it != added.end()) {
                sound_id = it->second;
            } else {
                auto known = first_id("SELECT id FROM sounds WHERE filename = ?", member);
                if (!known) return fail(known.error());
                sound_id = known.value();
            }
            if (!sound_id) continue;
            auto joined = execute(
                core.db, "INSERT OR IGNORE INTO collection_sounds (collection_id, sound_id) VALUES (?, ?)",
                {collection_id, *sound_id});
            if (!joined) return fail(joined.error());
            kept += joined.value();
        }
    }
    if (auto done = exec_sql(core.db, "COMMIT"); !done) return fail(done.error());
    return kept;
}

namespace {

// One file of the archive's library folder on its way to the library.
struct StagedFile {
    std::string temp;
    std::string target;
    bool replaces = false;  // an older file of the library has that name
    bool placed = false;    // renamed to `target` already
};

// What staging added to the library folder, so a failure can take it back.
struct Staging {
    std::vector<StagedFile> files;
    std::vector<std::string> new_folders;  // outermost first
};

// Checks that the archive's folder can be laid over the library folder
// (every target either absent or of the same kind), before anything of the
// library changes.
Result<void> check_folder_fits(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return make_error(error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return make_error(error_text(ec));
        const fs::path dest = target / it->path().filename();
        auto kind = fs::symlink_status(it->path(), ec);
        if (ec) return make_error(error_text(ec));
        auto there = fs::symlink_status(dest, ec);
        const bool exists = there.type() != fs::file_type::not_found;
        if (fs::is_directory(kind)) {
            if (exists && !fs::is_directory(there))
                return make_error("The archive's folder " + valid_utf8(it->path().filename().native()) +
                                  " would replace a file of the library");
            if (auto r = check_folder_fits(it->path(), dest); !r) return r;
        } else if (!fs::is_regular_file(kind)) {
            return make_error("Archive contains links or special files");
        } else if (exists && !fs::is_regular_file(there)) {
            return make_error("The archive's file " + valid_utf8(it->path().filename().native()) +
                              " would replace a folder of the library");
        }
    }
    return {};
}

// Copies every file of `source` to a temporary sibling of its place in
// `target`; nothing under a final name changes yet.
Result<void> stage_folder(const fs::path& source, const fs::path& target, Staging& staged) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(target, ec))) {
        fs::create_directory(target, ec);
        if (ec) return make_error(error_text(ec));
        staged.new_folders.push_back(target.native());
    }
    fs::directory_iterator it(source, ec);
    if (ec) return make_error(error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return make_error(error_text(ec));
        const fs::path dest = target / it->path().filename();
        if (fs::is_directory(fs::symlink_status(it->path(), ec))) {
            if (auto r = stage_folder(it->path(), dest, staged); !r) return r;
            continue;
        }
        // The temporary name is reserved first, then filled whole in one
        // step: by a rename on the same disk, else by the import's own copy
        // (which writes beside it and renames), so it never holds a part.
        auto temp = create_temp_sibling(dest.native(), "replace");
        if (!temp) return make_error(temp.error());
        const bool replaces = fs::exists(fs::symlink_status(dest, ec));
        staged.files.push_back({temp.value(), dest.native(), replaces});
        if (auto filled = move_file_atomically(it->path().native(), temp.value(), true); !filled)
            return make_error(filled.error());
    }
    return {};
}

// Takes back what staging added before the new database went in: temporary
// files, the new files already placed, and the folders made for them.
void remove_staged(const Staging& staged) {
    for (const auto& f : staged.files) {
        if (f.placed && !f.replaces)
            ::unlink(f.target.c_str());
        else if (!f.placed)
            ::unlink(f.temp.c_str());
    }
    for (auto it = staged.new_folders.rbegin(); it != staged.new_folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

Result<void> replace_library(CoreState& core, const std::string& db_file,
                             const std::optional<std::string>& library_folder) {
    const std::string& db_path = core.paths.db_path;
    const std::string previous = db_path + ".previous";
    std::error_code ec;
    fs::create_directories(core.paths.data_dir, ec);
    if (ec) return make_error(error_text(ec));

    // Everything about the new library is settled beside the old one (the
    // database on a copy, each file on a temporary sibling) before the
    // library itself is touched; any failure up to the swap leaves it as it was.
    auto incoming_made = create_temp_sibling(db_path, "incoming", ".db");
    if (!incoming_made) return make_error(incoming_made.error());
    const std::string incoming = incoming_made.value();
    if (auto moved = move_file_atomically(db_file, incoming, true); !moved) {
        remove_db_files(incoming);
        return make_error(moved.error());
    }
    if (auto prepared = prepare_incoming_db(incoming, core.paths.library_dir); !prepared) {
        remove_db_files(incoming);
        return prepared;
    }
    Staging staged;
    if (library_folder) {
        auto fits = check_folder_fits(*library_folder, core.paths.library_dir);
        auto copied = fits ? stage_folder(*library_folder, core.paths.library_dir, staged) : fits;
        if (!copied) {
            remove_staged(staged);
            remove_db_files(incoming);
            return copied;
        }
    }
    // Files no row of the old library names go into place first: a kill
    // after this leaves the old library whole with a few extra files, and
    // once the new database is in, every row it adds finds its file.
    for (size_t i = 0; i < staged.files.size(); ++i) {
        StagedFile& f = staged.files[i];
        if (f.replaces) continue;
        if (auto placed = rename_into_place(f.temp, f.target, false); !placed) {
            // The failed move removed its temporary file; whatever holds the
            // name now is not ours.
            staged.files.erase(staged.files.begin() + static_cast<long>(i));
            remove_staged(staged);
            remove_db_files(incoming);
            return placed;
        }
        f.placed = true;
    }

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // An upgrade (the index of terms rebuilt, the categories' totals
        // counted) writes through a connection of its own, which would keep
        // the log from folding in.
        wait_for_library_upgrades();
        // Closing folds the write-ahead log into the file, so the file alone
        // is the whole old library.
        if (core.db) {
            sqlite3_exec(core.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close_v2(core.db);
            core.db = nullptr;
        }
        auto restore_old = [&]() {
            auto reopened = open_library_db(db_path);
            if (reopened) core.db = reopened.value();
        };
        // The fallback is a second name for the old file, so at every moment
        // the live name holds a whole database: the old one until the rename
        // below replaces it in one step, the new one after.
        remove_db_files(previous);
        bool had_old = fs::exists(db_path, ec);
        if (had_old && ::link(db_path.c_str(), previous.c_str()) != 0) {
            fs::copy_file(db_path, previous, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                restore_old();
                remove_staged(staged);
                remove_db_files(incoming);
                return make_error(error_text(ec));
            }
        }
        fs::remove(db_path + "-wal", ec);
        fs::remove(db_path + "-shm", ec);
        crash_point("rename");
        if (std::rename(incoming.c_str(), db_path.c_str()) != 0) {
            std::string err = std::strerror(errno);
            restore_old();
            remove_staged(staged);
            remove_db_files(incoming);
            return make_error(err);
        }
        auto opened = open_library_db(db_path);
        if (!opened) {
            if (had_old) {
                crash_point("rename");
                std::rename(previous.c_str(), db_path.c_str());
            }
            restore_old();
            remove_staged(staged);
            return make_error(opened.error());
        }
        core.db = opened.value();
    }

    // The rows now name the archive's files; the ones taking an older file's
    // name replace it whole, one rename each (a kill in between leaves a row
    // with the older, still whole, file).
    Result<void> result;
    for (const auto& f : staged.files) {
        if (!f.replaces) continue;
        if (auto placed = rename_into_place(f.temp, f.target, true); !placed && result) result = placed;
    }
    return result;
}

// ---- export ----

std::string temp_folder() {
    // A TMPDIR that names no folder (a stale setting) would fail every
    // export and import; the system's folder serves then.
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    if (tmp && *tmp && fs::is_directory(tmp, ec)) return tmp;
    return "/tmp";
}

namespace {

// The folders an export and an import work in: the name mkdtemp gives
// them, and the names of what they hold (the export's staged folder and
// archive, the import's unpack folder).
struct PrivateTempKind {
    std::string_view prefix, content_prefix;
};
constexpr PrivateTempKind kPrivateTempKinds[] = {{"hm-export-", "Hollowmere-Export-"},
                                                 {"hm-import-", "hm-import-"}};

// Made by an export or an import of ours: a private folder of the user
// with mkdtemp's six letters after the prefix, holding nothing but what
// that work puts there. A folder of the user's own of a similar name holds
// other things, and stays.
bool is_private_temp_dir(int fd, const std::string& path, std::string_view name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return false;
    for (const PrivateTempKind& kind : kPrivateTempKinds) {
        if (name.size() != kind.prefix.size() + 6 || name.substr(0, kind.prefix.size()) != kind.prefix)
            continue;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().native().rfind(kind.content_prefix, 0) != 0) return false;
        return !ec;
    }
    return false;
}

int64_t nanoseconds_since_epoch(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
    other.path_.clear();
    other.lock_fd_ = -1;
}

PrivateTempDir::~PrivateTempDir() {
    // Removed before the lock goes, so a sweep never finds it unlocked
    // while we still use it.
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<PrivateTempDir> make_private_temp_dir(const std::string& prefix) {
    std::string tmpl = (fs::path(temp_folder()) / (prefix + "XXXXXX")).native();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return make_error(std::strerror(errno));
    std::string path(buf.data());
    // Close-on-exec: a tool we start must not hold the lock past our end.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove_all(path, ec);
        return make_error(why);
    }
    return PrivateTempDir(std::move(path), fd);
}

size_t remove_ended_temp_dirs(std::chrono::system_clock::time_point cutoff) {
    const int64_t cutoff_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(cutoff.time_since_epoch()).count();
    size_t removed = 0;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(temp_folder(), ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().native();
        if (name.rfind("hm-", 0) != 0) continue;
        int fd = ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // The lock is tried last and held while the folder goes.
        if (::fstat(fd, &st) == 0 && nanoseconds_since_epoch(st.st_mtim) < cutoff_ns &&
            is_private_temp_dir(fd, entry.native(), name) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code remove_ec;
            if (fs::remove_all(entry, remove_ec) > 0 && !remove_ec) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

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
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

static Result<void> write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return make_error(std::strerror(errno));
    return {};
}

// Moves the finished archive to a free name without ever replacing an
// earlier export, even when two exports pick a name at the same moment.
static Result<std::string> place_archive(const std::string& archive, const std::string& folder,
                                         const std::string& stem) {
    for (int n = 0;; ++n) {
        std::string name = n == 0 ? stem + ".zip" : stem + " (" + std::to_string(n) + ").zip";
        std::string dest = (fs::path(folder) / name).native();
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        if (renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return dest;
        if (errno == EEXIST) continue;
        fs::copy_file(archive, dest, fs::copy_options::none, ec);
        if (!ec) return dest;
        if (ec == std::errc::file_exists) continue;
        return make_error(error_text(ec));
    }
}

Result<Json> export_library(CoreState& core) {
    const std::string stem = "Hollowmere-Export-" + utc_stamp("%Y-%m-%dT%H-%M-%S");
    // The stem is the archive's top folder, so it keeps its name; the private
    // parent keeps two exports of one second, and other users, apart.
    auto parent = make_private_temp_dir("hm-export-");
    if (!parent) return make_error(parent.error());
    const fs::path staging = fs::path(parent->path()) / stem;
    const fs::path archive = fs::path(parent->path()) / (stem + ".zip");

    std::error_code ec;
    fs::create_directories(staging / "data", ec);
    if (ec) return make_error(error_text(ec));

    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        sqlite3_stmt* stmt = nullptr;
        std::string snapshot = (staging / "data" / "hollowmere.db").native();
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

    // zip names each file as it adds it: a zip silent for long has hung.
    RunOptions zip_options;
    zip_options.working_dir = parent->path();
    zip_options.silence = tool_limits().silence;
    auto zipped =
        run_checked(resolve_tool("zip", core.paths.tools_dir), {"-r", archive.native(), stem}, zip_options);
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

namespace {

// Archives written on Windows may separate folders with "\".
std::string forward_slashed(std::string_view name) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
}

}  // namespace

bool archive_entry_is_unsafe(std::string_view name) {
    if (name.empty()) return true;
    if (name.find('\0') != std::string_view::npos) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::string slashed = forward_slashed(name);
    auto kept = fold_path_segments(slashed, true);
    return !kept.empty() && kept.front() == "..";
}

namespace {

std::atomic<bool> g_archive_import_running{false};

// The folder walk and copy follow symbolic links, so an unpacked link could
// point them anywhere on the user's disk.
bool tree_is_plain(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        auto status = it->symlink_status(ec);
        if (ec) return false;
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) return false;
    }
    return !ec;
}

std::atomic<uint64_t> g_unpack_limit{kArchiveUnpackLimit};

// Free bytes for an unprivileged user on the file system holding `path`.
uint64_t free_bytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint32_t le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
uint32_t le32(const unsigned char* p) {
    return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The entry names exactly as the central directory stores them. libzip
// shows a NUL inside a name as a blank, so the bytes are looked at here
// only to refuse such names; everything else comes from libzip.
std::optional<std::vector<std::string>> raw_central_names(std::string_view zip) {
    const auto* b = reinterpret_cast<const unsigned char*>(zip.data());
    const size_t n = zip.size();
    if (n < 22) return std::nullopt;
    size_t eocd = std::string::npos;
    for (size_t i = n - 22 + 1; i-- > 0 && n - i <= 22 + 65535;)
        if (std::memcmp(b + i, "PK\x05\x06", 4) == 0) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) return std::nullopt;
    uint64_t count = le16(b + eocd + 10);
    uint64_t offset = le32(b + eocd + 16);
    if ((count == 0xFFFF || offset == 0xFFFFFFFF) && eocd >= 20 &&
        std::memcmp(b + eocd - 20, "PK\x06\x07", 4) == 0) {
        uint64_t z64 = le64(b + eocd - 20 + 8);
        if (z64 > n || n - z64 < 56 || std::memcmp(b + z64, "PK\x06\x06", 4) != 0) return std::nullopt;
        count = le64(b + z64 + 32);
        offset = le64(b + z64 + 48);
    }
    std::vector<std::string> names;
    uint64_t at = offset;
    for (uint64_t i = 0; i < count; ++i) {
        if (at > n || n - at < 46 || std::memcmp(b + at, "PK\x01\x02", 4) != 0) return std::nullopt;
        uint64_t name_len = le16(b + at + 28), extra = le16(b + at + 30), comment = le16(b + at + 32);
        if (n - at - 46 < name_len + extra + comment) return std::nullopt;
        names.emplace_back(zip.substr(at + 46, name_len));
        at += 46 + name_len + extra + comment;
    }
    return names;
}

bool has_control_bytes(std::string_view name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The name's folded form ("a/./b//c" and "a/b/c" are one path), so two
// entries that would land on one file are seen as duplicates.
std::string folded_name(std::string_view name) {
    std::string slashed = forward_slashed(name);
    std::string out;
    for (std::string_view seg : fold_path_segments(slashed, false)) {
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

struct ZipArchive {
    zip_t* handle = nullptr;
    ~ZipArchive() {
        if (handle) zip_discard(handle);
    }
};

struct ZipEntryFile {
    zip_file_t* handle = nullptr;
    ~ZipEntryFile() {
        if (handle) zip_fclose(handle);
    }
};

// Checks every entry name, then unpacks the entries ourselves, counting the
// bytes really written: declared sizes can lie, and an archive that would
// unpack past `room` is refused.
Result<void> unpack_zip(std::string_view bytes, const std::string& folder, uint64_t room) {
    const char kUnsafe[] = "Archive contains unsafe paths";
    const char kTooLarge[] = "Archive is too large to unpack";
    const char kBomb[] = "Archive contains a file that unpacks to more than 100 times its compressed size";
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return make_error(zip_error_strerror(&error));
    ZipArchive archive;
    archive.handle = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive.handle) {
        zip_source_free(source);
        std::string text = std::string("Archive cannot be read: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return make_error(text);
    }
    zip_error_fini(&error);

    // What one entry may unpack to. Its compressed size comes from the
    // central directory, which can lie, but is never more than the archive.
    auto entry_bound = [&](zip_uint64_t index) {
        zip_stat_t st;
        uint64_t packed = bytes.size();
        if (zip_stat_index(archive.handle, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE))
            packed = std::min<uint64_t>(packed, st.comp_size);
        return packed * kArchiveEntryRatio + kArchiveEntryAllowance;
    };

    const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
    if (count > 20000) return make_error("Archive contains too many files");
    auto raw = raw_central_names(bytes);
    if (!raw || raw->size() != static_cast<size_t>(count)) return make_error(kUnsafe);

    std::set<std::string> seen;
    uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.handle, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) return make_error(kUnsafe);
        std::string_view stored = (*raw)[static_cast<size_t>(i)];
        if (stored.find('\0') != std::string_view::npos || has_control_bytes(stored) ||
            has_control_bytes(name) || archive_entry_is_unsafe(name))
            return make_error(kUnsafe);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.handle, static_cast<zip_uint64_t>(i), 0, &system,
                                             &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t kind = (attributes >> 16) & S_IFMT;
            if (kind != 0 && kind != S_IFREG && kind != S_IFDIR)
                return make_error("Archive contains links or special files");
        }
        std::string folded = folded_name(name);
        if (folded.empty()) continue;
        if (!seen.insert(folded).second) return make_error("Archive contains duplicate entries");
        zip_stat_t st;
        const bool sized = zip_stat_index(archive.handle, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                           (st.valid & ZIP_STAT_SIZE);
        if (sized) declared += st.size;
        if (declared > room) return make_error(kTooLarge);
        if (sized && st.size > entry_bound(static_cast<zip_uint64_t>(i))) return make_error(kBomb);
    }

    uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(archive.handle, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string folded = folded_name(name);
        if (folded.empty()) continue;
        const fs::path target = fs::path(folder) / folded;
        std::error_code ec;
        if (name.back() == '/' || name.back() == '\\') {
            fs::create_directories(target, ec);
            if (ec) return make_error(error_text(ec));
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return make_error(error_text(ec));
        ZipEntryFile entry;
        entry.handle = zip_fopen_index(archive.handle, static_cast<zip_uint64_t>(i), 0);
        if (!entry.handle)
            return make_error(std::string("Archive cannot be read: ") + zip_strerror(archive.handle));
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return make_error(std::strerror(errno));
        // Counted as written: sizes in the headers can understate.
        const uint64_t bound = entry_bound(static_cast<zip_uint64_t>(i));
        uint64_t entry_written = 0;
        for (;;) {
            zip_int64_t got = zip_fread(entry.handle, buffer.data(), buffer.size());
            if (got < 0) {
                ::close(fd);
                return make_error(std::string("Archive cannot be read: ") + zip_file_strerror(entry.handle));
            }
            if (got == 0) break;
            written += static_cast<uint64_t>(got);
            entry_written += static_cast<uint64_t>(got);
            if (written > room) {
                ::close(fd);
                return make_error(kTooLarge);
            }
            if (entry_written > bound) {
                ::close(fd);
                return make_error(kBomb);
            }
            for (zip_int64_t off = 0; off < got;) {
                ssize_t w = ::write(fd, buffer.data() + off, static_cast<size_t>(got - off));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    std::string text = std::strerror(errno);
                    ::close(fd);
                    return make_error(text);
                }
                off += w;
            }
        }
        if (::close(fd) != 0) return make_error(std::strerror(errno));
    }
    return {};
}

Result<Json> run_archive_import(const std::shared_ptr<CoreState>& core, std::string_view zip_bytes,
                                const std::string& mode) {
    auto parent = make_private_temp_dir("hm-import-");
    if (!parent) return make_error(parent.error());
    const fs::path folder = fs::path(parent->path()) / ("hm-import-" + std::to_string(now_epoch_ms()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error(error_text(ec));

    // Room for what we unpack here and for its way into the library.
    uint64_t room = archive_unpack_limit();
    const std::string library_side = core->paths.root.empty() ? folder.native() : core->paths.root;
    struct stat unpack_fs {
    }, library_fs{};
    const bool one_disk = ::stat(folder.c_str(), &unpack_fs) == 0 &&
                          ::stat(library_side.c_str(), &library_fs) == 0 &&
                          unpack_fs.st_dev == library_fs.st_dev;
    if (one_disk) {
        // The unpacked files are moved into the library, not copied, so
        // they take their room once.
        room = std::min(room, free_bytes(library_side));
    } else {
        room = std::min(room, free_bytes(folder.native()));
        room = std::min(room, free_bytes(library_side));
    }
    auto unpacked = unpack_zip(zip_bytes, folder.native(), room);
    if (!unpacked) return make_error(unpacked.error());
    if (!tree_is_plain(folder)) return make_error("Archive contains links or special files");

    auto subfolders = list_subfolders(folder.native());
    std::sort(subfolders.begin(), subfolders.end());
    const fs::path root = find_manifest_dir(subfolders).value_or(folder.native());
    const bool has_manifest = fs::exists(fs::symlink_status(root / "manifest.json", ec));
    const bool has_library = fs::exists(fs::symlink_status(root / "sfx-library", ec));
    const fs::path db = root / "data" / "hollowmere.db";

    const bool has_db = fs::exists(fs::symlink_status(db, ec));
    // A merge keeps what the archive's own database says of the files it
    // adds, and its collections.
    ArchiveSounds archive_sounds;
    ArchiveCollections archive_collections;
    std::unordered_map<std::string, int64_t> added_ids;
    FolderSyncOptions merge;
    merge.move_files = true;
    merge.added_ids = &added_ids;
    const bool merging_db = has_db && !(has_manifest && mode == "replace");
    if (merging_db) {
        archive_sounds = read_archive_sounds(db.native());
        archive_collections = read_archive_collections(db.native());
        merge.archive_sounds = &archive_sounds;
    }

    int64_t imported = 0;
    if (!has_manifest) {
        imported = sync_library_folder(core, root.native(), merge);
    } else if (mode == "replace" && has_db) {
        auto replaced = replace_library(
            *core, db.native(),
            has_library ? std::optional<std::string>((root / "sfx-library").native()) : std::nullopt);
        if (!replaced) return make_error(replaced.error());
        imported = count_sounds(*core);
    } else {
        imported =
            sync_library_folder(core, has_library ? (root / "sfx-library").native() : root.native(), merge);
    }
    if (merging_db) {
        if (auto kept = keep_archive_collections(*core, archive_collections, added_ids); !kept)
            std::fprintf(stderr, "Could not keep the archive's collections: %s\n", kept.error().c_str());
    }

    Json answer = Json::object();
    answer["success"] = true;
    answer["imported"] = imported;
    answer["skipped"] = 0;
    return answer;
}

}  // namespace

void set_archive_unpack_limit(uint64_t bytes) {
    g_unpack_limit = bytes;
}
uint64_t archive_unpack_limit() {
    return g_unpack_limit;
}

Result<Json> import_archive_bytes(const std::shared_ptr<CoreState>& core, const std::string& zip_bytes,
                                  const std::string& mode) {
    bool expected = false;
    if (!g_archive_import_running.compare_exchange_strong(expected, true))
        return make_error("An archive import is already running");
    auto result = run_archive_import(core, zip_bytes, mode);
    g_archive_import_running = false;
    return result;
}

Result<Json> import_archive_file(const std::shared_ptr<CoreState>& core, const std::string& archive_path,
                                 const std::string& mode) {
    bool expected = false;
    if (!g_archive_import_running.compare_exchange_strong(expected, true))
        return make_error("An archive import is already running");
    // Mapped rather than read: an archive larger than memory still imports,
    // and the pages are read only as libzip reaches them.
    struct Mapping {
        int fd = -1;
        void* data = MAP_FAILED;
        size_t size = 0;
        ~Mapping() {
            if (data != MAP_FAILED) ::munmap(data, size);
            if (fd >= 0) ::close(fd);
        }
    } map;
    map.fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (map.fd < 0 || ::fstat(map.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = map.fd < 0 ? std::strerror(errno) : std::string("not a file");
        g_archive_import_running = false;
        return make_error("Could not read the archive: " + why);
    }
    map.size = static_cast<size_t>(st.st_size);
    if (map.size > 0) map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, map.fd, 0);
    if (map.size > 0 && map.data == MAP_FAILED) {
        const std::string why = std::strerror(errno);
        g_archive_import_running = false;
        return make_error("Could not read the archive: " + why);
    }
    const std::string_view bytes =
        map.size > 0 ? std::string_view(static_cast<const char*>(map.data), map.size) : std::string_view();
    Result<Json> result = make_error("Import failed");
    try {
        result = run_archive_import(core, bytes, mode);
    } catch (...) {
        g_archive_import_running = false;
        throw;
    }
    g_archive_import_running = false;
    return result;
}

}  // namespace hm::core
