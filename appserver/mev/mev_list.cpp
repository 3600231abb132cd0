#include "mev_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clip_name.h"
#include "clock.h"
#include "devroot.h"
#include "mev_server.h"
#include "mev_xml.h"
#include "sys_fields.h"

std::atomic<mevlist*> mevserver_filelst[kMevRecTypes] = {nullptr, nullptr, nullptr};
std::atomic<mevlist*> mevserver_TotalFileList{nullptr};
std::atomic<mevlist*> mevserver_FolderList{nullptr};
std::mutex mutex_mev_linkedlist;
std::mutex mutex_mev_rebuild;
std::atomic<void (*)()> g_mev_rebuild_waits{nullptr};

namespace {
constexpr int kSettleMs = 2000;
int settle_ms_from_environment() {
  const char* v = getenv("MEVSERVER_SETTLE_MS");
  return v != nullptr && v[0] != '\0' ? atoi(v) : kSettleMs;
}
}  // namespace

int g_filelist_settle_ms = settle_ms_from_environment();
const char* const MEV_FILE_PATH[kMevRecTypes] = {clipname::kFolders[clipname::kDriving].path,
                                                 clipname::kFolders[clipname::kEvent].path,
                                                 clipname::kFolders[clipname::kMotion].path};

namespace {

constexpr int kTotalPauseMs = 5;
constexpr int kMaxWalkDepth = 16;
static_assert(kMevRecTypes == clipname::kKinds, "the app's record types are the clip kinds");

bool valid_type(int t) { return t >= 0 && t < kMevRecTypes; }

void walk(int type, const std::string& dir, int file_flag, int depth) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  char now_name[64] = "";
  get_curtime_base_filename(now_name, type);
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    // Relative to the open folder: through the card mount, one look-up of
    // the name instead of one per component of the path.
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      mev_push_front(mevserver_FolderList, MEVItem{e->d_name, "", 0, type});
      if (depth >= kMaxWalkDepth) {
        fprintf(stderr, "get_filelist: %s deeper than %d folders: skipped\n", devroot::unmap(path).c_str(), kMaxWalkDepth);
        continue;
      }
      walk(type, path, file_flag, depth + 1);
    } else if (S_ISREG(st.st_mode) && file_flag != 0) {
      if (strcmp(now_name, e->d_name) <= 0) continue;  // this second or later than the clock
      // The app asks for a clip by its record folder and its name alone.
      if (depth > 0) {
        fprintf(stderr, "get_filelist: %s lies in a sub-folder of its record folder: left out\n",
                devroot::unmap(path).c_str());
        continue;
      }
      MEVItem item{e->d_name, "", static_cast<int64_t>(st.st_size), type};
      makeStrSorting(&item, type);
      mev_push_front(mevserver_filelst[type], item);
    }
  }
  closedir(d);
}

// Newest first; a stable sort, so equal keys keep their order (the order a
// bubble sort with strict swaps gives, without its quadratic time).
void sort_newest_first(std::deque<MEVItem>* items) {
  std::stable_sort(items->begin(), items->end(), [](const MEVItem& a, const MEVItem& b) { return a.key > b.key; });
}

// The list line's text for a name: escaped, or false for a name that a
// list line cannot carry ('|' or a line end) or XML cannot hold.
bool list_text(const std::string& name, std::string* text) {
  return name.find('|') == std::string::npos && mev_xml_text(name, text);
}

}  // namespace

mevlist* Initlinkedlist() { return new mevlist; }

mevlist* alloclinkedlist(mevlist* /*unused*/) {
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  return new mevlist;
}

void clearlinkedlist(mevlist* list) {
  if (list == nullptr) {
    printf("ERROR!!!");
    return;
  }
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  list->items.clear();
}

void freelinkedlist(mevlist* list) {
  if (list == nullptr) {
    printf("ERROR!!!");
    return;
  }
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  delete list;
}

int mev_push_front(mevlist* list, const MEVItem& item) {
  if (list == nullptr) return -1;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  list->items.push_front(item);
  return 1;
}

