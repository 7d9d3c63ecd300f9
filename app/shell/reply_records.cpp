// The decoding of each kind of reply into its record on the request thread,
// with the core's readers of the records the router answers with.
#include "app/shell/reply_records.h"

#include <cmath>
#include <cstdio>

#include "app/shell/reply_channel.h"
#include "core/base/file_read.h"
#include "core/base/json_reader.h"

namespace hm::app {

using core::Json;

// Turns the JSON body of a router reply into the typed record that the reply's variant holds.
// decode_reply visits the record with Decode, whose overloads call the small readers above it or
// the core's own; a part that does not read becomes none or a default and raises no error. Decode
// works on the reply's own body by reference and erases the sound list's array once it is read.
// file_bytes_json goes the other way, choosing text or a byte array for a name put into a request.
core::Json file_bytes_json(const std::string& bytes) {
    if (core::valid_utf8(bytes) == bytes) return core::Json(bytes);
    return core::bytes_to_json(bytes);
}

using core::member_or_null;
using core::read_sound;

// An empty array gives an empty list and not none, so a caller can tell "no jobs" from an answer
// that does not read. Ids gathered before a bad one are thrown away: ["a", 7] gives none, not
// ["a"].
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

// Empty text counts as present; callers that add value_or("") can no longer tell it from a missing
// member.
std::optional<std::string> text_member(const Json& body, const char* key) {
    const Json& m = member_or_null(body, key);
    if (!m.is_string()) return std::nullopt;
    return m.get<std::string>();
}

std::vector<std::string> job_ids(const Json& body) {
    return read_job_ids(body).value_or(std::vector<std::string>{});
}

// The reader's error is dropped, so a successful save can still arrive without a sound; whoever
// applies the record must check the optional.
std::optional<Sound> sound_of(const Json& body) {
    auto s = read_sound(body);
    if (!s.ok()) return std::nullopt;
    return std::move(s).value();
}

std::vector<FileImportResult> import_results(const Json& body) {
    auto read = core::read_import_results(body);
    return read.ok() ? std::move(read).value() : std::vector<FileImportResult>{};
}

// Each member is read on its own, so one bad count becomes 0 without losing the rest.
NormalizeResult normalize_result(const Json& body) {
    NormalizeResult r;
    r.normalized = int_member(body, "normalized").value_or(0);
    r.failed = int_member(body, "failed").value_or(0);
    r.error = text_member(body, "error");
    r.skipped = int_member(body, "skipped").value_or(0);
    if (const Json& groups = member_or_null(body, "skippedGroups"); groups.is_array()) {
        for (const Json& g : groups) {
            SkippedGroup group;
            // A group is kept even when parts of it do not read: {"reason": "missing"} gives count
            // 0 and no names. The count is the answer's own and is not checked against the names.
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
    // Taken from the answer, not from the list's length, so it stands even when no groups can be
    // read.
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
    // Refers to the reply's own body, so the const operators below can still erase from it; the
    // visitor must not outlive the reply.
    Json& body;

    void operator()(replies::SoundList& r) const {
        // The bridge's own list path has its records already.
        if (body.contains("sounds")) {
            if (auto sounds = core::read_sound_list(body)) r.sounds = std::move(*sounds);
            // Erased even when the array did not read; r.sounds then stays as it was.
            body.erase("sounds");
        }
        // Must follow the filling of r.sounds, whose size is the fallback: 40 sounds and no
        // "total" give 40.
        r.total = int_member(body, "total").value_or(int64_t(r.sounds.size()));
    }
    void operator()(replies::CategoryList& r) const {
        auto read = core::read_categories(member_or_null(body, "categories"));
        if (read.ok()) r.categories = std::move(read).value();
        r.total_count = int_member(body, "totalCount").value_or(0);
    }
    void operator()(replies::CollectionList& r) const {
        auto read = core::read_collections(member_or_null(body, "collections"));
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
    // Replaces whatever mode the sender set, with empty text if the answer has none; `path` is
    // left alone.
    void operator()(replies::ArchiveChecked& r) const { r.mode = text_member(body, "mode").value_or(""); }
    void operator()(replies::ArchiveImport& r) const {
        r.imported = int_member(body, "imported").value_or(0);
    }
    void operator()(replies::FileImport& r) const { r.results = import_results(body); }
    void operator()(replies::BackupFileImport& r) const { r.results = import_results(body); }
    void operator()(replies::LinkImport& r) const { r.job_ids = job_ids(body); }
    void operator()(replies::ConvertStart& r) const { r.job_ids = job_ids(body); }
    // The job is the whole body, not a member of it. `job_id` stays the sender's, so a job that
    // does not read can still be told by its id.
    void operator()(replies::ImportStatus& r) const {
        auto read = core::read_import_job(body);
        if (read.ok()) r.job = std::move(read).value();
    }
    void operator()(replies::ConvertStatus& r) const {
        auto read = core::read_convert_job(body);
        if (read.ok()) r.job = std::move(read).value();
    }
    void operator()(replies::DownloadList& r) const {
        r.files = core::read_download_list(body).value_or(std::vector<DownloadFile>{});
    }
    void operator()(replies::ResolveAdd& r) const { r.message = text_member(body, "message"); }
    // An overload that is no template wins over this one on an equal match. A new kind therefore
    // compiles without its own overload, but nothing of its answer is decoded until it gets one.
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
    // A 404, for example, skips the visit: the record keeps what the sender put in it.
    if (reply.success()) std::visit(Decode{reply.body}, reply.record);
}

}  // namespace hm::app
