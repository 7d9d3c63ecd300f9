/*
 * Tests the conversion service from the bottom up: text helpers first, then name reservation and
 * progress parsing on a job table filled by hand, then whole jobs sent through dispatch_api. A
 * whole job goes from a POST into the queue, then to a worker that runs yt-dlp or ffmpeg, while
 * the test polls the status route until the job shows the state it wants. yt-dlp is played by a
 * shell script that logs its arguments and can wait on gate files; ffmpeg and ffprobe are real.
 * The queue, the job table, the running count and the reserved names are shared with the workers,
 * so the tests touch them under converter_mutex. Setting the running count to 3 by hand fills
 * every slot, which holds new requests in the queue until the test has looked at them.
 */
#include "core/convert/converter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/api/router.h"
#include "core/base/safety.h"
#include "core/db/library.h"
#include "core/media/tools.h"
#include "tests/core/core_fixture.h"

using namespace hm::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using hm::core::testing::read_file;
using hm::core::testing::write_file;

// Polls from the test's own thread and says whether the condition came true within the limit. The
// predicate runs many times, so it must bear being repeated and must release any lock it takes
// before it returns, or the workers it waits for could not go on.
template <typename F>
bool wait_for(F&& predicate, std::chrono::milliseconds limit = 20000ms) {
    // A steady clock, so a change of the system time during a test neither cuts the wait short nor
    // stretches it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the deadline: on a busy machine the last sleep can overrun it, and the
    // condition may have come true meanwhile. It also means that a limit of zero still tests the
    // predicate once.
    return predicate();
}

// A data folder whose path holds a "%", so every link test also shows that
// yt-dlp's template syntax never sees the folder's own name.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs against
        // a library that did not open.
        ASSERT_NE(state_->db, nullptr);
        src_ = root_ + "/src";
        fs::create_directories(src_);
        // Records the seconds of each pause between download attempts, so that a test can compare
        // the whole series. A download runs on a worker's thread, hence the lock. The hook
        // captures this, so it must be gone before the fixture is.
        set_download_retry_pause([this](int s) {
            std::lock_guard<std::mutex> lock(pause_mutex_);
            pauses_.push_back(s);
        });
    }

    void TearDown() override {
        // Workers hold the state; wait for every one of them to let go.
        EXPECT_TRUE(wait_for([&] { return state_.use_count() == 1; }));
        // Dropped after the wait above, because a worker still at work could call either hook, and
        // before the fixture's members, which the pause hook uses, are destroyed.
        set_convert_worker_starter(nullptr);
        set_download_retry_pause(nullptr);
    }

    // Calls the router in the same process, with the path already split into its segments and an
    // empty query.
    ApiResponse api(const std::string& method, std::vector<std::string> segments,
                    const Json& body = nullptr) {
        auto r = dispatch_api(state_, method, segments, {}, body);
        // A dispatch that fails outright becomes a 500 with the error as its body, so a test's
        // check of the status reports it instead of reading a value that is not there.
        if (!r.ok()) return error_response_owned(500, r.error());
        return r.value();
    }

    // For an unknown id the body is the route's error object, which has no "status" key; the
    // helpers below read that as an empty status.
    Json status(const std::string& id) { return api("GET", {"convert", "status", id}).body; }

    // Counts both end states as finished. An id the table does not know reads as unfinished, so
    // waiting on one runs into the time limit.
    bool all_finished(const Json& ids) {
        for (const Json& id : ids) {
            std::string s = status(id.get<std::string>()).value("status", "");
            if (s != "done" && s != "error") return false;
        }
        return true;
    }

    // Returns on success and on failure alike, so the caller must check which it got. On a timeout
    // it records a failure that names the id, then returns the job as it stands, and the test goes
    // on.
    Json wait_done(const std::string& id) {
        EXPECT_TRUE(wait_for([&] {
            std::string s = status(id).value("status", "");
            return s == "done" || s == "error";
        })) << id;
        return status(id);
    }

    // A job's end state and the return of its slot are two separate moments. Tests that need the
    // slots free, or the worker's last steps over, wait for this to reach 0 as well as for the job
    // to finish.
    unsigned running() {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        return state_->converter.running;
    }

    // The stand-in yt-dlp: a shell script where resolve_tool looks first.
    // The prelude finds the -o value (undoing yt-dlp's "%%"), the output
    // folder and the link, and logs the arguments one per line.
    // Its downloads are copies of real media in $FIX (a.mp3, a.m4a, v.mp4),
    // since only media is ever saved.
    void fake_ytdlp(const std::string& body) {
        // The script must be in place before a job is submitted, since a worker may look for the
        // tool at once.
        std::string path = ytdlp_bundle_path(state_->paths.tools_dir);
        fs::create_directories(fs::path(path).parent_path());
        make_fixtures();
        // The script takes the last argument as the link, so it relies on the command ending with
        // it. The folder comes from the -o value: "/d/50%%/w/output.%(ext)s" becomes "/d/50%/w".
        // The id is what follows the last "v=" in the link, so "watch?v=j1" gives "j1"; a link
        // without "v=" stays whole, slashes included, and a body that uses $id in a file name
        // needs a link that has one. The paths stand in single quotes, which keeps the "%" and any
        // spaces literal.
        std::string script =
            "#!/bin/sh\n"
            "FIX='" +
            fixtures() +
            "'\n"
            "LOG='" +
            root_ +
            "/args.log'\n"
            "GATES='" +
            root_ +
            "/gates'\n"
            "out=''; prev=''; url=''\n"
            "for a in \"$@\"; do\n"
            "  if [ \"$prev\" = '-o' ]; then out=\"$a\"; fi\n"
            "  prev=\"$a\"; url=\"$a\"\n"
            "done\n"
            "dir=$(printf '%s' \"$out\" | sed 's|/output\\.%(ext)s$||; s|%%|%|g')\n"
            "{ echo '--call--'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$LOG\"\n"
            "id=${url##*v=}\n" +
            body + "\n";
        write_file(path, script);
        ::chmod(path.c_str(), 0755);
        // The folder must exist before a gate is written into it, and before a body writes to
        // "$GATES/../events.log", since ".." can be resolved only through a folder that is there.
        fs::create_directories(root_ + "/gates");
    }

    std::string fixtures() const { return root_ + "/fixtures"; }
    std::string fixture(const std::string& name) const { return read_file(fixtures() + "/" + name); }
    void make_fixtures() {
        // v.mp4 is made last, so finding it means the two calls before it have been made as well,
        // and later calls cost nothing.
        if (fs::exists(fixtures() + "/v.mp4")) return;
        fs::create_directories(fixtures());
        make_media({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=500:duration=0.3",
                    fixtures() + "/a.mp3"});
        make_media({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=600:duration=0.3",
                    fixtures() + "/a.m4a"});
        make_media({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3",
                    "-pix_fmt", "yuv420p", fixtures() + "/v.mp4"});
    }

    std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(read_file(root_ + "/args.log"));
        std::string line;
        while (std::getline(in, line)) {
            if (line == "--call--")
                out.emplace_back();
            else if (!out.empty())
                out.back().push_back(line);
        }
        return out;
    }

    // An empty file is enough, as the script tests for its existence only. An opened gate stays
    // open, so a job that reaches it later passes straight through.
    void open_gate(const std::string& name) { write_file(root_ + "/gates/" + name, ""); }

    // Returns a copy made under the lock, so the caller can compare it at leisure while a worker
    // adds to the original.
    std::vector<int> pauses() {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        return pauses_;
    }

    // ffmpeg makes the audio fixtures.
    void make_media(const std::vector<std::string>& args) {
        auto r = run_checked(resolve_tool("ffmpeg", state_->paths.tools_dir), args, std::nullopt, false);
        // ASSERT ends this helper, not the test that called it. When media is missing the test
        // goes on, so the first failure it reports is the one to read.
        ASSERT_TRUE(r.ok()) << r.error();
    }

    // Declared before root_ and state_, which are initialised from it, and so also destroyed after
    // them.
    hm::core::testing::TempLibrary library_{
        {.tag = "hm-conv-%", .as_home = true, .folders = {&DataPaths::downloads_dir, &DataPaths::tools_dir}}};
    std::string root_ = library_.root.native();
    // A reference and not a copy: the fixture must not add an owner, because TearDown takes a use
    // count of 1 to mean that the library alone still holds the state.
    std::shared_ptr<CoreState>& state_ = library_.core;
    std::string src_;
    std::mutex pause_mutex_;
    std::vector<int> pauses_;
};

