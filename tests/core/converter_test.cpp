#include "core/converter.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace hm::core;

TEST(NowEpochMs, MatchesWallClock) {
    using namespace std::chrono;
    int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t now = now_epoch_ms();
    int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

static ConvertJob job_with(const std::string& id, const std::string& status) {
    ConvertJob job;
    job.id = id;
    job.status = status;
    return job;
}

TEST(PruneConvertJobs, RemovesOldestFinishedDownToLimit) {
    ConvertJobTable table;
    for (int i = 0; i < 101; ++i)
        table.insert(job_with("j" + std::to_string(i), i < 3 ? "done" : (i == 50 ? "error" : "pending")));
    prune_convert_jobs(table);
    ASSERT_EQ(table.size(), 100u);
    EXPECT_EQ(table.find("j0"), nullptr);
    EXPECT_NE(table.find("j1"), nullptr);
    EXPECT_EQ(table.begin()->id, "j1");
    int i = 1;
    for (const ConvertJob& job : table) EXPECT_EQ(job.id, "j" + std::to_string(i++));

    ConvertJobTable busy;
    for (int j = 0; j < 150; ++j) busy.insert(job_with("b" + std::to_string(j), j % 2 ? "downloading" : "pending"));
    prune_convert_jobs(busy);
    EXPECT_EQ(busy.size(), 150u);
}

TEST(ConvertJobToJson, OptionalKeysOnlyWhenSet) {
    ConvertJob job = job_with("a", "pending");
    job.url = "u";
    job.format = "mp3";
    job.message = "Queued";
    EXPECT_EQ(convert_job_to_json(job).dump(),
              R"({"id":"a","url":"u","format":"mp3","status":"pending","progress":0.0,"message":"Queued"})");
    job.status = "done";
    job.progress = 100;
    job.file_path = "/d/x.mp3";
    job.file_name = "x.mp3";
    EXPECT_EQ(convert_job_to_json(job).dump(),
              R"({"id":"a","url":"u","format":"mp3","status":"done","progress":100.0,"message":"Queued","filePath":"/d/x.mp3","fileName":"x.mp3"})");
}
