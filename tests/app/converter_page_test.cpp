// The converter page's logic: its inputs, submissions, polling and replies.
#include "app/converter/converter_page.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "app/library/imports.h"
#include "app/shell/app.h"
#include "app/toolkit/input.h"
#include "app_library_fixture.h"
#include "core/base/file_write.h"
#include "core/convert/converter.h"
#include "core/db/library.h"

using namespace hm::app;
using hm::core::Json;

namespace {

// Runs the page's functions against a real router and channel from the base fixture. Tests either
// take a real answer with next_reply() or build one with reply(), then pass it to the handler
// themselves, so page state changes only at points the test chooses.
class ConverterPage : public hm::app::testing::AppOnLibrary {
protected:
    // The base set-up comes first, then the worker starter is replaced by one that drops its
    // argument. Accepted jobs therefore stay "pending", which SubmitLinks relies on when it checks
    // the queue.
    void SetUp() override {
        AppOnLibrary::SetUp();
        // Jobs are accepted but never run: no yt-dlp, no ffmpeg.
        hm::core::set_convert_worker_starter([](std::function<void()>) {});
    }
    // The base is torn down while the stub is still installed, so nothing that happens during that
    // step can start a real conversion. Passing nullptr afterwards removes the stub for later
    // tests in the same process.
    void TearDown() override {
        AppOnLibrary::TearDown();
        hm::core::set_convert_worker_starter(nullptr);
    }

    // The next reply on the channel (requests answer on their own threads).
    // The wait is a guard against one that never comes, not a budget: an
    // import's tool runs on a loaded machine take what they take.
    RouterReply next_reply() {
        // A timeout is recorded as a failure but does not stop the test. The caller gets a default
        // RouterReply, so callers check its kind or status before relying on its body.
        auto r = app.backend.reply_rx->receive_for(300.0);
        EXPECT_TRUE(r.has_value()) << "no reply";
        return r ? std::move(*r) : RouterReply{};
    }

    // Builds a reply as if it had come off the channel. decode_reply must run last because it
    // works from the record, status and body set above it; the body text must be valid JSON or the
    // parse throws.
    static RouterReply reply(ReplyRecord kind, uint16_t status, const char* body) {
        RouterReply r;
        r.record = std::move(kind);
        r.status = status;
        r.body = Json::parse(body);
        decode_reply(r);
        return r;
    }
    static ReplyRecord status_of(const char* id) { return replies::ConvertStatus{id}; }

    // The status must be a text read_job_status knows, otherwise value() throws. The "u-" url is a
    // marker: StatusReplies uses it to see whether a reply replaced the item's url or left it
    // alone.
    static ConvertJob job(const char* id, const char* status) {
        ConvertJob j;
        j.id = id;
        j.status = hm::core::read_job_status(status).value();
        j.url = std::string("u-") + id;
        return j;
    }

    // The path is only text under /dl and no file is created, so these entries suit tests that
    // never need the file itself.
    static DownloadFile download(const char* name, const char* format) {
        DownloadFile d;
        d.name = name;
        d.path = std::string("/dl/") + name;
        d.format = format;
        d.created_at = "2026-01-02T03:04:05+00:00";
        return d;
    }
};

}  // namespace

