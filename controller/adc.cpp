// Voltages and temperatures of the board, read on the main-loop thread.
#include "adc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accel.h"
#include "device_file.h"
#include "gpio.h"
#include "gui_words.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "step_records.h"
#include "temp_protect.h"
#include "util_devices.h"
#include "util_files.h"
#include "voice.h"

// Shared reading record: the voltage readers fill it when given its address, the calibration and
// Init_Value_Adc set corr_mV, and Make_Gps_Date_from_Accel_Volt_for_Rec copies it into the record
// packet.
ADC_Value_mV_Volt AdcValue;
// Car_Volt_Type multiplies the parking cut-off voltage (1 or 2); Count and Value are the sample
// count and sum for the one-time decision, and Flag ends it.
int Car_Volt_Type = 1, Car_Volt_Flag = 0, Car_Volt_Count = 0, Car_Volt_Value = 0;
HighLowStateAdc Adc_Vcar_Low;
// Pmic_Temp_Count rotates 0, 1, 2 to pick the I2C read of each call; Pmic_Read_Count stops at 30,
// and from then on the jump check on the PMIC temperature applies.
int Pmic_Temp_Count = 0, Pmic_Read_Count = 0;
int Voltage_Correction_Flag = 0;
int Voltcorr_Voice_Count = 0;

namespace {
constexpr int kPmicAddr = 0x34;
constexpr int kGsenAddr = 0x19;
constexpr int kVoiceVoltCorr = 40;
constexpr int kCorrTarget = 11600;
constexpr int kCorrLimit = 1000;

// Uses iio:device2 on LCD models and iio:device1 otherwise, the same choice Init_System_Adc makes
// when it enables the channels.
std::string iio(const char* node) {
  return std::string("/sys/bus/iio/devices/") + (Use_LCD_Disp == 1 ? "iio:device2/" : "iio:device1/") +
         node;
}

// The PMIC's ADC gives 12-bit counts (4095 x 8.21 mV is 33.6 V, above any
// 24 V car): a larger or negative reading is no measurement, and scaled it
// would not fit the int millivolts.
constexpr long kAdcRawMax = 4095;

struct Raw_Input {
  const char* node;
  int last;      // the last reading in range
  bool refused;  // the last reading was out of range (logged once)
};
Raw_Input Car_Raw_In{"in_voltage1_raw", 0, false};
Raw_Input Cap_Raw_In{"in_voltage0_raw", 0, false};

// A node that does not open reads as 0; a reading out of range keeps the
// last one in range.
int read_raw(Raw_Input& in) {
  // Reading one byte less than the buffer keeps it terminated for strtol; a failed or empty read
  // returns 0 and leaves last and refused unchanged.
  char buf[32] = {};
  if (sysfs_read(iio(in.node).c_str(), buf, sizeof buf - 1) <= 0) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(buf, &end, 10);
  // Text with no digits also returns 0 without touching the kept reading.
  if (end == buf) return 0;
  // refused stays set through a run of bad readings, so only the first is logged; the next good
  // reading clears it.
  if (errno == ERANGE || v < 0 || v > kAdcRawMax) {
    if (!in.refused) Log_Line("[v3start] %s reads %ld, out of range: %d kept \r\n", in.node, v, in.last);
    in.refused = true;
    return in.last;
  }
  in.refused = false;
  in.last = static_cast<int>(v);
  return in.last;
}

// 8.21 mV per count, for example raw 1461 gives about 11994.8 mV.
float car_raw_fmV() { return static_cast<float>(read_raw(Car_Raw_In)) * 8.21f; }

// Both ends inclusive: -1000 and 1000 are accepted, 1001 is not.
bool corr_valid(int corr) { return corr >= -kCorrLimit && corr <= kCorrLimit; }

// The saved correction; 0 (none) when the file is missing, was cut while
// written or holds a value no calibration saves.
int load_saved_corr() {
  int corr = 0;
  // Anything but 1 from the loader counts as no saved correction.
  if (Load_Text_Number_File(kVoltCorrFile, 5, &corr) != 1) return 0;
  if (corr_valid(corr)) return corr;
  Log_Line("[v3start] %s holds %dmV, out of range: 0mV used \r\n", kVoltCorrFile, corr);
  return 0;
}
}  // namespace

