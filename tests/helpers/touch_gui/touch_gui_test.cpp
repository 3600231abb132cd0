// The touch_gui program run in the GUI fixture's tree on the test's areas:
// its start-up lines, the model it takes and the painter it runs. Ended by
// its process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "gui_fixture.h"
#include "page_packet.h"
#include "shm_areas.h"

extern char** environ;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class TouchGuiProgram : public GuiTest {
 protected:
  void TearDown() override {
    stop();
    GuiTest::TearDown();
  }
  void start(const std::vector<std::string>& args) {
    const std::string log = tree()->path("/touch_gui.log");
    std::vector<std::string> words = {TOUCH_GUI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ASSERT_EQ(posix_spawn(&pid_, TOUCH_GUI, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  void stop() {
    if (pid_ <= 0) return;
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "touch_gui ended on its own";
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // pkt_cfg with the model's record and the model in the version run values,
  // as the controller publishes them.
  void configure(int model) {
    load_factory(model);
    Cfg_T07_VerSet_.model_number = model;
    publish_config();
  }
  std::vector<std::string> journal() { return lines(tree()->read("/.runner/journal")); }
  // Waits until the program has run the given painter.
  bool ran(const std::string& painter) {
    for (int i = 0; i < 200; ++i) {
      for (const std::string& l : journal())
        if (l == painter) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string log() { return tree()->read("/touch_gui.log"); }
  // Waits until the program's output holds text.
  bool logged(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits (up to tries x 50 ms) until the page the GUI published in s_to_u
  // is `page`.
  static bool on_page(int page, int tries = 200) {
    for (int i = 0; i < tries; ++i) {
      if (Shm_addr_s_to_u[8] == page) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A tap at a screen point through the tree's touch FIFO: two raw samples
  // 10 ms apart (the default calibration turned back), then the release.
  void tap(int sx, int sy) {
    const int rx = static_cast<int>(240 + (sx - 240) / 1.27 + 2);
    const int ry = static_cast<int>(160 + (sy - 160) / 1.701 + 6);
    const std::string line = std::to_string(rx) + " " + std::to_string(ry) + " 500\n";
    const int fd = ::open(tree()->path("/run/touch-events").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  pid_t pid_ = -1;
};

TEST_F(TouchGuiProgram, ModelChoosesThePainter) {
  struct Case {
    int configured;
    std::vector<std::string> args;
    int model;
    const char* painter;
  };
  const Case cases[] = {
      {5, {}, 5, "/tmp/GUI/page_painter_kt600"},
      {5, {"3"}, 3, "/system/bin/page_painter"},
      {3, {}, 3, "/system/bin/page_painter"},
      {3, {"5", "0", "2"}, 5, "/tmp/GUI/page_painter_kt600"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(tree()->path("/.runner/journal"));
    configure(c.configured);
    start(c.args);
    EXPECT_TRUE(ran(c.painter)) << c.configured << " " << c.args.size() << log();
    stop();
    // Drawing requests of the loop never go to the other model's painter.
    for (const std::string& l : journal())
      if (c.model != 5) EXPECT_NE(l, "/tmp/GUI/page_painter_kt600");
    const std::string out = log();
    const std::string start_line =
        "[gps_daemon] Start Cfg_Model_Number=" + std::to_string(c.model) + " Sub_Model_Number=";
    EXPECT_NE(out.find(start_line), std::string::npos) << out;
    const std::string level = c.args.size() >= 3 ? " v_DebugLv=2 " : " v_DebugLv=0 ";
    EXPECT_NE(out.find(level), std::string::npos) << out;
  }
}

TEST_F(TouchGuiProgram, ClipListRowStartsTheClipPlayer) {
  configure(3);
  // The real painter: it marks the rows it fills, which the list's touch reads.
  std::filesystem::create_directories(tree()->path("/system/bin"));
  std::filesystem::create_symlink(PAGE_PAINTER, tree()->path("/system/bin/page_painter"));
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20210419_164623_F.avi", "");
  start({"3"});
  ASSERT_TRUE(ran("/system/bin/page_painter")) << log();
  const uint8_t home_order[8] = {1, 2, 3, 4, PID_HomeMenu, 0, 0, 0};
  ASSERT_TRUE(on_page(PID_Preview)) << log();
  // A page the GUI publishes erases a pending order: sent again until taken.
  bool home = false;
  for (int i = 0; i < 40 && !home; ++i) {
    Write_to_ShmAddr_All(Shm_addr_s_to_u, home_order, sizeof home_order);
    home = on_page(PID_HomeMenu, 10);
  }
  ASSERT_TRUE(home) << log();
  tap(256, 70);  // the clip-list zone
  ASSERT_TRUE(on_page(PID_PlayList)) << log();
  tap(200, 90);  // the first row
  const std::string player = "/system/bin/clip_player /mnt/extsd/AlwaysMovie/alwa_20210419_164623_F.avi 270 0 &";
  EXPECT_TRUE(ran(player)) << tree()->read("/.runner/journal");
  EXPECT_TRUE(on_page(PID_Player));
  EXPECT_TRUE(logged("V_PLAY_STATE_RUN =/mnt/extsd/AlwaysMovie/alwa_20210419_164623_F.avi \r\n")) << log();
}

TEST_F(TouchGuiProgram, BannerComesBeforeTheStartLine) {
  configure(3);
  start({"3"});
  ASSERT_TRUE(ran("/system/bin/page_painter"));
  stop();
  const std::string out = log();
  const size_t info = out.find("===start_info===: touch_gui_2021.02.10_ZQ 1_8_9 \r\n");
  const size_t start_line = out.find("[gps_daemon] Start Cfg_Model_Number=3 ");
  ASSERT_NE(info, std::string::npos) << out;
  ASSERT_NE(start_line, std::string::npos) << out;
  EXPECT_LT(info, start_line);
  EXPECT_TRUE(tree()->exists("/tmp/runs")) << "state folders";
}

}  // namespace
