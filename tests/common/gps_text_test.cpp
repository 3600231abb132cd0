/*
 * Checks the text built from one GPS packet: the video frame info string, the one-line debug
 * record, the two lines printed to stdout, the buffer limits of the builders and the counter that
 * paces record prints. filled sets every field so whole golden strings can be compared, and the
 * print tests capture stdout to read what was written.
 */
#include "gps_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "device_tree.h"
#include "util_files.h"

namespace {

// Zeroes the packet first so every field not set below, such as udrExist, is 0; the GLONASS list
// has six values and the other four of its ten copied bytes are zero.
Gps_PsData filled() {
  Gps_PsData g;
  memset(&g, 0, sizeof g);
  g.status = 'A';
  g.latHemi = 'N';
  g.lonHemi = 'E';
  g.utcTime = 80509;
  g.utcDate = 70324;
  g.latitude = 3731.5432f;
  g.longitude = 12658.1234f;
  g.speedKmh = 63.5f;
  g.course = 181.25f;
  g.hdop = 0.9f;
  g.altitude = 42.5f;
  g.satUsed = 9;
  g.speedUnit = 0;
  g.dispSpeed = 63.5f;
  g.mileage = 123456;
  g.vcarMv = 12345;
  g.vcapMv = 5012;
  g.vcarVolt = 12.3f;
  g.voltCorrMv = 150;
  g.pmicTemp10 = 452;
  g.gsenTemp10 = 387;
  g.pmicMode = 0x5A;
  g.pmicModeOk = 1;
  g.pmicTempState = 1;
  g.gsenTempOk = 1;
  g.pmicTempC = 45.2f;
  g.gsenTempC = 38.7f;
  g.accelX = -12;
  g.accelY = 5;
  g.accelZ = 1024;
  g.gpsInView = 11;
  const uint8_t gps_snr[10] = {45, 44, 40, 38, 35, 30, 28, 25, 20, 15};
  memcpy(g.gpsSnr, gps_snr, 10);
  g.gpsUsed = 8;
  g.glnInView = 6;
  const uint8_t gln_snr[10] = {41, 39, 33, 30, 22, 18};
  memcpy(g.glnSnr, gln_snr, 10);
  g.glnUsed = 4;
  g.satInViewTotal = 17;
  g.satUsedTotal = 12;
  g.udrFix = 3;
  g.rmcCount = 4321;
  return g;
}

// Drops everything up to and including the first "... " so the comparison starts after the leading
// part of the printed line; a line without it is kept whole.
std::string after_prefix(const std::string& line) {
  size_t p = line.find("... ");
  return p == std::string::npos ? line : line.substr(p + 4);
}

class GpsText : public testsupport::DeviceTreeTest {};

TEST_F(GpsText, GoldenLinesOfOnePacket) {
  Gps_PsData g = filled();
  char buf[256];
  // Both builders return the length written, 111 and 116 for these golden strings.
  EXPECT_EQ(Make_Zv_Video_Frame_Info_string_GpsD(buf, sizeof buf, &g, 7), 111);
  EXPECT_STREQ(buf,
               "GPS,0007,240307,080509,042517,-012,+005,+1024,+000,A,09,000.9,0,063.5,3731.54321,N,12658.12305,E,"
               "+00042.5,181.2");
  EXPECT_EQ(Gps_Data__debug_mode_txt__Rec('R', '1', buf, sizeof buf, &g), 116);
  EXPECT_STREQ(buf,
               "063Km/h R1 12.3V 00.9 sat=u12_v17_g09 GP=v11_u08,45,44,40,38,35,30,28,25 GN=v06_u04,41,39,33,30,22,18 "
               "t=+045.2_+38.7");

  testing::internal::CaptureStdout();
  Gps_Data_Printf__Gps(&g);
  Gps_Data_Printf__Rec(&g, 77);
  std::string out = testing::internal::GetCapturedStdout();
  // The first line comes from the GPS print and the rest from the record print, which carries the
  // 77 near its end.
  size_t nl = out.find('\n');
  EXPECT_EQ(after_prefix(out.substr(0, nl + 1)),
            "[v3_gps] 070324_080509__Vcar=12345mV_Vspc=5012mV__[A]__063.500Km/h_000123456m_3731.54321_12658.12305"
            "__x=-012_y=+005_z=+1024_t=+000__sat=09_17_12\r\n");
  EXPECT_EQ(after_prefix(out.substr(nl + 1)),
            "GPS,04321,080509,-012,+005,+1024,+000,A_,09_v11_06,u08_04,000.9,0,063.5Km/h,3731.54321,N,12658.12305,E,"
            "+00042.5,181.2,05012,12345,150,0,1_0x5A,1_0452,1_387,123456,0077,\r\n");
}

TEST_F(GpsText, ReceiverMarkAndSilentStatus) {
  Gps_PsData g = filled();
  struct Case {
    uint8_t exist;
    uint8_t fix;
    const char* mark;
  } cases[] = {{0, 3, "[A]_"}, {1, 3, "[A]3"}, {3, 0, "[A]0"}, {2, 4, "[A]4"}};
  for (const Case& c : cases) {
    g.udrExist = c.exist;
    g.udrFix = c.fix;
    testing::internal::CaptureStdout();
    Gps_Data_Printf__Gps(&g);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.mark), std::string::npos) << out;
  }
  g.status = 'F';
  testing::internal::CaptureStdout();
  Gps_Data_Printf__Gps(&g);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// With garbage values the text is cut to the size given: 40 bytes yield 39 characters and a
