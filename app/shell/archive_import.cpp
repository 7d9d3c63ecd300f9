#include "app/shell/archive_import.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

static bool read_whole_file(const std::string& path, std::string& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = core::valid_utf8(std::strerror(errno));
        return false;
    }
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = core::valid_utf8(std::strerror(errno));
            ::close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

void import_library_archive(ArchiveUpload upload) {
    RouterReply reply = archive_upload_reply(upload);
    if (upload.reply_tx) upload.reply_tx->send(std::move(reply));
    if (upload.ui_context) upload.ui_context->request_repaint();
}

void start_library_archive_import(App& app, const std::string& path, const std::string& mode) {
    app.importing_archive = true;
    ArchiveUpload upload;
    upload.reply_tx = app.backend.reply_tx;
    upload.kind = ReplyKind::ArchiveImport;
    upload.route = "library-import";
    upload.file_name = core::valid_utf8(core::path_basename(path));
    upload.mode = mode;
    upload.core = app.backend.core;
    upload.ui_context = app.backend.ui_context;
    std::thread([upload = std::move(upload), path]() mutable {
        std::string bytes;
        std::string read_error;
        if (!read_whole_file(path, bytes, read_error)) {
            RouterReply reply;
            reply.kind = upload.kind;
            auto error = core::error_response_owned(500, "Could not read the archive: " + read_error);
            reply.status = error.status;
            reply.body = std::move(error.body);
            if (upload.reply_tx) upload.reply_tx->send(std::move(reply));
            if (upload.ui_context) upload.ui_context->request_repaint();
            return;
        }
        upload.bytes = std::move(bytes);
        import_library_archive(std::move(upload));
    }).detach();
}


}  // namespace hm::app