float Get_Car_Bat_Voltage_fmV(ADC_Value_mV_Volt* adc) {
  // Scaled raw value plus cable drop plus correction, for example raw 1400 (11494 mV) with drop 0
  // and corr 100 gives 11594 mV.
  const float mv = car_raw_fmV() + static_cast<float>(Cfg_V05_AddFun_.cable_drop_mv) +
                   static_cast<float>(adc->corr_mV);
  adc->car_fmV = mv;
  // The integer millivolts are truncated toward zero, not rounded.
  adc->car_mV = static_cast<int32_t>(mv);
  adc->car_V = mv / 1000.0f;
  return mv;
}

float Get_Super_Cap_Voltage_fmV(ADC_Value_mV_Volt* adc) {
  // 1.5 mV per count, no correction or cable drop added.
  const float mv = static_cast<float>(read_raw(Cap_Raw_In)) * 1.5f;
  adc->cap_fmV = mv;
  adc->cap_mV = static_cast<int32_t>(mv);
  adc->cap_V = mv / 1000.0f;
  return mv;
}

// Without cable drop and correction, so the calibration measures the correction against the bare
// reading.
int Get_Car_Bat_Voltage_mV_org() { return static_cast<int>(car_raw_fmV()); }

// Sums 32 calls, then decides once. An average of 24000 gives 24000 - 18001 = 5999, inside
// 0..11998, so the type becomes 2. The accepted averages are 18001 to 29999 mV; any other keeps
// type 1.
void Check_First_Car_Voltage_12V_or_24V(int car_mV) {
  if (Car_Volt_Flag != 0) return;
  Car_Volt_Value += car_mV;
  if (++Car_Volt_Count < 32) return;
  const int avg = Car_Volt_Value / 32;
  if (avg - 18001 >= 0 && avg - 18001 <= 11998) Car_Volt_Type = 2;
  Car_Volt_Flag = 1;
  Log_Line("[v3start] Car_Volt_Value=%d  volt_value=%d Car_Volt_Type=%d\r\n", Car_Volt_Value, avg,
           Car_Volt_Type);
}

// Counts consecutive levels against the record's state without changing the state itself. In state
// 0, high_need highs in a row return 3; in state 1, low_need lows in a row return 2. A single
// opposite level resets the count. The caller must switch state on 2 or 3.
int ADC_HighLow_State_With_Count(uint8_t level, HighLowStateAdc* r) {
  if (r->state == 0) {
    if (level == 0) {
      r->high_cnt = 0;
      return 0;
    }
    r->low_cnt = 0;
    if (++r->high_cnt < r->high_need) return 0;
    r->high_cnt = 0;
    return 3;
  }
  if (level != 0) {
    r->low_cnt = 0;
    return 1;
  }
  r->high_cnt = 0;
  if (++r->low_cnt < r->low_need) return 1;
  r->low_cnt = 0;
  return 2;
}

void Check_ACC_Mode1_Off_LowVolt_State(int car_mV) {
  // Index 1 is the seasonal cut-off, whose voltage common puts in off_volt_mv.
  if (Cfg_T05_AddFun_.off_volt_idx < 1) return;
  // Only while power is on, ACC is off and the two ACC mode states match.
  if (RunState_start.pwr_on != 1 || RunState_start.acc_on != 0) return;
  if (G_acc_mode1_.state != 0 || G_acc_mode2_.state != 1) return;
  // The cut-off scales with the voltage type, for example 11800 mV on a 24 V car becomes 23600 mV.
  const uint8_t level = car_mV >= Cfg_V05_AddFun_.off_volt_mv * Car_Volt_Type ? 1 : 0;
  const int s = ADC_HighLow_State_With_Count(level, &Adc_Vcar_Low);
  const char* fn = "Check_ACC_Mode1_Off_LowVolt_State";
  if (s == 2) {
    Adc_Vcar_Low.state = 0;
    Log_Line("%s Adc_Vcar_Low : KEY_HIGH_to_LOW\n", fn);
    State_Flag.low_volt = 1;
  } else if (s == 3) {
    Adc_Vcar_Low.state = 1;
    Log_Line("%s Adc_Vcar_Low : KEY_LOW_to_HIGH \n", fn);
    State_Flag.low_volt = 0;
  }
}

