/*
 * Checks how sound files are measured, first on hand-written input and then on real files. Raw
 * 16-bit samples are turned into 200 waveform peaks, and printed probe output into lengths, stream
 * facts and rates, with no program run. The fixture tests have ffmpeg generate short tones,
 * silence and a clip in a directory of their own, then send those files through the same kind of
 * measuring end to end. The last test builds ffmpeg log and progress text from one template and
 * changes a part per case, to pin down when a report is complete enough to replace a separate
 * probe.
 */
#include "core/media/audio_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/media/tools.h"

namespace fs = std::filesystem;
using namespace hm::core;

namespace {

// Packs the values as little-endian 16-bit samples, the s16le form that the waveform code asks
// ffmpeg for. The count is the total length wanted, not an addition: samples({-5000, -16384}, 400,
// -10) gives those two and then 398 times -10. A list longer than count is kept whole.
std::string samples(std::initializer_list<int> values, size_t count = 0, int fill = 0) {
    std::string out;
    auto put = [&](int v) {
        // Going through uint16_t keeps the two's complement bits and makes the shift below work on
        // a non-negative number: -32768 becomes 0x8000 and is stored as the bytes 00 80.
        auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (int v : values) put(v);
    while (out.size() / 2 < count) put(fill);
    return out;
}

// Gives each test a fresh directory, so file names such as tone.mp3 can be reused between tests.
// The tests built on it need a working /usr/bin/ffmpeg.
class AudioFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset and an empty TMPDIR both fall back to /tmp; without the second check the
        // template would start at the file system root.
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-audio-test-XXXXXX";
        // mkdtemp writes the final name over the six X characters, so it needs the string's own
        // writable buffer, and dir can be set only afterwards. A failed assertion in SetUp keeps
        // the test body from running without a directory.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Only a path is formed here; the directory is not created by the fixture.
        tools = dir + "/tools";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown; the result
        // is deliberately not looked at.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Generates a file from a lavfi source and returns its path. ffmpeg picks the container from
    // the extension in name, so "tone.wav" and "tone.mp3" differ only there. The length is passed
    // on as text, which allows "0.01".
    std::string make(const std::string& name, const std::string& source, const std::string& seconds) {
        std::string path = dir + "/" + name;
        auto r = run_checked("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source, "-t", seconds,
                                                 "-ac", "1", "-y", path});
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a string. After a failed run the path still comes back, and the caller's
        // own checks fail too.
        EXPECT_TRUE(r.ok()) << r.error();
        return path;
    }
    std::string dir, tools;
};

}  // namespace

