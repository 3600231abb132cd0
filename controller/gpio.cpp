// Board inputs: read every tick, debounced, turned into requests for the
// ignition, power and rear-camera flows and into key press times.
#include "gpio.h"

#include <cstdio>

#include "adc.h"
#include "controller_globals.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "step_records.h"
#include "util_files.h"
#include "voice.h"

// Debounce records, one per input, which Init_Value_Gpio zeroes and then seeds with the current
// level. Their state field (1 high, 0 low) is what switch_power_level and key_long_allowed read.
HighLowStateCheck G_pwr_detect, G_acc_detect, G_acc_mode1_, G_acc_mode2_;
HighLowStateCheck G_rcam_conn_, G_light_righ, G_light_left, G_break_inn_;
HighLow_LongCheck G_key0_enter, G_key1_wifi_, G_key2_menu_;

// Init_Value_Gpio sets this to 1 when only the first switch line reads low and to 2 when only the
// second does; any other switch position at start leaves it unchanged.
int Acc_Mode_Old = 0;
// On each ACC edge the two flags are set as an exclusive pair: on after a fall, off after a rise.
// Any ACC edge also zeroes both counts.
int LongTm_AccOnn_Flag = 0, LongTm_AccOff_Flag = 0;
int LongTm_AccOnn_Count = 0, LongTm_AccOff_Count = 0;
// A nonzero Button_M_E_Flag blocks the long-press hooks of key0 and key2 (see key_long_allowed).
// Init_Value_Gpio zeroes all five values.
int Button_M_E_CntM = 0, Button_M_E_CntE = 0, Button_M_E_Flag = 0, Button_M_E_Step = 0,
    Button_M_E_Count = 0;
// Init_Value_Gpio resets this to 0.
int VIB_Out_State = 0;

