// The controller's system-message server against the phone-app server's
// test client: replies, slots, refusals, configuration saves, the time set
// and the Wi-Fi passport.
#include <gtest/gtest.h>
#include <sys/msg.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "config_defaults.h"
#include "config_record.h"
#include "config_validate.h"
#include "controller_fixture.h"
#include "ipc_wrappers.h"
#include "led.h"
#include "order_cells.h"
#include "step_records.h"
#include "card_flow.h"
#include "config_change.h"
#include "controller_globals.h"
#include "gpio.h"
#include "power_flows.h"
#include "rear_camera.h"
#include "recorder_control.h"
#include "rtc_clock.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "sysmsg_client.h"
#include "sys_msg_server.h"
#include "v3start.h"
#include "wifi.h"
#include "gps_module.h"
#include "gui_words.h"

namespace {

// Every reply checked below must carry this value back unchanged in reserved.
constexpr int32_t kTag = 0x5A17C0DE;  // the server matches replies by it
constexpr int kWifiModel = 5;         // USB Wi-Fi, display, rear channel
// How long a receive waits before a missing reply counts as none; rows that expect a reply wait up
// to 5000 ms instead.
constexpr int kNoReplyWaitMs = 300;

// The bytes of an object as they lie in memory.
std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
// An int32 in host byte order, the form the handler reads data words in.
std::string word(int32_t v) { return bytes(&v, sizeof v); }
// Reads an int32 at any byte offset; memcpy avoids an unaligned load.
int32_t word_at(const std::string& s, size_t at) {
  int32_t v = 0;
  memcpy(&v, s.data() + at, sizeof v);
  return v;
}

// Fixture that plays the phone-app server: requests go straight to HandlerSysMsg through handle()
// or over the queue to a MsgTask thread, and replies are read back through the test's own attach
// of the shared area.
class SysMsgServerTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Start(kWifiModel);
    // The factory record with a valid checksum becomes the running record and fills the run
    // tables, so saving that same record leaves everything unchanged.
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
    v3Cfg_Run_.checksum = getCheckSum(&v3Cfg_Run_);
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
    // Check result, rear camera, Wi-Fi format request, power-off-boot words and all eight recorder
    // change flags start at zero, so a test reads only what its own request set.
    Load_config_check = _CONFIG_CHECK_REBOOT{};
    SdCard_In_State = 1;
    G_rcam_conn_.state = 0;
    Rear_Camera_Type = 0;
    SdFormat_from_Wifi_Flag = 0;
    PoffBoot_exit_rec = PoffBoot_save_cfg = PoffBoot_type_set = 0;
    for (std::atomic<int>* f : {&Live_to_Rec_Flag, &Rec_to_Live_Flag, &Live_to_Live_Flag, &Live_to_Stop_Flag,
                                &Stop_to_Live_Flag, &Rec_to_Stop_Flag, &Stop_to_Rec_Flag, &Rec_ReStart_Flag})
      *f = 0;
    // A placeholder file in each of the three config directories makes them exist, so a save can
    // create config.bin in each.
    tree().write("/tmp/runs/.keep", "");
    tree().write("/data/runs/.keep", "");
    tree().write("/mnt/extsd/.keep", "");
    // The shared area and startMId come from this call, so the attach below must follow it.
    ASSERT_GE(Init_SharedMemory_v3start(), 0);
    // The test is the phone-app server: a process of its own, with its own
    // attach of the area.
    app_area_ = std::make_unique<SegmentAttach>(startMId);
    ASSERT_TRUE(app_area_->ok());
  }
  void TearDown() override {
    stop_server();
    SdCard_In_State = 0;
    ControllerTest::TearDown();
  }

  void start_server() {
    // The stop flag is cleared before the thread starts, or MsgTask could return at once.
    Stop_Threads_Request = false;
    server_ = std::thread(MsgTask, nullptr);
  }
  void stop_server() {
    if (!server_.joinable()) return;
    // The flag alone would leave the server blocked in its receive; the empty type-1 message wakes
    // it to see the flag. The flag is cleared after the join so later code sees it off.
    Stop_Threads_Request = true;
    SYS_MSG_BUF wake;
    memset(&wake, 0, sizeof wake);
    wake.mtype = 1;
    Msg_Send(startQId, &wake, SYS_MSG_SIZE);
    server_.join();
    Stop_Threads_Request = false;
  }

  // Requests always go with mtype 1 and the tag in reserved. Length is set apart from the data,
  // which is cut to the buffer size, so tests can send lengths that disagree with the payload.
  static SYS_MSG_BUF request(int32_t cmd, int32_t src, int32_t length, const std::string& data = "") {
    SYS_MSG_BUF m;
    memset(&m, 0, sizeof m);
    m.mtype = 1;
    m.cmd = cmd;
    m.src = src;
    m.reserved = kTag;
    memcpy(m.data, data.data(), std::min(data.size(), sizeof m.data));
    m.length = length;
    return m;
  }
  // Handles a request in-process; the log in *log.
  static int handle(SYS_MSG_BUF* m, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    // The handler's result: 1 when served, -1 when refused, as the tests below expect.
    const int r = HandlerSysMsg(m);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = out;
    return r;
  }
  // Reads through the app's attach, so the test sees only what reached shared memory.
  std::string area(int offset, int len) const {
    std::string out(static_cast<size_t>(len), '\0');
    app_area_->read(offset, out.data(), len);
    return out;
  }
  // Each src from 2 owns a 0x3000-byte slot: src 3 starts at 0x3000, src 8 at 6 × 0x3000 =
  // 0x12000.
  std::string slot_of(int src, int len) const { return area((src - 2) * 0x3000, len); }
  void fill_area(char c) const {
    // 0x1B000 is nine slots of 0x3000, covering src 2 to 10; filling them makes any handler write
    // visible.
    const std::string fill(0x1B000, c);
    app_area_->write(0, fill.data(), static_cast<int>(fill.size()));
  }
  static _CONFIG_DATA running() { return v3Cfg_Run_; }
  static std::string record_bytes(const _CONFIG_DATA& r) { return bytes(&r, CONFIG_DATA_SIZE); }

  // The test process's own attach of the area.
  std::unique_ptr<SegmentAttach> app_area_;
  std::thread server_;
};

