/*
 * Paints the plain GUI pages and the popup layer, and implements pframe's shared frame helpers on
 * top of Sdl_Renderer. A painter here begins a frame, which names it for canvas and clears it to
 * black with alpha 0. It then draws PNG table records with image() and adds white text lines.
 * Finally it ends the frame by drawing the packet's popup and presenting the canvas. Start, Common
 * and LcdOff first run the overlay step on the display device. Make_Page_Dispatch picks a painter
 * by the packet's page byte from a table indexed from 1, and the painters here all return -1.
 */
#include "pages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "canvas.h"
#include "clock.h"
#include "config_record.h"
#include "draw.h"
#include "overlay.h"
#include "page_frame.h"
#include "png_table.h"
#include "run_tables.h"
#include "shm_areas.h"

namespace {

// Records of the PNG table the plain pages and popups draw.
enum Rec : int {
  // These values are indices into iPng.
  kBootLogo = 1,
  kBootLogoAcc = 2,  // then _E, _J, _C
  kBootLogoBg = 6,   // then _E, _J, _C
  kComSetupBg = 26,
  kZvHomeMenuBg = 55,
  kPopupBg = 279,
  kPopupBg1 = 280,
  kPopupBg2 = 281,
  kZvSMainBackHome = 700,
  kZvSMainMenu = 701,
  kSetupTitle = 705,
};

// Popup image of popup numbers 1..40.
constexpr int kPopupImage[41] = {
    0,
    285,  // 1 Popup_InsertMSD
    287,  // 2 Popup_NoMicroSD
    301,  // 3 Popup_noMSDcard
    302,  // 4 Popup_noSD
    303,  // 5 Popup_noSDcard
    286,  // 6 Popup_LowPower
    288,  // 7 Popup_PlayError
    289,  // 8 Popup_PlayFirst
    290,  // 9 Popup_PlayLast
    291,  // 10 Popup_RearCamError
    292,  // 11 Popup_RearCamInsert
    293,  // 12 Popup_RearCamRemoved
    294,  // 13 Popup_Recstart
    295,  // 14 Popup_Recstop
    296,  // 15 Popup_SysErr_F
    297,  // 16 Popup_SysErr_R
    298,  // 17 Popup_TempStart
    299,  // 18 Popup_TempStop
    304,  // 19 Popup_ReBoot
    305,  // 20 Popup_ReBoot_b
    306,  // 21 Popup_ReBoot_g
    307,  // 22 Popup_ReBoot_w
    308,  // 23 Popup_Brightness
    309,  // 24 Popup_mSD_ReBoot
    310,  // 25 Zv_Popup_Config_Save
    311,  // 26 Zv_Popup_RecRestart
    312,  // 27 Zv_Popup_Switching_Park
    313,  // 28 Zv_Popup_Wait
    314,  // 29 Zv_Popup_warning_bitrate
    332,  // 30 FormatAlarm_Popup
    349,  // 31 Preview_AutoFormatNoti
    363,  // 32 Preview_OBDerror_Popup
    364,  // 33 Preview_ParkingNoti
    315,  // 34 Popup_LDWS_160x160
    315,  // 35 Popup_LDWS_160x160
    283,  // 36 Popup_car_red
    480,  // 37 Add_Factory_Popup
    494,  // 38 Add_UseRear_Popup
    678,  // 39 SDReqFormat
    792,  // 40 Time_Popup
};

// Exactly this many bytes are copied into a zeroed buffer one byte longer, so the result is always
// terminated.
constexpr int kVersionTextSize = 9;  // fw_version_text, not always terminated

using pframe::begin_frame;
using pframe::end_frame;
using pframe::image;
using pframe::language_of;
using pframe::name_frame;

// White-only shorthand for pframe::text. The text is formatted into a kTextField buffer, so it is
// cut at 99 characters.
void text(int x, int y, int size, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void text(int x, int y, int size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[kTextField];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  pframe::text(x, y, size, pframe::kTextWhite, "%s", buf);
}

// The overlay step: the whole GUI layer transparent and on top.
void overlay_step() {
  // Init returns -1 only when /dev/disp cannot be opened. DeInit runs either way and releases
  // whatever Init did open.
  if (Disp_alpha_window_Init() == 0) Disp_alpha_window_Drawing(0, 0, 480, 320);
  Disp_alpha_window_DeInit();
}

// Setup background with the back-to-home button.
int setup_back_home(_PageInfo_d1* pg) {
  // Draw order matters: each record covers those drawn before it.
  begin_frame(pg);
  image(kComSetupBg, language_of(pg));
  image(kZvSMainBackHome, language_of(pg));
  end_frame(pg);
  return -1;
}

}  // namespace

namespace pframe {

void name_frame(const _PageInfo_d1* pg) {
  // A page with no table row is named "Page", and popup numbers of 0 or below are reported as 0.
  const PageTableRow* row = Page_Table_Row(pg->page);
  canvas::set_frame(pg->page, row != nullptr ? row->name : "Page", pg->step, pg->popup_no > 0 ? pg->popup_no : 0);
}

void clear_canvas() {
  // Black with alpha 0, so the cleared canvas is fully transparent.
  SDL_SetRenderDrawColor(Sdl_Renderer, 0, 0, 0, 0);
  SDL_RenderClear(Sdl_Renderer);
}

void begin_frame(const _PageInfo_d1* pg) {
  name_frame(pg);
  clear_canvas();
}

void popup(const _PageInfo_d1* pg) {
  // Popup numbers of 0 or below draw nothing.
  if (pg->popup_no > 0) Call_PopUp_Function(Sdl_Renderer, language_of(pg), pg->popup_no, pg->popup_bg);
}

void present() { canvas::present(Sdl_Renderer); }

void end_frame(const _PageInfo_d1* pg) {
  popup(pg);
  present();
}

void image(int rec, int language) {
  // The folder comes from the record's own page, Png_Page_of_Record, not from the page in the
  // packet.
  PngImage_to_SDL_with_Lang_Img(Sdl_Renderer, Png_Page_of_Record(rec), language, &iPng[rec]);
}

void image_at(int rec, int language, int x, int y) {
  PngImage_to_SDL_with_Lang_x_y(Sdl_Renderer, Png_Page_of_Record(rec), language, &iPng[rec], x, y);
}

namespace {
// The record starts zeroed. The text is formatted into a 100-byte buffer and then copied through
// Text_Printf, which cuts it to the field.
void vtext(bool courier, int x, int y, int size, Rgb c, const char* fmt, va_list ap) {
  _Text_Disp_Data t{};
  t.x = x;
  t.y = y;
  t.size = size;
  t.r = c.r;
  t.g = c.g;
  t.b = c.b;
  char buf[kTextField];
  vsnprintf(buf, sizeof buf, fmt, ap);
  Text_Printf(&t, "%s", buf);
  if (courier) TextCour_to_window_SDL_Render_from_(Sdl_Renderer, &t);
  else TextStr_to_window_SDL_Render_from_(Sdl_Renderer, &t);
}
}  // namespace

void text(int x, int y, int size, Rgb c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vtext(false, x, y, size, c, fmt, ap);
  va_end(ap);
}

void cour(int x, int y, int size, Rgb c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vtext(true, x, y, size, c, fmt, ap);
  va_end(ap);
}

}  // namespace pframe

int Call_PopUp_Function(SDL_Renderer* r, int language, int popup, int background) {
  // Backgrounds 1, 2 and 3 map to records 279, 280 and 281; any other value draws no background.
  // The background goes first so the popup image lies on top. For example, popup 2 with background
  // 1 draws record 279 and then record 287.
  const int bg = background == 1 ? kPopupBg : background == 2 ? kPopupBg1 : background == 3 ? kPopupBg2 : 0;
  if (bg != 0) PngImage_to_SDL_with_Lang_Img(r, Png_Page_of_Record(bg), language, &iPng[bg]);
  // Entry 0 of kPopupImage is never read, because numbers outside 1..40 skip the table.
  if (popup >= 1 && popup <= 40) {
    const int rec = kPopupImage[popup];
    PngImage_to_SDL_with_Lang_Img(r, Png_Page_of_Record(rec), language, &iPng[rec]);
  }
  return 0;
}

int Make_PageID_000__Start(_PageInfo_d1*) {
  // Start only runs the overlay step; nothing is drawn or presented on the canvas.
  overlay_step();
  return -1;
}

int Make_PageID_010__Common(_PageInfo_d1* pg) {
  overlay_step();
  begin_frame(pg);
  int logo = 0;
  // Steps 1..4 pick records 6..9, steps 5..8 pick records 2..5, and step 9 picks record 1. For
  // example, step 3 picks record 8. Any other step draws no logo.
  if (pg->step >= 1 && pg->step <= 4) logo = kBootLogoBg + pg->step - 1;
  else if (pg->step >= 5 && pg->step <= 8) logo = kBootLogoAcc + pg->step - 5;
  else if (pg->step == 9) logo = kBootLogo;
  if (logo != 0) BootLogo_PngImage_to_window_SDL_with_from_ImgInfo(Sdl_Renderer, &iPng[logo]);
  // When a popup is due, the setup background is drawn over the logo, and the popup is then drawn
  // on top by end_frame.
  if (pg->popup_no > 0) image(kComSetupBg, language_of(pg));
  end_frame(pg);
  return -1;
}

int Make_PageID_030__HomeMenu(_PageInfo_d1* pg) {
  _CONFIG_DATA record;
  Read__shm_packet_cfg(&record, kCfgRecordSize);
  struct tm t{};
  clk::local(clk::now(), &t);
  begin_frame(pg);
  image(kZvHomeMenuBg, language_of(pg));
  // The hour is printed from tm_hour as it stands, after an AM/PM label taken from it. For
  // example, 14:05 shows as "PM 14:05".
  text(30, 282, 14, "%04d.%02d.%02d %s %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
       t.tm_hour < 12 ? "AM" : "PM", t.tm_hour, t.tm_min);
  char version[kVersionTextSize + 1] = {};
  memcpy(version, Cfg_V07_VerSet_.fw_version_text, kVersionTextSize);
  text(345, 284, 12, "Tavor %s", version);
  end_frame(pg);
  return -1;
}

int Make_PageID_090__Popup(_PageInfo_d1* pg) {
  // Unlike begin_frame, this does not clear the canvas, so the popup is drawn over whatever the
  // canvas already holds.
  name_frame(pg);
  SDL_SetRenderDrawColor(Sdl_Renderer, 0, 0, 0, 0);
  if (pg->popup_no > 0) Call_PopUp_Function(Sdl_Renderer, language_of(pg), pg->popup_no, pg->popup_bg);
  canvas::present(Sdl_Renderer);
  return -1;
}

int Make_PageID_160__SetupMain(_PageInfo_d1* pg) {
  begin_frame(pg);
  // Drawn back to front: background, menu, title, then the back-to-home button.
  for (int rec : {kComSetupBg, kZvSMainMenu, kSetupTitle, kZvSMainBackHome}) image(rec, language_of(pg));
  end_frame(pg);
  return -1;
}

int Make_PageID_240__LcdOff(_PageInfo_d1* pg) {
  // The overlay step comes first, then an ordinary frame with the setup background.
  overlay_step();
  begin_frame(pg);
  image(kComSetupBg, language_of(pg));
  end_frame(pg);
  return -1;
}

// These pages share the same frame: the setup background with the back-to-home button.
int Make_PageID_040__Manual(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_060__OBD(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_061__OBD_RPM(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_062__OBD_SPD(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_170__SetupOBD(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_210__Update(_PageInfo_d1* pg) { return setup_back_home(pg); }
int Make_PageID_220__WifiSet(_PageInfo_d1* pg) { return setup_back_home(pg); }


int Make_Page_Dispatch(_PageInfo_d1* pg) {
  using Painter = int (*)(_PageInfo_d1*);
  // Slot 0 is null so that the page byte indexes the table directly, with pages 1..kPageCount.
  static constexpr Painter kPainters[kPageCount + 1] = {
      nullptr,
      Make_PageID_000__Start, Make_PageID_010__Common, Make_PageID_020__ForcedFormat,
      Make_PageID_030__HomeMenu, Make_PageID_040__Manual, Make_PageID_050__MenuFormat,
      Make_PageID_051__MenuFormat_SD, Make_PageID_060__OBD, Make_PageID_061__OBD_RPM,
      Make_PageID_062__OBD_SPD, Make_PageID_070__PlayList, Make_PageID_080__Player,
      Make_PageID_090__Popup, Make_PageID_100__Preview, Make_PageID_101__Preview_EventLog,
      Make_PageID_110__Screensaver, Make_PageID_120__SetupAdd, Make_PageID_121__SetupAddVoltage,
      Make_PageID_130__SetupAudio, Make_PageID_140__SetupFunc, Make_PageID_141__SetupFunc_Gsens,
      Make_PageID_142__SetupFunc_SD, Make_PageID_143__SetupFunc_Motion, Make_PageID_150__SetupLCD,
      Make_PageID_151__SetupLCD_Cal, Make_PageID_160__SetupMain, Make_PageID_170__SetupOBD,
      Make_PageID_180__SetupVideo, Make_PageID_190__Test, Make_PageID_200__TimeSetting,
      Make_PageID_201__TimeSetting_T, Make_PageID_202__TimeSetting_G, Make_PageID_210__Update,
      Make_PageID_220__WifiSet, Make_PageID_230__SetupAdas, Make_PageID_240__LcdOff,
      Make_PageID_990__Setup_RnD, Make_PageID_991__TestUtil_SD, Make_PageID_992__TestUtil_Etc,
  };
  const int index = pg->page;  // unsigned byte: 128..255 count as above 39
  // Page 0 draws nothing and returns -1.
  if (index == 0) return -1;
  // Any page above kPageCount falls back to Start, which runs only the overlay step.
  if (index > kPageCount) return Make_PageID_000__Start(pg);
  return kPainters[index](pg);
}
