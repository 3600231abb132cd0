// Status LEDs: LED-class brightness nodes driven by a blink engine that runs
// once per tick. Other modules only set a record's mode (0-8).
#pragma once
#include <atomic>
#include <cstdint>

struct Gpio_On_Off_struct {
  uint8_t id;     // LED id, index of the node table
  // 0 off, 1 on (written every tick), 2 off, 3 on, 4-8 blinking; set by
  // the tick, thread A1's format steps and the message thread.
  std::atomic<uint8_t> mode;
  uint8_t state;  // last written: 0 off, 1 on
  uint8_t count;  // ticks in the current phase
  uint8_t phase;  // current phase length in ticks
  uint8_t reserved[3];
};
static_assert(sizeof(Gpio_On_Off_struct) == 8 && std::atomic<uint8_t>::is_always_lock_free);

extern Gpio_On_Off_struct Led_A_Blu, Led_A_Red, Led_G_Blu, Led_G_Red, Led_W_Blu, Led_W_Red;
extern Gpio_On_Off_struct Led_F_Blu, Led_F_Red, Led_R_Red, Led_R_Blu;

// Board variants by model number.
enum class Led_Variant { Plain, Display, FrontOnly, None };
Led_Variant Led_Board_Variant(int model);

// Brightness node of an LED id 0..9 (nullptr outside).
const char* Led_Node_Path(int id);

// Open, write, close; bytes written or the failed open's result.
int led_write(const char* path, const char* text, int len);
// 1 when the first character is not '0', else 0; the failed open's
// (negative, so "on") result when the node does not open.
int led_read(const char* path);

// The card-check pair: 1 both front LEDs on, anything else both off.
void SD_Card_Check_Led_OnOff(int on);
void Led_front_blue_Onn();
void Led_front_blue_Off();
void Led_front_red_Onn();
void Led_front_red_Off();
void Led_gps_blue_Onn();
void Led_gps_blue_Off();
void Led_gps_red_Onn();
void Led_gps_red_Off();
void Led_wifi_blue_Onn();
void Led_wifi_blue_Off();
void Led_wifi_red_Onn();
void Led_wifi_red_Off();
void Led_adas_blue_Onn();
void Led_adas_blue_Off();
void Led_adas_red_Onn();
void Led_adas_red_Off();
void Led_rec_blue_Onn();
void Led_rec_blue_Off();
void Led_rec_red_Onn();
void Led_rec_red_Off();

void Init_Value_Led();
void Init_System_Led();
// One engine step for one record.
void Gpio_On_Off_Blink_Function(Gpio_On_Off_struct* led);
void Gpio_Blink_Check(Gpio_On_Off_struct* led, int on_ticks, int off_ticks);
// The engine: once per tick over the board's records.
void Led_On_Off_Blink_Process();
void Led_All_Off();
void Led_Mode_Set_All_Off();
void Led_Mode_Set_All_Blink_Normal();
