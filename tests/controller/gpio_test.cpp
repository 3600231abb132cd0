// Board inputs: the debouncer, the per-model start values, ignition and
// power edges and the keys' press times and long-press prompts.
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "gpio.h"
#include "step_records.h"
#include "voice.h"

namespace {

// Path of the sysfs value file of a GPIO line in the test tree.
std::string gpio(int line) { return "/sys/class/gpio/gpio" + std::to_string(line) + "/value"; }

// Results: 0 or 1 report an unchanged state, 2 a confirmed fall and 3 a confirmed rise. In the
// third row (start high, 2 needed each way), levels 0,1,0,0 give 1,1,1,2. The high resets the low
// run, so only the second low of the new run confirms the fall.
TEST(GpioDebounce, LevelSequencesGiveResultsPerTick) {
  struct Case {
    const char* name;
    int start, rise, fall;
    std::string levels;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"19 high and a low change nothing", 0, 20, 20, std::string(19, '1') + "0",
       std::vector<int>(20, 0)},
      {"20 high confirm", 0, 20, 20, std::string(20, '1'), [] {
         std::vector<int> v(19, 0);
         v.push_back(3);
         return v;
       }()},
      {"a fall needs its own count", 1, 2, 2, "0100", {1, 1, 1, 2}},
      {"needed count 0 acts like 1", 0, 0, 0, "10", {3, 2}},
  };
  for (const Case& c : cases) {
    // The record starts in state c.start with two zeroed fields and the needed rise and fall
    // counts.
    HighLowStateCheck r{c.start, 0, 0, c.rise, c.fall};
    std::vector<int> got;
    for (char ch : c.levels) {
      const int s = Get_HighLow_State_With_Count(static_cast<uint8_t>(ch - '0'), &r);
      got.push_back(s);
      // Feeds the confirmed state back as the caller would: 3 becomes 1, 2 becomes 0, and 0 or 1
      // stay as they are.
      r.state = s == 3 ? 1 : (s == 2 ? 0 : s);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Each call adds the tick to the time of the current state before judging the level. So the fall
// still lands in high_time (2), and the rise lands in low_time (1).
TEST(GpioDebounce, LongKeyCountsTimesBeforeEvaluating) {
  HighLow_LongCheck k{};
  k.state = 1;
  k.high_need = k.low_need = 1;
  EXPECT_EQ(Get_HighLow_State_for_LongKey_Count(1, &k), 1);
  EXPECT_EQ(k.high_time, 1);
  EXPECT_EQ(Get_HighLow_State_for_LongKey_Count(0, &k), 2);  // fall: counted as released
  EXPECT_EQ(k.high_time, 2);
  EXPECT_EQ(k.low_time, 0);
  k.state = 0;
  EXPECT_EQ(Get_HighLow_State_for_LongKey_Count(1, &k), 3);  // rise: counted as held
  EXPECT_EQ(k.low_time, 1);
}

class GpioTest : public ControllerTest {
 protected:
  // Start values of a model with its start lines as "label=level".
  std::vector<std::string> start_lines() {
    // Keeps each "[v3_gpio] <label> state=<d>" line as label=d; 10 skips the prefix and 7 skips
    // the text " state=".
    testing::internal::CaptureStdout();
    Init_Value_Gpio();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    size_t p = 0;
    while ((p = out.find("[v3_gpio] ", p)) != std::string::npos) {
      p += 10;
      const size_t sp = out.find(" state=", p);
      lines.push_back(out.substr(p, sp - p) + "=" + out.substr(sp + 7, 1));
    }
    return lines;
  }
  // One tick of the ignition and power check, quiet.
  int tick_acc_pwr(int car_mV) {
    testing::internal::CaptureStdout();
    const int r = Gpio_High_Low_State_Check_Acc_Pwr_Volt(car_mV);
    testing::internal::GetCapturedStdout();
    return r;
  }
  int tick_keys() {
    testing::internal::CaptureStdout();
    const int r = Key_Button_LongKey_State_Check();
    testing::internal::GetCapturedStdout();
    return r;
  }
  // Number of entries in the voice buffer equal to n.
  int voices(unsigned n) {
    int c = 0;
    for (unsigned v : VoiceOut_Buff) c += v == n;
    return c;
  }
};

// Each model's labels in print order, with its start power and rear-camera flags. Model 8 prints
// only the key ADC line and has power and ignition at 0.
TEST_F(GpioTest, StartLinesPerModelAtIdleLevels) {
  struct Case {
    int model;
    std::vector<std::string> lines;
    int pwr_on, rcam_conn;
  };
  const std::vector<Case> cases = {
      {1,
       {"PC08__POWER_DETECT=1", "PC07__ACC_DETECT=0", "PE02__ACC_MODE1=0", "PE03__ACC_MODE2=1",
        "PB02__KEY0_ENTER=1", "PB03__KEY1_WIFI=1", "PB04__KEY2_MENU=1", "PC06__RCAM_INSERT=1",
        "PD00__LIGHT_RIGHT=1", "PD01__LIGHT_LEFT=1", "PD02__BREAK_IN=1"},
       1, 1},
      {2,
       {"KT410__POWER_DETECT=1", "PC07__ACC_DETECT=0", "PE02__ACC_MODE1=0", "PE03__ACC_MODE2=1",
        "PB04__KEY0_ENTER=1", "PB02__KEY1_WIFI=1", "PB03__KEY2_MENU=1", "PC06__RCAM_INSERT=0",
        "PD00__LIGHT_RIGHT=1", "PD01__LIGHT_LEFT=1", "PD02__BREAK_IN=1"},
       1, 0},
      {3,
       {"KR220__POWER_DETECT=1", "PC07__ACC_DETECT=0", "PE02__ACC_MODE1=0", "PE03__ACC_MODE2=1",
        "PG09__KEY_ADC0=1", "PC06__RCAM_INSERT=1", "PG04__LIGHT_RIGHT=1", "PG05__LIGHT_LEFT=1",
        "PB12__BREAK_IN=1"},
       1, 1},
      {4,
       {"PC08__POWER_DETECT=1", "PC07__ACC_DETECT=0", "PE02__ACC_MODE1=0", "PE03__ACC_MODE2=1",
        "PG09__KEY_ADC0=1", "PC06__RCAM_INSERT=1", "PG04__LIGHT_RIGHT=1", "PG05__LIGHT_LEFT=1",
        "PB12__BREAK_IN=1"},
       1, 1},
      {6,
       {"KR220__POWER_DETECT=1", "PC07__ACC_DETECT=0", "PE02__ACC_MODE1=0", "PE03__ACC_MODE2=1",
        "PB02__KEY0_ENTER=1", "PB04__KEY2_MENU=1", "PG04__LIGHT_RIGHT=1", "PG05__LIGHT_LEFT=1",
        "PB12__BREAK_IN=1"},
       1, 0},
      {8, {"PG09__KEY_ADC0=1"}, 0, 0},
  };
  for (const Case& c : cases) {
    Start(c.model);
    // Cleared so the expectation shows what Init_Value_Gpio itself sets.
    Acc_Mode_Old = 0;
    EXPECT_EQ(start_lines(), c.lines) << "model " << c.model;
    EXPECT_EQ(RunState_start.pwr_on, c.pwr_on) << "model " << c.model;
    EXPECT_EQ(RunState_start.rcam_conn, c.rcam_conn) << "model " << c.model;
    EXPECT_EQ(RunState_start.key0_low, 0) << "model " << c.model;
    if (c.model == 8) {
      EXPECT_EQ(RunState_start.acc_on, 0);
      EXPECT_EQ(Acc_Mode_Old, 0) << "switch records stay zero: position kept";
      EXPECT_EQ(G_key1_wifi_.state, 0) << "uninitialised key stays held";
    } else {
      EXPECT_EQ(RunState_start.acc_on, 1) << "model " << c.model;
      EXPECT_EQ(RunState_start.mode1_low, 1) << "model " << c.model;
      EXPECT_EQ(RunState_start.mode2_low, 0) << "model " << c.model;
      EXPECT_EQ(RunState_start.light_right, 0) << "model " << c.model;
      EXPECT_EQ(Acc_Mode_Old, 1) << "model " << c.model;
    }
  }
}

TEST_F(GpioTest, SwitchInSecondPositionGivesModeTwo) {
  Start(1);
  tree().set(gpio(130), "1");
  tree().set(gpio(131), "0");
  start_lines();
  EXPECT_EQ(Acc_Mode_Old, 2);
}

TEST_F(GpioTest, IgnitionOffNeedsTwentyTicksAndAnIdleOnRequest) {
  Start(1);
  State_Flag = Step_Slots{};
  tree().set(gpio(71), "1");
  for (int i = 0; i < 19; ++i) EXPECT_EQ(tick_acc_pwr(12600), 0);
  tree().set(gpio(71), "0");
  EXPECT_EQ(tick_acc_pwr(12600), 0);
  EXPECT_EQ(State_Flag.step_key_off, 0);

  // Twenty high ticks return 1 in every case, but the off request is raised only when step_key_onn
  // is 0 or 4.
  for (int onn : {0, 1, 2, 3, 4}) {
    Start(1);
    State_Flag = Step_Slots{};
    State_Flag.step_key_onn = onn;
    tree().set(gpio(71), "1");
    int r = 0;
    for (int i = 0; i < 20; ++i) r |= tick_acc_pwr(12600);
    EXPECT_EQ(r, 1) << onn;
    EXPECT_EQ(RunState_start.acc_on, 0);
    EXPECT_EQ(LongTm_AccOff_Flag, 1);
    EXPECT_EQ(State_Flag.step_key_off, (onn == 0 || onn == 4) ? 1 : 0) << "step_key_onn " << onn;
  }
  // Back on: the on request is set whatever runs.
  State_Flag.step_key_onn = 3;
  tree().set(gpio(71), "0");
  int r = 0;
  for (int i = 0; i < 20; ++i) r |= tick_acc_pwr(12600);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(State_Flag.step_key_onn, 1);
  EXPECT_EQ(RunState_start.acc_on, 1);
  EXPECT_EQ(LongTm_AccOnn_Flag, 1);
  EXPECT_EQ(LongTm_AccOff_Flag, 0);
}

// Return 8 reports power lost and return 4 power back, each after six confirming ticks.
TEST_F(GpioTest, PowerLevelByModel) {
  // Model 1: line 72, six ticks.
  Start(1);
  State_Flag = Step_Slots{};
  tree().set(gpio(72), "0");
  for (int i = 0; i < 5; ++i) tick_acc_pwr(12600);
  EXPECT_EQ(State_Flag.step_pwr_off, 0);
  EXPECT_EQ(tick_acc_pwr(12600), 8);
  EXPECT_EQ(RunState_start.pwr_on, 0);

  // Model 3: present power whose battery falls below 4000 mV is lost after 6 ticks.
  Start(3);
  State_Flag = Step_Slots{};
  ASSERT_EQ(RunState_start.pwr_on, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tick_acc_pwr(4000), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tick_acc_pwr(3999), 0);
  EXPECT_EQ(tick_acc_pwr(3999), 8);
  EXPECT_EQ(State_Flag.step_pwr_off, 1);
  // Lost power comes back only above 8000 mV.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tick_acc_pwr(8000), 0);
  for (int i = 0; i < 5; ++i) tick_acc_pwr(8001);
  EXPECT_EQ(tick_acc_pwr(8001), 4);
  EXPECT_EQ(State_Flag.step_pwr_onn, 1);
  // With both switch lines high the level is low whatever the voltage.
  tree().set(gpio(130), "1");
  int r = 0;
  for (int i = 0; i < 6; ++i) r |= tick_acc_pwr(12600);
  EXPECT_EQ(r, 8);

  // Model 2: the confirmed switch inputs, not line 72.
  Start(2);
  State_Flag = Step_Slots{};
  tree().set(gpio(72), "0");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tick_acc_pwr(12600), 0);
  G_acc_mode1_.state = 1;
  r = 0;
  for (int i = 0; i < 6; ++i) r |= tick_acc_pwr(12600);
  EXPECT_EQ(r, 8);

  // Model 8: nothing is checked.
  Start(8);
  State_Flag = Step_Slots{};
  // Copy taken so the record can be shown unchanged after ten ticks at 0 mV.
  const HighLowStateCheck before = G_pwr_detect;
  for (int i = 0; i < 10; ++i) tick_acc_pwr(0);
  EXPECT_EQ(G_pwr_detect.state, before.state);
  EXPECT_EQ(G_pwr_detect.low_cnt, 0);
  EXPECT_EQ(State_Flag.step_pwr_off, 0);
}

// Prompts come at press times 40 and 100. The first tick returns 2 for the press and counts as
// press time 0, so 41 ticks reach 40.
TEST_F(GpioTest, HeldKeyPromptsAtTwoAndFiveSecondsAndStoresItsPressTime) {
  Start(1);
  State_Flag = Count_Step = Timer_1sec = Step_Slots{};
  Init_Value_Voice();
  tree().set(gpio(34), "0");  // key 0 down
  EXPECT_EQ(tick_keys(), 2);
  for (int i = 0; i < 39; ++i) tick_keys();
  EXPECT_EQ(voices(36), 0);
  tick_keys();  // press time 40
  EXPECT_EQ(voices(36), 1);
  for (int i = 0; i < 59; ++i) tick_keys();
  EXPECT_EQ(voices(36), 1);
  tick_keys();  // press time 100
  EXPECT_EQ(voices(36), 2);
  for (int i = 0; i < 10; ++i) tick_keys();
  EXPECT_EQ(voices(36), 2);
  // Preset so the release can be seen clearing them.
  G_key0_enter.low_class[3] = 9;
  Count_Step.key0_enteH = 7;
  tree().set(gpio(34), "1");
  // The release returns 1 and stores 111 held ticks (110 plus the release tick) in key0_enteH.
  EXPECT_EQ(tick_keys(), 1);
  EXPECT_EQ(State_Flag.key0_enteH, 111);
  EXPECT_EQ(Count_Step.key0_enteH, 0);
  EXPECT_EQ(G_key0_enter.low_class[3], 0);
  EXPECT_EQ(G_key0_enter.low_time, 0);
  // The next press stores the release time in the press slot.
  for (int i = 0; i < 4; ++i) tick_keys();
  tree().set(gpio(34), "0");
  tick_keys();
  EXPECT_EQ(State_Flag.key0_enteL, 5);
}

// Key 2 held alone for 41 ticks prompts once. Key 0 joining keeps counting (44 after 45 ticks) but
// never prompts.
TEST_F(GpioTest, KeyZeroLongPressSkippedWhileMenuKeyHeld) {
  Start(1);
  ASSERT_EQ(Set_Button_M, 1);
  Init_Value_Voice();
  tree().set(gpio(36), "0");  // key 2 alone: its own 2 s prompt
  for (int i = 0; i < 41; ++i) tick_keys();
  EXPECT_EQ(voices(36), 1);
  tree().set(gpio(34), "0");  // key 0 joins: its 2 s step is skipped
  for (int i = 0; i < 45; ++i) tick_keys();
  EXPECT_EQ(G_key0_enter.low_time, 44);
  EXPECT_EQ(voices(36), 1);
}

// Without any line being set, keys 1 and 2 read as held from the first tick and count 120 in 120
// ticks.
TEST_F(GpioTest, ModelEightKeysOneAndTwoStayHeldGatedByKeyFlags) {
  Start(8);
  Init_Value_Voice();
  for (int i = 0; i < 120; ++i) tick_keys();
  EXPECT_EQ(G_key1_wifi_.low_time, 120);
  EXPECT_EQ(G_key2_menu_.low_time, 120);
  // No Wi-Fi key: key 1 stays silent; the model has the M key, so the
  // never-released key 2 gives its 2 s and 5 s prompts.
  EXPECT_EQ(Set_Button_W, 0);
  EXPECT_EQ(voices(36), 2);
}

}  // namespace
