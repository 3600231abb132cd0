/*
 * Runs the card start-up steps: it finds the card node, mounts it as FAT or through the layout's
 * fuse program, reads the card size from the kernel's messages, and runs the layout checker into
 * /tmp/sdcheck.txt. That checker output is parsed twice: SD_Plix_Format_Type_Check scores it, and
 * Check_SD_Card_Plix_Szie_Fail later reads its folder rows, so the checker must run first. Local
 * files are opened at devroot::path of their device path, while commands given to runner::system
 * use the literal paths. The directory scan and the folder checks read /mnt/extsd, so they need
 * the mount first.
 */
#include "card.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "clip_name.h"
#include "clock.h"
#include "config_boot.h"
#include "config_files.h"
#include "config_record.h"
#include "devroot.h"
#include "derived_settings.h"
#include "log_line.h"
#include "model_table.h"
#include "plix_cfg_file.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "speed_camera.h"
#include "util_files.h"

float SdSize_fValue = 0;
int SdSize_iValue = 0, SdSize_Check_Flag = 0;
// Subtracted from the driving folder's expected share of 94 percent.
int SdRatio_Margin = 0;

namespace {

constexpr const char* kSdCheckFile = "/tmp/sdcheck.txt";
constexpr const char* kSdSizeFile = "/tmp/sdsize.txt";
// Columns of a kernel message line scanned for the size number.
constexpr int kSizeWindowFirst = 39;
constexpr int kSizeWindowLast = 70;
constexpr int kSizeTextMax = 32;
// Accepted sizes lie strictly between these bounds.
constexpr float kSizeMinGb = 7;
constexpr float kSizeMaxGb = 512;
constexpr int kCheckLineMax = 256;
// Percent is sought in the first 34 characters, and size and count in 34-wide windows after their
// marks.
constexpr int kNumberWindow = 34;
constexpr int kCountHashWindow = 65;
constexpr int kDriveShareBase = 94;
constexpr int kSmallShare = 3;

bool exists(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

long file_size(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Lines of a device file, each at most max - 1 bytes as fgets gives them.
template <typename Fn>
bool for_each_line(const char* device_path, int max, Fn fn) {
  FILE* f = fopen(devroot::path(device_path).c_str(), "r");
  if (f == nullptr) return false;
  std::string buf(static_cast<size_t>(max), '\0');
  while (fgets(buf.data(), max, f) != nullptr)
    if (!fn(buf.c_str())) break;
  fclose(f);
  return true;
}

// The first run of digits at or after `from` that ends before `end`; -1
// when none does or when its number does not fit an int.
int first_run(const char* line, int from, int end) {
  const int len = static_cast<int>(strlen(line));
  for (int i = from; i < len && i < end; i++) {
    if (line[i] < '0' || line[i] > '9') continue;
    int j = i, v = 0;
    bool fits = true;
    while (j < len && line[j] >= '0' && line[j] <= '9') {
      const int d = line[j++] - '0';
      if (v > (INT_MAX - d) / 10) fits = false;
      if (fits) v = v * 10 + d;
    }
    return j - 1 < end && fits ? v : -1;
  }
  return -1;
}

// Searches only the first window characters; -1 when the mark is not there.
int index_of(const char* line, char c, int window) {
  for (int i = 0; i < window && line[i] != '\0'; i++)
    if (line[i] == c) return i;
  return -1;
}

bool in_open_range(int v, int lo, int hi) { return v > lo && v < hi; }

// The text begins with the record folder's name of kind k.
bool starts_with_folder(const char* text, int k) {
  const char* name = clipname::kFolders[k].name;
  return strncmp(text, name, strlen(name)) == 0;
}

}  // namespace

int isExist_SdCard() { return (exists("/dev/mmcblk0p1") || exists("/dev/mmcblk0")) ? 1 : 0; }

// Partition 1 is preferred over the whole device. The mount command's outcome is not checked, so 1
// only means a node exists.
int Mount_ext_SdCard() {
  if (exists("/dev/mmcblk0p1")) {
    runner::system("/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd");
    return 1;
  }
  if (exists("/dev/mmcblk0")) {
    runner::system("/bin/mount -t vfat /dev/mmcblk0 /mnt/extsd");
    return 1;
  }
  return -1;
}

// Writes the kernel lines holding "GiB" to /tmp/sdsize.txt and reads them back. Digits and dots in
// columns 39 to 70 form the number, for example "31.3". The first value between 7 and 512 GB stops
// the scan and is returned; otherwise the last line's value is returned, or 0 when its number did
// not end inside the window.
float SD_card_Size_Check() {
  // No pipe through the runner: the kernel's messages are filtered here.
  std::string out;
  runner::capture("dmesg", &out);
  {
    std::ofstream f(devroot::path(kSdSizeFile), std::ios::trunc);
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.find("GiB") != std::string::npos) f << l << '\n';
  }
  clk::sleep_ms(50);
  runner::system(std::string("cat ") + kSdSizeFile);
  clk::sleep_ms(10);
  float result = 0;
  bool started = false;
  int lcnt = 0;
  float accepted = -1;
  const bool opened = for_each_line(kSdSizeFile, 1024, [&](const char* line) {
    lcnt++;
    char text[kSizeTextMax + 1] = {};
    int n = 0;
    bool ended = false;
    const int len = static_cast<int>(strlen(line));
    for (int i = kSizeWindowFirst; i <= kSizeWindowLast && i < len; i++) {
      const char c = line[i];
      if ((c >= '0' && c <= '9') || c == '.') {
        if (n < kSizeTextMax) text[n++] = c;
        started = true;
      } else if (started) {
        ended = true;
        break;
      }
    }
    if (!ended) {
      Log_Line("[v3_card] lcnt=%d sbuff=%s size=%06.2f \n", lcnt, text, 0.0);
      result = 0;
      return true;
    }
    const float v = strtof(text, nullptr);
    Log_Line("[v3_card] lcnt=%d sbuff=%s size=%06.2f \n", lcnt, text, static_cast<double>(v));
    result = v;
    if (v > kSizeMinGb && v < kSizeMaxGb) {
      accepted = v;
      return false;
    }
    return true;
  });
  if (!opened) return 0;
  clk::sleep_ms(10);
  return accepted >= 0 ? accepted : result;
}

// Counts lines starting with the three checker phrases, at most 3, and stops at the pass line.
int SD_Plix_Format_Type_Check() {
  runner::system("/system/bin/fsck.plix /dev/mmcblk0p1 > /tmp/sdcheck.txt");
  clk::sleep_ms(200);
  int score = 0;
  for_each_line(kSdCheckFile, kCheckLineMax, [&](const char* line) {
    if (strncmp(line, "PLIX detected", 13) == 0) score++;
    if (strncmp(line, "successfully", 12) == 0) score++;
    if (strncmp(line, "PLIX check passed", 17) == 0) {
      score++;
      return false;
    }
    return true;
  });
  return score;
}

// Adds a bit for each directory: movie folder kinds 1, 2, 4, DrvInfo 8, System 16. Only 7, 15 or
// 31 pass. Bits are added, not or-ed, so two directories matching one name leave the accepted
// sums. The result counts faults (0 to 3): stray names, a wrong sum, or more than five
// directories.
int SD_folder_exist_count_fail_Check() {
  const std::string root = devroot::path("/mnt/extsd");
  DIR* d = opendir(root.c_str());
  // A mount point that cannot be listed counts as one fault.
  if (d == nullptr) return 1;
  int sum = 0, count = 0, stray = 0;
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') continue;  // the shell's * never lists them
    bool dir = e->d_type == DT_DIR;
    // When the file system gives no type, lstat decides, so a link to a directory is not counted.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!dir) continue;
    for (int k = 0; k < clipname::kKinds; ++k)  // 1 driving, 2 event, 4 motion
      if (starts_with_folder(name, k)) sum += 1 << k;
    if (strncmp(name, "DrvInfo", 7) == 0) sum += 8;
    if (strncmp(name, "System", 6) == 0) sum += 16;
    count++;
    if (name[0] != 'A' && strchr("MSED", name[0]) == nullptr) stray++;
  }
  closedir(d);
  const int ret = (stray > 0) + (sum != 7 && sum != 15 && sum != 31) + (count > 5);
  Log_Line("[v3_card] SD folder d_count=%d ch_check=%d nRet=%d nErr=%d\r\n", count, sum, ret, stray);
  return ret;
}