// Each call does one I2C read, rotating G-sensor temperature, PMIC mode and PMIC temperature, so
// each value refreshes every third call.
void Get_PMIC_GSS_Temperature(ADC_Value_mV_Volt* adc) {
  unsigned char b[2] = {};
  if (Pmic_Temp_Count == 0) {
    if (I2c_0_OpenFd_and_Read_Data_Close(kGsenAddr, 8, b, 1) == 1) {
      // Tenths of a degree: signed byte 4 gives 4 * 5 + 230 = 250, that is 25.0 C.
      adc->gsen_temp10 = static_cast<int8_t>(b[0]) * 5 + 230;
      adc->gsen_temp_C = static_cast<float>(adc->gsen_temp10) / 10.0f;
      adc->gsen_temp_ok = 1;
    } else {
      adc->gsen_temp_ok = 0;
    }
  } else if (Pmic_Temp_Count == 1) {
    if (I2c_0_OpenFd_and_Read_Data_Close(kPmicAddr, 1, b, 1) == 1) {
      adc->pmic_mode = b[0];
      adc->pmic_mode_ok = 1;
    } else {
      adc->pmic_mode_ok = 0;
    }
  } else {
    if (I2c_0_OpenFd_and_Read_Data_Close(kPmicAddr, 0x5E, b, 2) != 1) {
      adc->pmic_temp_state = 0;
    } else {
      // For example b = {100, 5} gives 1605, so 158 tenths, 15.8 C.
      const int value = b[0] * 16 + b[1];
      const int tenths = value - 1447;
      // Checked in order: after 30 calls a jump of 10.0 C or more is refused (2), then a raw value
      // above 3046 (3), then a value more than 10 C under the G-sensor (4). Only state 1 updates
      // pmic_temp10, so refused readings keep the last accepted one.
      if (Pmic_Read_Count >= 30 && abs(tenths - adc->pmic_temp10) >= 100) {
        adc->pmic_temp_state = 2;
      } else if (value > 3046) {
        adc->pmic_temp_state = 3;
      } else if (tenths < adc->gsen_temp10 - 100) {
        adc->pmic_temp_state = 4;
      } else {
        adc->pmic_temp10 = tenths;
        adc->pmic_temp_C = static_cast<float>(tenths) / 10.0f;
        adc->pmic_temp_state = 1;
      }
    }
  }
  Pmic_Temp_Count = (Pmic_Temp_Count + 1) % 3;
  if (Pmic_Read_Count < 30) ++Pmic_Read_Count;
}

void Make_Gps_Date_from_Accel_Volt_for_Rec(Gps_PsData* gps) {
  const ADC_Value_mV_Volt& a = AdcValue;
  gps->vcarMv = a.car_mV;
  gps->vcapMv = a.cap_mV;
  gps->vcarMvF = a.car_fmV;
  gps->vcapMvF = a.cap_fmV;
  gps->vcarVolt = a.car_V;
  gps->vcapVolt = a.cap_V;
  gps->voltCorrMv = a.corr_mV;
  gps->pmicTemp10 = a.pmic_temp10;
  gps->gsenTemp10 = a.gsen_temp10;
  gps->pmicMode = static_cast<uint8_t>(a.pmic_mode);
  gps->pmicModeOk = static_cast<uint8_t>(a.pmic_mode_ok);
  gps->pmicTempState = static_cast<uint8_t>(a.pmic_temp_state);
  gps->gsenTempOk = static_cast<uint8_t>(a.gsen_temp_ok);
  gps->highTempState = static_cast<uint8_t>(Pmic_HighTemp_State);
  gps->pmicTempC = a.pmic_temp_C;
  gps->gsenTempC = a.gsen_temp_C;
  gps->accelX = static_cast<int16_t>(AccelReadX);
  gps->accelY = static_cast<int16_t>(AccelReadY);
  gps->accelZ = static_cast<int16_t>(AccelReadZ);
  // No accelerometer temperature is filled; the field is always 0.
  gps->accelT = 0;
}

