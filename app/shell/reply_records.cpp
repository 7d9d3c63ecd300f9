// Strict readers of the router's records (the rules of a typed JSON reader:
// required fields, exact types, defaults only for absent keys), and the
// decoding of each kind of reply into its record on the request thread.
#include "app/shell/reply_records.h"

#include <cmath>
#include <cstdio>

#include "app/shell/reply_channel.h"
#include "core/base/file_read.h"
#include "core/base/json_reader.h"

namespace hm::app {

using core::Json;

namespace {

using Reader = core::JsonRecordReader;

}  // namespace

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
    if (const Json* s = r.find("sound"); s && !s->is_null()) {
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
    if (auto it = value.find("nameBytes"); it != value.end())
        d.name_bytes = core::text_or_bytes(*it).value_or("");
    if (auto it = value.find("pathBytes"); it != value.end())
        d.path_bytes = core::text_or_bytes(*it).value_or("");
    return d;
}

core::Json file_bytes_json(const std::string& bytes) {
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

const Json& member_or_null(const Json& body, const char* key) {
    static const Json null_value;
    if (!body.is_object()) return null_value;
    auto it = body.find(key);
    return it == body.end() ? null_value : *it;
}

}  // namespace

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
        ++index;
    }
    return files;
}

std::optional<std::vector<std::string>> read_job_ids(const Json& body) {
    const Json& list = member_or_null(body, "jobIds");
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& v : list) {
        if (!v.is_string()) return std::nullopt;
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

// ---------------------------------------------------------------- decoding the replies

namespace {

// A member read as a signed 64-bit integer; none for fractions, numbers out
// of range, other kinds or a missing member.
std::optional<int64_t> int_member(const Json& body, const char* key) {
    const Json& m = member_or_null(body, key);
    if (m.is_number_integer()) return m.get<int64_t>();
    if (m.is_number_unsigned()) {
        uint64_t u = m.get<uint64_t>();
        if (u <= uint64_t(INT64_MAX)) return int64_t(u);
    }
    return std::nullopt;
}

std::optional<std::string> text_member(const Json& body, const char* key) {
    const Json& m = member_or_null(body, key);
    if (!m.is_string()) return std::nullopt;
    return m.get<std::string>();
}

std::vector<std::string> job_ids(const Json& body) {
    return read_job_ids(body).value_or(std::vector<std::string>{});
}

std::optional<Sound> sound_of(const Json& body) {
    auto s = read_sound(body);
    if (!s.ok()) return std::nullopt;
    return std::move(s).value();
}

std::vector<FileImportResult> import_results(const Json& body) {
    auto read = read_import_results(body);
    return read.ok() ? std::move(read).value() : std::vector<FileImportResult>{};
}

NormalizeResult normalize_result(const Json& body) {
    NormalizeResult r;
    r.normalized = int_member(body, "normalized").value_or(0);
    r.failed = int_member(body, "failed").value_or(0);
    r.error = text_member(body, "error");
    r.skipped = int_member(body, "skipped").value_or(0);
    if (const Json& groups = member_or_null(body, "skippedGroups"); groups.is_array()) {
        for (const Json& g : groups) {
            SkippedGroup group;
            group.reason = text_member(g, "reason").value_or("");
            group.count = int_member(g, "count").value_or(0);
            if (const Json& names = member_or_null(g, "names"); names.is_array())
                for (const Json& n : names)
                    if (n.is_string()) group.names.push_back(n.get<std::string>());
            r.skipped_groups.push_back(std::move(group));
        }
    }
    return r;
}

DuplicateReport duplicate_report(const Json& body) {
    DuplicateReport report;
    report.total_groups = int_member(body, "totalGroups").value_or(0);
    const Json& dups = member_or_null(body, "duplicates");
    if (!dups.is_array()) return report;
    for (const Json& g : dups) {
        DuplicateGroup group;
        group.count = int_member(g, "count").value_or(0);
        if (const Json& sounds = member_or_null(g, "sounds"); sounds.is_array()) {
            for (const Json& s : sounds)
                if (auto name = text_member(s, "name")) group.names.push_back(std::move(*name));
        }
        report.groups.push_back(std::move(group));
    }
    return report;
}

// Each kind's answer read into its record; kinds with nothing to read take
// the catch-all.
struct Decode {
    Json& body;

    void operator()(replies::SoundList& r) const {
        // The bridge's own list path has its records already.
        if (body.contains("sounds")) {
            if (auto sounds = read_sound_list(body)) r.sounds = std::move(*sounds);
            body.erase("sounds");
        }
        r.total = int_member(body, "total").value_or(int64_t(r.sounds.size()));
    }
    void operator()(replies::CategoryList& r) const {
        auto read = read_categories(member_or_null(body, "categories"));
        if (read.ok()) r.categories = std::move(read).value();
        r.total_count = int_member(body, "totalCount").value_or(0);
    }
    void operator()(replies::CollectionList& r) const {
        auto read = read_collections(member_or_null(body, "collections"));
        if (read.ok()) r.collections = std::move(read).value();
    }
    void operator()(replies::SoundSave& r) const { r.sound = sound_of(body); }
    void operator()(replies::FavoriteToggle& r) const { r.sound = sound_of(body); }
    void operator()(replies::SoundTrim& r) const { r.sound = sound_of(body); }
    void operator()(replies::NormalizeLibrary& r) const { r.result = normalize_result(body); }
    void operator()(replies::DuplicateScan& r) const { r.report = duplicate_report(body); }
    void operator()(replies::LibraryExport& r) const {
        r.saved_to = text_member(body, "savedTo").value_or("");
    }
    void operator()(replies::ArchiveChecked& r) const { r.mode = text_member(body, "mode").value_or(""); }
    void operator()(replies::ArchiveImport& r) const {
        r.imported = int_member(body, "imported").value_or(0);
    }
    void operator()(replies::FileImport& r) const { r.results = import_results(body); }
    void operator()(replies::BackupFileImport& r) const { r.results = import_results(body); }
    void operator()(replies::LinkImport& r) const { r.job_ids = job_ids(body); }
    void operator()(replies::ConvertStart& r) const { r.job_ids = job_ids(body); }
    void operator()(replies::ImportStatus& r) const {
        auto read = read_import_job(body);
        if (read.ok()) r.job = std::move(read).value();
    }
    void operator()(replies::ConvertStatus& r) const {
        auto read = read_convert_job(body);
        if (read.ok()) r.job = std::move(read).value();
    }
    void operator()(replies::DownloadList& r) const {
        r.files = read_download_list(body).value_or(std::vector<DownloadFile>{});
    }
    void operator()(replies::ResolveAdd& r) const { r.message = text_member(body, "message"); }
    template <typename Kind>
    void operator()(Kind&) const {}
};

}  // namespace

void decode_reply(RouterReply& reply) {
    // The stored settings are laid over the defaults whatever the answer.
    if (auto* load = std::get_if<replies::SettingsLoad>(&reply.record)) {
        load->settings = load_settings_reply(reply.body);
        return;
    }
    if (reply.success()) std::visit(Decode{reply.body}, reply.record);
}

}  // namespace hm::app
