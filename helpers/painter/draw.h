// The painter's drawing primitives: window and renderer, one image of the
// PNG table with its language variant, a text line in one of the two
// fonts, a boot logo. Every call draws onto the display stand-in's canvas.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "png_table.h"

constexpr int kTextField = 100;  // the text record's field, NUL included

struct _Text_Disp_Data {
  int32_t x;
  int32_t y;
  int32_t size;
  uint8_t r, g, b;
  char text[kTextField];
};

// The window and renderer of this run (nullptr before Init_sdl2_main).
extern SDL_Window* Sdl_Window;
extern SDL_Renderer* Sdl_Renderer;

// 1 on success, -1 when SDL, the window or the renderer cannot start.
int Init_sdl2_main();
void Destroy_Quit_sdl2_main();

// The record's image at its own rectangle, from the folder of `page`; 0.
int PngImage_to_SDL_with_Lang_Img(SDL_Renderer* r, int page, int language, const _PNG_Img_Info* rec);
// The same at (x, y) with the record's size; 0.
int PngImage_to_SDL_with_Lang_x_y(SDL_Renderer* r, int page, int language, const _PNG_Img_Info* rec, int x, int y);
// "/system/share/GUI/Common/<name>.png" at the record's rectangle; 0.
int BootLogo_PngImage_to_window_SDL_with_from_ImgInfo(SDL_Renderer* r, const _PNG_Img_Info* rec);
// The text in S_titled4.ttf, or cour.ttf, top-left at (x, y); 0.
int TextStr_to_window_SDL_Render_from_(SDL_Renderer* r, const _Text_Disp_Data* t);
int TextCour_to_window_SDL_Render_from_(SDL_Renderer* r, const _Text_Disp_Data* t);

// Clears the record's text field and formats into it, cut to the field.
void Text_Printf(_Text_Disp_Data* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