// The result has 200 entries whatever the input length. A bucket holds the whole part of samples /
// 200, but at least one sample, and its value is the largest magnitude divided by 32768, rounded
// to two decimals.
TEST(PeaksFromSamples, BucketArithmetic) {
    EXPECT_EQ(peaks_from_samples(""), std::vector<double>(200, 0.0));
    // One byte is half a sample, so it counts as no input.
    EXPECT_EQ(peaks_from_samples(std::string(1, '\x7F')), std::vector<double>(200, 0.0));

    // 150 samples: one per bucket, the last 50 buckets empty.
    auto p150 = peaks_from_samples(samples({}, 150, 16384));
    // Stops here on a wrong size, since the lines below index up to 199.
    ASSERT_EQ(p150.size(), 200u);
    EXPECT_EQ(p150[0], 0.5);
    EXPECT_EQ(p150[149], 0.5);
    EXPECT_EQ(p150[150], 0.0);
    EXPECT_EQ(p150[199], 0.0);

    // 401 samples: buckets of two, sample 400 never looked at.
    std::string s401 = samples({}, 400, 0) + samples({32767});
    // 401 / 200 leaves two samples per bucket, which covers 400. The loud last sample would show
    // as a 1.0 if it were folded into the final bucket.
    EXPECT_EQ(peaks_from_samples(s401), std::vector<double>(200, 0.0));
    // The -32768 lands at index 399, the second sample of bucket 199. Bucket 198 covers 396 and
    // 397 and has to stay silent, which fixes the bucket borders exactly.
    std::string s401b = samples({}, 399, 0) + samples({-32768, 32767});
    auto p401 = peaks_from_samples(s401b);
    EXPECT_EQ(p401[199], 1.0);
    EXPECT_EQ(p401[198], 0.0);

    // Value rounding, one sample per bucket; an odd trailing byte is ignored.
    auto v = peaks_from_samples(samples({-32768, 32767, 16384, 164, 163, -200, -100, 0}) + "\x01");
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 0.5);
    // The pair 164 and 163 sits on either side of the rounding border: 164 / 32768 is 0.005005 and
    // goes up to 0.01, 163 / 32768 is 0.004974 and goes down to 0.
    EXPECT_EQ(v[3], 0.01);
    EXPECT_EQ(v[4], 0.0);
    EXPECT_EQ(v[5], 0.01);  // 200/32768 = 0.0061 -> 0.01
    EXPECT_EQ(v[7], 0.0);

    // A bucket of only negative samples gives its largest magnitude.
    auto neg = peaks_from_samples(samples({-5000, -16384}, 400, -10));
    EXPECT_EQ(neg[0], 0.5);
    // Whole numbers are written without a decimal point and there are no spaces, so the text can
    // be compared exactly.
    EXPECT_EQ(peaks_to_json({0.0, 0.5, 1.0, 0.07}), "[0,0.5,1,0.07]");
}

// The number at the start of the text counts: white space before it and letters after it are
// tolerated. Text without a usable finite length gives 0, so a caller sees one value for every
// kind of failed probe.
TEST(ProbeDurationText, Forms) {
    // The \xFF row is written as two literals because a hex escape swallows each hex digit after
    // it, and the 1 would become part of the escape.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {{"12.345000", 12.345},
                 {" 3.5\n", 3.5},
                 {"N/A", 0},
                 {"", 0},
                 {"Infinity", 0},
                 {"7.25abc", 7.25},
                 {"\xFF"
                  "1",
                  0},
                 // A length below zero is a failed probe.
                 {"-1", 0},
                 {"-5", 0},
                 {"-0.25", 0},
                 {"NaN", 0},
                 {"-Infinity", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_probe_duration(c.text), c.expected) << c.text;
}

