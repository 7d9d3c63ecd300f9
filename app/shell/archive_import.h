// The library-archive upload: a thread of its own that answers like a request
// thread, but unpacks and merges an archive instead of calling the router.
#pragma once

#include <memory>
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
// its own and returns at once; does nothing while one is running
// (`importing_archive`). The thread copies the file into the unpack folder,
// so a large archive neither stalls a frame nor fills memory; every failure
// there, a read failure included, comes back as a 500 reply. A thread that
// cannot start lowers the flag again and says so in the library notice.
void start_library_archive_import(App& app, const std::string& path, const std::string& mode);

// The status and body the upload answers with (split out for tests).
RouterReply archive_upload_reply(const ArchiveUpload& upload);

}  // namespace hm::app
