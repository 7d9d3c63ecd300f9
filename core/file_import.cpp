// Sections: file name claims; file helpers (digest, write, copy); the MP3
// import shared by paths and bytes; POST /api/import/paths; adding any audio
// file from a path; POST /api/sounds/import-local.
#include "core/file_import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/audio_probe.h"
#include "core/categorizer.h"
#include "core/file_read.h"
#include "core/file_write.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"
#include "core/tools.h"

namespace hm::core {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Adds a slash only where the folder lacks one: "/a" and "/a/" both give "/a/b.mp3" for "b.mp3".
std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Anything at all at the path, a dangling link included: a name is free only
// when writing there cannot meet an existing entry.
bool exists_on_disk(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// True when the query yields a row.
Result<bool> has_row(sqlite3* db, std::string_view sql, const SqlValues& values) {
    auto q = Statement::prepare(db, sql);
    if (!q) return make_error(q.error());
    if (auto bound = q->bind_all(values); !bound) return make_error(bound.error());
    return q->step();
}

// Guards the set of claimed names. The code here takes this mutex and `core.db_mutex` one after
// the other, never nested, so no lock order between them can deadlock; keep it that way.
std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
}

// Names picked by imports still in progress, which neither the database nor the disk may show yet.
// Shared by the whole process, so read or change it only with `claims_mutex()` held.
std::set<std::string>& claimed_names() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

// ---- file name claims ----

FileNameClaim& FileNameClaim::operator=(FileNameClaim&& other) noexcept {
    if (this != &other) {
        // The temporary takes over the name held so far and gives it up at the end of this block,
        // so assigning over a live claim does not leave its old name reserved.
        FileNameClaim released(std::move(*this));
        name_ = std::move(other.name_);
        // A moved-from string may still hold text. Without the clear, both objects could release
        // the same name, the second time perhaps after another import had claimed it.
        other.name_.clear();
    }
    return *this;
}

FileNameClaim::~FileNameClaim() {
    // An empty name marks a claim that was moved away and has nothing to release.
    if (name_.empty()) return;
    std::lock_guard lock(claims_mutex());
    claimed_names().erase(name_);
}

Result<std::optional<FileNameClaim>> try_claim_file_name(CoreState& core, const std::string& folder,
                                                         const std::string& candidate) {
    {
        // The name is reserved before the database and disk are asked. In the other order, two
        // imports could both find it free and both take it. A failed insert means another import
        // holds it, so an empty optional tells the caller to try the next name.
        std::lock_guard lock(claims_mutex());
        if (!claimed_names().insert(candidate).second) return std::optional<FileNameClaim>{};
    }
    // From here the claim object owns the reservation, so each early return below, error or taken
    // name, releases it again.
    FileNameClaim claim(candidate);
    {
        std::lock_guard lock(core.db_mutex);
        // Searched by file name alone, without the folder: a name used in one category is also
        // taken in the others.
        auto held = has_row(core.db, "SELECT id FROM sounds WHERE filename = ?", {candidate});
        if (!held) return make_error(held.error());
        if (held.value()) return std::optional<FileNameClaim>{};
    }
    if (exists_on_disk(join_path(folder, candidate))) return std::optional<FileNameClaim>{};
    return std::optional<FileNameClaim>(std::move(claim));
}

// ---- file helpers ----

namespace {

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    // Gives the raw digest bytes, 32 for SHA-256, not hex text, so the result is for comparing and
    // not for display. The context takes no more data after this.
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        return std::string(reinterpret_cast<char*>(out), len);
    }

private:
    EVP_MD_CTX* ctx_;
};

// Closes its descriptor when it goes out of scope, so early returns do not leak it. Copying is
// disabled because two owners would close the same number twice, and by then it could belong to
// another file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a failed write-back; callers that wrote must check it.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

constexpr size_t kChunk = 1 << 16;