// The correction makes the bare reading equal 11600 mV. Raw 11200 gives 400, valid, used at once
// as a preview, with 11500 for display. Raw 10400 gives 1200, out of range, which leaves AdcValue
// unchanged and shows 0.
int Run_Voltage_Correction_Process() {
  const int raw = Get_Car_Bat_Voltage_mV_org();
  const int corr = kCorrTarget - raw;
  const bool valid = corr_valid(corr);
  if (valid) {
    AdcValue.corr_mV = corr;
    AdcValue.cal_display = raw + 300;
  }
  const int shown = valid ? corr : 0;
  int result = 0;
  // Saving keeps the new correction in use; a value out of range is refused.
  auto save = [&](const char* who) {
    if (valid) {
      Save_Int_Value_From_Text_File(kVoltCorrFile, corr);
      AdcValue.corr_mV = corr;
      Log_Line("[v3start] %s voltatge corr. action. save=%dmV_%dmV \r\n", who, AdcValue.corr_mV,
               shown);
      return 2;
    }
    Log_Line("[v3start] %s voltatge corr. corr_mv to large, no_save=%dmV_%dmV \r\n", who,
             AdcValue.corr_mV, corr);
    return 3;
  };
  auto cancel = [&]() {
    AdcValue.corr_mV = load_saved_corr();
    Log_Line("[v3start] key2_menu voltage corr. cancel =%dmV_%dmV \r\n", AdcValue.corr_mV, shown);
    return 1;
  };
  // The menu key wins over the enter key; both counters are cleared every call, so a press acts
  // once.
  if (State_Flag.key2_menuH >= 2) {
    result = cancel();
  } else if (State_Flag.key0_enteH >= 2) {
    result = save("key0_enteH");
  }
  State_Flag.key2_menuH = 0;
  State_Flag.key0_enteH = 0;
  // On LCD models the touch flag is read after the keys and overrides their result: 1 saves, 4
  // returns 1.
  if (Use_LCD_Disp == 1) {
    if (Volt_Corr_Flag == 1)
      result = save("touch");
    else if (Volt_Corr_Flag == 4)
      result = 1;
  }
  return result;
}

// While a calibration runs, every 301st call requests the voice prompt, restarts the count and
// returns 1.
int Check_Voice_Run_Voltage_Correction_Process() {
  if (Voltage_Correction_Flag != 1) return 0;
  if (++Voltcorr_Voice_Count <= 300) return 0;
  Voltcorr_Voice_Count = 0;
  Request_Voice_Out(kVoiceVoltCorr);
  Log_Line("[v3start] Run_Voltage_Correction_Process timeout_Fail. Wait again. Next Step...\r");
  return 1;
}

void Init_Value_Adc() {
  Car_Volt_Type = 1;
  Car_Volt_Flag = Car_Volt_Count = Car_Volt_Value = 0;
  Pmic_Temp_Count = Pmic_Read_Count = 0;
  Voltcorr_Voice_Count = 0;
  Car_Raw_In.last = Cap_Raw_In.last = 0;
  Car_Raw_In.refused = Cap_Raw_In.refused = false;
  AdcValue = ADC_Value_mV_Volt{};
  // State 1 (normal), 10 high readings to recover, 15 low readings to report low voltage.
  Adc_Vcar_Low = HighLowStateAdc{1, 0, 0, 10, 15, 1};
  // Loaded after the record is cleared, so the saved correction survives the reset.
  AdcValue.corr_mV = load_saved_corr();
}

void Init_System_Adc() {
  const char* dev = Use_LCD_Disp == 1 ? "iio:device2" : "iio:device1";
  char path[96];
  // Writing '1' enables each of the two channels that read_raw reads.
  snprintf(path, sizeof path, "/sys/bus/iio/devices/%s/events/in_voltage0_adc_en", dev);
  sysfs_putchar(path, '1');
  snprintf(path, sizeof path, "/sys/bus/iio/devices/%s/events/in_voltage1_adc_en", dev);
  sysfs_putchar(path, '1');
}
