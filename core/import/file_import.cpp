// Sections: file name claims; file helpers (regular files, digests, staged
// copies, placing a copy with its row); the MP3 import shared by paths and
// bytes; POST /api/import/paths; adding any audio file from a path; POST
// /api/sounds/import-local.
#include "core/import/file_import.h"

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

#include "core/base/enum_names.h"
#include "core/base/file_read.h"
#include "core/base/file_system.h"
#include "core/base/file_write.h"
#include "core/base/import_pool.h"
#include "core/base/json_reader.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/db/library.h"
#include "core/import/categorizer.h"
#include "core/media/audio_probe.h"
#include "core/media/tools.h"

namespace hm::core {

namespace {

// True when the query yields a row.
Result<bool> has_row(sqlite3* db, std::string_view sql, const SqlValues& values) {
    auto q = Statement::prepare(db, sql);
    if (!q) return make_error(q.error());
    if (auto bound = q->bind_all(values); !bound) return make_error(bound.error());
    return q->step();
}

std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& claimed_names() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

// ---- file name claims ----

FileNameClaim& FileNameClaim::operator=(FileNameClaim&& other) noexcept {
    if (this != &other) {
        FileNameClaim released(std::move(*this));
        name_ = std::move(other.name_);
        other.name_.clear();
    }
    return *this;
}

FileNameClaim::~FileNameClaim() {
    if (name_.empty()) return;
    std::lock_guard lock(claims_mutex());
    claimed_names().erase(name_);
}

Result<std::optional<FileNameClaim>> try_claim_file_name(CoreState& core, const std::string& folder,
                                                         const std::string& candidate) {
    {
        std::lock_guard lock(claims_mutex());
        if (!claimed_names().insert(candidate).second) return std::optional<FileNameClaim>{};
    }
    FileNameClaim claim(candidate);
    {
        std::lock_guard lock(core.db_mutex);
        auto held = has_row(core.db, "SELECT id FROM sounds WHERE filename = ?", {candidate});
        if (!held) return make_error(held.error());
        if (held.value()) return std::optional<FileNameClaim>{};
    }
    if (entry_exists_without_following_links(join_path(folder, candidate)))
        return std::optional<FileNameClaim>{};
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
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        return std::string(reinterpret_cast<char*>(out), len);
    }

private:
    EVP_MD_CTX* ctx_;
};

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

// A staged copy beside the library that is removed unless it was put in place.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::move(other.path_);
            other.path_.clear();
        }
        return *this;
    }
    ~TempFile() { remove(); }
    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    void release() { path_.clear(); }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

constexpr size_t kChunk = 1 << 16;

// Opens `path` for reading when it is, after following links, a regular
// file. A FIFO, a device or a socket is refused without waiting for a
// writer (the open does not block) and without reading a byte of it.
Result<int> open_regular_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return make_error(errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : std::string(kNotARegularFile));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads at most `limit` bytes from the start of `fd` in chunks; a file that
// grows meanwhile is not followed past the size it had when it was opened.
template <typename Sink>
Result<uint64_t> read_bounded(int fd, uint64_t limit, Sink&& sink) {
    std::vector<char> buffer(kChunk);
    uint64_t done = 0;
    while (done < limit) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - done));
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        if (auto taken = sink(buffer.data(), static_cast<size_t>(n)); !taken)
            return make_error(taken.error());
        done += static_cast<uint64_t>(n);
    }
    return done;
}

Result<std::string> sha256_of_fd(int fd, uint64_t limit) {
    Sha256 digest;
    auto read = read_bounded(fd, limit, [&](const char* data, size_t n) -> Result<void> {
        digest.update(data, n);
        return {};
    });
    if (!read) return make_error(read.error());
    return digest.finish();
}

// Streams a stored file through the digest, so a large file never sits in
// memory; what is not a regular file is never read.
Result<std::string> sha256_of_file(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return make_error(opened.error());
    FileDescriptor fd(opened.value());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return make_error(errno_text(errno));
    return sha256_of_fd(fd.get(), static_cast<uint64_t>(st.st_size));
}

