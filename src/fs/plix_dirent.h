// One node of the in-memory directory tree of a card: its names, short and
// long-name records and their card positions, size, times and flags, its
// cluster chain, and for a directory its slot map and children.
#pragma once
#include <atomic>
#include <array>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plix.h"
#include "plix_pbr.h"

namespace plix {

constexpr uint8_t DIR_ENTRY_RESERVED_CHAR = 6;
constexpr int PLIX_LFN_ENTRY_COUNT_MAX = 3;
constexpr int kMaxLfnEntries = 20;
constexpr uint16_t kDefaultFatTime = 0x03C0;  // 00:30:00
constexpr uint16_t kDefaultFatDate = 0xF34C;  // 12 October 2101

// Record of one pre-allocated file of a reserved folder.
struct PLIXFile {
  int64_t dir_ent_disk_off_ = 0;
  int32_t lfn_ent_count_ = 0;
  int64_t lfn_ent_disk_offsets_[PLIX_LFN_ENTRY_COUNT_MAX] = {};
  uint32_t start_cluster_ = 0;
  int32_t entry_index_ = -1;
  ClusterRuns fat_entries_;
  time_t ctime_ = 0;
  bool used_ = false;
  uint32_t size_ = 0;
  std::shared_ptr<PLIX::DirEntry> entry_;
};

// FAT stamps and seconds (local time).
time_t fatToTime(uint16_t date, uint16_t time);
void timeToFat(time_t t, uint16_t* date, uint16_t* time);

// Name rules.
bool isValidFileName(const char* name);
bool isValidShortName(const char* name);
void shortNameToName83(const char* short_name, uint8_t out[11]);
// The 11 record bytes of a short name, "." and ".." included.
void recordName83(const std::string& short_name, uint8_t out[11]);
// UTF-8 to UTF-16 with the terminator rule of long names; false for
// malformed input.
bool longNameUnits(const char* name, std::u16string* units);
// Long-name record `order` (1-based, 0x40 added for the last) of the units.
void buildLfnRecord(const std::u16string& units, int order, bool last, uint8_t checksum, uint8_t out[32]);

// One pre-allocated file in a folder's recovery data.
#pragma pack(push, 1)
struct RecoverFileInfo {
  uint32_t length;
  uint32_t lfn_count;
  uint32_t fat_count;
  uint32_t lfn_start_entry_index;
  uint8_t reserved[48];
  int64_t dir_offsets_[PLIX_LFN_ENTRY_COUNT_MAX + 1];
  uint8_t entries[PLIX_LFN_ENTRY_COUNT_MAX + 1][32];
  // followed by fat_count 32-byte cluster runs
};
#pragma pack(pop)
static_assert(sizeof(RecoverFileInfo) == 224);
constexpr uint32_t kRecoveryHeaderBytes = 56;
// Wrapping sum of the little-endian words of the block.
uint32_t recoveryChecksum(const uint8_t* data, size_t length);

constexpr uint32_t kCreateFlagReplace = 0x20;
constexpr uint32_t kCreateFlagPersistentCache = 0x200;
uint8_t lfnChecksum(const uint8_t name83[11]);
// Long-name records a name needs, or -1 for malformed text.
int reservedLfnCount(const char* name);

class PLIX::DirEntry : public std::enable_shared_from_this<PLIX::DirEntry> {
 public:
  explicit DirEntry(PLIX* plix);
  virtual ~DirEntry();
  DirEntry(const DirEntry&) = delete;
  DirEntry& operator=(const DirEntry&) = delete;

  bool isDir() const { return is_dir_; }
  bool isArchive() const { return !is_dir_ && !is_label_; }
  // The directory's own "." or ".." record.
  bool isDotEntry() const { return short_name_ == "." || short_name_ == ".."; }

  int init(const char* name, const char* short_name, uint8_t attr, uint8_t record[32]);
  int addChild(const std::shared_ptr<DirEntry>& child);
  int removeChild(const std::shared_ptr<DirEntry>& child, bool clear);
  void removeAllChildren();
  void clear();
  int getChildCount();
  std::shared_ptr<DirEntry> findChild(const char* name);
  std::string fullPath() const;
  int addFile(const std::shared_ptr<PLIX::File>& file);
  int removeFile(const std::shared_ptr<PLIX::File>& file);

  // ---- names ----
  int createUniqueShortName(const char* long_name, std::string* short_name);
  int createDirEntries(const char* long_name, uint8_t attr, uint32_t start_cluster, uint32_t size,
                       std::vector<std::array<uint8_t, 32>>* records);

