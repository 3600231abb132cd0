/*
 * Reads the touch panel on its own thread and turns each pressed sample into a calibrated position
 * for the main loop. The thread waits for Start_RunTh_Gui to reach 1, opens the device and loads
 * the calibration, then reads until the flag returns to 0. Each sample above pressure 200 is
 * stored in TsPos_Last with its wall and monotonic times, under TsPos_Lock. The main loop's
 * release check counts a touch as ended when its last sample is more than 50 ms old, takes a copy
 * and clears the touch state. Calibration is a scale and an offset per axis, kept in four text
 * files.
 */
#include "gui_touch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "controller_globals.h"
#include "device_file.h"
#include "gui_state.h"
#include "gui_words.h"
#include "log_line.h"
#include "runner.h"
#include "time_base.h"
#include "touch_dev.h"
#include "util_files.h"

_Touch_Get_Data TsPos_Last;
struct timespec TsPos_Last_Mono;
std::mutex TsPos_Lock;
int Tsb_Start_Flag = 0;
int Tsb_cnt = 0;
int Tsb_in = 0;
int Tsb_last = 0;
int Tsb_Flag_Down = 0;
int Tsb_Flag_Up = 0;

namespace {

constexpr unsigned kMinPressure = 200;  // lighter samples are dropped
constexpr int kReleaseGapMs = 50;
constexpr int kClickPrompt = 36;
constexpr int kPortraitModel = 5;

// The scaled distance from the centre, bounded before it becomes an int:
// a factor that is negative, not a number or huge reaches the edge at most.
int scaled(int64_t distance, float factor, int end) {
  const float prod = static_cast<float>(distance) * factor;
  // A NaN product fails this test as well, because every comparison with NaN is false. Bounding
  // before the cast keeps the float-to-int conversion in range.
  if (!(prod > 0.0f)) return 0;
  return prod < static_cast<float>(end) ? static_cast<int>(prod) : end;
}

// One axis: offset, then the scale pivoting on the centre, clamped to 0..end.
// The raw sample is bounded to the panel first, the offset taken in 64 bits.
int cal_axis(int raw, int offset, float factor, int centre, int end) {
  const int64_t a = static_cast<int64_t>(board::clamp_to_panel(raw, end)) - offset;
  // Values at or right of the centre scale outward to the right. Example, x: raw 300, offset 2,
  // factor 1.27: a=298, scaled(58)=73, x=313. Raw 100: a=98, scaled(142)=180, x=60.
  if (a > centre - 1) return std::min(centre + scaled(a - centre, factor, end), end);
  return std::max(centre - scaled(centre - a, factor, end), 0);
}

// A calibration file value: 0 selects the default, a value outside the
// accepted range is clamped and counts one error.
template <class T>
T cal_value(int read, T def, int lo, int hi, T at_lo, T at_hi, T value, int* errors) {
  // Example for x: 1300 gives 1.3. 1100 gives 1.15 and 1500 gives 1.42, each with one error. 0
  // gives 1.27.
  if (read == 0) return def;
  if (read < lo) {
    ++*errors;
    return at_lo;
  }
  if (read > hi) {
    ++*errors;
    return at_hi;
  }
  return value;
}

bool in_click_area(int x, int y) {
  // A 5-pixel border is left out. The portrait bounds are swapped because turned positions run
  // 0..320 across and 0..480 down.
  if (Cfg_Model_Number == kPortraitModel) return x >= 5 && x <= 315 && y >= 5 && y <= 475;
  return x >= 5 && x <= 475 && y >= 5 && y <= 315;
}

int64_t ms_between(const struct timespec& a, const struct timespec& b) {
  // A negative nanosecond difference is made up by the seconds term. Example: 10 s 900 ms to 11 s
  // 50 ms gives 1000 - 850 = 150 ms.
  return (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

// Stores one sample that passed the pressure test. TsPos_Lock held.
void store_sample_locked(const board::TouchSample& s) {
  struct timespec wall{};
  // The wall time only fills the record's stamp fields. Release timing uses the monotonic time
  // taken below.
  clk::gettime(CLOCK_REALTIME, &wall);
  _Touch_Get_Data& t = TsPos_Last;
  t.t_sec = static_cast<int32_t>(wall.tv_sec);
  t.t_usec = static_cast<int32_t>(wall.tv_nsec / 1000);
  t.t_sec1000 = t.t_sec % 1000;
  t.t_msec = t.t_usec / 1000;
  // Example: 1234567 s and 456789 us give t_sec1000=567, t_msec=456, t_stamp=567456.
  t.t_stamp = t.t_sec1000 * 1000 + t.t_msec;
  clk::gettime(CLOCK_MONOTONIC, &TsPos_Last_Mono);
  t.pressure = s.pressure;
  t.raw_x = s.x;
  t.raw_y = s.y;
  // The calibration applied is whatever fx, fy, dx and dy the record holds at this moment.
  Get_TsPosition_with_Simple_Cal(&t, Cfg_Model_Number);
  // pressed is 0 only before the first sample of a touch, or after a release was taken. That
  // sample starts the touch and its counters.
  if (t.pressed == 0) {
    t.pressed = 1;
    t.state = 1;
    t.count = 1;
    Tsb_Start_Flag = 1;
    Tsb_last = 0;
    Tsb_cnt = 1;
    Tsb_in = 1;
    return;
  }
  ++t.count;
  ++Tsb_cnt;
  Tsb_last = Tsb_in;
  // Tsb_in runs 1..7 and then wraps to 0, for example 7 becomes 0. Tsb_last keeps the value before
  // the step.
  Tsb_in = Tsb_in >= 7 ? 0 : Tsb_in + 1;
}

}  // namespace

void Init_Thread_Loop_Gui_Touch_Value() {
  // Holding the lock keeps the main loop from seeing a half-reset record.
  std::lock_guard<std::mutex> g(TsPos_Lock);
  Thread_Gui_Flag1 = 0;
  Tsb_Start_Flag = Tsb_cnt = Tsb_in = Tsb_last = Tsb_Flag_Down = Tsb_Flag_Up = 0;
  // This also zeroes fx and fy. A sample taken before Gui_Touch_Load_Calibration runs would have
  // factor 0 and land on the centre, 240,160.
  TsPos_Last = {};
  TsPos_Last_Mono = {};
}

int Gui_Touch_Load_Calibration() {
  const int x = Load_Int_Value_From_Text_File("/data/etc/tscal_x", 4);
  const int y = Load_Int_Value_From_Text_File("/data/etc/tscal_y", 4);
  const int dx = Load_Int_Value_From_Text_File("/data/etc/tscal_dx", 3);
  const int dy = Load_Int_Value_From_Text_File("/data/etc/tscal_dy", 3);
  Log_Line("[v3gui_touch] Nand tscal_x=%04d tscal_y=%04d tscal_dx=%03d tscal_dy=%03d \r\n", x, y, dx, dy);
  int errors = 0;
  float fx, fy;
  int cdx, cdy;
  {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    _Touch_Get_Data& t = TsPos_Last;
    t.fx = cal_value(x, kTsCalFxDefault, 1150, 1420, 1.15f, 1.42f, static_cast<float>(x) / 1000.0f, &errors);
    t.dx = cal_value(dx, kTsCalDxDefault, -16, 20, -16, 20, dx, &errors);
    t.fy = cal_value(y, kTsCalFyDefault, 1450, 2050, 1.45f, 2.05f, static_cast<float>(y) / 1000.0f, &errors);
    t.dy = cal_value(dy, kTsCalDyDefault, -8, 20, -8, 20, dy, &errors);
    fx = t.fx;
    fy = t.fy;
    cdx = t.dx;
    cdy = t.dy;
  }
  Log_Line("[v3gui_touch] Set Value fx=%6.3f fy=%6.3f dx=%03d dy=%03d cal_err_flag=%d \r\n", fx, fy, cdx, cdy,
           errors);
  if (errors > 0) {
    // Touch_Cal_Flag is set only here, when at least one value was clamped. The same values are
    // then appended to the card log with the wall time.
    Touch_Cal_Flag = 1;
    char when[32] = {};
    GetReal_yearmmdd_hhmmss_usec(when);
    runner::systemf("echo \"%s touch_nand_cal_err=%d x=%6.3f_%03d y=%6.3f_%03d \r\" >> /mnt/extsd/zv_log.txt", when,
                    errors, fx, cdx, fy, cdy);
  }
  return errors;
}

void* Thread_Loop_Gui_Touch(void*) {
  Init_Thread_Loop_Gui_Touch_Value();
  while (Start_RunTh_Gui.load() != 1) {
    // It gives up before Run_Flag_Gui1 is set, so a stopped host sees that the thread never ran.
    if (Stop_RunTh_Gui.load()) return nullptr;
    clk::sleep_ms(1);
  }
  Run_Flag_Gui1 = 1;
  {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    // Calibration fields are wiped here as well, and reloaded after the device opens.
    TsPos_Last = {};
  }
  board::TouchDevice& dev = board::touch();
  if (!dev.open()) {
    // Models without a display run the same code: the main loop goes on.
    Log_Line("[v3gui_touch] no touch device, touch input off \r\n");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    // With no touch started, the release check does nothing until a first sample arrives.
    Tsb_Start_Flag = 0;
  }
  Gui_Touch_Load_Calibration();
  while (Start_RunTh_Gui.load() != 0) {
    board::TouchSample s{};
    // Below 0 ends the thread. 1 is a sample. Any other result reads again.
    const int r = dev.read(&s);
    if (r < 0) {
      Log_Line("[v3gui_touch] touch device closed \r\n");
      break;
    }
    // The flag is checked again after the read, so a sample returned after a stop is not stored.
    if (Start_RunTh_Gui.load() == 0) break;
    if (r == 1) Gui_Touch_Take_Sample(s.x, s.y, s.pressure);
  }
  // Reached on both exits: a stop or a closed device.
  dev.close();
  return nullptr;
}

void Gui_Touch_Take_Sample(int raw_x, int raw_y, unsigned pressure) {
  // The test is strict, so a pressure of exactly 200 is dropped.
  if (pressure <= kMinPressure) return;
  std::lock_guard<std::mutex> g(TsPos_Lock);
  store_sample_locked(board::clamp_to_panel({raw_x, raw_y, pressure}));
}

int Get_TsPosition_with_Simple_Cal(_Touch_Get_Data* ts, int) {
  // x pivots on 240 within 0..480, y pivots on 160 within 0..320.
  int x = cal_axis(ts->raw_x, ts->dx, ts->fx, 240, 480);
  int y = cal_axis(ts->raw_y, ts->dy, ts->fy, 160, 320);
  ts->pressure_copy = static_cast<int32_t>(ts->pressure);
  // The portrait model's panel is turned a quarter.
  if (Cfg_Model_Number == kPortraitModel) {
    // Example: landscape 400,100 becomes portrait 100,80.
    const int turned_y = 480 - x;
    x = y;
    y = turned_y;
  }
  ts->x = x;
  ts->y = y;
  return ts->state;
}

void Set_touch_cal_Init_value_save() {
  {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    // The in-memory defaults match the thousandths saved below: 1270 is 1.27 and 1701 is 1.701.
    TsPos_Last.dx = kTsCalDxDefault;
    TsPos_Last.dy = kTsCalDyDefault;
    TsPos_Last.fy = kTsCalFyDefault;
    TsPos_Last.fx = kTsCalFxDefault;
  }
  // The save result is not checked. A failed file keeps its old number for the next start.
  Gui_Touch_Save_Calibration(1270, 1701, kTsCalDxDefault, kTsCalDyDefault);
  Log_Line("[Touch_Cal_Init] TsPos_Last fx=%04d fy=%04d dx=%03d dy=%03d \r\n\r\n", 1270, 1701, kTsCalDxDefault,
           kTsCalDyDefault);
}

int Gui_Touch_Save_Calibration(int x, int y, int dx, int dy) {
  // The touch thread reads these files at start: each is replaced whole, so
  // a power cut leaves the old number or the new one, never a cut one.
  const struct {
    const char* path;
    const char* format;
    int value;
  } files[] = {{"/data/etc/tscal_x", "%04d\n", x},
               {"/data/etc/tscal_y", "%04d\n", y},
               {"/data/etc/tscal_dx", "%03d\n", dx},
               {"/data/etc/tscal_dy", "%03d\n", dy}};
  int result = 0;
  for (const auto& f : files) {
    char text[16];
    // The length written includes the newline and leaves out the terminating null.
    const int n = snprintf(text, sizeof text, f.format, f.value);
    if (Replace_Device_File(f.path, text, static_cast<size_t>(n)) != 0) {
      Log_Line("[Touch_Cal] %s not written, the last one kept \r\n", f.path);
      // One failed file does not stop the others from being written, and any failure makes the
      // result -1.
      result = -1;
    }
    clk::sleep_ms(10);
  }
  // Each file is printed through the shell after all writes.
  for (const auto& f : files) runner::systemf("cat %s", f.path);
  return result;
}

bool Gui_Touch_Take_Release(int page, _Touch_Get_Data* out) {
  {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    // Both flags are cleared on every call, so they only describe this check.
    Tsb_Flag_Down = Tsb_Flag_Up = 0;
    if (Tsb_Start_Flag <= 0) return false;
    struct timespec now{};
    clk::gettime(CLOCK_MONOTONIC, &now);
    // A touch needs at least two samples before it can be released here.
    if (TsPos_Last.count > 1 && TsPos_Last.pressed > 0) {
      Tsb_Flag_Down = TsPos_Last.pressed;
      const int64_t gap = ms_between(TsPos_Last_Mono, now);
      // Example: last sample at 10.000 s monotonic. At 10.060 the gap is 60 and the touch is
      // released. At 10.040 it stays down.
      if (gap > kReleaseGapMs) {
        Tsb_Flag_Up = 1;
        Tsb_Flag_Down = 0;
        TsPos_Last.state = 2;
        Log_Line("[check_touch] Tsb_Flag_Up=%d t_gap=%03d Tsb_cnt=%d sx,sy=%d,%d\n", 1,
                 static_cast<int>(std::min<int64_t>(gap, 999999)), Tsb_cnt, TsPos_Last.raw_x, TsPos_Last.raw_y);
      }
    }
    if (Tsb_Flag_Up == 0) return false;
    Tsb_Flag_Up = 0;
    TsPos_Last.state = 0;
    TsPos_Last.pressed = 0;
    // With pressed 0 and the counters cleared, the next sample takes the first-sample branch as a
    // new touch.
    Tsb_Start_Flag = Tsb_cnt = Tsb_last = Tsb_in = 0;
    *out = TsPos_Last;
  }

  // The prompt is requested after the lock is released, using the copied position.
  if (in_click_area(out->x, out->y) && page != PID_PlayList && page != PID_Player && Record_Type_Def != 2 &&
      Request_Voice_Out_Now_Hook != nullptr)
    Request_Voice_Out_Now_Hook(kClickPrompt);
  return true;
}
