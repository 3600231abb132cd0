// Voltages and temperatures: the battery scale, the 12/24 V decision, the
// parking low-voltage debounce, the I2C temperatures, the packet fields and
// the battery calibration.
#include <cstring>
#include <string>

#include "accel.h"
#include "adc.h"
#include "controller_fixture.h"
#include "gpio.h"
#include "gui_words.h"
#include "temp_protect.h"
#include "run_tables.h"
#include "util_files.h"
#include "step_records.h"
#include "voice.h"

namespace {

// Channel 1 carries the car battery and channel 0 carries the super capacitor.
const char* kCarRaw = "/sys/bus/iio/devices/iio:device2/in_voltage1_raw";
const char* kCapRaw = "/sys/bus/iio/devices/iio:device2/in_voltage0_raw";

class AdcTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // Both corrections are zeroed, so a reading is the raw scale alone unless a test sets them.
    Cfg_V05_AddFun_.cable_drop_mv = 0;
    AdcValue.corr_mV = 0;
  }
  static std::string quiet_out(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(AdcTest, BatteryInSinglePrecisionWithCableDropAndCorrection) {
  for (int raw : {0, 1, 1461, 1473, 3500, 4095}) {
    tree().set(kCarRaw, std::to_string(raw));
    Cfg_V05_AddFun_.cable_drop_mv = 150;
    AdcValue.corr_mV = -40;
    // The battery reading is raw*8.21f plus the cable drop plus the correction, all in float. For
    // example, raw 1461 gives about 11994.81+150-40, which is about 12104.81 mV. car_mV truncates
    // that value, and the _org reading leaves out both corrections.
    const float want = static_cast<float>(raw) * 8.21f + 150.0f - 40.0f;
    EXPECT_EQ(Get_Car_Bat_Voltage_fmV(&AdcValue), want) << raw;
    EXPECT_EQ(AdcValue.car_mV, static_cast<int>(want)) << raw;
    EXPECT_FLOAT_EQ(AdcValue.car_V, want / 1000.0f);
    EXPECT_EQ(Get_Car_Bat_Voltage_mV_org(), static_cast<int>(static_cast<float>(raw) * 8.21f));
  }
  tree().set(kCapRaw, "3601");
  // The capacitor scale is 1.5 mV per count: 3601*1.5 gives 5401.5, which truncates to 5401.
  EXPECT_FLOAT_EQ(Get_Super_Cap_Voltage_fmV(&AdcValue), 5401.5f);
  EXPECT_EQ(AdcValue.cap_mV, 5401);
  // A missing node reads 0: only the corrections remain.
  tree().remove(kCarRaw);
  Cfg_V05_AddFun_.cable_drop_mv = 200;
  AdcValue.corr_mV = 0;
  EXPECT_EQ(Get_Car_Bat_Voltage_fmV(&AdcValue), 200.0f);
}

// The valid ADC range is 0..4095. Raw 1500 gives 12315 mV on the battery, and 3400 gives 5100 mV
// on the capacitor; an out-of-range reading returns these last good values again.
TEST_F(AdcTest, ReadingsOutOfTheAdcRangeKeepTheLastOneInRange) {
  Init_Value_Adc();
  tree().set(kCarRaw, "1500");
  tree().set(kCapRaw, "3400");
  Get_Car_Bat_Voltage_fmV(&AdcValue);
  Get_Super_Cap_Voltage_fmV(&AdcValue);
  testing::internal::CaptureStdout();
  for (const char* bad : {"4096", "-1", "2147483647", "99999999999999999999"}) {
    tree().set(kCarRaw, bad);
    tree().set(kCapRaw, bad);
    EXPECT_EQ(Get_Car_Bat_Voltage_fmV(&AdcValue), 1500 * 8.21f) << bad;
    EXPECT_EQ(AdcValue.car_mV, static_cast<int>(1500 * 8.21f)) << bad;
    EXPECT_EQ(Get_Car_Bat_Voltage_mV_org(), static_cast<int>(1500 * 8.21f)) << bad;
    EXPECT_EQ(Get_Super_Cap_Voltage_fmV(&AdcValue), 5100.0f) << bad;
    EXPECT_EQ(AdcValue.cap_mV, 5100) << bad;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string line = "in_voltage1_raw reads 4096, out of range: 1500 kept";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Across all four bad readings only one battery-range line is logged.
  EXPECT_EQ(log.find("in_voltage1_raw reads", log.find(line) + 1), std::string::npos) << "logged once: " << log;
  // A reading in range is taken again.
  tree().set(kCarRaw, "4095");
  EXPECT_EQ(Get_Car_Bat_Voltage_fmV(&AdcValue), 4095 * 8.21f);
}

// The type is decided from the average of the first 32 samples. Averages up to 18000 give type 1,
// averages from 18001 to 29999 give type 2, and 30000 gives type 1 again. The log shows the
// 32-sample sum, for example 12600*32=403200.
TEST_F(AdcTest, TwelveOrTwentyFourVoltFromTheFirst32Samples) {
  struct Case {
    int avg, type;
  } cases[] = {{12600, 1}, {18000, 1}, {18001, 2}, {29999, 2}, {30000, 1}};
  for (const Case& c : cases) {
    Init_Value_Adc();
    testing::internal::CaptureStdout();
    // After 31 samples no decision has been made yet.
    for (int i = 0; i < 31; ++i) Check_First_Car_Voltage_12V_or_24V(c.avg);
    EXPECT_EQ(Car_Volt_Flag, 0);
    Check_First_Car_Voltage_12V_or_24V(c.avg);
    Check_First_Car_Voltage_12V_or_24V(25000);  // decided once
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Car_Volt_Type, c.type) << c.avg;
    EXPECT_NE(out.find("[v3start] Car_Volt_Value=" + std::to_string(c.avg * 32) +
                       "  volt_value=" + std::to_string(c.avg) +
                       " Car_Volt_Type=" + std::to_string(c.type)),
              std::string::npos)
        << out;
  }
}

class LowVoltTest : public AdcTest {
 protected:
  // The check runs parked on external power: power on, ignition off, mode switch 2 active, cut-off
  // index nonzero, with a 12100 mV cut-off.
  void SetUp() override {
    AdcTest::SetUp();
    Init_Value_Adc();
    State_Flag = Step_Slots{};
    RunState_start.pwr_on = 1;
    RunState_start.acc_on = 0;
    G_acc_mode1_.state = 0;
    G_acc_mode2_.state = 1;
    Cfg_T05_AddFun_.off_volt_idx = 3;
    Cfg_V05_AddFun_.off_volt_mv = 12100;
  }
  void samples(int n, int mv) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) Check_ACC_Mode1_Off_LowVolt_State(mv);
    testing::internal::GetCapturedStdout();
  }
};

