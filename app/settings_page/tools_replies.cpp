// The replies of the settings page's library tools: normalisation, the
// duplicate scan, the export, and the imports of files and archives (an
// archive is first found readable, then imported). Each ends its tool's
// busy state and tells its outcome in the library notice.
#include <algorithm>

#include "app/settings_page/library_tools.h"
#include "app/settings_page/page.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/widgets/plural.h"

namespace hm::app {

namespace {

// The tools share this one notice, so a new outcome replaces the one shown before.
void set_notice(App& app, ToastKind kind, std::string text) {
    app.settings_page.library_tools_notice = Toast{kind, std::move(text)};
}

// " Skipped 6: 5 outside the library folder (a.mp3, b.mp3, c.mp3 and 2
// more) · 1 whose file is missing (kick.mp3)."
std::string skipped_text(const NormalizeResult& r) {
    // The total is r.skipped, not the sum of the groups, so a row whose group is left out below is
    // still counted.
    std::string text = " Skipped " + std::to_string(r.skipped);
    std::string groups;
    for (const SkippedGroup& g : r.skipped_groups) {
        if (g.count <= 0) continue;
        std::string why;
        // A group with an unknown reason is dropped before anything is appended, which keeps
        // half-built entries out of the text.
        if (g.reason == "outsideLibrary")
            why = "outside the library folder";
        else if (g.reason == "missing")
            why = g.count == 1 ? "whose file is missing" : "whose files are missing";
        else
            continue;
        std::string names;
        for (const std::string& n : g.names) names += (names.empty() ? "" : ", ") + n;
        // The group may name fewer sounds than it counts: a count of 12 with 3 names ends in "and
        // 9 more". Without names the brackets are left out altogether.
        const int64_t more = g.count - int64_t(g.names.size());
        if (!names.empty() && more > 0) names += " and " + std::to_string(more) + " more";
        // The first group opens with a colon and later ones with a dot. If no group is usable, the
        // text is just " Skipped 6."
        groups += (groups.empty() ? ": " : " · ") + std::to_string(g.count) + " " + why;
        if (!names.empty()) groups += " (" + names + ")";
    }
    return text + groups + ".";
}

void apply_duplicate_scan(App& app, const RouterReply& reply, const DuplicateReport& report) {
    // Cleared before the outcome is looked at, so a failed scan also gives the Scan button back.
    // audio_tools_card set it when the scan was sent.
    app.settings_page.scanning_duplicates = false;
    if (!reply.success())
        return set_notice(app, ToastKind::Error, reply_error_text(reply, "Duplicate scan failed"));
    const int64_t groups = report.total_groups;
    if (groups == 0) return set_notice(app, ToastKind::Success, "No similar sounds were found.");
    std::string joined;
    // At most two groups are spelled out, while the number found comes from total_groups. Five
    // groups may read "Found 5 similar groups. 3 similar: a, b, c · 2 similar: d, e". The min also
    // covers a report that holds fewer than two.
    for (size_t i = 0; i < std::min<size_t>(2, report.groups.size()); ++i) {
        const DuplicateGroup& g = report.groups[i];
        std::string names;
        for (const std::string& name : g.names) names += (names.empty() ? "" : ", ") + name;
        if (!joined.empty()) joined += " · ";
        joined += std::to_string(g.count) + " similar: " + names;
    }
    set_notice(app, ToastKind::Info,
               "Found " + std::to_string(groups) + " similar group" + plural(groups) + ". " + joined);
}

void apply_backup_file_import(App& app, const RouterReply& reply,
                              const std::vector<FileImportResult>& results) {
    app.settings_page.importing_archive = false;
    if (!reply.success()) return set_notice(app, ToastKind::Error, reply_error_text(reply, "Import failed"));
    // Results that are neither imported nor skipped show up only in the total. With 10 files, 7
    // imported, 2 skipped and 1 of another status, the text is "Imported 7 of 10 files — 2
    // duplicates skipped."
    int64_t total = int64_t(results.size()), imported = 0, skipped = 0, uncategorised = 0;
    for (const auto& r : results) {
        if (r.status == core::ImportOutcome::Imported) {
            ++imported;
            // Counted among the newly imported files alone; a skipped file does not ask for a
            // category here.
            if (r.category == "Uncategorized") ++uncategorised;
        } else if (r.status == core::ImportOutcome::Skipped) {
            ++skipped;
        }
    }
    std::vector<std::string> parts;
    if (skipped > 0) parts.push_back(std::to_string(skipped) + " duplicate" + plural(skipped) + " skipped");
    if (uncategorised > 0)
        parts.push_back(std::to_string(uncategorised) + " need" + (uncategorised == 1 ? "s" : "") +
                        " a category");
    std::string suffix;
    for (size_t i = 0; i < parts.size(); ++i) suffix += (i == 0 ? " — " : " · ") + parts[i];
    // The request itself succeeded, so an import that added nothing is told as information and not
    // as an error.
    set_notice(app, imported > 0 ? ToastKind::Success : ToastKind::Info,
               "Imported " + std::to_string(imported) + " of " + std::to_string(total) + " file" +
                   plural(total) + suffix + ".");
    if (imported > 0) reload_sounds_and_categories(app);
}

void apply_normalize(App& app, const RouterReply& reply, const NormalizeResult& r) {
    app.settings_page.normalizing = false;
    // The dialog closes before the outcome is tested, so it goes away on failure as well.
    close_confirm_dialog(app);
    if (!reply.success())
        return set_notice(app, ToastKind::Error, reply_error_text(reply, "Normalization failed"));
    std::string text = "Normalized " + std::to_string(r.normalized) + " sound" + plural(r.normalized) + ".";
    // Sounds the tool passed over are counted and named, and those it could
    // not normalise said with the first one's reason, so neither a broken
    // ffmpeg nor rows that point elsewhere read as a library done.
    if (r.skipped > 0) text += skipped_text(r);
    if (r.failed > 0) {
        text.append(" ").append(std::to_string(r.failed)).append(" could not be normalized");
        if (r.error)
            text.append(": ").append(*r.error);
        else
            text += ".";
    }
    // Failures outrank skips: one failed sound makes the notice an error even if the others were
    // normalized, and skips alone lower it to information.
    set_notice(app,
               r.failed > 0    ? ToastKind::Error
               : r.skipped > 0 ? ToastKind::Info
                               : ToastKind::Success,
               text);
}

void apply_export(App& app, const RouterReply& reply, const std::string& path) {
    app.settings_page.exporting = false;
    if (!reply.success()) return set_notice(app, ToastKind::Error, reply_error_text(reply, "Export failed"));
    // Comes after the success test, because a failed export has no file to show.
    reveal_in_file_manager(path);
    set_notice(app, ToastKind::Success, "Library exported to " + path + ".");
}

// The middle step of an archive import. On success the busy flag is left set, since the import
// itself starts now and apply_archive_import clears it; on failure nothing follows, so the flag is
// cleared here.
void apply_archive_checked(App& app, const RouterReply& reply, const replies::ArchiveChecked& checked) {
    if (reply.success()) return import_checked_archive(app, checked.path, checked.mode);
    app.settings_page.importing_archive = false;
    // The fallback text is empty because the words in front already say what failed.
    set_notice(app, ToastKind::Error, "Could not read the archive: " + reply_error_text(reply, ""));
}

void apply_archive_import(App& app, const RouterReply& reply, int64_t n) {
    app.settings_page.importing_archive = false;
    if (!reply.success()) return set_notice(app, ToastKind::Error, reply_error_text(reply, "Import failed"));
    set_notice(app, ToastKind::Success, "Imported " + std::to_string(n) + " sound" + plural(n) + ".");
    reload_sounds_and_categories(app);
    // Collections are asked for too, which the import of single files above does not do.
    api::list_collections(app.backend);
}

}  // namespace

// The record type inside the reply picks the handler. Handlers get the whole reply as well,
// because the status and error text live there and not in the typed record.
bool handle_settings_page_response(App& app, RouterReply& reply) {
    return apply_reply(
        reply, ReplyHandlers{
                   [&](replies::NormalizeLibrary& r) { apply_normalize(app, reply, r.result); },
                   [&](replies::DuplicateScan& r) { apply_duplicate_scan(app, reply, r.report); },
                   [&](replies::LibraryExport& r) { apply_export(app, reply, r.saved_to); },
                   [&](replies::ArchiveChecked& r) { apply_archive_checked(app, reply, r); },
                   [&](replies::ArchiveImport& r) { apply_archive_import(app, reply, r.imported); },
                   [&](replies::BackupFileImport& r) { apply_backup_file_import(app, reply, r.results); },
               });
}

}  // namespace hm::app
