// The audio player on SDL's dummy driver, which calls the mixer in real time
// and throws the sound away, on tones that ffmpeg makes for each test.
#include "app/player.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

extern char** environ;

using namespace hm::app;
namespace fs = std::filesystem;

namespace {

bool run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        char tmpl[] = "/tmp/hm-player-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A sine tone of the given length; extra arguments choose the codec.
    std::string tone(const std::string& name, double seconds, std::vector<std::string> codec = {}) {
        std::string path = (dir_ / name).string();
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                         "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        EXPECT_TRUE(run_program(args)) << "ffmpeg could not make " << name;
        return path;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(PlayerTest, EachFormatDecodesFromStartToEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {
        {"t.mp3", {}},
        {"t.wav", {}},
        {"t.flac", {}},
        {"t.ogg", {"-c:a", "libvorbis"}},
        {"t.m4a", {"-c:a", "aac"}},
        {"t.aac", {"-c:a", "aac"}},
    };
    for (auto& c : cases) {
        std::string path = tone(c.name, 1.0, c.codec);
        auto decoder = AudioDecoder::open(path);
        ASSERT_TRUE(decoder.ok()) << c.name << ": " << decoder.error();
        if (std::string(c.name) != "t.aac") {  // raw ADTS states no length
            ASSERT_TRUE(decoder.value()->total_duration()) << c.name;
            EXPECT_NEAR(*decoder.value()->total_duration(), 1.0, 0.06) << c.name;
        }
        decoder.value()->set_output(48000, 2);
        std::vector<float> samples;
        while (decoder.value()->decode_some(samples) == AudioDecoder::Step::Data) {}
        double seconds = static_cast<double>(samples.size()) / 2 / 48000;
        EXPECT_NEAR(seconds, 1.0, 0.06) << c.name;
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.05f) << c.name;
    }

    // The audio of a video file: the best audio stream is chosen, the picture ignored.
    std::string mp4 = (dir_ / "v.mp4").string();
    ASSERT_TRUE(run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=black:s=64x64:d=1", "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4",
                             "-c:a", "aac", "-shortest", mp4}));
    auto video = AudioDecoder::open(mp4);
    ASSERT_TRUE(video.ok()) << video.error();
    video.value()->set_output(48000, 2);
    std::vector<float> samples;
    while (video.value()->decode_some(samples) == AudioDecoder::Step::Data) {}
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / 48000, 1.0, 0.06);
}

TEST_F(PlayerTest, OpenErrorsNameThePath) {
    AudioPlayer player = open_audio_player();
    ASSERT_FALSE(player.output_error) << *player.output_error;

    std::string missing = (dir_ / "gone.mp3").string();
    auto r = play_file(player, missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not open " + missing + ": No such file or directory");

    std::string text = (dir_ / "notes.mp3").string();
    std::ofstream(text) << "this is not audio at all, only a few words of text\n";
    r = play_file(player, text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Could not decode " + text + ": ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), ("Could not decode " + text + ": ").size());

    // The folder itself is no file to play.
    r = play_file(player, dir_.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Could not open " + dir_.string() + ": ", 0), 0u) << r.error();

    EXPECT_FALSE(start_preview(player, missing, 0.4f, 0).ok());
    EXPECT_FALSE(player.main_channel);
    EXPECT_FALSE(player.preview_channel);
    EXPECT_EQ(player.loaded_duration, 0.0);
}

TEST_F(PlayerTest, WithoutAnOutputTheProgramRunsOnSilently) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output_error);
    EXPECT_EQ(player.output_error->rfind("No audio output: ", 0), 0u);
    EXPECT_GT(player.output_error->size(), std::string("No audio output: ").size());
    EXPECT_FALSE(player.output);

    std::string path = tone("a.wav", 0.5);
    auto r = play_file(player, path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), *player.output_error);
    auto p = start_preview(player, path, 0.4f, 0);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "No audio output");
    // A file error still comes first, as it would with sound.
    std::string missing = (dir_ / "gone.wav").string();
    EXPECT_EQ(play_file(player, missing).error(), "Could not open " + missing + ": No such file or directory");
    set_volume(player, 0.5f);
    EXPECT_EQ(player.volume, 0.5f);
    EXPECT_FALSE(preview_position(player));
}

