// Strict readers of the router's records (the rules of a typed JSON reader:
// required fields, exact types, defaults only for absent keys).
#include <cmath>
#include <cstdio>

#include "app/shell/backend.h"
#include "app/widgets/settings.h"
#include "core/file_read.h"

namespace hm::app {

using core::Json;

namespace {

class Reader {
public:
    Reader(const Json& v, const char* record) : v_(v), record_(record) {}

    bool object() {
        if (v_.is_object()) return true;
        return fail("invalid type: " + json_kind_description(v_) + ", expected " + record_);
    }
    const std::string& error() const { return error_; }

    // Required or defaulted text.
    bool text(const char* key, std::string& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (!f->is_string()) return type(*f, "a string");
        out = f->get<std::string>();
        return true;
    }
    // Text that is only shown: any other kind reads as absent.
    void shown_text(const char* key, std::optional<std::string>& out) {
        const Json* f = find(key);
        if (f && f->is_string()) out = f->get<std::string>();
    }
    bool opt_text(const char* key, std::optional<std::string>& out) {
        const Json* f = find(key);
        if (!f || f->is_null()) return true;
        if (!f->is_string()) return type(*f, "a string");
        out = f->get<std::string>();
        return true;
    }
    bool integer(const char* key, int64_t& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (f->is_number_integer()) {
            out = f->get<int64_t>();
            return true;
        }
        if (f->is_number_unsigned()) {
            uint64_t u = f->get<uint64_t>();
            if (u > uint64_t(INT64_MAX)) return type(*f, "i64");
            out = int64_t(u);
            return true;
        }
        return type(*f, "i64");
    }
    bool real(const char* key, double& out, bool required) {
        const Json* f = find(key);
        if (!f) return !required || missing(key);
        if (!f->is_number()) return type(*f, "f64");
        out = f->get<double>();
        return true;
    }
    // A required whole number from 0 to 2^32 - 1.
    bool unsigned32(const char* key, uint32_t& out) {
        const Json* f = find(key);
        if (!f) return missing(key);
        if (!f->is_number_unsigned() && !(f->is_number_integer() && f->get<int64_t>() >= 0))
            return type(*f, "u32");
        const uint64_t v = f->get<uint64_t>();
        if (v > UINT32_MAX) return type(*f, "u32");
        out = uint32_t(v);
        return true;
    }
    bool boolean(const char* key, bool& out) {
        const Json* f = find(key);
        if (!f) return true;
        if (!f->is_boolean()) return type(*f, "a boolean");
        out = f->get<bool>();
        return true;
    }
    bool texts(const char* key, std::vector<std::string>& out) {
        const Json* f = find(key);
        if (!f) return true;
        if (!f->is_array()) return type(*f, "a sequence");
        out.clear();
        out.reserve(f->size());
        for (const auto& e : *f) {
            if (!e.is_string()) return type(e, "a string");
            out.push_back(e.get<std::string>());
        }
        return true;
    }
    bool opt_floats(const char* key, std::optional<std::vector<float>>& out) {
        const Json* f = find(key);
        if (!f || f->is_null()) return true;
        if (!f->is_array()) return type(*f, "a sequence");
        std::vector<float> values;
        values.reserve(f->size());
        for (const auto& e : *f) {
            if (!e.is_number()) return type(e, "f32");
            values.push_back(float(e.get<double>()));
        }
        out = std::move(values);
        return true;
    }
    const Json* find(const char* key) const {
        auto it = v_.find(key);
        return it == v_.end() ? nullptr : &*it;
    }
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

private:
    bool missing(const char* key) { return fail(std::string("missing field `") + key + "`"); }
    bool type(const Json& f, const char* expected) {
        return fail("invalid type: " + json_kind_description(f) + ", expected " + expected);
    }

    const Json& v_;
    const char* record_;
    std::string error_;
};

}  // namespace

core::Result<Sound> read_sound(const Json& value) {
    Reader r(value, "struct Sound");
    Sound s;
    bool ok = r.object() && r.integer("id", s.id, true) && r.text("name", s.name, true) &&
              r.text("filename", s.filename, false) && r.text("filepath", s.filepath, true) &&
              r.text("category", s.category, true) && r.opt_text("subcategory", s.subcategory) &&
              r.texts("tags", s.tags) && r.opt_text("description", s.description) &&
              r.real("duration", s.duration, false) && r.real("file_size", s.file_size, false) &&
              r.opt_floats("waveform_data", s.waveform_data) && r.opt_text("youtube_url", s.youtube_url) &&
              r.opt_text("youtube_title", s.youtube_title) && r.opt_text("youtube_channel", s.youtube_channel) &&
              r.integer("times_played", s.times_played, false) &&
              r.opt_text("last_played_at", s.last_played_at) && r.boolean("is_favorite", s.is_favorite) &&
              r.text("created_at", s.created_at, false) && r.text("updated_at", s.updated_at, false);
    if (!ok) return core::make_error(r.error());
    return s;
}

core::Result<std::optional<std::vector<float>>> read_sound_peaks(const Json& value) {
    Json row = Json::object();
    row["waveform_data"] = value;
    Reader r(row, "struct Sound");
    std::optional<std::vector<float>> peaks;
    if (!r.opt_floats("waveform_data", peaks)) return core::make_error(r.error());
    return peaks;
}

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
    if (auto it = value.find("nameBytes"); it != value.end()) d.name_bytes = core::text_or_bytes(*it).value_or("");
    if (auto it = value.find("pathBytes"); it != value.end()) d.path_bytes = core::text_or_bytes(*it).value_or("");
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

}  // namespace hm::app
