#include "core/convert/downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/base/file_read.h"
#include "core/base/file_system.h"
#include "core/base/json_reader.h"
#include "core/base/safety.h"
#include "core/base/text_rules.h"
#include "core/convert/converter.h"

namespace hm::core {

namespace {

void make_folder_quietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

struct FileTime {
    int64_t sec = 0;
    int64_t nsec = 0;
};

struct Listed {
    FileTime time;
    Json entry;
};

// Birth time when the file system records one, else the modification time.
// False also for anything but a regular file (a link is followed): a folder
// named like a download is no download, and its Delete would remove nothing.
bool stat_entry(const std::string& path, uint64_t& size, FileTime& time) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) == 0) {
        if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) return false;
        size = sx.stx_size;
        if (sx.stx_mask & STATX_BTIME) {
            time = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
        } else if (sx.stx_mask & STATX_MTIME) {
            time = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
        } else {
            time = {};
        }
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return true;
}

// A sidecar is a few hundred bytes; anything past this is not one of ours.
constexpr size_t kSidecarLimit = 64 * 1024;

Json read_sidecar(const std::string& path) {
    auto text = read_regular_file(path + ".meta.json", kSidecarLimit);
    if (!text.ok()) return Json();
    bool dropped = false;
    Json parsed = parse_json_dropping_deep_values(text.value(), dropped);
    if (parsed.is_discarded()) return Json();
    return parsed;
}

}  // namespace

Json list_downloads(const DataPaths& paths) {
    const std::string& folder = paths.downloads_dir;
    make_folder_quietly(folder);

    std::vector<Listed> listed;
    if (DIR* dir = ::opendir(folder.c_str())) {
        // An entry that cannot be read is skipped; it never empties the list.
        while (struct dirent* ent = ::readdir(dir)) {
            std::string raw_name = ent->d_name;
            std::string ext = lower_ascii(path_extname(raw_name));
            if (ext != ".mp3" && ext != ".mp4" && ext != ".wav" && ext != ".m4a") continue;
            std::string path = join_path(folder, raw_name);
            uint64_t size = 0;
            FileTime time;
            if (!stat_entry(path, size, time)) continue;
            Json sidecar = read_sidecar(path);
            auto field = [&](const char* key) -> Json {
                auto v = truthy_field(sidecar, key);
                return v ? *v : Json(nullptr);
            };
            Json entry = Json::object();
            entry["name"] = valid_utf8(raw_name);
            entry["path"] = valid_utf8(path);
            entry["size"] = size;
            entry["format"] = ext.substr(1);
            entry["createdAt"] = format_rfc3339_utc(time.sec, time.nsec);
            entry["sourceUrl"] = field("sourceUrl");
            entry["title"] = field("title");
            entry["bitrate"] = field("bitrate");
            entry["sourceFile"] = field("sourceFile");
            // The real bytes of a name the display text cannot hold, so the
            // page's actions reach the file itself.
            if (valid_utf8(raw_name) != raw_name) entry["nameBytes"] = bytes_to_json(raw_name);
            if (valid_utf8(path) != path) entry["pathBytes"] = bytes_to_json(path);
            listed.push_back(Listed{time, std::move(entry)});
        }
        ::closedir(dir);
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.time.sec != b.time.sec) return a.time.sec > b.time.sec;
        return a.time.nsec > b.time.nsec;
    });
    Json files = Json::array();
    for (Listed& item : listed) files.push_back(std::move(item.entry));
    return Json{{"files", std::move(files)}};
}

Json get_downloads_folder(const DataPaths& paths) {
    make_folder_quietly(paths.downloads_dir);
    return Json{{"path", valid_utf8(paths.downloads_dir)}};
}

Result<Json> delete_downloads(const DataPaths& paths, const Json& body) {
    std::vector<std::string> names;
    if (body.is_object()) {
        auto many = body.find("names");
        auto one = body.find("name");
        // A name is text, or the array of its bytes (a name that is not UTF-8).
        if (many != body.end() && many->is_array()) {
            for (const Json& n : *many)
                if (auto name = text_or_bytes(n)) names.push_back(*name);
        } else if (one != body.end()) {
            if (auto name = text_or_bytes(*one)) names.push_back(*name);
        }
    }

    // Resolve every name first: a bad name anywhere removes nothing. A name
    // that reduces to nothing ("", ".", "/") would name the folder itself
    // and remove its neighbour's sidecar, so it is refused like "..".
    const std::string escapes = "Path escapes allowed directory";
    std::string folder = normalize_path("/", paths.downloads_dir);
    std::vector<std::string> targets;
    for (const std::string& name : names) {
        std::string base = path_basename(name);
        if (base.empty() || base == "." || base == "..") return make_error(escapes);
        auto joined = resolve_within(paths.downloads_dir, base);
        if (!joined.ok()) return make_error(joined.error());
        if (normalize_path("/", joined.value()) == folder) return make_error(escapes);
        targets.push_back(joined.value());
    }

    int64_t deleted = 0;
    for (const std::string& path : targets) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) == 0) ++deleted;
        ::unlink((path + ".meta.json").c_str());
    }
    return Json{{"deleted", deleted}};
}

Result<DownloadFile> read_download_file(const Json& value) {
    JsonRecordReader r(value, "struct DownloadFile");
    DownloadFile d;
    bool ok = r.object() && r.text("name", d.name, true) && r.text("path", d.path, true) &&
              r.real("size", d.size, true) && r.text("format", d.format, true) &&
              r.text("createdAt", d.created_at, true);
    if (!ok) return make_error(r.error());
    // The sidecar's values come from a file anyone can edit: one that is not
    // text leaves its line out, not the download.
    r.shown_text("sourceUrl", d.source_url);
    r.shown_text("title", d.title);
    r.shown_text("bitrate", d.bitrate);
    r.shown_text("sourceFile", d.source_file);
    if (auto it = value.find("nameBytes"); it != value.end()) d.name_bytes = text_or_bytes(*it).value_or("");
    if (auto it = value.find("pathBytes"); it != value.end()) d.path_bytes = text_or_bytes(*it).value_or("");
    return d;
}

std::optional<std::vector<DownloadFile>> read_download_list(const Json& body) {
    // A hand-edited sidecar must not hide every other download.
    return read_records_skipping<DownloadFile>(body, "files", "download", read_download_file);
}

}  // namespace hm::core
