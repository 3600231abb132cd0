// The card module: presence, size, the layout check with the checker's
// printed result, the folder list and the folder-size check, the FAT mount
// of a card without the layout, and saving the card's files to the flash
// before a format. A library of its own, so helper programs link it too.
#pragma once

extern float SdSize_fValue;
extern int SdSize_iValue, SdSize_Check_Flag;
// Percent taken from the driving folder for small cards (3, 2 or 1).
extern int SdRatio_Margin;

// 1 when "/dev/mmcblk0p1" or "/dev/mmcblk0" exists.
int isExist_SdCard();
// FAT mount of the existing node: 1, or -1 without a card node.
int Mount_ext_SdCard();
// Card size in GB from the kernel's messages, 0 when none is found.
float SD_card_Size_Check();
// Score of the checker's output: 0 means no layout.
int SD_Plix_Format_Type_Check();
// Folder list of the card: 0 when it is as the layout makes it.
int SD_folder_exist_count_fail_Check();
// 1 when the three movie folders exist.
int SD_plix_folder_exist_Check();
// The layout check: 1 movie folders missing, 2 card usable (mounted),
// 3 no layout, 4 folder list wrong.
int SdCard_First_Format_Check();
void SdCard_First_Plix_Mount_Run();
// Saves the card's configuration and data files to the flash; a file that
// cannot be copied stays on the card.
void SdCard_Config_move_to_Nand();
// The configuration load at card start: the source choice, then (save > 0)
// the run tables, derived files and "/data/plix.cfg"; published to pkt_cfg
// and /tmp with the web files, or "/sbin/reboot" when the loaded record
// needs one.
void SdCard_First_Load_Config_New(int save);
// Numbers of a checker folder row.
int Get_Plix_Percent_form_sdcheck(const char* line);
int Get_Plix_Size_form_sdcheck(const char* line);
int Get_Plix_FileCount_form_sdcheck(const char* line);
// 0 when the folder rows match the configuration, else 1.
int Check_SD_Card_Plix_Szie_Fail();
