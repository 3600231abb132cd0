/*
 * Exercises WriteOverlayPng end to end: a flat grey 64x48 plane and a HostResult holding two lane
 * lines, one overlay row and one warning car are written to a temporary PNG, which ReadRgb decodes
 * with libpng so single pixels can be checked for their colours. A second test checks that a path
 * inside a directory that does not exist is reported as a failed write.
 */
#include "overlay_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Reads an 8-bit RGB PNG back; empty on failure.
std::vector<uint8_t> ReadRgb(const std::string& path, int& w, int& h) {
  // The file is opened in binary mode; if it cannot be opened the result is empty and w and h are
  // left as the caller set them.
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> rgb;
  // libpng jumps back here on any read error after this point; the handler frees both structs and
  // closes the file before returning an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  w = static_cast<int>(png_get_image_width(png, info));
  h = static_cast<int>(png_get_image_height(png, info));
  // Only 8-bit RGB is decoded. Any other colour type or depth still sets w and h, but the vector
  // stays empty, so the caller's empty check fails.
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    // Each row is read straight into its place in the buffer, which has a stride of w * 3 bytes.
    for (int y = 0; y < h; ++y) png_read_row(png, &rgb[static_cast<size_t>(y) * w * 3], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return rgb;
}

TEST(Overlay, DrawsLanesRowsAndCarsOverTheFrame) {
  const int w = 64, h = 48;
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 100);
  HostResult r{};
  r.laneValid = 0xFF;
  r.rightWarn = 0xFF;
  const int32_t left[4] = {30, 10, 10, 40}, right[4] = {34, 10, 54, 40};
  std::copy(left, left + 4, r.leftLine);
  std::copy(right, right + 4, r.rightLine);
  r.laneRows = {20};
  r.laneLeftX = {24};
  r.laneMidX = {32};
  r.laneRightX = {40};
  r.cars.push_back({0xFF, 2, {5, 5, 10, 8}, 9.0f, 2.0f});
  // The process id in the name keeps test runs in parallel from writing the same file.
  const std::string path = testing::TempDir() + "/overlay" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(WriteOverlayPng(path, plane.data(), w, h, r));

  int rw = 0, rh = 0;
  const std::vector<uint8_t> rgb = ReadRgb(path, rw, rh);
  // The file is removed before any assertion, so a failing check leaves no file behind.
  remove(path.c_str());
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  ASSERT_FALSE(rgb.empty());
  // Returning a vector makes a failing EXPECT_EQ print all three channels.
  auto px = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(0, 47), (std::vector<int>{100, 100, 100}));  // the frame
  EXPECT_EQ(px(30, 10), (std::vector<int>{40, 220, 40}));   // left line
  EXPECT_EQ(px(34, 10), (std::vector<int>{255, 60, 40}));   // warning right line
  EXPECT_EQ(px(32, 20), (std::vector<int>{240, 220, 0}));   // overlay row
  EXPECT_EQ(px(5, 5), (std::vector<int>{255, 0, 0}));       // warning car
  // (9, 8) lies inside the car box that starts at (5, 5), yet it keeps the frame grey: only the
  // box's outline is drawn.
  EXPECT_EQ(px(9, 8), (std::vector<int>{100, 100, 100}));   // inside the box
}

TEST(Overlay, UnwritablePathIsReported) {
  HostResult r{};
  std::vector<uint8_t> plane(16 * 16);
  // The directory named by the pid is never created, so the write has to fail.
  const std::string path = testing::TempDir() + "/missing" + std::to_string(getpid()) + "/x.png";
  EXPECT_FALSE(WriteOverlayPng(path, plane.data(), 16, 16, r));
}

}  // namespace