std::string sha256_of_bytes(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish();
}

std::optional<uint64_t> file_size_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// The incoming file's bytes: an open regular file (read from its start, at
// most the size it had when opened) or bytes in memory.
struct Source {
    int fd = -1;
    uint64_t size = 0;
    std::string_view bytes;
};

struct StagedCopy {
    TempFile temp;
    uint64_t size = 0;
    std::string digest;
};

// Copies the source to a new hidden file in `folder` (".hm-copy-XXXXXX"
// and the ending), flushed to disk, taking its digest on the way. A kill
// leaves at most that hidden file, which the next start removes.
Result<StagedCopy> stage_copy(const Source& source, const std::string& folder, std::string_view ending) {
    auto made = create_temp_sibling(join_path(folder, "x"), "copy", ending);
    if (!made) return make_error(made.error());
    StagedCopy staged;
    staged.temp = TempFile(made.value());
    FileDescriptor out(::open(staged.temp.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) return make_error(errno_text(errno));
    crash_point("write");
    Sha256 digest;
    auto put = [&](const char* data, size_t n) -> Result<void> {
        digest.update(data, n);
        return write_all(out.get(), data, n);
    };
    if (source.fd >= 0) {
        auto copied = read_bounded(source.fd, source.size, put);
        if (!copied) return make_error(copied.error());
        staged.size = copied.value();
    } else {
        if (auto w = put(source.bytes.data(), source.bytes.size()); !w) return make_error(w.error());
        staged.size = source.bytes.size();
    }
    int rc = ::fdatasync(out.get());
    int err = rc == 0 ? 0 : errno;
    if (out.close() != 0 && err == 0) err = errno;
    if (err != 0 && err != EINVAL && err != EROFS) return make_error(errno_text(err));
    staged.digest = digest.finish();
    return staged;
}

// Moves a plain file that is ours to give up into a new hidden file of
// `folder`, as stage_copy would copy it; nothing when it is no plain file
// or lies on another disk (the copy then does the work, and its checks).
std::optional<StagedCopy> stage_move(const std::string& source, const std::string& folder,
                                     std::string_view ending) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto made = create_temp_sibling(join_path(folder, "x"), "copy", ending);
    if (!made) return std::nullopt;
    StagedCopy staged;
    staged.temp = TempFile(made.value());
    crash_point("rename");
    if (::rename(source.c_str(), staged.temp.path().c_str()) != 0) return std::nullopt;
    staged.size = static_cast<uint64_t>(st.st_size);
    return staged;
}

// Puts a measured copy under its final name and stores its row so that a
// kill at any moment leaves the row and the file agreeing: the row is
// inserted naming the hidden copy, the copy is renamed, then the row is
// pointed at the final name, all under one hold of the database lock so no
// request sees the step between. A kill between the steps leaves a row that
// names a ".hm-copy-" file, which the next start finishes (see leftovers).
// `values[filepath_index]` is set here. The id of the new row.
Result<int64_t> place_and_insert(CoreState& core, TempFile& temp, const std::string& path,
                                 std::string_view sql, SqlValues values, size_t filepath_index) {
    std::lock_guard lock(core.db_mutex);
    crash_point("insert");
    values[filepath_index] = temp.path();
    if (auto inserted = execute(core.db, sql, values); !inserted) return make_error(inserted.error());
    const int64_t id = sqlite3_last_insert_rowid(core.db);
    auto undo_row = [&] { return execute(core.db, "DELETE FROM sounds WHERE id = ?", {id}).ok(); };
    // An entry that appeared at the name meanwhile is never overwritten.
    auto placed = rename_into_place(temp.path(), path, false);
    temp.release();
    if (!placed) {
        undo_row();
        return make_error(placed.error());
    }
    crash_point("record");
    if (auto recorded = execute(core.db, "UPDATE sounds SET filepath = ? WHERE id = ?", {path, id});
        !recorded) {
        if (undo_row()) ::unlink(path.c_str());
        return make_error(recorded.error());
    }
    return id;
}

