// Strict readers of the router's records (the rules of a typed JSON reader:
// required fields, exact types, defaults only for absent keys).
#include <cmath>
#include <cstdio>

#include "app/shell/backend.h"
#include "app/widgets/preferences.h"
#include "core/base/file_read.h"
#include "core/base/json_reader.h"

namespace hm::app {

using core::Json;

namespace {

using Reader = core::JsonRecordReader;

}  // namespace

// The field reads are joined with &&, so the first one to fail stops the rest and r.error() tells
// of that field. sound_count is the one number that may be absent, and it then stays 0.
core::Result<Collection> read_collection(const Json& value) {
    Reader r(value, "struct Collection");
    Collection c;
    bool ok = r.object() && r.integer("id", c.id, true) && r.text("name", c.name, true) &&
              r.opt_text("description", c.description) && r.opt_text("color", c.color) &&
              r.integer("sound_count", c.sound_count, false);
    if (!ok) return core::make_error(r.error());
    return c;
}

core::Result<CategoryInfo> read_category_info(const Json& value) {
    Reader r(value, "struct CategoryInfo");
    CategoryInfo c;
    bool ok = r.object() && r.text("name", c.name, true) && r.integer("count", c.count, true) &&
              r.texts("subcategories", c.subcategories);
    if (!ok) return core::make_error(r.error());
    return c;
}

core::Result<ImportJob> read_import_job(const Json& value) {
    Reader r(value, "struct ImportJob");
    ImportJob j;
    bool ok = r.object() && r.text("id", j.id, true) && r.text("url", j.url, true) &&
              r.text("status", j.status, true) && r.unsigned32("progress", j.progress) &&
              r.opt_text("error", j.error);
    if (!ok) return core::make_error(r.error());
    // An absent or null "sound" leaves the job's own default in place and is no error.
    if (const Json* s = r.find("sound"); s && !s->is_null()) {
        // The decoded Sound is used only as a check. The job stores the JSON itself, so whoever
        // decodes j.sound later can count on it reading as a Sound; a row that does not read fails
        // the whole job.
        auto sound = read_sound(*s);
        if (!sound.ok()) return core::make_error(sound.error());
        j.sound = *s;
    }
    return j;
}

core::Result<ConvertJob> read_convert_job(const Json& value) {
    Reader r(value, "struct ConvertJob");
    ConvertJob j;
    bool ok = r.object() && r.text("id", j.id, true) && r.text("url", j.url, true) &&
              r.text("format", j.format, true) && r.text("status", j.status, true) &&
              r.real("progress", j.progress, true) && r.text("message", j.message, true) &&
              r.opt_text("error", j.error) && r.opt_text("filePath", j.file_path) &&
              r.opt_text("fileName", j.file_name);
    if (!ok) return core::make_error(r.error());
    return j;
}

// Works in two stages: name, path, size, format and createdAt must all read or the record fails,
// and after that nothing can fail it any more.
core::Result<DownloadFile> read_download_file(const Json& value) {
    Reader r(value, "struct DownloadFile");
    DownloadFile d;
    bool ok = r.object() && r.text("name", d.name, true) && r.text("path", d.path, true) &&
              r.real("size", d.size, true) && r.text("format", d.format, true) &&
              r.text("createdAt", d.created_at, true);
    if (!ok) return core::make_error(r.error());
    // The sidecar's values come from a file anyone can edit: one that is not
    // text leaves its line out, not the download.
    r.shown_text("sourceUrl", d.source_url);
    r.shown_text("title", d.title);
    r.shown_text("bitrate", d.bitrate);
    r.shown_text("sourceFile", d.source_file);
    // value.find is reached only once r.object() has accepted the value. Bytes that do not read
    // become an empty string, and download_name_bytes then falls back to the display name.
    if (auto it = value.find("nameBytes"); it != value.end())
        d.name_bytes = core::text_or_bytes(*it).value_or("");
    // The same fallback for the path: an empty path_bytes makes download_path_bytes return the
    // path text.
    if (auto it = value.find("pathBytes"); it != value.end())
        d.path_bytes = core::text_or_bytes(*it).value_or("");
    return d;
}

core::Json file_bytes_json(const std::string& bytes) {
    // The bytes count as text when valid_utf8 hands them back unchanged; a single replaced or
    // dropped byte makes the comparison fail and sends the array form.
    if (core::valid_utf8(bytes) == bytes) return core::Json(bytes);
    return core::bytes_to_json(bytes);
}

core::Result<FileImportResult> read_file_import_result(const Json& value) {
    Reader r(value, "struct FileImportResult");
    FileImportResult f;
    bool ok = r.object() && r.text("originalName", f.original_name, true) &&
              r.text("displayName", f.display_name, true) && r.text("category", f.category, true) &&
              r.text("status", f.status, true) && r.opt_text("error", f.error);
    if (!ok) return core::make_error(r.error());
    return f;
}

namespace {

// Runs read_one, which must return a core::Result<T>, over each element and stops at the first
// failure, dropping what was read so far. Use it where a partial list would mislead;
// read_sound_list and read_download_list skip bad entries instead.
template <typename T, typename F>
core::Result<std::vector<T>> read_array(const Json& array, F read_one) {
    if (!array.is_array())
        return core::make_error("invalid type: " + json_kind_description(array) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(array.size());
    for (const auto& e : array) {
        auto item = read_one(e);
        if (!item.ok()) return core::make_error(item.error());
        out.push_back(std::move(item).value());
    }
    return out;
}

// Returns a reference into `body` or to a static null, so `body` must outlive the use of the
// result. A body that is no object and one without the key look the same to the caller: both give
// null, which is not an array.
const Json& member_or_null(const Json& body, const char* key) {
    static const Json null_value;
    if (!body.is_object()) return null_value;
    auto it = body.find(key);
    return it == body.end() ? null_value : *it;
}

}  // namespace

// A body without "results" fails with read_array's "invalid type" error; it is not taken for an
// empty import.
core::Result<std::vector<FileImportResult>> read_import_results(const Json& body) {
    return read_array<FileImportResult>(member_or_null(body, "results"), read_file_import_result);
}

core::Result<std::vector<Collection>> read_collections(const Json& array) {
    return read_array<Collection>(array, read_collection);
}

core::Result<std::vector<CategoryInfo>> read_categories(const Json& array) {
    return read_array<CategoryInfo>(array, read_category_info);
}

std::optional<std::vector<Sound>> read_sound_list(const Json& body) {
    const Json& list = member_or_null(body, "sounds");
    // An empty array passes this test and gives an empty list, which callers can tell from none.
    if (!list.is_array()) return std::nullopt;
    std::vector<Sound> sounds;
    sounds.reserve(list.size());
    size_t index = 0;
    for (const auto& e : list) {
        auto s = read_sound(e);
        if (s.ok()) {
            sounds.push_back(std::move(s).value());
        } else {
            // One bad row must not empty the whole library view.
            std::fprintf(stderr, "skipped sound %zu of the list: %s\n", index, s.error().c_str());
        }
        // Counts skipped entries too, so the printed number is the zero-based place in the reply.
        // For a bad entry followed by a good one, 0 is printed and one sound is returned.
        ++index;
    }
    return sounds;
}

std::optional<std::vector<DownloadFile>> read_download_list(const Json& body) {
    const Json& list = member_or_null(body, "files");
    if (!list.is_array()) return std::nullopt;
    std::vector<DownloadFile> files;
    files.reserve(list.size());
    size_t index = 0;
    for (const auto& e : list) {
        auto f = read_download_file(e);
        if (f.ok()) {
            files.push_back(std::move(f).value());
        } else {
            // A hand-edited sidecar must not hide every other download.
            std::fprintf(stderr, "skipped download %zu of the list: %s\n", index, f.error().c_str());
        }
        // Advances for good and bad entries alike, so the printed number matches the entry's place
        // in "files", not in the returned list.
        ++index;
    }
    return files;
}

}  // namespace hm::app
