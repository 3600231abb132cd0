/*
 * Tests the conversion of the 500-byte configuration record into the run tables and back, and the
 * save-and-publish step that runs after it. The fixture's factory selects a model, rebuilds that
 * model's run tables and loads its factory record. round_trip pushes a record into the tables and
 * then rebuilds it from them. Tests compare records as raw bytes, so a field missed in either
 * direction shows up as a byte difference. AfterConversion additionally resets the SD card flag
 * and the running record, which the save step reads.
 */
#include "run_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_fixture.h"

namespace {

class RunConversion : public ShmTablesTest {
 protected:
  // Cfg_Model_Number and the model type must be set before Init_Cfg_Run_Tables_All, so that the
  // tables start from this model's values. The factory record is then loaded from those same
  // settings.
  _CONFIG_DATA factory(int model) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    cfgtest::Console quiet;
    Init_Cfg_Run_Tables_All();
    _CONFIG_DATA r;
    Load_Factory_Reset_Config__V3_Model(&r);
    return r;
  }
  // Apart from the fields copied below, everything in the returned record comes from
  // Coversion_Run_Table_Value_to_Config_Run reading the tables filled from r. Equality with r
  // therefore proves that each table-held field survives both directions.
  _CONFIG_DATA round_trip(const _CONFIG_DATA& r) {
    cfgtest::Console quiet;
    Coversion_Config_Bin_to_Run_Table_Value(&r);
    // Clear every converted field so the back conversion must restore it.
    _CONFIG_DATA blank = cfgtest::zero_record();
    // The checksum is carried over, not rebuilt, so FactoryRecordsComeBackUnchanged can show that
    // the back conversion leaves it alone.
    blank.cfg_ver = r.cfg_ver;
    blank.checksum = r.checksum;
    memcpy(blank.model_name, r.model_name, 12);
    memcpy(blank.plate8, r.plate8, 8);
    memcpy(blank.wifi_ssid, r.wifi_ssid, 16);
    memcpy(blank.wifi_password, r.wifi_password, 16);
    memcpy(blank.stmode_ssid, r.stmode_ssid, 16);
    memcpy(blank.stmode_pass, r.stmode_pass, 16);
    blank.flip_video = r.flip_video;
    blank.nodriving_day = r.nodriving_day;
    blank.speed_disp_unit = r.speed_disp_unit;
    blank.osd_speed_flag = r.osd_speed_flag;
    blank.SaveDuration = r.SaveDuration;
    blank.NightTime = r.NightTime;
    blank.ledoff_rear = r.ledoff_rear;
    blank.motionBlock = r.motionBlock;
    blank.rear_motionBlock = r.rear_motionBlock;
    blank.ADAS_Car = r.ADAS_Car;
    blank.ADAS_FCMD_Enable = r.ADAS_FCMD_Enable;
    blank.ADAS_FCMD_Sens = r.ADAS_FCMD_Sens;
    blank.vibrator = r.vibrator;
    blank.osd_plate_flag = r.osd_plate_flag;
    blank.safe_temp_mode_on = r.safe_temp_mode_on;
    blank.rec_f_bitrate = r.rec_f_bitrate;
    blank.rec_r_bitrate = r.rec_r_bitrate;
    blank.g_table_drive = r.g_table_drive;
    blank.g_table_park = r.g_table_park;
    blank.debug_mode = r.debug_mode;
    blank.test_mode = r.test_mode;
    // The back conversion reads the tables that the forward call just filled from r, so no other
    // record's values can leak in.
    Coversion_Run_Table_Value_to_Config_Run(&blank);
    return blank;
  }
  // The model globals go back to 0 so that the next test's start values do not depend on the last
  // model used here.
  void TearDown() override {
    Cfg_Model_Number = 0;
    Set_Use_Model_Type_Define(0);
    ShmTablesTest::TearDown();
  }
};

TEST_F(RunConversion, FactoryRecordsComeBackUnchanged) {
  // Covers every model number from 0 to 12; SCOPED_TRACE names the failing model in the gtest
  // output.
  for (int model = 0; model <= 12; ++model) {
    SCOPED_TRACE(model);
    const _CONFIG_DATA r = factory(model);
    const _CONFIG_DATA back = round_trip(r);
    // The expected record is the factory record, except for the Wi-Fi channel on models where
    // Set_Wifi_USB is 1.
    _CONFIG_DATA want = r;
    if (Set_Wifi_USB == 1) want.wifi_channel = 5;  // automatic channel runs on 5
    // Comparing the first 500 bytes as strings makes gtest print both byte images, so a mismatch
    // points at the exact field.
    EXPECT_EQ(cfgtest::bytes_of(&back, 500), cfgtest::bytes_of(&want, 500));
    EXPECT_EQ(back.checksum, r.checksum);  // not recomputed
  }
}

