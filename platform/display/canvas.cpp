/*
 * Renders through SDL with two debug switches read from the environment on every call, plus a
 * headless driver choice made before SDL starts. set_frame stores the page in shared state,
 * frame_file_name builds a name from it, and present saves the read-back PNG under that name, so
 * set_frame must come before the present it names.
 */
#include "canvas.h"

#include <SDL2/SDL_image.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "devroot.h"

namespace canvas {

namespace {

struct Frame {
  int page = 0;
  std::string name;
  int step = 0;
  int popup = 0;
};
Frame frame;

// An empty value counts as unset, so a switch set to "" stays off.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

void write_png(SDL_Renderer* renderer, const char* dir) {
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return;
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  if (shot == nullptr) return;
  // Read back before SDL_RenderPresent, since the back buffer's content is undefined after a
  // present.
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, shot->pixels, shot->pitch) == 0) {
    const std::string path = std::string(dir) + "/" + frame_file_name();
    if (IMG_SavePNG(shot, path.c_str()) != 0) fprintf(stderr, "canvas: cannot write %s\n", path.c_str());
  }
  SDL_FreeSurface(shot);
}

}  // namespace

void choose_video() {
  const bool headless = devroot::active() || (env("DISPLAY") == nullptr && env("WAYLAND_DISPLAY") == nullptr);
  if (!headless) return;
  // Overwrite flag 0 keeps a driver already set in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
}

void set_frame(int page, const std::string& page_name, int step, int popup) {
  frame = {page, page_name, step, popup};
}

std::string frame_file_name() {
  char buf[96];
  // Page 3, "Main", step 1, popup 2 gives "03-Main-s1-p2.png"; popup 0 drops "-p2"; names longer
  // than the 96-byte buffer are cut off.
  if (frame.popup > 0)
    snprintf(buf, sizeof buf, "%02d-%s-s%d-p%d.png", frame.page, frame.name.c_str(), frame.step, frame.popup);
  else
    snprintf(buf, sizeof buf, "%02d-%s-s%d.png", frame.page, frame.name.c_str(), frame.step);
  return buf;
}

void present(SDL_Renderer* renderer) {
  if (const char* dir = env("PAINTER_PNG_DIR")) write_png(renderer, dir);
  log("present");
  SDL_RenderPresent(renderer);
}

void log(const char* fmt, ...) {
  const char* path = env("PAINTER_DRAW_LOG");
  if (path == nullptr) return;
  // Opened and closed for each line, so every line is flushed before the next call.
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

}  // namespace canvas
