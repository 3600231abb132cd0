// The painter's canvas on a PC: SDL with the dummy video driver and the
// software renderer when a device root is set or no display is present,
// and two switches for looking at what was painted:
//  - PAINTER_PNG_DIR: each presented frame is read back just before the
//    present and written as an RGB PNG
//    "<dir>/<index two digits>-<page name>-s<step>[-p<popup>].png";
//  - PAINTER_DRAW_LOG: one line per primitive is appended to that file.
// Both are off unless set.
#pragma once
#include <SDL2/SDL.h>

#include <string>

namespace canvas {

// Call before SDL_Init. A video driver chosen in the environment
// (SDL_VIDEODRIVER) is kept.
void choose_video();

// The page now being painted: names the PNG of the next present.
void set_frame(int page, const std::string& page_name, int step, int popup);

// File name of the frame set last ("26-SetupMain-s0-p25.png").
std::string frame_file_name();

// Writes the PNG (when switched on), logs "present", presents.
void present(SDL_Renderer* renderer);

// Appends one line to the draw log (when switched on).
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace canvas
