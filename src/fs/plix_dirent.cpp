/*
 * Builds and keeps the in-memory tree of a volume's directory records. init fills a DirEntry from
 * its 32-byte on-card record: type, sizes, FAT stamps and, for all but dot records, its cluster
 * chain. Children are held by shared_ptr in children_ under children_mutex_, and each child points
 * back through a raw parent_. Each entry also lists its open File objects under files_mutex_.
 * fatToTime and timeToFat convert between the packed FAT date and time and time_t in local time.
 */
#include "plix_dirent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "clock.h"
#include "plix_file.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

using ondisk::load16;
using ondisk::load32;

namespace {


}  // namespace

// Bits are read as FAT packs them: date has years since 1980 from bit 9, month in bits 5-8 and day
// in bits 0-4; time has hour from bit 11, minute in bits 5-10 and two-second units in bits 0-4.
// Example: time 27461 gives 13:26:10. Setting tm_isdst to -1 lets mktime work out daylight saving.
time_t fatToTime(uint16_t date, uint16_t time) {
  struct tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// The inverse of fatToTime in local time; odd seconds round down (:11 is stored as 5, read back as
// :10).
void timeToFat(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm{};
  clk::local(t, &tm);
  *date = static_cast<uint16_t>(tm.tm_mday | (tm.tm_year - 80) << 9 | ((tm.tm_mon + 1) & 15) << 5);
  *time = static_cast<uint16_t>(((tm.tm_sec / 2) & 31) | (tm.tm_min & 63) << 5 | tm.tm_hour << 11);
}

// Seeds rand from the clock for every new entry, then takes a short-name tail in 0..255.
PLIX::DirEntry::DirEntry(PLIX* plix) : plix_(plix) {
  srand(static_cast<unsigned>(clk::now()));
  short_name_tail_ = static_cast<uint32_t>(rand()) % 256;
  // The default stamps in seconds, converted once: each conversion reads
  // the time zone again.
  static const time_t kCreated = fatToTime(kDefaultFatDate, kDefaultFatTime);
  static const time_t kAccessed = fatToTime(kDefaultFatDate, 0);
  ctime_ = kCreated;
  atime_ = kAccessed;
  mtime_ = kCreated;
}

// Open files should all be gone by now; any that remain fail the assertion after each one's number
// and open count is logged.
PLIX::DirEntry::~DirEntry() {
  removeAllChildren();
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    entry_map_.clear();
    fat_entries_.clear();
  }
  std::lock_guard<std::mutex> lock(files_mutex_);
  if (!files_.empty()) {
    __tassertf("files_.empty() == true", LOG_TAG, __func__, LOG_FILE, __LINE__, ": %s (this %p)\n",
               fullPath().c_str(), static_cast<void*>(this));
    for (const auto& f : files_)
      TLOG(kLogNotice, "    file no: %d ref#%d\n", f->file_no_, f->open_count_.load());
    TASSERT_FAILED("files_.empty()");
  }
}

// Fills the entry from record r and keeps a copy in dir_ent_; -1 rejects it. Telling "." from ".."
// compares start_cluster_ with the parent's and grandparent's start, so parent_ must already be
// set when init runs.
int PLIX::DirEntry::init(const char* name, const char* short_name, uint8_t attr, uint8_t r[32]) {
  name_ = name;
  short_name_ = short_name;
  attr_ = attr;
  // Attribute 0x10 marks a folder and 0x08 the volume label; a record with both bits set is
  // refused.
  switch (attr & 0x18) {
    case 0x10: is_dir_ = true; break;
    case 0x08: is_label_ = true; break;
    case 0x18: return -1;
    default: break;
  }
  is_read_only_ = (attr & 1) != 0;
  size_ = real_size_ = load32(r + ondisk::kFileSize);
  if (is_dir_ && size_ != 0) {
    TLOG(kLogError, "[%s] type of dir, but size is not zero, but %jd \n", fullPath().c_str(),
         static_cast<intmax_t>(size_));
    return -1;
  }
  crt_time_ = load16(r + ondisk::kCrtTime);
  crt_date_ = load16(r + ondisk::kCrtDate);
  acc_date_ = load16(r + ondisk::kAccDate);
  wrt_time_ = load16(r + ondisk::kWrtTime);
  wrt_date_ = load16(r + ondisk::kWrtDate);
  start_cluster_ = ondisk::firstCluster(r);
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    fat_entries_.clear();
  }
  // Dot records share a cluster with their folder or its parent, so they never load a chain of
  // their own; every other record with a cluster loads its chain, which fails when the chain is
  // shorter than the size.
  if (start_cluster_ != 0) {
    DirEntry* grand = parent_ != nullptr ? parent_->parent_ : nullptr;
    if (parent_ != nullptr && parent_->start_cluster_ == start_cluster_) {
      if (!(short_name_ == "." && size_ == 0)) TASSERT_FAILED("strcmp(short_name, \".\") == 0 && size_ == 0");
    } else if (grand != nullptr && grand->start_cluster_ == start_cluster_) {
      if (!(short_name_ == ".." && size_ == 0)) TASSERT_FAILED("strcmp(short_name, \"..\") == 0 && size_ == 0");
    } else if (isDotEntry()) {
      TASSERT_FAILED("strcmp(short_name, \".\") != 0 && strcmp(short_name, \"..\") != 0");
    } else if (loadClusterChains() != 0) {
      TLOG(kLogError, "[%s] bad cluster chain: start %d(0x%08x), size %jd \n", fullPath().c_str(),
           static_cast<int>(start_cluster_), start_cluster_, static_cast<intmax_t>(size_));
      return -1;
    }
  } else {
    if (short_name_ != ".." && size_ != 0)
      TASSERTF_FAILED("strcmp(short_name, \"..\") == 0 || size_ == 0", ": %s && size_ %jd (0x%jx)\n",
                      short_name_.c_str(), static_cast<intmax_t>(size_), static_cast<uintmax_t>(size_));
    size_ = real_size_ = 0;
    // Also zeroes the size in the caller's record, so the copy in dir_ent_ agrees with size_.
    memset(r + ondisk::kFileSize, 0, 4);
  }
  ctime_ = fatToTime(crt_date_, crt_time_);
  atime_ = fatToTime(acc_date_, 0);
  mtime_ = fatToTime(wrt_date_, wrt_time_);
  memcpy(dir_ent_, r, 32);
  dir_ent_[ondisk::kAttr] = attr;
  return 0;
}

