// The clip list: built from the card's three recording folders and
// published in pkt_vod; the clip player start from a list entry; the play
// position the player reports.
#pragma once
#include <string>

#include "page_packet.h"
#include "vod_info.h"

constexpr int kVodInfoBytes = static_cast<int>(sizeof(struct VOD_Info));
constexpr int kVodHeaderBytes = 112;

// Builds and publishes the list; the bytes published (112 + 23 x entries).
int Make_Vod_FileList_();
void Make_VOD_FileList_Info_Alw();
void Make_VOD_FileList_Info_Evt();
void Make_VOD_FileList_Info_Mot();

// Starts the clip player with entry n of the list in pkt_vod, without a
// shell. 1 started (*path set, V_Play_Run_State 2), 0 refused (logged).
int Vod_Play_Start_Entry(int n, std::string* path);
// The worker loop's clip step (the controller's thread A1, touch_gui's
// loop): takes the player page's request (Vod_Play_Flag with
// Vod_Play_Number) and starts that entry. 1 started (*path set), else 0.
int Vod_Play_Take_Request(std::string* path);

// First and last entry of a folder (0 driving, 1 event, 2 motion) in the
// list; false when the folder is empty or unknown.
bool Vod_Folder_Range(const struct VOD_Info& list, int folder, int* first, int* last);

// The Player page's part of the 50 ms tick: the play position, once a
// second while playing.
void Gui_Player_Position_Tick(_PageInfo_d1* pg);