// Over the queue: which requests get an answer, and what it carries.
TEST_F(SysMsgServerTest, RequestsOverTheQueueGetTheirRepliesOrNone) {
  // Row: whether a reply comes, its length (-1 marks a refusal), and whether the handler writes
  // the int 1 at the start of the sender's slot.
  struct Row {
    const char* what;
    int32_t cmd, src, length;
    bool reply;
    int32_t reply_length;  // when replied
    bool slot_one;         // the int 1 in the slot
  };
  // Unlisted commands get an answer of length 0 only from src 2. GET_CONFIG with 499 bytes and
  // INIT_CONFIG are refused. Video rec start and stop reply 1 in the data but leave the slot
  // alone.
  const Row rows[] = {
      {"get config with 499 bytes", SYS_MSG_MEVSERVER_GET_CONFIG, 8, 499, true, -1, false},
      {"unlisted command from 8", 1, 8, 0, false, 0, false},
      {"unlisted command from 2", 1, 2, 0, true, 0, false},
      {"init config", SYS_MSG_MEVSERVER_INIT_CONFIG, 8, 0, true, -1, false},
      {"start download", SYS_MSG_MEVSERVER_START_DOWNLOAD, 8, 4, true, 4, true},
      {"start vod", SYS_MSG_MEVSERVER_START_VOD, 8, 0, true, 4, true},
      {"stop menu config", SYS_MSG_MEVSERVER_STOP_MENU_CONFIG, 8, 0, true, 4, true},
      {"start video rec", SYS_MSG_MEVSERVER_START_VIDEO_REC, 8, 0, true, 4, false},
      {"stop video rec", SYS_MSG_MEVSERVER_STOP_VIDEO_REC, 8, 0, true, 4, false},
      {"exit app button", SYS_MSG_MEVSERVER_EXIT_APP_BUTTON, 8, 0, true, 4, true},
      {"exit app back", SYS_MSG_MEVSERVER_EXIT_APP_BACK, 8, 0, true, 4, true},
      {"firmware start", SYS_MSG_MEVSERVER_FIRMWARE_START, 8, 0, true, 0, false},
  };
  start_server();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A client per row, so each has its own src.
    testsupport::SysMsgClient client(r.src);
    ASSERT_TRUE(client.ok());
    // The area is refilled before each request, so the slot check sees only this row's writes.
    fill_area('\xAA');
    ASSERT_TRUE(client.send(request(r.cmd, r.src, r.length)));
    SYS_MSG_BUF reply;
    // Rows that expect no reply wait only kNoReplyWaitMs; a reply there still fails the assertion.
    const bool got = client.receive(&reply, r.reply ? 5000 : kNoReplyWaitMs);
    ASSERT_EQ(got, r.reply);
    if (!got) continue;
    // Replies go out with mtype equal to the sender's src, so each client receives only its own;
    // src 1 is the server.
    EXPECT_EQ(reply.mtype, r.src);
    EXPECT_EQ(reply.src, 1);
    EXPECT_EQ(reply.cmd, r.cmd);
    EXPECT_EQ(reply.reserved, kTag);
    EXPECT_EQ(reply.length, r.reply_length);
    // In these rows a refusal carries shmid 0 and every other reply names the shared area.
    EXPECT_EQ(reply.shmid, r.reply_length == -1 ? 0 : startMId);
    if (r.reply_length == 4) {
      EXPECT_EQ(word_at(bytes(reply.data, 4), 0), 1);
    }
    const std::string slot = slot_of(r.src, 4);
    // When the slot is written, offset points at it; otherwise offset is 0 and the 0xAA fill must
    // still be there.
    if (r.slot_one) {
      EXPECT_EQ(reply.offset, (r.src - 2) * 0x3000);
      EXPECT_EQ(word_at(slot, 0), 1);
    } else {
      EXPECT_EQ(reply.offset, 0);
      EXPECT_EQ(slot, std::string(4, '\xAA'));
    }
  }
}

TEST_F(SysMsgServerTest, SystemInitialFillsTheRecordInTheSlot) {
  start_server();
  testsupport::SysMsgClient client(3);
  SYS_MSG_BUF reply;
  // SYSTEM_INITIAL from client 3 fills 76 bytes at 0x3000, the slot of src 3.
  ASSERT_TRUE(client.call(SYS_MSG_MEVSERVER_SYSTEM_INITIAL, "", &reply, 76));
  EXPECT_EQ(reply.length, 76);
  EXPECT_EQ(reply.offset, 0x3000);
  const std::string s = client.slot(reply, 76);
  // The expected record is zero apart from the int 1 at offsets 0, 32 and 44, the Wi-Fi model id
  // of model 5 at 24, and the version text at 48, the same text as in the start-up line.
  std::string want(76, '\0');
  const int32_t one = 1, id = Get_Wifi_Model_Id(kWifiModel);
  memcpy(want.data() + 0, &one, 4);
  memcpy(want.data() + 24, &id, 4);
  memcpy(want.data() + 32, &one, 4);
  memcpy(want.data() + 44, &one, 4);
  memcpy(want.data() + 48, "ZQ 1_8_9", 8);
  EXPECT_EQ(s, want);
}

