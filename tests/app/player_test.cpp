// The audio player on SDL's dummy driver, which calls the mixer in real time
// and throws the sound away, on tones that ffmpeg makes for each test.
#include "app/audio/player.h"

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
#include <limits>
#include <thread>

#include "tests/core/hostile_files.h"
#include "tests/scoped_env.h"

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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
        std::vector<std::string> args = {
            "ffmpeg",       "-nostdin",
            "-hide_banner", "-loglevel",
            "error",        "-y",
            "-f",           "lavfi",
            "-i",           "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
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
        while (decoder.value()->decode_some(samples) == AudioDecoder::Step::Data) {
        }
        double seconds = static_cast<double>(samples.size()) / 2 / 48000;
        EXPECT_NEAR(seconds, 1.0, 0.06) << c.name;
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.05f) << c.name;
    }

    // The audio of a video file: the best audio stream is chosen, the picture ignored.
    std::string mp4 = (dir_ / "v.mp4").string();
    ASSERT_TRUE(run_program({"ffmpeg",       "-nostdin",
                             "-hide_banner", "-loglevel",
                             "error",        "-y",
                             "-f",           "lavfi",
                             "-i",           "color=c=black:s=64x64:d=1",
                             "-f",           "lavfi",
                             "-i",           "sine=duration=1",
                             "-c:v",         "mpeg4",
                             "-c:a",         "aac",
                             "-shortest",    mp4}));
    auto video = AudioDecoder::open(mp4);
    ASSERT_TRUE(video.ok()) << video.error();
    video.value()->set_output(48000, 2);
    std::vector<float> samples;
    while (video.value()->decode_some(samples) == AudioDecoder::Step::Data) {
    }
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / 48000, 1.0, 0.06);
}