TEST(ConverterInputs, MediaAndAudioExtensions) {
    // Only the last extension of the final path component counts, in either case. "/a.mp3/b" has
    // its dot in a directory, "/a/.mp3" is a dot file with no extension, "/a/b.mp3.txt" ends in
    // txt, and "/a/b." has an empty extension, so all four are refused.
    struct Case {
        const char* path;
        bool media;
    } cases[] = {
        {"/a/b.mp3", true},      {"/a/B.MP3", true}, {"clip.MoV", true},  {"x.3gp", true},
        {"/a/notes.txt", false}, {"/a/b", false},    {"/a.mp3/b", false}, {"/a/.mp3", false},
        {"/a/b.mp3.txt", false}, {"/a/b.", false},   {"v.mpga", true},    {"v.WEBM", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_media_path(c.path), c.media) << c.path;
    // These two checks pin the ends of the list, so reordering kMediaExtensions or adding to
    // either end shows up here.
    EXPECT_EQ(kMediaExtensions.front(), "mp3");
    EXPECT_EQ(kMediaExtensions.back(), "mpga");
    // Takes a bare extension in any case. A leading dot makes it unknown, so callers must strip
    // the dot first.
    EXPECT_TRUE(is_audio_extension("M4A"));
    EXPECT_TRUE(is_audio_extension("wav"));
    EXPECT_FALSE(is_audio_extension("mp4"));
    EXPECT_FALSE(is_audio_extension(".mp3"));

    std::vector<std::string> paths = {"a.txt", "b.wav", "c", "d.MKV"};
    // first_media_path moves the iterator past the match it returns, so repeated calls walk the
    // list: b.wav, then d.MKV with "c" skipped, then nullopt at the end.
    auto it = paths.cbegin();
    EXPECT_EQ(first_media_path(it, paths.cend()), "b.wav");
    EXPECT_EQ(first_media_path(it, paths.cend()), "d.MKV");
    EXPECT_EQ(first_media_path(it, paths.cend()), std::nullopt);
}

TEST(ConverterInputs, NameHashAndResolveTrack) {
    // The result is -h - 1, where h is the usual 31-based string hash. "abc" gives ((97 * 31) +
    // 98) * 31 + 99 = 96354, hence -96355. Subtracting one keeps even the empty string, whose h is
    // 0, below zero.
    EXPECT_EQ(utf16_string_hash("abc"), -96355);
    EXPECT_EQ(utf16_string_hash(""), -1);
    // Collides like the Java hash it follows; the page compares paths too.
    EXPECT_EQ(utf16_string_hash("Aa.mp3"), utf16_string_hash("BB.mp3"));
    // A character outside the basic plane counts as its two surrogates.
    int64_t h = 0xD83D;
    // The second step of the same recurrence, giving 55357 * 31 + 56832 = 1772899, so the expected
    // hash is -1772900. Hashing the four UTF-8 bytes or the single code point would give another
    // number.
    h = h * 31 + 0xDE00;
    EXPECT_EQ(utf16_string_hash("\xF0\x9F\x98\x80"), -h - 1);
    // Wraps at 32 bits and stays negative.
    for (const char* s :
         {"a very long name that overflows 32 bits many times.mp3", "Приветствие.wav", "日本語.m4a"})
        EXPECT_LT(utf16_string_hash(s), 0) << s;

    // The setting is rounded to the nearest track, halves upwards, and held within 1 to 24: 2.5
    // gives 3, 2.49 gives 2, 30 gives 24 and -4 gives 1. NaN needs its own row because it compares
    // false with every bound; it must end up as track 1.
    struct Case {
        float setting;
        int64_t track;
    } cases[] = {{2.5f, 3}, {2.49f, 2}, {0, 1}, {-4, 1}, {30, 24}, {24.4f, 24}, {1, 1}, {NAN, 1}};
    for (const auto& c : cases) EXPECT_EQ(resolve_track_number(c.setting), c.track) << c.setting;
}

TEST(ConverterInputs, LinkCountAndBitrate) {
    // Lines are judged one by one, so "junk" and the trailing newline add nothing and the count is
    // 2.
    EXPECT_EQ(supported_link_count("https://youtu.be/x\njunk\nhttps://www.tiktok.com/@a/video/1\n"), 2u);
    EXPECT_EQ(file_bitrate("128"), "128");
    // 256 is not passed through for files but raised to 320, while 128 above stays as it is.
    EXPECT_EQ(file_bitrate("256"), "320");
}

TEST_F(ConverterPage, SubmitLinks) {
    // The rows cover blank text, text with no supported link, and a mix. In the second row the
    // supported site's name appears only in the path of another host, so a plain substring search
    // would wrongly accept it. In the third, the two good links are sent and the toast counts the
    // one left out.
    struct Case {
        const char* text;
        std::optional<std::string> error;
        std::vector<std::string> sent;
        std::optional<std::string> toast;
    } cases[] = {
        {" \n\t\n", "Paste at least one link to begin.", {}, {}},
        {"hello\nhttps://example.com/youtube.com",
         "Add a supported TikTok, Instagram, or YouTube link.",
         {},
         {}},
        {"https://youtu.be/a\nnot a link\nhttps://www.instagram.com/reel/b/",
         {},
         {"https://youtu.be/a", "https://www.instagram.com/reel/b/"},
         "Skipped 1 unsupported link."},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh state; otherwise the error, queue or pending submission of
        // the row before would satisfy or break the checks.
        app.converter = ConverterPageState{};
        app.converter.notice.reset();
        app.converter.link_text = c.text;
        submit_links(app);
        EXPECT_EQ(app.converter.link_error, c.error) << c.text;
        // A refused text returns before anything is sent, so there is no reply to wait for and the
        // row ends here. Calling next_reply() for it would sit out the whole timeout.
        if (c.sent.empty()) {
            EXPECT_TRUE(app.converter.pending_submissions.empty());
            EXPECT_EQ(app.converter.link_text, c.text);  // the box keeps its text
            EXPECT_FALSE(app.converter.converting);
            continue;
        }
        // Both links travel in one request and make one pending submission. Its labels are kept in
        // order because the reply brings only job ids, which are matched to the labels by index.
        ASSERT_EQ(app.converter.pending_submissions.size(), 1u);
        EXPECT_EQ(app.converter.pending_submissions[0].labels, c.sent);
        EXPECT_TRUE(app.converter.converting);
        EXPECT_EQ(app.converter.link_text, "");
        ASSERT_TRUE(app.converter.notice);
        EXPECT_EQ(app.converter.notice->text, *c.toast);
        // The router accepts them: one queued item per job id, named by its link.
        RouterReply r = next_reply();
        ASSERT_TRUE(r.is<replies::ConvertStart>());
        ASSERT_EQ(r.status, 200) << r.body.dump();
        handle_converter_response(app, r);
        ASSERT_EQ(app.converter.queue.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(app.converter.queue[i].id, r.body["jobIds"][i].get<std::string>());
            EXPECT_EQ(app.converter.queue[i].url, c.sent[i]);
            EXPECT_EQ(app.converter.queue[i].status, hm::core::JobStatus::Pending);
            EXPECT_EQ(app.converter.queue[i].message, "Queued");
        }
        // The reply uses up the submission, but converting stays true because the two new jobs are
        // still pending.
        EXPECT_TRUE(app.converter.pending_submissions.empty());
        EXPECT_TRUE(app.converter.converting);
    }
}

TEST_F(ConverterPage, FailedSubmissionsGiveBackTheLinksAndUniqueErrorItems) {
    // The clock is held still, so both failures below happen at the same frame time and their ids
    // must differ by more than the time.
    app.frame_time = 7.25;
    app.converter.link_text = "https://youtu.be/a\nhttps://youtu.be/b";
    submit_links(app);
    RouterReply accepted = next_reply();  // this one is answered for real; the test fails it below
    app.converter.link_text = "typed since";
    // A second submission is queued by hand, with no request behind it. Replies carry no
    // submission id: the first one handled takes the front entry and the next takes this one, so
    // the order of the two calls below matters.
    app.converter.pending_submissions.push_back(PendingSubmission{{"clip.mov"}, "wav", false});

    const char* refused = R"({"error": "Unsupported URL(s). Use YouTube, TikTok, or Instagram links."})";
    RouterReply a = reply(replies::ConvertStart{}, 400, refused);
    RouterReply b = reply(replies::ConvertStart{}, 500, "{}");
    handle_converter_response(app, a);
    handle_converter_response(app, b);
    ASSERT_EQ(app.converter.queue.size(), 2u);
    // These references point into the queue and are valid only until clear_finished_jobs empties
    // it further down.
    const auto& first = app.converter.queue[0];
    const auto& second = app.converter.queue[1];
    EXPECT_EQ(first.id.rfind("err-", 0), 0u);
    EXPECT_EQ(second.id.rfind("err-", 0), 0u);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.url, "https://youtu.be/a");
    EXPECT_EQ(first.format, "mp3");
    EXPECT_EQ(first.status, hm::core::JobStatus::Error);
    EXPECT_EQ(first.message, "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.");
    EXPECT_EQ(first.error, first.message);
    EXPECT_EQ(second.url, "clip.mov");
    // The 500 reply has an empty object for a body, so there is no "error" text to show and the
    // general message is used.
    EXPECT_EQ(second.message, "Conversion could not be started. Check your connection and try again.");
    // Returned links go above what the user has typed in the meantime, joined by a newline, so
    // neither is lost. The file label "clip.mov" is not put in the link box.
    EXPECT_EQ(app.converter.link_text, "https://youtu.be/a\nhttps://youtu.be/b\ntyped since");
    EXPECT_FALSE(app.converter.converting);
    ASSERT_TRUE(app.converter.notice);
    EXPECT_EQ(app.converter.notice->kind, ToastKind::Error);

    // Error items are never polled; "Clear finished" removes them.
    EXPECT_TRUE(convert_jobs_to_poll(app.converter, 100).empty());
    clear_finished_jobs(app.converter);
    EXPECT_TRUE(app.converter.queue.empty());
    // A reply with no submission left falls back to no labels and "mp3".
    handle_converter_response(app, accepted);
    // The real reply still carries two job ids, so two items are queued even though no labels
    // remain to name them.
    ASSERT_EQ(app.converter.queue.size(), 2u);
    EXPECT_EQ(app.converter.queue[0].url, "");
    EXPECT_EQ(app.converter.queue[0].format, "mp3");
}