// Returns a null value when ffprobe fails, so callers check that they got an object before they
// index it. ffprobe writes rates and durations as strings, hence "48000" in quotes and the stod on
// the duration in the checks.
Json probe(const std::string& tools_dir, const std::string& path) {
    auto r = run_checked(resolve_tool("ffprobe", tools_dir),
                         {"-v", "error", "-show_entries",
                          "stream=codec_name,sample_rate,bit_rate:format=duration", "-of", "json", path},
                         std::nullopt, false);
    if (!r.ok()) return Json();
    return parse_json(std::string(r->stdout.begin(), r->stdout.end()));
}

}  // namespace

// ---------------------------------------------------------------- small pieces

TEST(NowEpochMs, MatchesWallClock) {
    using namespace std::chrono;
    // The clock is read on both sides of the call, so the result needs no tolerance. All three
    // values are cut to whole milliseconds and may be equal, which is why the comparisons are not
    // strict.
    int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t now = now_epoch_ms();
    int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// The fraction takes the fewest digits out of 3, 6 or 9 that lose nothing: 500000000 ns gives
// ".500", 123456000 gives ".123456" and a single nanosecond needs all nine. Zero gives no fraction
// and no point.
TEST(FormatRfc3339, FractionOnlyWhenNotZeroAndFewestDigits) {
    EXPECT_EQ(format_rfc3339_utc(0, 0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339_utc(1700000000, 500000000), "2023-11-14T22:13:20.500+00:00");
    EXPECT_EQ(format_rfc3339_utc(1700000000, 123456000), "2023-11-14T22:13:20.123456+00:00");
    EXPECT_EQ(format_rfc3339_utc(1700000000, 1), "2023-11-14T22:13:20.000000001+00:00");
}

TEST(NewUuidV4, VersionAndVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        // The groups have 8, 4, 4, 4 and 12 digits with a dash between them, so index 14 starts
        // the third group, which holds the version, and index 19 starts the fourth. The variant's
        // top bits are binary 10, which leaves 8, 9, a or b as that digit.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// A job with nothing but its id and status set; tests that check other fields fill them in
// afterwards. The status must be a text that read_job_status knows, because its result is
// unwrapped without a check.
static ConvertJob job_with(const std::string& id, const std::string& status) {
    ConvertJob job;
    job.id = id;
    job.status = read_job_status(status).value();
    return job;
}

// `prefix` then `n`, appended: GCC 12 at -O3 takes the inlined copy of
// `prefix + std::to_string(n)` for one of unbounded size.
static std::string numbered(const char* prefix, int n) {
    std::string id = prefix;
    id += std::to_string(n);
    return id;
}

TEST(PruneConvertJobs, RemovesOldestFinishedDownToLimit) {
    ConvertJobTable table;
    // 101 jobs, one over the limit. j0, j1, j2 and j50 are finished, but one removal is enough, so
    // j0 alone goes and j1 to j100 stay in their order.
    for (int i = 0; i < 101; ++i)
        table.insert(job_with(numbered("j", i), i < 3 ? "done" : (i == 50 ? "error" : "pending")));
    prune_convert_jobs(table);
    ASSERT_EQ(table.size(), 100u);
    int i = 1;
    for (const ConvertJob& job : table) EXPECT_EQ(job.id, "j" + std::to_string(i++));

    // Pending and downloading jobs are not removed to meet the limit: with none finished, the
    // table stays at 150.
    ConvertJobTable busy;
    for (int j = 0; j < 150; ++j) busy.insert(job_with(numbered("b", j), j % 2 ? "downloading" : "pending"));
    prune_convert_jobs(busy);
    EXPECT_EQ(busy.size(), 150u);
}

TEST(ConvertJobToJson, OptionalKeysOnlyWhenSet) {
    ConvertJob job = job_with("a", "pending");
    job.url = "u";
    job.format = "mp3";
    job.message = "Queued";
    // The keys are collected in the order they are written and compared as a list, so a change of
    // order fails here as well as an added or missing key.
    Json plain = convert_job_to_json(job);
    std::vector<std::string> keys;
    for (auto& [k, v] : plain.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "format", "status", "progress", "message"}));
    job.status = hm::core::JobStatus::Error;
    job.error = "bad";
    job.message = "bad";
    keys.clear();
    Json failed = convert_job_to_json(job);
    for (auto& [k, v] : failed.items()) keys.push_back(k);
    // An error adds one key after the six that every job shows here, and it comes last.
    EXPECT_EQ(keys.back(), "error");
    EXPECT_EQ(keys.size(), 7u);
}

TEST(ConvertFailureText, StripsTrimsKeepsTailAndExplains) {
    // The terminal's colour codes go, and so do the trailing spaces and the line break.
    EXPECT_EQ(convert_failure_text("\x1b[0;31mERROR:\x1b[0m broken  \n", ""), "ERROR: broken");

    // At 5000 characters the text is 1000 over what is kept. The cut is made at the front, because
    // the end of a tool's output is where the reason for the failure tends to be: all the a's go
    // and all the b's stay.
    std::string five_thousand(1000, 'a');
    five_thousand += std::string(4000, 'b');
    EXPECT_EQ(convert_failure_text(five_thousand, ""), std::string(4000, 'b'));

    // 3999 units plus one character above U+FFFF is 4001 units: the first
    // character goes.
    std::string astral = "x" + std::string(3998, 'y') + "\xF0\xA0\x80\x80";
    EXPECT_EQ(convert_failure_text(astral, ""), std::string(3998, 'y') + "\xF0\xA0\x80\x80");

    // The notice is put in front and the tool's own text follows after a blank line, so the
    // details are not lost.
    std::string tiktok = "[TikTok] 123: Downloading webpage\nERROR: got a challenge page";
    std::string text = convert_failure_text(tiktok, "");
    EXPECT_EQ(text.rfind("TikTok is temporarily blocking downloads.", 0), 0u) << text;
    EXPECT_NE(text.find("\n\n[TikTok] 123"), std::string::npos);

    // The explanation names the site it finds in the text: "[youtube]" here gives YouTube, and
    // "[TikTok]" below gives TikTok in the same sentence.
    std::string login = "ERROR: [youtube] abc: Sign in to confirm your age";
    std::string explained = convert_failure_text(login, "");
    EXPECT_EQ(explained.rfind("YouTube only shows this to signed-in viewers.", 0), 0u) << explained;
    // A sign-in explanation wins over the TikTok notice.
    std::string both = convert_failure_text("[TikTok] x: challenge; login required", "");
    EXPECT_EQ(both.rfind("TikTok only shows this", 0), 0u) << both;
}

TEST(SafeTitleStem, CleansAndCountsScalarValues) {
    // Unwanted signs are dropped, not replaced by a space, so "My:Song?" closes up to "MySong".
    // Runs of dots and of blanks shrink to one: "Rock @ #1" first leaves two blanks side by side,
    // then "Rock 1". When nothing is left the stem is "media", so a file name is never built on an
    // empty one.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"My:Song?", "MySong"},       {"", "media"},           {"@#?", "media"},
        {"  a...b \t  c  ", "a.b c"}, {"Rock @ #1", "Rock 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_title_stem(c.in), c.want) << c.in;
    // 151 characters above U+FFFF: 150 are kept (300 UTF-16 units).
    std::string wide;
    // The limit of 150 counts whole characters: 150 of these take 600 bytes. Had it counted UTF-16
    // units, 75 of them would be left.
    for (int i = 0; i < 151; ++i) wide += "\xF0\xA0\x80\x80";
    EXPECT_EQ(safe_title_stem(wide), wide.substr(0, 150 * 4));
}

TEST(IsSupportedLink, ParsesTheHostOnly) {
    // The name is looked for within the host, which is how "m." and "vm." pass. The link has to be
    // parsed for that, since a search of its whole text would also accept a name in the path, the
    // query or the user info. Blanks around the link and capitals in it do not matter, but a
    // scheme does.
    struct Case {
        const char* link;
        bool want;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc", true},
        {"  https://youtu.be/abc  ", true},
        {"https://m.youtube.com/watch?v=abc", true},
        {"https://vm.tiktok.com/ZMabc/", true},
        {"https://www.instagram.com/reel/abc/", true},
        {"HTTPS://WWW.YOUTUBE.COM/watch?v=abc", true},
        {"https://notyoutube.community.youtube.com.example.org/", true},  // contains a name: passes
        {"youtube.com/watch?v=abc", false},                               // no scheme
        {"www.youtube.com", false},
        {"https://example.com/youtube.com", false},            // the name only in the path
        {"https://youtube.com@example.com/", false},           // the name only in the user info
        {"https://example.com/?u=https://youtu.be/x", false},  // the name only in the query
        {"mailto:someone@youtube.com", false},                 // no host
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_supported_link(c.link), c.want) << c.link;
}

// ---------------------------------------------------------------- output names

TEST_F(ConverterTest, ReserveOutputPathSkipsTakenAndReservedNames) {
    const std::string dl = state_->paths.downloads_dir;
    write_file(dl + "/Rain.wav", "x");
    // An unfinished download under the wanted name counts as taken, so "Song" moves on to "Song
    // (1)" although Song.mp3 itself does not exist.
    write_file(dl + "/Song.mp3.part", "x");
    // The name comes back without its extension and the path with it; callers that show a file
    // name have to join the two.
    ReservedOutput a = reserve_output_path(*state_, "Rain", "wav");
    EXPECT_EQ(a.name, "Rain (1)");
    EXPECT_EQ(a.path, dl + "/Rain (1).wav");
    ReservedOutput b = reserve_output_path(*state_, "Rain", "wav");  // (1) is reserved, not yet on disk
    EXPECT_EQ(b.name, "Rain (2)");
    EXPECT_EQ(reserve_output_path(*state_, "Song", "mp3").name, "Song (1)");
    EXPECT_EQ(reserve_output_path(*state_, "My:Song?", "m4a").name, "MySong");
    std::lock_guard<std::mutex> lock(state_->converter_mutex);
    // Four calls have left four reservations. A reservation lasts until the job that made it ends,
    // and no job runs here.
    EXPECT_EQ(state_->converter.reserved_outputs.size(), 4u);
}

// ---------------------------------------------------------------- progress

TEST_F(ConverterTest, ProgressCallbacksOnlyGrow) {
    {
        // The jobs go straight into the table, so the progress callbacks can be called by hand
        // with no worker or tool behind them. L is an mp3 link, V an mp4 link and F a file
        // conversion; L and F start at the 5 from which both scales are reckoned.
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        ConvertJob link = job_with("L", "downloading");
        link.format = "mp3";
        link.progress = 5;
        state_->converter.jobs.insert(link);
        ConvertJob video = job_with("V", "downloading");
        video.format = "mp4";
        state_->converter.jobs.insert(video);
        ConvertJob file = job_with("F", "converting");
        file.progress = 5;
        state_->converter.jobs.insert(file);
    }
    // Returns a copy and lets go of the lock before the caller's next step. The id must be in the
    // table, as the result of find is dereferenced at once.
    auto job = [&](const std::string& id) {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        return *state_->converter.jobs.find(id);
    };

    // One chunk of output can hold several lines and either kind of line end. The second line has
    // no percentage and must leave what the first one set.
    on_download_progress_line("L", *state_,
                              "[download]  42.5% of 3.00MiB at 1MiB/s\r\n[download] no percent here\n");
    // A download's 0 to 100% is spread over 5 to 89 of the job: 42.5% gives 5 + 0.84 * 42.5 =
    // 40.7, and 100% gives 89.
    EXPECT_DOUBLE_EQ(job("L").progress, 5 + 0.84 * 42.5);
    EXPECT_EQ(job("L").message, "Downloading... 42.5%");
    on_download_progress_line("L", *state_, "[download] 100% of 3.00MiB");
    EXPECT_DOUBLE_EQ(job("L").progress, 89);
    EXPECT_EQ(job("L").message, "Downloading... 100%");
    // Video and sound can arrive as two downloads, and the second counts from zero again. Its 3%
    // would put the job at 7.52, so the progress stays at 89 while the message follows the new
    // stream.
    on_download_progress_line("L", *state_, "[download]   3.0% of 1.00MiB (second stream)");
    EXPECT_DOUBLE_EQ(job("L").progress, 89);
    EXPECT_EQ(job("L").message, "Downloading... 3%");
    // This line means that the download is over and the conversion has begun, so the status
    // changes and the progress takes a fixed step to 90.
    on_download_progress_line("L", *state_, "[ExtractAudio] Destination: x.mp3\n");
    EXPECT_EQ(job("L").status, hm::core::JobStatus::Converting);
    EXPECT_DOUBLE_EQ(job("L").progress, 90);
    EXPECT_EQ(job("L").message, "Converting to MP3...");
    on_download_progress_line("V", *state_, "[Merger] Merging formats into x.mp4");
    EXPECT_EQ(job("V").message, "Finalizing video...");
    on_download_progress_line("missing", *state_, "[download] 50%");  // no such job: nothing happens

    // ffmpeg reports its position in microseconds and the length is passed in seconds: 4200000 of
    // 10 s is 42%, and a conversion runs from 5 to 95, so the job stands at 5 + 90 * 0.42 = 42.8.
    // The chunk holds two positions, and the later one counts.
    on_ffmpeg_progress_line("F", "MP3", 10, *state_,
                            "out_time_us=1000000\nprogress=continue\nout_time_us=4200000\n");
    EXPECT_DOUBLE_EQ(job("F").progress, 5 + 90 * 0.42);
    EXPECT_EQ(job("F").message, "Converting to MP3... 42%");
    // A position that went back to 1 s would give 14; the bar does not move back.
    on_ffmpeg_progress_line("F", "MP3", 10, *state_, "out_time_us=1000000\n");
    EXPECT_DOUBLE_EQ(job("F").progress, 5 + 90 * 0.42);
    // 99 s of a 10 s file is held at 100%, which is 95 for the job. The last 5 are left for the
    // steps after ffmpeg.
    on_ffmpeg_progress_line("F", "MP3", 10, *state_, "out_time_us=99000000\n");
    EXPECT_DOUBLE_EQ(job("F").progress, 95);
    EXPECT_EQ(job("F").message, "Converting to MP3... 100%");
    // The whole job is compared, so neither the progress nor the message may change. A length of 0
    // would otherwise be divided by, and "N/A" is no number.
    Json before = convert_job_to_json(job("F"));
    on_ffmpeg_progress_line("F", "MP3", 0, *state_, "out_time_us=1\n");
    on_ffmpeg_progress_line("F", "MP3", 10, *state_, "out_time_us=N/A\n");
    EXPECT_EQ(convert_job_to_json(job("F")), before);
}

TEST(FfmpegHeaderDuration, ReadsItsOwnLineOnly) {
    // Three answers have to be told apart: a length in seconds, -1 when ffmpeg states that it has
    // none, and 0 when the line has not been seen yet. The header can arrive in pieces, so 0 may
    // still change with more text. 00:01:02.50 is 60 + 2.5 = 62.5. The word counts at the start of
    // a line, after the level mark and blanks, and not inside the value of a tag.
    struct Case {
        const char* header;
        double seconds;
    } cases[] = {
        {"[info] Input #0, wav, from 'a.wav':\n[info]   Duration: 00:01:02.50, bitrate: 1411 kb/s\n", 62.5},
        {"  Duration: 01:00:00.00, start: 0\n", 3600},
        // A tag's value above the real line is not the duration.
        {"[info]   Metadata:\n[info]     title           : Duration: 99:00:00\n"
         "[info]   Duration: 00:00:02.04, start: 0.025057\n",
         2.04},
        {"[info]     title           : Duration: 99:00:00\n", 0},  // the real line is still to come
        {"[info]   Duration: N/A, bitrate: N/A\n", -1},
        {"[info] Input #0, mp3, from 'x.mp3':\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ffmpeg_header_duration(c.header), c.seconds) << c.header;
}

// ---------------------------------------------------------------- routes

TEST_F(ConverterTest, ConvertRoutesValidateBeforeCreatingAnything) {
    // No worker starts: every request stays in the queue to be inspected.
    {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        // Three is the most that run at once, so the queue finds no free slot. No real worker
        // stands behind this count and nothing will lower it, which is why the test empties the
        // queue itself at the end.
        state_->converter.running = 3;
    }
    write_file(src_ + "/a.wav", "x");
    fs::create_directories(src_ + "/folder");
    const std::string yt = "https://www.youtube.com/watch?v=abc";
    // An empty "urls" list is refused even though "url" is there: the list is not passed over in
    // favour of the single link. One bad entry refuses the whole request, whatever the good ones
    // are. Formats are compared exactly, so "MP3" fails. An error names just the last part of the
    // path, also when the path ends in a slash.
    struct Case {
        std::vector<std::string> path;
        Json body;
        int status;
        std::string error;  // empty: success
    } cases[] = {
        {{"convert"}, Json{{"urls", Json::array()}, {"url", yt}}, 400, "No URL provided"},
        {{"convert"}, Json::array(), 400, "No URL provided"},
        {{"convert"}, Json{{"url", ""}}, 400, "No URL provided"},
        {{"convert"},
         Json{{"urls", {yt, ""}}},
         400,
         "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."},
        {{"convert"},
         Json{{"url", "www.youtube.com/watch?v=abc"}},
         400,
         "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."},
        {{"convert"},
         Json{{"urls", {yt, yt, "https://vimeo.com/1", yt, yt}}},
         400,
         "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."},
        {{"convert", "files"}, Json::object(), 400, "No files provided"},
        {{"convert", "files"}, Json{{"paths", {1, 2}}}, 400, "No files provided"},
        {{"convert", "files"},
         Json{{"paths", {src_ + "/a.wav"}}, {"format", "MP3"}},
         400,
         "Unsupported format. Use wav, mp3 or m4a."},
        {{"convert", "files"},
         Json{{"paths", {src_ + "/a.wav", src_ + "/folder"}}},
         400,
         "File not found: folder"},
        {{"convert", "files"}, Json{{"paths", {src_ + "/folder/"}}}, 400, "File not found: folder"},
        {{"convert", "files"}, Json{{"paths", {src_ + "/gone.wav"}}}, 400, "File not found: gone.wav"},
    };
    for (const auto& c : cases) {
        ApiResponse r = api("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.body.dump();
    }
    // Some of the refused requests held good links or files next to the bad one. An empty list
    // shows that everything is checked before the first job is made.
    EXPECT_EQ(api("GET", {"convert"}).body, Json({{"jobs", Json::array()}}));

    // The values a request ends up with. Entries that are not strings are skipped. A link defaults
    // to mp3, 192 and 1080, and the unlisted quality "480" falls back to 1080; a file defaults to
    // wav. An odd bitrate such as "999" is kept for a link but becomes "320" for a file. An empty
    // url here marks a file conversion.
    struct Ok {
        std::vector<std::string> path;
        Json body;
        std::string url, format, bitrate, quality;
    } oks[] = {
        {{"convert"}, Json{{"url", "  " + yt + " "}}, "  " + yt + " ", "mp3", "192", "1080"},
        {{"convert"},
         Json{{"urls", {yt, 7}}, {"format", "mp4"}, {"bitrate", "999"}, {"videoQuality", "480"}},
         yt,
         "mp4",
         "999",
         "1080"},
        {{"convert"}, Json{{"url", yt}, {"format", ""}, {"videoQuality", "720"}}, yt, "mp3", "192", "720"},
        {{"convert"},
         Json{{"url", yt}, {"videoQuality", "best"}, {"browser", " Firefox "}},
         yt,
         "mp3",
         "192",
         "best"},
        {{"convert", "files"},
         Json{{"paths", {3, src_ + "/a.wav"}}, {"format", "mp3"}, {"bitrate", "999"}},
         "",
         "mp3",
         "320",
         ""},
        {{"convert", "files"}, Json{{"paths", {src_ + "/a.wav"}}, {"bitrate", "128"}}, "", "wav", "128", ""},
    };
    std::vector<std::string> ids;
    for (const auto& c : oks) {
        ApiResponse r = api("POST", c.path, c.body);
        ASSERT_EQ(r.status, 200) << r.body.dump();
        ASSERT_EQ(r.body["jobIds"].size(), 1u);
        std::string id = r.body["jobIds"][0];
        ids.push_back(id);
        Json job = status(id);
        EXPECT_EQ(job["status"], "pending");
        EXPECT_EQ(job["message"], "Queued");
        EXPECT_EQ(job["format"], c.format);
        // A file job shows the file's name where a link job shows its link. In the request itself
        // the url stays empty and source_path is set, which is how the two kinds are told apart.
        EXPECT_EQ(job["url"], c.url.empty() ? "a.wav" : c.url);
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        // New requests go to the end and nothing takes any out here, so the last entry is the one
        // just sent.
        const ConvertJobRequest& req = state_->converter.queue.back();
        EXPECT_EQ(req.id, id);
        EXPECT_EQ(req.url, c.url);
        EXPECT_EQ(req.bitrate, c.bitrate);
        EXPECT_EQ(req.video_quality, c.quality);
        EXPECT_EQ(req.source_path.has_value(), c.url.empty());
    }
    {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        // The fourth accepted request asked for " Firefox ": the browser's name is trimmed and put
        // in small letters before it is queued.
        EXPECT_EQ(std::next(state_->converter.queue.begin(), 3)->browser, "firefox");
    }
    // The list keeps the order of submission, which the scheduler and the pruning also go by.
    Json all = api("GET", {"convert"}).body["jobs"];
    ASSERT_EQ(all.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(all[i]["id"], ids[i]);

    // Ids are looked up exactly as they were given out, so the same id in capitals is a different
    // one.
    std::string upper = ids[0];
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(api("GET", {"convert", "status", upper}).status, 404);
    EXPECT_EQ(api("GET", {"convert", "status", "nope"}).body, Json({{"error", "Job not found"}}));

    // One request with two links makes two jobs, with the ids in the order of the links.
    ApiResponse two = api("POST", {"convert"}, Json{{"urls", {yt, "https://youtu.be/x"}}});
    ASSERT_EQ(two.body["jobIds"].size(), 2u);
    EXPECT_EQ(status(two.body["jobIds"][1])["url"], "https://youtu.be/x");
    std::lock_guard<std::mutex> lock(state_->converter_mutex);
    state_->converter.queue.clear();
}

TEST_F(ConverterTest, SubmissionPrunesFinishedJobsOldestFirst) {
    {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        state_->converter.running = 3;  // keep the new job queued
        for (int i = 0; i < 100; ++i)
            state_->converter.jobs.insert(job_with("old" + std::to_string(i), i < 3 ? "done" : "pending"));
    }
    // This job is the 101st, so the table is one over its limit as it is added. old0, old1 and
    // old2 are all finished, but just the oldest has to go: old1 moves to the front and the new
    // job is last.
    ApiResponse r = api("POST", {"convert"}, Json{{"url", "https://youtu.be/x"}});
    ASSERT_EQ(r.status, 200);
    Json jobs = api("GET", {"convert"}).body["jobs"];
    ASSERT_EQ(jobs.size(), 100u);
    EXPECT_EQ(jobs[0]["id"], "old1");
    EXPECT_EQ(jobs[99]["id"], r.body["jobIds"][0]);
    std::lock_guard<std::mutex> lock(state_->converter_mutex);
    state_->converter.queue.clear();
}

// ---------------------------------------------------------------- scheduler

TEST_F(ConverterTest, AtMostThreeRunAndQueuedJobsStartInOrder) {
    // Each job waits for its own gate; "fail" gates end it with an error.
    fake_ytdlp(
        "echo \"start $id\" >> \"$GATES/../events.log\"\n"
        "while [ ! -e \"$GATES/$id\" ] && [ ! -e \"$GATES/fail-$id\" ]; do sleep 0.01; done\n"
        "echo \"end $id\" >> \"$GATES/../events.log\"\n"
        "if [ -e \"$GATES/fail-$id\" ]; then echo 'ERROR: gone' >&2; exit 1; fi\n"
        "echo \"__HOLLOWMERE_TITLE__Clip $id\"\n"
        "cp \"$FIX/a.mp3\" \"$dir/output.mp3\"\n");
    // The "v=" values j1 to j5 become $id in the script, so each job has a gate of its own and its
    // own lines in events.log.
    Json urls = Json::array();
    for (int i = 1; i <= 5; ++i) urls.push_back("https://www.youtube.com/watch?v=j" + std::to_string(i));
    ApiResponse r = api("POST", {"convert"}, Json{{"urls", urls}});
    ASSERT_EQ(r.status, 200);
    Json ids = r.body["jobIds"];
    // Counts from 1, to match the numbers in the links.
    auto st = [&](int i) { return status(ids[i - 1]).value("status", ""); };

    ASSERT_TRUE(
        wait_for([&] { return st(1) == "downloading" && st(2) == "downloading" && st(3) == "downloading"; }));
    // That something does not happen cannot be waited for, so a fourth job gets 100 ms in which to
    // start wrongly.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(st(4), "pending");
    EXPECT_EQ(st(5), "pending");
    EXPECT_EQ(running(), 3u);

    open_gate("j1");
    ASSERT_TRUE(wait_for([&] { return st(4) == "downloading"; }));
    // The job is marked before its program runs; on a busy machine the
    // program's own start line can come later, so wait for it before the
    // next slot is freed, or the log's order says nothing about the queue.
    ASSERT_TRUE(
        wait_for([&] { return read_file(root_ + "/events.log").find("start j4") != std::string::npos; }));
    // No wait is needed. j4 could start only in the slot that j1 gave back, and the test holds the
    // scheduler to marking a job as finished before its slot is freed.
    EXPECT_EQ(st(1), "done");
    EXPECT_EQ(st(5), "pending");

    open_gate("fail-j2");  // an error frees its slot too
    ASSERT_TRUE(wait_for([&] { return st(5) == "downloading"; }));
    EXPECT_EQ(st(2), "error");
    EXPECT_EQ(status(ids[1])["error"], "ERROR: gone");

    for (const char* g : {"j3", "j4", "j5"}) open_gate(g);
    ASSERT_TRUE(wait_for([&] { return all_finished(ids); }));
    ASSERT_TRUE(wait_for([&] { return running() == 0; }));

    // Never more than three at once, and started in queue order.
    std::istringstream events(read_file(root_ + "/events.log"));
    // Replays the log: each "start" adds a running program and each "end" takes one away. The
    // script writes "end" before it exits, and so before its slot can be passed on, which means a
    // peak above 3 could not be a mere effect of late log lines.
    std::string word, id;
    int live = 0, peak = 0;
    std::vector<std::string> started;
    while (events >> word >> id) {
        if (word == "start") {
            started.push_back(id);
            peak = std::max(peak, ++live);
        } else {
            --live;
        }
    }
    EXPECT_LE(peak, 3);
    EXPECT_EQ(started.size(), 5u);
    // The first three start at the same moment and may log in any order, so the order is checked
    // for the last two, which each waited for a slot.
    EXPECT_EQ(std::vector<std::string>(started.begin() + 3, started.end()),
              (std::vector<std::string>{"j4", "j5"}));
    EXPECT_EQ(status(ids[0])["fileName"], "Clip j1.mp3");
    EXPECT_EQ(status(ids[3])["fileName"], "Clip j4.mp3");
}

TEST_F(ConverterTest, WorkerThatCannotStartFreesItsSlotAndFailsTheJob) {
    fake_ytdlp("echo \"__HOLLOWMERE_TITLE__Ok\"\ncp \"$FIX/a.mp3\" \"$dir/output.mp3\"\n");
    // Atomic because the second start may come from a different thread than the first.
    std::atomic<int> starts{0};
    // Stands in for the creation of a worker's thread. The first call throws what std::thread
    // throws when the system has no thread to give; later calls start a real one.
    set_convert_worker_starter([&](std::function<void()> body) {
        if (starts++ == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(body)).detach();
    });
    ApiResponse r = api("POST", {"convert"}, Json{{"urls", {"https://youtu.be/a", "https://youtu.be/b"}}});
    ASSERT_EQ(r.status, 200);
    Json first = wait_done(r.body["jobIds"][0]);
    EXPECT_EQ(first["status"], "error");
    // The system's own description follows this prefix and differs between platforms, so it is not
    // compared.
    EXPECT_EQ(first["message"].get<std::string>().rfind("Could not start the conversion: ", 0), 0u)
        << first.dump();
    EXPECT_EQ(first["message"], first["error"]);
    EXPECT_EQ(wait_done(r.body["jobIds"][1])["status"], "done");
    // The second job would run even if the first one had kept its slot, as there are three. The
    // count going down to 0 is what shows that the slot came back.
    ASSERT_TRUE(wait_for([&] { return running() == 0; }));
}

// ---------------------------------------------------------------- link downloads

TEST_F(ConverterTest, LinkDownloadGrowsThroughItsStagesAndSaves) {
    // The two gates hold the download at 42.5% and again during the conversion. Without them the
    // job could pass through either state between two polls.
    fake_ytdlp(
        "echo '[youtube] abc: Downloading webpage'\n"
        "echo '__HOLLOWMERE_TITLE__  Rock: Live @ #1 \"Best\"  '\n"
        "echo '[download]  42.5% of 3.00MiB'\n"
        "while [ ! -e \"$GATES/one\" ]; do sleep 0.01; done\n"
        "echo '[download] 100% of 3.00MiB'\n"
        "echo '[ExtractAudio] Destination: output.mp3'\n"
        "while [ ! -e \"$GATES/two\" ]; do sleep 0.01; done\n"
        "cp \"$FIX/a.mp3\" \"$dir/output.mp3\"\n");
    ApiResponse r =
        api("POST", {"convert"},
            Json{{"url", "https://www.youtube.com/watch?v=abc"}, {"bitrate", "256"}, {"browser", "chrome"}});
    ASSERT_EQ(r.status, 200);
    std::string id = r.body["jobIds"][0];
    ASSERT_TRUE(wait_for([&] { return status(id)["message"] == "Downloading... 42.5%"; }));
    EXPECT_EQ(status(id)["status"], "downloading");
    // The job starts at 5 and the download fills the next 84: 5 + 0.84 * 42.5 = 40.7.
    EXPECT_DOUBLE_EQ(status(id)["progress"].get<double>(), 40.7);
    open_gate("one");
    ASSERT_TRUE(wait_for([&] { return status(id)["status"] == "converting"; }));
    EXPECT_DOUBLE_EQ(status(id)["progress"].get<double>(), 90);
    EXPECT_EQ(status(id)["message"], "Converting to MP3...");
    open_gate("two");
    Json done = wait_done(id);
    ASSERT_EQ(done["status"], "done") << done.dump();
    EXPECT_EQ(done["progress"], 100);
    // The colon, "@", "#" and the quotes are dropped from the title, and the blanks they leave are
    // merged.
    EXPECT_EQ(done["fileName"], "Rock Live 1 Best.mp3");
    EXPECT_EQ(done["message"], "Saved: Rock Live 1 Best.mp3");
    const std::string out = state_->paths.downloads_dir + "/Rock Live 1 Best.mp3";
    EXPECT_EQ(done["filePath"], out);
    // Equal byte for byte: what yt-dlp delivers is saved as it is and not encoded a second time.
    EXPECT_EQ(read_file(out), fixture("a.mp3"));
    Json meta = parse_json(read_file(out + ".meta.json"));
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"sourceUrl", "title", "format", "bitrate", "convertedAt"}));
    EXPECT_EQ(meta["sourceUrl"], "https://www.youtube.com/watch?v=abc");
    EXPECT_EQ(meta["title"], "Rock Live 1 Best");
    EXPECT_EQ(meta["format"], "mp3");
    EXPECT_EQ(meta["bitrate"], "256");
    // Writing the parsed text again gives the same bytes, so the sidecar is compact JSON with
    // nothing before or after it.
    EXPECT_EQ(read_file(out + ".meta.json"), dump_compact(meta));
    EXPECT_FALSE(fs::exists(state_->paths.downloads_dir + "/.hollowmere-convert-" + id));

    auto args = calls();
    ASSERT_EQ(args.size(), 1u);
    // The order is part of the check. --print makes yt-dlp quiet, so --progress has to ask for the
    // progress lines again, and --newline puts each on a line of its own, which the progress
    // parser needs. The title is printed behind a marker so that it can be found among the other
    // output.
    const std::vector<std::string> want_head = {"--no-playlist",
                                                "--no-warnings",
                                                "--newline",
                                                "--progress",
                                                "--retries",
                                                "10",
                                                "--fragment-retries",
                                                "10",
                                                "--extractor-retries",
                                                "3",
                                                "--file-access-retries",
                                                "3",
                                                "--concurrent-fragments",
                                                "4",
                                                "--cookies-from-browser",
                                                "chrome",
                                                "--print",
                                                "before_dl:__HOLLOWMERE_TITLE__%(title)s",
                                                "-o"};
    // Guards the index below, which reads the argument right after the head.
    ASSERT_GE(args[0].size(), want_head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(args[0].begin(), args[0].begin() + want_head.size()), want_head);
    // The "%" in the data folder's name reaches yt-dlp as "%%".
    std::string escaped = state_->paths.downloads_dir;
    // Steps by 2 to pass both the added sign and the one already there; a step of 1 would find the
    // same "%" again without end. "a%b" has it at 1, becomes "a%%b", and the search goes on at 3.
    for (size_t p = 0; (p = escaped.find('%', p)) != std::string::npos; p += 2) escaped.insert(p, "%");
    EXPECT_EQ(args[0][want_head.size()], escaped + "/.hollowmere-convert-" + id + "/output.%(ext)s");
    // The "--" ends the options, so whatever the link looks like it is read as a link. The bitrate
    // gets its "K" here, while the sidecar keeps the plain "256".
    const std::vector<std::string> want_tail = {"--format",
                                                "bestaudio[ext=m4a]/bestaudio/best",
                                                "--extract-audio",
                                                "--audio-format",
                                                "mp3",
                                                "--audio-quality",
                                                "256K",
                                                "--",
                                                "https://www.youtube.com/watch?v=abc"};
    EXPECT_EQ(std::vector<std::string>(args[0].end() - want_tail.size(), args[0].end()), want_tail);
}

TEST_F(ConverterTest, VideoDownloadFormatAndOutputChoice) {
    // Partial files never count; a file with the wanted extension wins,
    // else the first candidate by name.
    fake_ytdlp(
        "echo '__HOLLOWMERE_TITLE__Clip'\n"
        "case \"$url\" in\n"
        "  *both*) cp \"$FIX/a.m4a\" \"$dir/output.m4a\"; cp \"$FIX/v.mp4\" \"$dir/output.mp4\";;\n"
        "  *) cp \"$FIX/a.m4a\" \"$dir/output.m4a\"; echo part > \"$dir/output.mp4.part\";;\n"
        "esac\n");
    // This link leaves an m4a and an unfinished mp4. The partial file is passed over and the m4a
    // is saved, with the extension of the requested format: the name ends in .mp4 although the
    // bytes are those of a.m4a.
    ApiResponse a = api("POST", {"convert"},
                        Json{{"url", "https://youtu.be/only"}, {"format", "mp4"}, {"videoQuality", "720"}});
    Json ja = wait_done(a.body["jobIds"][0]);
    ASSERT_EQ(ja["status"], "done") << ja.dump();
    EXPECT_EQ(ja["fileName"], "Clip.mp4");
    EXPECT_EQ(read_file(ja["filePath"]), fixture("a.m4a"));
    Json meta = parse_json(read_file(ja["filePath"].get<std::string>() + ".meta.json"));
    EXPECT_EQ(meta["format"], "mp4");
    // A bitrate belongs to sound formats, so a video's sidecar has the key with a null value.
    EXPECT_TRUE(meta["bitrate"].is_null());

    ApiResponse b = api("POST", {"convert"},
                        Json{{"url", "https://youtu.be/both"}, {"format", "mp4"}, {"videoQuality", "best"}});
    Json jb = wait_done(b.body["jobIds"][0]);
    // The first job has already saved Clip.mp4. Of the two files found here, output.m4a comes
    // first by name, but the mp4 has the wanted extension and wins.
    EXPECT_EQ(jb["fileName"], "Clip (1).mp4");
    EXPECT_EQ(read_file(jb["filePath"]), fixture("v.mp4"));

    auto args = calls();
    ASSERT_EQ(args.size(), 2u);
    // The argument that follows the key, or an empty string when the key is absent or stands last.
    auto after = [](const std::vector<std::string>& v, const std::string& key) {
        auto it = std::find(v.begin(), v.end(), key);
        return it != v.end() && it + 1 != v.end() ? *(it + 1) : std::string();
    };
    EXPECT_EQ(after(args[0], "--format"),
              "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/"
              "best[height<=720]/best");
    // "best" takes the height limit out of each choice, and what is left of
    // "best[height<=720]/best" is "best/best". The repetition is harmless, as yt-dlp takes the
    // first choice that fits.
    EXPECT_EQ(after(args[1], "--format"), "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best/best");
    EXPECT_EQ(after(args[0], "--merge-output-format"), "mp4");
}

TEST_F(ConverterTest, LinkRetriesAndFailures) {
    // The link's v= value picks the stand-in's behaviour; a counter file
    // numbers the attempts of each job.
    fake_ytdlp(
        "n=$(cat \"$GATES/n-$id\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$GATES/n-$id\"\n"
        "case \"$id\" in\n"
        "  once*) if [ $n -eq 1 ]; then echo 'ERROR: [TikTok] x: HTTP Error 429: Too Many Requests' >&2; "
        "exit 1; fi\n"
        "         echo '__HOLLOWMERE_TITLE__'; cp \"$FIX/a.mp3\" \"$dir/output.mp3\";;\n"
        "  blocked) echo 'ERROR: HTTP Error 429; requiring login' >&2; exit 1;;\n"
        "  always) echo 'ERROR: timed out' >&2; exit 1;;\n"
        "  silent) exit 1;;\n"
        "  blocking) printf '[TikTok] 7: Downloading webpage\\nERROR: [TikTok] 7: Unable to extract "
        "universal "
        "data\\n' >&2; exit 1;;\n"
        "  stdout) echo 'only on stdout'; exit 2;;\n"
        "  empty) exit 0;;\n"
        "esac\n");
    // Each pause stands between two attempts, so five attempts have four pauses, of 1, 2, 3 and 4
    // seconds. A 429 or a timeout is tried again, but not when the text also asks for a login,
    // since waiting does not help there. Without any output the message is the exit code, with
    // output on stdout alone it is that text, and a run that ends well but leaves no file is still
    // an error.
    struct Case {
        std::string url;
        int attempts;
        std::vector<int> pauses;
        std::string status, message;  // the end of the message (an explanation may precede it)
        std::string prefix = {};
    } cases[] = {
        {"https://www.tiktok.com/@u/video/1?v=once-t", 2, {1}, "done", ""},
        {"https://www.youtube.com/watch?v=once-y", 2, {1}, "done", ""},
        {"https://www.youtube.com/watch?v=blocked", 1, {}, "error", "ERROR: HTTP Error 429; requiring login"},
        {"https://www.youtube.com/watch?v=always", 5, {1, 2, 3, 4}, "error", "ERROR: timed out"},
        {"https://www.youtube.com/watch?v=silent", 1, {}, "error", "Process exited with code 1"},
        {"https://www.tiktok.com/@u/video/7?v=blocking",
         5,
         {1, 2, 3, 4},
         "error",
         "\n\n[TikTok] 7: Downloading webpage\nERROR: [TikTok] 7: Unable to extract universal data",
         "TikTok is temporarily blocking downloads. Try again in a minute; if it keeps happening, sign in to "
         "TikTok "
         "in your browser and choose it in Settings \xE2\x86\x92 Audio tools \xE2\x86\x92 Use sign-ins "
         "from."},
        {"https://www.youtube.com/watch?v=stdout", 1, {}, "error", "only on stdout"},
        {"https://www.youtube.com/watch?v=empty",
         1,
         {},
         "error",
         "Download completed but no output file was found"},
    };
    // The cases run one after another, each with an emptied log and list of pauses, so the counts
    // below belong to one job. The attempt counters are kept per "v=" value, which is why the two
    // "once" links differ.
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(root_ + "/args.log", ec);
        {
            std::lock_guard<std::mutex> lock(pause_mutex_);
            pauses_.clear();
        }
        ApiResponse r = api("POST", {"convert"}, Json{{"url", c.url}});
        ASSERT_EQ(r.status, 200) << c.url;
        Json job = wait_done(r.body["jobIds"][0]);
        EXPECT_EQ(job["status"], c.status) << c.url << " " << job.dump();
        std::string message = job["message"];
        // Compares the end of the message, since an explanation may stand before the tool's own
        // text. An empty expectation matches any message, and so does an empty prefix in the check
        // that follows.
        EXPECT_TRUE(message.size() >= c.message.size() &&
                    message.compare(message.size() - c.message.size(), c.message.size(), c.message) == 0)
            << c.url << ": " << message;
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.url << ": " << message;
        auto args = calls();
        EXPECT_EQ(args.size(), static_cast<size_t>(c.attempts)) << c.url;
        EXPECT_EQ(pauses(), c.pauses) << c.url;
        if (c.status == "done") {
            // An empty title falls back to "media_" and the time.
            EXPECT_EQ(job["fileName"].get<std::string>().rfind("media_", 0), 0u) << job.dump();
            bool tiktok = c.url.find("tiktok") != std::string::npos;
            ASSERT_EQ(args.size(), 2u);
            EXPECT_EQ(args[0][0], "--no-playlist");
            // After a failure on TikTok the next attempt puts "--sleep-requests 1" in front and
            // repeats everything else, the output folder included. Other sites get the same
            // command again.
            EXPECT_EQ(args[1][0], tiktok ? "--sleep-requests" : "--no-playlist") << c.url;
            if (tiktok) {
                EXPECT_EQ(args[1][1], "1");
                EXPECT_EQ(std::vector<std::string>(args[1].begin() + 2, args[1].end()), args[0]);
            }
        }
        // The worker must be through with its last steps before the next round clears the log, and
        // before the working folders are looked for after the loop.
        ASSERT_TRUE(wait_for([&] { return running() == 0; }));
    }
    // No job leaves its working folder behind.
    for (const auto& entry : fs::directory_iterator(state_->paths.downloads_dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".hollowmere-convert-", 0), std::string::npos)
            << entry.path();
}

TEST_F(ConverterTest, TitleMarkerOutsideTheKeptTailFallsBack) {
    // 70 KiB printed after the marker pushes it out of the 64 KiB tail.
    fake_ytdlp(
        "echo '__HOLLOWMERE_TITLE__Lost'\n"
        "i=0; while [ $i -lt 1000 ]; do echo "
        "'..................................................................'; i=$((i+1)); done\n"
        "cp \"$FIX/a.mp3\" \"$dir/output.mp3\"\n");
    ApiResponse r = api("POST", {"convert"}, Json{{"url", "https://youtu.be/x"}});
    Json job = wait_done(r.body["jobIds"][0]);
    // Losing the title is not a failure: the file is there and gets a name made from the time.
    ASSERT_EQ(job["status"], "done");
    std::string name = job["fileName"];
    EXPECT_EQ(name.rfind("media_", 0), 0u) << name;
    // Longer than "media_.mp3", so something does stand between the prefix and the extension.
    EXPECT_GT(name.size(), std::string("media_.mp3").size());
}

TEST_F(ConverterTest, MissingDownloaderFailsWithTheRunnersText) {
    // No stand-in and an empty PATH: yt-dlp cannot be started.
    if (fs::exists("/usr/bin/yt-dlp") || fs::exists("/usr/local/bin/yt-dlp") ||
        fs::exists("/opt/homebrew/bin/yt-dlp"))
        GTEST_SKIP() << "an installed yt-dlp would be found";
    // A copy, because setenv may invalidate the pointer that getenv returned.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", root_.c_str(), 1);
    ApiResponse r = api("POST", {"convert"}, Json{{"url", "https://youtu.be/x"}});
    // The worker looks for yt-dlp on its own thread, so the job has to be over before the old PATH
    // is put back.
    Json job = wait_done(r.body["jobIds"][0]);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["message"].get<std::string>().rfind("Failed to start yt-dlp: ", 0), 0u) << job.dump();
}

// ---------------------------------------------------------------- file conversions

TEST_F(ConverterTest, FileConversionsToEveryFormat) {
    // Three kinds of source: plain sound, compressed sound, and a video whose picture has to be
    // left out. The first two share the title "tone" on purpose.
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", src_ + "/tone.wav"});
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-c:a", "libmp3lame",
                src_ + "/tone.mp3"});
    make_media({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                "-i", "sine=frequency=550:duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac",
                src_ + "/clip.mp4"});
    const std::vector<std::string> sources = {src_ + "/tone.wav", src_ + "/tone.mp3", src_ + "/clip.mp4"};
    // The codec ffprobe should find and the bitrate the sidecar should record. Each request asks
    // for 128, but wav and m4a record null: the choice applies to mp3.
    struct Format {
        std::string format, codec;
        Json bitrate;
    } formats[] = {{"wav", "pcm_s24le", nullptr}, {"mp3", "mp3", "128"}, {"m4a", "aac", nullptr}};

    std::vector<std::pair<std::string, Format>> jobs;
    // Three requests with three files each make nine jobs, so several run at once and compete for
    // the same names.
    for (const Format& f : formats) {
        ApiResponse r = api("POST", {"convert", "files"},
                            Json{{"paths", sources}, {"format", f.format}, {"bitrate", "128"}});
        ASSERT_EQ(r.status, 200) << r.body.dump();
        for (const Json& id : r.body["jobIds"]) jobs.emplace_back(id.get<std::string>(), f);
    }
    // A set, because which of the two "tone" sources gets the plain name and which gets "(1)"
    // depends on the worker that reserves first. The extension is part of a name, so "tone.wav"
    // and "tone.mp3" do not clash.
    std::set<std::string> names;
    for (const auto& [id, f] : jobs) {
        Json job = wait_done(id);
        ASSERT_EQ(job["status"], "done") << job.dump();
        std::string path = job["filePath"];
        names.insert(job["fileName"]);
        Json info = probe(state_->paths.tools_dir, path);
        ASSERT_TRUE(info.is_object()) << path;
        // Exactly one stream: for clip.mp4 this shows that the picture was dropped.
        ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
        EXPECT_EQ(info["streams"][0]["codec_name"], f.codec) << path;
        EXPECT_EQ(info["streams"][0]["sample_rate"], "48000") << path;
        if (f.format == "mp3") {
            EXPECT_EQ(info["streams"][0]["bit_rate"], "128000") << path;
        }
        double duration = std::stod(info["format"]["duration"].get<std::string>());
        // The tolerance allows for the padding that mp3 and aac encoders add around the sound.
        EXPECT_NEAR(duration, 1.0, 0.12) << path;

        std::string text = read_file(path + ".meta.json");
        Json meta = parse_json(text);
        EXPECT_EQ(text, dump_compact(meta));
        std::vector<std::string> keys;
        for (auto& [k, v] : meta.items()) keys.push_back(k);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"sourceFile", "title", "format", "bitrate", "convertedAt"}));
        EXPECT_EQ(meta["format"], f.format);
        EXPECT_EQ(meta["bitrate"], f.bitrate);
        // The job's url is the source's file name. The title is that name up to its last dot, and
        // stays "tone" even for the copy saved as "tone (1)".
        std::string source = status(id)["url"];
        EXPECT_EQ(meta["sourceFile"], source);
        EXPECT_EQ(meta["title"], source.substr(0, source.rfind('.')));
        EXPECT_TRUE(std::regex_match(
            meta["convertedAt"].get<std::string>(),
            std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
            << meta.dump();
    }
    // tone.wav and tone.mp3 share a title: the two never get the same name.
    EXPECT_EQ(names,
              (std::set<std::string>{"tone.wav", "tone (1).wav", "clip.wav", "tone.mp3", "tone (1).mp3",
                                     "clip.mp3", "tone.m4a", "tone (1).m4a", "clip.m4a"}));
    for (const auto& entry : fs::directory_iterator(state_->paths.downloads_dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".hollowmere-convert-", 0), std::string::npos);
    // A reservation is needed only until the file exists or the job has failed. One left behind
    // would block its name for later jobs.
    std::lock_guard<std::mutex> lock(state_->converter_mutex);
    EXPECT_TRUE(state_->converter.reserved_outputs.empty());
}