Result<int> open_for_reading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    struct stat st;
    // Opening a directory read-only succeeds and only a later read fails, so it is turned down
    // here with the message that read would give. On success the caller owns the returned
    // descriptor.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return make_error(errno_text(EISDIR));
    }
    return fd;
}

// Streams the file through the digest, so a large file never sits in memory.
Result<std::string> sha256_of_file(const std::string& path) {
    auto opened = open_for_reading(path);
    if (!opened) return make_error(opened.error());
    FileDescriptor fd(opened.value());
    Sha256 digest;
    std::vector<char> buffer(kChunk);
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<size_t>(n));
    }
    return digest.finish();
}

std::string sha256_of_bytes(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish();
}

Result<void> make_folder(const std::string& folder) {
    std::error_code ec;
    // A folder that already exists is not an error, so this can run before each import.
    std::filesystem::create_directories(folder, ec);
    if (ec) return make_error(ec.message());
    return {};
}

std::optional<uint64_t> file_size_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}


}  // namespace

// ---- results ----

FileImportResult make_file_import_result(std::string name, std::string display_name,
                                         std::string category, std::string status,
                                         std::optional<std::string> error) {
    return FileImportResult{std::move(name), std::move(display_name), std::move(category),
                            std::move(status), std::move(error)};
}

FileImportResult skipped_file_result(std::string_view name, std::string reason) {
    // The reply keeps the name as it came in, while display name and category come from the
    // cleaned name, as they do for an imported file.
    std::string safe = safe_file_name(name, "sound");
    return make_file_import_result(std::string(name), display_name_from_file_name(safe),
                                   category_from_file_name(safe), "skipped", std::move(reason));
}

Json file_import_result_to_json(const FileImportResult& result) {
    Json out = Json::object();
    // File names on disk can be arbitrary bytes, but JSON text must be UTF-8, so the texts that
    // may stem from a name or path are repaired first. `status` is one of the fixed words set in
    // the code.
    out["originalName"] = valid_utf8(result.original_name);
    out["displayName"] = valid_utf8(result.display_name);
    out["category"] = valid_utf8(result.category);
    out["status"] = result.status;
    if (result.error) out["error"] = valid_utf8(*result.error);
    return out;
}

Result<std::string> check_extension(std::string_view name, const std::vector<std::string>& allowed) {
    // The extension is lowered before comparing, so `allowed` must hold lowercase entries with
    // their dot: "Song.MP3" matches ".mp3". The lowered form is returned, and a name without an
    // extension is reported as "none".
    std::string ext = unicode_lower(path_extname(name));
    for (const auto& a : allowed)
        if (ext == a) return ext;
    return make_error("Unsupported file type: " + (ext.empty() ? std::string("none") : ext));
}

// ---- the MP3 import shared by paths and bytes ----

