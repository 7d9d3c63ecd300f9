// Sounds that enter the library from files: MP3 files imported by path or
// by their bytes (with duplicate detection), and any audio file added from
// a path on disk (a finished download, a file of an unpacked archive).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/api_response.h"
#include "core/base/core_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace hm::core {

// What became of one file. Its text ("imported", "skipped", "error") is
// written and read at the JSON edge only.
enum class ImportOutcome : uint8_t { Imported, Skipped, Error };
const char* import_outcome_text(ImportOutcome outcome);
// None for a text that names no outcome.
std::optional<ImportOutcome> read_import_outcome(std::string_view text);

struct FileImportResult {
    std::string original_name;
    std::string display_name;
    std::string category;
    ImportOutcome status = ImportOutcome::Error;
    std::optional<std::string> error;
};

FileImportResult make_file_import_result(std::string name, std::string display_name, std::string category,
                                         ImportOutcome status, std::optional<std::string> error);
Json file_import_result_to_json(const FileImportResult& result);
// Strict, as every reader of a record the router answers with: a required
// field missing or a value of the wrong type fails the record.
Result<FileImportResult> read_file_import_result(const Json& value);
// The "results" of POST /api/import/paths; any failing element fails the list.
Result<std::vector<FileImportResult>> read_import_results(const Json& body);

// The lower-cased extension of `name` when it is one of `allowed`, else
// "Unsupported file type: {}".
Result<std::string> check_extension(std::string_view name, const std::vector<std::string>& allowed);

// POST /api/import/paths.
Result<ApiResponse> import_file_paths(CoreState& core, const Json& body);
// One MP3 file given by its bytes.
FileImportResult import_local_file(CoreState& core, std::string_view bytes, std::string_view name);

// The error of an import whose file is, after following links, a FIFO, a
// device or a socket.
inline constexpr const char kNotARegularFile[] = "Not a regular file";

// Copies an audio file into the library, named and categorised from `name`;
// the id of the new row. With `move_source` the file is moved instead when
// it lies on the library's disk (a file of an unpacked archive, ours to give up).
Result<int64_t> import_sound_file(CoreState& core, const std::string& source_path, std::string_view name,
                                  bool move_source = false);

struct SoundFileSource {
    std::string path;
    std::string name;
};

struct SoundFileImport {
    // The sources are ours to give up (an unpack folder): each is moved into
    // the library when it lies on the library's disk, else copied.
    bool move_sources = false;
    // When set, asked for file i before it is measured and again just before
    // it is added, from any thread; a file it refuses gets no result
    // (nothing) and leaves nothing behind in the library.
    std::function<bool(size_t)> wanted;
    // When set, the category file i is to have (an archive's row for it)
    // in place of the one its name suggests: the file goes into that
    // category's folder and the row names it, so the two agree.
    std::function<std::optional<std::string>(size_t)> category;
    // When set, called on the calling thread, in order, right after file i's
    // row was stored with that id.
    std::function<void(size_t, int64_t)> added;
};

// import_sound_file for many files, measured on the import pool and added
// in their order; one result per file.
std::vector<std::optional<Result<int64_t>>> import_sound_files(CoreState& core,
                                                               const std::vector<SoundFileSource>& files,
                                                               const SoundFileImport& how = {});
// POST /api/sounds/import-local.
Result<ApiResponse> import_download_to_library(CoreState& core, const Json& body);

// A library file name held by an import that has not yet inserted its row.
// File names are unique across the whole sounds table, so two imports
// running at once must never pick the same one; a claim is released when
// it goes out of scope, after the insert has either stored the name or failed.
class FileNameClaim {
public:
    FileNameClaim() = default;
    explicit FileNameClaim(std::string name) : name_(std::move(name)) {}
    FileNameClaim(FileNameClaim&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
    FileNameClaim& operator=(FileNameClaim&& other) noexcept;
    FileNameClaim(const FileNameClaim&) = delete;
    FileNameClaim& operator=(const FileNameClaim&) = delete;
    ~FileNameClaim();
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Claims `candidate` when no row stores it as its filename, no other import
// holds it and nothing exists at folder/candidate. Nothing when taken; an
// error text when the database cannot be asked.
Result<std::optional<FileNameClaim>> try_claim_file_name(CoreState& core, const std::string& folder,
                                                         const std::string& candidate);

}  // namespace hm::core
