// The touch_gui program run in the GUI fixture's tree on the test's areas:
// its start-up lines, the model it takes and the painter it runs. Ended by
// its process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "config_record.h"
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
    unsetenv("PAINTER_PNG_DIR");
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
  // Waits until the published packet is page with step and popup number.
  static bool showing(int page, int step, int popup) {
    for (int i = 0; i < 200; ++i) {
      _PageInfo_d1 pg;
      memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
      if (pg.page == page && pg.step == step && pg.popup_no == popup) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::string shown() {
    _PageInfo_d1 pg;
    memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
    return "shown page " + std::to_string(pg.page) + " step " + std::to_string(pg.step) + " popup " +
           std::to_string(pg.popup_no);
  }
  std::string pngs() {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(tree()->path("/pages")))
      names += e.path().filename().string() + " ";
    return names;
  }
  // The real painter in the tree, its PNGs into the tree's /pages.
  void real_painter() {
    std::filesystem::create_directories(tree()->path("/system/bin"));
    std::filesystem::create_symlink(PAGE_PAINTER, tree()->path("/system/bin/page_painter"));
    std::filesystem::create_directories(tree()->path("/pages"));
    setenv("PAINTER_PNG_DIR", tree()->path("/pages").c_str(), 1);
  }
  // A tap at a screen point through the tree's touch FIFO: two raw samples
  // 10 ms apart (the default calibration turned back), then the release.
  void tap(int sx, int sy) {
    const int rx = static_cast<int>(240 + (sx - 240) / 1.27 + 2);
    const int ry = static_cast<int>(160 + (sy - 160) / 1.701 + 6);
    const std::string line = std::to_string(rx) + " " + std::to_string(ry) + " 500\n";
    // The touch thread makes the FIFO and opens it once the program runs.
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
      fd = ::open(tree()->path("/run/touch-events").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
      if (c.model != 5) {
        EXPECT_NE(l, "/tmp/GUI/page_painter_kt600");
      }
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
  real_painter();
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

// From the preview through the home menu and the setup menu to the audio
// page; the speaker icon applies the level at once, Home saves it.
TEST_F(TouchGuiProgram, SpeakerLevelFromThePreviewIsAppliedAndSaved) {
  configure(3);
  real_painter();
  const int level = Cfg_T02_Audios_.aud_output_vol;
  const int raised = level >= 3 ? 0 : level + 1;
  // The mixer lines of each speaker level.
  const int mixer[4][2] = {{0, 0}, {1, 14}, {1, 19}, {1, 26}};
  start({"3"});
  ASSERT_TRUE(showing(PID_Preview, 0, 0)) << shown() << log();
  tap(240, 160);  // the preview body
  ASSERT_TRUE(showing(PID_Preview, 4, 0)) << shown();
  tap(50, 50);  // the home icon: recording stops for the settings
  ASSERT_TRUE(showing(PID_HomeMenu, 9, 14)) << shown();
  // The popup's timer ends it: the menu with step 0. (A touch before that
  // would be taken back to the menu when the timer runs out.)
  ASSERT_TRUE(logged("POPUP_clear p_new=4 p_old=4 popup_no=14 limit=14")) << log();
  ASSERT_TRUE(showing(PID_HomeMenu, 0, 0)) << shown();
  tap(256, 200);  // the setup zone
  ASSERT_TRUE(showing(PID_SetupMain, 0, 0)) << shown();
  tap(240, 130);  // the audio item
  ASSERT_TRUE(showing(PID_SetupAudio, 0, 0)) << shown();

  const size_t before = journal().size();
  tap(188, 145);  // upper icon of column 2: the speaker level + 1
  const std::vector<std::string> applied = {"amixer -q cset numid=17 " + std::to_string(mixer[raised][0]),
                                            "amixer -q cset numid=2 " + std::to_string(mixer[raised][1])};
  ASSERT_TRUE(ran(applied[1])) << tree()->read("/.runner/journal");
  std::vector<std::string> mixer_lines;
  const std::vector<std::string> all = journal();
  for (size_t i = before; i < all.size(); ++i)
    if (all[i].rfind("amixer", 0) == 0) mixer_lines.push_back(all[i]);
  EXPECT_EQ(mixer_lines, applied);
  _PageInfo_d1 audio;
  memcpy(&audio, Shm_addr_s_to_u, sizeof audio);
  EXPECT_EQ(audio.page, PID_SetupAudio);
  EXPECT_EQ(audio.slot[2].value, raised);

  tap(50, 40);  // Home: the menu saves the configuration
  ASSERT_TRUE(showing(PID_HomeMenu, 5, 25)) << shown() << log();
  _CONFIG_DATA saved{};
  for (int i = 0; i < 100 && tree()->read("/data/runs/config.bin").size() < sizeof saved; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string bytes = tree()->read("/data/runs/config.bin");
  ASSERT_EQ(bytes.size(), sizeof saved);
  memcpy(&saved, bytes.data(), sizeof saved);
  EXPECT_EQ(saved.aud_output_vol, raised);
  // Saved without a reboot: the touch thread still runs.
  EXPECT_EQ(log().find("p_step=5 reboot Start"), std::string::npos) << log();
  ASSERT_TRUE(showing(PID_HomeMenu, 0, 0)) << shown();

  // Each page the scenario visited left its PNG.
  for (const char* png : {"14-Preview-s0.png", "14-Preview-s4.png", "04-HomeMenu-s9-p14.png", "04-HomeMenu-s0.png",
                          "26-SetupMain-s0.png", "19-SetupAudio-s0.png", "04-HomeMenu-s5-p25.png"})
    EXPECT_TRUE(tree()->exists("/pages/" + std::string(png))) << png << " among " << pngs();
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