// terminator with byte 40 untouched; a size of 0 returns 0 and writes nothing, so the "GPS" text
// from the 20-byte call is still there.
TEST_F(GpsText, BuildersStayInsideTheirBuffer) {
  Gps_PsData g = filled();
  g.vcarVolt = 3.0e38f;  // garbage values print very long
  g.speedKmh = NAN;
  g.hdop = -1.0e30f;
  char buf[48];
  memset(buf, '#', sizeof buf);
  int n = Gps_Data__debug_mode_txt__Rec('a', 'b', buf, 40, &g);
  EXPECT_EQ(n, 39);
  EXPECT_EQ(buf[39], '\0');
  EXPECT_EQ(buf[40], '#');
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(Make_Zv_Video_Frame_Info_string_GpsD(buf, 20, &g, 1), 19);
  EXPECT_EQ(buf[20], '#');
  EXPECT_EQ(Make_Zv_Video_Frame_Info_string_GpsD(buf, 0, &g, 1), 0);
  EXPECT_EQ(Gps_Data__debug_mode_txt__Rec('a', 'b', buf, 0, &g), 0);
  EXPECT_EQ(buf[0], 'G');
}

TEST_F(GpsText, PrintPacingCounter) {
  struct Case {
    int level;
    int n;
    int calls;
    int count_after;
  } cases[] = {
      {3, 0, 74, 74}, {3, 0, 75, 0}, {3, 0, 76, 1},  // passes 74 at level 3 or less
      {4, 0, 75, 75}, {4, 0, 200, 200},              // never at a higher level with small n
      {4, 7, 14, 14}, {4, 7, 15, 0},                 // n above 6: passes 14
      {4, 6, 15, 15},
  };
  for (const Case& c : cases) {
    ZVDBG_Level = c.level;
    Debug_Prt_Count = 0;
    for (int i = 0; i < c.calls; ++i) EXPECT_EQ(Gps_Data_Printf__Rec_Count_Check(c.n, 0, nullptr), c.n);
    EXPECT_EQ(Debug_Prt_Count, c.count_after) << c.level << " " << c.n << " " << c.calls;
  }
  // Puts the debug level back to 1 for later tests.
  ZVDBG_Level = 1;
}

}  // namespace
