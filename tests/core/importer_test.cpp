/*
 * Checks which texts pass as YouTube links, then drives whole import jobs through the API against
 * a scripted yt-dlp. Test and script meet in one control folder: the test puts metadata, audio and
 * failure files there before it starts a job, and the script appends its arguments there for the
 * test to read back. Results come from polling the status request until a job reaches the wanted
 * state. The pause and thread-starter hooks are set outside the fixture object, so each test must
 * drop them when it ends.
 */
#include "core/import/importer.h"

#include <chrono>
#include <thread>

#include "core/media/tools.h"
#include "core/media/tools_ytdlp.h"
#include "tests/core/import_fixture.h"

using namespace hm::core;
using hm::test::LibraryTest;
using hm::test::make_mp3;
using hm::test::read_file;
using hm::test::write_file;

namespace {

// The match is case-sensitive and anchored: a leading space or an upper-case scheme or host is
// refused. "v" must be the first query field, so "watch?list=x&v=abc" fails while
// "watch?v=abc&t=10" passes. The "youtubeXcom" row catches a pattern in which the dot matches any
// character.
TEST(IsYoutubeUrl, AcceptsTheThreeFormsAtTheStartOnly) {
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"youtu.be/abc", true},
        {"www.youtube.com/watch?v=abc", true},
        {"https://www.youtube.com/shorts/abc", true},
        {"http://youtube.com/watch?v=abc&t=10", true},
        {" https://youtu.be/abc", false},
        {"HTTPS://youtu.be/abc", false},
        {"https://YOUTUBE.com/watch?v=abc", false},
        {"https://m.youtube.com/watch?v=abc", false},
        {"https://music.youtube.com/watch?v=abc", false},
        {"https://www.youtube.com/watch?list=x&v=abc", false},
        {"https://www.youtube.com/playlist?list=x", false},
        {"https://youtubeXcom/watch?v=abc", false},
        {"https://vimeo.com/1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_youtube_url(c.text), c.want) << c.text;
}

// A stand-in for yt-dlp where the tool lookup looks first. It logs its
// arguments, can be held at a stage until the test releases it, fails on
// demand, and "downloads" by copying a fixture MP3 to the output template.
const char* kStandIn = R"(#!/bin/sh
dir='@CTL@'
for a in "$@"; do printf '%s\n' "$a" >> "$dir/calls"; done
echo '--end--' >> "$dir/calls"
case " $* " in *" --dump-json "*) mode=meta;; *) mode=download;; esac
if [ -e "$dir/$mode.wait" ]; then while [ ! -e "$dir/$mode.go" ]; do sleep 0.02; done; fi
if [ -e "$dir/$mode.signal" ]; then kill -KILL $$; fi
if [ -e "$dir/$mode.stderr" ]; then cat "$dir/$mode.stderr" >&2; exit 1; fi
if [ $mode = meta ]; then cat "$dir/meta.json"; exit $?; fi
out=''; prev=''
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
ext=mp3; [ -e "$dir/download.ext" ] && ext=$(cat "$dir/download.ext")
target=$(printf '%s' "$out" | sed -e "s/%(ext)s/$ext/" -e 's/%%/%/g')
cp "$dir/audio.mp3" "$target"
)";

// A test shapes a run by which files exist: "meta.wait" holds the metadata run until "meta.go"
// appears, "meta.stderr" makes it fail with that text, and the "download." files do the same for
// the second run. Files that shape a run must be written before the job starts, or the script may
// already be past the check.
class LinkImportTest : public LibraryTest {
protected:
    // The two variables are cleared first because the tests compare argument lists exactly, and a
    // value from the developer's shell would add arguments.
    void SetUp() override {
        LibraryTest::SetUp();
        unsetenv("HOLLOWMERE_YTDLP_BROWSER");
        unsetenv("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS");
        ctl_ = path_in("ctl");
        std::filesystem::create_directories(ctl_);
        std::string script = kStandIn;
        // 5 is the length of "@CTL@". The path lands between single quotes in the script, so its
        // "%" stays literal there.
        script.replace(script.find("@CTL@"), 5, ctl_);
        write_file(paths().tools_dir + "/yt-dlp", script);
        std::filesystem::permissions(paths().tools_dir + "/yt-dlp", std::filesystem::perms::owner_all);
        // Records each retry pause instead of sleeping, so the retry test does not spend the 26
        // seconds its pauses add up to. The lock is there because the test reads the list from its
        // own thread.
        set_ytdlp_retry_pause([this](std::chrono::milliseconds wait) {
            std::lock_guard lock(waits_mutex_);
            waits_.push_back(wait.count());
        });
    }

    // The pause hook captures this fixture, so it must be dropped before the object is destroyed.
    void TearDown() override {
        set_ytdlp_retry_pause(nullptr);
        set_import_thread_starter(nullptr);
        LibraryTest::TearDown();
    }

