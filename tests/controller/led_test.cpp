// The LED blink engine: what each mode writes per tick, per board variant.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "controller_fixture.h"
#include "gps_module.h"
#include "led.h"

namespace {

class LedTest : public ControllerTest {
 protected:
  // Writes neither create nor truncate a node ("0" over "255" leaves "055"),
  // so the first character is the state.
  std::string node(const Gpio_On_Off_struct& led) { return tree().read(Led_Node_Path(led.id)).substr(0, 1); }
  void set_node(const Gpio_On_Off_struct& led, const char* text) { tree().set(Led_Node_Path(led.id), text); }
  // The node's state after each of n ticks: '1' on, '0' off.
  std::string run(Gpio_On_Off_struct& led, int n) {
    std::string seq;
    for (int i = 0; i < n; i++) {
      Led_On_Off_Blink_Process();
      seq += node(led) == "0" ? '0' : '1';
    }
    return seq;
  }
};

TEST_F(LedTest, BlinkingModesFromAnLedThatIsOff) {
  struct Row {
    int mode;
    int ticks;
    const char* seq;
  };
  const Row rows[] = {
      {4, 6, "101010"},
      {5, 12, "111100001111"},
      {6, 22, "1111111111000000000011"},
      // mode 7: on at tick 1, off at 11, on at 61
      {7, 62, "11111111110000000000000000000000000000000000000000000000000011"},
  };
  for (const Row& r : rows) {
    Init_Value_Led();
    set_node(Led_F_Blu, "0");
    Led_F_Blu.mode = static_cast<uint8_t>(r.mode);
    EXPECT_EQ(run(Led_F_Blu, r.ticks), r.seq) << "mode " << r.mode;
  }
}

// Thread A1's format steps set modes while the tick blinks: the tick acts on
// one mode per pass, never on a blinking mode's case with another's value.
TEST_F(LedTest, ModeSetByAnotherThreadDuringAPass) {
  Init_Value_Led();
  set_node(Led_F_Blu, "0");
  std::atomic<bool> stop{false};
  std::thread a1([&stop] {
    for (uint8_t m = 0; !stop.load(); m ^= 6) Led_F_Blu.mode = m;  // 0 and 6
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    Gpio_On_Off_Blink_Function(&Led_F_Blu);
    ASSERT_LE(Led_F_Blu.phase, 49) << "a phase from outside the blink tables";
  }
  stop = true;
  a1.join();
}

TEST_F(LedTest, SteadyModesWriteOnlyWhatTheyMust) {
  Init_Value_Led();
  set_node(Led_F_Red, "255");
  Led_F_Red.mode = 2;  // off: one write, then none
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "0");
  set_node(Led_F_Red, "x");  // not '0': reads as on, so mode 2 writes again
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "0");
  Led_F_Red.mode = 3;
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "2");
  set_node(Led_F_Red, "1");  // reads as on: mode 3 leaves it
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "1");
  Led_F_Red.mode = 0;
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "0");
  Led_F_Red.mode = 1;
  run(Led_F_Red, 1);
  EXPECT_EQ(node(Led_F_Red), "2");
}

TEST_F(LedTest, SameBlinkModeSetAgainKeepsItsPhase) {
  Init_Value_Led();
  set_node(Led_R_Blu, "0");
  Led_R_Blu.mode = 5;
  EXPECT_EQ(run(Led_R_Blu, 3), "111");
  Led_R_Blu.mode = 5;
  EXPECT_EQ(run(Led_R_Blu, 6), "100001");
}

TEST_F(LedTest, BlinkSetOnASteadyLedTogglesAtItsFirstTick) {
  Init_Value_Led();
  set_node(Led_F_Blu, "0");
  Led_F_Blu.mode = 3;
  run(Led_F_Blu, 1);  // steady write: phase back to 0
  Led_F_Blu.mode = 6;
  EXPECT_EQ(run(Led_F_Blu, 2), "00");
  EXPECT_EQ(run(Led_F_Blu, 8), "00000000");
  EXPECT_EQ(run(Led_F_Blu, 1), "1");
}