// A sample counts as low only when it is below the cut-off. 15 consecutive low samples set
// low_volt, and any sample at 12100 restarts that count. Likewise, 10 consecutive samples at or
// above the cut-off clear low_volt, and a low sample (12000) restarts that count.
TEST_F(LowVoltTest, FifteenLowSamplesGoLowTenHighComeBack) {
  samples(14, 12099);
  samples(1, 12100);
  samples(14, 12099);
  EXPECT_EQ(State_Flag.low_volt, 0) << "a high sample restarts the count";
  samples(1, 12099);
  EXPECT_EQ(State_Flag.low_volt, 1);
  EXPECT_EQ(Adc_Vcar_Low.state, 0);
  samples(9, 12100);
  samples(1, 12000);
  samples(9, 12100);
  EXPECT_EQ(State_Flag.low_volt, 1);
  samples(1, 12100);
  EXPECT_EQ(State_Flag.low_volt, 0);
}

// On a 24 V car the cut-off is 2*12100=24200, so 24200 is not low and 24199 is.
TEST_F(LowVoltTest, TwentyFourVoltCarDoublesTheCutOff) {
  Car_Volt_Type = 2;
  samples(15, 24200);
  EXPECT_EQ(State_Flag.low_volt, 0);
  samples(15, 24199);
  EXPECT_EQ(State_Flag.low_volt, 1);
}