    // Empty content is enough for the wait, go and signal files, since the script only tests that
    // they exist.
    void control(const std::string& name, const std::string& content = "") {
        write_file(ctl_ + "/" + name, content);
    }

    void metadata(const Json& doc) { control("meta.json", doc.dump()); }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
    // refused request therefore also fails at the conversion of the missing id.
    std::string start(const std::string& url) {
        auto answer = call("POST", "/api/import", Json{{"url", url}});
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body["jobIds"][0].get<std::string>();
    }

    Json status(const std::string& id) { return call("GET", "/api/import/status/" + id).body; }

    // Polls until `done` holds; every status seen is kept in `seen`.
    Json wait_for(const std::string& id, const std::function<bool(const Json&)>& done) {
        // 6000 rounds of 10 ms give a job at least a minute. A job that has already failed is not
        // noticed here unless `done` accepts "error".
        for (int i = 0; i < 6000; ++i) {
            Json job = status(id);
            // Only changes are stored, and a stage shorter than one poll can be missed, so `seen_`
            // proves the order of stages but not that each was visited.
            if (seen_.empty() || seen_.back() != job["status"]) seen_.push_back(job["status"]);
            if (done(job)) return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job " << id << " never got there: " << status(id).dump();
        return status(id);
    }

    Json wait_final(const std::string& id) {
        return wait_for(id, [](const Json& j) { return j["status"] == "done" || j["status"] == "error"; });
    }

    // The argument lists of every run, in order.
    std::vector<std::vector<std::string>> calls() {
        // Starts with one open list, and each "--end--" opens the next, so two finished runs give
        // three lists with the last one empty. Dropping the last also discards a run still being
        // logged, so call this once the job has ended.
        std::vector<std::vector<std::string>> out(1);
        std::stringstream ss(read_file(ctl_ + "/calls"));
        for (std::string line; std::getline(ss, line);) {
            if (line == "--end--")
                out.emplace_back();
            else
                out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

    std::string ctl_;
    std::vector<Json> seen_;
    std::mutex waits_mutex_;
    std::vector<long> waits_;
};

const char* kUrl = "https://www.youtube.com/watch?v=abc123";

TEST_F(LinkImportTest, JobPassesItsStagesInOrderAndEndsDone) {
    make_mp3(ctl_ + "/audio.mp3", 440);
    metadata({{"title", "Door Slam (Free Download) [HD]"},
              {"uploader", ""},
              {"channel", "Foley Lab"},
              {"description", "a heavy door"},
              {"duration", 2.5},
              {"tags", {"Door", 3, "sound effects", "wood"}}});
    // Both holds are set before the start, so that polling cannot miss the two stages whose
    // progress is checked.
    control("meta.wait");
    control("download.wait");
    const std::string id = start(kUrl);
    EXPECT_EQ(id.size(), 36u);
    Json first = wait_for(id, [](const Json& j) { return j["status"] == "fetching_metadata"; });
    // Comparing the whole object also shows that no "sound" or "error" field is present yet.
    EXPECT_EQ(first, (Json{{"id", id}, {"url", kUrl}, {"status", "fetching_metadata"}, {"progress", 10}}));
    control("meta.go");
    EXPECT_EQ(wait_for(id, [](const Json& j) { return j["status"] == "downloading"; })["progress"], 50);
    control("download.go");
    Json job = wait_final(id);
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["progress"], 100);
    EXPECT_FALSE(job.contains("error"));

    const std::vector<std::string> order = {"pending",     "fetching_metadata", "categorizing",
                                            "downloading", "converting",        "generating_waveform",
                                            "done"};
    // Each search begins where the last status was found. Going from "fetching_metadata" (1) to
    // "downloading" (3) is accepted, but a later "categorizing" (2) would no longer be found.
    size_t at = 0;
    for (const auto& s : seen_) {
        auto it = std::find(order.begin() + at, order.end(), s.get<std::string>());
        ASSERT_NE(it, order.end()) << "out of order: " << s;
        at = it - order.begin();
    }

    const Json& sound = job["sound"];
    const std::string folder = paths().library_dir + "/Realistic";
    // The bracketed parts of the title are dropped from the name, while youtube_title below keeps
    // them.
    EXPECT_EQ(sound["name"], "door slam");
    EXPECT_EQ(sound["filename"], "door-slam.mp3");
    EXPECT_EQ(sound["filepath"], folder + "/door-slam.mp3");
    EXPECT_EQ(sound["category"], "Realistic");
    EXPECT_EQ(sound["subcategory"], "Doors");
    // "Door" is lower-cased, the number 3 and "sound effects" are left out, and "slam" can only
    // come from the title.
    EXPECT_EQ(sound["tags"], (Json{"door", "slam", "wood"}));
    // The metadata's value, not a measured one: the MP3 made above lasts 1 second.
    EXPECT_EQ(sound["duration"], 2.5);
    EXPECT_EQ(sound["file_size"], std::filesystem::file_size(ctl_ + "/audio.mp3"));
    EXPECT_EQ(sound["waveform_data"].size(), 200u);
    EXPECT_EQ(sound["youtube_url"], kUrl);
    EXPECT_EQ(sound["youtube_title"], "Door Slam (Free Download) [HD]");
    // The uploader is empty, so the channel name is taken instead.
    EXPECT_EQ(sound["youtube_channel"], "Foley Lab");
    EXPECT_EQ(read_file(folder + "/door-slam.mp3"), read_file(ctl_ + "/audio.mp3"));

    // "--no-playlist" keeps a playlist link to one document; the "%" of the
    // data folder is doubled so that yt-dlp writes where it is told.
    std::string escaped;
    // The script's sed turns "%%" back into "%", as yt-dlp would, so the copy lands in the real
    // folder.
    for (char c : folder + "/door-slam") escaped += c == '%' ? std::string("%%") : std::string(1, c);
    const auto runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"--dump-json", "--no-download", "--no-playlist", "--sleep-interval",
                                        "2", "--max-sleep-interval", "5", kUrl}));
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{"-x", "--audio-format", "mp3", "--audio-quality", "192K",
                                        "--no-playlist", "--sleep-interval", "2", "--max-sleep-interval", "5",
                                        "-o", escaped + ".%(ext)s", kUrl}));
}

