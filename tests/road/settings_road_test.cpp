// Road of a setting changed in the phone app: the app's record comes in
// with SAVE_CONFIG while the car records; the controller echoes it, makes it
// the running record with its checksum recomputed and writes it to the
// shared packet, "/tmp/runs", the card, the flash and the card-layout file;
// then a reboot-class change reboots, a format-class change (also with a
// reboot asked) opens the phone-app format dialog, and a change that only
// needs a recording restart is logged.
#include <cstring>
#include <ostream>
#include <string>

#include "config_record.h"
#include "road_fixture.h"
#include "sys_msg.h"
#include "sysmsg_client.h"

namespace {

using roadtest::RoadTest;

enum class End { kReboot, kFormatDialog, kLoggedOnly };

struct Change {
  const char* name;
  void (*edit)(_CONFIG_DATA*);
  const char* decision;  // the controller's line for what it does next
  End end;
};

// Valid values each, away from the factory settings.
const Change kChanges[] = {
    {"Brightness", [](_CONFIG_DATA* c) { c->vid_brightness = c->vid_brightness == 3 ? 4 : 3; },
     "[v3start] Load_config_check.reboot=1 reboot Now.", End::kReboot},
    {"FrontOnlyAndBrightness",
     [](_CONFIG_DATA* c) {
       c->front_1ch_only = 1 - c->front_1ch_only;
       c->vid_brightness = c->vid_brightness == 3 ? 4 : 3;
     },
     "[[v3start] Load_config_check.format=1 Format Start Now.", End::kFormatDialog},
    {"MotionLevel", [](_CONFIG_DATA* c) { c->motionCValue_1080P = c->motionCValue_1080P == 4 ? 2 : 4; },
     "[v3start] Load_config_check.record=1 record Start again.", End::kLoggedOnly},
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

std::string bytes(const _CONFIG_DATA& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

class SettingsRoadTest : public RoadTest, public ::testing::WithParamInterface<Change> {};

TEST_P(SettingsRoadTest, RecordFromThePhoneAppIsWrittenEverywhereAndActedOn) {
  const Change& change = GetParam();
  if (!layOut(roadtest::kWifiModel)) return;
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << "no driving recording";

  // The app fetches the running record, changes it and sends it back with
  // its old checksum.
  testsupport::SysMsgClient app(2);
  ASSERT_TRUE(app.ok());
  SYS_MSG_BUF reply;
  ASSERT_TRUE(app.call(SYS_MSG_MEVSERVER_GET_CONFIG, std::string(sizeof(_CONFIG_DATA), '\0'), &reply));
  ASSERT_EQ(reply.length, static_cast<int32_t>(sizeof(_CONFIG_DATA)));
  _CONFIG_DATA sent;
  const std::string running = app.slot(reply, sizeof sent);
  ASSERT_EQ(running.size(), sizeof sent);
  memcpy(&sent, running.data(), sizeof sent);
  change.edit(&sent);
  sent.checksum = ~getCheckSum(&sent);  // stale: the controller recomputes it
  const std::string plix_before = tree().read("/data/plix.cfg");

  ASSERT_TRUE(app.call(SYS_MSG_MEVSERVER_SAVE_CONFIG, bytes(sent), &reply));
  EXPECT_EQ(reply.length, static_cast<int32_t>(sizeof sent));
  EXPECT_EQ(app.slot(reply, sizeof sent), bytes(sent)) << "the reply echoes the record";
  ASSERT_TRUE(waitLog(change.decision, 5));

  _CONFIG_DATA want = sent;
  want.checksum = getCheckSum(&want);
  auto holds_new_record = [&](const std::string& file) { return file == bytes(want); };
  EXPECT_TRUE(holds_new_record(sharedConfig())) << "pkt_cfg";
  for (const char* p : {"/tmp/runs/config.bin", "/mnt/extsd/config.bin", "/data/runs/config.bin"})
    EXPECT_TRUE(holds_new_record(tree().read(p))) << p;
  // The card-layout file follows the record: other folder sizes when the
  // rear camera's share changes, the same file otherwise.
  const std::string plix_after = tree().read("/data/plix.cfg");
  EXPECT_EQ(plix_after, roadtest::plixCfgFor(model(), want));
  EXPECT_EQ(plix_after != plix_before, change.end == End::kFormatDialog) << plix_after;

  switch (change.end) {
    case End::kReboot:
      EXPECT_TRUE(waitLog("[v3start] Send Config_Write_Flag=1 order", 10)) << "the reboot saves the record";
      EXPECT_TRUE(waitFake("reboot", 15)) << "no reboot";
      break;
    case End::kFormatDialog:
      // The question of the phone-app format dialog, and no reboot: the
      // format waits for the user.
      EXPECT_TRUE(waitFor([&] { return fakeJournalCount("SD_Format_Wait") > 0; }, 10)) << "no format question";
      EXPECT_FALSE(waitFake("reboot", 3));
      break;
    case End::kLoggedOnly:
      EXPECT_FALSE(waitFake("reboot", 3));
      EXPECT_FALSE(fakeJournalCount("SD_Format_Wait") > 0);
      EXPECT_EQ(logCount("[Menu] = 1 = CMD_NUM_EXIT"), 0) << "the recorder goes on with its old values";
      break;
  }
  finish();
}

INSTANTIATE_TEST_SUITE_P(Changes, SettingsRoadTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

}  // namespace
