// The display stand-in: the tree's /dev/disp and /dev/fb0 files standing in
// for the display engine and the frame buffer, the recording fake, and the
// canvas with its PNG and draw-log switches.
#include <SDL2/SDL_image.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "canvas.h"
#include "display_dev.h"
#include "gui_fixture.h"
#include "png_table.h"

namespace {

using display::disp_layer_config;

class DisplayFiles : public GuiTest {};

// The frame buffer node answers both screen-info requests for a 480 by 320 screen at 32 bits per
// pixel, and a map of it is shared, so bytes written through the mapping reach the tree's file.
TEST_F(DisplayFiles, FrameBufferFileAnswersTheScreenAndMapsShared) {
  display::DisplayDevice& dev = display::devices();
  const int fd = dev.open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  ASSERT_EQ(dev.fb_request(fd, display::kFbGetVScreenInfo, &var), 0);
  ASSERT_EQ(dev.fb_request(fd, display::kFbGetFScreenInfo, &fix), 0);
  EXPECT_EQ(var.xres, 480u);
  EXPECT_EQ(var.yres, 320u);
  EXPECT_EQ(var.bits_per_pixel, 32u);
  // 480 pixels at 4 bytes each give the 1920-byte line, and 1920 bytes times 320 rows give the
  // 614400 bytes the final read compares.
  EXPECT_EQ(fix.line_length, 1920u);
  void* map = dev.map(fd, display::kFbBytes);
  ASSERT_NE(map, MAP_FAILED);
  memset(map, 0, display::kFbBytes);
  dev.unmap(map, display::kFbBytes);
  dev.close(fd);
  // The zeros are found in the file only after unmap and close, which shows the mapping writes
  // back to /dev/fb0 in the tree.
  EXPECT_EQ(tree()->read("/dev/fb0"), std::string(614400, '\0'));
}

// The file's existing bytes seed the mapping, with 0x11 at the first byte and 0x22 at the last.
// Only the bytes written through the map change on unmap, and every other byte keeps its value.
TEST_F(DisplayFiles, MappingShowsTheFileAndKeepsWhatWasNotWritten) {
  std::string frame(display::kFbBytes, '\x11');
  frame[display::kFbBytes - 1] = '\x22';
  tree()->write("/dev/fb0", frame);
  display::DisplayDevice& dev = display::devices();
  const int fd = dev.open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  auto* map = static_cast<unsigned char*>(dev.map(fd, display::kFbBytes));
  ASSERT_NE(static_cast<void*>(map), MAP_FAILED);
  EXPECT_EQ(map[0], 0x11);
  EXPECT_EQ(map[display::kFbBytes - 1], 0x22);
  memset(map + 1920, 0, 1920);  // the second row only
  EXPECT_EQ(dev.unmap(map, display::kFbBytes), 0);
  dev.close(fd);
  std::string want = frame;
  // Offsets 1920 up to 3840 are the second row at 1920 bytes per row, the same span the memset
  // cleared.
  std::fill(want.begin() + 1920, want.begin() + 3840, '\0');
  EXPECT_EQ(tree()->read("/dev/fb0"), want);
}

// A 1000-byte file is shorter than kFbBytes, so open still succeeds but map answers MAP_FAILED.
TEST_F(DisplayFiles, ShortFrameBufferFileIsNotMapped) {
  tree()->write("/dev/fb0", std::string(1000, '\0'));
  display::DisplayDevice& dev = display::devices();
  const int fd = dev.open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dev.map(fd, display::kFbBytes), MAP_FAILED);
  dev.close(fd);
}

// A layer setting made through one open of /dev/disp is read back after close and reopen, and it
// is saved to the tree file as channel, layer, enable and zorder. Only the layer that was set
// appears there, and a layer never set reads zorder 0.
TEST_F(DisplayFiles, LayerConfigurationOutlivesTheRun) {
  display::DisplayDevice& dev = display::devices();
  int fd = dev.open("/dev/disp", O_RDWR);
  ASSERT_GE(fd, 0);
  disp_layer_config cfg{};
  cfg.channel = 2;
  cfg.layer_id = 3;
  ASSERT_EQ(dev.layer_request(fd, display::kDispLayerGetConfig, 0, &cfg), 0);
  EXPECT_EQ(cfg.info.zorder, 0u);  // never set
  cfg.info.zorder = 11;
  cfg.enable = 1;
  ASSERT_EQ(dev.layer_request(fd, display::kDispLayerSetConfig, 0, &cfg), 0);
  dev.close(fd);

  fd = dev.open("/dev/disp", O_RDWR);
  disp_layer_config again{};
  again.channel = 2;
  again.layer_id = 3;
  ASSERT_EQ(dev.layer_request(fd, display::kDispLayerGetConfig, 0, &again), 0);
  EXPECT_EQ(again.info.zorder, 11u);
  EXPECT_EQ(again.enable, 1u);
  disp_layer_config other{};
  other.channel = 1;
  other.layer_id = 0;
  // The return value is not checked here; only the zorder staying 0 is asserted.
  dev.layer_request(fd, display::kDispLayerGetConfig, 0, &other);
  EXPECT_EQ(other.info.zorder, 0u);
  dev.close(fd);
  EXPECT_EQ(tree()->read("/dev/disp"), "2 3 1 11\n");
}

