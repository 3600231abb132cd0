/*
 * Draws one result over the processed luma frame and saves it as an 8-bit RGB PNG through libpng.
 * The grey plane is copied into all three channels of a Canvas. Canvas::Put drops pixels outside
 * the picture, so lines and boxes may run off the edges. Lane lines turn red when their warning is
 * 0xFF, overlay rows are drawn yellow between their left and right columns, and each car box is
 * coloured by its state. Any failure to open, encode or close the file returns false.
 */
#include "overlay_png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kLane{40, 220, 40}, kWarnLane{255, 60, 40}, kRows{240, 220, 0};
constexpr Rgb kCar{60, 140, 255}, kNearest{255, 160, 0}, kWarnCar{255, 0, 0};

struct Canvas {
  int width, height;
  std::vector<uint8_t> rgb;
  void Put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  void Line(int x0, int y0, int x1, int y1, Rgb c) {
    // One pixel per step along the longer axis, truncating the other: 0,0 to 4,2 plots x 0..4 at y
    // 0,0,1,1,2.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      // Equal end points give zero steps and a single pixel.
      const double t = steps ? static_cast<double>(i) / steps : 0.0;
      Put(static_cast<int>(x0 + (x1 - x0) * t), static_cast<int>(y0 + (y1 - y0) * t), c);
    }
  }
  void Box(const RectC& b, Rgb c) {
    // The edges are inclusive, so a box 10 wide spans columns x to x+9.
    Line(b.x, b.y, b.x + b.width - 1, b.y, c);
    Line(b.x, b.y + b.height - 1, b.x + b.width - 1, b.y + b.height - 1, c);
    Line(b.x, b.y, b.x, b.y + b.height - 1, c);
    Line(b.x + b.width - 1, b.y, b.x + b.width - 1, b.y + b.height - 1, c);
  }
};

}  // namespace

bool WriteOverlayPng(const std::string& path, const uint8_t* plane, int width, int height,
                     const HostResult& r) {
  if (width <= 0 || height <= 0) return false;
  // A null plane leaves the picture black under the drawing.
  Canvas c{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
    c.rgb[i * 3] = c.rgb[i * 3 + 1] = c.rgb[i * 3 + 2] = plane ? plane[i] : 0;

  if (r.laneValid) {
    c.Line(r.leftLine[0], r.leftLine[1], r.leftLine[2], r.leftLine[3],
           r.leftWarn == 0xFF ? kWarnLane : kLane);
    c.Line(r.rightLine[0], r.rightLine[1], r.rightLine[2], r.rightLine[3],
           r.rightWarn == 0xFF ? kWarnLane : kLane);
    for (size_t k = 0; k < r.laneRows.size(); ++k)
      c.Line(r.laneLeftX[k], r.laneRows[k], r.laneRightX[k], r.laneRows[k], kRows);
  }
  for (const HostCar& car : r.cars)
    c.Box(car.box, car.state == 2 ? kWarnCar : car.state == 1 ? kNearest : kCar);

  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng jumps back here on an encoding error, and that path releases the structures and the
  // file just as a failed setup does.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, &c.rgb[static_cast<size_t>(y) * width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The result of fclose is returned, so a failed final flush also reports false.
  return fclose(f) == 0;
}
