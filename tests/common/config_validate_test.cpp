/*
 * Checks isValid_config_data. It repairs out-of-range fields with defaults, logs one err=id line
 * per repair, returns the repair count and rewrites the checksum. Each case starts from the
 * factory record for a chosen Cfg_Model_Number, breaks one or more fields and compares the return
 * value, the field values, the checksum and the log. Further tests cover the order of repair lines
 * and a null record.
 */
#include "config_validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"

namespace {

class Validation : public testsupport::DeviceTreeTest {
 protected:
  // Factory defaults and some ranges depend on Cfg_Model_Number, so each test's model is reset
  // after it.
  void TearDown() override {
    Cfg_Model_Number = 0;
    DeviceTreeTest::TearDown();
  }
  // The quiet Console keeps the loader's log out of the cases' captured text.
  _CONFIG_DATA factory(int model) {
    Cfg_Model_Number = model;
    _CONFIG_DATA r;
    cfgtest::Console quiet;
    Load_Factory_Reset_Config__V3_Model(&r);
    return r;
  }
};

// count is both the expected return value and the number of err=id lines; check confirms the
// repaired or kept values.
struct FieldCase {
  const char* what;
  int model;
  std::function<void(_CONFIG_DATA&)> set;
  int count;
  std::function<bool(const _CONFIG_DATA&)> check;
  const char* log;  // expected repair line, or nullptr for none
};

TEST_F(Validation, FieldsOutsideTheirRangeAreReplacedLoggedAndCounted) {
  // Values sit just inside and just outside ranges. parking_off_volt keeps 0, 1 and 10000 to
  // 12400, but 2, 9999 and 12401 become 12100. Language 20 passes, while 21 becomes 0 on model 3
  // and 1 on model 2. On models 2 and 7, fps_set 0 becomes 60 with count 0 and no log line.
  const FieldCase cases[] = {
      {"bitrate -1", 3, [](auto& r) { r.vid_enc_bitrate = -1; }, 1, [](auto& r) { return r.vid_enc_bitrate == 1; },
       "err=id_01_01\r"},
      {"bitrate 2 edge", 3, [](auto& r) { r.vid_enc_bitrate = 2; }, 0, [](auto& r) { return r.vid_enc_bitrate == 2; },
       nullptr},
      {"rear res 3", 3, [](auto& r) { r.rear_cam_res = 3; }, 1, [](auto& r) { return r.rear_cam_res == 0; },
       "err=id_01_08\r"},
      {"gsen x 256", 3, [](auto& r) { r.gsen_x_threshold = 256; }, 1,
       [](auto& r) { return r.gsen_x_threshold == 55; }, "err=id_02_02\r"},
      {"gsen y -5", 3, [](auto& r) { r.gsen_y_threshold = -5; }, 1, [](auto& r) { return r.gsen_y_threshold == 70; },
       "err=id_02_03\r"},
      {"park z 300", 3, [](auto& r) { r.parkmode_z_threshold = 300; }, 1,
       [](auto& r) { return r.parkmode_z_threshold == 15; }, "err=id_02_07\r"},
      {"cable 0", 3, [](auto& r) { r.CableVoltCorr = 0; }, 1, [](auto& r) { return r.CableVoltCorr == 4; },
       "err=id_03_04\r"},
      {"volt 1", 3, [](auto& r) { r.parking_off_volt = 1; }, 0, [](auto& r) { return r.parking_off_volt == 1; },
       nullptr},
      {"volt 0", 3, [](auto& r) { r.parking_off_volt = 0; }, 0, [](auto& r) { return r.parking_off_volt == 0; },
       nullptr},
      {"volt 10000", 3, [](auto& r) { r.parking_off_volt = 10000; }, 0,
       [](auto& r) { return r.parking_off_volt == 10000; }, nullptr},
      {"volt 12400", 3, [](auto& r) { r.parking_off_volt = 12400; }, 0,
       [](auto& r) { return r.parking_off_volt == 12400; }, nullptr},
      {"volt 2", 3, [](auto& r) { r.parking_off_volt = 2; }, 1, [](auto& r) { return r.parking_off_volt == 12100; },
       "err=id_03_05\r"},
      {"volt 9999", 3, [](auto& r) { r.parking_off_volt = 9999; }, 1,
       [](auto& r) { return r.parking_off_volt == 12100; }, "err=id_03_05\r"},
      {"volt 12401", 3, [](auto& r) { r.parking_off_volt = 12401; }, 1,
       [](auto& r) { return r.parking_off_volt == 12100; }, "err=id_03_05\r"},
      {"ir led 2", 3, [](auto& r) { r.ir_led_R = 2; }, 1, [](auto& r) { return r.ir_led_R == 1; }, "err=id_03_09\r"},
      {"save duration 21", 3, [](auto& r) { r.SaveDuration = 21; }, 1, [](auto& r) { return r.SaveDuration == 20; },
       "err=id_04_04\r"},
      {"ratio 101", 3, [](auto& r) { r.sd_mem_always_ratio = 101; }, 1,
       [](auto& r) { return r.sd_mem_always_ratio == 80; }, "err=id_05_01\r"},
      {"fps 61", 3, [](auto& r) { r.fps_set = 61; }, 1, [](auto& r) { return r.fps_set == 0; }, "err=id_05_06\r"},
      {"channel 16", 3, [](auto& r) { r.wifi_channel = 16; }, 1, [](auto& r) { return r.wifi_channel == 5; },
       "err=id_06_02\r"},
      {"mic 4", 3, [](auto& r) { r.aud_input_vol = 4; }, 1, [](auto& r) { return r.aud_input_vol == 3; },
       "err=id_10_01\r"},
      {"language 21 on model 3", 3, [](auto& r) { r.Language = 21; }, 1, [](auto& r) { return r.Language == 0; },
       "err=id_10_03\r"},
      {"language 21 on model 2", 2, [](auto& r) { r.Language = 21; }, 1, [](auto& r) { return r.Language == 1; },
       "err=id_10_03\r"},
      {"language 20 edge", 2, [](auto& r) { r.Language = 20; }, 0, [](auto& r) { return r.Language == 20; }, nullptr},
      {"lcd brightness 3", 3, [](auto& r) { r.lcd_brightness = 3; }, 1, [](auto& r) { return r.lcd_brightness == 1; },
       "err=id_11_02\r"},
      {"osd option 5", 3, [](auto& r) { r.osd_option = 5; }, 1, [](auto& r) { return r.osd_option == 1; },
       "err=id_11_07\r"},
      {"lcd swap 8", 3, [](auto& r) { r.lcd_swap = 8; }, 1, [](auto& r) { return r.lcd_swap == 0; }, "err=id_11_10\r"},
      {"rec_use 5, bitrates 0", 3,
       [](auto& r) {
         // An out-of-range use flag with both bitrates 0 repairs all three fields (use 0, front
         // 7168, rear 5120), giving count 3.
         r.rec_use_bitrate = 5;
         r.rec_f_bitrate = 0;
         r.rec_r_bitrate = 0;
       },
       3, [](auto& r) { return r.rec_use_bitrate == 0 && r.rec_f_bitrate == 7168 && r.rec_r_bitrate == 5120; },
       "err=id_12_03\r"},
      {"own bitrate 16384", 3,
       [](auto& r) {
         // With use flag 1, front 16384 becomes 1024 and rear 1024 passes, one repair; with the
         // factory use flag, 16384 is kept but a rear 4095 becomes 5120.
         r.rec_use_bitrate = 1;
         r.rec_f_bitrate = 16384;
         r.rec_r_bitrate = 1024;
       },
       1, [](auto& r) { return r.rec_f_bitrate == 1024 && r.rec_r_bitrate == 1024; }, "err=id_12_02\r"},
      {"default bitrate 16384", 3, [](auto& r) { r.rec_f_bitrate = 16384; }, 0,
       [](auto& r) { return r.rec_f_bitrate == 16384; }, nullptr},
      {"default bitrate 4095", 3, [](auto& r) { r.rec_r_bitrate = 4095; }, 1,
       [](auto& r) { return r.rec_r_bitrate == 5120; }, "err=id_12_03\r"},
      {"adas fps 2", 3, [](auto& r) { r.adas_f_fps = 2; }, 1, [](auto& r) { return r.adas_f_fps == 15; },
       "err=id_12_12\r"},
      {"adas slow fps 8", 3, [](auto& r) { r.adas_s_fps = 8; }, 1, [](auto& r) { return r.adas_s_fps == 2; },
       "err=id_12_13\r"},
      {"header period 601", 3, [](auto& r) { r.header_period = 601; }, 1,
       [](auto& r) { return r.header_period == 2; }, "err=id_12_08\r"},
      {"adas mode 3", 6, [](auto& r) { r.adas_f_mode = 3; }, 1, [](auto& r) { return r.adas_f_mode == 0; },
       "err=id_12_11\r"},
      {"model 2 fps 0", 2, [](auto& r) { r.fps_set = 0; }, 0, [](auto& r) { return r.fps_set == 60; }, nullptr},
      {"model 7 fps 0", 7, [](auto& r) { r.fps_set = 0; }, 0, [](auto& r) { return r.fps_set == 60; }, nullptr},
      {"model 3 fps 0", 3, [](auto& r) { r.fps_set = 0; }, 0, [](auto& r) { return r.fps_set == 0; }, nullptr},
      {"model 5 lcd swap 3", 5, [](auto& r) { r.lcd_swap = 3; }, 1, [](auto& r) { return r.lcd_swap == 4; },
       "err=id_11_10\r"},
      {"unchecked texts and reserved", 3,
       [](auto& r) {
         // Text bytes, a negative free size and reserved bytes are not range-checked, so none is
         // changed or counted.
         memset(r.model_name, 0x7F, 12);
         r.format_free_size = -9;
         r.t05_reserved[0] = -1;
         r.free_tail[3] = 9;
       },
       0, [](auto& r) { return r.format_free_size == -9 && r.t05_reserved[0] == -1; }, nullptr},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    _CONFIG_DATA r = factory(c.model);
    c.set(r);
    // Zeroing the checksum first shows that validation writes it even when nothing is repaired.
    r.checksum = 0;
    cfgtest::Console con;
    EXPECT_EQ(isValid_config_data(&r), c.count);
    EXPECT_TRUE(c.check(r));
    EXPECT_EQ(r.checksum, getCheckSum(&r));
    EXPECT_EQ(con.count("err=id_"), c.count);
    if (c.log != nullptr) {
      EXPECT_TRUE(con.has(std::string("08:05:09.042... ") + c.log)) << con.text();
    }
    EXPECT_TRUE(con.has("[v3_config] isValid_config_data \r\n"));
  }
}

TEST_F(Validation, RepairsAreLoggedInOffsetOrder) {
  _CONFIG_DATA r = factory(3);
  // Fields are broken out of offset order, yet the ids must appear as 01_03, 07_02, 11_10.
  r.lcd_swap = 9;
  r.vid_brightness = 6;
  r.wifi_off_time = 31;
  cfgtest::Console con;
  EXPECT_EQ(isValid_config_data(&r), 3);
  const std::string out = con.text();
  const size_t a = out.find("err=id_01_03"), b = out.find("err=id_07_02"), c = out.find("err=id_11_10");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(Validation, NullRecordIsReportedOnTheErrorStream) {
  ::testing::internal::CaptureStderr();
  // A null record returns 0 and names the module and function on stderr.
  EXPECT_EQ(Check_Valild_Config__V3_Model_Default(nullptr), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error  (v3_config|Check_Valild_Config__V3_Model_Default|"), std::string::npos) << err;
  EXPECT_NE(err.find("argument null\n"), std::string::npos);
}

}  // namespace