TEST_F(ConverterPage, ConvertFilesKeepsMediaAndCountsTheRest) {
    app.frame_time = 3;
    // The upper-case extension passes, and the other two paths are counted in the status line. The
    // accepted file is sent without the page checking that it exists; the router finds that out
    // and answers 400.
    convert_files(app, {"/x/a.MP3", "/x/notes.txt", "/x/b"});
    ASSERT_TRUE(app.status_line);
    EXPECT_EQ(app.status_line->text, "2 files skipped — not an audio or video file");
    EXPECT_EQ(app.converter.mode, "files");
    EXPECT_TRUE(app.converter.converting);
    ASSERT_EQ(app.converter.pending_submissions.size(), 1u);
    // Labels are base names, not full paths, and the router's error names the file the same way.
    EXPECT_EQ(app.converter.pending_submissions[0].labels, std::vector<std::string>{"a.MP3"});
    EXPECT_EQ(app.converter.pending_submissions[0].format, "wav");
    RouterReply r = next_reply();
    EXPECT_EQ(r.status, 400);  // the file does not exist
    EXPECT_EQ(r.body["error"], "File not found: a.MP3");

    app.converter = ConverterPageState{};
    // With nothing convertible the page stays as it was: mode remains "links" and no request is
    // made. Only the status line changes, here with the singular wording. An empty list likewise
    // leaves no submission behind.
    convert_files(app, {"/x/notes.txt"});
    EXPECT_EQ(app.status_line->text, "1 file skipped — not an audio or video file");
    EXPECT_EQ(app.converter.mode, "links");
    EXPECT_FALSE(app.converter.converting);
    EXPECT_TRUE(app.converter.pending_submissions.empty());
    convert_files(app, {});
    EXPECT_TRUE(app.converter.pending_submissions.empty());
}

