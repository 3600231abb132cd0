/*
 * Checks Printf_CMD_NUM_name against a table of every named command value. The function writes a
 * value and its symbolic name into a caller's buffer and returns the number of characters written.
 * Values without a name must return 0 and leave the buffer as it was.
 */
#include "cmd_num.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// The printed name of every value that has one.
const std::map<int, const char*> kNames = {
    {48, "CMD_NUM_NONE"}, {49, "CMD_NUM_EXIT"}, {50, "CMD_NUM_START"}, {51, "CMD_NUM_ACC_ONN"},
    {52, "CMD_NUM_ACC_OFF"}, {53, "CMD_NUM_PWR_ONN"}, {54, "CMD_NUM_PWR_OFF"}, {55, "CMD_NUM_GSS_EVT"},
    {56, "CMD_NUM_BUT_EVT"}, {57, "CMD_NUM_EVT_EVT"}, {58, "CMD_NUM_MOT_EVT"}, {59, "CMD_NUM_EVT_FIN"},
    {60, "CMD_NUM_MIC_ONN"}, {61, "CMD_NUM_MIC_OFF"}, {62, "CMD_NUM_ADAS_LW"}, {63, "CMD_NUM_ADAS_RW"},
    {64, "CMD_NUM_ADAS_FC"}, {65, "CMD_NUM_ADAS_FS"}, {66, "CMD_NUM_ADAS_CAL"}, {67, "CMD_NUM_ADAS_OFF"},
    {68, "CMD_NUM_REBOOT"}, {69, "CMD_NUM_WRAP_CAM"}, {70, "CMD_NUM_PREVIEW"}, {71, "CMD_NUM_START_RTSP"},
    {72, "CMD_NUM_STOP_RTSP"}, {73, "CMD_NUM_START_WEB"}, {74, "CMD_NUM_STOP_WEB"}, {75, "CMD_NUM_START_VOD"},
    {76, "CMD_NUM_STOP_VOD"}, {77, "CMD_NUM_START_LIVE"}, {78, "CMD_NUM_STOP_LIVE"}, {79, "CMD_NUM_START_STREAM"},
    {80, "CMD_NUM_STOP_STREAM"}, {81, "CMD_NUM_START_REC"}, {82, "CMD_NUM_STOP_REC"}, {83, "CMD_NUM_START_CONFIG"},
    {84, "CMD_NUM_STOP_CONFIG"}, {85, "CMD_NUM_REC_ERR1"}, {86, "CMD_NUM_REC_ERR2"}, {87, "CMD_NUM_PIP_PS"},
    {88, "CMD_NUM_PIP_OFF"}, {89, "CMD_NUM_PLUS"}, {90, "CMD_NUM_MINUS"}, {91, "CMD_NUM_LEFT"},
    {92, "CMD_NUM_RIGHT"}, {93, "CMD_NUM_PLAY"}, {94, "CMD_NUM_PAUSE"}, {95, "CMD_NUM_RESUME"},
    {96, "CMD_NUM_PLAY_S"}, {97, "CMD_NUM_PLAY_T"}, {98, "CMD_NUM_PLAY_E"}, {99, "CMD_NUM_PLAY_e"},
    {100, "CMD_NUM_LIST_D1"}, {101, "CMD_NUM_LIST_DA"}, {102, "CMD_NUM_LIST_U1"}, {103, "CMD_NUM_LIST_UA"},
    {104, "CMD_NUM_DATA_INFO"}, {105, "CMD_NUM_ENABLE_ADAS"}, {106, "CMD_NUM_DISABLE_ADAS"},
    {107, "CMD_NUM_RESTART_PREV"}, {108, "CMD_NUM_CHANGE_FPS"}, {109, "CMD_NUM_REC_DATA"},
    {110, "CMD_NUM_REC_ERR3"}, {111, "CMD_NUM_REC_ERR4"}, {112, "CMD_NUM_GPS_UDRS"}, {113, "CMD_NUM_GPS_OFFON"},
    {114, "CMD_NUM_REAR_CAM_OK"}, {115, "CMD_NUM_OVER_TEMP_ONN"}, {116, "CMD_NUM_OVER_TEMP_OFF"},
    {117, "CMD_NUM_HIGH_TEMP_ONN"}, {118, "CMD_NUM_HIGH_TEMP_OFF"}, {121, "CMD_NUM_REC_M_TIMEOUT"},
    {122, "CMD_NUM_REC_REBOOT_2"}, {123, "CMD_NUM_REC_REBOOT_T"}, {124, "CMD_NUM_REC_START_HT"},
    {125, "CMD_NUM_REC_STOP__HT"}, {126, "CMD_NUM_REC_START_OT"}, {127, "CMD_NUM_REC_STOP__OT"},
    {133, "CMD_NUM_MAX"},
};

TEST(OrderVocabulary, EveryValuePrintsItsNameOrNothing) {
  // Walks all 256 byte values; those above 127 pass through char, and the function must still map
  // them back, as 133 shows.
  for (int v = 0; v <= 255; ++v) {
    char out[48];
    // The buffer is filled with '#' and terminated at its last byte, so any write for an unnamed
    // value shows up as a changed string.
    memset(out, '#', sizeof out);
    out[47] = '\0';
    int n = Printf_CMD_NUM_name(static_cast<char>(v), out);
    auto it = kNames.find(v);
    if (it == kNames.end()) {
      EXPECT_EQ(n, 0) << v;
      EXPECT_EQ(std::string(out), std::string(47, '#')) << "buffer touched for " << v;
      continue;
    }
    // Values up to 125 print as their own character and larger ones in decimal: 55 prints "7", and
    // 126 prints "126".
    std::string want = v <= 125 ? std::string(1, static_cast<char>(v)) : std::to_string(v);
    want += " = " + std::string(it->second) + " ";
    EXPECT_EQ(std::string(out), want) << v;
    // The returned count is the printed length, trailing space included.
    EXPECT_EQ(n, static_cast<int>(want.size())) << v;
  }
}

TEST(OrderVocabulary, ExamplesAsTheProgramsLogThem) {
  char out[48] = {};
  Printf_CMD_NUM_name('7', out);
  EXPECT_STREQ(out, "7 = CMD_NUM_GSS_EVT ");
  Printf_CMD_NUM_name(125, out);
  EXPECT_STREQ(out, "} = CMD_NUM_REC_STOP__HT ");
  Printf_CMD_NUM_name(static_cast<char>(126), out);
  EXPECT_STREQ(out, "126 = CMD_NUM_REC_START_OT ");
  // These constants have no printed name, since the table lacks 128 and 129; the rear-camera value
  // equals 'r', which is 114.
  EXPECT_EQ(CMD_NUM_DEBUG_LEVEL, 129);
  EXPECT_EQ(CMD_NUM_REC_RESTART, 128);
  EXPECT_EQ(CMD_NUM_REAR_CAM_OK, 'r');
}

}  // namespace
