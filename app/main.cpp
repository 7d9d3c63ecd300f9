#include <SDL.h>

#include <cstdio>

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Error: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Hollowmere", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1400,
                                          900, SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
