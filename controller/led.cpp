/*
 * Drives the status LEDs through their LED-class brightness nodes. Other modules set only a
 * record's mode. Once per tick, Led_On_Off_Blink_Process picks the records fitted to the model's
 * board variant and runs each through Gpio_On_Off_Blink_Function. That step writes the node every
 * tick (modes 0, 1), only when the node reads otherwise (2, 3), or at blink phase ends (4-8).
 * Init_Value_Led must run first, since it gives each record the id that selects its node. The
 * named on/off helpers write nodes directly, outside the engine.
 */
#include "led.h"

#include <fcntl.h>
#include <unistd.h>

#include "devnode.h"
#include "controller_globals.h"

Gpio_On_Off_struct Led_A_Blu, Led_A_Red, Led_G_Blu, Led_G_Red, Led_W_Blu, Led_W_Red;
Gpio_On_Off_struct Led_F_Blu, Led_F_Red, Led_R_Red, Led_R_Blu;

namespace {

constexpr const char* kLedPath[10] = {
    "/sys/class/leds/adas_blue/brightness", "/sys/class/leds/adas_red/brightness",
    "/sys/class/leds/gps_blue/brightness",  "/sys/class/leds/gps_red/brightness",
    "/sys/class/leds/wifi_blue/brightness", "/sys/class/leds/wifi_red/brightness",
    "/sys/class/leds/front_blue/brightness", "/sys/class/leds/front_red/brightness",
    "/sys/class/leds/rec_red/brightness",   "/sys/class/leds/rec_blue/brightness",
};
enum { kAdasBlu, kAdasRed, kGpsBlu, kGpsRed, kWifiBlu, kWifiRed, kFrontBlu, kFrontRed, kRecRed, kRecBlu };

// On and off phase lengths of the blinking modes 4..8, in ticks after the first.
constexpr int kBlinkOn[5] = {0, 3, 9, 9, 9};
// Indexed by mode - 4. A phase lasts its value plus one tick, so mode 7 stays on 10 ticks and off
// 50, and mode 4 toggles every tick.
constexpr int kBlinkOff[5] = {0, 3, 9, 49, 89};

struct Board_Records {
  Gpio_On_Off_struct* rec[8];
  int count;
};

// The board's records in the engine's order.
Board_Records board_records() {
  // Plain boards run the ADAS, GPS, Wi-Fi and front pairs but no record LEDs. The variant is
  // looked up again on each call.
  switch (Led_Board_Variant(Cfg_Model_Number)) {
    case Led_Variant::Display:
      return {{&Led_F_Blu, &Led_F_Red, &Led_R_Blu, &Led_R_Red}, 4};
    case Led_Variant::FrontOnly:
      return {{&Led_F_Blu, &Led_F_Red}, 2};
    case Led_Variant::None:
      return {{}, 0};
    case Led_Variant::Plain:
      break;
  }
  return {{&Led_A_Blu, &Led_A_Red, &Led_G_Blu, &Led_G_Red, &Led_W_Blu, &Led_W_Red, &Led_F_Blu, &Led_F_Red}, 8};
}

bool no_leds() { return Led_Board_Variant(Cfg_Model_Number) == Led_Variant::None; }

void write_on(int id) { led_write(kLedPath[id], "255", 3); }
void write_off(int id) { led_write(kLedPath[id], "0", 1); }
void direct(int id, bool on) {
  // Direct writes bypass the engine and leave state untouched. Boards without LEDs write nothing.
  if (no_leds()) return;
  on ? write_on(id) : write_off(id);
}

// Every engine write records the state and starts a new phase at 0.
void engine_write(Gpio_On_Off_struct* led, bool on) {
  on ? write_on(led->id) : write_off(led->id);
  led->state = on ? 1 : 0;
  led->phase = 0;
}

void assign_ids() {
  Led_A_Blu.id = kAdasBlu;
  Led_A_Red.id = kAdasRed;
  Led_G_Blu.id = kGpsBlu;
  Led_G_Red.id = kGpsRed;
  Led_W_Blu.id = kWifiBlu;
  Led_W_Red.id = kWifiRed;
  Led_F_Blu.id = kFrontBlu;
  Led_F_Red.id = kFrontRed;
  Led_R_Red.id = kRecRed;
  Led_R_Blu.id = kRecBlu;
}

}  // namespace

Led_Variant Led_Board_Variant(int model) {
  switch (model) {
    case 3: case 4: case 5: case 9: case 10: case 11:
      return Led_Variant::Display;
    case 6: case 7:
      return Led_Variant::FrontOnly;
    case 8:
      return Led_Variant::None;
    default:
      return Led_Variant::Plain;
  }
}

const char* Led_Node_Path(int id) { return id >= 0 && id < 10 ? kLedPath[id] : nullptr; }

int led_write(const char* path, const char* text, int len) {
  int fd = devnode::open(path, O_WRONLY);
  if (fd < 0) return fd;
  int n = static_cast<int>(::write(fd, text, static_cast<size_t>(len)));
  ::close(fd);
  return n;
}

int led_read(const char* path) {
  int fd = devnode::open(path, O_RDONLY);
  if (fd < 0) return fd;
  // Only the first character is judged, and a read that returns nothing counts as off.
  char buf[3] = {'0', 0, 0};
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return 0;
  return buf[0] != '0' ? 1 : 0;
}

void SD_Card_Check_Led_OnOff(int on) {
  if (on == 1) {
    Led_front_blue_Onn();
    Led_front_red_Onn();
  } else {
    Led_front_blue_Off();
    Led_front_red_Off();
  }
}