namespace {

// The incoming file: either bytes in memory or a file on disk that is
// streamed, never read whole.
struct IncomingFile {
    std::string_view bytes;
    // When set, the file is read from this path and `bytes` is ignored; null means the bytes in
    // memory are used. Neither is owned, so the caller must keep them alive during the import.
    const std::string* path = nullptr;
    uint64_t size = 0;
};

Result<std::string> incoming_digest(const IncomingFile& in) {
    if (in.path) return sha256_of_file(*in.path);
    return sha256_of_bytes(in.bytes);
}

// A stored file with the incoming size and digest. Only rows whose stored
// size equals the incoming size are candidates (an indexed lookup), so the
// cost does not grow with the library; a file whose size changed on disk
// behind the library's back is not seen.
bool is_duplicate(CoreState& core, const IncomingFile& in) {
    std::vector<std::string> stored;
    {
        // Paths are collected under the lock and hashed after it is released, so reading large
        // files does not hold up other database work.
        std::lock_guard lock(core.db_mutex);
        auto q = Statement::prepare(core.db, "SELECT filepath FROM sounds WHERE file_size = ?");
        // A failed lookup counts as "no duplicate", as does a failed digest below: the import then
        // goes on and reports its own errors.
        if (!q || !q->bind_all({static_cast<int64_t>(in.size)})) return false;
        for (;;) {
            auto row = q->step();
            if (!row || !row.value()) break;
            sqlite3_stmt* st = q->get();
            if (sqlite3_column_type(st, 0) != SQLITE_TEXT) continue;
            const unsigned char* text = sqlite3_column_text(st, 0);
            if (!text) continue;
            stored.emplace_back(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
    }
    std::optional<std::string> digest;
    for (const auto& path : stored) {
        auto size = file_size_of(path);
        // The stored size came from the row, so the disk is asked as well. A missing file or one
        // of another size is passed over without hashing.
        if (!size || *size != in.size) continue;
        // The incoming file is hashed at the first real candidate and the digest is kept for the
        // rest. When no stored file has its size, it is not hashed at all.
        if (!digest) {
            auto d = incoming_digest(in);
            if (!d) return false;
            digest = std::move(d.value());
        }
        auto theirs = sha256_of_file(path);
        if (theirs && theirs.value() == *digest) return true;
    }
    return false;
}

FileImportResult import_mp3(CoreState& core, const IncomingFile& in, std::string_view name) {
    const std::string safe = safe_file_name(name, "sound");
    const std::string display = display_name_from_file_name(safe);
    const std::string category = category_from_file_name(safe);
    // Each exit of the import goes through here, so the replies carry the same name, display name
    // and category and differ in status and error text.
    auto outcome = [&](std::string status, std::optional<std::string> error) {
        return make_file_import_result(std::string(name), display, category, std::move(status),
                                       std::move(error));
    };

    auto ext = check_extension(safe, {".mp3"});
    if (!ext) return outcome("error", ext.error());

    if (is_duplicate(core, in)) return outcome("skipped", "Already in Hollowmere");

    const std::string folder = join_path(core.paths.library_dir, category);
    if (auto made = make_folder(folder); !made) return outcome("error", made.error());

    // Dropping four bytes is right because the extension check above accepted nothing but ".mp3"
    // in some letter case. "Boom.MP3" gives the stem "Boom".
    const std::string stem = safe.substr(0, safe.size() - 4);
    std::optional<FileNameClaim> claim;
    // Tries "Boom.mp3", then "Boom-1.mp3", "Boom-2.mp3" and so on until a claim succeeds. A taken
    // name leaves `claim` empty and the loop goes on; a database error ends the import.
    for (uint64_t n = 0; !claim; ++n) {
        std::string candidate = n == 0 ? safe : stem + "-" + std::to_string(n) + ".mp3";
        auto tried = try_claim_file_name(core, folder, candidate);
        if (!tried) return outcome("error", tried.error());
        claim = std::move(tried.value());
    }

    auto placed = resolve_within(folder, claim->name());
    if (!placed) return outcome("error", placed.error());
    const std::string path = placed.value();

    // Written beside the final name and renamed into place, so a kill never
    // leaves a cut-short file under a name; an entry that appeared there
    // meanwhile is never overwritten.
    auto written = in.path ? copy_file_atomically(*in.path, path, false) : write_file_atomically(path, in.bytes, false);
    if (!written) return outcome("error", written.error());
    const uint64_t size = file_size_of(path).value_or(written.value());
    const double duration = probe_duration(core.paths.tools_dir, path, false);
    auto peaks = waveform_peaks(core.paths.tools_dir, path);
    // A file whose peaks cannot be computed is still imported, with an empty waveform.
    const std::string waveform = peaks ? peaks_to_json(peaks.value()) : "[]";

    // Declared after `claim`, so the lock is released first and the name only afterwards. By then
    // the row holds the name, and another import finds it taken.
    std::lock_guard lock(core.db_mutex);
    auto inserted = execute(core.db,
                            "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, "
                            "duration, file_size, waveform_data)\nVALUES (?, ?, ?, ?, NULL, ?, '', ?, ?, ?)",
                            {display, claim->name(), path, category, std::string("[]"), duration,
                             static_cast<int64_t>(size), waveform});
    // Without a row the file would stay in the library folder unlisted and keep its name occupied,
    // so it is removed again.
    if (!inserted) {
        ::unlink(path.c_str());
        return outcome("error", inserted.error());
    }
    return outcome("imported", std::nullopt);
}

}  // namespace

FileImportResult import_local_file(CoreState& core, std::string_view bytes, std::string_view name) {
    IncomingFile in;
    // `path` stays null, which makes the shared import read from `bytes`, even when they are
    // empty.
    in.bytes = bytes;
    in.size = bytes.size();
    return import_mp3(core, in, name);
}

// ---- POST /api/import/paths ----

namespace {

bool path_is_stored(CoreState& core, const std::string& path) {
    std::lock_guard lock(core.db_mutex);
    auto stored = has_row(core.db, "SELECT 1 FROM sounds WHERE filepath = ?", {path});
    // A failed query counts as not stored, so the import goes on and meets the database error
    // itself.
    return stored && stored.value();
}

FileImportResult import_one_path(CoreState& core, const std::string& path) {
    const std::string name = path_basename(path);
    // A file inside the library folder is skipped before it is opened, whether or not a row lists
    // it.
    if (path_is_within(core.paths.library_dir, path) || path_is_stored(core, path))
        return skipped_file_result(name, "Already in Hollowmere");

    auto as_error = [&](std::string text) {
        // Reuses the skipped result for its name fields and then changes the status, as no import
        // has run yet to fill them.
        FileImportResult r = skipped_file_result(name, std::move(text));
        r.status = "error";
        return r;
    };
    // Opening first reports an unreadable file or a directory with the system's own message,
    // before a folder is made or a name claimed.
    auto opened = open_for_reading(path);
    if (!opened) return as_error(opened.error());
    FileDescriptor fd(opened.value());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return as_error(errno_text(errno));
    IncomingFile in;
    // Points at the caller's string, which outlives the import call below.
    in.path = &path;
    in.size = static_cast<uint64_t>(st.st_size);
    return import_mp3(core, in, name);
}

}  // namespace

Result<ApiResponse> import_file_paths(CoreState& core, const Json& body) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array())
            for (const auto& p : *it)
                if (p.is_string()) paths.push_back(p.get<std::string>());
    }
    if (paths.empty()) return error_response(400, "No files provided");

    Json results = Json::array();
    // Files are imported one after another in the order given. A failure becomes that file's own
    // entry and does not stop the rest, so the reply is 200 even when none could be imported.
    for (const auto& path : paths) results.push_back(file_import_result_to_json(import_one_path(core, path)));
    return ApiResponse{Json{{"results", std::move(results)}}, 200};
}