// Any unmet condition leaves both low_volt and the low count untouched, even after 15 samples at
// 11000.
TEST_F(LowVoltTest, RunsOnlyParkedOnPowerWithTheCutOffSet) {
  struct Case {
    const char* name;
    int idx, pwr, acc, m1, m2, want;
  } cases[] = {
      {"seasonal cut-off (index 1) runs", 1, 1, 0, 0, 1, 1},
      {"cut-off off", 0, 1, 0, 0, 1, 0},
      {"no external power", 3, 0, 0, 0, 1, 0},
      {"ignition on", 3, 1, 1, 0, 1, 0},
      {"switch in position 2", 3, 1, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Init_Value_Adc();
    State_Flag = Step_Slots{};
    Cfg_T05_AddFun_.off_volt_idx = c.idx;
    RunState_start.pwr_on = c.pwr;
    RunState_start.acc_on = c.acc;
    G_acc_mode1_.state = c.m1;
    G_acc_mode2_.state = c.m2;
    samples(15, 11000);
    EXPECT_EQ(State_Flag.low_volt, c.want) << c.name;
    if (!c.want) {
      EXPECT_EQ(Adc_Vcar_Low.low_cnt, 0) << c.name << ": counts kept";
    }
  }
}

class TempTest : public AdcTest {
 protected:
  void SetUp() override {
    AdcTest::SetUp();
    Init_Value_Adc();
    // Device 0x34 provides the work mode in register 1 and the temperature in registers 0x5E/0x5F.
    // Device 0x19 provides a signed temperature byte in register 8.
    tree().i2c.add_device(0x34);
    tree().i2c.add_device(0x19);
    set_gsen(10);  // 28.0 degrees
    tree().i2c.regs(0x34)[1] = 0x21;
  }
  // The byte is a signed offset from 18 degrees: 10 gives 28.0 and -10 gives 18.0.
  void set_gsen(int8_t v) { tree().i2c.regs(0x19)[8] = static_cast<uint8_t>(v); }
  void set_pmic(int value) {
    // The 12-bit PMIC value is split into the upper eight bits and the low nibble. The temperature
    // in tenths is value-1447, so 1447+315 reads as 31.5 degrees.
    tree().i2c.regs(0x34)[0x5E] = static_cast<uint8_t>(value / 16);
    tree().i2c.regs(0x34)[0x5F] = static_cast<uint8_t>(value % 16);
  }
  // Three calls: G-sensor, work mode, PMIC.
  void round() {
    for (int i = 0; i < 3; ++i) Get_PMIC_GSS_Temperature(&AdcValue);
  }
};

TEST_F(TempTest, ReadsInTurnWithScales) {
  set_pmic(1447 + 315);
  round();
  EXPECT_EQ(AdcValue.gsen_temp10, 280);
  EXPECT_FLOAT_EQ(AdcValue.gsen_temp_C, 28.0f);
  EXPECT_EQ(AdcValue.gsen_temp_ok, 1);
  EXPECT_EQ(AdcValue.pmic_mode, 0x21);
  EXPECT_EQ(AdcValue.pmic_mode_ok, 1);
  EXPECT_EQ(AdcValue.pmic_temp_state, 1);
  EXPECT_EQ(AdcValue.pmic_temp10, 315);
  EXPECT_FLOAT_EQ(AdcValue.pmic_temp_C, 31.5f);
  set_gsen(-10);
  Get_PMIC_GSS_Temperature(&AdcValue);
  EXPECT_EQ(AdcValue.gsen_temp10, 180);
}

// From the 31st call on, a PMIC change of 100 tenths or more is rejected with state 2 and the old
// value is kept. Before that, the jump from 300 to 450 is stored. In the next rounds, 450 to 549
// (99) is stored, while 549 to 649 (100) is rejected.
TEST_F(TempTest, JumpTestFromThe31stCallOn) {
  set_pmic(1447 + 300);
  round();  // calls 1-3
  ASSERT_EQ(AdcValue.pmic_temp10, 300);
  set_pmic(1447 + 450);
  for (int i = 0; i < 9; ++i) round();  // calls 4-30: not yet tested
  EXPECT_EQ(AdcValue.pmic_temp_state, 1);
  EXPECT_EQ(AdcValue.pmic_temp10, 450);
  EXPECT_EQ(Pmic_Read_Count, 30);
  set_pmic(1447 + 549);
  round();  // calls 31-33
  EXPECT_EQ(AdcValue.pmic_temp_state, 1) << "a change of 99 tenths is stored";
  set_pmic(1447 + 649);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 2);
  EXPECT_EQ(AdcValue.pmic_temp10, 549);
}

