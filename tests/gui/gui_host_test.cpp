// gui_host in the device tree: it builds the packets, publishes the
// requested page in s_to_u and runs the painter once per request.
#include <fstream>
#include <sstream>

#include "gui_fixture.h"
#include "page_packet.h"
#include "runner.h"

namespace {

// The built gui_host is linked into the tree's /system/bin so runner::exec can start it by its
// device path.
class GuiHost : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::filesystem::create_symlink(GUI_HOST, tree()->path("/system/bin/gui_host"));
  }
  // Painter runs in the journal the child processes share.
  int painter_runs() {
    std::istringstream in(tree()->read("/.runner/journal"));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == "/system/bin/page_painter";
    return n;
  }
};

// The request "26:0:25:2" is page, step, popup and background. The packet must appear in s_to_u
// and again at offset 2600 of pkt_gui. A nonzero head of pkt_cfg shows the factory record was
// published.
TEST_F(GuiHost, PublishesThePageWithItsPopupAndRunsThePainterOnce) {
  std::string out;
  ASSERT_EQ(runner::exec({"/system/bin/gui_host", "26:0:25:2"}, false, &out), 0) << out;
  _PageInfo_d1 pg;
  memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
  EXPECT_EQ(pg.page, 26);
  EXPECT_EQ(pg.step, 0);
  EXPECT_EQ(pg.popup_no, 25);
  EXPECT_EQ(pg.popup_bg, 2);
  EXPECT_EQ(memcmp(Shm_addr_pkt_gui + 2600, &pg, sizeof pg), 0);
  unsigned char head[4];
  memcpy(head, Shm_addr_pkt_cfg, 4);
  EXPECT_NE(head[0] | head[1] | head[2] | head[3], 0);  // the factory record was published
  EXPECT_EQ(painter_runs(), 1);
}

// --language 2 must land in slot 0. "all" requests every page in turn, so the last one published
// is 39 and the painter runs 39 times.
TEST_F(GuiHost, LanguageReachesSlotZeroAndAllRequestsEveryPage) {
  ASSERT_EQ(runner::exec({"/system/bin/gui_host", "--language", "2", "all"}), 0);
  _PageInfo_d1 pg;
  memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
  EXPECT_EQ(pg.page, 39);
  EXPECT_EQ(pg.slot[0].value, 2);
  EXPECT_EQ(painter_runs(), 39);
}

// --gps fills status, speed, mileage, voltage and byte 246 of the start packet. --event-log writes
// the 752-byte log as 188 int32 words, which must satisfy w5 > w4 and w7 = w1 + w2 + w3. In the
// request, "s8=60/350" gives slot 8 item 60 and value 350.
TEST_F(GuiHost, StartPacketEventLogAndSlotSettingsReachWhatThePagesRead) {
  std::string out;
  ASSERT_EQ(runner::exec({"/system/bin/gui_host", "--gps", "A,57.5,12345,12.6,4", "--event-log",
                          "14:0:41,s4=0/1,s7=1/0,s8=60/350"},
                         false, &out),
            0)
      << out;
  _PageInfo_d1 pg;
  memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
  EXPECT_EQ(pg.popup_no, 41);
  EXPECT_EQ(pg.slot[7].item, 1);
  EXPECT_EQ(pg.slot[8].item, 60);
  EXPECT_EQ(pg.slot[8].value, 350);
  EXPECT_EQ(pg.slot[4].value, 1);
  Gps_PsData p;
  memcpy(&p, Shm_addr_pkt_str, sizeof p);
  EXPECT_EQ(p.status, 'A');
  EXPECT_FLOAT_EQ(p.dispSpeed, 57.5f);
  EXPECT_EQ(p.dispMileage, 12345);
  EXPECT_FLOAT_EQ(p.vcarVolt, 12.6f);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p)[246], 4);
  const std::string log = tree()->read("/data/runs/event_log.bin");
  ASSERT_EQ(log.size(), 752u);
  int32_t w[188];
  memcpy(w, log.data(), sizeof w);
  EXPECT_GT(w[5], w[4]);
  EXPECT_EQ(w[7], w[1] + w[2] + w[3]);
}

// --clips fills the card folders, and "list" opens the play list through the home menu. With 14 in
// header[2], (14 + 5) / 6 = 3, so the list needs more than one page of six.
TEST_F(GuiHost, ClipsAndTheListRequestBuildTheListThroughTheHomeMenu) {
  std::string out;
  ASSERT_EQ(runner::exec({"/system/bin/gui_host", "--clips", "list"}, false, &out), 0) << out;
  _PageInfo_d1 pg;
  memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
  EXPECT_EQ(pg.page, PID_PlayList);
  EXPECT_EQ(pg.slot[1].item, 0);
  EXPECT_EQ(pg.slot[1].value, 1);
  int32_t header[5];
  memcpy(header, Shm_addr_pkt_vod, sizeof header);
  EXPECT_EQ(header[1], 20);  // 5 clips with both pictures, 4 front, 4 + 2 in the other folders
  EXPECT_EQ(header[2], 14);
  EXPECT_GT((header[2] + 5) / 6, 1);
  EXPECT_EQ(painter_runs(), 1);
}

TEST_F(GuiHost, BadRequestIsRefused) {
  // Refused requests are page 40 or 0, a non-number, five fields, a non-numeric step, slot 10, a
  // slot without "/", and slots given with all or list. None may run the painter.
  for (const char* bad : {"40", "0", "x", "3:1:2:3:4", "26:abc", "14,s10=0/1", "14,s4=1", "all,s1=0/0", "list,s1=0/0"}) {
    EXPECT_NE(runner::exit_code(runner::exec({"/system/bin/gui_host", bad})), 0) << bad;
  }
  EXPECT_EQ(painter_runs(), 0);
}

}  // namespace

namespace {

class GuiHostOrders : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::filesystem::create_symlink(GUI_HOST, tree()->path("/system/bin/gui_host"));
  }
};

// An order can follow a page number ("26 sdcard_in") or stand alone. Each must end with the listed
// page, step, popup and background in s_to_u.
TEST_F(GuiHostOrders, ScreenOrdersGoThroughTheRunTimeOnThePageBefore) {
  struct Case {
    std::vector<std::string> args;
    int page, step, popup, background;
  };
  const Case cases[] = {
      {{"2", "motion"}, 2, 0, 27, 3},
      {{"no_sdcard"}, 2, 0, 5, 1},
      {{"26", "sdcard_in"}, 26, 0, 1, 1},
      {{"26", "rearcam_removed"}, 26, 0, 12, 1},
      {{"hightemp_start"}, 36, 0, 17, 1},
      {{"hightemp_stop"}, 14, 0, 18, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/system/bin/gui_host"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(runner::exec(argv), 0) << c.args.back();
    _PageInfo_d1 pg;
    memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
    EXPECT_EQ(pg.page, c.page) << c.args.back();
    EXPECT_EQ(pg.step, c.step) << c.args.back();
    EXPECT_EQ(pg.popup_no, c.popup) << c.args.back();
    EXPECT_EQ(pg.popup_bg, c.background) << c.args.back();
  }
  std::istringstream in(tree()->read("/.runner/journal"));
  int runs = 0;
  for (std::string l; std::getline(in, l);) runs += l == "/system/bin/page_painter";
  // Three of the six cases give a page, so 6 order runs plus 3 page runs make 9.
  EXPECT_EQ(runs, 9);  // one per order, one per page request
}

}  // namespace