TEST_F(ConverterTest, FileConversionFailuresAreExplained) {
    // A sound picture file without sound: ffmpeg can read it, which keeps this failure apart from
    // the unreadable one below.
    make_media({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-c:v", "mpeg4",
                src_ + "/silent.mp4"});
    write_file(src_ + "/noise.wav", std::string(4096, 'z'));
    struct Case {
        std::string file, message;
    } cases[] = {
        {"silent.mp4", "This file has no audio to convert"},
        {"noise.wav", "ffmpeg couldn't read this file \xE2\x80\x94 it may be damaged or not really audio"},
    };
    for (const auto& c : cases) {
        ApiResponse r = api("POST", {"convert", "files"}, Json{{"paths", {src_ + "/" + c.file}}});
        ASSERT_EQ(r.status, 200);
        Json job = wait_done(r.body["jobIds"][0]);
        EXPECT_EQ(job["status"], "error") << c.file;
        EXPECT_EQ(job["message"], c.message) << c.file << " " << job.dump();
        EXPECT_EQ(job["error"], c.message);
        EXPECT_DOUBLE_EQ(job["progress"].get<double>(), 5);  // unchanged by the failure
    }

    // A source removed after the submission fails straight from "pending".
    write_file(src_ + "/vanishing.wav", "x");
    // The count is about to be overwritten. A worker still to finish would then lower the false 3
    // and open a slot.
    ASSERT_TRUE(wait_for([&] { return running() == 0; }));
    {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        state_->converter.running = 3;
    }
    ApiResponse r = api("POST", {"convert", "files"}, Json{{"paths", {src_ + "/vanishing.wav"}}});
    std::string id = r.body["jobIds"][0];
    // The route checks that the file exists, so it has to go after the submission and before a
    // worker takes the job. The full slots hold that moment open.
    fs::remove(src_ + "/vanishing.wav");
    {
        std::lock_guard<std::mutex> lock(state_->converter_mutex);
        state_->converter.running = 0;
    }
    // Changing the count by hand starts nothing, so the queue has to be set going explicitly.
    pump_convert_queue(state_);
    Json job = wait_done(id);
    EXPECT_EQ(job["message"], "The file no longer exists");
    // Still 0 and not 5, as in the cases above: the job failed before its conversion began.
    EXPECT_DOUBLE_EQ(job["progress"].get<double>(), 0);
    ASSERT_TRUE(wait_for([&] { return running() == 0; }));
    // The folder must be quite empty: no output, sidecar or working folder of any of the failed
    // jobs.
    for (const auto& entry : fs::directory_iterator(state_->paths.downloads_dir))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ConverterTest, RelativeSourceThatLooksLikeAProtocol) {
    // ffmpeg reads "x:" at the start of an input as the name of a protocol. Here the full path
    // stands before it and hides that; the request below passes the bare name.
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", src_ + "/x:tone.wav"});
    fs::path old = fs::current_path();
    // The current folder belongs to the whole process, the worker included, so it is put back only
    // after the job has finished.
    fs::current_path(src_);
    ApiResponse r = api("POST", {"convert", "files"}, Json{{"paths", {"x:tone.wav"}}, {"format", "m4a"}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    Json job = wait_done(r.body["jobIds"][0]);
    fs::current_path(old);
    EXPECT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["fileName"], "xtone.m4a");
}

TEST_F(ConverterTest, SourceNameThatIsNotUtf8) {
    // The byte 0xFF occurs nowhere in valid UTF-8. The literal is split because "b", "a" and "d"
    // are hex digits too and would be read as part of the escape.
    const std::string name =
        "\xff"
        "bad.wav";
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", src_ + "/" + name});
    ApiResponse r =
        api("POST", {"convert", "files"}, Json{{"paths", {src_ + "/" + name}}, {"format", "mp3"}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    Json job = wait_done(r.body["jobIds"][0]);
    EXPECT_EQ(job["status"], "done") << job.dump();
    // The bad byte is shown as U+FFFD, both here and in the output's name. The source is still
    // opened under its real bytes, or the job could not have ended well.
    EXPECT_EQ(job["url"],
              "\xEF\xBF\xBD"
              "bad.wav");
    EXPECT_EQ(job["fileName"],
              "\xEF\xBF\xBD"
              "bad.mp3");
}

TEST_F(ConverterTest, SidecarThatCannotBeWrittenFailsButKeepsTheOutput) {
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", src_ + "/Rain.wav"});
    fs::create_directories(state_->paths.downloads_dir + "/Rain.wav.meta.json");  // in the sidecar's way
    ApiResponse r = api("POST", {"convert", "files"}, Json{{"paths", {src_ + "/Rain.wav"}}});
    ASSERT_EQ(r.status, 200);
    Json job = wait_done(r.body["jobIds"][0]);
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["message"], "Is a directory") << job.dump();
    // The sound is complete before the sidecar is written, so the failure is reported but the
    // finished file is not thrown away.
    EXPECT_TRUE(fs::is_regular_file(state_->paths.downloads_dir + "/Rain.wav"));
    ASSERT_TRUE(wait_for([&] { return running() == 0; }));
    std::lock_guard<std::mutex> lock(state_->converter_mutex);
    // The name is given back on this way out too, and not just after a success.
    EXPECT_TRUE(state_->converter.reserved_outputs.empty());
}

// A link planted under the sidecar's name is replaced by the sidecar, and
// the file it pointed to is left as it was.
TEST_F(ConverterTest, APlantedLinkAtTheSidecarsNameIsNeverFollowed) {
    make_media({"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", src_ + "/Rain.wav"});
    const std::string victim = src_ + "/victim.txt";
    write_file(victim, "keep");
    fs::create_symlink(victim, state_->paths.downloads_dir + "/Rain.wav.meta.json");
    ApiResponse r = api("POST", {"convert", "files"}, Json{{"paths", {src_ + "/Rain.wav"}}});
    ASSERT_EQ(r.status, 200);
    Json job = wait_done(r.body["jobIds"][0]);
    EXPECT_EQ(job["status"], "done") << job.dump();
    const std::string sidecar = state_->paths.downloads_dir + "/Rain.wav.meta.json";
    // symlink_status looks at the entry itself. A plain status would follow a link and report a
    // regular file even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sidecar)));
    EXPECT_EQ(parse_json(read_file(sidecar))["title"], "Rain");
    EXPECT_EQ(read_file(victim), "keep");
    for (const auto& e : fs::directory_iterator(state_->paths.downloads_dir))
        EXPECT_NE(e.path().filename().native().rfind(".hm-", 0), 0u) << e.path();
}

TEST_F(ConverterTest, LongTitlesInAnyScriptSaveWithin255Bytes) {
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // In bytes the titles take 300, 300, 525 and 500, all over 255. The first three have no more
    // than 150 characters, so the limit on characters does not shorten them and the one on bytes
    // has to.
    const std::string titles[] = {
        repeat("\xE9\x9F\xB3", 100),                 // 100 CJK characters
        repeat("\xD0\x96", 150),                     // 150 Cyrillic letters
        repeat("\xE2\x9C\x93\xF0\x9D\x84\x9E", 75),  // four-byte characters between others
        repeat("e\xCC\x81\xCC\xA3", 100),            // letters with combining marks
    };
    for (const std::string& title : titles) {
        fake_ytdlp("printf '%s\\n' '__HOLLOWMERE_TITLE__" + title +
                   "'\ncp \"$FIX/a.mp3\" \"$dir/output.mp3\"\n");
        // The second download of the title is a numbered copy.
        std::vector<std::string> names;
        // The copy needs room for its number as well, so its title may have to be cut shorter than
        // the first one's.
        for (int copy = 0; copy < 2; ++copy) {
            ApiResponse r = api("POST", {"convert"}, Json{{"url", "https://youtu.be/abc"}});
            ASSERT_EQ(r.status, 200);
            Json done = wait_done(r.body["jobIds"][0]);
            ASSERT_EQ(done["status"], "done") << done.dump();
            const std::string name = done["fileName"];
            // The sidecar has the longest name of the files kept. Its ending takes 10 bytes, which
            // leaves 245 for the file's own name.
            EXPECT_LE((name + ".meta.json").size(), 255u);
            // Unchanged by the clean-up, so the cut did not leave a part of a character at the
            // end.
            EXPECT_EQ(valid_utf8(name), name);
            EXPECT_EQ(read_file(done["filePath"].get<std::string>()), fixture("a.mp3"));
            EXPECT_TRUE(fs::exists(done["filePath"].get<std::string>() + ".meta.json"));
            names.push_back(name);
        }
        // The number and the extension are these last 8 bytes. They must survive the cut, or the
        // copy would ask for a name already taken.
        EXPECT_EQ(names[1].substr(names[1].size() - 8), " (1).mp3") << names[1];
        // The title cut for the name is a prefix of the first, cut between characters.
        const std::string first_stem = names[0].substr(0, names[0].size() - 4);
        // The stem without ".mp3" must be the start of the cleaned title. Cutting that title to
        // the same number of bytes gives the stem back only if that point lies between two
        // characters.
        const std::string clean = safe_title_stem(title);
        EXPECT_EQ(clean.rfind(first_stem, 0), 0u);
        EXPECT_EQ(truncate_utf8_bytes(clean, first_stem.size()), first_stem);
    }
}