// 0 as soon as any one folder path is missing.
int SD_plix_folder_exist_Check() {
  for (const clipname::Folder& f : clipname::kFolders)
    if (!exists(f.path)) return 0;
  return 1;
}

void SdCard_First_Plix_Mount_Run() {
  Log_Line("[%s] PLIX detected. _4_ Mount Now.\n", __func__);
  runner::system("/system/bin/plix.fuse /mnt/extsd/");
}

// The mount comes before the folder checks because they list /mnt/extsd; a wrong folder list (4)
// is reported before missing movie folders (1).
int SdCard_First_Format_Check() {
  if (SD_Plix_Format_Type_Check() == 0) {
    Log_Line("PLIX not detected. need format.");
    return 3;
  }
  Log_Line("[%s] PLIX detected. _3_ Mount Now.\n", __func__);
  runner::system("/system/bin/plix.fuse /mnt/extsd/");
  clk::sleep_ms(500);
  if (SD_folder_exist_count_fail_Check() > 0) return 4;
  if (SD_plix_folder_exist_Check() == 1) {
    Log_Line("Movie Directory detected. SDcard OK..");
    return 2;
  }
  Log_Line("Movie Directory not detected. need format.");
  return 1;
}

// Size rules: config.bin must have exactly the record's size, and the camera database must not
// exceed kCamDbMaxBytes; the other files are taken at any size.
void SdCard_Config_move_to_Nand() {
  struct Move {
    const char* card;
    const char* flash;
    const char* log;
    long size = 0;  // the only size a whole copy has; 0 any
    long max = 0;   // the largest size taken; 0 any
  };
  static const Move kMoves[] = {
      {"/mnt/extsd/config.bin", "/data/runs/config.bin", "[v3start] %s find sd_config.bin move to nand \r\n",
       static_cast<long>(sizeof(_CONFIG_DATA))},
      {"/mnt/extsd/rp_cam.idb", "/data/runs/rp_cam.idb", "[v3start] rp_cam.idb  found. \r", 0, kCamDbMaxBytes},
      {"/mnt/extsd/zvlang.txt", "/data/runs/zvlang.txt", "[v3start] zvlang.txt found. \r"},
      {"/mnt/extsd/config.ini", "/data/runs/config.ini", "[v3start] config.ini found. \r"},
      {"/mnt/extsd/factory_init.cfg", "/data/runs/factory_init.cfg", "[v3start] factory_init.cfg found. \r"},
      {"/mnt/extsd/zvmodelname.txt", "/data/runs/zvmodelname.txt", "[v3start] zvmodelname.txt found. \r"},
      {"/mnt/extsd/zv_log.txt", "/data/runs/zv_log.txt", "[v3start] zv_log.txt found. \r"},
      {"/mnt/extsd/cfg_modelname.txt", "/data/runs/cfg_modelname.txt", "[v3start] cfg_modelname.txt found. \r"},
      {"/mnt/extsd/debug_mode.txt", "/data/runs/debug_mode.txt", "[v3start] debug_mode.txt found. \r"},
      {"/mnt/extsd/test_mode.txt", "/data/runs/test_mode.txt", "[v3start] test_mode.txt found. \r"},
  };
  for (const Move& m : kMoves) {
    if (!exists(m.card)) continue;
    // Messages holding %s get the function name; the rest go through "%s", so their text is never
    // read as a format.
    if (strstr(m.log, "%s") != nullptr)
      Log_Line(m.log, __func__);
    else
      Log_Line("%s", m.log);
    // A card copy cut while written never replaces the flash copy.
    if (m.size > 0 && file_size(m.card) != m.size) {
      Log_Line("[v3start] %s is %ld bytes, not %ld: kept on the card, %s kept \r\n", m.card, file_size(m.card),
               m.size, m.flash);
      continue;
    }
    if (m.max > 0 && file_size(m.card) > m.max) {
      Log_Line("[v3start] %s is over %ld bytes: kept on the card, %s kept \r\n", m.card, m.max, m.flash);
      continue;
    }
    // Only a verified copy lets the card file go: a card that needs a
    // format may be the only place these files live.
    if (Move_File_Verified(m.card, m.flash) != 0)
      Log_Line("[v3start] %s not copied to %s, kept on the card \r\n", m.card, m.flash);
    clk::sleep_ms(10);
  }
}