TEST_F(PlayerTest, OpenErrorsNameThePath) {
    AudioPlayer player = open_audio_player();
    ASSERT_FALSE(player.output_error) << *player.output_error;

    std::string missing = (dir_ / "gone.mp3").string();
    auto r = play_file(player, missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not open " + missing + ": No such file or directory");

    // The decoder's verdict needs the file opened, which the channel's
    // thread does: it comes through the channel, which then counts as empty.
    std::string text = (dir_ / "notes.mp3").string();
    std::ofstream(text) << "this is not audio at all, only a few words of text\n";
    r = play_file(player, text);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(wait_until([&] { return player.main_channel->open_error().has_value(); }, 30));
    std::string decode_error = *player.main_channel->open_error();
    EXPECT_EQ(decode_error.rfind("Could not decode " + text + ": ", 0), 0u) << decode_error;
    EXPECT_GT(decode_error.size(), ("Could not decode " + text + ": ").size());
    EXPECT_TRUE(player.main_channel->empty());
    EXPECT_FALSE(player.main_channel->opened_duration());
    EXPECT_EQ(take_open_error(player), decode_error);
    EXPECT_FALSE(player.main_channel);

    // The folder itself is no file to play.
    r = play_file(player, dir_.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Could not open " + dir_.string() + ": ", 0), 0u) << r.error();

    EXPECT_FALSE(start_preview(player, missing, 0.4f, 0).ok());
    EXPECT_FALSE(player.main_channel);
    EXPECT_FALSE(player.preview_channel);
    EXPECT_EQ(player.loaded_duration, 0.0);
}

// A row or a download whose file is a FIFO or a device is refused at once,
// by the play and by the preview: nothing waits on it, nothing reads it.
TEST_F(PlayerTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    int n = 0;
    for (const auto& entry : hm::core::testing::hostile_entries(0)) {
        if (std::string(entry.name).rfind("sparse", 0) == 0) continue;  // a regular file
        SCOPED_TRACE(entry.name);
        std::string path = (dir_ / ("entry" + std::to_string(n++) + ".mp3")).string();
        entry.make(path);
        auto r = play_file(player, path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Could not open " + path + ": Not a regular file");
        EXPECT_FALSE(start_preview(player, path, 0.4f, 0).ok());
        EXPECT_FALSE(player.main_channel);
        EXPECT_FALSE(player.preview_channel);
        // The decoder itself, on whatever thread opens it, refuses it too.
        auto opened = AudioDecoder::open(path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "Could not open " + path + ": Not a regular file");
    }
}

TEST_F(PlayerTest, WithoutAnOutputTheProgramRunsOnSilently) {
    hm::testing::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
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
    EXPECT_EQ(play_file(player, missing).error(),
              "Could not open " + missing + ": No such file or directory");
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
    ASSERT_TRUE(player.main_channel);
    // The length comes once the channel's thread has opened the file.
    ASSERT_TRUE(wait_until([&] { return player.main_channel->opened_duration().has_value(); }, 30));
    EXPECT_NEAR(*player.main_channel->opened_duration(), 1.0, 0.06);
    EXPECT_FALSE(take_open_error(player));
    EXPECT_DOUBLE_EQ(player.loaded_duration, *player.main_channel->opened_duration());

    // Decoding runs far ahead, yet the position follows the output.
    ASSERT_TRUE(wait_until([&] { return player.main_channel->buffered_frames() > 4800; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double pos = player.main_channel->position();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(pos, 0.1);
    EXPECT_LE(pos, wall + 0.05);
    EXPECT_FALSE(player.main_channel->empty());

    ASSERT_TRUE(wait_until([&] { return player.main_channel->empty(); }, 30));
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
    ASSERT_TRUE(wait_until([&] { return ch.position() > 0.05; }, 30));
    ch.set_paused(true);
    ch.seek(2.0);
    EXPECT_DOUBLE_EQ(ch.position(), 2.0);  // at once, before the decoder moved
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NEAR(ch.position(), 2.0, 1e-9);  // and after: nothing plays while paused
    EXPECT_TRUE(ch.is_paused());
    EXPECT_FALSE(ch.empty());
    EXPECT_EQ(ch.peak(), 0.0f);

    ch.set_paused(false);
    ASSERT_TRUE(wait_until([&] { return ch.position() > 2.1; }, 30));
    EXPECT_LT(ch.position(), 2.9);  // went on from the target, not from what was buffered

    // A seek backwards while playing flushes the buffer too.
    ch.seek(0.5);
    ASSERT_TRUE(wait_until([&] { return ch.position() > 0.55; }, 30));
    EXPECT_LT(ch.position(), 1.2);

    // Past the end the channel runs empty.
    ch.seek(10.0);
    EXPECT_TRUE(wait_until([&] { return ch.empty(); }, 30));
}

TEST_F(PlayerTest, VolumeAppliesAtOnceAndThePreviewKeepsItsOwn) {
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("long.wav", 4.0);
    ASSERT_TRUE(play_file(player, path).ok());
    auto& ch = *player.main_channel;
    ASSERT_TRUE(wait_until([&] { return ch.peak() > 0.05f; }, 30));
    float loud = ch.peak();

    set_volume(player, 0.25f);
    EXPECT_EQ(ch.volume(), 0.25f);
    ASSERT_TRUE(wait_until([&] { return ch.peak() < loud * 0.3f && ch.peak() > 0; }, 30));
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
    ASSERT_TRUE(wait_until([&] { return pv.peak() > 0 && ch.peak() > 0; }, 30));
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
    ASSERT_TRUE(wait_until([&] { return preview_position(player).value_or(0) > 1.6; }, 30));
    EXPECT_LT(*preview_position(player), 2.5);

    std::string shorter = tone("short.wav", 0.3);
    ASSERT_TRUE(start_preview(player, shorter, 0.4f, 0).ok());
    EXPECT_LT(preview_position(player).value_or(99), 0.4);
    // An ended preview has no position.
    ASSERT_TRUE(wait_until([&] { return !preview_position(player); }, 30));
    EXPECT_TRUE(player.preview_channel);
}

TEST_F(PlayerTest, ChannelsComeAndGoWhileTheOutputMixes) {
    // Channels dropped while the callback may be mixing them must be freed
    // only once it cannot see them; the sanitizer build catches a mistake.
    AudioPlayer player = open_audio_player();
    ASSERT_TRUE(player.output);
    std::string path = tone("t.wav", 2.0);
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(play_file(player, path).ok());
        if (i % 3 == 0) {
            ASSERT_TRUE(start_preview(player, path, 0.4f, 0.5).ok());
        }
        player.main_channel->seek(i % 7 * 0.2);
        if (i % 2) player.main_channel->set_paused(true);
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (i % 4 == 0) stop_preview(player);
    }
    ASSERT_TRUE(play_file(player, path).ok());
    EXPECT_TRUE(wait_until([&] { return player.main_channel->peak() > 0; }, 30));
}

// ---------------------------------------------------------------- the App's playback

#include <sqlite3.h>

#include "app/library/hover_preview.h"
#include "app/shell/app.h"
#include "app/shell/playback.h"
#include "app/toolkit/anim.h"
#include "app/toolkit/context.h"

namespace {

class PlaybackTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        app_.audio = open_audio_player();
        ASSERT_TRUE(app_.audio.output);
    }

    Sound sound(int64_t id, const std::string& path) {
        Sound s;
        s.id = id;
        s.name = "sound " + std::to_string(id);
        s.filepath = path;
        s.category = "Misc";
        return s;
    }

    // Runs the tick every 10 ms until done() or the time is up.
    bool tick_until(const std::function<bool()>& done, double seconds) {
        return wait_until(
            [&] {
                player_tick(app_, nullptr);
                return done();
            },
            seconds);
    }

    App app_;
};

}  // namespace

TEST_F(PlaybackTest, TheTickStopsASoundAtItsEndAndPlayStartsItAgain) {
    std::string path = tone("one.wav", 1.0);
    play_sound(app_, sound(0, path), false);
    auto& pb = app_.playback;
    ASSERT_TRUE(pb.playing);
    EXPECT_EQ(pb.position, 0.0);
    ASSERT_TRUE(tick_until([&] { return pb.duration > 0; }, 30));  // the tick takes the opened length
    EXPECT_NEAR(pb.duration, 1.0, 0.01);
    ASSERT_TRUE(tick_until([&] { return pb.position > 0.5; }, 30));
    EXPECT_TRUE(pb.playing);
    ASSERT_TRUE(tick_until([&] { return !pb.playing; }, 30));
    EXPECT_EQ(pb.position, 0.0);
    ASSERT_TRUE(pb.current);  // the bar keeps the sound, paused at 0:00

    // Play after the end starts it from the beginning.
    toggle_playback(app_);
    EXPECT_TRUE(pb.playing);
    ASSERT_TRUE(tick_until([&] { return pb.position > 0.05; }, 30));
    EXPECT_LT(pb.position, 0.6);

    // Pause and resume keep the place.
    toggle_playback(app_);
    EXPECT_FALSE(pb.playing);
    double at = app_.audio.main_channel->position();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_NEAR(app_.audio.main_channel->position(), at, 1e-9);
    toggle_playback(app_);
    EXPECT_TRUE(pb.playing);
    ASSERT_TRUE(tick_until([&] { return pb.position > at + 0.05; }, 30));

    stop_playback(app_);
    EXPECT_FALSE(pb.current);
    EXPECT_FALSE(pb.playing);
    EXPECT_FALSE(app_.audio.main_channel);
    EXPECT_EQ(pb.duration, 0.0);
}

TEST_F(PlaybackTest, WithLoopOnTheTickStartsTheSoundAgain) {
    std::string path = tone("loop.wav", 1.0);
    auto& pb = app_.playback;
    pb.looping = true;
    play_sound(app_, sound(0, path), false);
    // Watch for the frame in which it wraps: position 0, still playing.
    bool wrapped = false;
    double last = 0;
    ASSERT_TRUE(tick_until(
        [&] {
            if (pb.position < last && pb.position == 0.0 && pb.playing) wrapped = true;
            last = pb.position;
            return wrapped;
        },
        30));
    ASSERT_TRUE(tick_until([&] { return pb.position > 0.1; }, 30));
    EXPECT_TRUE(pb.playing);

    // A restart that fails says so and shows the sound stopped, still current.
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick_until([&] { return !pb.playing; }, 30));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Could not open " + path + ": No such file or directory\n");
    EXPECT_TRUE(pb.current);
    EXPECT_EQ(pb.position, 0.0);
}

TEST_F(PlaybackTest, SeekKeepsPausedSoundsPausedAndReloadsFinishedOnes) {
    std::string three = tone("three.wav", 3.0);
    auto& pb = app_.playback;
    play_sound(app_, sound(0, three), false);
    ASSERT_TRUE(tick_until([&] { return pb.position > 0.05; }, 30));
    toggle_playback(app_);
    seek_to(app_, 2.0);
    EXPECT_FALSE(pb.playing);
    EXPECT_EQ(pb.position, 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NEAR(app_.audio.main_channel->position(), 2.0, 1e-9);
    toggle_playback(app_);
    ASSERT_TRUE(tick_until([&] { return pb.position > 2.05; }, 30));
    // A seek while playing keeps playing; NaN and negative times mean the start.
    seek_to(app_, std::nan(""));
    EXPECT_TRUE(pb.playing);
    ASSERT_TRUE(tick_until([&] { return pb.position > 0.02 && pb.position < 1.0; }, 30));

    // A finished sound is reloaded paused at the new place.
    std::string short_tone = tone("short.wav", 0.3);
    play_sound(app_, sound(0, short_tone), false);
    ASSERT_TRUE(tick_until([&] { return !pb.playing; }, 30));
    seek_to(app_, 0.1);
    EXPECT_FALSE(pb.playing);
    ASSERT_TRUE(app_.audio.main_channel);
    EXPECT_TRUE(app_.audio.main_channel->is_paused());
    EXPECT_EQ(app_.audio.main_channel->position(), 0.1);

    // The channel ran empty before the tick saw it: the seek reloads it
    // paused, and the state says paused rather than "playing" in silence.
    toggle_playback(app_);
    ASSERT_TRUE(pb.playing);
    ASSERT_TRUE(wait_until([&] { return app_.audio.main_channel->empty(); }, 30));
    seek_to(app_, 0.05);
    EXPECT_FALSE(pb.playing);
    EXPECT_TRUE(app_.audio.main_channel->is_paused());
    EXPECT_FALSE(app_.audio.main_channel->empty());

    // A reload that fails leaves nothing playing and nothing shown as playing.
    toggle_playback(app_);
    ASSERT_TRUE(wait_until([&] { return app_.audio.main_channel->empty(); }, 30));
    std::filesystem::remove(short_tone);
    seek_to(app_, 0.2);
    EXPECT_FALSE(pb.playing);
    EXPECT_FALSE(app_.audio.main_channel);
    EXPECT_EQ(pb.position, 0.2);
    player_tick(app_, nullptr);
    EXPECT_FALSE(pb.playing);
}

TEST_F(PlaybackTest, PlayErrorsGoToStandardErrorAndTheSoundStaysShown) {
    std::string missing = (dir_ / "gone.mp3").string();
    testing::internal::CaptureStderr();
    play_sound(app_, sound(0, missing), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not open " + missing + ": No such file or directory\n");
    auto& pb = app_.playback;
    EXPECT_FALSE(pb.playing);
    EXPECT_EQ(pb.duration, 0.0);
    EXPECT_EQ(pb.position, 0.0);
    ASSERT_TRUE(pb.current);
    EXPECT_EQ(pb.current->filepath, missing);
    testing::internal::CaptureStderr();
    toggle_playback(app_);  // Play tries again and fails again
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not open " + missing + ": No such file or directory\n");
    EXPECT_FALSE(pb.playing);

    // A file only the decoder can judge fails on the channel's thread; the
    // tick tells it the same way and shows the sound stopped.
    std::string text = (dir_ / "words.mp3").string();
    std::ofstream(text) << "only words, no sound\n";
    play_sound(app_, sound(0, text), false);
    EXPECT_TRUE(pb.playing);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tick_until([&] { return !pb.playing; }, 30));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Could not decode " + text + ": ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_FALSE(app_.audio.main_channel);
    EXPECT_EQ(pb.duration, 0.0);
    ASSERT_TRUE(pb.current);

    hm::testing::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    app_.audio = open_audio_player();
    ASSERT_TRUE(app_.audio.output_error);
    std::string path = tone("a.wav", 0.3);
    testing::internal::CaptureStderr();
    play_sound(app_, sound(0, path), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), *app_.audio.output_error + "\n");
    EXPECT_FALSE(pb.playing);
    EXPECT_TRUE(pb.current);
}

TEST_F(PlaybackTest, VolumeQueueAndPlayReports) {
    auto core = std::make_shared<hm::core::CoreState>();
    ASSERT_EQ(sqlite3_open_v2(":memory:", &core->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr),
              SQLITE_OK);
    auto channel = std::make_shared<ReplyChannel>();
    app_.backend.reply_tx = channel;
    app_.backend.reply_rx = channel;
    app_.backend.core = core;

    std::string path = tone("a.wav", 2.0);
    app_.library.sounds = {sound(1, path), sound(2, path), sound(3, path)};
    auto& pb = app_.playback;
    pb.volume = 0.3f;
    play_from_list(app_, app_.library.sounds[0]);
    EXPECT_EQ(pb.queue, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(app_.audio.volume, 0.3f);
    EXPECT_EQ(app_.audio.main_channel->volume(), 0.3f);
    auto reply = channel->receive_for(5);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is<replies::SoundPlayed>());

    // Play on the current sound pauses and resumes it; no report.
    play_from_list(app_, app_.library.sounds[0]);
    EXPECT_FALSE(pb.playing);
    play_from_list(app_, app_.library.sounds[0]);
    EXPECT_TRUE(pb.playing);

    play_neighbour(app_, -1);  // first of the queue: nothing
    EXPECT_EQ(pb.current->id, 1);
    play_neighbour(app_, +1);
    EXPECT_EQ(pb.current->id, 2);
    ASSERT_TRUE(channel->receive_for(5));
    play_neighbour(app_, +1);
    play_neighbour(app_, +1);  // last: nothing, no wrap-around
    EXPECT_EQ(pb.current->id, 3);
    ASSERT_TRUE(channel->receive_for(5));
    app_.library.sounds.pop_back();
    pb.current = sound(2, path);
    play_neighbour(app_, +1);  // the neighbour left the loaded list
    EXPECT_EQ(pb.current->id, 2);

    // A download (id 0 or below) plays without a report.
    play_sound(app_, sound(0, path), true);
    play_sound(app_, sound(-4, path), true);
    EXPECT_TRUE(pb.playing);
    EXPECT_FALSE(channel->receive_for(0.3));
    app_.audio = AudioPlayer();
    // Every request has answered, so nothing uses the database any more.
    sqlite3_close(core->db);
    core->db = nullptr;
}

TEST_F(PlaybackTest, HoverPreviewWaitsPlaysAndStops) {
    std::string a = tone("a.wav", 4.0);
    std::string b = tone("b.wav", 4.0);
    app_.library.sounds = {sound(1, a), sound(2, b)};
    auto& hp = app_.library.hover_preview;
    app_.frame_time = 10.0;
    play_sound(app_, app_.library.sounds[0], false);

    // Resting on the playing sound's card previews nothing.
    hover_preview_hovered(app_, 1);
    EXPECT_EQ(hp.phase, HoverPhase::Waiting);
    app_.frame_time = 10.6;
    update_hover_preview(app_, nullptr);
    EXPECT_EQ(hp.phase, HoverPhase::Playing);
    EXPECT_FALSE(app_.audio.preview_channel);

    // Another card: 0.4 s and away plays nothing.
    hover_preview_hovered(app_, 2);
    EXPECT_EQ(hp.phase, HoverPhase::Waiting);
    EXPECT_EQ(hp.started_at, 10.6);
    app_.frame_time = 11.0;
    update_hover_preview(app_, nullptr);
    hover_preview_hovered(app_, 2);  // still there: the wait goes on
    EXPECT_EQ(hp.started_at, 10.6);
    EXPECT_FALSE(app_.audio.preview_channel);
    hover_preview_left(app_, 2);
    EXPECT_EQ(hp.phase, HoverPhase::None);
    update_hover_preview(app_, nullptr);
    EXPECT_FALSE(app_.audio.preview_channel);

    // Resting on it: from 0.5 s to 2.5 s, beside the main sound, at 0.4.
    hover_preview_hovered(app_, 2);
    app_.frame_time = 11.5;
    update_hover_preview(app_, nullptr);
    ASSERT_TRUE(app_.audio.preview_channel);
    EXPECT_EQ(app_.audio.preview_channel->volume(), 0.4f);
    ASSERT_TRUE(wait_until(
        [&] { return app_.audio.preview_channel->peak() > 0 && app_.audio.main_channel->peak() > 0; }, 30));
    app_.frame_time = 13.0;
    update_hover_preview(app_, nullptr);
    EXPECT_TRUE(app_.audio.preview_channel);
    app_.frame_time = 13.5;
    update_hover_preview(app_, nullptr);
    EXPECT_FALSE(app_.audio.preview_channel);
    EXPECT_EQ(hp.phase, HoverPhase::Playing);
    EXPECT_TRUE(app_.playback.playing);

    // Switching the setting off stops a sounding preview at once.
    hover_preview_hovered(app_, 1);
    app_.playback.playing = false;
    app_.frame_time = 14.1;
    update_hover_preview(app_, nullptr);
    ASSERT_TRUE(app_.audio.preview_channel);
    app_.settings.hover_preview = false;
    update_hover_preview(app_, nullptr);
    EXPECT_FALSE(app_.audio.preview_channel);
    EXPECT_EQ(hp.phase, HoverPhase::None);
}

// Frames are drawn only when asked for: every step of a preview asks for
// the frame of its next step, the start included, so a preview in an idle
// window (nothing else moving) still stops at 2.5 s.
TEST_F(PlaybackTest, EveryStepOfTheHoverPreviewAsksForTheFrameOfTheNext) {
    std::string a = tone("a.wav", 8.0);
    app_.library.sounds = {sound(1, a)};
    auto& hp = app_.library.hover_preview;
    hm::app::toolkit::UiContext ui;
    const double kNever = std::numeric_limits<double>::infinity();
    app_.frame_time = 20.0;
    hover_preview_hovered(app_, 1);
    struct Step {
        double at;
        HoverPhase phase;   // after the step
        bool sounding;      // the preview channel plays
        double next_frame;  // the frame asked for, at the latest (kNever: none)
    };
    const Step steps[] = {
        {20.0, HoverPhase::Waiting, false, 0.06},   {20.3, HoverPhase::Waiting, false, 0.06},
        {20.5, HoverPhase::Playing, true, 0.1},  // the start asks for the next frame too
        {21.0, HoverPhase::Playing, true, 0.1},     {22.45, HoverPhase::Playing, true, 0.1},
        {22.5, HoverPhase::Playing, false, kNever}, {23.5, HoverPhase::Playing, false, kNever},
    };
    for (const Step& step : steps) {
        ui.begin_frame(step.at, true);
        app_.frame_time = step.at;
        update_hover_preview(app_, &ui);
        EXPECT_EQ(hp.phase, step.phase) << step.at;
        EXPECT_EQ(bool(app_.audio.preview_channel), step.sounding) << step.at;
        const double asked = ui.time_until_repaint();
        if (step.next_frame == kNever)
            EXPECT_EQ(asked, kNever) << step.at;
        else
            EXPECT_LE(asked, step.next_frame + 1e-6) << step.at;
    }
}

TEST_F(PlaybackTest, PlaybackLevelFollowsThePeakAtThePlayPosition) {
    using hm::app::toolkit::set_animation_time;
    // The smoothing is an animation of the frame's ImGui context.
    hm::app::toolkit::create_imgui_context();
    auto& pb = app_.playback;
    Sound s = sound(1, "unused.mp3");
    s.waveform_data = std::vector<float>{0.1f, 0.5f, 0.8f, 0.2f};
    pb.current = s;
    pb.playing = true;
    pb.duration = 4.0;
    pb.position = 2.5;  // peak 2 of 4, the loudest
    set_animation_time(100.0);
    EXPECT_FLOAT_EQ(playback_level(app_), 1.0f);  // first sight starts at the target
    pb.position = 0.5;
    float quiet = std::pow(0.1f / 0.8f, 0.7f);
    EXPECT_FLOAT_EQ(playback_level(app_), 1.0f);
    set_animation_time(100.06);
    EXPECT_NEAR(playback_level(app_), (1.0f + quiet) / 2, 1e-3);
    set_animation_time(100.2);
    EXPECT_NEAR(playback_level(app_), quiet, 1e-6);
    pb.position = 99;  // past the end reads the last peak
    set_animation_time(101);
    playback_level(app_);
    set_animation_time(102);
    EXPECT_NEAR(playback_level(app_), std::pow(0.2f / 0.8f, 0.7f), 1e-6);
    pb.playing = false;  // paused: the level falls to 0
    set_animation_time(103);
    playback_level(app_);
    set_animation_time(104);
    EXPECT_EQ(playback_level(app_), 0.0f);
    hm::app::toolkit::destroy_imgui_context();
}