// Files dropped on the converter page are converted, less the window's own
// drag-out falling back onto it: a library sound, itself convertible, that
// the user only dragged out and back.
TEST_F(ConverterPage, DropsOnThePageAreConvertedLessTheWindowsOwnDragOut) {
    app.view = View{View::Kind::Converter};
    // Stands for a drag that began in this window. The path is compared with the hovered and
    // dropped paths, so it has to be spelt the same in both places.
    app.drag_out.active_path = "/lib/own.mp3";
    // Each call plays one frame of window input. Both lists are replaced every time, so nothing
    // hovered or dropped in one call carries over to the next.
    auto route = [&](std::vector<std::string> hovered, std::vector<std::string> dropped) {
        toolkit::RawInput input;
        input.hovered_files = std::move(hovered);
        input.dropped_files = std::move(dropped);
        toolkit::set_frame_input(input);
        toolkit::UiContext ui;
        route_hovered_and_dropped_files(app, ui);
    };
    route({"/lib/own.mp3"}, {});
    EXPECT_FALSE(app.drop_hover_active);
    // One foreign file is enough to light the drop target, even beside the window's own. The drop
    // that follows must clear the flag again.
    route({"/lib/own.mp3", "/m/a.mov"}, {});
    EXPECT_TRUE(app.drop_hover_active);

    route({}, {"/lib/own.mp3"});
    EXPECT_FALSE(app.drop_hover_active);
    EXPECT_EQ(sent_count(), 0u);
    EXPECT_EQ(app.converter.mode, "links");
    EXPECT_FALSE(app.converter.converting);

    // The window's own file is taken out from between the other two and their order is kept. It is
    // not counted as skipped either, which is why status_line stays empty.
    route({}, {"/m/a.mov", "/lib/own.mp3", "/m/b.mp4"});
    ASSERT_EQ(sent_count(), 1u);
    const PendingRequest r = last_sent();
    EXPECT_EQ(r.path, "/api/convert/files");
    EXPECT_EQ(r.body["paths"], Json::array({"/m/a.mov", "/m/b.mp4"}));
    EXPECT_EQ(app.converter.mode, "files");
    EXPECT_FALSE(app.status_line);
    ASSERT_EQ(app.converter.pending_submissions.size(), 1u);
    EXPECT_EQ(app.converter.pending_submissions[0].labels, (std::vector<std::string>{"a.mov", "b.mp4"}));
}

