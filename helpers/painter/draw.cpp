/*
 * Draws GUI images and text with SDL2 onto a single 480x320 window and renderer, which are kept in
 * globals. An image call builds a device path under the GUI directory and prefers the language
 * variant when that file exists. It loads the file with SDL_image, scales it into the record's
 * rectangle, and logs the draw through canvas::log, adding " missing" when the file could not be
 * drawn. A text call copies the fixed field into a terminated buffer, opens the font at the
 * record's size for that call only, and renders it solid at its natural size. Init_sdl2_main must
 * succeed before callers pass Sdl_Renderer to any draw, and Destroy_Quit_sdl2_main tears
 * everything down and resets the globals.
 */
#include "draw.h"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "canvas.h"
#include "devroot.h"
#include "page_packet.h"

// Init_sdl2_main sets both handles, and Destroy_Quit_sdl2_main resets them to nullptr, so a
// non-null value means they are live.
SDL_Window* Sdl_Window = nullptr;
SDL_Renderer* Sdl_Renderer = nullptr;

namespace {

constexpr int kScreenW = 480;
constexpr int kScreenH = 320;
// These are device paths; devroot::path maps each one to the real file before stat, IMG_Load or
// TTF_OpenFont use it.
constexpr const char* kGuiDir = "/system/share/GUI/";
constexpr const char* kTitleFont = "/system/share/fonts/S_titled4.ttf";
constexpr const char* kDigitFont = "/system/share/fonts/cour.ttf";
// Solid text keeps the device's colour alpha 0: SDL_ttf's solid surfaces
// are keyed on the background index, so the glyphs still show opaque.
constexpr uint8_t kTextAlpha = 0;

// Subfolder and file suffix of one language variant.
struct Variant {
  const char* folder;
  const char* suffix;
};
// Indexed by language. Entry 0 is the plain file and is never used as a variant. For example,
// language 2 with folder "X" and name "bg" gives "/system/share/GUI/X/JAP/bg_J.png".
constexpr Variant kVariants[4] = {{"", ""}, {"ENG/", "_E"}, {"JAP/", "_J"}, {"CHI/", "_C"}};

bool exists(const std::string& device_path) {
  struct stat st{};
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

// Device path of the image: the language variant when it exists (languages
// 1..3 only), else the plain file.
std::string image_path(const char* folder, int language, const char* name) {
  // A "/" is always placed after the page folder, so the folder string comes without a trailing
  // slash.
  const std::string plain = std::string(kGuiDir) + folder + "/" + name + ".png";
  // Returning early here keeps the index into the four-entry kVariants within 1..3.
  if (language < 1 || language > 3) return plain;
  const std::string variant =
      std::string(kGuiDir) + folder + "/" + kVariants[language].folder + name + kVariants[language].suffix + ".png";
  return exists(variant) ? variant : plain;
}

// Loads and draws one file scaled to dst; false when it cannot be read.
bool draw_file(SDL_Renderer* r, const std::string& device_path, const SDL_Rect& dst) {
  // Each draw reloads the file. The surface is freed once the texture exists, and the texture is
  // destroyed after the copy, so nothing is kept between calls.
  SDL_Surface* s = IMG_Load(devroot::path(device_path).c_str());
  if (s == nullptr) return false;
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  SDL_FreeSurface(s);
  if (t == nullptr) return false;
  SDL_RenderCopy(r, t, nullptr, &dst);
  SDL_DestroyTexture(t);
  return true;
}

// Returns 0 whether or not the draw worked; the only trace of a failure is the log line. The
// logged record number is rec - iPng, which is meaningful only when rec points into iPng.
int draw_image(SDL_Renderer* r, int page, int language, const _PNG_Img_Info* rec, int x, int y) {
  if (rec == nullptr || rec->name == nullptr) return 0;
  // Zeroed before Get_Png_Dir_form_PID fills it from the page number.
  char folder[32] = {};
  Get_Png_Dir_form_PID(page, folder);
  const std::string path = image_path(folder, language, rec->name);
  const SDL_Rect dst{x, y, rec->w, rec->h};
  const bool ok = draw_file(r, path, dst);
  canvas::log("img rec=%d page=%d lang=%d path=%s rect=%d,%d,%d,%d%s", static_cast<int>(rec - iPng), page, language,
              path.c_str(), dst.x, dst.y, dst.w, dst.h, ok ? "" : " missing");
  return 0;
}

int draw_text(SDL_Renderer* r, const char* font_path, const char* font_name, const _Text_Disp_Data* t) {
  // The record's field need not be terminated. Copying kTextField bytes and writing a NUL at index
  // kTextField bounds the string at 100 characters.
  char text[kTextField + 1];
  memcpy(text, t->text, kTextField);
  text[kTextField] = '\0';
  // The font is opened at t->size on every call and closed before return.
  TTF_Font* font = TTF_OpenFont(devroot::path(font_path).c_str(), t->size);
  bool ok = false;
  if (font != nullptr) {
    SDL_Surface* s = TTF_RenderText_Solid(font, text, SDL_Color{t->r, t->g, t->b, kTextAlpha});
    if (s != nullptr) {
      SDL_Texture* tex = SDL_CreateTextureFromSurface(r, s);
      if (tex != nullptr) {
        int w = 0, h = 0;
        SDL_QueryTexture(tex, nullptr, nullptr, &w, &h);
        // The destination takes the texture's own size, so text is never scaled.
        const SDL_Rect dst{t->x, t->y, w, h};
        ok = SDL_RenderCopy(r, tex, nullptr, &dst) == 0;
        SDL_DestroyTexture(tex);
      }
      SDL_FreeSurface(s);
    }
    TTF_CloseFont(font);
  }
  // An empty text renders nothing and is not flagged as missing.
  canvas::log("text font=%s size=%d rgb=%d,%d,%d at=%d,%d \"%s\"%s", font_name, t->size, t->r, t->g, t->b, t->x, t->y,
              text, ok || text[0] == '\0' ? "" : " missing");
  return 0;
}

}  // namespace

int Init_sdl2_main() {
  // Runs before SDL_Init, so whatever it selects is in place when the video subsystem starts.
  canvas::choose_video();
  IMG_Init(IMG_INIT_PNG);
  TTF_Init();
  // On failure, the image and font libraries initialised just above are shut again before
  // returning -1.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    TTF_Quit();
    IMG_Quit();
    return -1;
  }
  Sdl_Window = SDL_CreateWindow("Corva SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kScreenW, kScreenH, 0);
  if (Sdl_Window != nullptr) {
    SDL_GetNumRenderDrivers();
    // Driver index -1 lets SDL pick the first driver that works, with no renderer flags.
    Sdl_Renderer = SDL_CreateRenderer(Sdl_Window, -1, 0);
  }
  // A missing window or renderer goes through the full teardown, which also resets both globals to
  // nullptr.
  if (Sdl_Window == nullptr || Sdl_Renderer == nullptr) {
    Destroy_Quit_sdl2_main();
    return -1;
  }
  return 1;
}

// Each handle is checked before it is destroyed and both globals are reset, so a second call only
// repeats the library quits.
void Destroy_Quit_sdl2_main() {
  if (Sdl_Renderer != nullptr) SDL_DestroyRenderer(Sdl_Renderer);
  if (Sdl_Window != nullptr) SDL_DestroyWindow(Sdl_Window);
  Sdl_Renderer = nullptr;
  Sdl_Window = nullptr;
  TTF_Quit();
  IMG_Quit();
  SDL_VideoQuit();
  SDL_Quit();
}

int PngImage_to_SDL_with_Lang_Img(SDL_Renderer* r, int page, int language, const _PNG_Img_Info* rec) {
  // Checked here because rec->x and rec->y are read before draw_image makes its own check.
  if (rec == nullptr) return 0;
  return draw_image(r, page, language, rec, rec->x, rec->y);
}

int PngImage_to_SDL_with_Lang_x_y(SDL_Renderer* r, int page, int language, const _PNG_Img_Info* rec, int x, int y) {
  return draw_image(r, page, language, rec, x, y);
}

// The boot logo always comes from the Common folder, with no language variant.
int BootLogo_PngImage_to_window_SDL_with_from_ImgInfo(SDL_Renderer* r, const _PNG_Img_Info* rec) {
  if (rec == nullptr || rec->name == nullptr) return 0;
  const std::string path = std::string(kGuiDir) + "Common/" + rec->name + ".png";
  const SDL_Rect dst{rec->x, rec->y, rec->w, rec->h};
  const bool ok = draw_file(r, path, dst);
  canvas::log("bootlogo rec=%d path=%s rect=%d,%d,%d,%d%s", static_cast<int>(rec - iPng), path.c_str(), dst.x, dst.y,
              dst.w, dst.h, ok ? "" : " missing");
  return 0;
}

int TextStr_to_window_SDL_Render_from_(SDL_Renderer* r, const _Text_Disp_Data* t) {
  return draw_text(r, kTitleFont, "S_titled4", t);
}

int TextCour_to_window_SDL_Render_from_(SDL_Renderer* r, const _Text_Disp_Data* t) {
  return draw_text(r, kDigitFont, "cour", t);
}

void Text_Printf(_Text_Disp_Data* t, const char* fmt, ...) {
  // Zeroing first leaves every byte after the formatted text at zero. vsnprintf cuts the text to
  // 99 characters plus its NUL.
  memset(t->text, 0, sizeof t->text);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t->text, sizeof t->text, fmt, ap);
  va_end(ap);
}