namespace {
// These sysfs GPIO numbers serve every model. The key and lamp lines differ by model and come from
// the functions below.
constexpr int kAccGpio = 71;
constexpr int kPwrGpio = 72;
constexpr int kMode1Gpio = 130;
constexpr int kMode2Gpio = 131;
constexpr int kRcamGpio = 70;
constexpr int kRcamIrLedGpio = 200;
constexpr int kVoiceTouch = 36;
// Marks an input the model does not have; read_line returns 0 for it.
constexpr int kNoLine = -1;

// Selects, by model, which set of lines the lamp and brake inputs use. start_lamps picks its log
// labels the same way.
bool lamps_on_pg(int m) { return (m >= 3 && m <= 7) || (m >= 9 && m <= 11); }

// Model 2 moves the keys to other lines. Model 8 keeps key0 on one of the shared lines and maps
// key1 and key2 to kNoLine.
int key0_line(int m) {
  if (m == 2) return 36;
  if (m == 3 || m == 4 || m == 5 || m == 8 || m == 9 || m == 10 || m == 11) return 201;
  return 34;
}
int key1_line(int m) { return m == 2 ? 34 : (m == 8 ? kNoLine : 35); }
int key2_line(int m) { return m == 2 ? 35 : (m == 8 ? kNoLine : 36); }
int right_line(int m) { return m == 8 ? kNoLine : (lamps_on_pg(m) ? 196 : 96); }
int left_line(int m) { return m == 8 ? kNoLine : (lamps_on_pg(m) ? 197 : 97); }
int brake_line(int m) { return m == 8 ? kNoLine : (lamps_on_pg(m) ? 44 : 98); }

// A line the model lacks reads as constant low, without a file read.
int read_line(int line) { return line == kNoLine ? 0 : Get_gpio_value(line); }

// A need of zero or below counts as one, so such a record switches on the first differing reading.
// The zeroed records of inputs a model lacks behave this way.
int need(int n) { return n <= 0 ? 1 : n; }

// Starts the record at the line's present level with empty counters, so the first check reports an
// edge only if the line really changes. rise and fall are the equal readings each edge needs.
void init_rec(HighLowStateCheck* r, int level, int rise, int fall) {
  *r = HighLowStateCheck{};
  r->state = level;
  r->high_need = rise;
  r->low_need = fall;
}
// A key switches after a single differing reading. How long it was held or up is measured by the
// time counters instead of by debouncing.
void init_key(HighLow_LongCheck* r, int level) {
  *r = HighLow_LongCheck{};
  r->state = level;
  r->high_need = 1;
  r->low_need = 1;
}

// Edge of a plain two-way input: bit `rise` on a rise, `fall` on a fall.
int edge(HighLowStateCheck* r, int level, const char* fn, const char* name, int32_t* low_word,
         int rise, int fall) {
  // The result is 0 or 1 for a steady level, 3 for a debounced rise and 2 for a debounced fall. It
  // is stored first, and an edge is then folded back to 1 or 0.
  const int s = Get_HighLow_State_With_Count(static_cast<uint8_t>(level), r);
  r->state = s;
  // low_word always ends as the inverse of the level: 0 after a rise, 1 after a fall.
  if (s == 3) {
    r->state = 1;
    *low_word = 0;
    Log_Line("%s %s : KEY_LOW_to_HIGH \n", fn, name);
    return rise;
  }
  if (s == 2) {
    r->state = 0;
    *low_word = 1;
    Log_Line("%s %s : KEY_HIGH_to_LOW\n", fn, name);
    return fall;
  }
  return 0;
}

// Index of the class a time falls in: s7, s5, s3, s1, s0.
int time_class(int ticks) {
  // The thresholds are in ticks. For example, 70 ticks falls in class 2 and 150 in class 4.
  if (ticks > 140) return 4;
  if (ticks > 100) return 3;
  if (ticks > 60) return 2;
  if (ticks > 20) return 1;
  return 0;
}

// Binds one key to its record, the Step_Slots members that receive its hold and gap times, its two
// long-press hooks, and its bits in the result: rise_bit on release and twice that on press.
struct KeyDef {
  HighLow_LongCheck* rec;
  const char* name;
  int32_t Step_Slots::*low_slot;
  int32_t Step_Slots::*high_slot;
  void (*hook_s2)();
  void (*hook_s5)();
  int rise_bit;
};

// key0 is blocked only when Set_Button_M is 1 and either Button_M_E_Flag is set or key2 is down.
// key1 needs Set_Button_W to be 1. key2 needs Set_Button_M 1, the flag clear and key0 up. So with
// Set_Button_M at 1, holding key0 and key2 together fires neither key's hook.
bool key_long_allowed(int key) {
  switch (key) {
    case 0:
      return !(Set_Button_M == 1 && (Button_M_E_Flag != 0 || G_key2_menu_.state == 0));
    case 1:
      return Set_Button_W == 1;
    default:
      return Set_Button_M == 1 && Button_M_E_Flag == 0 && G_key0_enter.state != 0;
  }
}

// On a release, the held time goes into State_Flag's high slot, and the same slot is cleared in
// Count_Step and Timer_1sec. On a press, the time the key was up goes into the low slot. The used
// counter is reset in both cases.
int check_key(int key, const KeyDef& k, int level) {
  HighLow_LongCheck* r = k.rec;
  const char* fn = "Key_Button_LongKey_State_Check";
  const int s = Get_HighLow_State_for_LongKey_Count(static_cast<uint8_t>(level), r);
  r->state = s;
  int result = 0;
  if (s == 3) {
    r->state = 1;
    Log_Line("%s %s : KEY_LOW_to_HIGH : LongLcnt=%d \n", fn, k.name, r->low_time);
    State_Flag.*k.high_slot = r->low_time;
    Count_Step.*k.high_slot = 0;
    Timer_1sec.*k.high_slot = 0;
    r->low_class[time_class(r->low_time)] = 0;
    r->low_time = 0;
    result = k.rise_bit;
  } else if (s == 2) {
    r->state = 0;
    Log_Line("%s %s : KEY_HIGH_to_LOW\n", fn, k.name);
    State_Flag.*k.low_slot = r->high_time;
    Count_Step.*k.low_slot = 0;
    Timer_1sec.*k.low_slot = 0;
    r->high_class[time_class(r->high_time)] = 0;
    r->high_time = 0;
    result = k.rise_bit * 2;
  }
  // low_time equals 40 or 100 on only one tick of a hold, so each hook and the touch voice fire
  // once per press. At 50 ms per tick these are 2 s and 5 s, and holding longer than 100 ticks
  // fires nothing more.
  if (r->state == 0 && (r->low_time == 40 || r->low_time == 100) && key_long_allowed(key)) {
    const bool s2 = r->low_time == 40;
    Log_Line("%s %s : LONG_KEY_CNT_%d state \n", fn, k.name, s2 ? 2 : 5);
    (s2 ? k.hook_s2 : k.hook_s5)();
    Request_Voice_Out(kVoiceTouch);
  }
  return result;
}

// Level of the power input for the models that derive it from the switch.
int switch_power_level() { return (G_acc_mode1_.state == 0 || G_acc_mode2_.state == 0) ? 1 : 0; }
// Reads the raw lines now, whereas switch_power_level uses their debounced states.
bool switch_line_low() { return Get_gpio_value(kMode1Gpio) == 0 || Get_gpio_value(kMode2Gpio) == 0; }
bool power_from_voltage(int m) { return m == 3 || m == 5 || m == 9 || m == 10 || m == 11; }
bool power_from_switch(int m) { return m == 2 || m == 6 || m == 7; }

void start_line(const char* label, int level) { Log_Line("[v3_gpio] %s state=%d \n", label, level); }

// The power record needs six equal readings for either edge, and RunState_start.pwr_on mirrors the
// starting level.
void start_power(const char* label, int level) {
  init_rec(&G_pwr_detect, level, 6, 6);
  RunState_start.pwr_on = level;
  start_line(label, level);
}
// ACC is active low: acc_on is 1 when the line reads 0. It needs twenty equal readings to change.
void start_acc() {
  const int v = Get_gpio_value(kAccGpio);
  init_rec(&G_acc_detect, v, 20, 20);
  RunState_start.acc_on = !v;
  start_line("PC07__ACC_DETECT", v);
}
// Each switch line needs two readings to change, and mode1_low and mode2_low are the inverse of
// the levels read.
void start_switch() {
  int v = Get_gpio_value(kMode1Gpio);
  init_rec(&G_acc_mode1_, v, 2, 2);
  RunState_start.mode1_low = !v;
  start_line("PE02__ACC_MODE1", v);
  v = Get_gpio_value(kMode2Gpio);
  init_rec(&G_acc_mode2_, v, 2, 2);
  RunState_start.mode2_low = !v;
  start_line("PE03__ACC_MODE2", v);
}
// low_word is 1 when the key is already down at start.
void start_key(HighLow_LongCheck* r, int32_t* low_word, int line, const char* label) {
  const int v = read_line(line);
  init_key(r, v);
  *low_word = !v;
  start_line(label, v);
}
void start_rcam() {
  const int v = Get_gpio_value(kRcamGpio);
  init_rec(&G_rcam_conn_, v, 2, 2);
  RunState_start.rcam_conn = v;
  start_line("PC06__RCAM_INSERT", v);
}
void start_lamp(HighLowStateCheck* r, int32_t* word, int line, const char* label) {
  const int v = read_line(line);
  init_rec(r, v, 2, 2);
  *word = !v;
  start_line(label, v);
}
// pg selects only the log labels; the lines themselves come from the model through right_line,
// left_line and brake_line.
void start_lamps(bool pg) {
  const int m = Cfg_Model_Number;
  start_lamp(&G_light_righ, &RunState_start.light_right, right_line(m),
             pg ? "PG04__LIGHT_RIGHT" : "PD00__LIGHT_RIGHT");
  start_lamp(&G_light_left, &RunState_start.light_left, left_line(m),
             pg ? "PG05__LIGHT_LEFT" : "PD01__LIGHT_LEFT");
  start_lamp(&G_break_inn_, &RunState_start.brake_on, brake_line(m),
             pg ? "PB12__BREAK_IN" : "PD02__BREAK_IN");
}
int switch_low_now() { return switch_line_low() ? 1 : 0; }
}  // namespace