TEST_F(ConverterPage, PollingNeverDoublesARequestOrPollsAnErrorItem) {
    auto& c = app.converter;
    // Three of the five are due. "c" has finished, and "err-1" is left out by its id prefix even
    // though its status says pending.
    c.queue = {job("a", "pending"), job("b", "downloading"), job("c", "done"), job("err-1", "pending"),
               job("d", "converting")};
    struct Step {
        double now;
        std::vector<std::string> due;
    } steps[] = {{10.0, {"a", "b", "d"}}, {10.2, {}}, {10.6, {}}};
    app.frame_time = steps[0].now;
    // Sending marks each job as in flight and stores the time. While that mark stands, the clock
    // alone cannot make a job due: 10.6 is past the half second and still yields nothing.
    poll_convert_jobs(app, nullptr);
    EXPECT_EQ(c.polls_in_flight, (std::set<std::string>{"a", "b", "d"}));
    EXPECT_EQ(c.last_polled["a"], 10.0);
    for (const auto& s : {steps[1], steps[2]}) EXPECT_EQ(convert_jobs_to_poll(c, s.now), s.due) << s.now;
    // Only a reply frees a job for its next request, and only after half a second.
    RouterReply gone = reply(status_of("a"), 404, R"({"error": "Job not found"})");
    handle_converter_response(app, gone);
    // The interval runs from the send at 10.0, not from the reply, and includes its end: at 10.4
    // "a" must wait, at 10.5 it is due. "b" and "d" have had no reply and stay out.
    EXPECT_EQ(convert_jobs_to_poll(c, 10.4), std::vector<std::string>{});
    EXPECT_EQ(convert_jobs_to_poll(c, 10.5), std::vector<std::string>{"a"});
    EXPECT_EQ(c.queue[0].status, hm::core::JobStatus::Pending);  // a failed status leaves the item as it was
}

TEST_F(ConverterPage, StatusReplies) {
    auto& c = app.converter;
    c.converting = true;
    c.queue = {job("a", "pending"), job("b", "pending")};
    c.polls_in_flight = {"a", "b"};
    app.frame_time = 4;
    // The rows run in order on one shared queue, so each starts from what the last one left. The
    // second row's empty url must not wipe "u-a". After the third, "b" has failed but "a" is still
    // downloading, so converting stays true. The fourth finishes the last open job, which ends
    // converting and requests the downloads list.
    struct Case {
        const char* id;
        const char* body;
        const char* status;  // of the item afterwards
        const char* url;
        bool converting;
        bool downloads_requested;
    } cases[] = {
        // Without "message" the reply cannot be read: nothing changes.
        {"a", R"({"id":"a","url":"x","format":"mp3","status":"downloading","progress":5})", "pending", "u-a",
         true, false},
        {"a",
         R"({"id":"a","url":"","format":"mp3","status":"downloading","progress":40,"message":"Downloading 40%"})",
         "downloading", "u-a", true, false},
        {"b",
         R"({"id":"b","url":"u-b","format":"mp3","status":"error","progress":0,"message":"boom","error":"boom"})",
         "error", "u-b", true, false},
        {"a",
         R"({"id":"a","url":"u-a","format":"mp3","status":"done","progress":100,"message":"Done","filePath":"/d/A.mp3","fileName":"A.mp3"})",
         "done", "u-a", false, true},
    };
    for (const auto& k : cases) {
        // Cleared before each row so that a true value afterwards can only come from this reply.
        c.downloads_loading = false;
        RouterReply r = reply(status_of(k.id), 200, k.body);
        EXPECT_TRUE(handle_converter_response(app, r));
        // Holds for the unreadable reply too. If that one left the job in flight, the job would
        // never be polled again.
        EXPECT_FALSE(c.polls_in_flight.count(k.id));
        const auto& item = k.id[0] == 'a' ? c.queue[0] : c.queue[1];
        EXPECT_EQ(hm::core::job_status_text(item.status), std::string(k.status)) << k.body;
        EXPECT_EQ(item.url, k.url) << k.body;
        EXPECT_EQ(c.converting, k.converting) << k.body;
        EXPECT_EQ(c.downloads_loading, k.downloads_requested) << k.body;
    }
    EXPECT_EQ(c.queue[0].file_name, "A.mp3");
    // A finish time is stored for failed jobs as well as for done ones.
    EXPECT_EQ(c.finished_at.at("a"), 4);
    EXPECT_EQ(c.finished_at.at("b"), 4);
    // The first finish time stays.
    app.frame_time = 9;
    RouterReply again =
        reply(status_of("b"), 200,
              R"({"id":"b","url":"","format":"mp3","status":"error","progress":0,"message":"boom"})");
    handle_converter_response(app, again);
    EXPECT_EQ(c.finished_at.at("b"), 4);
    // Kinds outside the converter's are not taken.
    RouterReply other = reply(replies::CategoryList{}, 200, "{}");
    EXPECT_FALSE(handle_converter_response(app, other));
}

