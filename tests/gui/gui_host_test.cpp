// gui_host in the device tree: it builds the packets, publishes the
// requested page in s_to_u and runs the painter once per request.
#include <fstream>
#include <sstream>

#include "gui_fixture.h"
#include "page_packet.h"
#include "runner.h"

namespace {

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

TEST_F(GuiHost, LanguageReachesSlotZeroAndAllRequestsEveryPage) {
  ASSERT_EQ(runner::exec({"/system/bin/gui_host", "--language", "2", "all"}), 0);
  _PageInfo_d1 pg;
  memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
  EXPECT_EQ(pg.page, 39);
  EXPECT_EQ(pg.slot[0].value, 2);
  EXPECT_EQ(painter_runs(), 39);
}

TEST_F(GuiHost, BadRequestIsRefused) {
  for (const char* bad : {"40", "0", "x", "3:1:2:3:4", "26:abc"}) {
    EXPECT_NE(runner::exit_code(runner::exec({"/system/bin/gui_host", bad})), 0) << bad;
  }
  EXPECT_EQ(painter_runs(), 0);
}

}  // namespace