TEST_F(TempTest, ImplausibleOrFailedReadsKeepTheValue) {
  set_pmic(1447 + 300);
  round();
  // 3047-1447 is 1600 tenths, or 160.0 degrees, which is rejected with state 3. Only 9 calls have
  // run so far, so the jump test does not apply yet.
  set_pmic(3047);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 3);
  EXPECT_EQ(AdcValue.pmic_temp10, 300);
  set_pmic(3046);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 1) << "3046 is not above the limit";
  // More than 10.0 degrees below the G-sensor (28.0).
  set_pmic(1447 + 179);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 4);
  set_pmic(1447 + 180);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 1);
  EXPECT_EQ(AdcValue.pmic_temp10, 180);
  // A failed read clears the state and both ok flags, but keeps the last temperatures.
  tree().i2c.fail("read", EIO);
  round();
  EXPECT_EQ(AdcValue.pmic_temp_state, 0);
  EXPECT_EQ(AdcValue.gsen_temp_ok, 0);
  EXPECT_EQ(AdcValue.pmic_mode_ok, 0);
  EXPECT_EQ(AdcValue.pmic_temp10, 180);
  EXPECT_EQ(AdcValue.gsen_temp10, 280);
}

TEST_F(AdcTest, PacketBytes100To160) {
  Gps_PsData pkt;
  // The 0xAA fill shows that bytes 99 and 161 stay unwritten.
  memset(&pkt, 0xAA, sizeof pkt);
  AdcValue = ADC_Value_mV_Volt{12600, 5400, 12600.5f, 5400.5f, 12.6f, 5.4f, -35, 315, 280,
                               0x21, 1, 2, 1, {}, 31.5f, 28.0f, 0};
  Pmic_HighTemp_State = 4;
  // Only the low 16 bits of X reach the packet (0x2345), and the fourth 16-bit slot is written as
  // 0.
  AccelReadX = 0x12345;
  AccelReadY = -2;
  AccelReadZ = 1000;
  Make_Gps_Date_from_Accel_Volt_for_Rec(&pkt);
  Pmic_HighTemp_State = 0;
  unsigned char want[61];
  memset(want, 0xAA, sizeof want);
  auto put = [&](int off, const void* v, size_t n) { memcpy(want + (off - 100), v, n); };
  const int32_t ints[] = {12600, 5400};
  put(100, ints, 8);
  const float fl[] = {12600.5f, 5400.5f, 12.6f, 5.4f};
  put(108, fl, 16);
  const int32_t more[] = {-35, 315, 280};
  put(124, more, 12);
  // The fifth byte, at offset 140, is Pmic_HighTemp_State (4).
  const uint8_t bytes[] = {0x21, 1, 2, 1, 4};
  put(136, bytes, 5);
  const float deg[] = {31.5f, 28.0f};
  put(141, deg, 8);
  const int16_t acc[] = {0x2345, -2, 1000, 0};
  put(153, acc, 8);
  EXPECT_EQ(memcmp(reinterpret_cast<unsigned char*>(&pkt) + 100, want, sizeof want), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&pkt)[99], 0xAA);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&pkt)[161], 0xAA);
}