TEST_F(ConverterPage, DownloadListingReplies) {
    auto& c = app.converter;
    c.downloads_loading = true;
    // A fresh listing prunes the selection to names still present: "gone.mp3" drops out and
    // "keep.wav" stays. Without this a bulk action could name files that are no longer listed.
    c.selected_downloads = {"gone.mp3", "keep.wav"};
    // An entry without "createdAt" is skipped; one with a number for
    // "bitrate" (a sidecar anyone can edit) is listed without it.
    RouterReply r = reply(replies::DownloadList{}, 200, R"({"files": [
        {"name":"keep.wav","path":"/d/keep.wav","size":10,"format":"wav","createdAt":"2026-01-01T00:00:00+00:00",
         "sourceUrl":null,"title":null,"bitrate":null,"sourceFile":"/in/keep.aif"},
        {"name":"broken.mp3","path":"/d/broken.mp3","size":10,"format":"mp3"},
        {"name":"odd.mp3","path":"/d/odd.mp3","size":1,"format":"mp3","createdAt":"x","bitrate":320},
        {"name":"song.mp3","path":"/d/song.mp3","size":2048,"format":"mp3","createdAt":"2026-01-02T00:00:00+00:00",
         "sourceUrl":"https://youtu.be/a","title":"Song","bitrate":"192","sourceFile":null}]})");
    handle_converter_response(app, r);
    EXPECT_FALSE(c.downloads_loading);
    EXPECT_TRUE(c.downloads_loaded);
    // Four entries less the broken one. "odd.mp3" stays although its createdAt is only "x": the
    // field has to be there as text, but it need not be a date.
    ASSERT_EQ(c.downloads.size(), 3u);
    EXPECT_EQ(c.downloads[0].source_file, "/in/keep.aif");
    EXPECT_EQ(c.downloads[1].name, "odd.mp3");
    EXPECT_FALSE(c.downloads[1].bitrate);
    EXPECT_EQ(c.downloads[2].bitrate, "192");
    EXPECT_EQ(c.downloads[2].source_url, "https://youtu.be/a");
    EXPECT_EQ(c.selected_downloads, std::set<std::string>{"keep.wav"});

    // A failed request and an unreadable success are treated differently: the 500 keeps the old
    // list and shows the error, while a 200 without "files" leaves the list empty.
    RouterReply failed = reply(replies::DownloadList{}, 500, R"({"error": "disk on fire"})");
    handle_converter_response(app, failed);
    EXPECT_EQ(c.downloads.size(), 3u);  // the list is kept
    EXPECT_EQ(app.converter.notice->text, "disk on fire");
    RouterReply unreadable = reply(replies::DownloadList{}, 200, R"({"nofiles": 1})");
    handle_converter_response(app, unreadable);
    EXPECT_TRUE(c.downloads.empty());
}

