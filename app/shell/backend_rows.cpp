// GET /api/sounds for the bridge: the core reads the rows into records, and
// the reply carries them beside a body without its "sounds" array.
#include <exception>

#include "app/shell/backend.h"
#include "core/library.h"

namespace hm::app {

RouterReply sound_list_reply(const std::shared_ptr<core::CoreState>& core, const ResponseKind& kind,
                             const std::map<std::string, std::string>& query) {
    RouterReply reply;
    reply.kind = kind;
    try {
        auto records = core::list_sound_records(*core, query);
        if (!records.ok()) {
            core::ApiResponse failed = core::sound_list_failure();
            reply.status = failed.status;
            reply.body = std::move(failed.body);
            return reply;
        }
        reply.status = 200;
        reply.body = core::Json{{"total", records->total}};
        reply.decoded_sounds = std::make_shared<std::vector<Sound>>(std::move(records->sounds));
    } catch (const std::exception& e) {
        core::ApiResponse failed = core::error_response_owned(500, e.what());
        reply.status = failed.status;
        reply.body = std::move(failed.body);
        reply.decoded_sounds.reset();
    }
    return reply;
}

}  // namespace hm::app