class CalibrationTest : public AdcTest {
 protected:
  void SetUp() override {
    AdcTest::SetUp();
    Init_Value_Adc();
    State_Flag = Step_Slots{};
    Volt_Corr_Flag = 0;
  }
  // Raw ADC value whose truncated product is the wanted raw mV, if any.
  static int raw_for(int mv) {
    for (int r = 0; r < 5000; ++r)
      if (static_cast<int>(static_cast<float>(r) * 8.21f) == mv) return r;
    return -1;
  }
  int run() {
    testing::internal::CaptureStdout();
    const int r = Run_Voltage_Correction_Process();
    log_ = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string log_;
};

// On Enter the target is 11600 mV and the correction is 11600 minus the raw mV. It is saved
// (return 2) only when it is at most 1000; otherwise the function returns 3 and writes no file.
// The scanned range, 10580..10620, gives corrections from 1020 down to 980, so both sides are hit.
// The display then shows mv+300.
TEST_F(CalibrationTest, EnterSavesAValidCorrectionOnly) {
  // 11600 - raw: +-1000 is the limit.
  int seen_valid = 0, seen_invalid = 0;
  for (int mv = 10580; mv <= 10620; ++mv) {
    const int r = raw_for(mv);
    if (r < 0) continue;
    Init_Value_Adc();
    tree().remove("/data/runs/voltcorr.bin");
    tree().set(kCarRaw, std::to_string(r));
    State_Flag.key0_enteH = 2;
    const int corr = 11600 - mv;
    const bool valid = corr <= 1000;
    (valid ? seen_valid : seen_invalid)++;
    EXPECT_EQ(run(), valid ? 2 : 3) << mv;
    // The key is cleared whichever way the decision goes.
    EXPECT_EQ(State_Flag.key0_enteH, 0);
    EXPECT_EQ(tree().exists("/data/runs/voltcorr.bin"), valid) << mv;
    if (valid) {
      EXPECT_EQ(AdcValue.corr_mV, corr);
      EXPECT_EQ(AdcValue.cal_display, mv + 300);
      EXPECT_EQ(Load_Int_Value_From_Text_File("/data/runs/voltcorr.bin", 5), corr);
      EXPECT_NE(log_.find("key0_enteH voltatge corr. action. save="), std::string::npos);
    } else {
      EXPECT_EQ(AdcValue.corr_mV, 0);
      EXPECT_NE(log_.find("corr_mv to large, no_save="), std::string::npos);
    }
  }
  EXPECT_GT(seen_valid, 0);
  EXPECT_GT(seen_invalid, 0);
}

TEST_F(CalibrationTest, MenuCancelsTouchDecidesOnDisplayModels) {
  Save_Int_Value_From_Text_File("/data/runs/voltcorr.bin", 120);
  // If no raw value yields exactly 11400 mV, raw 1389 is used instead.
  tree().set(kCarRaw, std::to_string(raw_for(11400) >= 0 ? raw_for(11400) : 1389));
  State_Flag.key2_menuH = 1;  // too short: no event, still cleared
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(State_Flag.key2_menuH, 0);
  State_Flag.key2_menuH = 5;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(AdcValue.corr_mV, 120) << "cancel reloads the stored correction";
  EXPECT_NE(log_.find("[v3start] key2_menu voltage corr. cancel =120mV_"), std::string::npos);

  ASSERT_EQ(Use_LCD_Disp, 1);
  // On this display model a Volt_Corr_Flag of 4 cancels (return 1) and a flag of 1 saves (return
  // 2).
  Volt_Corr_Flag = 4;
  EXPECT_EQ(run(), 1);
  Volt_Corr_Flag = 1;
  EXPECT_EQ(run(), 2);
  EXPECT_NE(log_.find("[v3start] touch voltatge corr. action. save="), std::string::npos);
  EXPECT_NE(Load_Int_Value_From_Text_File("/data/runs/voltcorr.bin", 5), 120);
}

TEST_F(CalibrationTest, ReminderOnThe301stCallWhileRunning) {
  Init_Value_Voice();
  Voltage_Correction_Flag = 0;
  // With the flag off the call always returns 0 and the count does not advance.
  for (int i = 0; i < 400; ++i) EXPECT_EQ(Check_Voice_Run_Voltage_Correction_Process(), 0);
  Voltage_Correction_Flag = 1;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Check_Voice_Run_Voltage_Correction_Process(), 0);
  // The 301st call returns 1 and queues voice 40.
  EXPECT_EQ(Check_Voice_Run_Voltage_Correction_Process(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(VoiceOut_Buff[0], 40u);
  EXPECT_EQ(Check_Voice_Run_Voltage_Correction_Process(), 0) << "count restarted";
  Voltage_Correction_Flag = 0;
}

}  // namespace
