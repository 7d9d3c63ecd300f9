// The least the display costs with nothing of ours in it: SDL, a borderless
// 1400x900 window with an OpenGL 3.2 core context made as the program makes
// it, one clear and one swap. The shell bench times its start from its exec
// beside the program's own, which shows how much of that is the program's.
// With `--fps N` it goes on clearing and swapping N times a second, paced by
// the clock (a virtual display does not pace swaps); the playing bench reads
// its CPU beside the program's while a sound plays.
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Clears and swaps `fps` times a second until the window is closed.
void present_at(SDL_Window* window, int fps) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(std::lround(1e6 / fps));
    auto next = Clock::now();
    for (int frame = 0;; ++frame) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            if (ev.type == SDL_QUIT) return;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        glViewport(0, 0, w, h);
        // A colour that changes, so no layer can skip the frame as unchanged.
        glClearColor(0.05f, 0.05f + 0.02f * float(std::sin(frame * 0.1)), 0.07f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        next += period;
        const auto now = Clock::now();
        if (next < now)
            next = now;
        else
            std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int fps = 0;
    if (argc == 3 && std::strcmp(argv[1], "--fps") == 0) fps = std::atoi(argv[2]);
    if (argc != 1 && fps <= 0) {
        std::fprintf(stderr, "usage: %s [--fps N]\n", argv[0]);
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "bare window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    SDL_Window* window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1400, 900, flags);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) {
        std::fprintf(stderr, "bare window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    SDL_ShowWindow(window);
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    glViewport(0, 0, 1400, 900);
    glClearColor(0.05f, 0.05f, 0.07f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    std::fputs("hollowmere: first frame shown\n", stderr);
    std::fflush(stderr);
    if (fps > 0) {
        present_at(window, fps);
    } else {
        while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
        }
    }
    SDL_Quit();
    return 0;
}