TEST_F(LinkImportTest, NeverTakesANameAnotherRowHoldsAndFindsARenamedDownload) {
    make_mp3(ctl_ + "/audio.mp3", 440);
    metadata({{"title", "Door Slam"}});
    setenv("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS", "  youtube:player_client=web  ", 1);
    // The plain name belongs to a sound of another category, with no file in
    // this category's folder; an older "-2" file lies there already.
    exec(
        "INSERT INTO sounds (name, filename, filepath, category) VALUES ('x', 'door-slam.mp3', '/x', "
        "'Foley')");
    // With "door-slam" held by the row and "door-slam-1" by this file, the first free name is
    // "door-slam-2".
    write_file(paths().library_dir + "/Realistic/door-slam-1.mp3", "older");
    // The script now saves a .webm although mp3 was asked for. The import must still end with the
    // .mp3 name, the same bytes and no .webm left over.
    control("download.ext", "webm");

    auto answer = call("POST", "/api/import", Json{{"urls", {kUrl}}, {"browser", " FireFox "}});
    Json job = wait_final(answer.body["jobIds"][0].get<std::string>());
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["sound"]["filename"], "door-slam-2.mp3");
    EXPECT_EQ(job["sound"]["youtube_title"], "Door Slam");
    EXPECT_EQ(job["sound"]["youtube_channel"], "Unknown");
    EXPECT_EQ(read_file(paths().library_dir + "/Realistic/door-slam-1.mp3"), "older");
    EXPECT_EQ(read_file(paths().library_dir + "/Realistic/door-slam-2.mp3"), read_file(ctl_ + "/audio.mp3"));
    EXPECT_FALSE(std::filesystem::exists(paths().library_dir + "/Realistic/door-slam-2.webm"));
    const auto runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    // Skips the three leading arguments, "--dump-json", "--no-download" and "--no-playlist". Both
    // the browser name and the extractor value arrive trimmed, and the browser name is also
    // lower-cased.
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 3, runs[0].begin() + 7),
              (std::vector<std::string>{"--cookies-from-browser", "firefox", "--extractor-args",
                                        "youtube:player_client=web"}));
    unsetenv("HOLLOWMERE_YTDLP_EXTRACTOR_ARGS");
}

TEST_F(LinkImportTest, TransientFailuresAreRetriedEightTimes) {
    control("meta.stderr", "ERROR: HTTP Error 429: Too Many Requests\n");
    Json job = wait_final(start(kUrl));
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["progress"], 10);
    EXPECT_EQ(job["error"], "yt-dlp exited with code 1: ERROR: HTTP Error 429: Too Many Requests\n");
    EXPECT_EQ(calls().size(), 8u);
    std::lock_guard lock(waits_mutex_);
    // Pauses grow by 500 ms from 1500, and there is one for each of the eight runs, not one fewer.
    EXPECT_EQ(waits_, (std::vector<long>{1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000}));
}

