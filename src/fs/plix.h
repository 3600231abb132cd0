// The volume object: one card partition in the pre-allocated layout. It owns
// the card driver descriptor, the partition table, the boot record, the
// sector cache and the open-file table. Held only by std::shared_ptr.
//
// Names across the card core: a `__name` is a given name whose caller holds
// the lock it needs (kept also where its log lines carry it, as their
// function name is part of the output); other helpers of ours that need a
// lock held end in `Locked`. The lock order is written at PLIX::mutex_.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phmap.h"
#include "plix_layout.h"

namespace plix {

class MBR;
class PBR;
struct RenamePlan;

constexpr int32_t kPLIXFormatUnknownMode = -1;

// Result codes of the volume start-up.
enum PLIXResult : int {
  kPLIXOk = 0,
  kPLIXNeedFormat = 1,
  kPLIXNoFat32Partition = 2,
  kPLIXNoDevice = 3,
  kPLIXRetry = 4,
  kPLIXBadMbr = 5,
  kPLIXNoVolumeSize = 6,
  kPLIXBadPbr = 7,
  kPLIXNotPlix = 8,
  kPLIXBadPlix = 9,
  kPLIXUnknownOptions = 10,
  kPLIXMbrReadError = 11,
  kPLIXNoRecoverySpace = 12,
  kPLIXBadMbrSignature = 13,
  kPLIXReadOnly = 14,
  kPLIXIoctlError = 15,
};
// The text of a result code ("Unknown error" for others).
const char* resultText(int code);

// Reads decimal digits at *p and moves past them; false when there are none
// or they do not fit an int.
bool readNumber(const char** p, int* out);

// Scan result for a card that could not be read: the caller retries rather
// than repairs.
constexpr int kScanIoError = -5;
// Scan result: damage found and, as asked, not repaired.
constexpr int kScanFoundNotRepaired = -9;
// buildRoot result: a reserved folder was rebuilt, the root is loaded again.
constexpr int kRootRebuilt = 11;

// What a volume object is opened for (PLIX::create's `op`).
enum PLIXOp : int {
  kOpMount = 0,
  kOpFormat = 1,
  kOpValidate = 2,
};

// Option bits of PLIX::create's `flags` (and of the layout record's flags).
constexpr unsigned kOptKeepRootFiles = 0x1;  // a format keeps the root's own files
constexpr unsigned kOptNoUnmount = 0x2;      // a check does not take the card from the daemon
constexpr unsigned kOptNoRepair = 0x4;       // a check reports and repairs nothing
constexpr unsigned kOptRawFormat = 0x10;     // the whole card, partition table included

enum PLIXState : int32_t {
  kPLIXStateUnloaded = 0,
  kPLIXStateLoading = 1,
  kPLIXStateLoaded = 2,
};

// Trace bits of log_flags_.
enum : uint32_t {
  kTraceWriteStart = 0x1,
  kTraceWriteEnd = 0x2,
  kTraceReadStart = 0x4,
  kTraceReadEnd = 0x8,
};

struct PLIXCacheLine {
  PLIXCacheLine* prev;
  PLIXCacheLine* next;
  uint32_t sector;
  bool linked;  // in a hash chain (false once dropped after a failed write)
  uint8_t data[DEFAULT_SECTOR_SIZE];
};

// A card device argument as the tools take it: one given inside the device
// root (the runner maps every absolute argument there) is taken back to its
// device path, so the "/dev/mmcblk#[p#]" form check holds under a root too.
// Any other text is returned unchanged.
std::string deviceArgument(const char* arg);

// Parent path and leaf of a path split at its last "/"; false without one.
bool splitPath(const char* path, std::string* parent, std::string* leaf);

class PLIX : public std::enable_shared_from_this<PLIX> {
 public:
  class DirEntry;
  class File;

  // The only way to make a volume: parses the device path, starts the
  // volume and returns it loaded, or empty with *err set (-22 bad path, or
  // the start-up result).
  static std::shared_ptr<PLIX> create(int* err, const char* path, int cache_size, int op, unsigned flags);

  PLIX(const std::string& path, int disk_index, int partition_number, int op, unsigned flags);
  virtual ~PLIX();
  PLIX(const PLIX&) = delete;
  PLIX& operator=(const PLIX&) = delete;

  bool isFormattingOp() const { return op_ == kOpFormat; }
  bool isValidateOp() const { return op_ == kOpValidate; }
  bool isValidateAndRepairOp() const { return op_ == kOpValidate && (flags_ & kOptNoRepair) == 0; }

  int init();
  // Releases everything the start-up acquired.
  void __unload();
  void __resetRoot();

  // ---- tuning ----
  int setWriteAlignment(int value);
  int setWriteChunkSize(int bytes);
  int setDirectQSizeMax(int bytes);

  // ---- open files ----
  std::shared_ptr<File> newFile(bool is_dir, bool direct, const std::shared_ptr<DirEntry>& entry);
  std::shared_ptr<File> getFile(int handle);
  int freeFile(int handle);
  int getDirectFiles(std::vector<std::shared_ptr<File>>* out);