// With the node removed from the tree, open finds nothing and returns -1.
TEST_F(DisplayFiles, MissingNodeDoesNotOpen) {
  std::filesystem::remove(tree()->path("/dev/fb0"));
  EXPECT_EQ(display::devices().open("/dev/fb0", O_RDWR), -1);
}

// The fake records each call as a text line. fail(prefix, errno) makes a matching call return -1
// with that errno, and the call is still recorded.
TEST(FakeDisplayDevice, RecordsCallsAndFailsOnDemand) {
  display::FakeDisplay fake;
  fake.fail("open /dev/fb0", ENOENT);
  const int disp = fake.open("/dev/disp", O_RDWR);
  EXPECT_GE(disp, 0);
  EXPECT_EQ(fake.open("/dev/fb0", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  disp_layer_config cfg{};
  cfg.channel = 2;
  cfg.layer_id = 3;
  cfg.info.zorder = 11;
  EXPECT_EQ(fake.layer_request(disp, display::kDispLayerSetConfig, 0, &cfg), 0);
  fake.fail("get", EIO);
  EXPECT_EQ(fake.layer_request(disp, display::kDispLayerGetConfig, 0, &cfg), -1);
  fake.close(disp);
  // Both failed calls appear in the list. The set and get lines carry the request argument 0, then
  // channel and layer, and close is recorded by the path the descriptor was opened with.
  const std::vector<std::string> want = {"open /dev/disp", "open /dev/fb0", "set 0 2 3 z=11", "get 0 2 3",
                                         "close /dev/disp"};
  EXPECT_EQ(fake.calls, want);
}

// The canvas: a small scene presented with both switches on.
class Canvas : public GuiTest {
 protected:
  // /pages is created inside the tree and the two painter variables point at it and at /draw.log.
  // The table call runs before the test body reads iPng.
  void SetUp() override {
    GuiTest::SetUp();
    png_dir_ = tree()->path("/pages");
    std::filesystem::create_directories(png_dir_);
    setenv("PAINTER_PNG_DIR", png_dir_.c_str(), 1);
    setenv("PAINTER_DRAW_LOG", tree()->path("/draw.log").c_str(), 1);
    Png_Info_480x320_ID_Path_All();
  }
  // Both variables are unset before the base teardown, so tests that run later neither write PNG
  // files nor append to the log.
  void TearDown() override {
    unsetenv("PAINTER_PNG_DIR");
    unsetenv("PAINTER_DRAW_LOG");
    GuiTest::TearDown();
  }
  std::string png_dir_;
};

// The frame is cleared to black and one image is copied at its table rectangle before present. The
// saved PNG is then decoded per pixel, and present writes its own line into the log between the
// two log calls.
TEST_F(Canvas, PresentWritesThePngOfTheFrameAndTheLogKeepsOrder) {
  canvas::choose_video();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* win = SDL_CreateWindow("t", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 320, 0);
  ASSERT_NE(win, nullptr);
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, 0);
  ASSERT_NE(ren, nullptr);
  SDL_SetRenderDrawColor(ren, 0, 0, 0, 0);
  SDL_RenderClear(ren);
  const _PNG_Img_Info& back = iPng[700];
  SDL_Surface* img = IMG_Load(tree()->path("/system/share/GUI/SetupMain/Zv_SMain_BackHome.png").c_str());
  ASSERT_NE(img, nullptr);
  SDL_Texture* tex = SDL_CreateTextureFromSurface(ren, img);
  SDL_Rect dst{back.x, back.y, back.w, back.h};
  SDL_RenderCopy(ren, tex, nullptr, &dst);
  canvas::log("img rec=700");
  canvas::set_frame(26, "SetupMain", 0, 25);
  canvas::present(ren);
  canvas::log("after");
  SDL_DestroyTexture(tex);
  SDL_FreeSurface(img);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();

  // The name matches the one set_frame prepared, and the file is read after SDL_Quit.
  SDL_Surface* shot = IMG_Load((png_dir_ + "/26-SetupMain-s0-p25.png").c_str());
  ASSERT_NE(shot, nullptr);
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(shot);
  EXPECT_EQ(rgb->w, 480);
  EXPECT_EQ(rgb->h, 320);
  // After conversion to RGB24, a row starts every pitch bytes and each pixel takes 3 bytes.
  // decode_fill turns the colour back into a record number.
  auto pixel = [&](int x, int y) {
    const auto* p = static_cast<const unsigned char*>(rgb->pixels) + y * rgb->pitch + x * 3;
    return guitest::decode_fill(p[0], p[1], p[2]);
  };
  EXPECT_EQ(pixel(30 + 45, 30 + 12).record, 700);
  EXPECT_EQ(pixel(300, 200).record, 0);  // cleared
  SDL_FreeSurface(rgb);
  EXPECT_EQ(tree()->read("/draw.log"), "img rec=700\npresent\nafter\n");
}

// The page is padded to two digits and the step follows "s". The "-p" part is added only when the
// last argument is nonzero, so (4, "HomeMenu", 3, 0) gives "04-HomeMenu-s3.png".
TEST(CanvasNames, FrameFileNameCarriesPageStepAndPopup) {
  canvas::set_frame(26, "SetupMain", 0, 25);
  EXPECT_EQ(canvas::frame_file_name(), "26-SetupMain-s0-p25.png");
  canvas::set_frame(4, "HomeMenu", 3, 0);
  EXPECT_EQ(canvas::frame_file_name(), "04-HomeMenu-s3.png");
}

}  // namespace