void Led_front_blue_Onn() { direct(kFrontBlu, true); }
void Led_front_blue_Off() { direct(kFrontBlu, false); }
void Led_front_red_Onn() { direct(kFrontRed, true); }
void Led_front_red_Off() { direct(kFrontRed, false); }
void Led_gps_blue_Onn() { direct(kGpsBlu, true); }
void Led_gps_blue_Off() { direct(kGpsBlu, false); }
void Led_gps_red_Onn() { direct(kGpsRed, true); }
void Led_gps_red_Off() { direct(kGpsRed, false); }
void Led_wifi_blue_Onn() { direct(kWifiBlu, true); }
void Led_wifi_blue_Off() { direct(kWifiBlu, false); }
void Led_wifi_red_Onn() { direct(kWifiRed, true); }
void Led_wifi_red_Off() { direct(kWifiRed, false); }
void Led_adas_blue_Onn() { direct(kAdasBlu, true); }
void Led_adas_blue_Off() { direct(kAdasBlu, false); }
void Led_adas_red_Onn() { direct(kAdasRed, true); }
void Led_adas_red_Off() { direct(kAdasRed, false); }
void Led_rec_blue_Onn() { direct(kRecBlu, true); }
void Led_rec_blue_Off() { direct(kRecBlu, false); }
void Led_rec_red_Onn() { direct(kRecRed, true); }
void Led_rec_red_Off() { direct(kRecRed, false); }

void Init_Value_Led() {
  for (Gpio_On_Off_struct* r : {&Led_A_Blu, &Led_A_Red, &Led_G_Blu, &Led_G_Red, &Led_W_Blu, &Led_W_Red, &Led_F_Blu,
                                &Led_F_Red, &Led_R_Red, &Led_R_Blu}) {
    // All ten records are zeroed, ids included, before assign_ids. Records the board lacks keep
    // mode 0 but are never run by the engine.
    r->id = r->state = r->count = r->phase = 0;
    r->mode = 0;
    for (uint8_t& b : r->reserved) b = 0;
  }
  assign_ids();
  Board_Records b = board_records();
  // Fitted records start in mode 2, so a lit node is turned off on the first tick.
  for (int i = 0; i < b.count; i++) b.rec[i]->mode = 2;
}

void Init_System_Led() {}

void Gpio_Blink_Check(Gpio_On_Off_struct* led, int on_ticks, int off_ticks) {
  // count rises every tick, and the node is toggled once count exceeds phase. The new phase comes
  // from the node's read state, not from state.
  led->count++;
  if (led->count <= led->phase) return;
  led->count = 0;
  if (led_read(kLedPath[led->id]) != 0) {
    engine_write(led, false);
    led->phase = static_cast<uint8_t>(off_ticks);
  } else {
    engine_write(led, true);
    led->phase = static_cast<uint8_t>(on_ticks);
  }
}

void Gpio_On_Off_Blink_Function(Gpio_On_Off_struct* led) {
  // Ids run 0..9; any other value would index past the node table.
  if (led->id >= 10) return;
  const char* path = kLedPath[led->id];
  // Read once: thread A1 and the message thread set it meanwhile.
  const int mode = led->mode.load();
  switch (mode) {
    case 0:
      engine_write(led, false);
      break;
    case 1:
      engine_write(led, true);
      break;
    case 2:
      // Modes 2 and 3 read the node and write only when it differs, while modes 0 and 1 rewrite it
      // every tick.
      if (led_read(path) != 0) engine_write(led, false);
      break;
    case 3:
      if (led_read(path) == 0) engine_write(led, true);
      break;
    case 4: case 5: case 6: case 7: case 8:
      Gpio_Blink_Check(led, kBlinkOn[mode - 4], kBlinkOff[mode - 4]);
      break;
    default:
      break;
  }
}

void Led_On_Off_Blink_Process() {
  Board_Records b = board_records();
  for (int i = 0; i < b.count; i++) Gpio_On_Off_Blink_Function(b.rec[i]);
}

void Led_Mode_Set_All_Off() {
  Board_Records b = board_records();
  for (int i = 0; i < b.count; i++) b.rec[i]->mode = 2;
}

// Nodes are switched off directly, then the records are set to mode 2 so the engine keeps them
// off.
void Led_All_Off() {
  switch (Led_Board_Variant(Cfg_Model_Number)) {
    case Led_Variant::None:
      return;
    case Led_Variant::FrontOnly:
      Led_front_blue_Off();
      Led_front_red_Off();
      break;
    case Led_Variant::Display:
      Led_front_blue_Off();
      Led_front_red_Off();
      Led_rec_blue_Off();
      Led_rec_red_Off();
      break;
    case Led_Variant::Plain:
      Led_front_blue_Off();
      Led_front_red_Off();
      Led_gps_blue_Off();
      Led_gps_red_Off();
      Led_wifi_blue_Off();
      Led_wifi_red_Off();
      Led_adas_blue_Off();
      Led_adas_red_Off();
      break;
  }
  Led_Mode_Set_All_Off();
}

void Led_Mode_Set_All_Blink_Normal() {
  Board_Records b = board_records();
  for (int i = 0; i < b.count; i++) {
    // Mode 6 is 10 ticks on and 10 off. count is cleared so the next toggle follows the record's
    // current phase length.
    b.rec[i]->mode = 6;
    b.rec[i]->count = 0;
  }
}