// Any character other than '1' in the value file reads as 0.
int Get_gpio_value(int gpio) {
  char path[64];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
  return sysfs_getchar(path) == '1' ? 1 : 0;
}
int Set_gpio_value_char(int gpio, char value) { return Set_GPIO_ON_OFF(gpio, value); }

int Get_State_value__Enter() { return read_line(key0_line(Cfg_Model_Number)); }
int Get_State_value__Wifi() { return read_line(key1_line(Cfg_Model_Number)); }
int Get_State_value__Menu() { return read_line(key2_line(Cfg_Model_Number)); }
int Get_State_value__Right() { return read_line(right_line(Cfg_Model_Number)); }
int Get_State_value__Left_() { return read_line(left_line(Cfg_Model_Number)); }
int Get_State_value__Break() { return read_line(brake_line(Cfg_Model_Number)); }

void Set_Rear_Camera__Power_Onn() { Set_RearCam__Power_Onn(); }
void Set_Rear_Camera__Power_Off() { Set_RearCam__Power_Off(); }
// Drives the IR LED line directly, unlike camera power, which goes through Set_RearCam__Power_Onn
// and Set_RearCam__Power_Off.
void Set_Rear_Camera_IR_LED_Onn() { Set_GPIO_ON_OFF(kRcamIrLedGpio, '1'); }
void Set_Rear_Camera_IR_LED_Off() { Set_GPIO_ON_OFF(kRcamIrLedGpio, '0'); }
void Set_Lcd_Backlight_on_off_char(char value) {
  sysfs_putchar("/sys/class/backlight/lcd0/brightness", value);
}