// Claims the first free name of the sequence `candidate(0)`, `candidate(1)`...
// placed inside `folder` by resolve_within; the claim and its path.
template <typename Candidate>
Result<std::pair<FileNameClaim, std::string>> claim_free_name(CoreState& core, const std::string& folder,
                                                              Candidate&& candidate) {
    for (uint64_t n = 0;; ++n) {
        std::string name = candidate(n);
        auto placed = resolve_within(folder, name);
        if (!placed) return make_error(placed.error());
        auto tried = try_claim_file_name(core, folder, name);
        if (!tried) return make_error(tried.error());
        if (tried.value()) return std::make_pair(std::move(*tried.value()), std::move(placed.value()));
    }
}

}  // namespace

// ---- results ----

namespace {

const std::pair<ImportOutcome, const char*> kImportOutcomeTexts[] = {
    {ImportOutcome::Imported, "imported"},
    {ImportOutcome::Skipped, "skipped"},
    {ImportOutcome::Error, "error"},
};

// The reason a file that is already in the library was left out.
constexpr const char* kAlreadyInLibrary = "Already in Hollowmere";

}  // namespace

const char* import_outcome_text(ImportOutcome outcome) {
    return name_in(kImportOutcomeTexts, outcome);
}

std::optional<ImportOutcome> read_import_outcome(std::string_view text) {
    return value_named(kImportOutcomeTexts, text);
}

FileImportResult make_file_import_result(std::string name, std::string display_name, std::string category,
                                         ImportOutcome status, std::optional<std::string> error) {
    return FileImportResult{std::move(name), std::move(display_name), std::move(category), status,
                            std::move(error)};
}

Json file_import_result_to_json(const FileImportResult& result) {
    Json out = Json::object();
    out["originalName"] = valid_utf8(result.original_name);
    out["displayName"] = valid_utf8(result.display_name);
    out["category"] = valid_utf8(result.category);
    out["status"] = import_outcome_text(result.status);
    if (result.error) out["error"] = valid_utf8(*result.error);
    return out;
}

Result<FileImportResult> read_file_import_result(const Json& value) {
    JsonRecordReader r(value, "struct FileImportResult");
    FileImportResult f;
    bool ok = r.object() && r.text("originalName", f.original_name, true) &&
              r.text("displayName", f.display_name, true) && r.text("category", f.category, true) &&
              r.named("status", f.status, read_import_outcome) && r.opt_text("error", f.error);
    if (!ok) return make_error(r.error());
    return f;
}

Result<std::vector<FileImportResult>> read_import_results(const Json& body) {
    return read_record_array<FileImportResult>(member_or_null(body, "results"), read_file_import_result);
}

Result<std::string> check_extension(std::string_view name, const std::vector<std::string>& allowed) {
    std::string ext = unicode_lower(path_extname(name));
    for (const auto& a : allowed)
        if (ext == a) return ext;
    return make_error("Unsupported file type: " + (ext.empty() ? std::string("none") : ext));
}

// ---- the MP3 import shared by paths and bytes ----
//
// Each file is measured first (on a worker of the import pool: opened, its
// library duplicates looked for, copied beside the library, probed) and
// then decided in the batch's order: the duplicate test again (an earlier
// file of the same batch may have stored the same bytes meanwhile), the
// name, the rename and the row. The outcome of every step is kept and
// applied in the order one file after another would meet it.

namespace {

// A file is audio when ffmpeg decodes samples from it. Only when the decode
// could not run to its end is ffprobe asked whether it finds an audio
// stream (one with a rate and channels): a decode that ended having given
// nothing is the answer, whatever stream the bytes seem to hold.
bool holds_audio(CoreState& core, const std::string& path, const Result<Waveform>& waveform) {
    if (waveform) return waveform->samples > 0;
    auto probed = probe_media(core.paths.tools_dir, path);
    return probed && probed->audio;
}

std::string not_audio_text(std::string_view name) {
    return valid_utf8("Not an audio file: " + std::string(name));
}

struct IncomingMp3 {
    std::string name;
    const std::string* path = nullptr;  // a file to read, else `bytes`
    std::string_view bytes;