TEST_F(LedTest, MissingNodeReadsAsOnAndWritesFailSilently) {
  Init_Value_Led();
  tree().remove(Led_Node_Path(Led_F_Red.id));
  EXPECT_LT(led_read(Led_Node_Path(Led_F_Red.id)), 0);
  EXPECT_NE(led_read(Led_Node_Path(Led_F_Red.id)), 0);
  Led_F_Red.mode = 3;
  run(Led_F_Red, 3);
  EXPECT_FALSE(tree().exists(Led_Node_Path(Led_F_Red.id)));  // never created
}

TEST_F(LedTest, VariantsDriveOnlyTheirOwnLeds) {
  struct Row {
    int model;
    const char* lit;  // LEDs whose nodes the engine sets to on, by name
  };
  const Row rows[] = {
      {3, "front_blue front_red rec_red rec_blue "},
      {6, "front_blue front_red "},
      {1, "adas_blue adas_red gps_blue gps_red wifi_blue wifi_red front_blue front_red "},
      {8, ""},
  };
  for (const Row& r : rows) {
    Start(r.model);
    std::string lit;
    Gpio_On_Off_struct* all[] = {&Led_A_Blu, &Led_A_Red, &Led_G_Blu, &Led_G_Red, &Led_W_Blu,
                                 &Led_W_Red, &Led_F_Blu, &Led_F_Red, &Led_R_Red, &Led_R_Blu};
    for (Gpio_On_Off_struct* l : all) {
      tree().write(Led_Node_Path(l->id), "0");
      l->mode = 1;
    }
    Led_On_Off_Blink_Process();
    for (Gpio_On_Off_struct* l : all) {
      if (tree().read(Led_Node_Path(l->id)) == "255") {
        std::string p = Led_Node_Path(l->id);
        p = p.substr(strlen("/sys/class/leds/"));
        lit += p.substr(0, p.find('/')) + " ";
      }
    }
    EXPECT_EQ(lit, r.lit) << "model " << r.model;
  }
}

TEST_F(LedTest, ModelEightWritesNothing) {
  Start(8);
  for (int id = 0; id < 10; id++) tree().write(Led_Node_Path(id), "7");
  Led_All_Off();
  Led_front_blue_Onn();
  Led_gps_red_Onn();
  Led_F_Blu.mode = 0;
  for (int i = 0; i < 5; i++) Led_On_Off_Blink_Process();
  for (int id = 0; id < 10; id++) EXPECT_EQ(tree().read(Led_Node_Path(id)), "7") << id;
}

TEST_F(LedTest, AllOffWritesTheBoardsLedsAndSetsModeOff) {
  Start(1);
  for (int id = 0; id < 10; id++) tree().write(Led_Node_Path(id), "255");
  Led_F_Blu.mode = 6;
  Led_All_Off();
  for (int id = 0; id < 8; id++) EXPECT_EQ(tree().read(Led_Node_Path(id)).substr(0, 1), "0") << id;
  EXPECT_EQ(tree().read(Led_Node_Path(Led_R_Red.id)), "255");
  EXPECT_EQ(Led_F_Blu.mode, 2);
}

TEST_F(LedTest, GpsFixShowsOnTheRecPairOfADisplayBoard) {
  Tick_State st;
  Init_Tick_State(&st);
  Gps_Pwr_State = 1;
  tree().set("/sys/class/leds/rec_blue/brightness", "0");
  tree().set("/sys/class/leds/rec_red/brightness", "255");
  GpsHd.status = 'A';
  Tick_v3start(&st);
  EXPECT_EQ(tree().read("/sys/class/leds/rec_blue/brightness"), "255");
  EXPECT_EQ(tree().read("/sys/class/leds/rec_red/brightness").substr(0, 1), "0");
  GpsHd.status = 'V';
  Tick_v3start(&st);
  EXPECT_EQ(tree().read("/sys/class/leds/rec_blue/brightness").substr(0, 1), "0");
  EXPECT_EQ(tree().read("/sys/class/leds/rec_red/brightness"), "255");
}

}  // namespace
