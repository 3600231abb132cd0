/*
 * Watches recording progress and the rear camera. Three size monitors share one stall routine,
 * each binding its own last-size and counter globals into a Watch. The first monitor to reach its
 * limit sets RecErr_Flag and writes an error file under /data/runs. Later errors are ignored until
 * Init_a2_var_Common clears the state. The rear-camera detector alternates powered and unpowered
 * windows of 100 ms steps, polling the decoder's status node until it reports a standard or the
 * power-cycle budget runs out. The card speed check pulls one field out of the speed test's output
 * into a temporary file and reads it back as a float.
 */
#include "record_checks.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "cmd_num.h"
#include "devroot.h"
#include "log_line.h"
#include "order_cells.h"
#include "runner.h"
#include "time_base.h"
#include "util_files.h"

int RecErr_Flag = 0;
int RecErr_Count = 0;
int RecErr_NoVoice_Flag = 0;
int RecErr_ReStart_Cnt = 0;
int RearVLoss_addLimit = 0;
int RsSize_F_New = 0, RsSize_F_Old = 0, RsErr_F1_Count = 0, RsErr_F_Count = 0, RsErr_F_Flag = 0;
int RsSize_R_New = 0, RsSize_R_Old = 0, RsErr_R1_Count = 0, RsErr_R_Count = 0, RsErr_R_Flag = 0;
int Rs_FileSize_New = 0, Rs_FileSize_Old = 0, Rs_FileSize_Cnt1 = 0, Rs_FileSize_Count = 0;
// Init_a2_var_Common does not clear this counter, so it keeps counting across detection runs.
int rearConnectCheck = 0;

namespace {

// Binds one monitor's globals. short_count drives the log line at every third stall, and
// long_count drives the error at limit. Both counters are reset whenever the size advances.
struct Watch {
  int* last;
  int* short_count;
  int* long_count;
  int code;
  int limit;
  bool keep_last_nonzero;  // the file-size check compares with its last size above 0
};

// Only the first code is kept. Once RecErr_Flag is non-zero, every later call returns at once, so
// the file and the log line are written once per error state.
void declare_error(int code) {
  if (RecErr_Flag != 0) return;  // the first error stays
  RecErr_Flag = code;
  RecErr_Count = 0;
  char now[32];
  GetReal_yearmmdd_hhmmss_usec(now);
  runner::systemf("echo \"%s record_error=%d v3start_app\r\" > /data/runs/rec_err_%d.txt", now, code, code);
  Log_Line("[v3start] RecErr_Flag=%d Fail from rec_app. need reboot. \r\n", RecErr_Flag);
}

// The subtraction is unsigned, so a size that drops wraps to a huge gap and counts as progress,
// like growth by 3 or more. With last at 100, a size of 103 or 98 resets the counters, while 100,
// 101 or 102 is a stall. A size of 0 is always a stall.
void check(const Watch& w, int size) {
  unsigned gap = static_cast<unsigned>(size) - static_cast<unsigned>(*w.last);
  if (size != 0 && gap > 2) {
    *w.last = size;
    *w.short_count = 0;
    *w.long_count = 0;
    return;
  }
  // With keep_last_nonzero, a zero report leaves last untouched, so the next size is still
  // compared with the last non-zero one. Otherwise last becomes 0 and any next size above 2 counts
  // as progress.
  if (size != 0 || !w.keep_last_nonzero) *w.last = size;
  if (size == 0) gap = 0;
  ++*w.short_count;
  ++*w.long_count;
  // Both counters start together, so the log fires at stalls 3, 6, 9 and so on. With limit 15, the
  // error comes at the fifteenth stall in a row, and long_count then starts again from 0.
  if (*w.short_count >= 3) {
    *w.short_count = 0;
    Log_Line("[v3start] Record_Err_%d state count=%d size=%d s_gap=%d \r\n", w.code, *w.long_count, size,
             static_cast<int>(gap));
  }
  if (*w.long_count >= w.limit) {
    *w.long_count = 0;
    declare_error(w.code);
  }
}

constexpr const char* kCvstdNode = "/sys/devices/tp2825/cvstd";
// A powered window is 30 steps of 100 ms. The camera then stays off until the unpowered step count
// passes 3. At most 8 power-offs happen before giving up.
constexpr int kStepMs = 100;
constexpr int kPoweredSteps = 30;
constexpr int kUnpoweredSteps = 3;
constexpr int kMaxPowerCycles = 8;

}  // namespace

void Init_a2_var_Common() {
  RecErr_Flag = RecErr_Count = RecErr_NoVoice_Flag = RecErr_ReStart_Cnt = RearVLoss_addLimit = 0;
  RsSize_F_New = RsSize_F_Old = RsErr_F1_Count = RsErr_F_Count = RsErr_F_Flag = 0;
  RsSize_R_New = RsSize_R_Old = RsErr_R1_Count = RsErr_R_Count = RsErr_R_Flag = 0;
  Rs_FileSize_New = Rs_FileSize_Old = Rs_FileSize_Cnt1 = Rs_FileSize_Count = 0;
}