TEST_F(SysMsgServerTest, SystemInitialReportsRearCameraAndTheTypeOf720) {
  struct Row {
    int rear_type, conn, front_only;
    int32_t connected, type720;
  };
  // Word 12 is 1 only when the rear camera is connected and the unit is not front-only; 720 and
  // 1080 both give 1 when connected. Word 72 is 1 only for type 720, connected or not.
  const Row rows[] = {{720, 1, 0, 1, 1}, {1080, 1, 0, 1, 0}, {720, 0, 0, 0, 1}, {0, 1, 1, 0, 0}};
  for (const Row& r : rows) {
    Rear_Camera_Type = r.rear_type;
    G_rcam_conn_.state = r.conn;
    v3Cfg_Run_.front_1ch_only = r.front_only;
    SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_SYSTEM_INITIAL, 4, 76);
    ASSERT_EQ(handle(&m), 1);
    const std::string s = slot_of(4, 76);
    EXPECT_EQ(word_at(s, 12), r.connected) << r.rear_type << " " << r.conn;
    EXPECT_EQ(word_at(s, 72), r.type720) << r.rear_type;
  }
  // Put back for the tests that follow.
  Rear_Camera_Type = 0;
}

TEST_F(SysMsgServerTest, SendersWithoutASlotAreDroppedOrRefusedWithoutTouchingTheArea) {
  start_server();
  testsupport::SysMsgClient client(2);
  // src 0, 1 and negative: no answer at all. Requests are served in order,
  // so once the next good request is answered the queue shows whether any
  // other answer was sent.
  for (int32_t src : {0, 1, -3}) {
    SCOPED_TRACE(src);
    // A GET_CONFIG from a sender without a slot, followed by a good call from client 2.
    ASSERT_TRUE(client.send(request(SYS_MSG_MEVSERVER_GET_CONFIG, src, 500)));
    SYS_MSG_BUF reply;
    ASSERT_TRUE(client.call(SYS_MSG_MEVSERVER_FIRMWARE_END, "", &reply));
    // Once the good call's reply has been taken, an empty queue means nothing was sent for the
    // dropped request.
    struct msqid_ds st{};
    ASSERT_EQ(msgctl(startQId, IPC_STAT, &st), 0);
    EXPECT_EQ(st.msg_qnum, 0u);
  }
  // src 11: data replies are refused and the area is left as it was.
  fill_area('\x5C');
  const std::string before = area(0, 0x1B000);
  for (int32_t cmd : {SYS_MSG_MEVSERVER_GET_CONFIG, SYS_MSG_MEVSERVER_SYSTEM_INITIAL, SYS_MSG_MEVSERVER_START_VOD}) {
    SCOPED_TRACE(cmd);
    // src 11 lies past the nine slots that fill_area covers.
    testsupport::SysMsgClient eleven(11);
    // SYSTEM_INITIAL gets 76 and GET_CONFIG 500, the lengths each accepts, so their refusals come
    // from the sender alone.
    ASSERT_TRUE(eleven.send(request(cmd, 11, cmd == SYS_MSG_MEVSERVER_SYSTEM_INITIAL ? 76 : 500)));
    SYS_MSG_BUF reply;
    ASSERT_TRUE(eleven.receive(&reply));
    EXPECT_EQ(reply.length, -1);
    EXPECT_EQ(reply.reserved, kTag);
  }
  // The whole area is compared byte for byte with the copy taken before the three requests.
  EXPECT_EQ(area(0, 0x1B000), before);
  EXPECT_EQ(Stop_to_Live_Flag.load(), 0) << "refused before acting";
}

TEST_F(SysMsgServerTest, RegistrationSendsCommandZeroAsClientThree) {
  start_server();
  testsupport::SysMsgClient client(8);
  SYS_MSG_BUF reply;
  // Registering with the single byte 0x01 answers with the area's id and also sends a notification
  // to the phone-app side.
  ASSERT_TRUE(client.call(SYS_MSG_MEVSERVER_REG_CLIENT, std::string(1, '\x01'), &reply));
  EXPECT_EQ(reply.shmid, startMId);
  MEVSERVER_MSG_BUF note;
  std::string payload;
  ASSERT_TRUE(client.notification(&note, &payload));
  // The notification uses MEVSERVER_REG_SYS from src 3 with ack 1, and passes the one-byte payload
  // on.
  EXPECT_EQ(note.cmd, MEVSERVER_REG_SYS);
  EXPECT_EQ(note.src, 3);
  EXPECT_EQ(note.ack, 1);
  EXPECT_EQ(payload.size(), 1u);
}

TEST_F(SysMsgServerTest, LengthChecksRefuseWithMinusOne) {
  struct Row {
    int32_t cmd, good, bad;
  };
  // Each row gives an accepted and a refused length: SYSTEM_INITIAL 76/75, GET_CONFIG 500/501,
  // SAVE_CONFIG 500/0, GET_FORMAT_READY 4/8, FORMAT 4/3, and the passport 36 against 32 and 40.
  const Row rows[] = {{SYS_MSG_MEVSERVER_SYSTEM_INITIAL, 76, 75},  {SYS_MSG_MEVSERVER_GET_CONFIG, 500, 501},
                      {SYS_MSG_MEVSERVER_SAVE_CONFIG, 500, 0},     {SYS_MSG_MEVSERVER_GET_FORMAT_READY, 4, 8},
                      {SYS_MSG_MEVSERVER_FORMAT, 4, 3},            {SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT, 36, 32},
                      {SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT, 36, 40}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    SYS_MSG_BUF m = request(r.cmd, 8, r.bad);
    std::string log;
    // Only the format-ready refusal is checked for its log line.
    EXPECT_EQ(handle(&m, &log), -1);
    if (r.cmd == SYS_MSG_MEVSERVER_GET_FORMAT_READY) {
      EXPECT_NE(log.find("[v3start]Invalid param\r"), std::string::npos);
    }
    // SAVE_CONFIG needs a record to accept; the running one is sent, so nothing else changes.
    SYS_MSG_BUF ok = request(r.cmd, 8, r.good, r.cmd == SYS_MSG_MEVSERVER_SAVE_CONFIG ? record_bytes(running()) : "");
    EXPECT_EQ(handle(&ok), 1);
  }
}

