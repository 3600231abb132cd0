// The floor of one painted page: a minimal SDL2 program that opens the same
// window and renderer under the dummy driver, loads and draws the same PNG
// files and opens the same fonts for the same texts as page_painter does
// for the page, and presents once. No shared memory, no image table.
//   sdl_floor ROOT home|setupmain|common|preview|saver|playlist|adas
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Folder from argv[1]; image and text build every asset path under it.
std::string root;

// Each call loads the PNG from disk, turns it into a texture, draws it scaled into dst and frees
// both, so nothing is cached between calls; a file that fails to load is skipped without a
// message.
void image(SDL_Renderer* r, const char* rel, SDL_Rect dst) {
  SDL_Surface* s = IMG_Load((root + "/system/share/GUI/" + rel).c_str());
  if (s == nullptr) return;
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  SDL_FreeSurface(s);
  SDL_RenderCopy(r, t, nullptr, &dst);
  SDL_DestroyTexture(t);
}

// Opens the font at the given point size on every call and closes it at the end, so each text pays
// the full open cost; the face defaults to S_titled4.ttf under system/share/fonts.
void text(SDL_Renderer* r, int size, int x, int y, const char* line, const char* font = "S_titled4.ttf") {
  TTF_Font* f = TTF_OpenFont((root + "/system/share/fonts/" + font).c_str(), size);
  if (f == nullptr) return;
  // Solid (non-antialiased) rendering in near-white; the destination takes the rendered surface's
  // own width and height, so text is drawn unscaled with its top-left at (x,y).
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
    fprintf(stderr, "usage: sdl_floor ROOT home|setupmain|common|preview|saver|playlist|adas\n");
    return 2;
  }
  root = argv[1];
  const std::string page = argv[2];
  // Overwrite flag 0 keeps any SDL_VIDEODRIVER already set in the environment; otherwise the dummy
  // driver runs without a display.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  IMG_Init(IMG_INIT_PNG);
  TTF_Init();
  // If video cannot start, the program returns 1 before creating a window.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
  // Window and renderer are 480x320, matching the page rectangles below.
  SDL_Window* w = SDL_CreateWindow("Corva SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 320, 0);
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
  // Clearing to black first means areas no image covers stay black.
  SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
  SDL_RenderClear(r);
  // Each branch draws in painting order, background first, so later images and texts cover earlier
  // ones where they overlap.
  if (page == "home") {
    image(r, "HomeMenu/Zv_HomeMenu_BG.png", {0, 0, 480, 320});
    text(r, 14, 30, 282, "2024.03.07 AM 08:05");
    text(r, 12, 345, 284, "Tavor ");
  } else if (page == "setupmain") {
    image(r, "Common/Com_SetupBg.png", {0, 0, 480, 320});
    image(r, "SetupMain/Zv_SMain_Menu.png", {20, 80, 439, 190});
    image(r, "SetupMain/Setup_Title.png", {395, 30, 65, 18});
    image(r, "SetupMain/Zv_SMain_BackHome.png", {30, 30, 91, 25});
  } else if (page == "preview") {
    image(r, "Preview/Preview_Osd_Bg.png", {0, 300, 480, 20});
    image(r, "Preview/Preview_Mic_Off17.png", {179, 303, 15, 17});
    text(r, 14, 1, 297, "2024.03.07 08:05:09");
    text(r, 14, 198, 296, "[ ]");
    text(r, 14, 208, 297, "V");
    text(r, 14, 236, 297, "  0Km/h       0.0Km 00.0V");
    image(r, "Preview/Preview_Home_64x46.png", {20, 30, 64, 46});
  } else if (page == "saver") {
    image(r, "Screensaver/Bg.png", {0, 0, 480, 320});
    image(r, "Screensaver/DayLabel.png", {116, 38, 167, 30});
    image(r, "Screensaver/Thu.png", {300, 39, 81, 29});
    text(r, 30, 32, 34, "2024", "cour.ttf");
    text(r, 30, 166, 34, "3", "cour.ttf");
    text(r, 30, 238, 34, "7", "cour.ttf");
    image(r, "Screensaver/Am.png", {34, 204, 36, 18});
    text(r, 120, 140, 100, "8", "cour.ttf");
    text(r, 120, 260, 100, "05", "cour.ttf");
    image(r, "Screensaver/HourMin.png", {230, 144, 20, 74});
  } else if (page == "playlist") {
    image(r, "PlayList/PlayList_Bg_Zv.png", {0, 0, 480, 320});
    image(r, "PlayList/List_AlwaysUp.png", {30, 62, 104, 30});
    // Six rows 37 pixels apart: row 2 draws its text at y=146 and its icon at y=151; even rows use
    // the front icon, odd rows the rear one.
    for (int row = 0; row < 6; ++row) {
      text(r, 16, 152, 72 + 37 * row, "20240307_080509 T");
      image(r, row % 2 ? "PlayList/List_Rear.png" : "PlayList/List_Front.png", {42, 77 + 37 * row, 48, 36});
    }
    text(r, 14, 434, 153, "1");
    text(r, 14, 434, 182, "7");
  } else if (page == "adas") {
    image(r, "Common/Com_SetupBg.png", {0, 0, 480, 320});
    image(r, "SetupAdas/Zv_SAdas_LDWS_Speed_Off.png", {151, 123, 73, 117});
    image(r, "SetupAdas/Zv_SAdas_LDWS_SensDIs.png", {45, 123, 73, 117});
    image(r, "SetupAdas/Zv_SAdas_FCWS_Speed_Off.png", {363, 123, 73, 117});
    image(r, "SetupAdas/Zv_SAdas_FCWS_Sens_Dis.png", {257, 123, 73, 117});
    image(r, "SetupAdas/Zv_SAdas_Icon_L.png", {90, 100, 90, 24});
    image(r, "SetupAdas/Zv_SAdas_Icon_F.png", {300, 100, 90, 24});
    // Three one-pixel-wide vertical lines, 40 pixels high, at x 134, 239 and 344.
    for (int x : {134, 239, 344}) image(r, "Common/Com_V_Line_1.png", {x, 134, 1, 40});
    image(r, "SetupAdas/Zv_SAdas_Title.png", {227, 30, 233, 22});
    image(r, "SetupMain/Zv_SMain_BackHome.png", {30, 30, 91, 25});
  } else {
    // Any other name, "common" from the usage line included, draws only the boot logo.
    image(r, "Common/boot_logo.png", {0, 0, 480, 320});
  }
  // One present per run; teardown then runs in the reverse order of setup.
  SDL_RenderPresent(r);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
  TTF_Quit();
  IMG_Quit();
  SDL_Quit();
  return 0;
}
