// The PNG image table: 858 records numbered 0..857, grouped by image
// folder, filled at start by 25 fill functions generated from
// png_manifest.txt. The record numbers are the interface to the painters.
#pragma once
#include <cstdint>

struct _PNG_Img_Info {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
  const char* name;
};
#if defined(__i386__) || defined(__arm__)
static_assert(sizeof(_PNG_Img_Info) == 20);
#endif

constexpr int kPngRecords = 858;
extern _PNG_Img_Info iPng[kPngRecords];

// One fill function per image folder.
struct PngGroup {
  const char* fill;    // suffix of the fill function ("ID010_Common")
  int page;            // page index whose folder holds the files
  const char* folder;
  int first[2];        // one or two record ranges; unused range 0..-1
  int last[2];
};
constexpr int kPngGroups = 25;
extern const PngGroup Png_Groups[kPngGroups];

// Page index of the group that holds record rec (0: none).
int Png_Page_of_Record(int rec);

// Fills every group in table order.
void Png_Info_480x320_ID_Path_All();

void Png_Info_ID010_Common();
void Png_Info_ID020_ForcedFormat();
void Png_Info_ID030_HomeMenu();
void Png_Info_ID040_Manual();
void Png_Info_ID050_MenuFormat();
void Png_Info_ID060_OBD();
void Png_Info_ID061_OBD_RPM();
void Png_Info_ID062_OBD_SPD();
void Png_Info_ID070_PlayList();
void Png_Info_ID080_Player();
void Png_Info_ID090_Popup();
void Png_Info_ID100_Preview();
void Png_Info_ID110_Screensaver();
void Png_Info_ID120_SetupAdd();
void Png_Info_ID130_SetupAudio();
void Png_Info_ID140_SetupFunc();
void Png_Info_ID150_SetupLCD();
void Png_Info_ID160_SetupMain();
void Png_Info_ID170_SetupOBD();
void Png_Info_ID180_SetupVideo();
void Png_Info_ID190_Test();
void Png_Info_ID200_TimeSetting();
void Png_Info_ID210_Update();
void Png_Info_ID220_WifiSet();
void Png_Info_ID230_SetupAdas();