TEST_F(SysMsgServerTest, FormatReadyFollowsTheIgnition) {
  // The slot's first word is acc_on as it stands: 1, then 0.
  for (int acc : {1, 0}) {
    RunState_start.acc_on = acc;
    SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_GET_FORMAT_READY, 8, 4);
    ASSERT_EQ(handle(&m), 1);
    EXPECT_EQ(word_at(slot_of(8, 4), 0), acc);
  }
}

TEST_F(SysMsgServerTest, FormatStartsOnlyForTheThreeCodesAndWhenNoneIsPending) {
  struct Row {
    int32_t pending, code, after;
  };
  // Codes 1, 2 and 3 start a format when the flag is 0; codes 0, 4 and -1 leave it at 0. Pending
  // values 1 to 3 are kept whatever the code, while pending 4 counts as none, so code 1 sets it to
  // 1.
  const Row rows[] = {{0, 1, 1}, {0, 2, 1},  {0, 3, 1},  {0, 0, 0}, {0, 4, 0},
                      {0, -1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 2, 3}, {4, 3, 1}};
  for (const Row& r : rows) {
    SdFormat_from_Wifi_Flag = r.pending;
    SdFormat_from_Wifi_Count = 7;
    SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_FORMAT, 8, 4, word(r.code));
    EXPECT_EQ(handle(&m), 1);
    EXPECT_EQ(SdFormat_from_Wifi_Flag.load(), r.after) << r.pending << " code " << r.code;
    // The count goes to 0 only when the flag changed; otherwise it keeps 7, as with pending 2 and
    // code 1.
    EXPECT_EQ(SdFormat_from_Wifi_Count.load(), r.after != r.pending ? 0 : 7);
  }
}

TEST_F(SysMsgServerTest, HandledCommandsMarkThePhoneAppActive) {
  // Values the handler must overwrite, so its effects show.
  RunTimer_1sec.wifi_onn = 77;
  RunState_start.app_active = 0;
  Wchar_shm_s_to_w('0');
  SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_FIRMWARE_END, 8, 0);
  ASSERT_EQ(handle(&m), 1);
  // After one handled command the shared character reads '2', the Wi-Fi-on timer is 0 and the app
  // is marked active.
  EXPECT_EQ(Rchar_shm_s_to_w(), '2');
  EXPECT_EQ(RunTimer_1sec.wifi_onn, 0);
  EXPECT_EQ(RunState_start.app_active, 1);
}

TEST_F(SysMsgServerTest, PhoneViewRequestsSetTheRecorderChangeAndModes) {
  struct Row {
    int32_t cmd;
    int record_type;
    std::atomic<int>* change;  // the one flag set, or null
    int live, vod;
    bool wifi_leds;
  };
  // Record_Type_Def picks the change flag: START_VOD with type 1 sets Rec_to_Live_Flag;
  // STOP_VIDEO_REC with type 1 and START_MENU_LIVE with type 4 set Rec_to_Stop_Flag and put both
  // Wi-Fi LEDs in mode 3; STOP_MENU_LIVE with type 0 sets none.
  const Row rows[] = {
      {SYS_MSG_MEVSERVER_START_VOD, 1, &Rec_to_Live_Flag, 0, 1, false},
      {SYS_MSG_MEVSERVER_START_LIVE_STREAM, 5, &Live_to_Live_Flag, 1, 0, false},
      {SYS_MSG_MEVSERVER_START_STREAM, 0, &Stop_to_Live_Flag, 1, 0, false},
      {SYS_MSG_MEVSERVER_STOP_VOD, 2, &Rec_to_Stop_Flag, 0, 0, false},
      {SYS_MSG_MEVSERVER_STOP_STREAM, 5, &Live_to_Stop_Flag, 0, 0, false},
      {SYS_MSG_MEVSERVER_STOP_MENU_LIVE, 0, nullptr, 0, 0, false},
      {SYS_MSG_MEVSERVER_START_MENU_LIVE, 4, &Rec_to_Stop_Flag, 0, 0, true},
      {SYS_MSG_MEVSERVER_STOP_VIDEO_REC, 1, &Rec_to_Stop_Flag, 0, 0, true},
      {SYS_MSG_MEVSERVER_START_VIDEO_REC, 5, &Live_to_Stop_Flag, 0, 0, false},
  };
  std::atomic<int>* all[] = {&Live_to_Rec_Flag, &Rec_to_Live_Flag, &Live_to_Live_Flag, &Live_to_Stop_Flag,
                             &Stop_to_Live_Flag, &Rec_to_Stop_Flag, &Stop_to_Rec_Flag, &Rec_ReStart_Flag};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    for (auto* f : all) *f = 0;
    Rec_ReStart_Flag = 1;  // cleared by every order that changes something
    Record_Type_Def = r.record_type;
    Wifi_Live_Cmd = Wifi_Vod_Cmd = 1;
    Led_W_Blu.mode = Led_W_Red.mode = 0;
    SYS_MSG_BUF m = request(r.cmd, 8, 0);
    ASSERT_EQ(handle(&m), 1);
    for (auto* f : all) {
      // The row's flag must be 1 and all others 0, except Rec_ReStart_Flag, which stays 1 only
      // when no flag was set.
      const int want = f == r.change ? 1 : (f == &Rec_ReStart_Flag && r.change == nullptr ? 1 : 0);
      EXPECT_EQ(f->load(), want);
    }
    // The live and VOD words start at 1 in each row and must end as the row gives.
    EXPECT_EQ(Wifi_Live_Cmd.load(), r.live);
    EXPECT_EQ(Wifi_Vod_Cmd.load(), r.vod);
    EXPECT_EQ(Led_W_Blu.mode, r.wifi_leds ? 3 : 0);
    EXPECT_EQ(Led_W_Red.mode, r.wifi_leds ? 3 : 0);
  }
  // Put back for later tests.
  Record_Type_Def = 0;
}