TEST_F(PlayerTest, PlaysToTheEndAndThePositionIsWhatWasPlayed) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("one.mp3", 1.0);
    auto started = std::chrono::steady_clock::now();
    auto r = play_file(player, path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NEAR(r.value(), 1.0, 0.06);
    EXPECT_DOUBLE_EQ(player.loaded_duration, r.value());
    ASSERT_TRUE(player.main_channel);

    // Decoding runs far ahead, yet the position follows the output.
    ASSERT_TRUE(wait_until([&] { return player.main_channel->buffered_frames() > 4800; }, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double pos = player.main_channel->position();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(pos, 0.1);
    EXPECT_LE(pos, wall + 0.05);
    EXPECT_FALSE(player.main_channel->empty());

    ASSERT_TRUE(wait_until([&] { return player.main_channel->empty(); }, 4));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(wall, 0.9);  // empty only once the output has used every sample
    EXPECT_NEAR(player.main_channel->position(), 1.0, 0.06);

    stop_main_sink(player);
    EXPECT_FALSE(player.main_channel);
    EXPECT_EQ(player.loaded_duration, 0.0);
}

TEST_F(PlayerTest, SeekWhilePausedStaysPausedAtTheTarget) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("three.wav", 3.0);
    ASSERT_TRUE(play_file(player, path).ok());
    auto& ch = *player.main_channel;
    ASSERT_TRUE(wait_until([&] { return ch.position() > 0.05; }, 2));
    ch.set_paused(true);
    ch.seek(2.0);
    EXPECT_DOUBLE_EQ(ch.position(), 2.0);  // at once, before the decoder moved
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NEAR(ch.position(), 2.0, 1e-9);  // and after: nothing plays while paused
    EXPECT_TRUE(ch.is_paused());
    EXPECT_FALSE(ch.empty());
    EXPECT_EQ(ch.peak(), 0.0f);

    ch.set_paused(false);
    ASSERT_TRUE(wait_until([&] { return ch.position() > 2.1; }, 2));
    EXPECT_LT(ch.position(), 2.9);  // went on from the target, not from what was buffered

    // A seek backwards while playing flushes the buffer too.
    ch.seek(0.5);
    ASSERT_TRUE(wait_until([&] { return ch.position() > 0.55; }, 2));
    EXPECT_LT(ch.position(), 1.2);

    // Past the end the channel runs empty.
    ch.seek(10.0);
    EXPECT_TRUE(wait_until([&] { return ch.empty(); }, 2));
}

TEST_F(PlayerTest, VolumeAppliesAtOnceAndThePreviewKeepsItsOwn) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("long.wav", 4.0);
    ASSERT_TRUE(play_file(player, path).ok());
    auto& ch = *player.main_channel;
    ASSERT_TRUE(wait_until([&] { return ch.peak() > 0.05f; }, 2));
    float loud = ch.peak();

    set_volume(player, 0.25f);
    EXPECT_EQ(ch.volume(), 0.25f);
    ASSERT_TRUE(wait_until([&] { return ch.peak() < loud * 0.3f && ch.peak() > 0; }, 0.3));
    EXPECT_NEAR(ch.peak(), loud * 0.25f, loud * 0.02f);

    set_volume(player, 7.0f);
    EXPECT_EQ(player.volume, 1.0f);
    set_volume(player, -1.0f);
    EXPECT_EQ(player.volume, 0.0f);
    set_volume(player, 0.5f);

    // The preview sounds beside the main channel, at its own volume.
    ASSERT_TRUE(start_preview(player, path, 0.4f, 0).ok());
    auto& pv = *player.preview_channel;
    EXPECT_EQ(pv.volume(), 0.4f);
    ASSERT_TRUE(wait_until([&] { return pv.peak() > 0 && ch.peak() > 0; }, 2));
    EXPECT_NEAR(pv.peak(), loud * 0.4f, loud * 0.03f);
    EXPECT_NEAR(ch.peak(), loud * 0.5f, loud * 0.03f);
    set_volume(player, 0.1f);
    EXPECT_EQ(pv.volume(), 0.4f);

    ASSERT_TRUE(preview_position(player));
    stop_preview(player);
    EXPECT_FALSE(player.preview_channel);
    EXPECT_FALSE(preview_position(player));
    EXPECT_TRUE(player.main_channel);

    // A new main channel takes the stored volume.
    ASSERT_TRUE(play_file(player, path).ok());
    EXPECT_EQ(player.main_channel->volume(), 0.1f);
}

TEST_F(PlayerTest, PreviewStartsAtItsOffsetAndReplacesTheLastPreview) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("three.flac", 3.0);
    ASSERT_TRUE(start_preview(player, path, 1.0f, 1.5).ok());
    auto pos = preview_position(player);
    ASSERT_TRUE(pos);
    EXPECT_GE(*pos, 1.5);
    ASSERT_TRUE(wait_until([&] { return preview_position(player).value_or(0) > 1.6; }, 2));
    EXPECT_LT(*preview_position(player), 2.5);

    std::string shorter = tone("short.wav", 0.3);
    ASSERT_TRUE(start_preview(player, shorter, 0.4f, 0).ok());
    EXPECT_LT(preview_position(player).value_or(99), 0.4);
    // An ended preview has no position.
    ASSERT_TRUE(wait_until([&] { return !preview_position(player); }, 3));
    EXPECT_TRUE(player.preview_channel);
}