  // ---- entries and paths ----
  std::shared_ptr<DirEntry> findEntry(char* path);
  std::shared_ptr<DirEntry> findEntry(const std::string& path);
  std::shared_ptr<DirEntry> findEntry(const char* path) { return findEntry(std::string(path)); }
  int initRootEntry(const std::shared_ptr<DirEntry>& entry);
  // A new child of parent; empty on failure with *err set to -errno when
  // given (-EEXIST for a name that is taken in an ordinary folder).
  std::shared_ptr<DirEntry> newEntry(const std::shared_ptr<DirEntry>& parent, const char* name, bool is_dir,
                                     uint32_t flags, int* err = nullptr);
  void setMountPoint(const std::string& mount_point) { mount_point_ = mount_point; }
  // A rename of one path to another, in two steps so that the caller can
  // report a refusal, or what is in the way, before anything moves.
  // planRename makes every check and fills *plan: 0, or -errno with
  // plan->step naming the check that refused. applyRename moves the entry
  // and then deletes the one it replaces: moveChild's result, or the failed
  // deletion's (plan->step kReplacedNotDeleted).
  int planRename(const char* from, const char* to, RenamePlan* plan);
  int applyRename(RenamePlan* plan);
  std::string stripMountPoint(const std::string& path) const;

  // ---- queries ----
  int getRootFiles(std::vector<std::string>* out);
  int getSignature(char* buffer, int size);
  PLIXFolder* entryToPLIXFolder(const DirEntry* entry);
  bool isPLIXFolderEntry(const std::shared_ptr<DirEntry>& entry);

  // ---- mount ----
  bool findMountedPoint();
  int umount();
  // Waits, bounded, until the card's mount and every plix.fuse process are
  // gone; 0, or -1.
  int waitUnmounted(int seconds);

  // ---- tree ----
  int buildRoot();
  int loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow);
  // The checker's look at the FAT as a whole once the tree is loaded: the
  // two copies agree, and every used cluster belongs to a chain of the tree
  // or to a pre-allocated file. A repair rewrites the second copy and frees
  // lost clusters; 0, kScanFoundNotRepaired or kScanIoError.
  int checkFat();
  // Rebuild of a missing reserved folder from its recovery data.
  int recoverReservedFolder(PLIXFolder* folder);
  // Puts one pre-allocated file of a reserved folder back into its unused
  // state (records in both scan copies, chain in the FAT) and moves the
  // scan position to the record before its group; 0, or -1.
  int recoverReservedFileAndRewind(const char* folder_name, const uint8_t* info, int* entry_index, uint8_t** pp,
                                   uint8_t** org_pp, int check);
  // Reads and checks a folder's recovery block; its total length, or -1.
  int loadRecoveryData(const DirEntry* entry, const PLIXFolder* folder, std::vector<uint8_t>* buffer,
                       std::vector<std::array<uint8_t, 32>>* dir_runs, std::vector<const uint8_t*>* infos);
  // Writes a reserved folder's recovery block anew from the folder as the
  // scan found it (`dir` its directory bytes), as the format lays it out:
  // at its place in the recovery area when that is free; 0, or -1.
  int rewriteRecoveryData(DirEntry* folder_entry, PLIXFolder* folder, const std::vector<uint8_t>& dir);
  int rebuildRoot(bool keep_root_files);
  int format(const PLIXFormatInfo* info, int format_mode, const char* volume_label);

  // Opens /dev/plix read-write into dev_fd_; 0 or -1 (logged).
  int openDevice();
  void closeDevice();

  // ---- device I/O ----
  int __devIoctl(int fd, unsigned long request, void* arg);
  int __devIoctlCount() const { return dev_ioctl_count_.load(); }
  uint64_t __getDeviceSize();
  // The card byte offset `end` lies within the device (or its size is
  // unknown).
  bool __withinDevice(uint64_t end);
  int __readSectors(void* buffer, uint32_t sector, int count);
  ssize_t __read(void* buffer, size_t size, int64_t offset, bool use_cache);
  ssize_t read(void* buffer, size_t size, int64_t offset, bool use_cache);
  ssize_t write(const void* buffer, size_t size, int64_t offset, int trace_a, int trace_b);

  // ---- sector cache ----
  int createCache(int bytes);
  void destroyCache();
  int __createCache(int bytes);
  void __destroyCache();
  int lookupCache(uint32_t sector, void* out);
  int updateCache(uint32_t sector, const void* data);
  void dumpCache(int line);

  // ---- tuning ----
  int setCmd25SizeMax(int bytes);
  int setCmd18SizeMax(int bytes);
  int setLogFlags(uint32_t flags);