void Check_Record_Error__Start_F(int size) {
  check({&RsSize_F_Old, &RsErr_F1_Count, &RsErr_F_Count, 11, 15, false}, size);
}

void Check_Record_Error__Start_R(int size) {
  check({&RsSize_R_Old, &RsErr_R1_Count, &RsErr_R_Count, 12, 15, false}, size);
}

void Check_Rec_FileSize_Error__Start(int size) {
  check({&Rs_FileSize_Old, &Rs_FileSize_Cnt1, &Rs_FileSize_Count, 13, 12, true}, size);
}

// str must hold 8 bytes. Zeroing it first keeps the six characters read NUL-terminated for
// logging. A short read gives 0. Only six characters are compared, which is why the 1080 standards
// are matched by prefix.
int Rear_Camera_Type_of_cvstd(char* str) {
  memset(str, 0, 8);
  if (sysfs_read(kCvstdNode, str, 6) < 6) return 0;
  if (memcmp(str, "720p30", 6) == 0 || memcmp(str, "720p25", 6) == 0) return 720;
  if (memcmp(str, "1080p3", 6) == 0 || memcmp(str, "1080p2", 6) == 0) return 1080;
  if (memcmp(str, "invali", 6) == 0) return 9999;
  return 0;
}

int Check_Rear_Camera_Type_from_cvstd_files() {
  char str[8];
  const int type = Rear_Camera_Type_of_cvstd(str);
  // Only a recognised standard is logged and the node echoed; 0 and 9999 return silently.
  if (type != 720 && type != 1080) return type;
  Log_Line("[v3_util] /sys/devices/ tp2825_cvstd file exist. rear_type=%d str=%s \r\n", type, str);
  runner::system("cat /sys/devices/tp2825/cvstd");
  return type;
}

int Check_Rear_Camera_Detect__before_record__While_Recorder() {
  Log_Line("[v3_util] Rear camera Detect Check Start. \r");
  bool powered = true;
  int step = 0;
  int cycles = 0;
  for (;;) {
    ++step;
    if (powered) {
      // Step 31 ends the window. cycles counts finished windows, so the ninth expiry makes it 9,
      // which is above 8; it then sends the restart command and returns -1 without powering off.
      if (step > kPoweredSteps) {
        ++cycles;
        if (cycles > kMaxPowerCycles) {
          Wchar_shm_r_to_s(CMD_NUM_REC_RESTART);
          Log_Line("[v3_util] Set_Rec_Start=%d. for Rear_Camera Init \r\n", cycles);
          return -1;
        }
        Set_RearCam__Power_Off();
        Log_Line("[v3_util] Set_Rear_Camera__Power_Off. RearCam_OnOff_Repeat=%d \r\n", cycles);
        step = 0;
        powered = false;
      } else if (step % 2 == 1) {
        int type = Check_Rear_Camera_Type_from_cvstd_files();
        Log_Line("[v3_util] cvstd_check[%d]\r\n", type);
        if (type == 720 || type == 1080 || (type == 9999 && cycles > 1)) {
          Wchar_shm_r_to_s(CMD_NUM_REAR_CAM_OK);
          Log_Line("[v3_util] Rear_Camera_Detect_OK=%d cnt=%d repeat=%d \r\n", type, step, cycles);
          return type;
        }
        ++rearConnectCheck;
      } else {
        ++rearConnectCheck;
      }
    } else if (step > kUnpoweredSteps) {
      Set_RearCam__Power_Onn();
      Log_Line("[v3_util] Set_Rear_Camera__Power_Onn. RearCam_OnOff_Repeat=%d \r\n", cycles);
      step = 0;
      powered = true;
    }
    clk::sleep_ms(kStepMs);
  }
}

int Check_Rear_Camera_Detect__from_record_App(int) { return 0; }
int Save_Info__zv_log(int value) { return value; }

// Each line containing "bytes" contributes its tenth whitespace-separated word, or an empty line
// when it has fewer. A missing input file leaves the output empty. The float is then loaded from
// the file just written.
float Check__SD_card__Wite_Speed() {
  // grep bytes <result> | awk '{print $10}' > /tmp/sd_data.dat, in process.
  std::ifstream in(devroot::path("/mnt/extsd/sd_test.dat"), std::ios::binary);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("bytes") == std::string::npos) continue;
    std::istringstream words(line);
    std::string w;
    std::string tenth;
    for (int i = 1; words >> w; ++i)
      if (i == 10) tenth = w;
    out += tenth + "\n";
  }
  std::ofstream(devroot::path("/tmp/sd_data.dat"), std::ios::binary | std::ios::trunc) << out;
  clk::sleep_ms(1);
  return Load_float_Value__From_Text_File("/tmp/sd_data.dat", 16);
}
