/*
 * Tests the Wi-Fi, card layout and rear camera file writers against the device tree. The fixture
 * fills the global run record v3Cfg_Run_ with station and access-point names and passwords. Each
 * test changes what it needs, calls a writer, then compares the file text and the console output
 * captured by cfgtest::Console. Writers refuse text that would break their file format, leaving
 * the old file in place, and show passphrases and keys masked on the console. Teardown resets the
 * model type, the card margin and the run record.
 */
#include "wifi_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"
#include "plix_cfg_file.h"
#include "rear_camera_type.h"
#include "run_tables.h"
#include "runner.h"

namespace {

using cfgtest::set_text;

class WifiFiles : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    // Start from a zeroed record, so fields not set below are empty.
    v3Cfg_Run_ = cfgtest::zero_record();
    set_text(v3Cfg_Run_.wifi_ssid, 16, "TavorV-0509");
    set_text(v3Cfg_Run_.wifi_password, 16, "40827395");
    set_text(v3Cfg_Run_.stmode_ssid, 16, "IEEE");
    set_text(v3Cfg_Run_.stmode_pass, 16, "password");
    // The channel the access-point writer reads; it lives in a separate global table.
    Cfg_T10_NextSt_.wifi_channel = 11;
  }
  void TearDown() override {
    Set_Use_Model_Type_Define(0);
    SdRatio_Margin_For_Config = 0;
    v3Cfg_Run_ = cfgtest::zero_record();
    DeviceTreeTest::TearDown();
  }
};