// On-table values come back unchanged; off-table values are replaced by a table entry. Worked
// cases: volt 12150 gives 12200 and volt 0 gives 9000, wait 45 gives 60, hours 5 gives 6, and ADAS
// 85 gives 80.
TEST_F(RunConversion, OnTableValuesSurviveAndOffTableValuesSnapToTheTable) {
  struct Case {
    const char* what;
    std::function<void(_CONFIG_DATA&)> set;
    std::function<void(_CONFIG_DATA&)> expect;
  };
  // In the gsen and park cases an unlisted threshold (261 or 300) clears all three axes to 0. In
  // the user gsen case a custom triple is kept as set. The ratios case expects the factory record,
  // so those three ratios do not survive the round trip.
  const Case cases[] = {
      {"volt 10000", [](auto& r) { r.parking_off_volt = 10000; }, [](auto& r) { r.parking_off_volt = 10000; }},
      {"volt 12400", [](auto& r) { r.parking_off_volt = 12400; }, [](auto& r) { r.parking_off_volt = 12400; }},
      {"volt 12150", [](auto& r) { r.parking_off_volt = 12150; }, [](auto& r) { r.parking_off_volt = 12200; }},
      {"volt 0", [](auto& r) { r.parking_off_volt = 0; }, [](auto& r) { r.parking_off_volt = 9000; }},
      {"wait 600", [](auto& r) { r.always_mode_timeout = 600; }, [](auto& r) { r.always_mode_timeout = 600; }},
      {"wait 45", [](auto& r) { r.always_mode_timeout = 45; }, [](auto& r) { r.always_mode_timeout = 60; }},
      {"hours 48", [](auto& r) { r.parking_off_time = 48; }, [](auto& r) { r.parking_off_time = 48; }},
      {"hours 5", [](auto& r) { r.parking_off_time = 5; }, [](auto& r) { r.parking_off_time = 6; }},
      {"gsen level 1",
       [](auto& r) { r.gsen_x_threshold = 70, r.gsen_y_threshold = 65, r.gsen_z_threshold = 65; },
       [](auto& r) { r.gsen_x_threshold = 70, r.gsen_y_threshold = 65, r.gsen_z_threshold = 65; }},
      {"gsen user", [](auto& r) { r.gsen_x_threshold = 70, r.gsen_y_threshold = 65, r.gsen_z_threshold = 64; },
       [](auto& r) { r.gsen_x_threshold = 70, r.gsen_y_threshold = 65, r.gsen_z_threshold = 64; }},
      {"gsen 261", [](auto& r) { r.gsen_x_threshold = 261; },
       [](auto& r) { r.gsen_x_threshold = 0, r.gsen_y_threshold = 0, r.gsen_z_threshold = 0; }},
      {"park 300", [](auto& r) { r.parkmode_z_threshold = 300; },
       [](auto& r) { r.parkmode_x_threshold = 0, r.parkmode_y_threshold = 0, r.parkmode_z_threshold = 0; }},
      {"adas 120", [](auto& r) { r.ADAS_LDWS_Speed = 120, r.ADAS_FCWS_Speed = 30; },
       [](auto& r) { r.ADAS_LDWS_Speed = 120, r.ADAS_FCWS_Speed = 30; }},
      {"adas 85", [](auto& r) { r.ADAS_LDWS_Speed = 85; }, [](auto& r) { r.ADAS_LDWS_Speed = 80; }},
      {"ratios", [](auto& r) { r.sd_mem_always_ratio = 50, r.sd_mem_event_ratio = 25, r.sd_mem_motion_ratio = 25; },
       [](auto&) {}},
      {"table 12", [](auto& r) { r.rec_use_bitrate = 1, r.adas_f_mode = 2, r.adas_f_fps = 3, r.header_period = 600; },
       [](auto& r) { r.rec_use_bitrate = 1, r.adas_f_mode = 2, r.adas_f_fps = 3, r.header_period = 600; }},
      {"mirrored", [](auto& r) { r.aud_input_vol = 3, r.lcd_swap = 7, r.time_gmt = 33, r.fps_set = 60, r.ledoff = 1; },
       [](auto& r) { r.aud_input_vol = 3, r.lcd_swap = 7, r.time_gmt = 33, r.fps_set = 60, r.ledoff = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the input and the expectation start from a fresh factory(3), so each case differs from
    // the factory only by its own set and expect lambdas.
    _CONFIG_DATA r = factory(3);
    c.set(r);
    _CONFIG_DATA want = factory(3);
    c.expect(want);
    const _CONFIG_DATA back = round_trip(r);
    EXPECT_EQ(cfgtest::bytes_of(&back, 500), cfgtest::bytes_of(&want, 500));
  }
}

TEST_F(RunConversion, RecordToTablesSetsTheDerivedValues) {
  _CONFIG_DATA r = factory(3);
  r.gsen_x_threshold = 70;
  r.vid_brightness = 4;
  r.time_gmt = 9;
  r.aud_input_vol = 2;
  // With the backlight on, the conversion also issues a backlight command; that is the fifth
  // journal entry checked below.
  Cfg_V03_TuLcds_.backlight_on = 1;
  // Only commands run from this point on are recorded, so the journal holds exactly what this one
  // conversion issued.
  runner::clear_journal();
  cfgtest::Console con;
  Coversion_Config_Bin_to_Run_Table_Value(&r);
  EXPECT_EQ(Cfg_V04_DefFun_.gsen_drive_x_cnt, 268);
  EXPECT_EQ(Cfg_T04_DefFun_.gsen_drive_level, 6);
  EXPECT_EQ(Cfg_V04_DefFun_.gsen_user_x, 70);
  EXPECT_EQ(Cfg_V01_Videos_.f_brightness, '5');
  // time_gmt 9 is expected to become an offset of -14400 seconds.
  EXPECT_EQ(Cfg_V11_HmMenu_.gmt_offset_sec, -14400);
  EXPECT_EQ(Cfg_T02_Audios_.mic_vol_run, 2);
  EXPECT_EQ(Cfg_T04_DefFun_.motion_sensitivity, 6);
  EXPECT_EQ(Cfg_T01_Videos_.ratio_always_idx, 8);
  EXPECT_EQ(Cfg_V01_Videos_.size_always, 384);
  EXPECT_EQ(Cfg_T10_NextSt_.wifi_channel, 0);  // not a Wi-Fi model
  EXPECT_TRUE(con.has("[v3_config] Coversion_Config_Bin_to_Run_Table_Value \r\n"));
  const auto j = runner::journal();
  ASSERT_EQ(j.size(), 5u);  // two mic, two speaker, one backlight
  EXPECT_EQ(j[1], "amixer -q cset numid=5 4");
  EXPECT_EQ(j[4], "/system/bin/lcd_bl set 242");  // brightness 2, day
}

TEST_F(RunConversion, BackConversionTakesTheMicrophoneLevelNotTheRunningOne) {
  _CONFIG_DATA r = factory(3);
  r.aud_input_vol = 3;
  {
    cfgtest::Console quiet;
    Coversion_Config_Bin_to_Run_Table_Value(&r);
  }
  Cfg_T02_Audios_.mic_vol_run = 0;  // microphone switched off for now
  _CONFIG_DATA back = r;
  // Setting -1 first proves that the back conversion actually wrote aud_input_vol, rather than
  // leaving an old 3 in place.
  back.aud_input_vol = -1;
  cfgtest::Console quiet;
  Coversion_Run_Table_Value_to_Config_Run(&back);
  EXPECT_EQ(back.aud_input_vol, 3);
}

}  // namespace

namespace {

class AfterConversion : public RunConversion {
 protected:
  // Tests here set SdCard_In_State and v3Cfg_Run_, and the save step reads both, so they are
  // cleared before the model reset.
  void TearDown() override {
    SdCard_In_State = 0;
    v3Cfg_Run_ = cfgtest::zero_record();
    RunConversion::TearDown();
  }
};

TEST_F(AfterConversion, WifiModelGetsItsFilesAndAFreshAccessPointName) {
  _CONFIG_DATA r = factory(6);
  cfgtest::set_text(r.wifi_ssid, 16, "TavorV");
  r.vid_brightness = 2;
  r.super_night_vision = 1;
  r.Language = 4;
  // With the SD card marked present, the record is also written to /mnt/extsd/config.bin.
  SdCard_In_State = 1;
  // The running record holds the brand SSID before conversion; the save step starts from it.
  v3Cfg_Run_ = r;
  {
    cfgtest::Console quiet;
    Coversion_Config_Bin_to_Run_Table_Value(&r);
  }
  cfgtest::Console con;
  After_Coversion_save_file(&r, 500);
  EXPECT_TRUE(con.has("[v3_config] After_Coversion_save_file \r\n"));
  EXPECT_EQ(std::string(r.wifi_ssid), "TavorV-0509");
  // Unlike the round trip, this step rebuilds the checksum after renaming the access point, so the
  // saved bytes carry a valid sum.
  EXPECT_EQ(r.checksum, getCheckSum(&r));
  EXPECT_EQ(tree()->read("/data/runs/config.bin"), cfgtest::bytes_of(&r, 500));
  EXPECT_EQ(tree()->read("/mnt/extsd/config.bin"), cfgtest::bytes_of(&r, 500));
  EXPECT_EQ(tree()->read("/data/runs/zvlang.txt"), "4\n");
  EXPECT_EQ(tree()->read("/data/runs/brightness_f"), "3060\n");
  EXPECT_EQ(tree()->read("/data/runs/fps_set.txt"), "6\n");
  EXPECT_NE(tree()->read("/data/etc/hostapd.conf").find("channel=5\n"), std::string::npos);
  EXPECT_NE(tree()->read("/data/etc/wpa_supplicant.conf").find("    ssid=\"VivlLZ55\"\n"), std::string::npos);
}

TEST_F(AfterConversion, DisplayModelWithoutWifiTakesThePanelCode) {
  _CONFIG_DATA r = factory(3);
  v3Cfg_Run_ = r;
  // The panel code is read from the SD card file and written to /data/runs with the panel name
  // appended.
  tree()->write("/mnt/extsd/lcd_modelname.txt", "9");
  {
    cfgtest::Console quiet;
    Coversion_Config_Bin_to_Run_Table_Value(&r);
    After_Coversion_save_file(&r, 500);
  }
  EXPECT_EQ(tree()->read("/data/runs/lcd_modelname.txt"), "9=ili9488_ips\n");
  EXPECT_FALSE(tree()->exists("/data/etc/hostapd.conf"));
  // Without a Wi-Fi rename this model saves no config.bin to /data/runs, and writes no hostapd or
  // fps file.
  EXPECT_FALSE(tree()->exists("/data/runs/config.bin"));
  EXPECT_FALSE(tree()->exists("/data/runs/fps_set.txt"));
}

// The record reaches pkt_cfg only when the save step renamed the access point: a Wi-Fi model with
// the brand SSID. An own SSID or a model without Wi-Fi leaves the area untouched.
TEST_F(AfterConversion, PublishesARecordThatGotANewAccessPointName) {
  struct Case {
    const char* what;
    int model;
    const char* ssid;
    bool published;
  } cases[] = {
      {"Wi-Fi model, brand name", 6, "TavorV", true},
      {"Wi-Fi model, own name", 6, "MyCar", false},
      {"model without Wi-Fi", 3, "TavorV", false},
  };
  for (const Case& c : cases) {
    _CONFIG_DATA r = factory(c.model);
    cfgtest::set_text(r.wifi_ssid, 16, c.ssid);
    r.Language = 4;
    SdCard_In_State = 1;
    v3Cfg_Run_ = r;
    // The area is zeroed first so that any write by the save step shows up, both in the published
    // case and in the untouched case.
    memset(Shm_addr_pkt_cfg, 0, kShmPktCfgSize);
    {
      cfgtest::Console quiet;
      Coversion_Config_Bin_to_Run_Table_Value(&r);
      After_Coversion_save_file(&r, 500);
    }
    if (c.published) {
      EXPECT_EQ(cfgtest::bytes_of(Shm_addr_pkt_cfg, 500), cfgtest::bytes_of(&r, 500)) << c.what;
      EXPECT_EQ(r.checksum, getCheckSum(&r)) << c.what;
      // The converted tables went out with it.
      EXPECT_EQ(word_at(Shm_addr_pkt_cfg, 500 + 60 + 12), 4) << c.what;           // T02 Language
      EXPECT_EQ(word_at(Shm_addr_pkt_cfg, 876 + 80), Cfg_V01_Videos_.fps_set) << c.what;  // V01 fps_set
      // A nonzero fps_set keeps the comparison above from passing just because both sides are
      // zero.
      EXPECT_NE(Cfg_V01_Videos_.fps_set, 0) << c.what;
    } else {
      for (int off = 0; off < kShmPktCfgSize; ++off)
        ASSERT_EQ(Shm_addr_pkt_cfg[off], 0) << c.what << " byte " << off;
    }
  }
}

}  // namespace