TEST_F(ConverterPage, DeleteAddAndResolveReplies) {
    auto& c = app.converter;
    c.downloads = {download("a.mp3", "mp3"), download("b.mp4", "mp4"), download("c.WAV", "WAV")};
    c.selection_mode = true;
    c.selected_downloads = {"a.mp3", "b.mp4", "c.WAV"};
    std::vector<std::string> audio;
    // next_selected_audio_download advances this iterator past each hit, which is what ends the
    // loop. It passes over b.mp4, selected but not audio, and accepts the upper-case "WAV" format.
    auto it = c.downloads.cbegin();
    while (auto d = next_selected_audio_download(app, it, c.downloads.cend())) audio.push_back(d->name);
    EXPECT_EQ(audio, (std::vector<std::string>{"a.mp3", "c.WAV"}));

    // This only opens the dialog. The names are stored in the dialog's action, so the deletion
    // acts on the selection as it was when the dialog was built.
    confirm_delete_selected_downloads(app);
    ASSERT_TRUE(app.confirm_dialog);
    EXPECT_EQ(app.confirm_dialog->title, "Delete downloads?");
    EXPECT_EQ(app.confirm_dialog->message, "3 files will be permanently deleted from your Downloads folder.");
    EXPECT_EQ(app.confirm_dialog->confirm_label, "Delete 3");
    c.selected_downloads = {"a.mp3"};
    confirm_delete_selected_downloads(app);
    EXPECT_EQ(app.confirm_dialog->message, "1 file will be permanently deleted from your Downloads folder.");
    EXPECT_EQ(app.confirm_dialog->confirm_label, "Delete 1");
    EXPECT_EQ(std::get<DeleteDownloads>(app.confirm_dialog->action).names, std::vector<std::string>{"a.mp3"});

    // A refused delete closes the dialog and says why.
    delete_downloads(app, {".."});
    EXPECT_FALSE(c.selection_mode);
    EXPECT_TRUE(c.selected_downloads.empty());
    app.confirm_dialog->busy = true;
    RouterReply deleted = next_reply();
    ASSERT_TRUE(deleted.is<replies::DownloadDelete>());
    handle_converter_response(app, deleted);
    EXPECT_FALSE(app.confirm_dialog);
    ASSERT_TRUE(app.converter.notice);
    EXPECT_EQ(app.converter.notice->kind, ToastKind::Error);
    EXPECT_EQ(app.converter.notice->text, "Path escapes allowed directory");
    // The list is requested again even after a refusal, so the page shows what is really in the
    // folder.
    EXPECT_TRUE(c.downloads_loading);

    // Adding: a named add announces itself, a bulk add (empty name) does not;
    // a success reloads the library.
    app.converter.notice.reset();
    // Counts reloads from here: the bulk and the named add each raise it by one, and the failed
    // add leaves it at two.
    uint64_t generation = app.library.list_generation;
    RouterReply bulk = reply(replies::DownloadImport{}, 200, R"({"success": true})");
    handle_converter_response(app, bulk);
    EXPECT_FALSE(app.converter.notice);
    EXPECT_EQ(app.library.list_generation, generation + 1);
    RouterReply named = reply(replies::DownloadImport{"a.mp3"}, 200, "{}");
    handle_converter_response(app, named);
    EXPECT_EQ(app.converter.notice->text, "a.mp3 was added to your library.");
    RouterReply missing = reply(replies::DownloadImport{"a.mp3"}, 400, "{}");
    handle_converter_response(app, missing);
    EXPECT_EQ(app.converter.notice->text, "Could not add the download to your library");
    EXPECT_EQ(app.library.list_generation, generation + 2);

    // Resolve: one send per file until its reply.
    app.settings.resolve_align_track = 2.5f;
    send_to_resolve(app, c.downloads[0], true);
    send_to_resolve(app, c.downloads[0], false);
    // The second send finds the name already in the set. Any reply, refused or not, takes it out,
    // so the file can be sent again.
    EXPECT_EQ(c.resolve_in_flight, std::set<std::string>{"a.mp3"});
    RouterReply refused =
        reply(replies::ResolveAdd{"a.mp3"}, 409, R"({"error": "DaVinci Resolve is not running"})");
    handle_converter_response(app, refused);
    EXPECT_TRUE(c.resolve_in_flight.empty());
    EXPECT_EQ(app.converter.notice->text, "DaVinci Resolve is not running");
    EXPECT_EQ(app.status_line->text, "DaVinci Resolve is not running");
    // "message" is a number here, so it cannot be shown as text and the default wording is used.
    RouterReply ok = reply(replies::ResolveAdd{"a.mp3"}, 200, R"({"message": 3})");
    handle_converter_response(app, ok);
    EXPECT_EQ(app.converter.notice->kind, ToastKind::Success);
    EXPECT_EQ(app.converter.notice->text, "Added to DaVinci Resolve");
}