    std::string safe, display, category;
    std::optional<FileImportResult> decided;  // known before the batch's order matters
    uint64_t size = 0;
    std::string digest;              // empty when it could not be taken
    std::set<std::string> compared;  // stored files already compared with it
    std::optional<std::string> folder_error, write_error;
    StagedCopy staged;
    double duration = 0;
    std::string waveform = "[]";

    FileImportResult outcome(ImportOutcome status, std::optional<std::string> error) const {
        return make_file_import_result(name, display, category, status, std::move(error));
    }
};

// Paths of the stored rows of the incoming size. Only those are candidates
// (an indexed lookup), so the cost does not grow with the library; a file
// whose size changed on disk behind the library's back is not seen.
std::vector<std::string> stored_paths_of_size(CoreState& core, uint64_t size) {
    std::vector<std::string> stored;
    std::lock_guard lock(core.db_mutex);
    auto q = Statement::prepare(core.db, "SELECT filepath FROM sounds WHERE file_size = ?");
    if (!q || !q->bind_all({static_cast<int64_t>(size)})) return stored;
    for (;;) {
        auto row = q->step();
        if (!row || !row.value()) break;
        sqlite3_stmt* st = q->get();
        if (sqlite3_column_type(st, 0) != SQLITE_TEXT) continue;
        const unsigned char* text = sqlite3_column_text(st, 0);
        if (!text) continue;
        stored.emplace_back(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    return stored;
}

// A stored file of the incoming size and digest among those not compared
// yet. `take_digest` gives the incoming digest (empty when it cannot); it is
// asked at most once, at the first stored file of the same size.
template <typename TakeDigest>
bool is_duplicate(CoreState& core, IncomingMp3& in, TakeDigest&& take_digest) {
    bool asked = false;
    for (const auto& path : stored_paths_of_size(core, in.size)) {
        if (!in.compared.insert(path).second) continue;
        auto size = file_size_of(path);
        if (!size || *size != in.size) continue;
        if (in.digest.empty() && !asked) {
            asked = true;
            in.digest = take_digest();
        }
        if (in.digest.empty()) return false;
        auto theirs = sha256_of_file(path);
        if (theirs && theirs.value() == in.digest) return true;
    }
    return false;
}

bool path_is_stored(CoreState& core, const std::string& path) {
    std::lock_guard lock(core.db_mutex);
    auto stored = has_row(core.db, "SELECT 1 FROM sounds WHERE filepath = ?", {path});
    return stored && stored.value();
}

void measure_mp3(CoreState& core, IncomingMp3& in) {
    in.safe = safe_file_name(in.name, "sound");
    // The name shown and searched is composed, as keyboards type it (the
    // safe name is too; the display rules must not undo that).
    in.display = nfc(display_name_from_file_name(in.safe));
    in.category = category_from_file_name(in.safe);

    Source source;
    std::optional<FileDescriptor> fd;
    if (in.path) {
        if (path_is_within(core.paths.library_dir, *in.path) || path_is_stored(core, *in.path)) {
            in.decided = in.outcome(ImportOutcome::Skipped, kAlreadyInLibrary);
            return;
        }
        auto opened = open_regular_file(*in.path);
        if (!opened) {
            in.decided = in.outcome(ImportOutcome::Error, opened.error());
            return;
        }
        fd.emplace(opened.value());
        struct stat st;
        if (::fstat(fd->get(), &st) != 0) {
            in.decided = in.outcome(ImportOutcome::Error, errno_text(errno));
            return;
        }
        source.fd = fd->get();
        source.size = static_cast<uint64_t>(st.st_size);
    } else {
        source.bytes = in.bytes;
        source.size = in.bytes.size();
    }
    in.size = source.size;

    if (auto ext = check_extension(in.safe, {".mp3"}); !ext) {
        in.decided = in.outcome(ImportOutcome::Error, ext.error());
        return;
    }
    auto take_digest = [&]() -> std::string {
        if (source.fd < 0) return sha256_of_bytes(source.bytes);
        auto d = sha256_of_fd(source.fd, source.size);
        return d ? d.value() : std::string();
    };
    if (is_duplicate(core, in, take_digest)) {
        in.decided = in.outcome(ImportOutcome::Skipped, kAlreadyInLibrary);
        return;
    }

    const std::string folder = join_path(core.paths.library_dir, in.category);
    if (auto made = make_folder(folder); !made) {
        in.folder_error = made.error();
    } else if (auto staged = stage_copy(source, folder, ".mp3"); !staged) {
        in.write_error = staged.error();
    } else {
        in.staged = std::move(staged.value());
        in.digest = in.staged.digest;
        const double header = probe_duration(core.paths.tools_dir, in.staged.temp.path(), false);
        auto waveform = measure_waveform(core.paths.tools_dir, in.staged.temp.path(), header);
        if (waveform) in.waveform = peaks_to_json(waveform->peaks);
        in.duration = settled_duration(header, waveform);
        if (decode_overran(waveform)) {
            in.staged.temp.remove();
            in.decided = in.outcome(ImportOutcome::Error, waveform.error());
        } else if (!holds_audio(core, in.staged.temp.path(), waveform)) {
            in.staged.temp.remove();
            in.decided = in.outcome(ImportOutcome::Error, not_audio_text(in.name));
        }
        return;
    }
    // The duplicate test at the file's turn still needs the digest.
    if (in.digest.empty()) in.digest = take_digest();
}

FileImportResult commit_mp3(CoreState& core, IncomingMp3& in) {
    if (in.decided) return *in.decided;
    TempFile temp = std::move(in.staged.temp);
    if (is_duplicate(core, in, [] { return std::string(); }))
        return in.outcome(ImportOutcome::Skipped, kAlreadyInLibrary);
    if (in.folder_error) return in.outcome(ImportOutcome::Error, *in.folder_error);

    const std::string folder = join_path(core.paths.library_dir, in.category);
    const std::string stem = in.safe.substr(0, in.safe.size() - 4);
    auto claimed = claim_free_name(
        core, folder, [&](uint64_t n) { return n == 0 ? in.safe : stem + "-" + std::to_string(n) + ".mp3"; });
    if (!claimed) return in.outcome(ImportOutcome::Error, claimed.error());
    auto& [claim, path] = claimed.value();
    if (in.write_error) return in.outcome(ImportOutcome::Error, *in.write_error);

    const uint64_t size = file_size_of(temp.path()).value_or(in.staged.size);
    auto inserted =
        place_and_insert(core, temp, path,
                         "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, "
                         "description, duration, file_size, waveform_data)\n"
                         "VALUES (?, ?, ?, ?, NULL, ?, '', ?, ?, ?)",
                         {in.display, claim.name(), nullptr, in.category, std::string("[]"), in.duration,
                          static_cast<int64_t>(size), in.waveform},
                         2);
    if (!inserted) return in.outcome(ImportOutcome::Error, inserted.error());
    return in.outcome(ImportOutcome::Imported, std::nullopt);
}

std::vector<FileImportResult> import_mp3_batch(CoreState& core, std::vector<IncomingMp3>& files) {
    std::vector<FileImportResult> results;
    results.reserve(files.size());
    measure_then_commit_in_order(
        files.size(), [&](size_t i) { measure_mp3(core, files[i]); },
        [&](size_t i) { results.push_back(commit_mp3(core, files[i])); });
    return results;
}

}  // namespace

FileImportResult import_local_file(CoreState& core, std::string_view bytes, std::string_view name) {
    std::vector<IncomingMp3> one(1);
    one[0].name = std::string(name);
    one[0].bytes = bytes;
    return import_mp3_batch(core, one).front();
}

// ---- POST /api/import/paths ----

Result<ApiResponse> import_file_paths(CoreState& core, const Json& body) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        // Each a text, or the bytes of a path that is not UTF-8 (a file
        // named on another system): replacing its bytes would name no file.
        if (it != body.end() && it->is_array())
            for (const auto& p : *it)
                if (auto path = text_or_bytes(p)) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return error_response(400, "No files provided");

    std::vector<IncomingMp3> files(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        files[i].name = path_basename(paths[i]);
        files[i].path = &paths[i];
    }
    Json results = Json::array();
    for (const auto& r : import_mp3_batch(core, files)) results.push_back(file_import_result_to_json(r));
    return ApiResponse{Json{{"results", std::move(results)}}, 200};
}

// ---- adding any audio file from a path ----

namespace {

// The folder of a category's files. A category given from outside (an
// archive's row) that is no plain folder name (it holds a slash, climbs
// with "..", is too long for a name) has its files kept in "Other", as a
// replace keeps the files whose paths would leave the library folder.
std::string category_folder(const std::string& library_dir, const std::string& category) {
    const bool plain = !category.empty() && category != "." && category != ".." && category.size() <= 255 &&
                       category.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    return join_path(library_dir, plain ? category : std::string("Other"));
}

struct IncomingSound {
    const SoundFileSource* source = nullptr;
    bool wanted = true;
    Categorization cat;
    std::string folder, ext, slug;
    std::optional<std::string> folder_error, copy_error, measure_error;
    StagedCopy staged;
    double duration = 0;
    std::string waveform = "[]";
    bool not_audio = false;
};

void measure_sound(CoreState& core, IncomingSound& in, const SoundFileImport& how, size_t index) {
    if (how.wanted && !how.wanted(index)) {
        in.wanted = false;
        return;
    }
    in.cat = categorize_file_name(in.source->name);
    if (how.category)
        if (std::optional<std::string> given = how.category(index)) in.cat.category = std::move(*given);
    in.folder = category_folder(core.paths.library_dir, in.cat.category);
    if (auto made = make_folder(in.folder); !made) {
        in.folder_error = made.error();
        return;
    }
    in.ext = unicode_lower(path_extname(in.source->path));
    // Cut to bytes first, so the number of a copy is never what the cut takes.
    in.slug = truncate_utf8_bytes(in.cat.slug, kSlugFileByteLimit);

    auto staged = how.move_sources ? stage_move(in.source->path, in.folder, in.ext) : std::nullopt;
    if (!staged) {
        auto opened = open_regular_file(in.source->path);
        if (!opened) {
            in.copy_error = opened.error();
            return;
        }
        FileDescriptor fd(opened.value());
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            in.copy_error = errno_text(errno);
            return;
        }
        auto copied = stage_copy(Source{fd.get(), static_cast<uint64_t>(st.st_size), {}}, in.folder, in.ext);
        if (!copied) {
            in.copy_error = copied.error();
            return;
        }
        staged = std::move(copied.value());
    }
    in.staged = std::move(*staged);
    // The length first: it sets how long the decode for the peaks may take.
    const double header = probe_duration(core.paths.tools_dir, in.staged.temp.path(), true);
    auto waveform = measure_waveform(core.paths.tools_dir, in.staged.temp.path(), header);
    if (waveform) in.waveform = peaks_to_json(waveform->peaks);
    in.duration = settled_duration(header, waveform);
    if (decode_overran(waveform)) {
        in.staged.temp.remove();
        in.measure_error = waveform.error();
    } else if (!holds_audio(core, in.staged.temp.path(), waveform)) {
        in.staged.temp.remove();
        in.not_audio = true;
    }
}

std::optional<Result<int64_t>> commit_sound(CoreState& core, IncomingSound& in, const SoundFileImport& how,
                                            size_t index) {
    TempFile temp = std::move(in.staged.temp);
    if (!in.wanted || (how.wanted && !how.wanted(index))) return std::nullopt;
    if (in.folder_error) return Result<int64_t>(make_error(*in.folder_error));
    if (in.not_audio) return Result<int64_t>(make_error(not_audio_text(in.source->name)));
    if (in.measure_error) return Result<int64_t>(make_error(*in.measure_error));

    // The database is asked too: file names are unique across every
    // category, so a free name on disk can still belong to another row.
    auto claimed = claim_free_name(core, in.folder, [&](uint64_t n) {
        return safe_file_name(n == 0 ? in.slug + in.ext : in.slug + "-" + std::to_string(n) + in.ext,
                              "sound");
    });
    if (!claimed) return Result<int64_t>(make_error(claimed.error()));
    auto& [claim, path] = claimed.value();
    if (in.copy_error) return Result<int64_t>(make_error(*in.copy_error));

    const uint64_t size = file_size_of(temp.path()).value_or(0);
    Json tags = Json::array();
    for (const auto& t : in.cat.tags) tags.push_back(nfc(valid_utf8(t)));
    std::string name_text = in.cat.slug;
    for (char& c : name_text)
        if (c == '-') c = ' ';
    name_text = nfc(name_text);
    return place_and_insert(
        core, temp, path,
        "INSERT INTO sounds (name, filename, filepath, category, subcategory, tags, description, "
        "duration, file_size, waveform_data)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {name_text, claim.name(), nullptr, in.cat.category, in.cat.subcategory, dump_compact(tags),
         nfc(in.cat.description), in.duration, static_cast<int64_t>(size), in.waveform},
        2);
}

}  // namespace

