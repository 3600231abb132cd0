// The simulated camera's picture: smooth colour bars and gradients that
// move with the frame number, and the frame number coded in large black
// and white blocks along the top, in the 4:2:0 layouts the encoder reads
// (chroma at luma + align16(w) x align16(h)).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lensport::sim {

constexpr int kNumberBits = 16;

// Bytes of a frame in that layout.
size_t picture_size(uint32_t width, uint32_t height);
// Fills buf (at most len bytes) with frame `number` in the pixel format.
void fill_picture(uint8_t* buf, size_t len, uint32_t fourcc, uint32_t width, uint32_t height, uint32_t number);
// The luma plane of frame `number` (width x height, no padding).
std::vector<uint8_t> picture_luma(uint32_t width, uint32_t height, uint32_t number);
// Reads the coded number back from a luma plane of any size.
uint32_t read_number(const uint8_t* luma, uint32_t width, uint32_t height, uint32_t stride);
// Area-average scaling of a plane.
std::vector<uint8_t> area_scale(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh);
double psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace lensport::sim