// Runs the real tools on generated files, so it covers the command lines and the decoding that the
// sample tests leave out.
TEST_F(AudioFixtures, ToneSilenceShortAndNotAudio) {
    std::string tone = make("tone.wav", "sine=frequency=440:sample_rate=8000", "2");
    // Two seconds at 8 kHz are 16000 samples, 80 per bucket. A 440 Hz wave takes about 18 samples,
    // so each bucket sees several full waves and comes close to the same peak.
    auto peaks = waveform_peaks(tools, tone);
    ASSERT_TRUE(peaks.ok()) << peaks.error();
    ASSERT_EQ(peaks->size(), 200u);
    for (double p : *peaks) {
        EXPECT_GE(p, 0.11);  // lavfi's sine peaks at 1/8 of full scale
        EXPECT_LE(p, 0.14);
    }
    EXPECT_NEAR(probe_duration(tools, tone), 2.0, 0.01);
    // The last argument is tried both ways on the same file; either way must find the same length.
    EXPECT_NEAR(probe_duration(tools, tone, true), 2.0, 0.01);

    std::string mp3 = make("tone.mp3", "sine=frequency=440", "3");
    // The margin is wider than for wav because mp3 holds whole frames of 1152 samples, about 26 ms
    // at 44.1 kHz, and encoder padding.
    EXPECT_NEAR(probe_duration(tools, mp3), 3.0, 0.1);
    EXPECT_NEAR(probe_duration(tools, mp3, true), 3.0, 0.1);

    std::string silence = make("silence.wav", "anullsrc=r=8000:cl=mono", "1");
    auto quiet = waveform_peaks(tools, silence);
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    EXPECT_EQ(*quiet, std::vector<double>(200, 0.0));

    // 10 ms at 8 kHz: 80 samples, one per bucket, the rest empty.
    std::string brief = make("brief.wav", "sine=frequency=440:sample_rate=8000", "0.01");
    auto short_peaks = waveform_peaks(tools, brief);
    ASSERT_TRUE(short_peaks.ok()) << short_peaks.error();
    // With one sample per bucket, index 10 is checked and not 0, since a sine starts at zero and
    // its first bucket would prove nothing.
    EXPECT_GT((*short_peaks)[10], 0.0);
    EXPECT_EQ((*short_peaks)[80], 0.0);
    EXPECT_EQ((*short_peaks)[199], 0.0);

    // The name ends in .mp3 but the content is plain text, so the extension alone must not make it
    // audio.
    std::string text = dir + "/notes.mp3";
    std::ofstream(text) << "this is not audio\n";
    auto bad = waveform_peaks(tools, text);
    ASSERT_FALSE(bad.ok());
    // rfind with position 0 tests for a prefix. Only the command line is compared, because the
    // lines after it are ffmpeg's own words and differ between builds.
    EXPECT_EQ(bad.error().rfind(
                  "Command failed: /usr/bin/ffmpeg -i " + text + " -ac 1 -ar 8000 -f s16le -y pipe:1\n", 0),
              0u)
        << bad.error();
    // Unlike waveform_peaks, which returns an error, probe_duration answers 0 for a file it cannot
    // read and for one that does not exist.
    EXPECT_EQ(probe_duration(tools, text), 0);
    EXPECT_EQ(probe_duration(tools, dir + "/missing.mp3", true), 0);
}

TEST(MediaProbeText, PacketsDecideWhatAFileHolds) {
    struct Case {
        const char* json;
        bool audio, video;
        // The length is the format's duration less the stream's start time: 1.541224 - 0.025057 =
        // 1.516167. It does not depend on audio being found, as the row with no packets still
        // expects 0.79. A duration that is absent, negative or N/A gives 0.
        double seconds;
        // Stays 0 unless a stream counts as audio, which takes packets, a rate and channels
        // together.
        int rate;
    } cases[] = {
        {R"({"streams":[{"codec_type":"audio","sample_rate":"44100","channels":2,"start_time":"0.025057","nb_read_packets":"59"}],
            "format":{"duration":"1.541224"}})",
         true, false, 1.516167, 44100},
        // A header without a single packet holds no audio.
        {R"({"streams":[{"codec_type":"audio","sample_rate":"44100","channels":1,"nb_read_packets":"0"}],"format":{"duration":"0.79"}})",
         false, false, 0.79, 0},
        // Random bytes with frame headers in them: packets of no rate and no
        // channels, from which nothing decodes.
        {R"({"streams":[{"codec_type":"audio","sample_rate":"0","channels":0,"nb_read_packets":"114"}],"format":{"duration":"N/A"}})",
         false, false, 0, 0},
        {R"({"streams":[{"codec_type":"audio","sample_rate":"44100","channels":0,"nb_read_packets":"5"}]})",
         false, false, 0, 0},
        // The first stream that is audio gives the rate.
        {R"({"streams":[{"codec_type":"audio","sample_rate":"0","channels":0,"nb_read_packets":"3"},
                        {"codec_type":"audio","sample_rate":"22050","channels":1,"nb_read_packets":"3"}]})",
         true, false, 0, 22050},
        {R"({"streams":[{"codec_type":"video","nb_read_packets":"3"}],"format":{"duration":"0.3"}})", false,
         true, 0.3, 0},
        {R"({"streams":[],"format":{"duration":"-5"}})", false, false, 0, 0},
        {R"({"streams":[{"codec_type":"audio","sample_rate":"8000","channels":1,"nb_read_packets":"9"}],"format":{"duration":"N/A"}})",
         true, false, 0, 8000},
        {"this is not json", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        // There is no error path: text that is not JSON comes back as a probe with nothing found.
        MediaProbe p = parse_media_probe(c.json);
        EXPECT_EQ(p.audio, c.audio) << c.json;
        EXPECT_EQ(p.video, c.video) << c.json;
        EXPECT_NEAR(p.audio_seconds, c.seconds, 1e-6) << c.json;
        EXPECT_EQ(p.sample_rate, c.rate) << c.json;
    }
}