// Takes children_mutex_; -1 when child is already ours, and a child still linked to another parent
// fails the assertion.
int PLIX::DirEntry::addChild(const std::shared_ptr<DirEntry>& child) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  if (child->parent_ == this) return -1;
  if (child->parent_ != nullptr) TASSERT_FAILED("child->parent_ == nullptr");
  child->parent_ = this;
  children_.push_back(child);
  return 0;
}

// parent_ is cleared even when the child is missing from the list; clear_it also drops the child's
// whole subtree.
int PLIX::DirEntry::removeChild(const std::shared_ptr<DirEntry>& child, bool clear_it) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  if (child->parent_ != this) TASSERT_FAILED("child->parent_ == this");
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (*it != child) continue;
    if (clear_it) child->clear();
    children_.erase(it);
    child->parent_ = nullptr;
    return 0;
  }
  child->parent_ = nullptr;
  return -1;
}

// Goes down the tree through clear(), which takes each child's children_mutex_ while the parent's
// is still held.
void PLIX::DirEntry::removeAllChildren() {
  std::lock_guard<std::mutex> lock(children_mutex_);
  while (!children_.empty()) {
    std::shared_ptr<DirEntry> child = children_.front();
    children_.pop_front();
    child->parent_ = nullptr;
    child->clear();
  }
}

// Swapping with empty containers gives their memory back, which clear() on the containers would
// keep.
void PLIX::DirEntry::clear() {
  removeAllChildren();
  {
    std::lock_guard<std::mutex> lock(chain_mutex_);
    std::vector<uint8_t>().swap(entry_map_);
    ClusterRuns().swap(fat_entries_);
  }
  plix_folder_ = nullptr;
  std::vector<PLIXFile>().swap(plix_reserved_files_);
}

// Counts only folders and files; "." and ".." records are skipped.
int PLIX::DirEntry::getChildCount() {
  std::lock_guard<std::mutex> lock(children_mutex_);
  int n = 0;
  for (const auto& c : children_) {
    if (c->isDotEntry()) continue;
    if (!c->isDir() && !c->isArchive()) TASSERT_FAILED("child->isDir() || child->isArchive()");
    ++n;
  }
  return n;
}

// The match is case-insensitive and checks both the long and the short name; unlinked entries are
// skipped.
std::shared_ptr<PLIX::DirEntry> PLIX::DirEntry::findChild(const char* name) {
  // The child list changes under FUSE create/unlink on other threads.
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (const auto& c : children_) {
    // A directory's own "." and ".." records are never a path step.
    if (c->is_unlinked_ || c->isDotEntry()) continue;
    if (strcasecmp(c->name_.c_str(), name) == 0 || strcasecmp(c->short_name_.c_str(), name) == 0) return c;
  }
  return nullptr;
}

// Walks the raw parent_ links to the top and joins the names with "/".
std::string PLIX::DirEntry::fullPath() const {
  std::string path = name_;
  for (const DirEntry* p = parent_; p != nullptr; p = p->parent_) path = p->name_ + "/" + path;
  return "/" + path;
}

// Refuses a file that is already listed, returning -1.
int PLIX::DirEntry::addFile(const std::shared_ptr<PLIX::File>& file) {
  std::lock_guard<std::mutex> lock(files_mutex_);
  for (const auto& f : files_) {
    if (f == file) {
      TLOG(kLogWarn, "file no %d already added to the open file list of [%s]\n", file->file_no_,
           fullPath().c_str());
      return -1;
    }
  }
  files_.push_back(file);
  return 0;
}

// Returns -1 when the file is not in this entry's list.
int PLIX::DirEntry::removeFile(const std::shared_ptr<PLIX::File>& file) {
  std::lock_guard<std::mutex> lock(files_mutex_);
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (*it == file) {
      files_.erase(it);
      return 0;
    }
  }
  return -1;
}

}  // namespace plix
