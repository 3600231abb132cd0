/*
 * Drives the FUSE callbacks of PLIXFuse directly, in-process, against a FAT32 card image that each
 * test builds, and checks their return codes, the bytes they leave on the image and the lines they
 * log. The fixture's card() builds the image and puts a volume in the static PLIXFuse::plix_,
 * which every callback then uses; TearDown drops it again, so a test that never calls card() runs
 * with no volume. The helpers file(), list() and content() wrap create/write/release,
 * opendir/readdir/releasedir and open/read/release in the order the callbacks expect. A
 * fuse_file_info carries the handle from one of those calls to the next. FuseIoctlTest adds thin
 * wrappers around __ioctl for the tuning, query and flag commands.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "card_volume.h"
#include "carddrv.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_fuse.h"
#include "plix_ondisk.h"
#include "plix_pbr.h"

namespace {

using plix::PLIX;
using Entry = PLIX::DirEntry;

// The callbacks called in-process, as the library would call them.
class FuseOpsTest : public cardtest::CardVolumeTest {
 protected:
  // The base class gets this log path; the tests search log() for the callbacks' messages.
  FuseOpsTest() : CardVolumeTest("/tmp/fuse.log") {}
  void TearDown() override {
    // Empties the shared static volume before the base teardown, so a later test that skips card()
    // really has no volume, which WithoutAVolumeEveryCallbackRefuses relies on.
    PLIXFuse::plix_.reset();
    CardVolumeTest::TearDown();
  }
  // A FAT32 card with a volume label; `reserved` names a folder that the
  // layout record reserves.
  void card(const char* reserved = nullptr, int spc = 8) {
    // Size is 8192 + 70000 * spc, e.g. 8192 + 70000 * 8 = 568192 with the default; the options set
    // sectors per cluster and the label, so spc = 64 gives 64 * 512 = 32 KiB clusters.
    makeFatCard(8192 + 70000ull * static_cast<uint64_t>(spc), "-s " + std::to_string(spc) + " -n CARDLABEL");
    plix_.reset();
    tree()->write("/dev/mmcblk0p1", "");
    tree()->write("/proc/mounts", "");
    // The layout marks are poked after formatting and before PLIX::create, so create finds them
    // when it opens the card.
    if (reserved != nullptr) markLayout(reserved);
    int err = 0;
    testing::internal::CaptureStdout();
    // Create's console output is captured and dropped; err must stay 0 for the test to go on.
    PLIXFuse::plix_ = PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, 0);
  }
  void markLayout(const char* folder) {
    int rc = 0;
    // The folder is made with mtools first so it has a root directory entry whose start cluster
    // can be looked up below.
    mtools("mmd", std::string("::") + folder, &rc);
    ASSERT_EQ(rc, 0);
    // Writes the layout OEM name at byte 3 of the boot sector at 8192 and of its backup six
    // sectors later; isPLIXOem accepts this name.
    pokeImage((8192 + 0) * 512 + 3, "PLIX1.0N", 8);
    pokeImage((8192 + 6) * 512 + 3, "PLIX1.0N", 8);
    // The record is zero-initialised, so every folder slot past folder_count and every field not
    // set below stays zero.
    plix::PLIXFormatInfo info{};
    info.major = 3;
    info.minor = 12;
    info.magic1 = plix::PLIX_FSINFO_MAGIC1;
    info.magic2 = plix::PLIX_FSINFO_MAGIC2;
    snprintf(info.folders[0].name, 12, "%s", folder);
    info.folders[0].percent = 10;
    info.folders[0].size = 128;
    info.folders[0].count = 0;
    // The root entry is looked up by its 11-byte space-padded short name, e.g. DRIVING followed by
    // four spaces.
    std::string name83 = folder;
    name83.resize(11, ' ');
    info.folders[0].start_cluster = rootFolderCluster(name83);
    info.folder_count = 1;
    // The record goes at byte 4 of the FSInfo sector (8193) and of its backup (8199), the offset
    // layout_test pins for FSInfoSector::format_info.
    pokeImage((8192 + 1) * 512 + 4, &info, sizeof info);
    pokeImage((8192 + 7) * 512 + 4, &info, sizeof info);
  }
  // Creates a file with content through the callbacks.
  void file(const char* path, const std::string& data) {
    // One handle lives from create to release; the write goes through it at offset 0 and must
    // report every byte as written.
    fuse_file_info fi{};
    ASSERT_EQ(PLIXFuse::__create(path, 0644, &fi), 0) << path;
    if (!data.empty()) {
      ASSERT_EQ(PLIXFuse::__write(path, data.data(), data.size(), 0, &fi), static_cast<int>(data.size()));
    }
    ASSERT_EQ(PLIXFuse::__release(path, &fi), 0);
  }
  std::vector<std::string> list(const char* path) {
    fuse_file_info fi{};
    std::vector<std::string> names;
    EXPECT_EQ(PLIXFuse::__opendir(path, &fi), 0);
    // A non-capturing lambda converts to the filler function pointer; buf is the names vector
    // handed to __readdir, so names keep the order the callback emits them in.
    auto filler = [](void* buf, const char* name, const struct stat*, off_t, fuse_fill_dir_flags) -> int {
      static_cast<std::vector<std::string>*>(buf)->push_back(name);
      return 0;
    };
    EXPECT_EQ(PLIXFuse::__readdir(path, &names, filler, 0, &fi, static_cast<fuse_readdir_flags>(0)), 0);
    EXPECT_EQ(PLIXFuse::__releasedir(path, &fi), 0);
    return names;
  }
  std::string content(const char* path) {
    fuse_file_info fi{};
    // A failed open yields the marker "<missing>" instead of an error code.
    if (PLIXFuse::__open(path, &fi) != 0) return "<missing>";
    // One read of up to 1 MiB from offset 0; a negative result becomes an empty string, and a
    // longer file comes back cut at 1 MiB.
    std::string out(1 << 20, '\0');
    int n = PLIXFuse::__read(path, out.data(), out.size(), 0, &fi);
    PLIXFuse::__release(path, &fi);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

TEST_F(FuseOpsTest, StatShowsTypeSizeAndBlocks) {
  card(nullptr, 64);  // 32 KiB clusters
  file("/one.bin", "x");
  ASSERT_EQ(PLIXFuse::__mkdir("/Dir", 0755), 0);
  struct stat st;
  ASSERT_EQ(PLIXFuse::__getattr("/one.bin", &st, nullptr), 0);
  // Mode is a fixed 0777 whatever mode create or mkdir were given (0644 and 0755 here).
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0777));
  EXPECT_EQ(st.st_size, 1);
  // st_blksize reports the cluster size, 64 * 512 = 32768.
  EXPECT_EQ(st.st_blksize, 32768);
  // One byte still occupies a whole 32 KiB cluster, which is 32768 / 512 = 64 blocks.
  EXPECT_EQ(st.st_blocks, 64) << "512-byte units";
  EXPECT_EQ(st.st_nlink, 1u);
  ASSERT_EQ(PLIXFuse::__getattr("/Dir", &st, nullptr), 0);
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0777));
  EXPECT_EQ(PLIXFuse::__getattr("/none", &st, nullptr), -ENOENT);
  EXPECT_EQ(PLIXFuse::__access("/Dir", 0), 0);
  EXPECT_EQ(PLIXFuse::__access("/Dir/none", 0), -ENOENT);
}

TEST_F(FuseOpsTest, ListingsSkipTheLabelAndStartWithDots) {
  card();
  file("/b.txt", "");
  ASSERT_EQ(PLIXFuse::__mkdir("/A dir", 0755), 0);
  file("/A dir/c.txt", "");
  // Names come in stored order, not sorted, with b.txt before the folder made after it, and the
  // volume label entry is left out.
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", "..", "b.txt", "A dir"}));
  EXPECT_EQ(list("/A dir"), (std::vector<std::string>{".", "..", "c.txt"}));
}

TEST_F(FuseOpsTest, InitConfiguresTheLibraryAndDestroyDropsTheVolume) {
  card();
  fuse_config cfg{};
  cfg.use_ino = 1;
  cfg.nullpath_ok = 1;
  cfg.entry_timeout = cfg.negative_timeout = cfg.attr_timeout = 1.0;
  fuse_conn_info conn{};
  testing::internal::CaptureStdout();
  // init hands back the volume as the library's private data and rewrites the config; stdout is
  // captured to compare the free-space line.
  void* object = PLIXFuse::__init(&conn, &cfg);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(object, PLIXFuse::plix_.get());
  // Data reads take at most the background share of the loop's threads:
  // the rest are free for look-ups whatever the downloads do.
  EXPECT_EQ(conn.max_background, kBulkReads);
  EXPECT_LT(conn.congestion_threshold, conn.max_background);
  // At least two loop threads stay outside the background share.
  EXPECT_GE(kLoopThreads, conn.max_background + 2);
  // init switches off use_ino and nullpath_ok and zeroes all three cache timeouts even when they
  // were set, so the kernel keeps no cached look-ups or attributes.
  EXPECT_EQ(cfg.use_ino, 0);
  EXPECT_EQ(cfg.nullpath_ok, 0);
  EXPECT_EQ(cfg.entry_timeout, 0.0);
  EXPECT_EQ(cfg.negative_timeout, 0.0);
  EXPECT_EQ(cfg.attr_timeout, 0.0);
  // Free bytes are free clusters times 4096, the cluster size of the default card (8 sectors of
  // 512).
  int64_t free_bytes = static_cast<int64_t>(PLIXFuse::plix_->pbr_->free_count_) * 4096;
  char line[128];
  snprintf(line, sizeof line, "  free space: %jd bytes (%.2f MB, %.2f GB)\n", static_cast<intmax_t>(free_bytes),
           free_bytes / 1048576.0, free_bytes / 1073741824.0);
  EXPECT_EQ(out, line);
  // destroy empties PLIXFuse::plix_ and logs the comparison of its argument against the volume.
  PLIXFuse::__destroy(&cfg);
  EXPECT_FALSE(PLIXFuse::plix_);
  EXPECT_NE(log().find("plix_.get() == plix_object"), std::string::npos);

  // Without a volume made beforehand, init makes it from the options.
  char dev[] = "/dev/mmcblk0p1";
  PLIXFuse::options_.dev_path = dev;
  testing::internal::CaptureStdout();
  // With no volume present, init builds one from options_.dev_path; a null conn is accepted on
  // this path.
  object = PLIXFuse::__init(nullptr, &cfg);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(object != nullptr && object == PLIXFuse::plix_.get());
  PLIXFuse::__destroy(object);
  // Options are cleared so later tests do not inherit the device path.
  PLIXFuse::options_ = {};
}

TEST_F(FuseOpsTest, WithoutAVolumeEveryCallbackRefuses) {
  // No card() here, so PLIXFuse::plix_ is empty; every call runs while the cases array is built,
  // and the loop only compares the stored results.
  fuse_file_info fi{};
  struct stat st;
  char buf[8];
  struct Case {
    const char* what;
    int result;
    int expected;
  } cases[] = {
      {"getattr", PLIXFuse::__getattr("/", &st, nullptr), -ENODEV},
      {"access", PLIXFuse::__access("/", 0), -ENODEV},
      {"mkdir", PLIXFuse::__mkdir("/d", 0), -ENODEV},
      {"unlink", PLIXFuse::__unlink("/f"), -EINVAL},
      {"rmdir", PLIXFuse::__rmdir("/d"), -ENODEV},
      {"rename", PLIXFuse::__rename("/a", "/b", 0), -ENODEV},
      {"open", PLIXFuse::__open("/f", &fi), -ENODEV},
      {"create", PLIXFuse::__create("/f", 0, &fi), -ENODEV},
      {"read", PLIXFuse::__read("/f", buf, 8, 0, &fi), -ENODEV},
      {"write", PLIXFuse::__write("/f", buf, 8, 0, &fi), -EINVAL},
      {"flush", PLIXFuse::__flush("/f", &fi), -EINVAL},
      {"release", PLIXFuse::__release("/f", &fi), -ENODEV},
      {"opendir", PLIXFuse::__opendir("/", &fi), -ENODEV},
      {"releasedir", PLIXFuse::__releasedir("/", &fi), -ENODEV},
      {"utimens", PLIXFuse::__utimens("/", nullptr, &fi), -EINVAL},
      {"ioctl", PLIXFuse::__ioctl("/f", static_cast<int>(plix::PLIX_IOCTL_SET_LOG_FLAGS), nullptr, &fi, 0, buf),
       -ENODEV},
  };
  // Most callbacks answer -ENODEV; unlink, write, flush and utimens answer -EINVAL, and the table
  // pins each code separately.
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(FuseOpsTest, OpenAndCreateRules) {
  card();
  file("/a.txt", "hello");
  fuse_file_info held{};
  // A second handle kept open makes the truncating open below find the file busy.
  ASSERT_EQ(PLIXFuse::__open("/a.txt", &held), 0);
  fuse_file_info fi{};
  fi.flags = O_WRONLY | O_TRUNC;
  // While held is open, a truncating open is refused with -EBUSY and the log names the open count.
  EXPECT_EQ(PLIXFuse::__open("/a.txt", &fi), -EBUSY);
  EXPECT_NE(log().find("a.txt] is busy, opened files#1, can't truncated!"), std::string::npos) << log();
  ASSERT_EQ(PLIXFuse::__release("/a.txt", &held), 0);
  // Same flags with no other handle left: the open truncates, so the size reads 0.
  ASSERT_EQ(PLIXFuse::__open("/a.txt", &fi), 0);
  struct stat st;
  ASSERT_EQ(PLIXFuse::__getattr("/a.txt", &st, nullptr), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(PLIXFuse::__release("/a.txt", &fi), 0);
  // The first release freed the handle, so releasing the same fi again is -EBADF.
  EXPECT_EQ(PLIXFuse::__release("/a.txt", &fi), -EBADF);

  struct Case {
    const char* path;
    int expected;
  } creates[] = {{"/A.TXT", -EEXIST}, {"/bad:name", -ENOMEM}, {"/none/x.txt", -ENOENT}, {"nodelimiter", -EINVAL}};
  // Names match without regard to case, so /A.TXT collides with a.txt; a colon gives -ENOMEM, a
  // missing parent -ENOENT and a path without a leading slash -EINVAL.
  for (const Case& c : creates) {
    fuse_file_info f{};
    EXPECT_EQ(PLIXFuse::__create(c.path, 0644, &f), c.expected) << c.path;
  }
  // mkdir maps a bad name and a missing parent to the same codes as create.
  EXPECT_EQ(PLIXFuse::__mkdir("/bad:dir", 0755), -ENOMEM);
  EXPECT_EQ(PLIXFuse::__mkdir("/none/d", 0755), -ENOENT);
}

TEST_F(FuseOpsTest, TruncatingAReservedFileKeepsItsClusters) {
  card();
  // 9000 bytes at 4096-byte clusters fill three clusters, so the chain has links to check.
  file("/r.avi", std::string(9000, 'r'));
  auto e = PLIXFuse::plix_->findEntry("/r.avi");
  // The reserved and secured flags are set directly on the cached entry, not on the card.
  e->is_reserved_ = e->is_secured_ = true;
  uint32_t start = e->start_cluster_;
  int clusters = e->getClusterCount();
  fuse_file_info fi{};
  fi.flags = O_WRONLY | O_TRUNC;
  // For such a file a truncating open keeps the start cluster, the cluster count and the FAT
  // links; only the size drops to 0.
  ASSERT_EQ(PLIXFuse::__open("/r.avi", &fi), 0);
  EXPECT_EQ(e->start_cluster_, start);
  EXPECT_EQ(e->getClusterCount(), clusters);
  // A linked chain shows as the first cluster's FAT entry pointing at the next one, start + 1 on
  // this fresh card.
  EXPECT_EQ(PLIXFuse::plix_->pbr_->getFatEntry(start), start + 1) << "chain still linked";
  struct stat st;
  ASSERT_EQ(PLIXFuse::__getattr("/r.avi", &st, nullptr), 0);
  EXPECT_EQ(st.st_size, 0);
  // New data goes into the kept clusters from offset 0.
  ASSERT_EQ(PLIXFuse::__write("/r.avi", "new", 3, 0, &fi), 3);
  ASSERT_EQ(PLIXFuse::__release("/r.avi", &fi), 0);
  EXPECT_EQ(content("/r.avi"), "new");
  // The flags are cleared again before teardown closes the volume.
  e->is_reserved_ = e->is_secured_ = false;
}

TEST_F(FuseOpsTest, ReadsEndAtTheSizeAndFsyncReachesTheCard) {
  card();
  fuse_file_info fi{};
  ASSERT_EQ(PLIXFuse::__create("/clip.mp4", 0644, &fi), 0);
  std::string data(70000, 'q');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(PLIXFuse::__write("/clip.mp4", data.data(), data.size(), 0, &fi), 70000);
  char buf[100];
  // Reads at the size or past it return 0, and a read straddling the end returns only the 50 bytes
  // from 69950 up to 70000.
  EXPECT_EQ(PLIXFuse::__read("/clip.mp4", buf, sizeof buf, 70000, &fi), 0);
  EXPECT_EQ(PLIXFuse::__read("/clip.mp4", buf, sizeof buf, 90000, &fi), 0);
  EXPECT_EQ(PLIXFuse::__read("/clip.mp4", buf, sizeof buf, 69950, &fi), 50);
  EXPECT_EQ(std::string(buf, 50), data.substr(69950));
  ASSERT_EQ(PLIXFuse::__fsync("/clip.mp4", 0, &fi), 0);
  // The record and every byte are on the card before the close.
  auto e = PLIXFuse::plix_->findEntry("/clip.mp4");
  // dir_ent_disk_off_ is the byte offset of the file's 32-byte directory record on the image; the
  // FAT size field sits at byte 28 of it.
  auto rec = peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32);
  uint32_t size = 0;
  memcpy(&size, rec.data() + 28, 4);
  EXPECT_EQ(size, 70000u);
  uint64_t cl = PLIXFuse::plix_->pbr_->cluster_length_;
  // Byte 69990 lies in cluster 69990 / 4096 = 17 at offset 69990 % 4096 = 358; the position is
  // computed as if the clusters follow on from start_cluster_.
  auto tail = peekImage(PLIXFuse::plix_->pbr_->clusterOffset(e->start_cluster_ + 69990 / cl) + 69990 % cl, 10);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), data.substr(69990));
  ASSERT_EQ(PLIXFuse::__release("/clip.mp4", &fi), 0);
}

// A clip written, closed, and read back later: the card is not touched by
// the reading, and its record keeps the write time of the last change.
TEST_F(FuseOpsTest, ReadingAClipBackWritesNothing) {
  card();
  std::string data(70000, 'q');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  fuse_file_info fi{};
  ASSERT_EQ(PLIXFuse::__create("/clip.mp4", 0644, &fi), 0);
  ASSERT_EQ(PLIXFuse::__write("/clip.mp4", data.data(), data.size(), 0, &fi), 70000);
  // The fake clock moves 8 s between create and the release that writes the record.
  clk::fake_advance_us(8000000);
  ASSERT_EQ(PLIXFuse::__release("/clip.mp4", &fi), 0);
  auto e = PLIXFuse::plix_->findEntry("/clip.mp4");
  ASSERT_TRUE(e);
  const auto record = peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32);
  // Written 8 s after it was made.
  EXPECT_NE(0, memcmp(record.data() + plix::ondisk::kWrtTime, record.data() + plix::ondisk::kCrtTime, 4));

  // A minute later the clip is read twice; an access-time update would show as a write in the
  // trace or as a changed record.
  clk::fake_advance_us(60000000);
  // The trace is emptied so only the reads below are recorded.
  carddrv::clearTrace();
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(content("/clip.mp4"), data);
  for (const auto& t : carddrv::trace()) EXPECT_NE(t.op, 'W') << "write of sector " << t.first;
  // The 32-byte record, times included, is byte for byte what it was after the close.
  EXPECT_EQ(peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_), 32), record);
}

TEST_F(FuseOpsTest, UnlinkAndRmdirRefuseTheOtherKind) {
  card();
  file("/f.txt", "1");
  ASSERT_EQ(PLIXFuse::__mkdir("/D", 0755), 0);
  // unlink refuses a folder and rmdir refuses a file, each with -EINVAL, and the root cannot be
  // removed.
  EXPECT_EQ(PLIXFuse::__unlink("/D"), -EINVAL);
  EXPECT_EQ(PLIXFuse::__rmdir("/f.txt"), -EINVAL);
  EXPECT_EQ(PLIXFuse::__rmdir("/"), -EINVAL);
  EXPECT_EQ(PLIXFuse::__unlink("/none"), -ENOENT);
  EXPECT_EQ(PLIXFuse::__unlink("/f.txt"), 0);
  EXPECT_EQ(PLIXFuse::__rmdir("/D"), 0);
  // Both removals leave only the dot entries.
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", ".."}));
}

TEST_F(FuseOpsTest, RenameRules) {
  card();
  ASSERT_EQ(PLIXFuse::__mkdir("/A", 0755), 0);
  ASSERT_EQ(PLIXFuse::__mkdir("/A/B", 0755), 0);
  ASSERT_EQ(PLIXFuse::__mkdir("/Full", 0755), 0);
  ASSERT_EQ(PLIXFuse::__mkdir("/Empty", 0755), 0);
  file("/Full/x.txt", "x");
  file("/src.txt", "source");
  file("/Dest.TXT", "old");
  struct Case {
    const char* from;
    const char* to;
    int expected;
  } cases[] = {
      {"/SRC.txt", "/src.TXT", 0},       {"/A", "/A/B/C", -EINVAL},       {"/src.txt", "/none/x", -ENOENT},
      {"/none", "/x", -ENOENT},          {"/src.txt", "/Full", -EISDIR},  {"/A", "/Full", -ENOTEMPTY},
      {"/A", "/src.txt", -ENOTDIR},
  };
  // A case-only rename of a file onto itself succeeds and keeps its stored name src.txt. Moving A
  // under its own child is -EINVAL, a missing source or parent -ENOENT, a file onto a folder
  // -EISDIR, a folder onto a non-empty folder -ENOTEMPTY and a folder onto a file -ENOTDIR.
  for (const Case& c : cases) EXPECT_EQ(PLIXFuse::__rename(c.from, c.to, 0), c.expected) << c.from << " " << c.to;
  // The descendant refusal logs both paths.
  EXPECT_NE(log().find("from /A == to /A/B/C ???"), std::string::npos);
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", "..", "A", "Full", "Empty", "src.txt", "Dest.TXT"}));

  // Replacing a file keeps the destination's stored name.
  EXPECT_EQ(PLIXFuse::__rename("/src.txt", "/dest.txt", 0), 0);
  // dest.txt matches Dest.TXT without regard to case, so src.txt disappears and its data lands
  // under the name Dest.TXT.
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", "..", "A", "Full", "Empty", "Dest.TXT"}));
  EXPECT_EQ(content("/Dest.TXT"), "source");
  // An empty folder is replaced; a moved folder keeps its content.
  EXPECT_EQ(PLIXFuse::__rename("/A", "/Empty", 0), 0);
  // Empty keeps its name but now holds A's child B; A itself is gone from the root.
  EXPECT_EQ(list("/Empty"), (std::vector<std::string>{".", "..", "B"}));
  EXPECT_EQ(PLIXFuse::__rename("/Empty/B", "/Full/B", 0), 0);
  EXPECT_EQ(list("/Full"), (std::vector<std::string>{".", "..", "x.txt", "B"}));

  // The volume is closed first so fsck sees everything on the image; after all the renames it must
  // exit 0 and report no findings.
  PLIXFuse::plix_.reset();
  int rc = 0;
  std::string out = fsckPartition(&rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(cardtest::fsckFindings(out), "") << out;
}

TEST_F(FuseOpsTest, ReservedFoldersTakeNoRenames) {
  card("DRIVING");
  // The marks poked by card("DRIVING") make the volume treat /DRIVING as a layout folder.
  ASSERT_TRUE(PLIXFuse::plix_->isPLIXFolderEntry(PLIXFuse::plix_->findEntry("/DRIVING")));
  ASSERT_EQ(PLIXFuse::__mkdir("/Other", 0755), 0);
  file("/f.txt", "1");
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"/DRIVING", "/Elsewhere"}, {"/f.txt", "/DRIVING/f.txt"}, {"/Other", "/DRIVING"}};
  // Renaming the folder, moving a file into it and replacing it with another folder are all
  // -EPERM.
  for (const Case& c : cases) EXPECT_EQ(PLIXFuse::__rename(c.from, c.to, 0), -EPERM) << c.from << " " << c.to;
  // A reserved file has three long-name slots: a longer name is refused.
  fuse_file_info fi{};
  // The 44-character name exceeds the 3 * 13 = 39 characters that three long-name slots hold.
  EXPECT_EQ(PLIXFuse::__create(("/DRIVING/" + std::string(40, 'x') + ".mp4").c_str(), 0644, &fi), -ENAMETOOLONG);
}

TEST_F(FuseOpsTest, UtimensHonoursNowAndOmit) {
  card();
  file("/t.txt", "1");
  timespec tv[2] = {{1700000000, 0}, {1700100000, 0}};
  // tv[0] is the access time and tv[1] the modification time, the order utimensat uses.
  ASSERT_EQ(PLIXFuse::__utimens("/t.txt", tv, nullptr), 0);
  timespec omit_now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  // UTIME_OMIT leaves the access time as set above and UTIME_NOW takes the fake clock, so mtime
  // equals clk::now() exactly.
  ASSERT_EQ(PLIXFuse::__utimens("/t.txt", omit_now, nullptr), 0);
  struct stat st;
  ASSERT_EQ(PLIXFuse::__getattr("/t.txt", &st, nullptr), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, clk::now());
  EXPECT_EQ(st.st_atim.tv_sec, 1700000000) << "access time kept";
  EXPECT_EQ(PLIXFuse::__utimens("/none", tv, nullptr), -ENOENT);
}

}  // namespace

namespace {

// Every call passes "/f" as the path and the command cast to int, as the callback takes it, so the
// handle in fi is what picks the file.
class FuseIoctlTest : public FuseOpsTest {
 protected:
  int ioctl(unsigned int cmd, void* data, fuse_file_info* fi, unsigned flags = 0) {
    return PLIXFuse::__ioctl("/f", static_cast<int>(cmd), nullptr, fi, flags, data);
  }
  // Value commands read an int32_t through the data pointer, so the value is passed by address.
  int set(unsigned int cmd, int32_t value, fuse_file_info* fi) { return ioctl(cmd, &value, fi); }
};

TEST_F(FuseIoctlTest, TuningCommandsCheckTheirValues) {
  card();
  fuse_file_info fi{};
  ASSERT_EQ(PLIXFuse::__create("/f", 0644, &fi), 0);
  PLIX* v = PLIXFuse::plix_.get();
  // A cache size of 1048576 is kept as 1048576 / 512 = 2048, and 0 frees the cache pool. Size
  // limits come out as multiples of 512: 1000 becomes 512, 1048577 becomes 1048576 and 2000
  // becomes 1536.
  struct Case {
    unsigned int cmd;
    int32_t value;
    int expected;
    std::function<bool()> effect;
  } cases[] = {
      {plix::PLIX_IOCTL_SET_CACHE_SIZE, 512, -EINVAL, [] { return true; }},
      {plix::PLIX_IOCTL_SET_CACHE_SIZE, 1048576, 0, [v] { return v->cache_size_ == 2048 && v->cache_pool_ != nullptr; }},
      {plix::PLIX_IOCTL_SET_CACHE_SIZE, 0, 0, [v] { return v->cache_pool_ == nullptr; }},
      {plix::PLIX_IOCTL_SET_WRITE_ALIGNMENT, 0, -EINVAL, [] { return true; }},
      {plix::PLIX_IOCTL_SET_WRITE_ALIGNMENT, 1000, -EINVAL, [] { return true; }},
      {plix::PLIX_IOCTL_SET_WRITE_ALIGNMENT, 4096, 0, [v] { return v->write_alignment_ == 4096; }},
      {plix::PLIX_IOCTL_SET_CMD25_SIZE_MAX, 1000, 0, [v] { return v->cmd25_size_max_ == 512; }},
      {plix::PLIX_IOCTL_SET_CMD25_SIZE_MAX, 1048577, 0, [v] { return v->cmd25_size_max_ == 1048576; }},
      {plix::PLIX_IOCTL_SET_CMD18_SIZE_MAX, 2000, 0, [v] { return v->cmd18_size_max_ == 1536; }},
      {plix::PLIX_IOCTL_SET_WRITE_CHUNK_SIZE, 262144, 0, [v] { return v->write_chunksize_ == 262144; }},
      {plix::PLIX_IOCTL_SET_LOG_FLAGS, 3, 0, [v] { return v->log_flags_ == 3; }},
      {plix::PLIX_IOCTL_SET_DIRECT_QSIZE_MAX, 2097152, 0, [v] { return v->direct_qsize_max_ == 2097152; }},
      {0x40044512u, 1, -EINVAL, [] { return true; }},
  };
  // Cases run in order on one volume, and each effect is checked right after its own call;
  // rejected cases check nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.cmd, c.value, &fi), c.expected) << std::hex << c.cmd << std::dec << " " << c.value;
    EXPECT_TRUE(c.effect()) << std::hex << c.cmd << std::dec << " " << c.value;
  }
  std::string text = log();
  EXPECT_NE(text.find("cache_size must be >= 1K"), std::string::npos);
  EXPECT_NE(text.find("aligment must be positive and 512-byte aligned."), std::string::npos);
  // An unknown command gives -EINVAL and logs its code in hex.
  EXPECT_NE(text.find("unknown ioctl code: 0x40044512"), std::string::npos);
  int32_t value = 1;
  // Calls flagged FUSE_IOCTL_COMPAT are refused with -ENOSYS, and a null fi with -EINVAL, even for
  // a valid command.
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_SET_LOG_FLAGS, &value, &fi, FUSE_IOCTL_COMPAT), -ENOSYS);
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_SET_LOG_FLAGS, &value, nullptr), -EINVAL);
  PLIXFuse::__release("/f", &fi);
}

// The tuning commands run on one FUSE thread while another opens and
// writes files: the limits they set are read by the writer and the queries
// without the lock of the setter (a report of the thread sanitizer).
TEST_F(FuseIoctlTest, TuningWhileFilesAreWrittenIsNoRace) {
  card();
  fuse_file_info tuner_fi{};
  ASSERT_EQ(PLIXFuse::__create("/t", 0644, &tuner_fi), 0);
  std::atomic<bool> done{false};
  // The tuner loops until done, switching each limit between two accepted values on every pass,
  // while this thread creates, writes, queries and closes 20 files.
  std::thread tuner([&] {
    for (int i = 0; !done.load(); ++i) {
      set(plix::PLIX_IOCTL_SET_CMD25_SIZE_MAX, i % 2 != 0 ? 65536 : 1048576, &tuner_fi);
      set(plix::PLIX_IOCTL_SET_WRITE_CHUNK_SIZE, i % 2 != 0 ? 65536 : 131072, &tuner_fi);
      set(plix::PLIX_IOCTL_SET_DIRECT_QSIZE_MAX, i % 2 != 0 ? 2097152 : 10485760, &tuner_fi);
    }
  });
  // 256 KiB per file, larger than both chunk sizes the tuner switches between.
  std::string data(262144, 'q');
  for (int i = 0; i < 20; ++i) {
    fuse_file_info fi{};
    std::string path = "/w" + std::to_string(i);
    ASSERT_EQ(PLIXFuse::__create(path.c_str(), 0644, &fi), 0);
    EXPECT_EQ(PLIXFuse::__write(path.c_str(), data.data(), data.size(), 0, &fi), static_cast<int>(data.size()));
    plix::PLIXVolumeInfo info{};
    EXPECT_EQ(ioctl(plix::PLIX_IOCTL_GET_INFO, &info, &fi), 0);
    EXPECT_EQ(PLIXFuse::__release(path.c_str(), &fi), 0);
  }
  // The tuner is stopped and joined before its handle is released.
  done = true;
  tuner.join();
  PLIXFuse::__release("/t", &tuner_fi);
  // The last file must still read back whole after all the limit changes.
  EXPECT_EQ(content("/w19"), data);
}

TEST_F(FuseIoctlTest, QueriesAnswerRecordsByteForByte) {
  card();
  fuse_file_info fi{};
  ASSERT_EQ(PLIXFuse::__create("/f", 0644, &fi), 0);
  std::string data(10000, 'z');
  ASSERT_EQ(PLIXFuse::__write("/f", data.data(), data.size(), 0, &fi), 10000);

  plix::PLIXVolumeInfo info{};
  // A fresh default card reports 512-byte sectors, 8 sectors per cluster and the default chunk
  // size and alignment.
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_INFO, &info, &fi), 0);
  EXPECT_EQ(info.bytes_per_sector, 512u);
  EXPECT_EQ(info.sectors_per_cluster, 8u);
  EXPECT_EQ(info.write_chunksize, 131072u);
  EXPECT_EQ(info.write_alignment, 4096u);

  // The query names the file by the handle number from create, not by its path.
  plix::PLIXFileSizeQuery size{static_cast<uint32_t>(fi.fh), 0, 77};
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_FILE_SIZE, &size, &fi), 0);
  EXPECT_EQ(size.size, 10000u);
  // Handle 999 is not open: -ENOENT, and the size is written as 0.
  size = {999, 0, 77};
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_GET_FILE_SIZE, &size, &fi), -ENOENT);
  EXPECT_EQ(size.size, 0u);

  auto e = PLIXFuse::plix_->findEntry("/f");
  // Byte 5000 of the file is 5000 - 4096 = 904 bytes into its second cluster, start + 1.
  plix::PLIXDiskPositionQuery pos{static_cast<uint32_t>(fi.fh), 0, 5000, 77};
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_DISK_OFFSET, &pos, &fi), 0);
  EXPECT_EQ(pos.disk_offset, PLIXFuse::plix_->pbr_->clusterOffset(e->start_cluster_ + 1) + 904);
  // An offset past the 10000-byte file answers ~0 rather than an error.
  pos.offset = 1 << 20;
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_DISK_OFFSET, &pos, &fi), 0);
  EXPECT_EQ(pos.disk_offset, ~0ULL);
  // An unknown handle gives -EINVAL here, unlike -ENOENT for the size query, and disk_offset is
  // zeroed.
  pos = {999, 0, 0, 77};
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_GET_DISK_OFFSET, &pos, &fi), -EINVAL);
  EXPECT_EQ(pos.disk_offset, 0u);

  plix::PLIXQueueStatus status{};
  // Filled with 0xAB so any field the ioctl leaves alone would show; reset = 1 is echoed back and
  // the counters come back zero.
  memset(&status, 0xAB, sizeof status);
  status.reset = 1;
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_DIRECT_QSTATUS, &status, &fi), 0);
  EXPECT_EQ(status.reset, 1u);
  EXPECT_EQ(status.normal_count, 0u);
  EXPECT_EQ(status.wr_ms, 0u);
  PLIXFuse::__release("/f", &fi);
}

TEST_F(FuseIoctlTest, FlagBitMarksOnceAndReachesTheCardOnClose) {
  card();
  fuse_file_info fi{};
  ASSERT_EQ(PLIXFuse::__create("/f", 0644, &fi), 0);
  ASSERT_EQ(PLIXFuse::__release("/f", &fi), 0);
  // Closed and opened again so the open file object starts unmodified.
  ASSERT_EQ(PLIXFuse::__open("/f", &fi), 0);
  // getFile returns the open file object for the handle, so its modified_ mark can be watched.
  auto file = PLIXFuse::plix_->getFile(static_cast<int>(fi.fh));
  EXPECT_EQ(set(plix::PLIX_IOCTL_SET_FILE_FLAG, 0, &fi), 0);
  EXPECT_FALSE(file->modified_) << "clearing a clear flag marks nothing";
  EXPECT_EQ(set(plix::PLIX_IOCTL_SET_FILE_FLAG, 1, &fi), 0);
  EXPECT_TRUE(file->modified_);
  // The mark is cleared by hand to see whether setting the flag again marks it.
  file->modified_ = false;
  // Any non-zero value sets the flag; 5 on a flag that is already set changes nothing.
  EXPECT_EQ(set(plix::PLIX_IOCTL_SET_FILE_FLAG, 5, &fi), 0);
  EXPECT_FALSE(file->modified_) << "set twice marks once";
  // modified_ is forced on so the release writes the record.
  file->modified_ = true;
  int32_t answer = 7;
  // GET reports 1, not the 5 passed in, since the flag is a single bit.
  ASSERT_EQ(ioctl(plix::PLIX_IOCTL_GET_FILE_FLAG, &answer, &fi), 0);
  EXPECT_EQ(answer, 1);
  auto e = PLIXFuse::plix_->findEntry("/f");
  ASSERT_EQ(PLIXFuse::__release("/f", &fi), 0);
  // The flag lands in bit 0x80 of the attribute byte, byte 11 of the directory record.
  EXPECT_EQ(peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_) + 11, 1)[0] & 0x80, 0x80);
  fuse_file_info gone{};
  // Handle 999 is not open, so both GET and SET give -EBADF.
  gone.fh = 999;
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_GET_FILE_FLAG, &answer, &gone), -EBADF);
  EXPECT_EQ(set(plix::PLIX_IOCTL_SET_FILE_FLAG, 1, &gone), -EBADF);
}

TEST_F(FuseIoctlTest, FlaggedFilesAreListedFortyAtATime) {
  card();
  ASSERT_EQ(PLIXFuse::__mkdir("/DCIM", 0755), 0);
  std::vector<std::string> flagged;
  // Each handle is flagged before its release; flagged keeps the names without "/DCIM/" in
  // creation order, the order the ioctl is expected to list.
  for (int i = 0; i < 60; ++i) {
    std::string path = "/DCIM/clip" + std::to_string(i) + ".mp4";
    fuse_file_info fi{};
    ASSERT_EQ(PLIXFuse::__create(path.c_str(), 0644, &fi), 0);
    if (i % 4 != 3) {  // 45 of 60, interleaved
      ASSERT_EQ(set(plix::PLIX_IOCTL_SET_FILE_FLAG, 1, &fi), 0);
      flagged.push_back(path.substr(6));
    }
    ASSERT_EQ(PLIXFuse::__release(path.c_str(), &fi), 0);
  }
  std::string long_name(300, 'L');
  // Only the in-memory name grows to 300 characters; the listing cuts it to 255.
  PLIXFuse::plix_->findEntry("/DCIM/clip0.mp4")->name_ = long_name;
  flagged[0] = long_name.substr(0, 255);
  fuse_file_info fi{};
  auto list = std::make_unique<plix::PLIXFlaggedFileList>();
  struct Case {
    int32_t skip;
    int expected;
    size_t first;
  } cases[] = {{0, 40, 0}, {40, 5, 40}, {-3, 40, 0}, {45, 0, 45}};
  // At most 40 names per call: skip 0 gives 40, skip 40 gives the last 5, a negative skip counts
  // as 0 and skip 45 gives none.
  for (const Case& c : cases) {
    // The record is refilled with 0x55 on each pass, so the checks below show that the ioctl
    // clears the unused name slots.
    memset(list.get(), 0x55, sizeof *list);
    snprintf(list->path, sizeof list->path, "/DCIM");
    list->skip = c.skip;
    ASSERT_EQ(ioctl(plix::PLIX_IOCTL_LIST_FLAGGED_FILES, list.get(), &fi), c.expected) << c.skip;
    EXPECT_EQ(list->count, c.expected);
    for (int i = 0; i < c.expected; ++i) EXPECT_EQ(std::string(list->names[i]), flagged[c.first + i]) << i;
    for (int i = c.expected; i < 40; ++i) EXPECT_EQ(list->names[i][0], '\0');
  }
  // A path without its terminator is cut at the record's end.
  memset(list->path, 'x', sizeof list->path);
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_LIST_FLAGGED_FILES, list.get(), &fi), -ENOENT);
  // A folder that does not exist gives -ENOENT and is logged.
  snprintf(list->path, sizeof list->path, "/none");
  EXPECT_EQ(ioctl(plix::PLIX_IOCTL_LIST_FLAGGED_FILES, list.get(), &fi), -ENOENT);
  EXPECT_NE(log().find("[/none] dir not found"), std::string::npos);
}

}  // namespace