// ---- adding any audio file from a path ----

Result<int64_t> import_sound_file(CoreState& core, const std::string& source_path, std::string_view name,
                                  bool move_source) {
    const Categorization cat = categorize_file_name(name);
    const std::string folder = join_path(core.paths.library_dir, cat.category);
    if (auto made = make_folder(folder); !made) return make_error(made.error());

    // Taken from the source file, not from `name`, so the stored extension follows the actual
    // file: a source "x.WAV" named "boom" is stored with ".wav".
    const std::string ext = unicode_lower(path_extname(source_path));
    std::optional<FileNameClaim> claim;
    std::string path;
    // Cut to bytes first, so the number of a copy is never what the cut takes.
    const std::string slug = truncate_utf8_bytes(cat.slug, kSlugFileByteLimit);
    // Numbers the copies as the MP3 import does: slug "door-slam" gives "door-slam.wav", then
    // "door-slam-1.wav". `path` is set in each round and belongs to the claimed name once the loop
    // ends.
    for (uint64_t n = 0; !claim; ++n) {
        std::string candidate = safe_file_name(n == 0 ? slug + ext : slug + "-" + std::to_string(n) + ext, "sound");
        auto placed = resolve_within(folder, candidate);
        if (!placed) return make_error(placed.error());
        // The database is asked too: file names are unique across every
        // category, so a free name on disk can still belong to another row.
        auto tried = try_claim_file_name(core, folder, candidate);
        if (!tried) return make_error(tried.error());
        claim = std::move(tried.value());
        path = placed.value();
    }

    auto copied = move_source ? move_file_atomically(source_path, path, false)
                              : copy_file_atomically(source_path, path, false);
    if (!copied) return make_error(copied.error());
    const uint64_t size = file_size_of(path).value_or(0);
    auto peaks = waveform_peaks(core.paths.tools_dir, path);
    const std::string waveform = peaks ? peaks_to_json(peaks.value()) : "[]";
    const double duration = probe_duration(core.paths.tools_dir, path, true);

    Json tags = Json::array();
    for (const auto& t : cat.tags) tags.push_back(valid_utf8(t));
    // The display name is built from the full slug, not the one cut for the file name: "door-slam"
    // becomes "door slam".
    std::string name_text = cat.slug;
    for (char& c : name_text)
        if (c == '-') c = ' ';

    std::lock_guard lock(core.db_mutex);
    auto inserted = execute(core.db,
                            "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, "
                            "duration, file_size, waveform_data)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            {name_text, claim->name(), path, cat.category, cat.subcategory, dump_compact(tags),
                             cat.description, duration, static_cast<int64_t>(size), waveform});
    if (!inserted) {
        ::unlink(path.c_str());
        return make_error(inserted.error());
    }
    // Read while the lock is still held, since another insert on this connection would replace the
    // value.
    return static_cast<int64_t>(sqlite3_last_insert_rowid(core.db));
}

