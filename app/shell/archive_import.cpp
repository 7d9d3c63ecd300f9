#include "app/shell/archive_import.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "app/shell/app.h"
#include "app/toolkit/context.h"
#include "core/js.h"
#include "core/file_import.h"
#include "core/library_archive.h"

namespace hm::app {

RouterReply archive_upload_reply(const ArchiveUpload& upload) {
    RouterReply reply;
    reply.kind = upload.kind;
    if (upload.route == "import-file") {
        reply.status = 200;
        reply.body = core::file_import_result_to_json(core::import_local_file(*upload.core, upload.bytes, upload.file_name));
    } else if (upload.route == "library-import") {
        auto result = core::import_archive_bytes(upload.core, upload.bytes, upload.mode);
        if (result) {
            reply.status = 200;
            reply.body = std::move(result.value());
        } else {
            auto error = core::error_response_owned(500, result.error());
            reply.status = error.status;
            reply.body = std::move(error.body);
        }
    } else {
        auto error = core::error_response(404, "Not found");
        reply.status = error.status;
        reply.body = std::move(error.body);
    }
    return reply;
}

void import_library_archive(ArchiveUpload upload) {
    RouterReply reply = archive_upload_reply(upload);
    if (upload.reply_tx) upload.reply_tx->send(std::move(reply));
    if (upload.ui_context) upload.ui_context->request_repaint();
}

namespace {

RouterReply failure_reply(ResponseKind kind, const std::string& text) {
    RouterReply reply;
    reply.kind = kind;
    auto error = core::error_response_owned(500, text);
    reply.status = error.status;
    reply.body = std::move(error.body);
    return reply;
}

}  // namespace

std::optional<std::string> archive_read_error(const std::string& path) {
    // Non-blocking, so a FIFO in the archive's place cannot hold the frame.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return core::valid_utf8(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0) error = core::valid_utf8(std::strerror(errno));
    else if (S_ISDIR(st.st_mode)) error = core::valid_utf8(std::strerror(EISDIR));
    else if (!S_ISREG(st.st_mode)) error = std::string("not a file");
    ::close(fd);
    return error;
}

void start_library_archive_import(App& app, const std::string& path, const std::string& mode) {
    // Whether the archive can be read is known before anything starts; the
    // bytes themselves are read by the thread, so a large archive does not
    // hold up a frame. A second start while one runs is a thread of its
    // own: the library refuses a second archive import at once, and that
    // answer comes back as the reply like any other.
    if (auto unreadable = archive_read_error(path)) {
        app.library_tools_notice = Toast{ToastKind::Error, "Could not read the archive: " + *unreadable};
        return;
    }
    app.importing_archive = true;
    ArchiveUpload upload;
    upload.reply_tx = app.backend.reply_tx;
    upload.kind = ReplyKind::ArchiveImport;
    upload.route = "library-import";
    upload.file_name = core::valid_utf8(core::path_basename(path));
    upload.mode = mode;
    upload.core = app.backend.core;
    upload.ui_context = app.backend.ui_context;
    try {
        std::thread([upload = std::move(upload), path]() mutable {
            // The archive is copied, not read into memory; whatever goes
            // wrong on this thread comes back as a reply.
            RouterReply reply;
            try {
                auto result = core::import_archive_file(upload.core, path, upload.mode);
                if (result) {
                    reply.kind = upload.kind;
                    reply.status = 200;
                    reply.body = std::move(result.value());
                } else {
                    reply = failure_reply(upload.kind, result.error());
                }
            } catch (const std::exception& e) {
                reply = failure_reply(upload.kind, core::valid_utf8(e.what()));
            } catch (...) {
                reply = failure_reply(upload.kind, "Import failed");
            }
            if (upload.reply_tx) upload.reply_tx->send(std::move(reply));
            if (upload.ui_context) upload.ui_context->request_repaint();
        }).detach();
    } catch (const std::exception& e) {
        app.importing_archive = false;
        app.library_tools_notice = Toast{ToastKind::Error, "Could not start the archive import: " + core::valid_utf8(e.what())};
    }
}

}  // namespace hm::app