int mev_push_back(mevlist* list, const MEVItem& item) {
  if (list == nullptr) return -1;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  list->items.push_back(item);
  return 1;
}

int mev_push_front_once(mevlist* list, const MEVItem& item) {
  if (list == nullptr) return -1;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  std::erase_if(list->items, [&item](const MEVItem& i) { return i.name == item.name; });
  list->items.push_front(item);
  return 1;
}

int mev_pop_front(mevlist* list, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (list->items.empty()) return 0;
  if (out != nullptr) *out = list->items.front();
  list->items.pop_front();
  return 1;
}

int mev_pop_back(mevlist* list, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (list->items.empty()) return 0;
  if (out != nullptr) *out = list->items.back();
  list->items.pop_back();
  return 1;
}

int mev_get_front(mevlist* list, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (list->items.empty()) return 0;
  *out = list->items.front();
  return 1;
}

int mev_get_back(mevlist* list, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (list->items.empty()) return 0;
  *out = list->items.back();
  return 1;
}

int mev_get_item(mevlist* list, int pos, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (pos < 0 || pos >= static_cast<int>(list->items.size())) return 0;
  *out = list->items[static_cast<size_t>(pos)];
  return 1;
}

int mev_set_backitem(mevlist* list, int /*unused*/, const MEVItem& item) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (list->items.empty()) return 0;
  list->items.back() = item;
  return 1;
}

int mev_insert(mevlist* list, int pos, const MEVItem& item) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (pos < 0 || pos > static_cast<int>(list->items.size())) return 0;
  list->items.insert(list->items.begin() + pos, item);
  return 1;
}

int mev_remove_item(mevlist* list, int pos, MEVItem* out) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  if (pos < 0 || pos >= static_cast<int>(list->items.size())) return 0;
  if (out != nullptr) *out = list->items[static_cast<size_t>(pos)];
  list->items.erase(list->items.begin() + pos);
  return 1;
}

int mev_count(mevlist* list) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  return static_cast<int>(list->items.size());
}

void MEVFileList(mevlist* list) {
  if (list == nullptr) {
    fprintf(stderr, "listLog() ERROR!!!\n");
    return;
  }
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  fprintf(stderr, "==== listLog===\n");
  for (const MEVItem& i : list->items) fprintf(stderr, "[%s][%lld]\n", i.name.c_str(), static_cast<long long>(i.size));
}

void mev_listSorting(mevlist* list) {
  if (list == nullptr) return;
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  sort_newest_first(&list->items);
}

// Under the list mutex: the notification thread and a rebuild may both
// come here first, and both must get the same lists.
void InitMEVList() {
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  for (std::atomic<mevlist*>& list : mevserver_filelst)
    if (list.load() == nullptr) list.store(new mevlist);
  if (mevserver_TotalFileList.load() == nullptr) mevserver_TotalFileList.store(new mevlist);
  if (mevserver_FolderList.load() == nullptr) mevserver_FolderList.store(new mevlist);
}

// Leaves the lists null under the list mutex: the notification thread, not
// stopped at exit, then meets the null-list paths. The mutex stays.
void FreeMEVList() {
  std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
  for (std::atomic<mevlist*>& list : mevserver_filelst) delete list.exchange(nullptr);
  delete mevserver_TotalFileList.exchange(nullptr);
  delete mevserver_FolderList.exchange(nullptr);
}

std::unique_lock<std::mutex> mev_rebuild_lock() {
  std::unique_lock<std::mutex> l(mutex_mev_rebuild, std::try_to_lock);
  if (!l.owns_lock()) {
    if (void (*waits)() = g_mev_rebuild_waits.load()) waits();
    l.lock();
  }
  return l;
}

void get_curtime_base_filename(char* buf, int type) {
  if (!valid_type(type)) return;
  struct tm tm{};
  clk::local(clk::now(), &tm);
  snprintf(buf, 64, "%s", clipname::name(clipname::kFolders[type].prefix, clipname::stamp(tm), 'F', "MP4").c_str());
}

