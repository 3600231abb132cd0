// The page_painter program run in the tree: packet intake from s_to_u or
// the command line, dispatch, the overlay on the tree's files, failures.
#include "painter_fixture.h"

namespace {

// Adds nothing to PainterTest; it only gives these tests their own suite name.
class Painter : public PainterTest {};

using Lines = std::vector<std::string>;

// Copies four bytes into an int32 in host byte order, so p needs no alignment; the packet's word
// fields such as offset 44 and 3820 are read this way.
int32_t word_of(const unsigned char* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

TEST_F(Painter, CommandLinePatchesTheStoredPacketAndDrawsIt) {
  // Arguments are page 20, step 0, item 3 and value 1. Page 20's stored record starts at byte
  // 2000, bytes 8 to 11 echo the four arguments, and the item byte at 40 and its value word at 44
  // are checked as well.
  ASSERT_EQ(run_painter({"20", "0", "3", "1"}), 0);
  const unsigned char* p = Shm_addr_pkt_gui + 2000;
  EXPECT_EQ(p[8], 20);
  EXPECT_EQ(p[9], 0);
  EXPECT_EQ(p[10], 3);
  EXPECT_EQ(p[11], 1);
  EXPECT_EQ(p[40], 3);
  EXPECT_EQ(word_of(p + 44), 1);
  EXPECT_TRUE(painted("20-SetupFunc-s0.png"));
  const Lines l = draw_log();
  ASSERT_FALSE(l.empty());
  // The first draw is image record 26 and the last is the present call, with nothing written to
  // stderr.
  EXPECT_EQ(l.front(), img(26));
  EXPECT_EQ(l.back(), "present");
  EXPECT_EQ(painter_stderr(), "");
}

TEST_F(Painter, StepAboveTenIsStoredAndDrawnAsZero) {
  Shm_addr_pkt_gui[1409] = 5;
  // Byte 1409 is page 14's step byte and was preset to 5. Step 12 is above ten, so it is stored as
  // 0 and the PNG is named for step 0.
  ASSERT_EQ(run_painter({"14", "12"}), 0);
  EXPECT_EQ(Shm_addr_pkt_gui[1409], 0);
  EXPECT_TRUE(painted("14-Preview-s0.png"));
  ASSERT_EQ(run_painter({"14", "266"}), 0);  // low eight bits: 10
  EXPECT_EQ(Shm_addr_pkt_gui[1409], 10);
}

TEST_F(Painter, SharedPacketWithStepAboveTenDrawsStepZeroAndIsKept) {
  // Step 11 goes out through s_to_u. The page is drawn as step 0, but byte 9 of s_to_u still reads
  // 11 afterwards.
  publish(26, 11);
  ASSERT_EQ(run_painter(), 0);
  EXPECT_TRUE(painted("26-SetupMain-s0.png"));
  EXPECT_EQ(Shm_addr_s_to_u[9], 11);
  EXPECT_EQ(draw_log(), (Lines{img(26), img(701), img(705), img(700), "present"}));
}

TEST_F(Painter, PageZeroDrawsNothingButWritesPacketZeroBack) {
  // Filling with 0x11 makes cleared bytes stand out. Page 0 zeroes bytes 8 to 11, 16 and 20 to 23
  // but leaves byte 12, and it draws nothing.
  memset(Shm_addr_pkt_gui, 0x11, kPacketSize);
  ASSERT_EQ(run_painter({"0"}), 0);
  for (int i : {8, 9, 10, 11, 16, 20, 21, 22, 23}) EXPECT_EQ(Shm_addr_pkt_gui[i], 0) << i;
  EXPECT_EQ(Shm_addr_pkt_gui[12], 0x11);
  EXPECT_TRUE(draw_log().empty());
  EXPECT_TRUE(std::filesystem::is_empty(png_dir_));
}

TEST_F(Painter, SlotZeroFromTheCommandLineResetsTheLanguage) {
  int32_t two = 2;
  // The word at 3820 is set to 2 first; running page 38 with step 0 alone brings it back to 0.
  memcpy(Shm_addr_pkt_gui + 3820, &two, 4);
  ASSERT_EQ(run_painter({"38", "0"}), 0);
  EXPECT_EQ(word_of(Shm_addr_pkt_gui + 3820), 0);
  EXPECT_TRUE(painted("38-TestUtil_SD-s0.png"));
}

TEST_F(Painter, IndexAboveThirtyNineDrawsStartOnlyTheOverlay) {
  // Both 45 and 200 are above 39. The frame buffer is prefilled with 0x5a over 614400 bytes, which
  // is 480 x 320 x 4, and each run must leave it all zero, write the display line and save no PNG.
  for (int index : {45, 200}) {
    publish(26);
    Shm_addr_s_to_u[8] = static_cast<unsigned char>(index);
    tree()->write("/dev/fb0", std::string(614400, '\x5a'));
    ASSERT_EQ(run_painter(), 0);
    EXPECT_EQ(draw_log(), Lines{"overlay clear=0,0,480,320"}) << index;
    EXPECT_EQ(tree()->read("/dev/fb0"), std::string(614400, '\0')) << index;
    EXPECT_EQ(tree()->read("/dev/disp"), "2 3 0 11\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(png_dir_));
}

TEST_F(Painter, CommonPageWithoutFrameBufferSaysSoOnceAndStillDraws) {
  std::filesystem::remove(tree()->path("/dev/fb0"));
  publish(2, 9);
  ASSERT_EQ(run_painter(), 0);
  EXPECT_EQ(painter_stderr(), "Open /dev/fb0 failed\n");
  EXPECT_EQ(draw_log(),
            (Lines{"bootlogo rec=1 path=/system/share/GUI/Common/boot_logo.png rect=0,0,480,320", "present"}));
  std::filesystem::remove(tree()->path("/dev/disp"));
  // On this second run only the /dev/disp message appears, even though /dev/fb0 is still missing.
  ASSERT_EQ(run_painter(), 0);
  EXPECT_EQ(painter_stderr(), "Can't open /dev/disp(No such file or directory)\n");
}

TEST_F(Painter, CommonPageStepZeroLeavesATransparentOverlayAndAnEmptyCanvas) {
  publish(2, 0);
  ASSERT_EQ(run_painter(), 0);
  EXPECT_EQ(tree()->read("/dev/fb0"), std::string(614400, '\0'));
  // Record 0 at both the centre and the corner means the canvas holds no image.
  EXPECT_EQ(probe("02-Common-s0.png", 240, 160).record, 0);
  EXPECT_EQ(probe("02-Common-s0.png", 0, 0).record, 0);
}

TEST_F(Painter, PageOrItemOutsideThePacketsIsRefusedUntouched) {
  memset(Shm_addr_pkt_gui, 0x22, kShmPktGuiSize);
  // Page 40, page -1, page 81, item 10 and item -1 each print the usage line and still exit 0;
  // afterwards no byte of the whole area differs from 0x22.
  for (std::vector<std::string> args : {std::vector<std::string>{"40"}, {"-1"}, {"81"}, {"5", "0", "10"}, {"5", "0", "-1"}}) {
    ASSERT_EQ(run_painter(args), 0) << args[0];
    EXPECT_EQ(painter_stderr(), "usage: page_painter [page 0..39 [step [item 0..9 [value]]]]\n") << args[0];
  }
  for (int i = 0; i < kShmPktGuiSize; ++i) ASSERT_EQ(Shm_addr_pkt_gui[i], 0x22) << i;
  EXPECT_TRUE(draw_log().empty());
}

TEST_F(Painter, NoVideoMeansNothingDrawnAndExitZero) {
  // With an unknown video driver the run exits 0, but bytes 2000 to 2099 stay 0x22, so the
  // command-line patch is not stored either.
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  memset(Shm_addr_pkt_gui, 0x22, kShmPktGuiSize);
  ASSERT_EQ(run_painter({"20", "0", "3", "1"}), 0);
  for (int i = 2000; i < 2100; ++i) ASSERT_EQ(Shm_addr_pkt_gui[i], 0x22) << i;
  EXPECT_TRUE(draw_log().empty());
  EXPECT_TRUE(std::filesystem::is_empty(png_dir_));
}

TEST_F(Painter, SetupMainPixelsShowItsImagesAndThePopupOverItsBackground) {
  publish(26);
  ASSERT_EQ(run_painter(), 0);
  EXPECT_EQ(probe("26-SetupMain-s0.png", 30 + 45, 30 + 12).record, 700);
  EXPECT_EQ(probe("26-SetupMain-s0.png", 30 + 80, 30 + 20).record, 700);
  // Popup 25 on background 2 covers the page. The point at (75, 42), record 700 before, now reads
  // 280 like the lower part, while the centre reads 310.
  publish(26, 0, 25, 2);
  ASSERT_EQ(run_painter(), 0);
  EXPECT_EQ(probe("26-SetupMain-s0-p25.png", 240, 160).record, 310);
  EXPECT_EQ(probe("26-SetupMain-s0-p25.png", 240, 300).record, 280);
  EXPECT_EQ(probe("26-SetupMain-s0-p25.png", 75, 42).record, 280);
}

TEST_F(Painter, HomeMenuTextIsVisible) {
  publish(4);
  ASSERT_EQ(run_painter(), 0);
  const auto codes = decode_page("04-HomeMenu-s0.png");
  // Each pixel gets one code. The background is taken at the centre, then pixels in the band y 282
  // to 297, x 30 to 199 whose record or group differs are counted; more than 20 of them means text
  // was drawn there.
  ASSERT_EQ(codes.size(), 480u * 320u);
  const guitest::PngCode background = codes[160 * 480 + 240];
  ASSERT_EQ(background.record, 55);
  int text_pixels = 0;
  for (int y = 282; y < 298; ++y)
    for (int x = 30; x < 200; ++x) {
      const guitest::PngCode c = codes[y * 480 + x];
      text_pixels += c.record != background.record || c.group != background.group;
    }
  EXPECT_GT(text_pixels, 20);
}

}  // namespace
