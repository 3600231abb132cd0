// Painter tests: the GUI fixture with the draw log and the PNG switch on,
// the built page_painter in the tree's /system/bin, and helpers for the
// expected draw-log lines.
#pragma once
#include <SDL2/SDL_image.h>

#include <fstream>
#include <sstream>

#include "gui_fixture.h"
#include "page_init.h"
#include "png_table.h"
#include "runner.h"

class PainterTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::filesystem::create_symlink(PAGE_PAINTER, tree()->path("/system/bin/page_painter"));
    // stderr of the painter into a file, so tests can read its messages.
    tree()->script("/system/bin/painter_err.sh",
                   "exec \"$DEVICE_ROOT/system/bin/page_painter\" \"$@\" 2>\"$DEVICE_ROOT/painter.err\"\n");
    png_dir_ = tree()->path("/pages");
    std::filesystem::create_directories(png_dir_);
    setenv("PAINTER_PNG_DIR", png_dir_.c_str(), 1);
    setenv("PAINTER_DRAW_LOG", tree()->path("/draw.log").c_str(), 1);
    publish_config();
    Png_Info_480x320_ID_Path_All();
    Init_Value_PageID_All();
  }
  void TearDown() override {
    unsetenv("PAINTER_PNG_DIR");
    unsetenv("PAINTER_DRAW_LOG");
    unsetenv("SDL_VIDEODRIVER");
    GuiTest::TearDown();
  }

  // Runs the built painter in the tree; its exit code.
  int run_painter(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "/system/bin/painter_err.sh");
    return runner::exit_code(runner::exec(args));
  }
  std::string painter_stderr() { return tree()->read("/painter.err"); }

  // Draw-log lines since the last call.
  std::vector<std::string> draw_log() {
    std::istringstream in(tree()->read("/draw.log"));
    std::filesystem::remove(tree()->path("/draw.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  static std::string img(int rec, int lang = 0, const std::string& variant = "") {
    const _PNG_Img_Info& p = iPng[rec];
    char folder[32] = {};
    Get_Png_Dir_form_PID(Png_Page_of_Record(rec), folder);
    const std::string path = "/system/share/GUI/" + std::string(folder) + "/" + variant + p.name + ".png";
    return "img rec=" + std::to_string(rec) + " page=" + std::to_string(Png_Page_of_Record(rec)) +
           " lang=" + std::to_string(lang) + " path=" + path + " rect=" + std::to_string(p.x) + "," +
           std::to_string(p.y) + "," + std::to_string(p.w) + "," + std::to_string(p.h);
  }

  // Every pixel of a painted page, decoded, row by row (empty when missing).
  std::vector<guitest::PngCode> decode_page(const std::string& file) {
    std::vector<guitest::PngCode> codes;
    SDL_Surface* s = IMG_Load((png_dir_ + "/" + file).c_str());
    EXPECT_NE(s, nullptr) << file;
    if (s == nullptr) return codes;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(s);
    for (int y = 0; y < rgb->h; ++y)
      for (int x = 0; x < rgb->w; ++x) {
        const auto* p = static_cast<const unsigned char*>(rgb->pixels) + y * rgb->pitch + x * 3;
        codes.push_back(guitest::decode_fill(p[0], p[1], p[2]));
      }
    SDL_FreeSurface(rgb);
    return codes;
  }
  // Pixel (x, y) of a painted 480x320 page, decoded.
  guitest::PngCode probe(const std::string& file, int x, int y) {
    const auto codes = decode_page(file);
    return codes.size() == 480u * 320u ? codes[y * 480 + x] : guitest::PngCode{-1, -1, -1};
  }
  bool painted(const std::string& file) { return std::filesystem::exists(png_dir_ + "/" + file); }

  // A packet published for the painter, as the GUI run time does.
  void publish(int page, int step = 0, int popup = 0, int background = 0, int language = 0) {
    _PageInfo_d1 pg = PgInfo_All[page];
    pg.step = static_cast<int8_t>(step);
    pg.popup_no = static_cast<int8_t>(popup);
    pg.popup_bg = static_cast<int8_t>(background);
    pg.slot[0].value = language;
    memcpy(Shm_addr_s_to_u, &pg, sizeof pg);
  }

  std::string png_dir_;
};
