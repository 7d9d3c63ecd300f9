// The sound list's bridge: for GET /api/sounds the core reads the rows
// straight into records, and the reply carries them beside a body without
// its "sounds" array; a list the App let go is kept for the next to reuse.
#include <exception>
#include <mutex>
#include <utility>

#include "app/shell/request_pool.h"
#include "core/db/library.h"

namespace hm::app {

namespace {

struct SoundListBin {
    std::mutex mutex;
    std::vector<Sound> held;
};

SoundListBin& sound_list_bin() {
    static SoundListBin* bin = new SoundListBin;  // lives until the process ends, like the pool
    return *bin;
}

}  // namespace

void recycle_sound_list(std::vector<Sound> sounds) {
    if (sounds.empty()) return;
    SoundListBin& bin = sound_list_bin();
    {
        std::lock_guard lock(bin.mutex);
        if (bin.held.size() < sounds.size()) std::swap(bin.held, sounds);
    }
    if (!sounds.empty()) release_in_background(std::move(sounds));
}

std::vector<Sound> take_recycled_sound_list() {
    SoundListBin& bin = sound_list_bin();
    std::lock_guard lock(bin.mutex);
    return std::exchange(bin.held, {});
}

RouterReply sound_list_reply(const std::shared_ptr<core::CoreState>& core, replies::SoundList asked,
                             const std::map<std::string, std::string>& query) {
    RouterReply reply;
    reply.record = std::move(asked);
    auto& list = reply.as<replies::SoundList>();
    try {
        auto records = core::list_sound_records(*core, query, take_recycled_sound_list());
        if (!records.ok()) {
            core::ApiResponse failed = core::sound_list_failure();
            reply.status = failed.status;
            reply.body = std::move(failed.body);
            return reply;
        }
        recycle_sound_list(std::move(records->unused));
        reply.status = 200;
        reply.body = core::Json{{"total", records->total}};
        list.sounds = std::move(records->sounds);
        list.total = records->total;
    } catch (const std::exception& e) {
        core::ApiResponse failed = core::error_response_owned(500, e.what());
        reply.status = failed.status;
        reply.body = std::move(failed.body);
        list.sounds.clear();
    }
    return reply;
}

}  // namespace hm::app
