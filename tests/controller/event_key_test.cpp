// The event key: short and long presses by the held ticks in the release slot.
#include <cstring>

#include "adc.h"
#include "card_flow.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "event_key.h"
#include "event_log.h"
#include "gui_words.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "step_records.h"
#include "temp_protect.h"
#include "voice.h"

namespace {

// Baseline in which a short key press makes an event: start-up at 4, events enabled, recorder type
// 1, no event running, parking log off and the order cell at '0'.
class EventKeyTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Start_First_Flag = 4;
    Event_Enable_Falg = 1;
    Record_Type_Def = 1;
    Event_Now_Flag = Event_Now_Count = 0;
    EvtLog_Start = EvtLog_Button = 0;
    Wchar_shm_s_to_r('0');
  }
};

TEST_F(EventKeyTest, PressesByHeldTicksAndState) {
  // Each state but Plain changes one input from the baseline; Parking and ParkingLog both set
  // recorder type 2, and ParkingLog also sets EvtLog_Start.
  enum { Plain, NotStarted, EventNow, NotAllowed, NoRecorder, HeatStop, Parking, ParkingLog };
  struct Case {
    int held;
    int state;
    unsigned char order;
    unsigned voice;
    int now_flag, button_log, ts_cal;
  };
  // Fields: held ticks, state, expected order in the cell, first voice, Event_Now_Flag,
  // EvtLog_Button and E_TsCal_Start. In Plain, 1 to 19 held ticks give order '8' with voice 27; 0
  // and 20 to 40 give nothing; 41 sets E_TsCal_Start to 2 and sends no order.
  const Case cases[] = {
      {0, Plain, '0', 0, 0, 0, 0},          {1, Plain, '8', 27, '8', 0, 0},
      {19, Plain, '8', 27, '8', 0, 0},      {20, Plain, '0', 0, 0, 0, 0},
      {40, Plain, '0', 0, 0, 0, 0},         {41, Plain, '0', 0, 0, 0, 2},
      {5, NotStarted, '0', 0, 0, 0, 0},     {5, EventNow, '0', 36, '7', 0, 0},
      {5, NotAllowed, '0', 36, 0, 0, 0},    {5, NoRecorder, '0', 36, '8', 0, 0},
      {5, HeatStop, '0', 0, '8', 0, 0},     {5, Parking, '8', 27, '8', 0, 0},
      {5, ParkingLog, '8', 27, '8', 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " state " << c.state);
    Start_First_Flag = c.state == NotStarted ? 0 : 4;
    Event_Now_Flag = c.state == EventNow ? '7' : 0;
    Event_Enable_Falg = c.state == NotAllowed ? 0 : 1;
    Record_Type_Def = c.state == NoRecorder ? 0 : (c.state == Parking || c.state == ParkingLog) ? 2 : 1;
    Pmic_HighTemp_State = c.state == HeatStop ? 4 : 0;
    EvtLog_Start = c.state == ParkingLog ? 1 : 0;
    EvtLog_Button = 0;
    E_TsCal_Start = 0;
    // Clearing the voice buffer and writing '0' to the cell make a call that sends nothing read as
    // voice 0 and order '0'.
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    Wchar_shm_s_to_r('0');
    State_Flag.key0_enteH = c.held;
    Step_Process_E_Single_Button();
    EXPECT_EQ(Rchar_shm_s_to_r(), c.order);
    EXPECT_EQ(VoiceOut_Buff[0], c.voice);
    EXPECT_EQ(Event_Now_Flag, c.now_flag);
    EXPECT_EQ(EvtLog_Button, c.button_log);
    EXPECT_EQ(E_TsCal_Start, c.ts_cal);
    EXPECT_EQ(State_Flag.key0_enteH, 0) << "the slot is always cleared";
  }
}

// Flags at 1 and 2 count as open dialogs, while 0 and 4 do not, so three of the five count here.
// The three flags set are cleared again at the end.
TEST_F(EventKeyTest, OpenDialogsAreCounted) {
  EXPECT_EQ(Step_Process_M_E_Single_Button_Check(), 0);
  SdFormat_from_First_Flag = 1;
  SdFormat_from_PlixSize_Flag = 4;  // closed
  SdFormat_from_Period_Flag = 2;
  SdFormat_from_Wifi_Flag = 0;
  Voltage_Correction_Flag = 1;
  EXPECT_EQ(Step_Process_M_E_Single_Button_Check(), 3);
  SdFormat_from_First_Flag = SdFormat_from_Period_Flag = Voltage_Correction_Flag = 0;
}

// With the Wi-Fi format dialog open, a five-tick press taken through the whole tick sends no '8'
// and starts no event.
TEST_F(EventKeyTest, AnOpenDialogKeepsTheKeyFromTheEvent) {
  Tick_State st;
  Init_Tick_State(&st);
  SdFormat_from_Wifi_Flag = 1;
  State_Flag.key0_enteH = 5;
  Tick_v3start(&st);
  EXPECT_NE(Rchar_shm_s_to_r(), '8');
  EXPECT_EQ(Event_Now_Flag, 0);
  SdFormat_from_Wifi_Flag = 0;
}

}  // namespace
