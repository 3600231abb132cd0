/*
 * Drives one display layer through display::devices(). It opens /dev/disp and /dev/fb0, maps the
 * frame buffer, and sets the layer on channel 2, layer 3 to z-order 11. All state lives in the
 * file-scope Overlay ov. Disp_alpha_window_Init resets and fills ov, Disp_alpha_window_Drawing
 * zeroes a rectangle of the mapping and re-applies the layer's configuration, and
 * Disp_alpha_window_DeInit releases whatever Init managed to open. Calls are meant to run in the
 * order Init, Drawing, DeInit. When Drawing finds no mapping, it only re-applies the layer.
 */
#include "overlay.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "canvas.h"

using display::disp_layer_config;

namespace {

constexpr uint32_t kChannel = 2;
constexpr uint32_t kLayerId = 3;
constexpr uint32_t kZOrder = 11;
constexpr uint32_t kZOrderLimit = 12;  // only orders below this are applied
constexpr uint32_t kScreen = 0;
constexpr int kBytesPerPixel = 4;

// Module state of one painter run.
struct Overlay {
  uint32_t channel = kChannel;
  uint32_t layer_id = kLayerId;
  uint32_t zorder = kZOrder;
  int disp_fd = -1;
  int fb_fd = -1;
  fb_fix_screeninfo fix{};
  fb_var_screeninfo var{};
  unsigned char* map = nullptr;
  size_t map_len = 0;
  // Bytes per frame-buffer row, taken as xres * bits_per_pixel / 8.
  int stride = 0;
  disp_layer_config layer{};
  // Result of the last layer get or set; a negative value drops the mapping.
  int layer_ret = 0;
};
Overlay ov;

// The stored length is passed back to unmap. Resetting the fields makes a later Drawing skip all
// pixel writes.
void release_mapping() {
  if (ov.map != nullptr) display::devices().unmap(ov.map, ov.map_len);
  ov.map = nullptr;
  ov.map_len = 0;
}

}  // namespace

int disp_layer_get_config(int fd, uint32_t screen, disp_layer_config* cfg) {
  return display::devices().layer_request(fd, display::kDispLayerGetConfig, screen, cfg);
}

int disp_layer_set_config(int fd, uint32_t screen, disp_layer_config* cfg) {
  return display::devices().layer_request(fd, display::kDispLayerSetConfig, screen, cfg);
}

int disp_update_layer(int fd, uint32_t screen, uint32_t channel, uint32_t layer_id) {
  // Only channel and layer_id are set, so the get request can fill in the rest of the record.
  disp_layer_config cfg{};
  cfg.channel = channel;
  cfg.layer_id = layer_id;
  const int ret = disp_layer_get_config(fd, screen, &cfg);
  if (ret < 0) return ret;
  return disp_layer_set_config(fd, screen, &cfg);
}

int disp_open() {
  const int fd = display::devices().open("/dev/disp", O_RDWR);
  if (fd < 0) fprintf(stderr, "Can't open /dev/disp(%s)\n", strerror(errno));
  return fd;
}

// Either info pointer may be null to skip that read. On a failed read the descriptor is closed
// before returning -1.
int fb_open(fb_fix_screeninfo* fix, fb_var_screeninfo* var) {
  display::DisplayDevice& dev = display::devices();
  const int fd = dev.open("/dev/fb0", O_RDWR);
  if (fd < 0) return -1;
  if ((fix != nullptr && dev.fb_request(fd, display::kFbGetFScreenInfo, fix) < 0) ||
      (var != nullptr && dev.fb_request(fd, display::kFbGetVScreenInfo, var) < 0)) {
    dev.close(fd);
    return -1;
  }
  return fd;
}

int Disp_alpha_window_Init() {
  // Starting from a fresh Overlay keeps nothing from an earlier Init.
  ov = Overlay{};
  ov.disp_fd = disp_open();
  if (ov.disp_fd < 0) return -1;
  ov.fb_fd = fb_open(&ov.fix, &ov.var);
  if (ov.fb_fd < 0) {
    fprintf(stderr, "Open /dev/fb0 failed\n");
    display::devices().close(ov.disp_fd);
    ov.disp_fd = -1;
    // Returns 0 here. With both descriptors at -1 and no mapping, a later Drawing does nothing.
    return 0;
  }
  // For example, xres 480 at 32 bits per pixel gives a stride of 1920 bytes, and with yres 320 the
  // mapped length is 614,400 bytes.
  ov.stride = static_cast<int>(ov.var.xres * ov.var.bits_per_pixel / 8);
  const size_t len = static_cast<size_t>(ov.var.yres) * ov.stride;
  void* m = display::devices().map(ov.fb_fd, len);
  // A failed map closes only the frame buffer. The layer is still configured through /dev/disp.
  if (m == MAP_FAILED) {
    display::devices().close(ov.fb_fd);
    ov.fb_fd = -1;
  } else {
    ov.map = static_cast<unsigned char*>(m);
    ov.map_len = len;
  }
  ov.layer.channel = ov.channel;
  ov.layer.layer_id = ov.layer_id;
  ov.layer_ret = disp_layer_get_config(ov.disp_fd, kScreen, &ov.layer);
  if (ov.layer_ret < 0) release_mapping();
  // With the current constants, 11 < 12, so the z-order is always written.
  if (ov.zorder < kZOrderLimit) {
    ov.layer.info.zorder = ov.zorder;
    ov.layer_ret = disp_layer_set_config(ov.disp_fd, kScreen, &ov.layer);
    if (ov.layer_ret < 0) release_mapping();
  }
  return 0;
}

int Disp_alpha_window_Drawing(int x0, int y0, int x1, int y1) {
  if (ov.map != nullptr) {
    canvas::log("overlay clear=%d,%d,%d,%d", x0, y0, x1, y1);
    // Never past the mapping, whatever the caller passes.
    const int width = ov.stride / kBytesPerPixel;
    const int height = ov.stride > 0 ? static_cast<int>(ov.map_len / ov.stride) : 0;
    const int left = x0 < 0 ? 0 : x0;
    const int right = x1 < width ? x1 : width;
    // For example, (0,0,480,320) with a stride of 1920 and a mapped length of 614,400 gives width
    // 480 and height 320; each of the 320 rows gets 1920 bytes zeroed.
    if (right > left)
      for (int y = y0 < 0 ? 0 : y0; y < y1 && y < height; ++y)
        memset(ov.map + static_cast<size_t>(y) * ov.stride + kBytesPerPixel * left, 0,
               static_cast<size_t>(right - left) * kBytesPerPixel);
  }
  // The layer is re-applied even when no pixels were written.
  if (ov.disp_fd >= 0) disp_update_layer(ov.disp_fd, kScreen, kChannel, ov.layer_id);
  return 0;
}

int Disp_alpha_window_DeInit() {
  // The mapping is dropped before the frame-buffer descriptor is closed.
  release_mapping();
  if (ov.fb_fd >= 0) display::devices().close(ov.fb_fd);
  if (ov.disp_fd >= 0) display::devices().close(ov.disp_fd);
  ov.fb_fd = ov.disp_fd = -1;
  return 0;
}