  // ---- record updates, deletion, move ----
  int touch(const time_t* atime, const time_t* mtime);
  int update(bool is_accessed, bool is_modified, uint8_t* out);
  int update2(bool is_accessed, bool is_modified, uint8_t* out);
  // Keeps the times and size just written in the in-memory record.
  void keepWrittenTimesAndSize(const uint8_t* r);
  int truncate();
  int changeEntryMapValue(const DirEntry* child, int64_t offset, uint8_t expected, uint8_t value);
  int delChild(const std::shared_ptr<DirEntry>& child);
  int moveChild(const std::shared_ptr<DirEntry>& child, const std::shared_ptr<DirEntry>& to, const char* name);
  // New name and new start of a circular reserved file: the offset (in the
  // old numbering) at which the file now starts, or -1.
  int64_t rename(const char* name, int64_t offset, int64_t mdat_start_offset);
  int __getPLIXFileIndex(int64_t offset);
  std::shared_ptr<DirEntry> findPLIXChild(int64_t offset);
  int __removePLIXFile(int64_t offset, uint8_t* first_byte);
  int removePLIXFile(int64_t offset, uint8_t* first_byte);

  // ---- securing and rewriting ----
  int secure(int size, uint8_t* out);
  int secure2();
  int rebuildDirCluster(const char* volume_label);

  // ---- reserved folders ----
  int createReservedFolder(PLIXFolder* folder);

  // ---- child creation ----
  std::shared_ptr<DirEntry> createChild(const char* name, bool use_max_lfn, bool is_dir, uint32_t flags,
                                        uint8_t* entry_image);
  // Reserved-folder path of createChild (the child filled with names and
  // times): takes over a pre-allocated file for it.
  std::shared_ptr<DirEntry> __createReservedChild(const std::shared_ptr<DirEntry>& child, uint32_t flags);
  // A free "base(N).ext" name among the children other than `except`.
  std::string __freeReservedName(const std::string& name, const DirEntry* except);
  // The 32-byte short record rebuilt from the entry; bytes 12 and 13 of
  // `record` are kept.
  void buildShortRecord(uint8_t record[32]) const;

  // ---- chain and slots ----
  int getClusterCount() const;
  int loadClusterChains();
  uint32_t nextCluster(uint32_t cluster);
  int __clusterNumberToIndex(uint32_t cluster);
  int __diskOffsetToEntryIndex(int64_t offset);
  int diskOffsetToEntryIndex(int64_t offset);
  uint64_t entryIndexToDiskOffset(int slot);
  uint64_t __entryIndexToDiskOffset(int slot);
  uint32_t __getCluster(int index, bool grow);
  int __allocClusters(int count, bool zero_fill);
  int __prepareClustersForWrite(int64_t offset, size_t size);
  int alloc(int count, bool reserve_it);
  int write(int slot, const uint8_t record[32], int trace_a, int trace_b);
  int write(const void* buffer, size_t length, int64_t offset);

  std::string name_;
  std::string short_name_;
  PLIX* plix_;
  uint8_t attr_ = 0;
  bool is_dir_ = false;
  bool is_label_ = false;
  bool is_read_only_ = false;
  bool is_reserved_ = false;
  int32_t reserved_index_ = -1;
  // Set by the direct worker when it secures a reserved clip; read by the
  // FUSE threads that list and stat the folder without the worker's locks.
  std::atomic<bool> is_secured_ = false;
  bool is_circular_ = false;
  bool is_persistent_cache_ = false;
  bool is_unlinked_ = false;
  uint32_t short_name_tail_ = 0;
  // Size and times change while a clip is written (FUSE writers, the direct
  // worker) and are read by the FUSE threads that stat and list without the
  // writer's locks.
  std::atomic<int64_t> size_ = 0;
  int64_t real_size_ = 0;
  int64_t dir_ent_disk_off_ = 0;
  int32_t lfn_ent_count_ = 0;
  int64_t lfn_ent_disk_offsets_[kMaxLfnEntries] = {};
  uint8_t dir_ent_[32] = {};
  int32_t lfn_entry_start_index_ = -1;
  uint8_t lfn_ents_[kMaxLfnEntries][32] = {};
  uint16_t crt_time_ = kDefaultFatTime;
  uint16_t crt_date_ = kDefaultFatDate;
  uint16_t acc_date_ = kDefaultFatDate;
  uint16_t wrt_date_ = kDefaultFatDate;
  uint16_t wrt_time_ = kDefaultFatTime;
  std::atomic<time_t> ctime_ = 0;
  std::atomic<time_t> atime_ = 0;
  std::atomic<time_t> mtime_ = 0;
  uint32_t start_cluster_ = 0;
  // Guards fat_entries_ and entry_map_; taken after children_mutex_ and
  // before the FAT's fat_mutex_.
  mutable std::mutex chain_mutex_;
  std::vector<uint8_t> entry_map_;
  ClusterRuns fat_entries_;
  // The chain read from the FAT ended on a bad link or looped.
  bool chain_damaged_ = false;
  // Guards children_; taken after the volume's tree_mutex_, before chain_mutex_.
  std::mutex children_mutex_;
  DirEntry* parent_ = nullptr;
  std::list<std::shared_ptr<DirEntry>> children_;
  PLIXFolder* plix_folder_ = nullptr;
  std::vector<PLIXFile> plix_reserved_files_;
  // Guards files_, the open files of this entry; taken before File::mutex_.
  std::mutex files_mutex_;
  std::list<std::shared_ptr<PLIX::File>> files_;

 private:
  bool nameTaken(const std::string& short_name);
};

}  // namespace plix