// ---- POST /api/sounds/import-local ----

Result<ApiResponse> import_download_to_library(CoreState& core, const Json& body) {
    static const std::vector<std::string> kAllowed = {".mp3", ".wav", ".m4a", ".ogg",
                                                      ".flac", ".aac", ".mp4"};
    std::string file_path;
    if (body.is_object()) {
        // Text, or the bytes of a path that is not UTF-8 (as the downloads list gives them).
        auto it = body.find("filePath");
        if (it != body.end()) file_path = text_or_bytes(*it).value_or("");
    }
    if (file_path.empty()) return error_response(400, "File path required");

    // The folder check, the lookup on disk and the import all use this one normalised path, so
    // what was checked is what gets opened.
    const std::string path = normalize_path("/", file_path);
    if (!path_is_within(core.paths.downloads_dir, path)) return make_error("Path escapes allowed directory");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return error_response(400, "File not found");
    if (auto ext = check_extension(path, kAllowed); !ext) return make_error(ext.error());

    std::string name;
    // `body` is known to be an object here, because otherwise `file_path` would have been empty
    // and the request already answered.
    if (auto it = body.find("fileName"); it != body.end() && it->is_string()) name = it->get<std::string>();
    if (name.empty()) name = path_basename(path);
    name = safe_file_name(name, "download");

    // The download is unlinked only after an id came back, so an error returns before that step.
    // The unlink's result is ignored: a leftover download does not undo the import.
    auto id = import_sound_file(core, path, name);
    if (!id) return make_error(id.error());
    ::unlink(path.c_str());

    std::lock_guard lock(core.db_mutex);
    auto sound = get_sound(core.db, id.value());
    if (!sound) return make_error(sound.error());
    Json out = Json::object();
    out["success"] = true;
    // The lock was free between the insert and this lookup, so the sound can already be deleted
    // again; the reply then holds null.
    out["sound"] = sound.value() ? *sound.value() : Json(nullptr);
    return ApiResponse{std::move(out), 200};
}

}  // namespace hm::core
