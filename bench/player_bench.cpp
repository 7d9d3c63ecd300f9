// Audio player figures on a 10-minute MP3: time from play_file to the first
// decoded samples, time of a seek, and the CPU share of one core while a
// sound plays (SDL's dummy driver unless SDL_AUDIODRIVER names another).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/player.h"
#include "bench/helpers/bench_util.h"

extern char** environ;

using namespace hm::app;
using Clock = std::chrono::steady_clock;
using hm::bench::ms_since;

namespace {

bool run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

template <typename F>
bool spin_until(F done, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

}  // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char tmpl[] = "/tmp/hm-player-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::filesystem::path dir = tmpl;
    std::string mp3 = (dir / "ten-minutes.mp3").string();
    if (!run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=600", "-b:a", "192k", mp3})) {
        std::fprintf(stderr, "ffmpeg could not make the bench file\n");
        return 1;
    }

    AudioPlayer player = open_audio_player();
    if (player.output_error) {
        std::fprintf(stderr, "%s\n", player.output_error->c_str());
        return 1;
    }

    // Best of five: the first run also pays for FFmpeg's one-time set-up,
    // its libraries' load among it (the program loads them after its first
    // frame, so a user's first play does not).
    double best_first = 1e9;
    double first_of_process = 0;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        auto r = play_file(player, mp3);
        if (!r.ok()) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        if (!spin_until([&] { return player.main_channel->buffered_frames() > 0; }, 5)) return 1;
        if (i == 0) first_of_process = ms_since(t0);
        best_first = std::min(best_first, ms_since(t0));
    }
    std::printf("player_first_samples_first_of_process_10min_mp3: %.2f ms\n", first_of_process);
    std::printf("player_first_samples_10min_mp3: %.2f ms\n", best_first);
    std::printf("player_first_samples_vs_20ms_target: %.3f ratio\n", best_first / 20.0);

    // Seek: until the decoder has moved and fresh samples wait, and until the
    // output has taken them (which adds up to one device period, ~21 ms).
    double ready_total = 0, heard_total = 0;
    int seeks = 0;
    for (double t : {300.0, 30.0, 550.0, 120.0, 5.0}) {
        auto& ch = *player.main_channel;
        auto t0 = Clock::now();
        ch.seek(t);
        if (!spin_until([&] { return ch.seek_ready(); }, 5)) continue;
        double ready = ms_since(t0);
        if (!spin_until([&] { return ch.position() > t; }, 5)) continue;
        ready_total += ready;
        heard_total += ms_since(t0);
        ++seeks;
    }
    if (seeks) {
        std::printf("player_seek_decoded_10min_mp3: %.2f ms\n", ready_total / seeks);
        std::printf("player_seek_playing_10min_mp3: %.2f ms\n", heard_total / seeks);
    }

    // CPU of the whole process while one sound plays, measured with sleeps.
    play_file(player, mp3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double c0 = cpu_seconds();
    auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = cpu_seconds() - c0;
    double wall = ms_since(w0) / 1000.0;
    std::printf("player_cpu_share_playing: %.2f %%\n", 100.0 * cpu / wall);

    // And with the output open but nothing playing.
    stop_main_sink(player);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c0 = cpu_seconds();
    w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("player_cpu_share_idle: %.2f %%\n", 100.0 * (cpu_seconds() - c0) / (ms_since(w0) / 1000.0));

    // The first samples the device takes, with the device open and after it
    // closed for being idle (the play opens it again off this thread).
    auto first_heard = [&] {
        auto t0 = Clock::now();
        if (!play_file(player, mp3).ok()) return -1.0;
        if (!spin_until([&] { return player.main_channel->position() > 0; }, 5)) return -1.0;
        return ms_since(t0);
    };
    double heard_open = first_heard();
    stop_main_sink(player);
    auto idle_start = Clock::now();
    while (player.output->device_open() && ms_since(idle_start) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double closed_after = ms_since(idle_start) / 1000.0;
    std::printf("player_idle_device_closed_after: %.2f s (bound %.1f s)\n", closed_after,
                AudioOutput::kIdleCloseMs / 1000.0 + 0.5);
    // A window of 5 s after the close stands for the rest of the minute:
    // nothing is left running that could use CPU.
    c0 = cpu_seconds();
    w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("player_cpu_share_after_idle_close_5s: %.3f %% (device open: %s)\n",
                100.0 * (cpu_seconds() - c0) / (ms_since(w0) / 1000.0),
                player.output->device_open() ? "yes" : "no");
    double heard_reopen = first_heard();
    std::printf("player_first_heard_device_open: %.2f ms (target 20 ms, ratio %.2f)\n", heard_open,
                heard_open / 20);
    std::printf("player_first_heard_after_idle_close: %.2f ms (target 20 ms, ratio %.2f)\n", heard_reopen,
                heard_reopen / 20);
    stop_main_sink(player);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
