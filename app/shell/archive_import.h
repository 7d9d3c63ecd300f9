// The library-archive upload: a thread of its own that answers like a request
// thread, but unpacks and merges an archive instead of calling the router.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/backend.h"

namespace hm::app {

struct App;

struct ArchiveUpload {
    std::shared_ptr<ReplyChannel> reply_tx;
    ResponseKind kind = ReplyKind::ArchiveImport;
    std::string route;  // "library-import" or "import-file"
    std::string file_name;
    std::string mode;  // "merge" or "replace"; only exactly "replace" replaces
    std::string bytes;
    std::shared_ptr<core::CoreState> core;
    std::shared_ptr<toolkit::UiContext> ui_context;
};

// Runs on the upload's own thread; its result is the reply it posts.
void import_library_archive(ArchiveUpload upload);

// Starts the "library-import" upload of the archive at `path` on a thread of
// its own and returns at once. An archive that cannot be opened for reading
// is refused first, with "Could not read the archive: {}" in the library
// notice, and nothing starts; otherwise `importing_archive` rises and the
// thread starts, also while another upload runs. The thread maps the file
// rather than reading it into memory, so a large archive neither stalls a
// frame nor fills memory; every failure there comes back as a 500 reply. A
// thread that cannot start lowers the flag again and says so in the notice.
void start_library_archive_import(App& app, const std::string& path, const std::string& mode);

// Why the archive at `path` cannot be read (the system's text), or none.
std::optional<std::string> archive_read_error(const std::string& path);

// The status and body the upload answers with (split out for tests).
RouterReply archive_upload_reply(const ArchiveUpload& upload);

}  // namespace hm::app