TEST_F(ConverterPage, ThePlayToggleTellsCollidingNamesApart) {
    DownloadFile aa = download("Aa.mp3", "mp3");
    DownloadFile bb = download("BB.mp3", "mp3");
    Sound current;
    // This id equals the hash of "BB.mp3" as well, so a check on the id alone would show both rows
    // as playing. Only the path separates them.
    current.id = utf16_string_hash("Aa.mp3");
    current.filename = "Aa.mp3";
    current.filepath = aa.path;
    app.playback.current = current;
    app.playback.playing = true;
    EXPECT_TRUE(download_is_playing(app, aa));
    EXPECT_FALSE(download_is_playing(app, bb));
    app.playback.playing = false;
    EXPECT_FALSE(download_is_playing(app, aa));
}

// A download whose name is not UTF-8 shows U+FFFD, and its actions name the
// real file: Add reaches it (its refusal is about its content, not "File not
// found"), play opens its real path, Delete removes it. A sidecar whose
// title is not text lists the download without a title.
TEST_F(ConverterPage, ADownloadIsActedOnByItsRealName) {
    const std::string dl = app.backend.core->paths.downloads_dir;
    std::filesystem::create_directories(dl);
    // The byte 0xff can never occur in UTF-8, so this name cannot go through JSON unchanged. The
    // sidecar beside it is named by appending to the same raw path.
    const std::string raw = dl + "/take\xff.mp3";
    hm::core::write_file_atomically(raw, "not really audio", true);
    hm::core::write_file_atomically(raw + ".meta.json", R"({"title": 5, "sourceUrl": "https://youtu.be/x"})",
                                    true);

    request_downloads(app);
    RouterReply listed = next_reply();
    ASSERT_TRUE(listed.is<replies::DownloadList>());
    handle_response(app, std::move(listed));
    ASSERT_EQ(app.converter.downloads.size(), 1u);
    // A copy, so the steps below do not depend on the page's list staying as it is.
    const DownloadFile file = app.converter.downloads[0];
    EXPECT_EQ(file.name, "take\xef\xbf\xbd.mp3");
    // The path held in the list is valid UTF-8 as well, so it is not the raw file name.
    // download_path_bytes turns it back into the real bytes, and anything that opens the file must
    // go through that.
    EXPECT_EQ(hm::core::valid_utf8(file.path), file.path);
    EXPECT_FALSE(file.title);
    EXPECT_EQ(file.source_url, "https://youtu.be/x");
    EXPECT_EQ(download_path_bytes(file), raw);

    import_local_download(app, file, false);
    RouterReply added = next_reply();
    ASSERT_TRUE(added.is<replies::DownloadImport>());
    EXPECT_NE(reply_error_text(added, ""), "File not found") << added.body.dump();
    EXPECT_NE(reply_error_text(added, ""), "Path escapes allowed directory");

    // Whatever the import made of it, the delete below needs the file there.
    if (!std::filesystem::exists(raw)) hm::core::write_file_atomically(raw, "again", true);

    play_download(app, file);
    ASSERT_TRUE(app.playback.current);
    // The player gets the real bytes to open, while filename keeps the readable form with U+FFFD.
    EXPECT_EQ(app.playback.current->filepath, raw);
    EXPECT_EQ(app.playback.current->filename, file.name);

    // Only the displayed name is sent, and the router has to find the real file from it. The
    // sidecar goes too but is not counted, so "deleted" is 1.
    delete_downloads(app, {file.name});
    RouterReply deleted = next_reply();
    ASSERT_TRUE(deleted.is<replies::DownloadDelete>());
    EXPECT_EQ(deleted.body["deleted"], 1) << deleted.body.dump();
    EXPECT_FALSE(std::filesystem::exists(raw));
    EXPECT_FALSE(std::filesystem::exists(raw + ".meta.json"));
}