// From low, each high reading counts up and each low reading clears the count. For example, with
// high_need 6, readings H H H L H H H H H H report a rise only on the last one, because the L
// reset the count. From high, it works the same way in reverse toward low_need. Any nonzero state
// counts as high.
int Get_HighLow_State_With_Count(uint8_t level, HighLowStateCheck* r) {
  if (r->state == 0) {
    if (level == 0) {
      r->high_cnt = 0;
      return 0;
    }
    r->low_cnt = 0;
    if (++r->high_cnt < need(r->high_need)) return 0;
    r->high_cnt = 0;
    return 3;
  }
  if (level != 0) {
    r->low_cnt = 0;
    return 1;
  }
  r->high_cnt = 0;
  if (++r->low_cnt < need(r->low_need)) return 1;
  r->low_cnt = 0;
  return 2;
}

// The time counter for the level held before this reading advances first. So on the tick of a
// release, low_time already includes that tick.
int Get_HighLow_State_for_LongKey_Count(uint8_t level, HighLow_LongCheck* r) {
  if (r->state == 0)
    ++r->low_time;
  else
    ++r->high_time;
  // This brace initialisation relies on the first five fields having the same order in both
  // structs. state is not copied back; the caller stores the result.
  HighLowStateCheck c{r->state, r->high_cnt, r->low_cnt, r->high_need, r->low_need};
  const int s = Get_HighLow_State_With_Count(level, &c);
  r->high_cnt = c.high_cnt;
  r->low_cnt = c.low_cnt;
  return s;
}

// Returns 1 when the camera is plugged in and 2 when it is pulled out. The matching rear_in or
// rear_out flag is set and the other is cleared, and the set step's counter and timer restart from
// 0.
int Gpio_HighLow_State_Check_RearCam() {
  const char* fn = "Gpio_HighLow_State_Check_RearCam";
  const int s = Get_HighLow_State_With_Count(static_cast<uint8_t>(Get_gpio_value(kRcamGpio)),
                                             &G_rcam_conn_);
  G_rcam_conn_.state = s;
  if (s == 3) {
    G_rcam_conn_.state = 1;
    RunState_start.rcam_conn = 1;
    Log_Line("%s G_rcam_conn_ : KEY_LOW_to_HIGH \n", fn);
    State_Flag.rear_in = 1;
    State_Flag.rear_out = 0;
    Count_Step.rear_in = 0;
    Timer_1sec.rear_in = 0;
    return 1;
  }
  if (s == 2) {
    G_rcam_conn_.state = 0;
    RunState_start.rcam_conn = 0;
    Log_Line("%s G_rcam_conn_ : KEY_HIGH_to_LOW\n", fn);
    State_Flag.rear_out = 1;
    State_Flag.rear_in = 0;
    Count_Step.rear_out = 0;
    Timer_1sec.rear_out = 0;
    return 2;
  }
  return 0;
}

// Result bits: 1 and 2 for a rise and fall of the first line, 4 and 8 for the second. Both lines
// can report in the same tick.
int Gpio_HighLow_State_Check_ModeSwitch() {
  const char* fn = "Gpio_HighLow_State_Check_ModeSwitch";
  int r = edge(&G_acc_mode1_, Get_gpio_value(kMode1Gpio), fn, "G_acc_mode1_",
               &RunState_start.mode1_low, 1, 2);
  r += edge(&G_acc_mode2_, Get_gpio_value(kMode2Gpio), fn, "G_acc_mode2_",
            &RunState_start.mode2_low, 4, 8);
  return r;
}