int Get_Plix_Percent_form_sdcheck(const char* line) {
  const int v = first_run(line, 0, kNumberWindow);
  return v < 0 ? 0 : v;
}

// Starts two characters after the '%' in the first 34; without one it starts at 35. "X  94% 300
// #12" has '%' at 5, so the search starts at 7 and finds 300.
int Get_Plix_Size_form_sdcheck(const char* line) {
  int pct = index_of(line, '%', kNumberWindow);
  if (pct < 0) pct = kNumberWindow - 1;
  const int from = pct + 2;
  const int v = first_run(line, from, from + kNumberWindow);
  return v < 0 ? 0 : v;
}

// Starts after the '#' in the first 65 characters, or at 65 without one.
int Get_Plix_FileCount_form_sdcheck(const char* line) {
  int hash = index_of(line, '#', kCountHashWindow);
  if (hash < 0) hash = kCountHashWindow - 1;
  const int from = hash + 1;
  const int v = first_run(line, from, from + kNumberWindow);
  return v < 0 ? 0 : v;
}

// Ranges for a row's size depend on two channels: driving 150..420 or 100..360, others 27..70 or
// 20..60, bounds excluded. Exact values are compared only when every row's percent and size lie in
// range: driving must equal 94 minus the margin (margin 2 gives 92), motion and event 3, sizes as
// the configuration computes them. Otherwise the result is 1 with err 0, for example when a row is
// missing.
int Check_SD_Card_Plix_Szie_Fail() {
  const bool two_ch = Set_Rear_2Ch == 1 && Cfg_T01_Videos_.front_1ch_only == 0;
  const int other_lo = two_ch ? 27 : 20, other_hi = two_ch ? 70 : 60;
  const int drive_lo = two_ch ? 150 : 100, drive_hi = two_ch ? 420 : 360;
  Log_Line("[v3_card] PLIX size, ratio, file_count chcek start... \r");
  struct Row {
    int pct = 0, size = 0, count = 0;
    bool pct_ok = false, size_ok = false;
  } alw, mot, evt;
  for_each_line(kSdCheckFile, kCheckLineMax, [&](const char* line) {
    Row* r = nullptr;
    int lo = other_lo, hi = other_hi;
    if (starts_with_folder(line, clipname::kDriving)) {
      r = &alw;
      lo = drive_lo;
      hi = drive_hi;
    } else if (starts_with_folder(line, clipname::kMotion)) {
      r = &mot;
    } else if (starts_with_folder(line, clipname::kEvent)) {
      r = &evt;
    }
    // A later row of the same kind overwrites the earlier one.
    if (r == nullptr) return true;
    r->pct = Get_Plix_Percent_form_sdcheck(line);
    r->pct_ok = r->pct > 0 && r->pct < 100;
    r->size = Get_Plix_Size_form_sdcheck(line);
    r->size_ok = in_open_range(r->size, lo, hi);
    r->count = Get_Plix_FileCount_form_sdcheck(line);
    return true;
  });
  // File counts are stored even when the check fails.
  Cfg_V01_Videos_.count_always = alw.count;
  Cfg_V01_Videos_.count_motion = mot.count;
  Cfg_V01_Videos_.count_event = evt.count;
  int err = 0, result = 1, drive_share = kDriveShareBase;
  if (alw.pct_ok && alw.size_ok && mot.pct_ok && mot.size_ok && evt.pct_ok && evt.size_ok) {
    v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(Cfg_T01_Videos_.vid_enc_bitrate);
    drive_share = kDriveShareBase - SdRatio_Margin;
    if (alw.pct != drive_share) err |= 1;
    if (mot.pct != kSmallShare) err |= 2;
    if (evt.pct != kSmallShare) err |= 4;
    if (alw.size != Cfg_V01_Videos_.size_always) err |= 8;
    if (mot.size != Cfg_V01_Videos_.size_motion) err |= 16;
    if (evt.size != Cfg_V01_Videos_.size_event) err |= 32;
    result = err == 0 ? 0 : 1;
  }
  Log_Line("[v3_card] PLIX check_err=%d alw=%d_%d_%d mot=%d_%d_%d evt=%d_%d_%d file_A=%d_M=%d_E=%d\n", err, alw.pct,
           drive_share, alw.size, mot.pct, kSmallShare, mot.size, evt.pct, kSmallShare, evt.size, alw.count, mot.count,
           evt.count);
  return result;
}

void SdCard_First_Load_Config_New(int save) {
  Log_Line("[v3_card] %s \n", __func__);
  // Files are saved before the reboot check, so they are written even when a reboot follows.
  const int r = Load_Config_Data_Process(1);
  if (save > 0) {
    Log_Line("[v3_card] Conversion, save files");
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
    After_Coversion_save_file(&v3Cfg_Run_, CONFIG_DATA_SIZE);
    Make_Data_plix_cfg_file();
  }
  // 0 or less publishes the record to shared memory and /tmp; above 0 reboots.
  if (r <= 0) {
    Log_Line("[v3_card Save_to_tmp] ===== card v3Cfg_Run__8 size= %d ==== \r\n", CONFIG_DATA_SIZE);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
    Write_shm_packet_cfg(bytes, CONFIG_DATA_SIZE);
    ZV_Write_Config_to_tmp(bytes, CONFIG_DATA_SIZE);
    runner::system("cp /system/share/html/* /tmp/html/");
    clk::sleep_ms(20);
  } else {
    Log_Line("[v3_card] Config check_reboot=1 reboot now! \r");
    clk::sleep_ms(20);
    runner::system("/sbin/reboot");
  }
}
