// Road of a power loss while driving, the super-capacitor still charged:
// the controller tells the recorder and the GPS program ('6'), orders the
// recorder's exit a second later, waits for its answer and ends with the
// power cut (DC/DC hold released, then the reboot line). The configuration
// files stay whole.
#include <cstring>
#include <string>

#include "cmd_num.h"
#include "config_record.h"
#include "road_fixture.h"

namespace {

using roadtest::RoadTest;

// The display boards tell the car supply from the battery input's reading.
constexpr const char* kCarSupply = "/sys/bus/iio/devices/iio:device2/in_voltage1_raw";
constexpr const char* kHold = "/sys/class/gpio/gpio45/value";

// 500 bytes whose checksum matches.
bool whole_record(const std::string& file) {
  if (file.size() != sizeof(_CONFIG_DATA)) return false;
  _CONFIG_DATA r;
  memcpy(&r, file.data(), sizeof r);
  return r.checksum == getCheckSum(&r);
}

TEST_F(RoadTest, PowerLossStopsTheRecorderAndCutsThePower) {
  if (!layOut()) return;
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << "no driving recording";
  // The super-capacitor reads well above the 3750 mV below which the flow
  // cuts at once.
  ASSERT_TRUE(waitLog("[v3start] Call Record cbat=", 1));

  set(kCarSupply, "0");
  ASSERT_TRUE(waitLog("[v3start] Power_Off_Now Start=0", 5));
  EXPECT_TRUE(waitLog("[Menu] = 6 = CMD_NUM_PWR_OFF", 5)) << "the recorder is told of the loss";
  EXPECT_TRUE(waitLog("[v3start] order s_to_r CMD_NUM_PWR_OFF", 5));
  ASSERT_TRUE(waitLog("[v3start] Send rec exit order Poff_RecExit_Flag=0", 5)) << "no exit order at tick 20";
  ASSERT_TRUE(waitLog("[v3start] rec_exit ok, Poff_RecExit_Flag=1.", 5)) << "the recorder did not answer";
  EXPECT_TRUE(waitLog("[v3start] Poff_RecExit_Count=29", 5));
  ASSERT_TRUE(waitLog("[v3_a3_start] PowerOff_Now vcap=", 5)) << "no power cut";
  ASSERT_TRUE(waitFake("reboot", 5)) << "no reboot after the cut";
  EXPECT_TRUE(waitFake("aplay /system/share/Audio/poweroff.wav", 1));
  EXPECT_EQ(tree().read(kHold).substr(0, 1), "0") << "the DC/DC hold is released";
  // Nothing reads the GPS program's cell here: the last order stays.
  EXPECT_EQ(gpsOrder(), CMD_NUM_PWR_OFF);
  finish();

  // Told once of the loss, told once to exit (it answered before the
  // resend was due), never started again.
  EXPECT_EQ(logCount("[Menu] = 6 = CMD_NUM_PWR_OFF"), 1);
  EXPECT_EQ(logCount("[Menu] = 1 = CMD_NUM_EXIT"), 1);
  EXPECT_EQ(logCount("[drive_recorder] Recording Start."), 1);
  for (const char* p : {"/tmp/runs/config.bin", "/data/runs/config.bin"})
    EXPECT_TRUE(whole_record(tree().read(p))) << p;
}

}  // namespace
