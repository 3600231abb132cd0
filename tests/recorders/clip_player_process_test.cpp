// clip_player as a process on the media stand-in, and the closed loop: a
// clip recorded by drive_recorder on the stand-in, played back by the
// player.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "card_mount.h"
#include "clip_player.h"
#include "cmd_num.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "ipc_purge.h"
#include "order_cells.h"
#include "shm_areas.h"

namespace {

template <class F>
bool wait_for(F done, int ms = 15000) {
  for (int i = 0; i < ms / 2; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Runs a program of the build in the tree, its output into `log`.
pid_t spawn(const std::string& program, const std::string& root, const std::string& log,
            std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    setenv("DEVICE_ROOT", root.c_str(), 1);
    setenv("CORVA_SIM_TIME_SCALE", "0.01", 1);
    std::vector<char*> argv;
    std::string prog = program;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1000;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2000 - WTERMSIG(status);
}

void attach() {
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
}

unsigned char state() {
  unsigned char buf[16];
  Read_Cmd_shm_u_to_s(buf);
  return buf[0];
}

// Every program a case starts is gone when the case ends.
void reap(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

class PlayerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ipc_purge();
    attach();
  }
  void TearDown() override {
    reap(&pid_);
    Detach_All_Shm_Id_cmd_packet(1);
  }
  int finish() {
    int r = wait_exit(pid_);
    pid_ = -1;
    return r;
  }
  testsupport::DeviceTree tree_;
  pid_t pid_ = -1;
};

// A plain file plays one second per MiB; after its end the player waits
// for orders, and the reboot order ends it like the exit order.
TEST_F(PlayerProcess, PlaysToTheEndThenEndsOnAnOrder) {
  tree_.write("/mnt/extsd/AlwaysMovie/clip.avi", std::string(1048576, 'x'));
  pid_ = spawn(CLIP_PLAYER, tree_.root(), tree_.path("/log.txt"), {"/mnt/extsd/AlwaysMovie/clip.avi", "270"});
  ASSERT_TRUE(wait_for([] { return state() == CMD_NUM_PLAY_T; })) << tree_.read("/log.txt");
  Wchar_shm_s_to_r(CMD_NUM_PIP_OFF);
  ASSERT_TRUE(wait_for([] { return Rchar_shm_s_to_r() == CMD_NUM_NONE; }));
  Wchar_shm_s_to_r(CMD_NUM_REBOOT);
  EXPECT_EQ(finish(), 0) << tree_.read("/log.txt");
  EXPECT_EQ(state(), CMD_NUM_EXIT);
  std::string l = tree_.read("/log.txt");
  EXPECT_NE(l.find("video track count 1\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Playing Duration 00:00:01.000000, current 00:00:01.000000"), std::string::npos) << l;
  EXPECT_NE(l.find("pip surface visible.\n"), std::string::npos) << l;
}

TEST_F(PlayerProcess, WithoutAClipPathOnlyTheUsage) {
  unsigned char marker[16] = {'z'};
  WriteCmd_shm_u_to_s(marker);
  pid_ = spawn(CLIP_PLAYER, tree_.root(), tree_.path("/log.txt"), {});
  EXPECT_EQ(finish(), 255);
  EXPECT_NE(tree_.read("/log.txt").find("USAGE: "), std::string::npos);
  EXPECT_EQ(state(), 'z');
}

// The media header at the start of a file, read alone: the reserved files
// of a card folder are large.
bool clip_header(const std::string& file, corva::sim::ClipHeader* out) {
  std::ifstream in(file, std::ios::binary);
  char raw[corva::sim::kClipHeaderSize];
  in.read(raw, sizeof raw);
  return in.gcount() == static_cast<std::streamsize>(sizeof raw) &&
         corva::sim::decodeClipHeader(reinterpret_cast<const uint8_t*>(raw), sizeof raw, out) && out->duration_us > 0;
}

class ClosedLoop : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::ipc_purge();
    corva::sim::reset();
    attach();
  }
  void TearDown() override {
    reap(&rec_);
    corva::sim::reset();
    card_.reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }

  // drive_recorder records two-camera clips on the stand-in; the player
  // opens one with both tracks, reports the clip's own duration and its
  // end.
  void RecordAndPlay() {
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825"})
      std::filesystem::create_directories(tree()->path(d));
    tree()->write("/sys/devices/tp2825/cvstd", "1080p30");
    Wchar_shm_s_to_r('5');
    rec_ = spawn(DRIVE_RECORDER, tree()->root(), tree()->path("/tmp/rec.log"), {"mp4", "0", "1", "270", "1080"});
    ASSERT_TRUE(wait_for([] { return Rchar_shm_r_to_s() == CMD_NUM_START; })) << tree()->read("/tmp/rec.log");
    // Recording until a clip has a duration.
    std::string clip;
    corva::sim::ClipHeader header;
    wait_for([&] {
      for (const auto& e : std::filesystem::directory_iterator(tree()->path("/mnt/extsd/AlwaysMovie"))) {
        if (clip_header(e.path().string(), &header)) {
          clip = "/mnt/extsd/AlwaysMovie/" + e.path().filename().string();
          return true;
        }
      }
      return false;
    });
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
    EXPECT_EQ(wait_exit(rec_), 0);
    rec_ = -1;
    ASSERT_FALSE(clip.empty()) << tree()->read("/tmp/rec.log");
    // The clip as it was closed.
    ASSERT_TRUE(clip_header(tree()->path(clip), &header));
    EXPECT_EQ(header.video_tracks, 2u);
    Wchar_shm_s_to_r(CMD_NUM_NONE);

    tree()->write("/tmp/player.out", "");
    corvaLog.redirect(tree()->path("/tmp/player.out").c_str());
    std::string path = clip, rotation = "270", rear = "0";
    char* argv[] = {const_cast<char*>("clip_player"), path.data(), rotation.data(), rear.data()};
    ASSERT_EQ(player::Start(4, argv), 0);
    corva::sim::step(500);
    unsigned char buf[16];
    Read_Cmd_shm_u_to_s(buf);
    player::PlayTime d = player::Split_Play_Time(static_cast<int64_t>(header.duration_us));
    EXPECT_EQ(buf[0], 'h');
    EXPECT_EQ(buf[2], d.minutes);
    EXPECT_EQ(buf[3], d.seconds);
    EXPECT_EQ(buf[4], d.micros / 10000);
    corva::sim::step(static_cast<int64_t>(header.duration_us / 1000) + 1000);
    EXPECT_EQ(state(), CMD_NUM_PLAY_T);
    EXPECT_EQ(player::Exit_Sequence(), 0);
    attach();
    EXPECT_EQ(state(), CMD_NUM_EXIT);
    EXPECT_NE(tree()->read("/tmp/player.out").find("video track count 2\n"), std::string::npos);
  }

  pid_t rec_ = -1;
  std::unique_ptr<testsupport::CardMount> card_;
};

TEST_F(ClosedLoop, PlaysAClipTheDrivingRecorderRecorded) { RecordAndPlay(); }

// The same through the card daemon: recorded onto a card image served by
// plix.fuse, played back through the mount.
TEST_F(ClosedLoop, PlaysAClipRecordedOnAMountedCard) {
  if (std::string why = testsupport::CardMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
  card_ = std::make_unique<testsupport::CardMount>(*tree(), MKFS_PLIX, PLIX_FUSE);
  ASSERT_EQ(card_->format(), "");
  bool refused = false;
  std::string why = card_->mount(&refused);
  if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << why;
  ASSERT_EQ(why, "");
  RecordAndPlay();
  card_->unmount();
}

}  // namespace