TEST_F(LinkImportTest, OtherFailuresEndAtOnceWithTheExplanation) {
    // The 600 extra characters push the text past 500, where the reported error is cut.
    const std::string stderr_text =
        "ERROR: [youtube] abc123: Sign in to confirm you're not a bot. " + std::string(600, 'x');
    control("meta.stderr", stderr_text);
    Json job = wait_final(start(kUrl));
    const std::string failure = "yt-dlp exited with code 1: " + stderr_text.substr(0, 500);
    // The expected explanation comes from the function itself, so rewording it does not break this
    // test.
    auto explanation = explain_ytdlp_error(failure, "");
    ASSERT_TRUE(explanation.has_value());
    EXPECT_EQ(job["error"], *explanation + "\n\n" + failure);
    EXPECT_EQ(calls().size(), 1u);
    std::lock_guard lock(waits_mutex_);
    EXPECT_TRUE(waits_.empty());
}

TEST_F(LinkImportTest, AnEndBySignalHasNoExitCode) {
    // The script kills itself after logging its arguments, so the run is still counted, and it has
    // written nothing to stderr to follow the colon.
    control("meta.signal");
    Json job = wait_final(start(kUrl));
    EXPECT_EQ(job["error"], "yt-dlp exited with code null: ");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(LinkImportTest, BadMetadataAndFailedInsertFailTheJob) {
    // Two documents in one output, with the script exiting 0: the failure must come from parsing,
    // not from the exit code.
    control("meta.json", "{\"title\": \"a\"}\n{\"title\": \"b\"}\n");
    Json job = wait_final(start(kUrl));
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["progress"], 10);
    EXPECT_NE(job["error"].get<std::string>().find("parse error"), std::string::npos) << job.dump();

    make_mp3(ctl_ + "/audio.mp3", 440);
    metadata({{"title", "Whoosh"}});
    // The trigger lets the download succeed and refuses only the new row, so the job fails late,
    // at 85.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON sounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    job = wait_final(start(kUrl));
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["progress"], 85);
    EXPECT_EQ(job["error"], "refused by test");
    // The downloaded file must be gone after the failed insert. The folder itself must remain,
    // since is_empty throws on a missing path.
    EXPECT_TRUE(std::filesystem::is_empty(paths().library_dir + "/Transitions"));
}

TEST_F(LinkImportTest, RequestsAreCheckedBeforeAnyJobIsMade) {
    std::vector<std::function<void()>> held;
    // Keeps the work without running it and reports a successful start, so accepted jobs stay
    // "pending" at 0 and the list can be compared exactly.
    set_import_thread_starter([&](std::function<void()> work) {
        held.push_back(std::move(work));
        return true;
    });
    // An empty "urls" list wins over a valid "url", and one bad link refuses the whole request,
    // even beside a good one.
    struct Case {
        Json body;
        std::string error;
    } refused[] = {
        {Json{{"urls", Json::array()}, {"url", kUrl}}, "No URL provided"},
        {Json{{"url", ""}}, "No URL provided"},
        {Json(nullptr), "No URL provided"},
        {Json{{"urls", {kUrl, "https://vimeo.com/1", "x"}}},
         "Invalid YouTube URL(s): https://vimeo.com/1, x"},
        // Empty links fail too, and are counted as failures.
        {Json{{"urls", {""}}}, "Invalid YouTube URL(s): "},
        {Json{{"urls", {"", "x"}}}, "Invalid YouTube URL(s): , x"},
        {Json{{"urls", {kUrl, ""}}}, "Invalid YouTube URL(s): "},
    };
    for (const auto& c : refused) {
        auto answer = call("POST", "/api/import", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, (Json{{"error", c.error}}));
    }
    // No refused request may leave a job behind, not even for the good links in it.
    EXPECT_EQ(call("GET", "/api/import").body, (Json{{"jobs", Json::array()}}));

    // The number 5 is skipped without an error, unlike an empty string, so three entries give two
    // jobs in request order.
    auto answer = call("POST", "/api/import", Json{{"urls", {kUrl, 5, "youtu.be/x"}}});
    ASSERT_EQ(answer.body["jobIds"].size(), 2u);
    const std::string a = answer.body["jobIds"][0], b = answer.body["jobIds"][1];
    EXPECT_NE(a, b);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(call("GET", "/api/import").body,
              (Json{{"jobs",
                     {{{"id", a}, {"url", kUrl}, {"status", "pending"}, {"progress", 0}},
                      {{"id", b}, {"url", "youtu.be/x"}, {"status", "pending"}, {"progress", 0}}}}}));
    EXPECT_EQ(call("GET", "/api/import/status/x").status, 404);
    EXPECT_EQ(call("GET", "/api/import/status/x").body, (Json{{"error", "Job not found"}}));
}

TEST_F(LinkImportTest, AWorkerThatCannotStartFailsItsJob) {
    set_import_thread_starter([](std::function<void()>) { return false; });
    // The request itself still answers 200, which start() checks. The status is read once, without
    // polling, because the job must already be failed when the reply arrives.
    Json job = status(start(kUrl));
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["progress"], 0);
    EXPECT_EQ(job["error"], "Could not start the import worker");
}

}  // namespace