std::vector<std::optional<Result<int64_t>>> import_sound_files(CoreState& core,
                                                               const std::vector<SoundFileSource>& files,
                                                               const SoundFileImport& how) {
    std::vector<IncomingSound> incoming(files.size());
    for (size_t i = 0; i < files.size(); ++i) incoming[i].source = &files[i];
    std::vector<std::optional<Result<int64_t>>> results;
    results.reserve(files.size());
    measure_then_commit_in_order(
        files.size(), [&](size_t i) { measure_sound(core, incoming[i], how, i); },
        [&](size_t i) {
            results.push_back(commit_sound(core, incoming[i], how, i));
            if (how.added && results.back() && results.back()->ok()) how.added(i, results.back()->value());
        });
    return results;
}

Result<int64_t> import_sound_file(CoreState& core, const std::string& source_path, std::string_view name,
                                  bool move_source) {
    SoundFileImport how;
    how.move_sources = move_source;
    auto results = import_sound_files(core, {SoundFileSource{source_path, std::string(name)}}, how);
    return std::move(*results.front());
}

// ---- POST /api/sounds/import-local ----

Result<ApiResponse> import_download_to_library(CoreState& core, const Json& body) {
    static const std::vector<std::string> kAllowed = {".mp3",  ".wav", ".m4a", ".ogg",
                                                      ".flac", ".aac", ".mp4"};
    std::string file_path;
    if (body.is_object()) {
        // Text, or the bytes of a path that is not UTF-8 (as the downloads list gives them).
        auto it = body.find("filePath");
        if (it != body.end()) file_path = text_or_bytes(*it).value_or("");
    }
    if (file_path.empty()) return error_response(400, "File path required");

    const std::string path = normalize_path("/", file_path);
    if (!path_is_within(core.paths.downloads_dir, path)) return make_error("Path escapes allowed directory");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return error_response(400, "File not found");
    if (auto ext = check_extension(path, kAllowed); !ext) return make_error(ext.error());

    std::string name;
    if (auto it = body.find("fileName"); it != body.end() && it->is_string()) name = it->get<std::string>();
    if (name.empty()) name = path_basename(path);
    name = safe_file_name(name, "download");

    auto id = import_sound_file(core, path, name);
    if (!id) return make_error(id.error());
    ::unlink(path.c_str());

    std::lock_guard lock(core.db_mutex);
    auto sound = get_sound(core.db, id.value());
    if (!sound) return make_error(sound.error());
    Json out = Json::object();
    out["success"] = true;
    out["sound"] = sound.value() ? *sound.value() : Json(nullptr);
    return ApiResponse{std::move(out), 200};
}

}  // namespace hm::core