// Checks the verdict on a finished output file, including the exact message given on refusal.
TEST_F(AudioFixtures, WrittenMediaIsCheckedBeforeItCounts) {
    const std::string tone = make("tone.mp3", "sine=frequency=440", "1.5");
    // testsrc delivers pictures only, so this file has a valid video stream and no audio.
    const std::string clip = make("clip.mp4", "testsrc=size=64x48:rate=10", "0.5");
    const std::string empty = dir + "/empty.mp3";
    // Opening and closing the stream leaves a file of zero bytes, which must be refused with the
    // same words as a missing one.
    std::ofstream(empty).close();
    const std::string text = dir + "/text.mp3";
    std::ofstream(text) << "this is not audio\n";
    struct Case {
        std::string path;
        // Zero switches the length comparison off. Otherwise a small difference passes: the 1.5 s
        // tone measures 1.52 s because of whole mp3 frames and is accepted for 1.5, but not for
        // 1.4.
        double expected;
        // When true, a file with only video is accepted as well, and the refusal names both kinds.
        bool video;
        std::string error;  // "" : accepted
    } cases[] = {
        {tone, 1.5, false, ""},
        {tone, 0, false, ""},
        {tone, 1.4, false, "what it wrote lasts 1.52 s instead of 1.40 s"},
        {tone, 3, false, "what it wrote lasts 1.52 s instead of 3.00 s"},
        {empty, 1, false, "it wrote nothing"},
        {dir + "/missing.mp3", 1, false, "it wrote nothing"},
        {text, 1, false, "what it wrote is not audio"},
        {clip, 0, false, "what it wrote is not audio"},
        {clip, 0, true, ""},
        {text, 0, true, "what it wrote is not audio or video"},
    };
    for (const auto& c : cases) {
        auto r = check_written_media(tools, c.path, c.expected, c.video);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.path << " " << c.expected << ": " << r.error();
        } else {
            // A wrongly accepted file ends the test here, so error() is read only from a failed
            // result.
            ASSERT_FALSE(r.ok()) << c.path << " " << c.expected;
            EXPECT_EQ(r.error(), c.error) << c.path;
        }
    }
}

namespace {

// ffmpeg's report of one loudness run as it prints it (-hide_banner -nostats
// and -progress pipe:1), with the parts a case changes as parameters.
struct ReportText {
    // The two paths appear in the log's section headers and are also handed to the parser, so a
    // case that changes one changes both sides together.
    std::string input = "/lib/Tones/rain.mp3";
    std::string output = "/lib/Tones/.hm-norm-1.mp3";
    std::string input_meta = "    encoder         : Lavf59.27.100\n";
    // Length less start is 3.03 - 0.025056 = 3.004944, the input length most cases expect.
    std::string duration = "  Duration: 00:00:03.03, start: 0.025056, bitrate: 65 kb/s\n";
    std::string input_streams = "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n";
    std::string output_streams =
        "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp\n"
        "    Metadata:\n      encoder         : Lavc59.37.100 libmp3lame\n";
    // Kept as text, in microseconds, so that a case can put N/A here.
    std::string out_time_us = "3005147";
    // Equals the default written_bytes in the cases; the two must change together for a case that
    // is to be confirmed.
    std::string total_size = "24680";
    std::string progress_end = "progress=end\n";

