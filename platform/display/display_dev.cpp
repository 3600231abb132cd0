#include "display_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "devroot.h"

namespace display {

namespace {

// Layer configurations kept in the stand-in /dev/disp file, one line
// "channel layer_id enable zorder" per layer that was set.
std::vector<disp_layer_config> read_layers(int fd) {
  std::string text;
  char buf[512];
  off_t off = 0;
  ssize_t r;
  while ((r = ::pread(fd, buf, sizeof buf, off)) > 0) {
    text.append(buf, static_cast<size_t>(r));
    off += r;
  }
  std::vector<disp_layer_config> layers;
  std::istringstream in(text);
  disp_layer_config c{};
  while (in >> c.channel >> c.layer_id >> c.enable >> c.info.zorder) layers.push_back(c);
  return layers;
}

int write_layers(int fd, const std::vector<disp_layer_config>& layers) {
  std::ostringstream out;
  for (const auto& c : layers) out << c.channel << ' ' << c.layer_id << ' ' << c.enable << ' ' << c.info.zorder << '\n';
  const std::string text = out.str();
  // Written over, then cut to length: emptying the file first would free its
  // block on every set, a synchronous discard on some disks.
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return -1;
  return ::ftruncate(fd, static_cast<off_t>(text.size()));
}

disp_layer_config* find_layer(std::vector<disp_layer_config>& layers, const disp_layer_config& key) {
  for (auto& c : layers)
    if (c.channel == key.channel && c.layer_id == key.layer_id) return &c;
  return nullptr;
}

// Get fills cfg from the stored layer (an unset layer reads as zeros with
// the key kept); set stores it.
int stored_layer_request(std::vector<disp_layer_config>& layers, unsigned long req, disp_layer_config* cfg) {
  disp_layer_config* have = find_layer(layers, *cfg);
  if (req == kDispLayerGetConfig) {
    if (have != nullptr) *cfg = *have;
    else cfg->info.zorder = cfg->enable = 0;
    return 0;
  }
  if (req == kDispLayerSetConfig) {
    if (have != nullptr) *have = *cfg;
    else layers.push_back(*cfg);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

// The stand-in frame buffer's screen information.
int stand_in_fb_info(unsigned long req, void* info) {
  if (req == kFbGetVScreenInfo) {
    fb_var_screeninfo var{};
    var.xres = var.xres_virtual = kFbWidth;
    var.yres = var.yres_virtual = kFbHeight;
    var.bits_per_pixel = kFbBitsPerPixel;
    memcpy(info, &var, sizeof var);
    return 0;
  }
  if (req == kFbGetFScreenInfo) {
    fb_fix_screeninfo fix{};
    strncpy(fix.id, "stand-in fb", sizeof fix.id - 1);
    fix.smem_len = kFbBytes;
    fix.line_length = kFbLineLength;
    memcpy(info, &fix, sizeof fix);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

class NodeDisplay : public DisplayDevice {
 public:
  int open(const std::string& device_path, int flags) override { return board::open_node(device_path, flags); }

  int layer_request(int fd, unsigned long req, uint32_t screen, disp_layer_config* cfg) override {
    if (devroot::active()) {
      std::vector<disp_layer_config> layers = read_layers(fd);
      if (stored_layer_request(layers, req, cfg) != 0) return -1;
      return req == kDispLayerSetConfig ? write_layers(fd, layers) : 0;
    }
    unsigned long args[3] = {screen, reinterpret_cast<unsigned long>(cfg), 1};
    return ::ioctl(fd, req, args);
  }

  int fb_request(int fd, unsigned long req, void* info) override {
    if (devroot::active()) return stand_in_fb_info(req, info);
    return ::ioctl(fd, req, info);
  }

  void* map(int fd, size_t len) override {
    if (!devroot::active()) return ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A stand-in file shorter than the mapping would fault on access.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < len) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    // The stand-in file is read into memory and written back whole at the
    // unmap: a shared mapping of a plain file pays a write fault per page,
    // which the device's frame memory does not.
    Copy c = huge_page_copy(len);
    if (c.addr == nullptr) return MAP_FAILED;
    if (::pread(fd, c.addr, len, 0) != static_cast<ssize_t>(len)) {
      ::munmap(c.reserved, c.reserved_len);
      errno = EIO;
      return MAP_FAILED;
    }
    c.fd = fd;
    copies_.push_back(c);
    return c.addr;
  }

  int unmap(void* addr, size_t len) override {
    for (auto it = copies_.begin(); it != copies_.end(); ++it) {
      if (it->addr != addr) continue;
      const bool written = ::pwrite(it->fd, addr, len, 0) == static_cast<ssize_t>(len);
      ::munmap(it->reserved, it->reserved_len);
      copies_.erase(it);
      return written ? 0 : -1;
    }
    return ::munmap(addr, len);
  }
  int close(int fd) override { return ::close(fd); }

 private:
  struct Copy {
    void* addr = nullptr;  // the frame's bytes, huge-page aligned
    int fd = -1;
    void* reserved = nullptr;  // the whole reservation, unmapped at the end
    size_t reserved_len = 0;
  };

  // Memory for a copy of len bytes, in one transparent huge page where the
  // kernel offers them. Fresh small pages cost a fault, a page-table entry
  // and at the unmap a TLB flush each: for the 600 KB frame that was most
  // of a painter run's overlay step, several times the painting of a page
  // on a virtual machine. Without huge pages the copy is in small pages,
  // prefaulted at once as before.
  static Copy huge_page_copy(size_t len) {
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t span = (len + kHugePage - 1) / kHugePage * kHugePage;
    Copy c;
    c.reserved_len = span + kHugePage;
    c.reserved = ::mmap(nullptr, c.reserved_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (c.reserved == MAP_FAILED) return {};
    const uintptr_t at = (reinterpret_cast<uintptr_t>(c.reserved) + kHugePage - 1) & ~(kHugePage - 1);
    c.addr = reinterpret_cast<void*>(at);
    ::madvise(c.addr, span, MADV_HUGEPAGE);
    ::madvise(c.addr, len, MADV_POPULATE_WRITE);
    return c;
  }

  std::vector<Copy> copies_;  // stand-in mappings still to write back
};

NodeDisplay node_device;
DisplayDevice* current = &node_device;

constexpr int kFakeDispFd = 1021;
constexpr int kFakeFbFd = 1022;

}  // namespace

DisplayDevice& devices() { return *current; }
void set_devices(DisplayDevice* dev) { current = dev != nullptr ? dev : &node_device; }

int FakeDisplay::open(const std::string& device_path, int) {
  calls.push_back("open " + device_path);
  if (failing("open " + device_path)) return -1;
  if (device_path == "/dev/disp") return kFakeDispFd;
  if (device_path == "/dev/fb0") return kFakeFbFd;
  errno = ENOENT;
  return -1;
}

int FakeDisplay::layer_request(int fd, unsigned long req, uint32_t screen, disp_layer_config* cfg) {
  const bool get = req == kDispLayerGetConfig;
  std::string text = std::string(get ? "get " : "set ") + std::to_string(screen) + ' ' +
                     std::to_string(cfg->channel) + ' ' + std::to_string(cfg->layer_id);
  if (!get) text += " z=" + std::to_string(cfg->info.zorder);
  calls.push_back(text);
  if (fd != kFakeDispFd) {
    errno = EBADF;
    return -1;
  }
  if (failing(get ? "get" : "set")) return -1;
  return stored_layer_request(layers, req, cfg);
}

int FakeDisplay::fb_request(int fd, unsigned long req, void* info) {
  calls.push_back(req == kFbGetVScreenInfo ? "fbinfo var" : "fbinfo fix");
  if (fd != kFakeFbFd) {
    errno = EBADF;
    return -1;
  }
  if (failing("fbinfo")) return -1;
  return stand_in_fb_info(req, info);
}

void* FakeDisplay::map(int fd, size_t len) {
  calls.push_back("map " + std::to_string(len));
  if (fd != kFakeFbFd || len > frame.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (failing("map")) return MAP_FAILED;
  return frame.data();
}

int FakeDisplay::unmap(void*, size_t) {
  calls.push_back("unmap");
  return 0;
}

int FakeDisplay::close(int fd) {
  calls.push_back(fd == kFakeDispFd ? "close /dev/disp" : fd == kFakeFbFd ? "close /dev/fb0" : "close");
  return 0;
}

}  // namespace display
