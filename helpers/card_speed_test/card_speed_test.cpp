/*
 * Runs the card write test: it attaches the shared memory and starts an LED thread that waits for
 * Start_Th_LED1_Now. It then reads the configuration packet, applies the command line, waits for a
 * card, measures its size and readies its layout. Only when the card is usable does it run the
 * size-matched test script. Afterwards it stops and joins the thread, switches the LEDs off and
 * detaches.
 */
#include "card_speed_test.h"

#include <pthread.h>

#include <cstdlib>

#include "card.h"
#include "card_steps.h"
#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "start_banner.h"
#include "util_files.h"

std::atomic<int> Start_Th_LED1_Now{0};
std::atomic<int> Th_LED1_Run_Flag{0};

namespace {

constexpr int kLedWaitMs = 10;
constexpr int kLedToggleMs = 100;
constexpr int kLedTogglesMax = 6000;  // ten minutes of blinking
constexpr float kLargeCardGb = 16;
constexpr int kStepWaitMs = 10;
constexpr int kPortraitModel = 5;

int ZVDBG_vChar = 0;
int Th_LED1_Count = 0;
// Lets a thread still waiting for its start leave when the program ends
// without having started it.
std::atomic<int> Th_LED1_Quit{0};
pthread_t th_LED1;

// Polls every 10 ms for the start or the quit flag, then toggles the LEDs every 100 ms. After 6000
// toggles (6000 × 100 ms = 10 min) it clears both flags and leaves by itself.
void* Thread_Loop_LED1(void*) {
  // Cleared so the blinking only begins after the start below sets it to 1.
  Th_LED1_Run_Flag = 0;
  while (Start_Th_LED1_Now.load() != 1) {
    if (Th_LED1_Quit.load() != 0) return nullptr;
    clk::sleep_ms(kLedWaitMs);
  }
  Th_LED1_Run_Flag = 1;
  bool on = false;
  while (Start_Th_LED1_Now.load() != 0) {
    if (Th_LED1_Run_Flag.load() > 0) {
      on = !on;
      SD_Card_Check_Led_OnOff(on ? 1 : 0);
      // The count is reset only here and in Init_Value_card_speed_test.
      if (++Th_LED1_Count >= kLedTogglesMax) {
        Th_LED1_Count = 0;
        Th_LED1_Run_Flag = 0;
        Start_Th_LED1_Now = 0;
      }
    }
    clk::sleep_ms(kLedToggleMs);
  }
  return nullptr;
}

// The TestUtil_SD page at the given step, on the models whose painter is
// known.
void Draw_Test_Page(int step) {
  // Nothing is drawn without the LCD display; other models also draw nothing.
  if (Use_LCD_Disp != 1) return;
  switch (Cfg_Model_Number) {
    case 3: case 4: case 9: case 10: case 11:
      runner::systemf("/system/bin/page_painter 38 %d", step);
      break;
    case kPortraitModel:
      runner::systemf("/system/bin/page_painter_k600 38 %d", step);
      break;
    default:
      break;
  }
}

void Run_Card_Test() {
  Start_Th_LED1_Now = 1;
  Log_Line("[card_speed_test] Start SD_Card_Read_Write_Test \r");
  Draw_Test_Page(0);
  // SdSize_fValue was measured in main before this; e.g. 8 gives wt3.sh, while exactly 16 or 32
  // gives wt4.sh.
  runner::system(SdSize_fValue < kLargeCardGb ? "/system/app/sd_test/wt3.sh" : "/system/app/sd_test/wt4.sh");
  clk::sleep_ms(kStepWaitMs);
  // Without the LCD, the result file on the card is printed instead of drawn.
  if (Use_LCD_Disp == 1)
    Draw_Test_Page(1);
  else
    runner::system("cat /mnt/extsd/sd_test.dat");
}

}  // namespace

void Init_Value_card_speed_test() {
  Start_Th_LED1_Now = 0;
  Th_LED1_Run_Flag = 0;
  Th_LED1_Count = 0;
  Th_LED1_Quit = 0;
}
void Init_System_card_speed_test() {}

int Card_speed_test__First_Function() {
  // Unlike card_prepare, it writes no layout file and stores no format time.
  return Card_First_Prepare({"Card_speed_test__First_Function", false, false});
}

int Card_Speed_Test_Main(int argc, char** argv) {
  Cfg_Model_Number = 0;
  Log_Line("\r");
  Log_Line("===start_info: %s_%s_%s \r\n", "card_speed_test", "2019.09.17", "v0.00.01");
  Log_Line("===build_info: %s_%s \r\n\r\n", __DATE__, __TIME__);

  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_card_speed_test();
  Init_System_card_speed_test();
  // Created early; the thread blocks until Run_Card_Test sets the start flag, or returns through
  // Th_LED1_Quit.
  pthread_create(&th_LED1, nullptr, Thread_Loop_LED1, nullptr);

  Read__shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  int arg_level = 0;
  Helper_Apply_Command_Line(argc, argv, &ZVDBG_vChar, &arg_level);
  Helper_Print_Start_Line("[card_speed_test]", arg_level);

  Card_Wait_Insert_Loop();
  SdSize_fValue = SD_card_Size_Check();
  // Only 1 (ready) or 2 (formatted and mounted) runs the test; 0 goes straight to the shutdown.
  if (Card_speed_test__First_Function() > 0) Run_Card_Test();

  Start_Th_LED1_Now = 0;
  Th_LED1_Run_Flag = 0;
  // Lets the thread leave its waiting loop when the test never started.
  Th_LED1_Quit = 1;
  // Joined before the LEDs go off, so no late toggle turns them on again.
  pthread_join(th_LED1, nullptr);
  SD_Card_Check_Led_OnOff(0);
  Detach_All_Shm_Id_cmd_packet(1);
  return 0;
}