    // Puts the input section, the stream mapping and the output section in that order. The mapping
    // also begins with "Stream #0:0" but is no stream description, so counting it would spoil the
    // one-stream rule in the normal case.
    std::string log() const {
        return "Input #0, mp3, from '" + input + "':\n  Metadata:\n" + input_meta + duration + input_streams +
               "Stream mapping:\n  Stream #0:0 -> #0:0 (mp3 (mp3float) -> mp3 (libmp3lame))\n"
               "Press [q] to stop, [?] for help\n"
               "Output #0, mp3, to '" +
               output + "':\n  Metadata:\n    TSSE            : Lavf59.27.100\n" + output_streams +
               "size=      24kB time=00:00:03.00 bitrate=  65.7kbits/s speed=52.1x    \n"
               "video:0kB audio:24kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
               "1.02%\n";
    }
    // Writes two blocks. The first ends in progress=continue with a smaller size and 1.5 s, so a
    // parser must take the values of the last block. The out_time line stays at 3.005147 when a
    // case changes out_time_us, which shows that it is not used as a substitute.
    std::string progress() const {
        return "bitrate=  65.7kbits/s\ntotal_size=12000\nout_time_us=1500000\nout_time=00:00:01.500000\n"
               "speed=50x\nprogress=continue\nbitrate=  65.7kbits/s\ntotal_size=" +
               total_size + "\nout_time_us=" + out_time_us + "\nout_time_ms=" + out_time_us +
               "\nout_time=00:00:03.005147\ndup_frames=0\ndrop_frames=0\nspeed=52.1x\n" + progress_end;
    }
};

}  // namespace

