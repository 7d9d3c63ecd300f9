// An App on a real library in a temporary data folder, driven by headless
// frames of the whole frame update, with every request it sends recorded.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "app/shell/app.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"
#include "app/toolkit/window.h"
#include "core/db/library.h"

namespace hm::app::testing {

struct SentRequest {
    std::string method, path;
    core::Json body;
    ReplyRecord kind;
};

class AppFrames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "hm-frames-XXXXXX").string();
        root = mkdtemp(t.data());
        setenv("HOLLOWMERE_HOME", root.c_str(), 1);
        auto paths = core::data_paths();
        std::filesystem::create_directories(paths.data_dir);
        std::filesystem::create_directories(paths.library_dir);
        auto db = core::open_library_db(paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        core_state = std::make_shared<core::CoreState>();
        core_state->paths = paths;
        core_state->db = db.value();
        auto ch = std::make_shared<ReplyChannel>();
        app.backend = BackendHandle{ch, ch, core_state, nullptr};
        app.library.list_loading = false;
        set_request_observer([this](const PendingRequest& r) {
            std::lock_guard lock(sent_mutex);
            sent.push_back({r.method, r.path, r.body, r.record});
        });
        toolkit::create_imgui_context();
    }
    void TearDown() override {
        set_request_observer(nullptr);
        while (app.backend.reply_rx->receive_for(0.5)) {
        }
        toolkit::destroy_imgui_context();
        sqlite3_close_v2(core_state->db);
        std::filesystem::remove_all(root);
    }

    // One frame of the whole update with these events (time advances 1/60 s).
    void frame(std::vector<toolkit::RawEvent> events = {}, float w = 1400, float h = 900) {
        toolkit::RawInput in;
        in.time = (time += 1.0 / 60);
        in.focused = true;
        in.events = std::move(events);
        toolkit::run_headless_frame(app, ui, in, w, h);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // A primary click at p: move and press in one frame, release in the next.
    void click(ImVec2 p) {
        using toolkit::RawEvent;
        frame(
            {RawEvent::pointer_moved(p), RawEvent::pointer_button(toolkit::PointerButton::Primary, true, p)});
        frame({RawEvent::pointer_button(toolkit::PointerButton::Primary, false, p)});
        frame();
    }
    void key(toolkit::Key k, toolkit::Modifiers m = {}) {
        frame({toolkit::RawEvent::key_event(k, true, m), toolkit::RawEvent::key_event(k, false, m)});
    }
    std::vector<SentRequest> take_sent() {
        std::lock_guard lock(sent_mutex);
        return std::exchange(sent, {});
    }
    // Applies replies until one of `kind` was applied. The wait for each is a
    // guard against a reply that never comes, not a budget: a request thread
    // on a loaded machine takes what it takes.
    void apply_until(ReplyRecord kind) {
        for (int i = 0; i < 50; ++i) {
            auto r = app.backend.reply_rx->receive_for(300.0);
            ASSERT_TRUE(r.has_value()) << "no reply";
            bool done = r->record.index() == kind.index();
            handle_response(app, std::move(*r));
            if (done) return;
        }
        FAIL() << "reply never came";
    }

    static Sound sound(int64_t id, std::string name = "Door", double duration = 4) {
        Sound s;
        s.id = id;
        s.name = std::move(name);
        s.filepath = "/tmp/none-" + std::to_string(id) + ".mp3";
        s.category = "Foley";
        s.duration = duration;
        return s;
    }

    std::string root;
    std::shared_ptr<core::CoreState> core_state;
    App app;
    toolkit::UiContext ui;
    double time = 1;
    std::mutex sent_mutex;
    std::vector<SentRequest> sent;
};

// The frames' context stands in as the window's current one, so drag strips
// and holes go where the running window's hit test reads them.
class AppFramesAsWindow : public AppFrames {
protected:
    void SetUp() override {
        AppFrames::SetUp();
        toolkit::set_current_context(std::shared_ptr<toolkit::UiContext>(&ui, [](toolkit::UiContext*) {}));
    }
    void TearDown() override {
        toolkit::set_current_context(nullptr);
        AppFrames::TearDown();
    }
};

}  // namespace hm::app::testing
