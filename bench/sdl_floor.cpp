// The floor of one painted page: a minimal SDL2 program that opens the same
// window and renderer under the dummy driver, loads and draws the same PNG
// files and opens the same fonts for the same texts as page_painter does
// for the page, and presents once. No shared memory, no image table.
//   sdl_floor ROOT home|setupmain|common
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string root;

void image(SDL_Renderer* r, const char* rel, SDL_Rect dst) {
  SDL_Surface* s = IMG_Load((root + "/system/share/GUI/" + rel).c_str());
  if (s == nullptr) return;
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  SDL_FreeSurface(s);
  SDL_RenderCopy(r, t, nullptr, &dst);
  SDL_DestroyTexture(t);
}

void text(SDL_Renderer* r, int size, int x, int y, const char* line) {
  TTF_Font* f = TTF_OpenFont((root + "/system/share/fonts/S_titled4.ttf").c_str(), size);
  if (f == nullptr) return;
  SDL_Surface* s = TTF_RenderText_Solid(f, line, SDL_Color{245, 245, 245, 0});
  if (s != nullptr) {
    SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
    SDL_Rect dst{x, y, s->w, s->h};
    SDL_RenderCopy(r, t, nullptr, &dst);
    SDL_DestroyTexture(t);
    SDL_FreeSurface(s);
  }
  TTF_CloseFont(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: sdl_floor ROOT home|setupmain|common\n");
    return 2;
  }
  root = argv[1];
  const std::string page = argv[2];
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  IMG_Init(IMG_INIT_PNG);
  TTF_Init();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
  SDL_Window* w = SDL_CreateWindow("Corva SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 320, 0);
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
  SDL_RenderClear(r);
  if (page == "home") {
    image(r, "HomeMenu/Zv_HomeMenu_BG.png", {0, 0, 480, 320});
    text(r, 14, 30, 282, "2024.03.07 AM 08:05");
    text(r, 12, 345, 284, "Tavor ");
  } else if (page == "setupmain") {
    image(r, "Common/Com_SetupBg.png", {0, 0, 480, 320});
    image(r, "SetupMain/Zv_SMain_Menu.png", {20, 80, 439, 190});
    image(r, "SetupMain/Setup_Title.png", {395, 30, 65, 18});
    image(r, "SetupMain/Zv_SMain_BackHome.png", {30, 30, 91, 25});
  } else {
    image(r, "Common/boot_logo.png", {0, 0, 480, 320});
  }
  SDL_RenderPresent(r);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
  TTF_Quit();
  IMG_Quit();
  SDL_Quit();
  return 0;
}