// The key is the date and time of the name; a name off its type's pattern
// gets an empty key and so sorts last.
void makeStrSorting(MEVItem* item, int type) {
  if (!valid_type(type)) return;
  clipname::ClipTime t;
  item->key.clear();
  if (!clipname::parse(item->name.c_str(), clipname::kFolders[type].prefix, &t)) return;
  char key[kMevKeySize];
  snprintf(key, sizeof key, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  item->key = key;
}

void get_filelist(int type, const char* folder, const char* /*unused*/, int file_flag) {
  if (!valid_type(type)) return;
  walk(type, devroot::path(folder), file_flag, 0);
}

// Built aside from one view of the type lists and put in whole: two
// rebuilds at once each leave one copy of every item.
void MakeTotalFileList(int log) {
  printf("MakeTotalFileList()\r\n");
  clk::sleep_ms(kTotalPauseMs);
  {
    std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
    mevlist* total = mevserver_TotalFileList;
    if (total == nullptr) return;
    std::deque<MEVItem> merged;
    for (mevlist* type_list : mevserver_filelst) {
      if (type_list == nullptr) {
        printf("MakeTotalFileList() ERROR!!!\n");
        return;
      }
      for (const MEVItem& i : type_list->items) merged.push_front(i);
    }
    sort_newest_first(&merged);
    total->items.swap(merged);
  }
  clk::sleep_ms(kTotalPauseMs);
  printf("\r\n##########mevserver_TotalFileList###########\r\n");
  fflush(stdout);
  if (log != 0) MEVFileList(mevserver_TotalFileList);
}

// The lists are emptied only under the rebuild lock: a second rebuild
// must not empty them under one that is merging them. The total list is
// not emptied at all: it is put in whole, so a reply never reads it half
// made.
void makeNewFileList() {
  InitMEVList();
  clk::sleep_ms(static_cast<uint64_t>(g_filelist_settle_ms));
  std::unique_lock<std::mutex> rebuild = mev_rebuild_lock();
  // A notification during the settle may have listed a clip that the walk
  // finds again.
  for (mevlist* l : mevserver_filelst) clearlinkedlist(l);
  clearlinkedlist(mevserver_FolderList);
  if (g_folder_option != 0) return;
  for (int t = 0; t < kMevRecTypes; ++t) {
    get_filelist(t, MEV_FILE_PATH[t], "", 1);
    printf("\r\n##########mevserver_filelst[%d]###########\r\n", t);
    fflush(stdout);
    MEVFileList(mevserver_filelst[t]);
  }
  MakeTotalFileList(1);
}

void makexmllist(mevlist* list, std::string* out) {
  if (list == nullptr) {
    *out += "xml ERROR!!!\n";
    return;
  }
  std::deque<MEVItem> copy;
  {
    std::lock_guard<std::mutex> l(mutex_mev_linkedlist);
    copy = list->items;
  }
  char size[32];
  std::string text;
  for (const MEVItem& i : copy) {
    if (!list_text(i.name, &text)) {
      fprintf(stderr, "makexmllist: a name with '|', a control character or bytes that are not UTF-8 is left out\n");
      continue;
    }
    snprintf(size, sizeof size, "%lld", static_cast<long long>(i.size));
    *out += text + "|" + size + "\n";
    fprintf(stderr, "[%s][%s]\n", i.name.c_str(), size);
  }
}

void mev_file_list_action(httpkit::Request& req) {
  int32_t zero = 0;
  if (ControlSystemData(SFIELD_MEVSERVER_STOP_VIDEO_REC, reinterpret_cast<char*>(&zero), sizeof zero) < 0)
    fprintf(stderr, "Error : SFIELD_MEVSERVER_STOP_VIDEO_REC num=%d\r\n", SFIELD_MEVSERVER_STOP_VIDEO_REC);
  makeNewFileList();
  std::string& out = req.out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<app>\n<result success='true' errorCode=''>\n</result>\n";
  out += "<data datatype='xml'>\n<mediaList>\n";
  makexmllist(mevserver_TotalFileList, &out);
  out += "</mediaList>\n</data>\n</app>\n";
}