// Result bits: 1 for ACC off, 2 for ACC on, 4 for power on, 8 for power off. ACC is checked first,
// and the power level then comes from the switch, the battery voltage or a line, depending on the
// model.
int Gpio_High_Low_State_Check_Acc_Pwr_Volt(int car_mV) {
  const char* fn = "Gpio_High_Low_State_Check_Acc_Pwr_Volt";
  int result = 0;
  int s = Get_HighLow_State_With_Count(static_cast<uint8_t>(Get_gpio_value(kAccGpio)),
                                       &G_acc_detect);
  G_acc_detect.state = s;
  if (s == 3) {
    G_acc_detect.state = 1;
    RunState_start.acc_on = 0;
    Log_Line("%s G_acc_detect : KEY_LOW_to_HIGH = ACC_OFF  \n", fn);
    // step_key_off is requested only when the key-on flow is idle (0) or at its step 4.
    if (State_Flag.step_key_onn == 0 || State_Flag.step_key_onn == 4) {
      Log_Line("%s step_key_onn=%d then step_key_off=1 \n", fn, State_Flag.step_key_onn);
      State_Flag.step_key_off = 1;
    }
    LongTm_AccOnn_Flag = 0;
    LongTm_AccOff_Flag = 1;
    result = 1;
  } else if (s == 2) {
    G_acc_detect.state = 0;
    RunState_start.acc_on = 1;
    Log_Line("%s G_acc_detect : KEY_HIGH_to_LOW = ACC_ON  \n", fn);
    State_Flag.step_key_onn = 1;
    LongTm_AccOnn_Flag = 1;
    LongTm_AccOff_Flag = 0;
    result = 2;
  }
  if (result != 0) {
    LongTm_AccOnn_Count = 0;
    LongTm_AccOff_Count = 0;
  }

  const int m = Cfg_Model_Number;
  // Model 8 has no power input, so only ACC bits can be returned.
  if (m == 8) return result;
  int level;
  if (power_from_switch(m)) {
    level = switch_power_level();
  } else if (power_from_voltage(m)) {
    // This is hysteresis on the battery voltage with the switch line low. Power turns on above
    // 8000 mV and stays on down to 4000 mV. For example, 6000 mV keeps whichever state the record
    // already holds.
    if (RunState_start.pwr_on == 0)
      level = (switch_line_low() && car_mV > 8000) ? 1 : 0;
    else
      level = (car_mV >= 4000 && switch_line_low()) ? 1 : 0;
  } else {
    level = Get_gpio_value(kPwrGpio);
  }
  s = Get_HighLow_State_With_Count(static_cast<uint8_t>(level), &G_pwr_detect);
  G_pwr_detect.state = s;
  if (s == 3) {
    G_pwr_detect.state = 1;
    RunState_start.pwr_on = 1;
    Log_Line("%s G_pwr_detect : KEY_LOW_to_HIGH = PWR_ON \n", fn);
    State_Flag.step_pwr_onn = 1;
    result += 4;
  } else if (s == 2) {
    G_pwr_detect.state = 0;
    RunState_start.pwr_on = 0;
    Log_Line("%s G_pwr_detect : KEY_HIGH_to_LOW = PWR_OFF \n", fn);
    State_Flag.step_pwr_off = 1;
    result += 8;
  }
  return result;
}

// Result bits: 1 and 2 for the right lamp, 4 and 8 for the left, 16 and 32 for the brake, each for
// a rise and a fall.
int Gpio_HighLow_State_Check_Light_Break() {
  const char* fn = "Gpio_HighLow_State_Check_Light_Break";
  const int m = Cfg_Model_Number;
  int r = edge(&G_light_righ, read_line(right_line(m)), fn, "G_light_righ",
               &RunState_start.light_right, 1, 2);
  r += edge(&G_light_left, read_line(left_line(m)), fn, "G_light_left",
            &RunState_start.light_left, 4, 8);
  r += edge(&G_break_inn_, read_line(brake_line(m)), fn, "G_break_inn_",
            &RunState_start.brake_on, 16, 32);
  return r;
}

// Returns the sum of the three keys' bits; each key's bits are described in KeyDef.
int Key_Button_LongKey_State_Check() {
  static const KeyDef keys[3] = {
      {&G_key0_enter, "G_key0_enter", &Step_Slots::key0_enteL, &Step_Slots::key0_enteH,
       Check_Config__Key0_Long_at_Low_s2, Check_Config__Key0_Long_at_Low_s5, 1},
      {&G_key1_wifi_, "G_key1_wifi_", &Step_Slots::key1_wifiL, &Step_Slots::key1_wifiH,
       Check_Config__Key1_Long_at_Low_s2, Check_Config__Key1_Long_at_Low_s5, 4},
      {&G_key2_menu_, "G_key2_menu_", &Step_Slots::key2_menuL, &Step_Slots::key2_menuH,
       Check_Config__Key2_Long_at_Low_s2, Check_Config__Key2_Long_at_Low_s5, 16},
  };
  int r = check_key(0, keys[0], Get_State_value__Enter());
  r += check_key(1, keys[1], Get_State_value__Wifi());
  r += check_key(2, keys[2], Get_State_value__Menu());
  return r;
}

