// The USB camera's JPEG path: a 1920x1080 NV12 picture encoded through the
// encoder binding and the codec stand-in, to 1920x1080 and to 1280x720.
// Also writes the same picture as a PPM for tjbench (bench/lensport_jpeg_bench.sh).
// Usage: lensport_jpeg_bench [seconds per size] [PPM path]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_encoder.h"

namespace {

// Size of the picture fed to the encoder and written to the PPM; the encoder is also told this
// size as its input.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
// The luma plane is laid out as 1088 rows of 1920 bytes, so the interleaved chroma plane starts at
// 1920*1088; make_nv12, write_ppm and the CaptureView all depend on this offset, and luma rows
// 1080 to 1087 stay zero because the vector is value-initialised.
constexpr uint32_t kLumaSize = 1920 * 1088;

uint8_t clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// A picture with detail at several scales, so the encoder has real work.
std::vector<uint8_t> make_nv12() {
  // Luma plus half again for chroma: 1920*1088*3/2 = 3,133,440 bytes.
  std::vector<uint8_t> f(kLumaSize * 3 / 2);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      f[y * kWidth + x] = clamp8(128 + 50 * std::sin(x * 0.05) * std::cos(y * 0.03) + ((x * 7 + y * 13) % 37) - 18);
  // Chroma holds one U,V byte pair per 2x2 block of pixels: 540 rows of 960 pairs, each row 1920
  // bytes at stride kWidth.
  for (uint32_t y = 0; y < kHeight / 2; ++y)
    for (uint32_t x = 0; x < kWidth / 2; ++x) {
      f[kLumaSize + y * kWidth + 2 * x] = clamp8(128 + 40 * std::sin(x * 0.02));
      f[kLumaSize + y * kWidth + 2 * x + 1] = clamp8(128 + 40 * std::cos(y * 0.025));
    }
  return f;
}

// Rebuilds RGB from the NV12 buffer with the full-range YCbCr-to-RGB formulas of JFIF, so tjbench
// encodes the same picture.
bool write_ppm(const std::vector<uint8_t>& f, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P6\n%u %u\n255\n", kWidth, kHeight);
  std::vector<uint8_t> row(kWidth * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double Y = f[y * kWidth + x];
      // y/2 picks the chroma row and x & ~1u the even byte of the pair; pixel (5,3) reads U at
      // kLumaSize + 1920 + 4 and V one byte later.
      const double U = f[kLumaSize + (y / 2) * kWidth + (x & ~1u)] - 128.0;
      const double V = f[kLumaSize + (y / 2) * kWidth + (x & ~1u) + 1] - 128.0;
      row[3 * x] = clamp8(Y + 1.402 * V);
      row[3 * x + 1] = clamp8(Y - 0.344136 * U - 0.714136 * V);
      row[3 * x + 2] = clamp8(Y + 1.772 * U);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  // fclose also reports write errors still buffered at close, which then make the function return
  // false.
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 seconds; the do-while below still encodes one picture per size.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::string ppm = argc > 2 ? argv[2] : "lensport_bench.ppm";
  const std::vector<uint8_t> frame = make_nv12();
  if (!write_ppm(frame, ppm)) {
    std::fprintf(stderr, "cannot write %s\n", ppm.c_str());
    return 1;
  }
  lensport::Result<lensport::JpegEncoder> enc = lensport::JpegEncoder::create();
  if (!enc) return 1;
  const lensport::CaptureView view{frame.data(), frame.size(), 0};
  std::printf("picture %ux%u NV12, quality 85, 4:2:0, one thread; same picture in %s\n", kWidth, kHeight, ppm.c_str());
  for (const auto& [ow, oh] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {1280, 720}}) {
    lensport::EncoderState state;
    // Each output size gets a fresh EncoderState built from the 1920x1080 input and the target
    // size; a failed init ends the program with 1.
    if (!lensport::init_encoder(*enc, state, {kWidth, kHeight, 0x3231564E, ow, oh})) return 1;
    size_t bytes = 0;
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      lensport::Result<lensport::EncodedFrame> f = lensport::encode_frame(*enc, view, kWidth, kHeight);
      if (!f) {
        std::fprintf(stderr, "encode failed: %s\n", f.error().message().c_str());
        return 1;
      }
      // Holds only the size of the latest picture, both parts together, not a running total.
      bytes = f->part1_size() + f->part2_size();
      ++frames;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    (void)lensport::uninitialise_encoder(*enc, state);
    const double fps = frames / elapsed;
    // Mpixels/s counts input pixels: at 30 frames/s it is 30*1920*1080/1e6 = 62.21.
    std::printf("binding %ux%u -> %ux%u: %.1f frames/s, %.2f Mpixels/s (input), %zu bytes per picture\n", kWidth,
                kHeight, ow, oh, fps, fps * kWidth * kHeight / 1e6, bytes);
  }
  return 0;
}
