/*
 * Checks the factory-reset record that Load_Factory_Reset_Config__V3_Model builds for each model
 * number. A helper rebuilds the shared defaults field by field, each case applies its model's
 * differences and then the checksum, and the loader's 500 bytes must match exactly. Further cases
 * cover the plate and SSID chosen from the sub-model number and free sub-model name, the routine
 * that renames a record and re-checksums it, and a null record. The last case requires every model
 * and sub-model record to pass isValid_config_data without being changed.
 */
#include "config_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_test_support.h"
#include "config_validate.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_files.h"
#include "model_table.h"

namespace {

using cfgtest::set_text;

// The common defaults as listed for the product, built field by field.
_CONFIG_DATA common_defaults(const char* name, unsigned fw, int month, int day, const char* ssid) {
  // Starting from all zeros means every field not listed below must also be zero in the loader's
  // record.
  _CONFIG_DATA r = cfgtest::zero_record();
  // Packs ten times the firmware number into the upper half and the day and month into the low
  // bytes. Firmware 189, month 3 and day 7 give (1890 << 16) | 0x0703.
  r.cfg_ver = (fw * 10u) << 16 | static_cast<unsigned>(day) << 8 | static_cast<unsigned>(month);
  set_text(r.model_name, 12, name);
  r.vid_enc_bitrate = 2;
  r.vid_brightness = 2;
  r.vid_brightness_R = 2;
  r.rear_cam_res = 1;
  r.g_sensor_enable = 1;
  r.gsen_x_threshold = 50;
  r.gsen_y_threshold = 45;
  r.gsen_z_threshold = 45;
  r.parkmode_x_threshold = 8;
  r.parkmode_y_threshold = 8;
  r.parkmode_z_threshold = 8;
  r.always_mode_timeout = 30;
  r.CableVoltCorr = 4;
  r.parking_off_volt = 12100;
  set_text(r.plate8, 8, "Tavor");
  r.osd_speed_flag = 1;
  r.SaveDuration = 1;
  r.time_gmt = 28;
  r.ongps_flag = 1;
  r.sd_mem_always_ratio = 94;
  r.sd_mem_event_ratio = 3;
  r.sd_mem_motion_ratio = 3;
  r.format_free_size = 12;
  r.fps_set = 30;
  set_text(r.wifi_ssid, 16, ssid);
  set_text(r.wifi_password, 16, "40827395");
  r.wifi_off_time = 3;
  set_text(r.stmode_ssid, 16, "VivlLZ55");
  set_text(r.stmode_pass, 16, "hurlbe72");
  r.motionCValue_1080P = 3;
  r.motionCValue_720P = 3;
  r.motionBlock = 96;
  r.rear_motionBlock = 96;
  r.ADAS_FCMD_Enable = 1;
  r.ADAS_FCMD_Sens = 1;
  r.vibrator = 2;
  r.aud_output_vol = 2;
  r.Language = 1;
  r.alarm_ontime_flag = 1;
  r.lcd_autopoweroff = 2;
  r.lcd_brightness = 2;
  r.lcd_screensaver = 1;
  r.lcd_pip_mode = 1;
  r.lcd_nightmode = 1;
  r.disp_segment_mode = 1;
  r.safe_temp_mode_on = 1;
  r.rec_f_bitrate = 7168;
  r.rec_r_bitrate = 5120;
  r.g_table_drive = 2;
  r.g_table_park = 2;
  r.header_period = 2;
  r.adas_f_fps = 15;
  r.adas_s_fps = 2;
  return r;
}

class FactoryDefaults : public testsupport::DeviceTreeTest {
 protected:
  void TearDown() override {
    Cfg_Model_Number = 0;
    Sub_Model_Number = 0;
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    DeviceTreeTest::TearDown();
  }
  _CONFIG_DATA build(int model, int sub = 0) {
    Cfg_Model_Number = model;
    Sub_Model_Number = sub;
    _CONFIG_DATA r;
    // Pre-filling with 0xA5 means a byte the loader skips breaks the golden comparison instead of
    // matching a zero by chance.
    memset(&r, 0xA5, sizeof r);
    cfgtest::Console con;
    // The loader returns the model number it built the record for.
    EXPECT_EQ(Load_Factory_Reset_Config__V3_Model(&r), model);
    EXPECT_TRUE(con.has("[v3_config] Load_Factory_Reset_Config__V3_Model \r\n"));
    return r;
  }
};

// Clock of the fixture: 2024-03-07 08:05:09.
TEST_F(FactoryDefaults, GoldenRecordOfEveryModel) {
  struct Case {
    int model;
    const char* name;
    unsigned fw;
    const char* ssid;
    void (*changes)(_CONFIG_DATA&);
  };
  // Each lambda lists only where a model differs from the common defaults. Models 0, 1 and 12 end
  // with equal records, because model 1 only sets Language to its default of 1.
  const Case cases[] = {
      {0, "K410", 189, "TavorV-0509", [](_CONFIG_DATA&) {}},
      {1, "K410", 189, "TavorV-0509", [](_CONFIG_DATA& r) { r.Language = 1; }},
      {2, "KT410", 189, "TavorV-0509",
       [](_CONFIG_DATA& r) {
         r.format_free_size = 7;
         r.fps_set = 60;
         r.rear_cam_res = 0;
         r.front_1ch_only = 1;
       }},
      {3, "KR220", 189, "AteecP-5712", [](_CONFIG_DATA& r) { r.Language = 0; }},
      {4, "KR220X3", 189, "AteecP-5712", [](_CONFIG_DATA& r) { r.Language = 0; }},
      {5, "K600", 117, "TavorV-0509",
       [](_CONFIG_DATA& r) {
         r.Language = 0;
         r.lcd_swap = 4;
       }},
      {6, "EK9900", 116, "TavorV-0509",
       [](_CONFIG_DATA& r) {
         r.fps_set = 60;
         r.adas_f_mode = 1;
       }},
      {7, "TW-9900K", 116, "TavorV-0509",
       [](_CONFIG_DATA& r) {
         r.fps_set = 60;
         r.adas_f_mode = 1;
       }},
      {8, "Y8EVB", 6, "TavorV-0509", [](_CONFIG_DATA& r) { r.adas_f_mode = 1; }},
      {9, "K330", 12, "AteecP-5712", [](_CONFIG_DATA& r) { r.Language = 0; }},
      {10, "K330T", 12, "AteecP-5712", [](_CONFIG_DATA& r) { r.Language = 0; }},
      {11, "K330B", 20, "AteecP-5712", [](_CONFIG_DATA& r) { r.Language = 0; }},
      {12, "K410", 189, "TavorV-0509", [](_CONFIG_DATA&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    _CONFIG_DATA want = common_defaults(c.name, c.fw, 3, 7, c.ssid);
    c.changes(want);
    // The checksum is computed after the model's changes so it matches the final bytes.
    want.checksum = getCheckSum(&want);
    const _CONFIG_DATA got = build(c.model);
    EXPECT_EQ(cfgtest::bytes_of(&got, 500), cfgtest::bytes_of(&want, 500));
  }
}

TEST_F(FactoryDefaults, SubModelNamesOfTheFirstTwoModels) {
  struct Case {
    int model, sub;
    const char* free_name;
    const char* plate;
    const char* ssid;
  };
  // Only models 1 and 2 look at the sub-model. Sub 3 and sub 4 pick fixed plate and SSID texts.
  // Sub 1 builds the SSID from the free name cut to ten characters plus "-0509". Sub 2 keeps the
  // defaults, and so does model 5 with sub 4.
  const Case cases[] = {
      {1, 3, "", "MURVEN", "MURVEN_W6_0509"},
      {1, 4, "", "MURVEN", "MURVEN_T3X_0509"},
      {2, 4, "", "MURVEN", "MURVEN_T3X_0509"},
      {1, 1, "Abc", "Tavor", "Abc-0509"},
      {1, 1, "ABCDEFGHIJK", "Tavor", "ABCDEFGHIJ-0509"},
      {1, 2, "", "Tavor", "TavorV-0509"},
      {5, 4, "", "Tavor", "TavorV-0509"},  // other models ignore the sub-model
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid);
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    memcpy(Sub_ModelName_Char, c.free_name, strlen(c.free_name));
    const _CONFIG_DATA r = build(c.model, c.sub);
    char plate[9] = {}, ssid[17] = {}, pass[17] = {};
    memcpy(plate, r.plate8, 8);
    memcpy(ssid, r.wifi_ssid, 16);
    memcpy(pass, r.wifi_password, 16);
    EXPECT_STREQ(plate, c.plate);
    EXPECT_STREQ(ssid, c.ssid);
    // The password is Factory_AP_Passphrase in every case, whatever the sub-model.
    EXPECT_STREQ(pass, Factory_AP_Passphrase);
    // zero-filled behind the texts
    for (size_t i = strlen(plate); i < 8; ++i) EXPECT_EQ(r.plate8[i], 0);
    for (size_t i = strlen(ssid); i < 16; ++i) EXPECT_EQ(r.wifi_ssid[i], 0);
  }
}

TEST_F(FactoryDefaults, InitialiserAllRenamesAndStoresTheChecksum) {
  Cfg_Model_Number = 2;
  _CONFIG_DATA r = build(2, 0);
  // The sub-model is changed only after the record is built, so the new SSID can only come from
  // Factory_Init__Plate_SSID__All.
  Sub_Model_Number = 3;
  cfgtest::Console con;
  const uint32_t sum = Factory_Init__Plate_SSID__All(&r);
  EXPECT_TRUE(con.has("[v3_config] Factory_Init__Plate_SSID__All \r\n"));
  EXPECT_EQ(std::string(r.wifi_ssid, 14), "MURVEN_W6_0509");
  // The routine returns the same checksum it stores in the record.
  EXPECT_EQ(sum, getCheckSum(&r));
  EXPECT_EQ(r.checksum, sum);
}

TEST_F(FactoryDefaults, NullRecordIsLeftAlone) { EXPECT_EQ(Load_Factory_Reset_Config__V3_Model_Default(nullptr), 0); }

TEST_F(FactoryDefaults, EveryFactoryRecordPassesValidationUnchanged) {
  // Covers models 0 to 12 with sub-models 0, 1, 3 and 4 and a free name. Validation must return 0,
  // change no byte and log no err= line.
  for (int model = 0; model <= 12; ++model) {
    for (int sub : {0, 1, 3, 4}) {
      strcpy(Sub_ModelName_Char, "Fleet");
      const _CONFIG_DATA r = build(model, sub);
      _CONFIG_DATA v = r;
      cfgtest::Console con;
      EXPECT_EQ(isValid_config_data(&v), 0) << model << "/" << sub;
      EXPECT_EQ(cfgtest::bytes_of(&v, 500), cfgtest::bytes_of(&r, 500)) << model << "/" << sub;
      EXPECT_FALSE(con.has("err=")) << con.text();
    }
  }
}

}  // namespace