// Only a report that plainly states one audio stream in, one audio stream
// out, the bytes on disk and a matching length stands in for the probes.
TEST(FfmpegReportText, StandsInForTheProbesOnlyWhenItSaysEverything) {
    // Applies one change to a fresh default report, so each case differs from the normal one only
    // in what it names.
    auto with = [](auto change) {
        ReportText t;
        change(t);
        return t;
    };
    struct Case {
        const char* what;
        ReportText text;
        // The length the parser must find, or nullopt when it must find none. It is separate from
        // confirms: a bad output section spoils the confirmation but leaves the input length
        // readable.
        std::optional<double> input_seconds;
        // Lengths are compared with some slack: 3.024944 is 0.020 s over the input's 3.004944 and
        // is confirmed, while 3.034944 is 0.030 s over and is not.
        bool confirms;
        // The size found on disk, which must equal total_size. Equality is not enough when both
        // are 0: that case is still refused.
        uint64_t written_bytes = 24680;
        std::string asked_for = "";  // the input path the report is read for, when not the text's own
    } cases[] = {
        {"normal", {}, 3.004944, true},
        {"a wav without a start",
         with([](ReportText& t) { t.duration = "  Duration: 00:00:03.01, bitrate: 705 kb/s\n"; }), 3.01,
         true},
        {"a start before zero is not taken off", with([](ReportText& t) {
             // The length stays 3.00; subtracting the negative start would stretch it to 3.02322.
             t.duration = "  Duration: 00:00:03.00, start: -0.023220, bitrate: 1 kb/s\n";
         }),
         3.0, true},
        {"an id and a language before the kind", with([](ReportText& t) {
             t.input_streams =
                 "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 22050 Hz, stereo, fltp, "
                 "108 kb/s (default)\n";
         }),
         3.004944, true},
        {"Duration N/A", with([](ReportText& t) { t.duration = "  Duration: N/A, bitrate: N/A\n"; }),
         std::nullopt, false},
        {"no Duration line", with([](ReportText& t) { t.duration = ""; }), std::nullopt, false},
        {"a Duration in another form", with([](ReportText& t) { t.duration = "  Duration: 3.03 s\n"; }),
         std::nullopt, false},
        {"no audio stream in the output", with([](ReportText& t) {
             t.output_streams = "  Stream #0:0: Video: png, rgb24, 64x64, 90k tbn (attached pic)\n";
         }),
         3.004944, false},
        {"cover art beside the input's audio", with([](ReportText& t) {
             // Appended to the audio line, not put in its place: a second stream of any kind
             // beside the audio is enough to withhold the confirmation.
             t.input_streams +=
                 "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 64x64, 90k tbn (attached pic)\n";
         }),
         3.004944, false},
        {"two audio streams in", with([](ReportText& t) {
             t.input_streams += "  Stream #0:1: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n";
         }),
         3.004944, false},
        {"an audio stream without its rate",
         with([](ReportText& t) { t.input_streams = "  Stream #0:0: Audio: mp3, mono, fltp, 64 kb/s\n"; }),
         3.004944, false},
        {"out_time N/A", with([](ReportText& t) { t.out_time_us = "N/A"; }), 3.004944, false},
        {"no last block: the run was cut off",
         with([](ReportText& t) { t.progress_end = "progress=continue\n"; }), 3.004944, false},
        {"the file on disk is not the one reported", {}, 3.004944, false, 24000},
        {"nothing on disk", with([](ReportText& t) { t.total_size = "0"; }), 3.004944, false, 0},
        {"a short file", with([](ReportText& t) { t.out_time_us = "500000"; }), 3.004944, false},
        // Within the frame, but too close to its edge for the report's
        // rounding to tell.
        {"near the edge of the slack", with([](ReportText& t) { t.out_time_us = "3034944"; }), 3.004944,
         false},
        {"well inside the slack", with([](ReportText& t) { t.out_time_us = "3024944"; }), 3.004944, true},
        {"a tag posing as a second Duration line", with([](ReportText& t) {
             // The tag's value contains a line break, so its second line looks like a real one.
             // With two candidates the parser gives no length at all and does not choose between
             // them.
             t.input_meta = "    x\n  Duration: 00:00:00.50, start: 0.000000, bitrate: 1 kb/s: y\n";
         }),
         std::nullopt, false},
        {"a tag posing as a stream line",
         with([](ReportText& t) { t.input_meta = "    x\n  Stream #0:0: Audio: mp3, 44100 Hz, mono: y\n"; }),
         std::nullopt, false},
        // The sections are found by the paths' own header lines, so a name
        // holding report lines is never read as the report.
        {"a file name holding a whole fake section", with([](ReportText& t) {
             // Here the fake lines belong to the path itself. The parser is given the whole path,
             // line breaks included, and so finds the true section after it, with 3.004944 and not
             // 0.50.
             t.input =
                 "/lib/Tones/odd':\n  Duration: 00:00:00.50, bitrate: 1 kb/s\n"
                 "  Stream #0:0: Audio: mp3, 8000 Hz\nname.mp3";
         }),
         3.004944, true},
        {"another file's report", {}, std::nullopt, false, 24680, "/lib/Tones/other.mp3"},
    };
    for (const auto& c : cases) {
        const std::string input = c.asked_for.empty() ? c.text.input : c.asked_for;
        FfmpegReport r = parse_ffmpeg_report(c.text.log(), c.text.progress(), input, c.text.output);
        EXPECT_EQ(r.input_seconds.has_value(), c.input_seconds.has_value()) << c.what;
        // A mismatch was already reported above; this guard keeps an empty optional from being
        // read.
        if (r.input_seconds && c.input_seconds) {
            EXPECT_NEAR(*r.input_seconds, *c.input_seconds, 1e-9) << c.what;
        }
        EXPECT_EQ(report_confirms_written_audio(r, c.written_bytes), c.confirms) << c.what;
    }
    // The table looks only at the input length and the verdict, so the remaining fields are
    // checked once on the unchanged report.
    FfmpegReport normal = parse_ffmpeg_report(ReportText{}.log(), ReportText{}.progress(), ReportText{}.input,
                                              ReportText{}.output);
    EXPECT_EQ(normal.input_sample_rate, 44100);
    EXPECT_EQ(normal.output_sample_rate, 44100);
    EXPECT_EQ(normal.output_bytes, 24680u);
    ASSERT_TRUE(normal.output_seconds.has_value());
    // 3005147 microseconds from the final block, not the 1.5 s of the first.
    EXPECT_NEAR(*normal.output_seconds, 3.005147, 1e-9);
}
