// Thread_Loop_A1's steps: page painter runs, clip player starts from the
// clip list, and the configuration write handshake.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "gui_orders.h"
#include "gui_runtime.h"
#include "gui_words.h"
#include "page_init.h"
#include "threads.h"
#include "unique_fd.h"

namespace {

constexpr int kVodSize = 235632;

class ThreadA1Test : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    vod_.assign(kVodSize, 0);
    tree().write("/tmp/runs/.keep", "");  // made by start-up's state folders
  }
  // Entry n of the clip list: kind, channel, container and 18 name bytes.
  void entry(int n, char kind, char channel, char container, const std::string& name18) {
    unsigned char* e = vod_.data() + 112 + 23 * n;
    e[2] = static_cast<unsigned char>(kind);
    e[3] = static_cast<unsigned char>(channel);
    e[4] = static_cast<unsigned char>(container);
    memset(e + 5, 0, 18);
    memcpy(e + 5, name18.data(), std::min<size_t>(name18.size(), 18));
  }
  void entries(int32_t count) { memcpy(vod_.data() + 4, &count, 4); }
  // Publishes the list, asks for entry n and runs the step; the player's
  // command line, or "" when nothing started.
  std::string play(int n) {
    Write_shm_packet_vod(vod_.data(), kVodSize);
    runner::clear_journal();
    Vod_Play_Flag = 1;
    Vod_Play_Number = n;
    V_Play_Run_State = 0;
    testing::internal::CaptureStdout();
    Thread_A1_Clip_Player_Step();
    log_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Vod_Play_Flag, 0);
    EXPECT_EQ(Vod_Play_Number, -1);
    const auto j = runner::journal();
    return j.empty() ? "" : j.back();
  }
  std::vector<unsigned char> vod_;
  std::string log_;
};

TEST_F(ThreadA1Test, PagePainterRunsOnRequestAndWaits) {
  Thread_A1_Page_Painter_Step();
  EXPECT_TRUE(runner::journal().empty());
  Th_A2_GuiImage = 1;
  Thread_A1_Page_Painter_Step();
  EXPECT_EQ(Th_A2_GuiImage, 0);
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"/system/bin/page_painter"}));
}

TEST_F(ThreadA1Test, ClipEntriesGiveThePlayersArgumentsOrARefusal) {
  struct Row {
    char kind, channel, container;
    std::string name;
    int n;
    const char* command;  // "" refused
  };
  const std::string ok = "20240307_080509";
  const Row rows[] = {
      {'a', 'D', 'a', ok, 0, "/system/bin/clip_player /mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.avi 270 0 &"},
      {'e', 'r', 'm', ok, 1, "/system/bin/clip_player /mnt/extsd/EventMovie/event_20240307_080509_D.mp4 270 1 &"},
      {'m', 'F', 'a', ok, 2, "/system/bin/clip_player /mnt/extsd/MotionMovie/motion_20240307_080509_F.avi 270 0 &"},
      {'a', 'R', 'm', ok, 4, "/system/bin/clip_player /mnt/extsd/AlwaysMovie/alwa_20240307_080509_R.mp4 270 1 &"},
      {'a', 'D', 'a', ok, 5, ""},  // n = entries
      {'a', 'D', 'a', "20240307;reboot", 0, ""},
      {'a', 'D', 'a', "20240307 080509", 0, ""},
      {'a', 'D', 'a', "2024030_7080509", 0, ""},
      {'a', 'X', 'a', ok, 0, ""},
      {'a', 'D', 'x', ok, 0, ""},
      {'z', 'D', 'a', ok, 0, ""},
      {'a', 'D', 'a', "20240307_080509abc", 0, ""},  // no terminator in its 18 bytes
      {'a', 'D', 'a', "20240307_0805", 0, ""},
  };
  for (const Row& r : rows) {
    vod_.assign(kVodSize, 0);
    entries(5);
    entry(r.n, r.kind, r.channel, r.container, r.name);
    entry(r.n + 1, 'a', 'D', 'a', "99999999_999999");  // follows in memory, never read into the name
    const std::string cmd = play(r.n);
    EXPECT_EQ(cmd, r.command) << r.kind << r.channel << r.container << " " << r.name << " n=" << r.n;
    if (*r.command) {
      EXPECT_EQ(V_Play_Run_State, 2);
      EXPECT_NE(log_.find("Thread_Loop_A2  V_PLAY_STATE_RUN =/mnt/extsd/"), std::string::npos);
    } else {
      EXPECT_EQ(V_Play_Run_State, 0);
      EXPECT_NE(log_.find("refused"), std::string::npos) << log_;
    }
  }
}

TEST_F(ThreadA1Test, EntryNumberBeyondTheListsCapacityIsRefused) {
  entries(20000);  // a header that claims more than the list can hold
  EXPECT_EQ(play(10240), "");
  entry(10239, 'm', 'F', 'm', "20240307_080509");
  EXPECT_EQ(play(10239), "/system/bin/clip_player /mnt/extsd/MotionMovie/motion_20240307_080509_F.mp4 270 0 &");
  Vod_Play_Flag = 1;
  Vod_Play_Number = -1;  // no entry chosen: nothing happens, the request stays
  Thread_A1_Clip_Player_Step();
  EXPECT_EQ(Vod_Play_Flag, 1);
}

