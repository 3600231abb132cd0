// Touch input: the touch thread that stores each calibrated sample, the
// per-axis calibration with its files on the internal flash, and taking a
// released touch for the run time's release check (gui_runtime.h).
#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>

#include "page_packet.h"

struct _Touch_Get_Data {
  int32_t x;  // calibrated, 0..480
  int32_t y;  // calibrated, 0..320
  int32_t pressure_copy;
  int32_t unused3[3];
  float fx;
  float fy;
  int32_t dx;
  int32_t dy;
  int32_t raw_x;
  int32_t raw_y;
  uint32_t pressure;
  int32_t unused15[3];
  int32_t state;    // 1 touch in progress, 2 release being handled, 0 idle
  int32_t pressed;  // 1 from the first sample until the release is handled
  int32_t count;    // samples of the current touch
  int32_t t_sec;
  int32_t t_usec;
  int32_t t_msec;
  int32_t t_sec1000;
  int32_t t_stamp;  // (seconds % 1000) x 1000 + ms: wraps every 1000 s
};
static_assert(sizeof(_Touch_Get_Data) == 96);

extern _Touch_Get_Data TsPos_Last;
// Monotonic time of the last sample, kept beside the record: the release
// gap is measured on it, so a wall-clock wrap or a set clock cannot hold
// a release back or fire it early.
extern struct timespec TsPos_Last_Mono;
// Guards TsPos_Last, TsPos_Last_Mono and the Tsb_ counters between the
// touch thread and the main loop.
extern std::mutex TsPos_Lock;

extern int Tsb_Start_Flag;
extern int Tsb_cnt;
extern int Tsb_in;
extern int Tsb_last;
extern int Tsb_Flag_Down;
extern int Tsb_Flag_Up;

constexpr float kTsCalFxDefault = 1.27f;
constexpr float kTsCalFyDefault = 1.701f;
constexpr int kTsCalDxDefault = 2;
constexpr int kTsCalDyDefault = 6;

void Init_Thread_Loop_Gui_Touch_Value();
void* Thread_Loop_Gui_Touch(void* arg);
// Reads the four calibration files into TsPos_Last; returns the number of
// clamped values (and reports them as the thread does).
int Gui_Touch_Load_Calibration();
// One raw sample as the thread takes it: dropped when the pressure is 200
// or less, else stored with its time and calibrated position.
void Gui_Touch_Take_Sample(int raw_x, int raw_y, unsigned pressure);
int Get_TsPosition_with_Simple_Cal(_Touch_Get_Data* ts, int model);
void Set_touch_cal_Init_value_save();
// Writes the four calibration files (fx and fy in thousandths, "%04d";
// dx and dy, "%03d"), each replaced whole and followed by a 10 ms pause,
// then prints them. 0 when all four were written, -1 otherwise.
int Gui_Touch_Save_Calibration(int x, int y, int dx, int dy);
// Takes a released touch: true when the touch in progress has ended (no
// sample for more than 50 ms), with its sample in *out and the touch state
// cleared for the next one. A release inside the panel sounds the click
// prompt, except on the clip list and the player (page) and in record type 2.
bool Gui_Touch_Take_Release(int page, _Touch_Get_Data* out);