// Clears every record and flag, then seeds only the inputs the model has with their current
// levels. This keeps the first ticks from reporting edges that did not happen.
void Init_Value_Gpio() {
  Button_M_E_CntM = Button_M_E_CntE = Button_M_E_Flag = Button_M_E_Step = Button_M_E_Count = 0;
  VIB_Out_State = 0;
  // Records of inputs the model lacks stay all zero: state low with needs that count as one.
  G_pwr_detect = G_acc_detect = G_acc_mode1_ = G_acc_mode2_ = HighLowStateCheck{};
  G_rcam_conn_ = G_light_righ = G_light_left = G_break_inn_ = HighLowStateCheck{};
  G_key0_enter = G_key1_wifi_ = G_key2_menu_ = HighLow_LongCheck{};
  const int m = Cfg_Model_Number;
  RunState_start.key0_low = RunState_start.key1_low = RunState_start.key2_low = 0;
  // Model 8 seeds key0 only: no power, ACC, switch, camera or lamps.
  if (m == 8) {
    start_key(&G_key0_enter, &RunState_start.key0_low, key0_line(m), "PG09__KEY_ADC0");
  } else if (m == 2) {
    start_power("KT410__POWER_DETECT", switch_low_now());
    start_acc();
    start_switch();
    start_key(&G_key0_enter, &RunState_start.key0_low, key0_line(m), "PB04__KEY0_ENTER");
    start_key(&G_key1_wifi_, &RunState_start.key1_low, key1_line(m), "PB02__KEY1_WIFI");
    start_key(&G_key2_menu_, &RunState_start.key2_low, key2_line(m), "PB03__KEY2_MENU");
    start_rcam();
    start_lamps(false);
  } else if (power_from_voltage(m) || m == 4) {
    if (m == 4)
      start_power("PC08__POWER_DETECT", Get_gpio_value(kPwrGpio));
    else
      start_power("KR220__POWER_DETECT", switch_low_now());
    start_acc();
    start_switch();
    start_key(&G_key0_enter, &RunState_start.key0_low, key0_line(m), "PG09__KEY_ADC0");
    start_rcam();
    start_lamps(true);
  } else if (m == 6 || m == 7) {
    start_power("KR220__POWER_DETECT", switch_low_now());
    start_acc();
    start_switch();
    start_key(&G_key0_enter, &RunState_start.key0_low, key0_line(m), "PB02__KEY0_ENTER");
    start_key(&G_key2_menu_, &RunState_start.key2_low, key2_line(m), "PB04__KEY2_MENU");
    start_lamps(true);
  } else {
    start_power("PC08__POWER_DETECT", Get_gpio_value(kPwrGpio));
    start_acc();
    start_switch();
    start_key(&G_key0_enter, &RunState_start.key0_low, key0_line(m), "PB02__KEY0_ENTER");
    start_key(&G_key1_wifi_, &RunState_start.key1_low, key1_line(m), "PB03__KEY1_WIFI");
    start_key(&G_key2_menu_, &RunState_start.key2_low, key2_line(m), "PB04__KEY2_MENU");
    start_rcam();
    start_lamps(false);
  }
  // Reads the switch records just seeded by start_switch.
  if (G_acc_mode1_.state == 0 && G_acc_mode2_.state == 1) Acc_Mode_Old = 1;
  else if (G_acc_mode1_.state == 1 && G_acc_mode2_.state == 0) Acc_Mode_Old = 2;
}

// Only for the voltage-derived models and model 7. It overwrites the power record that
// Init_Value_Gpio seeded with a level that also needs at least 4000 mV, the same threshold that
// keeps power on in Gpio_High_Low_State_Check_Acc_Pwr_Volt.
void Init_System_Gpio() {
  const int m = Cfg_Model_Number;
  if (!(power_from_voltage(m) || m == 7)) return;
  const int car_mV = static_cast<int>(Get_Car_Bat_Voltage_fmV(&AdcValue));
  int level = 0;
  if (car_mV > 3999 && switch_line_low() &&
      !(Get_gpio_value(kMode1Gpio) == 1 && Get_gpio_value(kMode2Gpio) == 1))
    level = 1;
  init_rec(&G_pwr_detect, level, 6, 6);
  RunState_start.pwr_on = level;
  Log_Line("[v3_gpio] Init_System __POWER_DETECT state=%d mv_car=%d \n", level, car_mV);
}
