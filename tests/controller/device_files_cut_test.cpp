// The device's own files under a power cut: a writer stopped after the
// file was opened or after part of its data leaves what the next start
// reads as the last value saved.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "adc.h"
#include "config_files.h"
#include "controller_fixture.h"
#include "devroot.h"
#include "event_log.h"
#include "plix_cfg_file.h"
#include "power_cut.h"
#include "rear_camera.h"
#include "rear_camera_type.h"
#include "run_tables.h"
#include "step_records.h"
#include "util_files.h"
#include "wifi_files.h"

namespace {

using testsupport::save_cut_at;

// Zero-fills the field, then copies at most width bytes of text; a text of width bytes or more
// leaves no terminating zero.
void set_text(char* field, size_t width, const std::string& text) {
  memset(field, 0, width);
  memcpy(field, text.data(), std::min(width, text.size()));
}

// The number after `key` in a text file that holds every line up to its
// last one; -1 otherwise.
int number_in_whole_text(const std::string& text, const std::string& key, const std::string& last_line) {
  // Returns -1 when the key is missing or the text does not end with last_line. Otherwise atoi
  // reads the digits after the key, so "ssid=Cam123456" gives 123456, and a key with no digits
  // gives 0.
  const size_t at = text.find(key);
  if (at == std::string::npos || text.size() < last_line.size() ||
      text.compare(text.size() - last_line.size(), last_line.size(), last_line) != 0)
    return -1;
  return atoi(text.c_str() + at + key.size());
}

class DeviceFilesCut : public ControllerTest {};

TEST_F(DeviceFilesCut, NextStartReadsTheLastValueSaved) {
  // Each row saves a value to one file, loads it back as a start would and names a cut point
  // inside the data; good and next are the two values written.
  struct Row {
    const char* file;
    std::function<void(int)> save;
    std::function<int()> load;  // what a start takes from the file
    rlim_t part;                // bytes of a cut inside the data
    int good = 123456, next = 654321;
  };
  auto tree_text = [this](const char* path) { return tree().read(path); };
  const Row rows[] = {
      {"/data/runs/mileage.txt", [](int v) { Save_Gps_Mileage_to_Nand_m(v); },
       [] { return Load_Gps_Mileage_from_Nand_m(); }, 3},
      {"/data/runs/format.txt",
       [](int v) {
         // The saved format time is the clock's, so the value is set as the fake time, and this
         // row's values are times in seconds.
         clk::fake({v, 0}, {1000, 0});
         Save_data_format_time();
       },
       [] { return Read_data_format_time(); }, 5, 1700000123, 1800000456},
      {"/data/runs/voltcorr.bin", [](int v) { Save_Int_Value_From_Text_File(kVoltCorrFile, v); },
       [] {
         // The correction is read back through the ADC start-up, which fills AdcValue.
         Init_Value_Adc();
         return AdcValue.corr_mV;
       },
       2, 120, -350},
      {"/data/runs/event_log.bin",
       [](int v) {
         Init_Event_LogSave_at_Partking_Mode();
         EvtSaveQ.shock_count = v;
         Check_Motion_EventLog_Save_for_Graph();
       },
       [] {
         _EvtLog_Save_All_Time_def q{};
         // -1 when the log does not load.
         return Load_EventLog_Save_Data_from_Nand(&q) == 1 ? q.shock_count : -1;
       },
       400},
      {"/mnt/extsd/config.bin",
       [](int v) {
         // A 500-byte record with the value at offset 100; the load must return 500 before that
         // offset is read.
         unsigned char rec[500] = {};
         memcpy(rec + 100, &v, sizeof v);
         // The card write needs the card marked present.
         SdCard_In_State = 1;
         ZV_Write_Config_to_Card(rec, sizeof rec);
       },
       [] {
         _CONFIG_DATA rec{};
         int v = -1;
         if (Load_Config_Data_from_SDcard(&rec) == 500) memcpy(&v, reinterpret_cast<unsigned char*>(&rec) + 100, 4);
         return v;
       },
       250},
      {"/data/runs/config.bin",
       [](int v) {
         unsigned char rec[500] = {};
         memcpy(rec + 100, &v, sizeof v);
         ZV_Write_Config_to_Nand(rec, sizeof rec);
       },
       [] {
         _CONFIG_DATA rec{};
         int v = -1;
         if (Load_Config_Data_from_Nand(&rec) == 500) memcpy(&v, reinterpret_cast<unsigned char*>(&rec) + 100, 4);
         return v;
       },
       250},
      {"/data/etc/hostapd.conf",
       [](int v) {
         // hostapd.conf is read back only if it ends with its last line, rsn_pairwise=CCMP.
         set_text(v3Cfg_Run_.wifi_ssid, sizeof v3Cfg_Run_.wifi_ssid, "Cam" + std::to_string(v));
         set_text(v3Cfg_Run_.wifi_password, sizeof v3Cfg_Run_.wifi_password, "password1");
         Make_Wifi_hostapd_conf_file(0);
       },
       [&] { return number_in_whole_text(tree_text("/data/etc/hostapd.conf"), "ssid=Cam", "rsn_pairwise=CCMP\n"); },
       100},
      {"/data/etc/wpa_supplicant.conf",
       [](int v) {
         set_text(v3Cfg_Run_.stmode_ssid, sizeof v3Cfg_Run_.stmode_ssid, "Cam" + std::to_string(v));
         set_text(v3Cfg_Run_.stmode_pass, sizeof v3Cfg_Run_.stmode_pass, "password1");
         Make_Wifi_wpa_supplicant_conf_file(0);
       },
       [&] { return number_in_whole_text(tree_text("/data/etc/wpa_supplicant.conf"), "ssid=\"Cam", "}\n"); },
       100},
      {"/data/plix.cfg",
       [](int v) {
         // plix.cfg carries size_always as folder1_size.
         Cfg_V01_Videos_.size_always = v;
         Make_Data_plix_cfg_file();
       },
       [&] { return number_in_whole_text(tree_text("/data/plix.cfg"), "folder1_size=", "folder3_percent=3\n\n"); },
       60},
  };
  for (const Row& r : rows) {
    // Recreates the card and /data/etc folders so every row's save has somewhere to write.
    tree().write("/mnt/extsd/.keep", "");
    tree().write("/data/etc/.keep", "");
    r.save(r.good);
    // A cut at 0 stops the writer before any data, and r.part stops it inside the data; both must
    // leave the good value readable.
    for (rlim_t cut : {rlim_t{0}, r.part}) {
      SCOPED_TRACE(testing::Message() << r.file << " cut after " << cut << " bytes");
      save_cut_at([&] { r.save(r.next); }, cut);
      EXPECT_EQ(r.load(), r.good);
    }
    // What a cut left behind does not stand in the way of the next save.
    r.save(r.next);
    EXPECT_EQ(r.load(), r.next) << r.file;
  }
}

TEST_F(DeviceFilesCut, RearCameraTypeSeenKeepsTheStoredTypeUnderACut) {
  // The case needs a model with a rear camera.
  ASSERT_EQ(Set_Rear_2Ch, 1);
  tree().write("/data/runs/rear_camera_type", "1080p30\n");
  // The camera now reports 720p30 while the stored type is 1080p30.
  tree().set("/sys/devices/tp2825/cvstd", "720p30");
  Rear_Camera_Type = 1080;
  State_Flag.reboot = 1;  // the change's reboot is not under test
  for (rlim_t cut : {rlim_t{0}, rlim_t{3}}) {
    SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
    // A cut write of the new type must leave 1080 readable.
    save_cut_at([] { Check_Rear_Camera_Type_All(); }, cut);
    EXPECT_EQ(Check_Rear_Camera_Type_from_runs_file(), 1080);
  }
  // An uncut check stores the reported type, replacing the file.
  Check_Rear_Camera_Type_All();
  EXPECT_EQ(tree().read("/data/runs/rear_camera_type"), "720p30\n");
  EXPECT_EQ(Check_Rear_Camera_Type_from_runs_file(), 720);
  State_Flag.reboot = 0;
}

}  // namespace
