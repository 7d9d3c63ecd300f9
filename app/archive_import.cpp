/*
 * Runs an upload through one of two imports, chosen by its route string, and packs the outcome as
 * a status and body in a RouterReply. A failed archive import becomes a 500 and an unknown route a
 * 404. The reply then goes to the upload's sender, if it has one.
 */
#include "app/archive_import.h"

#include "app/toolkit/context.h"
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
    // Sent before the repaint is asked for, so that a frame drawn because of it can find the
    // reply.
    if (upload.reply_tx) upload.reply_tx->send(std::move(reply));
    if (upload.ui_context) upload.ui_context->request_repaint();
}

}  // namespace hm::app