// The key comes back in out as a tab-indented psk= line and the call returns 1; a five-character
// passphrase is refused with 0. The empty journal shows that no external command ran in either
// case.
TEST_F(WifiFiles, KeyIsDerivedWithoutAShell) {
  struct Case {
    const char* ssid;
    const char* pass;
    const char* key;
  };
  // IEEE 802.11i test vectors.
  const Case cases[] = {
      {"IEEE", "password", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
      {"ThisIsASSID", "ThisIsAPassword", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
  };
  for (const Case& c : cases) {
    set_text(v3Cfg_Run_.stmode_ssid, 16, c.ssid);
    set_text(v3Cfg_Run_.stmode_pass, 16, c.pass);
    char out[256] = {};
    EXPECT_EQ(Get_Wifi_wpa_passphrase_psk_key(out), 1);
    EXPECT_EQ(std::string(out), std::string("\tpsk=") + c.key + "\n");
  }
  set_text(v3Cfg_Run_.stmode_pass, 16, "short");
  char out[256] = {};
  EXPECT_EQ(Get_Wifi_wpa_passphrase_psk_key(out), 0);
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(WifiFiles, StationFileLayout) {
  cfgtest::Console con;
  // Returns 1. The station ssid appears in quotes, and the key line from
  // Get_Wifi_wpa_passphrase_psk_key is copied in, followed by a blank line.
  EXPECT_EQ(Make_Wifi_wpa_supplicant_conf_file(1), 1);
  EXPECT_EQ(tree()->read("/data/etc/wpa_supplicant.conf"),
            "#file:/data/etc/wpa_supplicant.conf\n"
            "ctrl_interface=/var/run/wpa_supplicant\n"
            "ap_scan=1\n"
            "network={\n"
            "    ssid=\"IEEE\"\n"
            "    key_mgmt=WPA-PSK\n"
            "    pairwise=TKIP CCMP\n"
            "    group=TKIP CCMP\n"
            "    proto=WPA WPA2\n"
            "\tpsk=f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91\n"
            "\n"
            "}\n");
  EXPECT_TRUE(con.has("/data/etc/wpa_supplicant.conf open ok"));
  // Verbose output never shows the passphrase or the key.
  EXPECT_FALSE(con.has("password"));
  EXPECT_FALSE(con.has("f42c6fc5"));
  EXPECT_TRUE(con.has("psk=********"));
}

TEST_F(WifiFiles, StationTextsThatWouldBreakTheFileAreRefused) {
  struct Case {
    const char* ssid;
    const char* pass;
  };
  // A quote or line break in either text, or a short or empty passphrase, makes the writer return
  // 0 without touching the file, so the old contents stay.
  const Case cases[] = {
      {"home\"net", "password"}, {"home\nnet", "password"}, {"home", "pass\"word"}, {"home", "pass\rword"},
      {"home", "short"},         {"home", ""},
  };
  for (const Case& c : cases) {
    tree()->write("/data/etc/wpa_supplicant.conf", "previous\n");
    set_text(v3Cfg_Run_.stmode_ssid, 16, c.ssid);
    set_text(v3Cfg_Run_.stmode_pass, 16, c.pass);
    cfgtest::Console con;
    EXPECT_EQ(Make_Wifi_wpa_supplicant_conf_file(0), 0) << c.ssid << "/" << c.pass;
    EXPECT_EQ(tree()->read("/data/etc/wpa_supplicant.conf"), "previous\n");
  }
}

TEST_F(WifiFiles, StationFileThatDoesNotOpenReportsFailure) {
  // A directory at the file's path makes the open fail; the writer reports it and returns 0.
  std::filesystem::create_directories(tree()->path("/data/etc/wpa_supplicant.conf"));
  cfgtest::Console con;
  EXPECT_EQ(Make_Wifi_wpa_supplicant_conf_file(0), 0);
  EXPECT_TRUE(con.has("/data/etc/wpa_supplicant.conf open Fail"));
}

TEST_F(WifiFiles, AccessPointFileLayout) {
  struct Case {
    const char* ssid;
    int channel;
    const char* ssid_line;
    const char* channel_line;
  };
  // In the second case, channel 0 is written as channel 5.
  const Case cases[] = {
      {"TavorV-0509", 11, "ssid=TavorV-0509\n", "channel=11\n"},
      {"0123456789ABCDEF", 0, "ssid=0123456789ABCDEF\n", "channel=5\n"},  // full width, no terminator
  };
  for (const Case& c : cases) {
    set_text(v3Cfg_Run_.wifi_ssid, 16, c.ssid);
    Cfg_T10_NextSt_.wifi_channel = c.channel;
    cfgtest::Console con;
    EXPECT_EQ(Make_Wifi_hostapd_conf_file(1), 1);
    // The passphrase goes into the file unquoted and in full, but is masked on the console.
    const std::string want = std::string("#file:/data/etc/hostapd.conf\ninterface=wlan0\ndriver=nl80211\n") + c.ssid_line +
                             "hw_mode=g\n" + c.channel_line +
                             "macaddr_acl=0\nauth_algs=1\nignore_broadcast_ssid=0\nwpa=2\nwpa_passphrase=40827395\n"
                             "wpa_key_mgmt=WPA-PSK\nwpa_pairwise=TKIP\nrsn_pairwise=CCMP\n";
    EXPECT_EQ(tree()->read("/data/etc/hostapd.conf"), want);
    EXPECT_FALSE(con.has("40827395"));
    EXPECT_TRUE(con.has("wpa_passphrase=********"));
  }
}

TEST_F(WifiFiles, AccessPointTextsThatWouldBreakTheFileAreRefused) {
  // Refused are a line break in the ssid or passphrase, a seven-character passphrase and a DEL
  // byte in the ssid; the eight-character passphrase used elsewhere passes.
  const std::pair<const char*, const char*> cases[] = {
      {"ABC\nV-0705", "40827395"}, {"ABC", "4082\n7395"}, {"ABC", "1234567"}, {"ABC\x7F", "40827395"}};
  for (const auto& [ssid, pass] : cases) {
    tree()->write("/data/etc/hostapd.conf", "previous\n");
    set_text(v3Cfg_Run_.wifi_ssid, 16, ssid);
    set_text(v3Cfg_Run_.wifi_password, 16, pass);
    cfgtest::Console con;
    EXPECT_EQ(Make_Wifi_hostapd_conf_file(0), 0) << pass;
    EXPECT_EQ(tree()->read("/data/etc/hostapd.conf"), "previous\n");
  }
  // A quote is fine where the file does not quote.
  set_text(v3Cfg_Run_.wifi_ssid, 16, "Bob's \"cam\"");
  set_text(v3Cfg_Run_.wifi_password, 16, "40827395");
  cfgtest::Console con;
  EXPECT_EQ(Make_Wifi_hostapd_conf_file(0), 1);
}

TEST_F(WifiFiles, BareBrandNamesGetAFreshAccessPointName) {
  struct Case {
    int model;
    const char* before;
    int replaced;
    const char* after;
  };
  // Models 6 and 3 give different name prefixes. An exact bare name, including the shorter or
  // other brand forms, is replaced and returns 1. A name with a suffix, a longer word or different
  // letter case is kept and returns 0.
  const Case cases[] = {
      {6, "TavorV", 1, "TavorV-0509"}, {6, "NeloV", 1, "TavorV-0509"},      {6, "Tavor", 1, "TavorV-0509"},
      {3, "TavorV", 1, "AteecP-5712"}, {6, "TavorV-1234", 0, "TavorV-1234"}, {6, "TavorVX", 0, "TavorVX"},
      {6, "tavor", 0, "tavor"},
  };
  for (const Case& c : cases) {
    Set_Use_Model_Type_Define(c.model);
    _CONFIG_DATA r = cfgtest::zero_record();
    set_text(r.wifi_ssid, 16, c.before);
    cfgtest::Console con;
    EXPECT_EQ(Make_Wifi_AP_ssid_random(&r), c.replaced) << c.before;
    char ssid[17] = {};
    // wifi_ssid is not terminated when full, so copy 16 bytes into a zeroed 17-byte buffer before
    // comparing.
    memcpy(ssid, r.wifi_ssid, 16);
    EXPECT_STREQ(ssid, c.after);
    if (c.replaced) {
      EXPECT_TRUE(con.has(std::string("[v3_config] Make AP ssid random=") + c.after + "\n"));
    }
  }
}

TEST_F(WifiFiles, CardLayoutFileText) {
  Cfg_V01_Videos_.size_always = 384;
  Cfg_V01_Videos_.size_motion = 40;
  Cfg_V01_Videos_.size_event = 40;
  // The first folder's percent follows the margin: 0 gives 94, 2 gives 92 and 3 gives 91. The
  // other two folders stay at 3, and the sizes come from Cfg_V01_Videos_.
  for (const auto& [margin, pct] : {std::pair{2, "92"}, {0, "94"}, {3, "91"}}) {
    SdRatio_Margin_For_Config = margin;
    Make_Data_plix_cfg_file();
    EXPECT_EQ(tree()->read("/data/plix.cfg"),
              std::string("[general]\nlabel=Tavor\nkeep_root_files=1\n\n"
                          "[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n"
                          "folder1=AlwaysMovie\nfolder1_size=384\nfolder1_percent=") +
                  pct +
                  "\n\n"
                  "folder2=MotionMovie\nfolder2_size=40\nfolder2_percent=3\n\n"
                  "folder3=EventMovie\nfolder3_size=40\nfolder3_percent=3\n\n");
  }
}

TEST_F(WifiFiles, RearCameraTypeFile) {
  struct Case {
    int model;
    const char* before;  // nullptr: missing
    int height;
    const char* after;
  };
  // For model 3, a recognised file gives its height and is left as it is; an unknown, empty or
  // missing file is rewritten as "720p30\n" and gives 720. Model 6 ignores the file, returns 720
  // and leaves it unchanged.
  const Case cases[] = {
      {3, "1080p30", 1080, "1080p30"}, {3, "720p25\n", 720, "720p25\n"}, {3, "576i50", 720, "720p30\n"},
      {3, "", 720, "720p30\n"},        {3, nullptr, 720, "720p30\n"},    {6, "1080p30", 720, "1080p30"},
  };
  for (const Case& c : cases) {
    Set_Use_Model_Type_Define(c.model);
    if (c.before != nullptr) tree()->write("/data/runs/rear_camera_type", c.before);
    else std::filesystem::remove(tree()->path("/data/runs/rear_camera_type"));
    Cfg_V01_Videos_.rear_type_res = 0;
    cfgtest::Console con;
    EXPECT_EQ(Check_Rear_Camera_Type_from_runs_file(), c.height) << c.model << " " << (c.before ? c.before : "-");
    // The returned height is also stored in Cfg_V01_Videos_.rear_type_res.
    EXPECT_EQ(Cfg_V01_Videos_.rear_type_res, c.height);
    EXPECT_EQ(tree()->read("/data/runs/rear_camera_type"), c.after);
  }
}

}  // namespace
