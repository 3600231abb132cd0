// The display devices of the overlay layer: the display engine node
// "/dev/disp" (layer configuration requests) and the frame buffer
// "/dev/fb0" (screen information, shared mapping), behind one device class.
// Outside a device root the real nodes are driven with ioctl; inside a root
// the tree's plain files stand in: /dev/fb0 is a 614,400-byte file read into
// the mapping and written back at the unmap, answering 480x320 at 32 bits
// per pixel, and the
// layer configurations are kept as text lines in the /dev/disp file, so a
// later run and a test see what was set. Tests install FakeDisplay.
#pragma once
#include <linux/fb.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_node.h"

namespace display {

// Requests of the display engine and the frame buffer, by their numbers.
constexpr unsigned long kDispLayerSetConfig = 0x47;
constexpr unsigned long kDispLayerGetConfig = 0x48;
constexpr unsigned long kFbGetVScreenInfo = 0x4600;
constexpr unsigned long kFbGetFScreenInfo = 0x4602;

// The stand-in frame buffer: 480 x 320 pixels of 4 bytes.
constexpr int kFbWidth = 480;
constexpr int kFbHeight = 320;
constexpr int kFbBitsPerPixel = 32;
constexpr int kFbLineLength = kFbWidth * kFbBitsPerPixel / 8;
constexpr size_t kFbBytes = static_cast<size_t>(kFbLineLength) * kFbHeight;  // 614,400

// Our own record of a layer configuration with the fields the overlay
// uses; the engine's real layout matters only on the target.
struct disp_layer_info {
  uint32_t zorder;
};
struct disp_layer_config {
  disp_layer_info info;
  uint32_t enable;
  uint32_t channel;
  uint32_t layer_id;
};

class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;
  // Descriptor, or -1 with errno.
  virtual int open(const std::string& device_path, int flags) = 0;
  // Layer configuration get or set on `screen` (the layer is chosen by
  // cfg->channel and cfg->layer_id): the request's result, -1 on failure.
  virtual int layer_request(int fd, unsigned long req, uint32_t screen, disp_layer_config* cfg) = 0;
  // Screen information into a fb_fix_screeninfo or fb_var_screeninfo.
  virtual int fb_request(int fd, unsigned long req, void* info) = 0;
  // Shared read-write mapping from offset 0; MAP_FAILED on failure.
  virtual void* map(int fd, size_t len) = 0;
  virtual int unmap(void* addr, size_t len) = 0;
  virtual int close(int fd) = 0;
};

// The device in use (the node device unless a test installed another).
DisplayDevice& devices();
// Installs dev (nullptr: back to the node device). Not owned.
void set_devices(DisplayDevice* dev);

// Recording fake: calls are logged as text ("open /dev/disp",
// "get 0 2 3", "set 0 2 3 z=11", "fbinfo var", "map 614400", "unmap",
// "close"); "open /dev/..." of a path, or any op name, can be told to fail.
// The mapping is an owned buffer; layer configurations are kept per
// (channel, layer).
class FakeDisplay : public DisplayDevice {
 public:
  int open(const std::string& device_path, int flags) override;
  int layer_request(int fd, unsigned long req, uint32_t screen, disp_layer_config* cfg) override;
  int fb_request(int fd, unsigned long req, void* info) override;
  void* map(int fd, size_t len) override;
  int unmap(void* addr, size_t len) override;
  int close(int fd) override;

  // op: "open /dev/disp", "open /dev/fb0", "get", "set", "fbinfo", "map".
  void fail(const std::string& op, int err) { fail_.set(op, err); }
  std::vector<std::string> calls;
  std::vector<unsigned char> frame = std::vector<unsigned char>(kFbBytes, 0xAB);
  std::vector<disp_layer_config> layers;

 private:
  bool failing(const std::string& op) const { return fail_.failing(op); }
  board::FailSet fail_;
};

}  // namespace display
