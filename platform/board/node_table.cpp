/*
 * Describes each model's board nodes and writes them as plain files. input_lines and the has_
 * predicates decide which GPIO lines, LEDs, ADC, sensor, camera and network nodes a model has.
 * idle_nodes turns that into an ordered list of paths with idle text. lay_out writes the list
 * under a root folder, and board_set rewrites one node inside the active device root. Both go
 * through replace_file, which renames a finished temporary file over the node. fill_idle_registers
 * loads the fake I2C bus with the idle PMIC and G-sensor registers.
 */
#include "node_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "devroot.h"

namespace fs = std::filesystem;

namespace board {

namespace {

// GPIO line numbers of the inputs that move between models; -1: the model
// has no such line.
struct InputLines {
  int key0, key1, key2, lamp_right, lamp_left, brake;
};

// Starts from model 1's lines and patches them by model. Model 2 reorders the keys to 36, 34, 35.
// Model 3 gets key0 201, lamps 196 and 197, and brake 44. Model 8 keeps only key0 201 and sets the
// rest to -1.
InputLines input_lines(int model) {
  InputLines l{34, 35, 36, 96, 97, 98};
  if (model == 2) {
    l.key0 = 36;
    l.key1 = 34;
    l.key2 = 35;
  }
  if (model == 3 || model == 4 || model == 5 || model == 8 || model == 9 || model == 10 || model == 11)
    l.key0 = 201;
  if ((model >= 3 && model <= 7) || (model >= 9 && model <= 11)) {
    l.lamp_right = 196;
    l.lamp_left = 197;
    l.brake = 44;
  }
  if (model == 8) l.key1 = l.key2 = l.lamp_right = l.lamp_left = l.brake = -1;
  return l;
}

constexpr int kLineRearPlug = 70;
constexpr int kLineIgnition = 71;
constexpr int kLinePower = 72;
constexpr int kLineSwitch1 = 130;
constexpr int kLineSwitch2 = 131;
constexpr int kOutputLines[] = {45, 68, 69, 132, 147, 152, 200, 205, 37};

const char* const kLedsNoDisplay[] = {"adas_blue", "adas_red", "gps_blue", "gps_red",
                                      "wifi_blue", "wifi_red", "front_blue", "front_red"};
const char* const kLedsDisplay[] = {"front_blue", "front_red", "rec_red", "rec_blue"};
const char* const kLedsFrontOnly[] = {"front_blue", "front_red"};

// Car battery 12.3 V (raw x 8.21 mV), super-capacitor 5.1 V (raw x 1.5 mV).
constexpr const char* kAdcCarBattery = "1500";
constexpr const char* kAdcSuperCap = "3400";
// Level sensor: Y X Z, gravity on Z.
constexpr const char* kGsensorValue = "0 0 1024";

constexpr const char* kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
// Appended to kNetDev only on models with USB Wi-Fi.
constexpr const char* kNetDevWlan0 = " wlan0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

bool model_in(int model, std::initializer_list<int> set) {
  for (int m : set)
    if (m == model) return true;
  return false;
}

void add(std::vector<Node>& out, std::string path, std::string text) {
  out.push_back({std::move(path), std::move(text), false});
}

// Writes text into a new file beside path and renames it over path.
int replace_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    errno = ec.value();
    return -1;
  }
  // The pid in the name keeps two processes setting the same node from sharing one temporary file,
  // for example gpio71/value.set.1234.
  std::string tmp = path + ".set." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  ssize_t w = ::write(fd, text.data(), text.size());
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  // A short write counts as a failure with EIO, and the partial temporary file is removed instead
  // of renamed over the node.
  if (w != static_cast<ssize_t>(text.size())) {
    ::unlink(tmp.c_str());
    errno = w < 0 ? err : EIO;
    return -1;
  }
  // On failure the temporary file is removed, and the rename's errno is put back after unlink.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace

bool has_display(int model) { return model_in(model, {3, 4, 5, 9, 10, 11}); }

bool has_rear_camera(int model) { return !model_in(model, {2, 6, 7, 8}); }

// Model 5 is the only board with both a display and USB Wi-Fi.
bool has_usb_wifi(int model) { return !model_in(model, {3, 4, 9, 10, 11}); }

std::string gpio_value_path(int line) { return "/sys/class/gpio/gpio" + std::to_string(line) + "/value"; }

std::vector<Node> idle_nodes(int model) {
  std::vector<Node> out;
  const InputLines l = input_lines(model);
  // Keys, ignition, lamps and brake are active low.
  for (int key : {l.key0, l.key1, l.key2})
    if (key >= 0) add(out, gpio_value_path(key), "1");
  for (int lamp : {l.lamp_right, l.lamp_left, l.brake})
    if (lamp >= 0) add(out, gpio_value_path(lamp), "1");
  add(out, gpio_value_path(kLineIgnition), "0");
  add(out, gpio_value_path(kLinePower), "1");
  // Switch in position 1: input 1 low, input 2 high (external power counts
  // as present on the boards that derive it from the switch).
  add(out, gpio_value_path(kLineSwitch1), "0");
  add(out, gpio_value_path(kLineSwitch2), "1");
  // The rear plug line reads 1 only on models with a rear camera.
  add(out, gpio_value_path(kLineRearPlug), has_rear_camera(model) ? "1" : "0");
  for (int line : kOutputLines) add(out, gpio_value_path(line), "0");

  // Model 8 gets no LED nodes at all.
  if (model == 8) {
  } else if (has_display(model)) {
    for (const char* led : kLedsDisplay) add(out, std::string("/sys/class/leds/") + led + "/brightness", "0");
  } else if (model == 6 || model == 7) {
    for (const char* led : kLedsFrontOnly) add(out, std::string("/sys/class/leds/") + led + "/brightness", "0");
  } else {
    for (const char* led : kLedsNoDisplay) add(out, std::string("/sys/class/leds/") + led + "/brightness", "0");
  }

  // Display boards number the ADC and the level sensor one higher: iio:device2 and input3 instead
  // of iio:device1 and input2.
  const std::string iio = has_display(model) ? "/sys/bus/iio/devices/iio:device2" : "/sys/bus/iio/devices/iio:device1";
  add(out, iio + "/in_voltage0_raw", kAdcSuperCap);
  add(out, iio + "/in_voltage1_raw", kAdcCarBattery);
  add(out, iio + "/events/in_voltage0_adc_en", "0");
  add(out, iio + "/events/in_voltage1_adc_en", "0");
  const std::string input = has_display(model) ? "/sys/class/input/input3" : "/sys/class/input/input2";
  add(out, input + "/enable", "0");
  add(out, input + "/delay", "0");
  add(out, input + "/value", kGsensorValue);

  if (has_display(model)) add(out, "/sys/class/backlight/lcd0/brightness", "0");
  add(out, "/sys/class/rfkill/rfkill1/state", "1");
  if (has_rear_camera(model)) {
    add(out, "/sys/devices/tp2825/cvstd", "720p30");
    add(out, "/proc/tp2825_videoloss", "0");
  }
  add(out, "/proc/net/dev", has_usb_wifi(model) ? std::string(kNetDev) + kNetDevWlan0 : kNetDev);

  // A card is present; the USB Wi-Fi module sits behind the root hub.
  add(out, "/dev/mmcblk0", "");
  add(out, "/dev/mmcblk0p1", "");
  if (has_usb_wifi(model)) {
    add(out, "/dev/usbdev1.1", "");
    add(out, "/dev/usbdev1.2", "");
  }
  // Plain files stand in for the device nodes (see watchdog_dev.h, i2c_bus.h, rtc_dev.h).
  add(out, "/dev/watchdog", "");
  add(out, "/dev/i2c-0", "");
  add(out, "/dev/rtc0", "");
  // A link rather than a file: /dev/rtc points at rtc0 in the same folder.
  out.push_back({"/dev/rtc", "rtc0", true});
  return out;
}

int lay_out(int model, const std::string& root) {
  char real[PATH_MAX];
  // realpath needs the root to exist and resolves links and "..", so any spelling that ends at "/"
  // is refused below.
  if (root.empty() || ::realpath(root.c_str(), real) == nullptr) return -1;
  if (std::string(real) == "/") {
    errno = EPERM;
    return -1;
  }
  for (const Node& n : idle_nodes(model)) {
    const std::string p = std::string(real) + n.path;
    struct stat st{};
    // lstat does not follow links, so an existing link is kept instead of being written through.
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
    if (n.link) {
      std::error_code ec;
      fs::create_directories(fs::path(p).parent_path(), ec);
      ::unlink(p.c_str());
      if (::symlink(n.text.c_str(), p.c_str()) != 0) return -1;
    } else if (replace_file(p, n.text) != 0) {
      return -1;
    }
  }
  return 0;
}

int board_set(const std::string& device_path, const std::string& text) {
  // The path must start with '/' because it is mapped under the device root.
  if (!devroot::active() || device_path.empty() || device_path[0] != '/') {
    errno = EPERM;
    return -1;
  }
  const std::string p = devroot::path(device_path);
  // The mapped path must pass devroot::inside before anything is written.
  if (!devroot::inside(p)) {
    errno = EPERM;
    return -1;
  }
  return replace_file(p, text);
}

void fill_idle_registers(FakeI2cBus& bus) {
  // PMIC temperature: (high x 16 + low) - 1447 tenths = 350.
  auto& pmic = bus.regs(kPmicAddr);
  // regs creates each address, so afterwards both devices answer FakeI2cBus probes. 0x70 is 112,
  // and 112 x 16 + 5 - 1447 = 350.
  pmic[kPmicRegWorkMode] = 0x01;
  pmic[kPmicRegTempHigh] = 0x70;
  pmic[kPmicRegTempLow] = 0x05;
  // G-sensor temperature: signed byte x 5 + 230 tenths = 250.
  bus.regs(kGsensorAddr)[kGsensorRegTemp] = 0x04;
}

}  // namespace board