  // Members, in the order of the volume record.
  //
  // Locks, taken in this order and never against it: tree_mutex_, a
  // directory's DirEntry::children_mutex_, its DirEntry::chain_mutex_,
  // PBR::fat_mutex_, io_mutex_, cache_mutex_. DirEntry::files_mutex_ comes
  // before File::mutex_; mutex_, files_mutex_ and MBR::mutex_ are taken alone.
  //
  // Guards state_ and the load and unload steps.
  std::mutex mutex_;
  std::string path_;
  std::string disk_path_;
  std::string mount_point_;
  int32_t disk_index_;
  int32_t partition_number_;
  int32_t partition_index_ = -1;
  int32_t dev_fd_ = -1;
  int32_t state_ = kPLIXStateUnloaded;
  uint64_t disk_size_ = 0;
  uint64_t sector_size_ = DEFAULT_SECTOR_SIZE;
  MBR* mbr_ = nullptr;
  PBR* pbr_ = nullptr;
  std::shared_ptr<DirEntry> root_;
  // Held across changes that move records between directories (rename,
  // move, reuse of a reserved file) so two of them never interleave.
  std::mutex tree_mutex_;
  int32_t op_;
  PLIXFormatInfo format_info_{};
  int32_t format_mode_ = 0;
  std::string volume_label_;
  uint32_t flags_;
  // Guards files_, the open-file table.
  std::mutex files_mutex_;
  std::atomic<int32_t> next_file_no_{3};
  phmap::flat_hash_map<int32_t, std::shared_ptr<File>> files_;
  // Guards the device descriptor's reads and writes and the transfer limits.
  std::mutex io_mutex_;

  // Guards the sector cache: pool, hash chains and sizes.
  std::mutex cache_mutex_;
  int32_t cache_size_ = 0;
  int32_t cache_hash_size_ = 0;
  PLIXCacheLine* cache_pool_ = nullptr;
  PLIXCacheLine* next_cache_entry_ = nullptr;
  PLIXCacheLine** cache_lrus_ = nullptr;
  int32_t start_lru_index_ = 0;
  int32_t end_lru_index_ = 0;
  PLIXCacheLine** cache_hash_table_ = nullptr;

  // Transfer limits, set under io_mutex_ by the tuning ioctls; the file
  // writer reads the write limit without it.
  std::atomic<int32_t> cmd25_size_max_{1048576};
  int32_t cmd18_size_max_ = 1048576;
  bool raw_format_;
  bool format_failed_ = false;
  // A check without repair found damage that the repair mends (nothing
  // was written).
  bool repairs_found_ = false;
  uint64_t write_alignment_ = 4096;
  // Set under io_mutex_ by its ioctl; read without it by new open files
  // and the information query.
  std::atomic<uint64_t> write_chunksize_{131072};
  // Set by the trace ioctl while reads and writes test it.
  std::atomic<uint32_t> log_flags_ = 0;
  std::atomic<int32_t> dev_ioctl_count_{0};
  // Set by one FUSE thread's ioctl while another's queue query reads it.
  std::atomic<int32_t> direct_qsize_max_{10485760};

 private:
  // One directory's scan: its state and its steps (plix_scan.cpp).
  struct DirScan;

  int loadDirEntries(const std::shared_ptr<DirEntry>& parent, bool shallow, std::vector<uint32_t>* ancestors);
  bool cacheLineOkLocked(const PLIXCacheLine* line) const;
  bool __cacheChainOk(PLIXCacheLine* line, uint32_t sector, uint32_t hash);
  void resetCacheLocked();
  void dropCache(uint32_t sector, uint32_t count);
  int __writeDevice(const void* buffer, uint32_t sector, uint32_t count, int trace_a, int trace_b);
  int __readOne(void* buffer, uint32_t sector, bool use_cache);
};

// The 32-bit integer hash of a sector number (before masking).
uint32_t hashSector(uint32_t sector);

// The checks of a rename, in their order; a plan names the one that
// stopped it.
enum class RenameStep {
  kDone,                 // nothing stopped it
  kSourceMissing,        // -ENOENT
  kSourceWithoutSlash,   // -EINVAL
  kSourceParentMissing,  // -ENOENT
  kSourceReserved,       // a reserved folder or inside one: -EPERM
  kTargetFolderMissing,  // a folder on the way to the destination: -ENOENT
  kTargetInsideSource,   // a folder into itself: -EINVAL
  kTargetWithoutSlash,   // -EINVAL
  kTargetParentMissing,  // -ENOENT
  kTargetReserved,       // into a reserved folder or onto one: -EPERM
  kTargetKept,           // the destination cannot be replaced: -EEXIST, -EISDIR, -ENOTEMPTY, -ENOTDIR, -EBUSY
  kReplacedNotDeleted,   // moved, but the replaced destination could not be deleted
};

// What a rename moves where. Without a source it changes nothing (the two
// paths differ only in letter case).
struct RenamePlan {
  RenameStep step = RenameStep::kDone;
  std::shared_ptr<PLIX::DirEntry> source;
  std::shared_ptr<PLIX::DirEntry> source_parent;
  std::shared_ptr<PLIX::DirEntry> target_parent;
  std::string name;  // the source's name in target_parent
  // The existing destination the move replaces.
  std::shared_ptr<PLIX::DirEntry> target;
  // The existing destination is a folder or the volume label.
  bool target_not_a_file = false;
};

}  // namespace plix
