// The output's power cycle on SDL's dummy driver, which calls the mixer in
// real time: a device closed for being idle opens again for the next sound.
#include "app/audio/audio_output.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

extern char** environ;

using namespace hm::app;
namespace fs = std::filesystem;

namespace {

// Waits for the condition; the limit only guards against a hang.
bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A 48 kHz WAV tone made by ffmpeg.
bool make_tone(const std::string& path, double seconds) {
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
        path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(AudioOutputPower, ADeviceClosedForBeingIdleOpensAgainAndPlaysTheNextSound) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char tmpl[] = "/tmp/hm-output-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string tone = (dir / "tone.wav").string();
    ASSERT_TRUE(make_tone(tone, 2.0));

    auto opened = AudioOutput::open_default();
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::unique_ptr<AudioOutput> output = std::move(opened).value();
    EXPECT_TRUE(output->device_open());
    // Nothing plays: after its idle time the device is closed.
    ASSERT_TRUE(wait_until([&] { return !output->device_open(); }, AudioOutput::kIdleCloseMs / 1000.0 + 60));

    auto decoder = AudioDecoder::open(tone);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    auto channel = output->start_channel(AudioOutput::kMain, std::move(decoder).value(), 1.0f, 0);
    ASSERT_TRUE(channel.ok()) << channel.error();
    // The sound wakes the device, and the device plays it: the position
    // follows what the output took.
    EXPECT_TRUE(wait_until([&] { return output->device_open(); }, 60));
    EXPECT_TRUE(wait_until([&] { return channel.value().position() > 0.25; }, 60));
    channel.value().stop();
    output.reset();
    fs::remove_all(dir);
}