TEST_F(SysMsgServerTest, ExitAppSwitchesWifiOff) {
  // Both exit commands set the server flag to 2 with count 0, raise the Wi-Fi-off flag, clear the
  // live word, and print the same log line.
  for (int32_t cmd : {SYS_MSG_MEVSERVER_EXIT_APP_BUTTON, SYS_MSG_MEVSERVER_EXIT_APP_BACK}) {
    Wifi_Server_Flag = 0;
    Wifi_Server_Count = 9;
    Wifi_Live_Cmd = 1;
    SYS_MSG_BUF m = request(cmd, 8, 0);
    std::string log;
    ASSERT_EQ(handle(&m, &log), 1);
    EXPECT_EQ(Wifi_Server_Flag.load(), 2);
    EXPECT_EQ(Wifi_Server_Count.load(), 0);
    EXPECT_EQ(WifiOff_from_TxRx_Flag.load(), 1);
    EXPECT_EQ(Wifi_Live_Cmd.load(), 0);
    EXPECT_NE(log.find("[v3start]::SYS_MSG_MEVSERVER_EXIT_APP_BACK_BUTTON ++   Live_to_Rec_Flag=0 \r\n"),
              std::string::npos);
  }
}

// ---- configuration saves

class SaveConfigTest : public SysMsgServerTest {
 protected:
  // A valid record that differs from the running one as edit makes it.
  template <typename Edit>
  _CONFIG_DATA changed(Edit edit) {
    // The running record with one edit applied; validation runs on a copy, since it can rewrite
    // fields, and must return 0 for the record to be used.
    _CONFIG_DATA r = running();
    edit(r);
    _CONFIG_DATA check = r;
    EXPECT_EQ(isValid_config_data(&check), 0) << "the test record must be valid";
    return r;
  }
  int save(const _CONFIG_DATA& r, std::string* log = nullptr) {
    // Length 500 with the record as payload.
    SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_SAVE_CONFIG, 8, 500, record_bytes(r));
    const int res = handle(&m, log);
    // The slot holds the record exactly as sent, stale checksum included.
    EXPECT_EQ(slot_of(8, 500), record_bytes(r)) << "the reply echoes the record";
    return res;
  }
};

TEST_F(SaveConfigTest, AnEqualRecordWritesNothing) {
  // Saving the running record unchanged creates none of the three files and starts neither a
  // reboot nor a format.
  ASSERT_EQ(save(running()), 1);
  EXPECT_FALSE(tree().exists("/data/runs/config.bin"));
  EXPECT_FALSE(tree().exists("/tmp/runs/config.bin"));
  EXPECT_FALSE(tree().exists("/mnt/extsd/config.bin"));
  EXPECT_EQ(State_Flag.reboot, 0);
  EXPECT_EQ(SdFormat_from_Wifi_Flag.load(), 0);
}

TEST_F(SaveConfigTest, AChangedRecordIsWrittenEverywhereWithItsChecksum) {
  _CONFIG_DATA r = changed([](_CONFIG_DATA& c) { c.g_sensor_enable = 1 - c.g_sensor_enable; });
  r.checksum = 0x1234;  // stale: the controller recomputes it
  ASSERT_EQ(save(r), 1);
  // The expected record goes through the same validation and checksum, so it matches what the
  // controller keeps.
  _CONFIG_DATA want = r;
  isValid_config_data(&want);
  want.checksum = getCheckSum(&want);
  // Only the first 11 bytes and the checksum of the running record are compared with the expected
  // one.
  EXPECT_EQ(record_bytes(running()).substr(0, 11), record_bytes(want).substr(0, 11));
  EXPECT_EQ(running().checksum, want.checksum);
  // Each of the three files holds 500 bytes whose checksum fits its contents, with the new value
  // in it.
  for (const char* p : {"/tmp/runs/config.bin", "/data/runs/config.bin", "/mnt/extsd/config.bin"}) {
    const std::string f = tree().read(p);
    ASSERT_EQ(f.size(), 500u) << p;
    _CONFIG_DATA got;
    memcpy(&got, f.data(), 500);
    EXPECT_EQ(got.checksum, getCheckSum(&got)) << p;
    EXPECT_EQ(got.g_sensor_enable, r.g_sensor_enable) << p;
  }
  // plix.cfg is created, and the shared config packet carries the new value too.
  EXPECT_TRUE(tree().exists("/data/plix.cfg"));
  _CONFIG_DATA pkt;
  ASSERT_EQ(Read__shm_packet_cfg(&pkt, 500), 1);
  EXPECT_EQ(pkt.g_sensor_enable, r.g_sensor_enable);
}

