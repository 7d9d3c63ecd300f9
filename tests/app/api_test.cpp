// The window's client of the core: the rules its link and job routes share,
// and the request pool its requests run on.
#include "app/shell/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace hm::app;

TEST(SplitLinks, EveryLineEndSeparatesAndWhiteSpaceIsTrimmed) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V links;
    } cases[] = {
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"  https://a \n\n\t\r\nhttps://b  \n", {"https://a", "https://b"}},
        {"  a \r\n\n\t\r\nb", {"a", "b"}},
        {"\xC2\xA0"
         "a\xC2\xA0\r\n",
         {"a"}},  // no-break spaces
        {"\xE3\x80\x80"
         "b\xE2\x80\x83",
         {"b"}},           // ideographic and em spaces
        {"a b", {"a b"}},  // inside a line nothing changes
        {" \n\t\n", {}},
        {"\n \n", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(api::split_links(c.text), c.links) << c.text;
}

namespace {
struct Job {
    std::string id;
    hm::core::JobStatus status;
};
}  // namespace

TEST(JobsDue, AtMostOneRequestPerJobEveryHalfSecond) {
    using hm::core::JobStatus;
    const std::vector<Job> jobs = {{"a", JobStatus::Pending},     {"b", JobStatus::Downloading},
                                   {"c", JobStatus::Done},        {"d", JobStatus::Error},
                                   {"tmp-1", JobStatus::Pending}, {"e", JobStatus::FetchingMetadata},
                                   {"f", JobStatus::Converting}};
    std::map<std::string, double> polled = {{"b", 9.8}, {"e", 9.5}, {"f", 9.0}};
    std::set<std::string> in_flight = {"f"};
    using V = std::vector<std::string>;
    struct Step {
        double now;
        V due;
    } steps[] = {
        {10.0, {"a", "e"}},       // b asked 0.2 s ago, f still in flight, c and d finished, tmp- is local
        {10.3, {"a", "b", "e"}},  // half a second since b
        {0.4, {}},                // nothing is asked before half a second of the clock
    };
    for (const Step& s : steps)
        EXPECT_EQ(api::jobs_due(jobs, polled, in_flight, s.now, "tmp-"), s.due) << s.now;
    in_flight.clear();
    EXPECT_EQ(api::jobs_due(jobs, polled, in_flight, 10.0, "tmp-"), (V{"a", "e", "f"}));
}

namespace {

// Waits for a future with a generous guard (never a measure of speed).
template <typename T>
bool arrives(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

}  // namespace

TEST(RequestPool, RunsOnAFewWorkersAndTheToolsNeverTakeThemAll) {
    RequestPool& pool = request_pool();

    // Many requests, a fixed set of threads.
    std::mutex m;
    std::set<std::thread::id> threads;
    std::atomic<int> ran{0};
    std::promise<void> all_ran;
    constexpr int kTasks = 64;
    for (int i = 0; i < kTasks; ++i)
        pool.post(RequestLane::Any, [&] {
            {
                std::lock_guard lock(m);
                threads.insert(std::this_thread::get_id());
            }
            if (++ran == kTasks) all_ran.set_value();
        });
    auto done = all_ran.get_future();
    ASSERT_TRUE(arrives(done));
    EXPECT_LE(threads.size(), RequestPool::kWorkers);

    // Two long tools hold their lane; a third waits for them, a quick request does not.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> first_started, second_started, quick_ran, third_ran;
    std::atomic<bool> third_started{false};
    pool.post(RequestLane::Tools, [&, released] {
        first_started.set_value();
        released.wait();
    });
    pool.post(RequestLane::Tools, [&, released] {
        second_started.set_value();
        released.wait();
    });
    pool.post(RequestLane::Tools, [&] {
        third_started = true;
        third_ran.set_value();
    });
    pool.post(RequestLane::Any, [&] { quick_ran.set_value(); });
    auto f1 = first_started.get_future(), f2 = second_started.get_future(), q = quick_ran.get_future();
    ASSERT_TRUE(arrives(f1));
    ASSERT_TRUE(arrives(f2));
    ASSERT_TRUE(arrives(q));
    EXPECT_FALSE(third_started);
    release.set_value();
    auto f3 = third_ran.get_future();
    ASSERT_TRUE(arrives(f3));
}

TEST(RequestPool, ALaneOfOneRunsInOrderOneAtATime) {
    RequestPool& pool = request_pool();
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    std::promise<void> last;
    for (int i = 0; i < 20; ++i)
        pool.post(RequestLane::Settings, [&, i] {
            int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::yield();
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            --running;
            if (i == 19) last.set_value();
        });
    auto f = last.get_future();
    ASSERT_TRUE(arrives(f));
    EXPECT_EQ(most.load(), 1);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(RequestPool, StopRunsWhatIsQueuedAndALaterRequestStartsAgain) {
    RequestPool& pool = request_pool();
    std::atomic<int> ran{0};
    for (int i = 0; i < 12; ++i) pool.post(RequestLane::SoundList, [&] { ++ran; });
    pool.stop(60);
    EXPECT_EQ(ran.load(), 12);
    std::promise<void> again;
    pool.post(RequestLane::Any, [&] { again.set_value(); });
    auto f = again.get_future();
    EXPECT_TRUE(arrives(f));
}

// Closing the window does not wait for a library tool: a running one is let
// go (the process ends, and its program with it), one not yet started never
// starts, and the quick work queued behind them, a settings save among it,
// still runs.
TEST(RequestPool, StopRunsTheQuickWorkAndLetsTheToolsGo) {
    RequestPool& pool = request_pool();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> tool_started;
    std::atomic<bool> queued_tool_ran{false};
    std::atomic<int> quick_ran{0};
    pool.post(RequestLane::Tools, [&, released] {
        tool_started.set_value();
        released.wait();
    });
    pool.post(RequestLane::Tools, [released] { released.wait(); });
    pool.post(RequestLane::Tools, [&] { queued_tool_ran = true; });
    auto started = tool_started.get_future();
    ASSERT_TRUE(arrives(started));
    pool.post(RequestLane::Settings, [&] { ++quick_ran; });
    pool.post(RequestLane::Any, [&] { ++quick_ran; });
    auto stopped = std::async(std::launch::async, [&] { pool.stop(600); });
    const bool returned = arrives(stopped);
    EXPECT_TRUE(returned) << "the end waited for the running tools";
    EXPECT_EQ(quick_ran.load(), 2);
    release.set_value();
    if (!returned) stopped.wait();
    EXPECT_FALSE(queued_tool_ran.load());
}

// The window writes no route's path: the client names each route by its id
// in the core's one list of routes, so a path written by hand anywhere in
// app/ (a page going around the client, or the client itself) is a second
// copy of it.
TEST(RequestClient, NoPathOfARouteIsWrittenInTheWindow) {
    namespace fs = std::filesystem;
    const fs::path app_dir = fs::path(HM_SOURCE_DIR) / "app";
    size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(app_dir)) {
        const fs::path& p = entry.path();
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
        const std::string rel = fs::relative(p, app_dir).generic_string();
        ++read;
        std::ifstream in(p);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            EXPECT_EQ(line.find("\"/api/"), std::string::npos) << rel << ":" << n << ": " << line;
    }
    EXPECT_GT(read, 50u);
}