// Polls until done() holds, for at most five seconds of real time.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(ThreadA1Test, TickAndWorkerLoopHandOverAPageChangeAndAClipPlayRequest) {
  clk::real();
  Init_Value_PageID_All();
  entries(1);
  entry(0, 'e', 'F', 'm', "20240307_080509");
  Write_shm_packet_vod(vod_.data(), kVodSize);
  runner::clear_journal();
  std::thread a1(Thread_Loop_A1, nullptr);
  Start_RunTh_Flag = 1;
  // The tick: a page change for the worker to draw ...
  Gui_Image_Order__with_PageID_Step(PID_Player, 0);
  EXPECT_TRUE(eventually([] { return Th_A2_GuiImage == 0; }));
  // ... then a touch on the player page that chose entry 0.
  _PageInfo_d1 pg = PgInfo_All[PID_Player];
  pg.slot[5].value = 0;
  _CONFIG_CHECK_REBOOT chk{};
  Vod_Play_State = 1;
  Check_Touch_Order_for__Page_ID(&pg, &chk);
  // The request is taken before the player starts: wait for the start.
  EXPECT_TRUE(eventually([] { return V_Play_Run_State == 2; }));
  Start_RunTh_Flag = 0;
  a1.join();
  EXPECT_EQ(Vod_Play_Flag, 0);
  EXPECT_EQ(V_Play_Run_State, 2);
  const std::vector<std::string> j = runner::journal();
  // The worker drew the page change; the player page the touch drew itself.
  EXPECT_EQ(std::count(j.begin(), j.end(), kPainterCommand), 2);
  EXPECT_EQ(std::count(j.begin(), j.end(),
                       "/system/bin/clip_player /mnt/extsd/EventMovie/event_20240307_080509_F.mp4 270 0 &"),
            1);
}

// Watches the folders of the three config.bin copies; names in the order
// their writes completed.
class WriteOrder {
 public:
  explicit WriteOrder(const testsupport::DeviceTree& t) : fd_(inotify_init1(IN_NONBLOCK)) {
    for (const char* d : {"/tmp/runs", "/mnt/extsd", "/data/runs"}) {
      t.write(std::string(d) + "/.keep", "");
      inotify_add_watch(fd_.get(), t.path(d).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
  }
  std::vector<std::string> folders_done() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(fd_.get(), buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len && strcmp(ev->name, "config.bin") == 0) out.push_back(std::to_string(ev->wd));
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return out;
  }

 private:
  UniqueFd fd_;
};

TEST_F(ThreadA1Test, ConfigWriteStoresTheRecordEverywhereInOrder) {
  SdCard_In_State = 1;
  WriteOrder order(tree());
  memset(&v3Cfg_Run_, 0, sizeof v3Cfg_Run_);
  v3Cfg_Run_.aud_input_vol = 3;
  v3Cfg_Run_.Language = 2;
  v3Cfg_Run_.checksum = 0xdead;
  MicOnOff_Change_Flag = 1;
  MicOnOff_State_Now = 0;
  Config_Write_Flag = 1;
  testing::internal::CaptureStdout();
  Thread_A1_Config_Write_Step();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Config_Write_Flag.load(), 2);
  EXPECT_EQ(MicOnOff_Change_Flag, 0);
  EXPECT_EQ(v3Cfg_Run_.aud_input_vol, 0);
  EXPECT_NE(log.find("[v3start] Thread_Loop_A1 MicOnOff_State_Now=0 \r\n"), std::string::npos);
  EXPECT_EQ(v3Cfg_Run_.checksum, getCheckSum(&v3Cfg_Run_));
  const std::string rec(reinterpret_cast<const char*>(&v3Cfg_Run_), 500);
  for (const char* f : {"/tmp/runs/config.bin", "/mnt/extsd/config.bin", "/data/runs/config.bin"})
    EXPECT_EQ(tree().read(f), rec) << f;
  EXPECT_EQ(memcmp(Shm_addr_pkt_cfg, &v3Cfg_Run_, 500), 0);
  // watch descriptors 1, 2, 3 are RAM, card, flash
  EXPECT_EQ(order.folders_done(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ThreadA1Test, MicrophoneOnKeepsItsVolumeAndNoRequestWritesNothing) {
  v3Cfg_Run_.aud_input_vol = 3;
  MicOnOff_Change_Flag = 1;
  MicOnOff_State_Now = 1;
  Thread_A1_Config_Write_Step();  // no request yet
  EXPECT_FALSE(tree().exists("/data/runs/config.bin"));
  Config_Write_Flag = 1;
  Thread_A1_Config_Write_Step();
  EXPECT_EQ(v3Cfg_Run_.aud_input_vol, 3);
  EXPECT_EQ(MicOnOff_Change_Flag, 0);
  EXPECT_TRUE(tree().exists("/data/runs/config.bin"));
}

TEST_F(ThreadA1Test, ConfigWriteWaitsForTheRunningRecordLock) {
  clk::real();
  std::unique_lock<std::mutex> held(v3Cfg_Run_Lock);
  memset(&v3Cfg_Run_, 0x11, sizeof v3Cfg_Run_);
  Config_Write_Flag = 1;
  std::thread a1([] { Thread_A1_Config_Write_Step(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Config_Write_Flag.load(), 1);
  EXPECT_FALSE(tree().exists("/data/runs/config.bin"));
  // The other writer finishes its record before letting go.
  memset(&v3Cfg_Run_, 0x22, sizeof v3Cfg_Run_);
  held.unlock();
  a1.join();
  EXPECT_EQ(Config_Write_Flag.load(), 2);
  std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
  const std::string rec(reinterpret_cast<const char*>(&v3Cfg_Run_), 500);
  EXPECT_EQ(static_cast<unsigned char>(rec[100]), 0x22);
  for (const char* f : {"/tmp/runs/config.bin", "/data/runs/config.bin"}) EXPECT_EQ(tree().read(f), rec) << f;
  EXPECT_EQ(memcmp(Shm_addr_pkt_cfg, &v3Cfg_Run_, 500), 0);
}

}  // namespace