TEST_F(SaveConfigTest, FormatWinsOverRebootAndRebootOverRecord) {
  struct Row {
    const char* what;
    bool format, reboot, record;
    int wifi_format, reboot_flow;
    const char* log;
  };
  // Bitrate changes need a format, brightness a reboot, parking mode a recorder restart. Format
  // and reboot together start only the format; reboot and record together start only the reboot
  // flow.
  const Row rows[] = {
      {"format and reboot", true, true, false, 1, 0, "[[v3start] Load_config_check.format=1 Format Start Now. \r\n"},
      {"reboot", false, true, true, 0, 1, "[v3start] Load_config_check.reboot=1 reboot Now. \r\n"},
      {"record", false, false, true, 0, 0, "[v3start] Load_config_check.record=1 record Start again. \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SdFormat_from_Wifi_Flag = 0;
    State_Flag.reboot = 0;
    // Preset to 7, so the reboot row shows the values the handler writes: exit_rec 1, save_cfg 1,
    // type_set 0.
    PoffBoot_exit_rec = PoffBoot_save_cfg = PoffBoot_type_set = 7;
    _CONFIG_DATA r = changed([&](_CONFIG_DATA& c) {
      // Each edit stays in its field's range: bitrate cycles 0 to 2, brightness 0 to 5.
      if (row.format) c.vid_enc_bitrate = (c.vid_enc_bitrate + 1) % 3;
      if (row.reboot) c.vid_brightness = (c.vid_brightness + 1) % 6;
      if (row.record) c.ParkingMode = 1 - c.ParkingMode;
    });
    std::string log;
    ASSERT_EQ(save(r, &log), 1);
    EXPECT_NE(log.find(row.log), std::string::npos) << log;
    EXPECT_EQ(SdFormat_from_Wifi_Flag.load(), row.wifi_format);
    EXPECT_EQ(State_Flag.reboot, row.reboot_flow);
    if (row.reboot_flow == 1) {
      EXPECT_EQ(PoffBoot_exit_rec, 1);
      EXPECT_EQ(PoffBoot_save_cfg, 1);
      EXPECT_EQ(PoffBoot_type_set, 0);
    }
  }
}

TEST_F(SaveConfigTest, ARunningRebootFlowIsNotRestarted) {
  // A reboot flow already at step 5 with count 30 is left as it is by a save that needs a reboot.
  State_Flag.reboot = 5;
  Count_Step.reboot = 30;
  _CONFIG_DATA r = changed([](_CONFIG_DATA& c) { c.vid_brightness = (c.vid_brightness + 1) % 6; });
  ASSERT_EQ(save(r), 1);
  EXPECT_EQ(State_Flag.reboot, 5);
  EXPECT_EQ(Count_Step.reboot, 30);
}

// The phone app saves while thread A1 writes the GUI's changes: every file
// ends equal to one whole record, the running one.
TEST_F(SaveConfigTest, SavesFromThePhoneAndThreadA1NeverMixRecords) {
  start_server();
  // Two valid records, each differing from the running one in a different field.
  const _CONFIG_DATA a = changed([](_CONFIG_DATA& c) { c.g_sensor_enable = 1 - c.g_sensor_enable; });
  const _CONFIG_DATA b = changed([](_CONFIG_DATA& c) { c.gsen_x_threshold = c.gsen_x_threshold == 1 ? 2 : 1; });
  std::atomic<bool> done{false};
  // Thread A1 keeps writing the GUI's changes, with the write flag set before every step, until
  // the saves are done.
  std::thread a1([&] {
    while (!done.load()) {
      Config_Write_Flag = 1;
      Thread_A1_Config_Write_Step();
      std::this_thread::yield();
    }
  });
  testsupport::SysMsgClient client(8);
  // Twelve saves over the queue, alternating b and a; each call waits for its reply before the
  // next.
  for (int i = 0; i < 12; i++) {
    SYS_MSG_BUF reply;
    ASSERT_TRUE(client.call(SYS_MSG_MEVSERVER_SAVE_CONFIG, record_bytes(i % 2 ? a : b), &reply));
  }
  done = true;
  a1.join();
  // Whatever order the writes took, each file must equal the running record byte for byte, never a
  // mix of two.
  const std::string run = record_bytes(running());
  for (const char* p : {"/tmp/runs/config.bin", "/data/runs/config.bin", "/mnt/extsd/config.bin"})
    EXPECT_EQ(tree().read(p), run) << p;
}

// The phone app stops the recording (Wi-Fi LEDs) and saves a record that
// needs a reboot while the tick runs: the handlers change the tick's words
// only between passes, and the tick takes up the reboot flow they started.
TEST_F(SaveConfigTest, PhoneOrdersReachTheTickBetweenItsPasses) {
  constexpr int kRebootPasses = 4;  // before the flow asks the recorder to exit
  // Bounds the tick thread if the reboot flow never starts.
  constexpr int kMostPasses = 3000;
  start_server();
  const _CONFIG_DATA r = changed([](_CONFIG_DATA& c) { c.vid_brightness = (c.vid_brightness + 1) % 6; });
  Tick_State st;
  // A fresh tick state and an empty command journal, so the journal holds only what this run
  // executed.
  Init_Tick_State(&st);
  runner::clear_journal();
  std::thread tick([&st] {
    for (int i = 0; i < kMostPasses; i++) {
      Tick_v3start(&st);
      {
        // The count is read under the tick words lock, the lock the handlers take to change the
        // tick's words, so the read never meets a half-done change.
        std::lock_guard<std::mutex> g(Tick_Words_Lock);
        // The thread returns right after the pass that brings the count to kRebootPasses, so the
        // count is exactly that when checked.
        if (Count_Step.reboot >= kRebootPasses) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  testsupport::SysMsgClient client(8);
  SYS_MSG_BUF reply;
  // First the recording stop, then the save that needs a reboot; each call waits for its reply.
  EXPECT_TRUE(client.call(SYS_MSG_MEVSERVER_STOP_VIDEO_REC, "", &reply));
  EXPECT_TRUE(client.call(SYS_MSG_MEVSERVER_SAVE_CONFIG, record_bytes(r), &reply));
  tick.join();
  // The tick took up the flow the save started: step 1 after four passes, the save flag set, the
  // type word 0, the new brightness running, and the journal holds the command writing 1 to
  // /data/boot_reboot.
  EXPECT_EQ(State_Flag.reboot, 1);
  EXPECT_EQ(Count_Step.reboot, kRebootPasses);
  EXPECT_EQ(PoffBoot_save_cfg, 1);
  EXPECT_EQ(PoffBoot_type_set, 0);
  EXPECT_EQ(running().vid_brightness, r.vid_brightness);
  const std::vector<std::string> j = runner::journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "echo 1 > /data/boot_reboot"), j.end());
}

// ---- time set

class TimeSetTest : public SysMsgServerTest {
 protected:
  void SetUp() override {
    SysMsgServerTest::SetUp();
    // The board RTC points at the tree's clock, so each time written is recorded in rtc.times.
    board::set_rtc(&tree().rtc);
  }
  // Sends TIME_SET from src 8 with the text as data and the given length.
  int set_time(const std::string& text, int32_t length, std::string* log = nullptr) {
    SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_TIME_SET, 8, length, text);
    return handle(&m, log);
  }
  static void gps_fix(int yy, int mo, int dd, int hh, int mi, int ss) {
    // A valid fix ('A') with five satellites, the given two-digit year and the given time.
    GpsHd.status = 'A';
    GpsHd.satUsed = 5;
    GpsHd.year = static_cast<uint8_t>(yy);
    GpsHd.month = static_cast<uint8_t>(mo);
    GpsHd.day = static_cast<uint8_t>(dd);
    GpsHd.hour = static_cast<uint8_t>(hh);
    GpsHd.minute = static_cast<uint8_t>(mi);
    GpsHd.second = static_cast<uint8_t>(ss);
  }
};

TEST_F(TimeSetTest, OnlyLengthsOneToThirtyOneAreTaken) {
  // Fourteen digits of time text followed by nines, so even length 31 reads only digits.
  const std::string text = "20210419164623" + std::string(40, '9');
  for (int32_t len : {0, 14, 31, 32, -1, 512}) {
    tree().rtc.times.clear();
    // Lengths 1 to 31 are taken and write the clock once; 0, 32, -1 and 512 are refused without a
    // write.
    const int want = (len >= 1 && len <= 31) ? 1 : -1;
    EXPECT_EQ(set_time(text, len), want) << len;
    EXPECT_EQ(tree().rtc.times.size(), want == 1 ? 1u : 0u) << len;
  }
}

TEST_F(TimeSetTest, ThePhonesTimePlusOneSecondGoesToTheClock) {
  ASSERT_EQ(set_time("20210419164623", 14), 1);
  ASSERT_EQ(tree().rtc.times.size(), 1u);
  board::RtcTime want;
  // The text's seconds 23 become 24; the month is stored zero-based and the year counted from
  // 1900, as in struct tm.
  want.sec = 24;
  want.min = 46;
  want.hour = 16;
  want.mday = 19;
  want.mon = 3;
  want.year = 121;
  EXPECT_EQ(tree().rtc.times[0], want);
  // Afterwards the system clock is set once from the hardware clock.
  EXPECT_EQ(journal_of("/sbin/hwclock"), (std::vector<std::string>{"/sbin/hwclock -s --hctosys"}));
}

TEST_F(TimeSetTest, TheZoneChangesOnlyWhenTheGapGivesAnotherIndex) {
  const _CONFIG_DATA before = running();
  // The phone's time and the GPS time agree: zone index 14 (UTC).
  v3Cfg_Run_.time_gmt = 14;
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  // The fix is 3 seconds behind the phone's time, 4 after its added second, so the gap keeps index
  // 14 and nothing is written.
  gps_fix(21, 4, 19, 16, 46, 20);
  std::string log;
  ASSERT_EQ(set_time("20210419164623", 14, &log), 1);
  EXPECT_EQ(log.find("Change time_gmt"), std::string::npos);
  EXPECT_FALSE(tree().exists("/data/runs/config.bin"));
  // Nine hours ahead of the GPS: another index, applied as a change.
  gps_fix(21, 4, 19, 7, 46, 23);
  ASSERT_EQ(set_time("20210419164623", 14, &log), 1);
  const int id = Make_GpsOffset_id_from_TimeGap(9 * 3600 + 1);
  EXPECT_NE(id, 14);
  EXPECT_EQ(v3Cfg_Run_.time_gmt, id);
  EXPECT_EQ(Cfg_T11_HmMenu_.time_gmt, id);
  EXPECT_NE(log.find("[v3start]::Server TimeSet, Change time_gmt=" + std::to_string(id)), std::string::npos);
  // The new zone is applied to the running record and the menu table, the config file is written,
  // and no reboot flow starts.
  EXPECT_TRUE(tree().exists("/data/runs/config.bin"));
  EXPECT_EQ(State_Flag.reboot, 0) << "a zone from the phone needs no reboot";
  (void)before;
}

TEST_F(TimeSetTest, ClocksACenturyApartGiveTheOuterZones) {
  struct Row {
    const char* phone;
    int gps_year;
    int want;
  } rows[] = {{"20991231235959", 0, 33}, {"20000101000000", 99, 0}};
  for (const Row& r : rows) {
    v3Cfg_Run_.time_gmt = 14;
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
    // The two-digit GPS year 0 or 99 lies a century from the phone's time; the fix is day 1 of
    // month 1 for year 0 and day 31 of month 12 for year 99, and the gap picks the last index, 33,
    // or the first, 0.
    gps_fix(r.gps_year, r.gps_year == 0 ? 1 : 12, r.gps_year == 0 ? 1 : 31, 0, 0, 0);
    ASSERT_EQ(set_time(r.phone, 14), 1) << r.phone;
    EXPECT_EQ(v3Cfg_Run_.time_gmt, r.want) << r.phone;
  }
}

// ---- Wi-Fi passport

TEST_F(SysMsgServerTest, PassportFieldsAreBoundedAndThePasswordNeverShown) {
  _ConfStruct c;
  // Sixteen-byte fields filled to the last byte, so no terminator is present.
  memcpy(c.ssid, "SSID_SIXTEEN_BYT", 16);
  memcpy(c.password, "secretpassword16", 16);
  c.wifi_channel = 6;
  // The 36-byte struct is both the payload and the length.
  SYS_MSG_BUF m = request(SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT, 8, 36, bytes(&c, sizeof c));
  std::string log;
  ASSERT_EQ(handle(&m, &log), 1);
  EXPECT_EQ(bytes(v3Cfg_Run_.wifi_ssid, 16), "SSID_SIXTEEN_BYT");
  EXPECT_EQ(bytes(v3Cfg_Run_.wifi_password, 16), "secretpassword16");
  EXPECT_EQ(v3Cfg_Run_.wifi_channel, 6);
  EXPECT_EQ(slot_of(8, 36), bytes(&c, sizeof c));
  // Setting the passport starts the reboot flow without the config-save step.
  EXPECT_EQ(State_Flag.reboot, 1);
  EXPECT_EQ(PoffBoot_save_cfg, 0);
  // The password never reaches the log; each log line shows 16 asterisks, one per password byte.
  EXPECT_EQ(log.find("secretpassword"), std::string::npos);
  EXPECT_NE(log.find("Conf_wifi ssid=SSID_SIXTEEN_BYT pass=**************** "), std::string::npos);
  EXPECT_NE(log.find("tmp_config ssid=SSID_SIXTEEN_BYT pass=**************** "), std::string::npos);

  // A shorter password is stored zero-padded.
  memset(&c, 0, sizeof c);
  // The struct was cleared first, so the shorter fields end in zeros.
  memcpy(c.ssid, "cam", 3);
  memcpy(c.password, "pw12345678", 10);
  m = request(SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT, 8, 36, bytes(&c, sizeof c));
  ASSERT_EQ(handle(&m), 1);
  // The ten characters are followed by six zero bytes in the running record.
  EXPECT_EQ(bytes(v3Cfg_Run_.wifi_password, 16), std::string("pw12345678") + std::string(6, '\0'));

  // Reading it back: the record in the slot, the password masked in the log.
  memcpy(v3Cfg_Run_.wifi_ssid, "SSID_SIXTEEN_BYT", 16);
  // A 16-byte SSID was put back, so the log line below shows it in full.
  m = request(SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT, 8, 36);
  ASSERT_EQ(handle(&m, &log), 1);
  _ConfStruct got;
  memcpy(&got, slot_of(8, 36).data(), 36);
  EXPECT_EQ(bytes(got.ssid, 16), "SSID_SIXTEEN_BYT");
  EXPECT_EQ(bytes(got.password, 16), std::string("pw12345678") + std::string(6, '\0'));
  EXPECT_NE(log.find("[v3start] passport.SSID[SSID_SIXTEEN_BYT]\n"), std::string::npos);
  // The mask now has 10 asterisks, the length of the stored password.
  EXPECT_NE(log.find("[v3start] passport.WPA[**********]\n"), std::string::npos);
  EXPECT_EQ(log.find("pw12345678"), std::string::npos);
}

// ---- the GUI's check result, once a tick

TEST_F(SysMsgServerTest, GuiCheckResultStartsFormatRebootOrRecorderChanges) {
  // With format and reboot both asked, only the format starts, and both recorder requests are
  // cleared.
  _CONFIG_CHECK_REBOOT c{};
  c.format = 1;
  c.reboot = 1;
  c.rec_start_req = c.rec_stop_req = 1;
  Check_Format_Reboot_for_Gui(&c);
  EXPECT_EQ(SD_Format_Step_Start, 1);
  EXPECT_EQ(SdFormatPeriod_Start, 1);
  EXPECT_EQ(State_Flag.reboot, 0);
  EXPECT_EQ(c.rec_start_req + c.rec_stop_req, 0);

  c = _CONFIG_CHECK_REBOOT{};
  // Reboot value 2 starts the reboot flow with exit_rec 1 and save_cfg 0.
  c.reboot = 2;
  Check_Format_Reboot_for_Gui(&c);
  EXPECT_EQ(State_Flag.reboot, 1);
  EXPECT_EQ(PoffBoot_exit_rec, 1);
  EXPECT_EQ(PoffBoot_save_cfg, 0);

  c = _CONFIG_CHECK_REBOOT{};
  // A change with both recorder requests sets both change flags, zeroes their counts from 5, turns
  // the GUI record LED flag on and clears the requests.
  c.change = 1;
  c.rec_stop_req = 1;
  c.rec_start_req = 1;
  Rec_to_Stop_Count = Stop_to_Rec_Count = 5;
  Check_Format_Reboot_for_Gui(&c);
  EXPECT_EQ(Rec_to_Stop_Flag.load(), 1);
  EXPECT_EQ(Stop_to_Rec_Flag.load(), 1);
  EXPECT_EQ(Rec_to_Stop_Count.load() + Stop_to_Rec_Count.load(), 0);
  EXPECT_EQ(Gui_RecLed_Off_Flag, 1);
  EXPECT_EQ(c.rec_start_req + c.rec_stop_req, 0);
}

}  // namespace
