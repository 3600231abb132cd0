// The recorded-file lists of the phone-app server: one list per record
// type, the total list newest first and the folder list, the folder walk,
// the sort key, the current-time filter, the rebuild and the list reply.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "httpkit.h"
#include "mev_list_item.h"

constexpr int kMevRecTypes = 3;  // 0 always, 1 event, 2 motion

// One file in memory: the full name is kept (only the wire record cuts it).
struct MEVItem {
  std::string name;
  std::string key;
  int64_t size = 0;
  int32_t nRecType = 0;
};

struct mevlist {
  std::deque<MEVItem> items;
};

// The lists are made by the first rebuild (an HTTP worker) or by the first
// file notification (the notification thread), whichever comes first:
// the pointers are atomic, and made and freed under mutex_mev_linkedlist.
extern std::atomic<mevlist*> mevserver_filelst[kMevRecTypes];
extern std::atomic<mevlist*> mevserver_TotalFileList;
extern std::atomic<mevlist*> mevserver_FolderList;
// Guards the items of every list, and the making and freeing of the lists;
// each operation holds it for all its work.
extern std::mutex mutex_mev_linkedlist;
// One change of the lists that takes more than one operation at a
// time: a rebuild for the app (emptying, walk and total list) or a file
// notification's change with the total list that follows it. Taken before
// mutex_mev_linkedlist.
extern std::mutex mutex_mev_rebuild;
// Test seam: called by a change that finds another one running, before it
// waits for it.
extern std::atomic<void (*)()> g_mev_rebuild_waits;
// The settle wait of a rebuild: 2 s, or MEVSERVER_SETTLE_MS of the
// environment at start (tests and benchmarks).
extern int g_filelist_settle_ms;
// The record folders by type: the clip kinds' folders (clip_name.h).
extern const char* const MEV_FILE_PATH[kMevRecTypes];

mevlist* Initlinkedlist();
mevlist* alloclinkedlist(mevlist* unused);
void clearlinkedlist(mevlist* list);
void freelinkedlist(mevlist* list);
int mev_push_front(mevlist* list, const MEVItem& item);
int mev_push_back(mevlist* list, const MEVItem& item);
// Like mev_push_front, after removing the items of the same name.
int mev_push_front_once(mevlist* list, const MEVItem& item);
int mev_pop_front(mevlist* list, MEVItem* out);
int mev_pop_back(mevlist* list, MEVItem* out);
int mev_get_front(mevlist* list, MEVItem* out);
int mev_get_back(mevlist* list, MEVItem* out);
int mev_get_item(mevlist* list, int pos, MEVItem* out);
int mev_set_backitem(mevlist* list, int unused, const MEVItem& item);
int mev_insert(mevlist* list, int pos, const MEVItem& item);
int mev_remove_item(mevlist* list, int pos, MEVItem* out);
int mev_count(mevlist* list);
void MEVFileList(mevlist* list);
void mev_listSorting(mevlist* list);
void InitMEVList();
void FreeMEVList();

// Takes mutex_mev_rebuild for the caller's scope.
std::unique_lock<std::mutex> mev_rebuild_lock();

void get_curtime_base_filename(char* buf, int type);
void makeStrSorting(MEVItem* item, int type);
void get_filelist(int type, const char* folder, const char* unused, int file_flag);
void makeNewFileList();
void MakeTotalFileList(int log);
void makexmllist(mevlist* list, std::string* out);
// "/makefilelist.xml".
void mev_file_list_action(httpkit::Request& req);
