// fsck.plix as a program: arguments, report files, and damaged cards
// (each made fresh by mkfs.plix) with the repair expected of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_tree.h"
#include "plix.h"
#include "plix_dirent.h"

// Passed to posix_spawn so each spawned tool inherits the test process's environment.
extern char** environ;

namespace {

// Outcome of one spawned program: status stays -1 when the spawn itself fails, otherwise it is the
// exit status or 128 plus the signal number; out and err hold the captured streams.
struct Result {
  int status = -1;
  std::string out, err;
};

// Whole file as a string, or empty when it cannot be opened; pread repeats until the size from
// fstat is filled or a read returns nothing, so a short read leaves trailing zeros.
std::string slurp(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return s;
  struct stat st;
  fstat(fd, &st);
  s.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = pread(fd, s.data() + done, s.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return s;
}

// The image as its non-zero 4 KiB blocks by offset; only the written
// extents of the sparse file are read. Equal maps are equal images.
using Blocks = std::map<uint64_t, std::string>;
Blocks imageBlocks(const std::string& path) {
  Blocks blocks;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return blocks;
  std::string buf;
  // Walks the written extents with SEEK_DATA and SEEK_HOLE, rounding each extent start down to
  // 4096 so blocks are keyed on block boundaries; data at 5000..9000 gives blocks 4096 and 8192.
  // The next search resumes from at, which is then at or past the extent end.
  for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0; at = lseek(fd, at, SEEK_DATA)) {
    off_t end = lseek(fd, at, SEEK_HOLE);
    if (end <= at) break;
    at -= at % 4096;
    for (; at < end; at += 4096) {
      buf.assign(4096, '\0');
      ssize_t n = pread(fd, buf.data(), buf.size(), at);
      if (n <= 0) break;
      // All-zero blocks are dropped, so a block written with zeros compares equal to a hole.
      if (buf.find_first_not_of('\0') != std::string::npos) blocks[static_cast<uint64_t>(at)] = buf;
    }
  }
  close(fd);
  return blocks;
}

// Reads four bytes at `at` in host byte order, which matches the card's little-endian fields on a
// little-endian host; the caller must make sure the four bytes exist.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

// What a check without repair prints for a card that the repair mends.
const char* const kFoundLine = "PLIX check found damage that the repair mends (not repaired: -n).\n";

// Configuration given to mkfs.plix: driving mode with folders Normal and Event, each 16 MB, at 40
// and 20 percent; the report and info tests expect exactly these values.
const char* const kConfig =
    "[general]\nlabel=\nkeep_root_files=0\n\n"
    "[driving]\nfolders=2\nmode=driving\nsignature=SIMCARD\n"
    "folder1=Normal\nfolder1_size=16\nfolder1_percent=40\n"
    "folder2=Event\nfolder2_size=16\nfolder2_percent=20\n";

// Fixture on a DeviceTreeTest tree. format() must run before any layout helper, because part_,
// data_, fsinfo_ and the other layout fields stay zero until it does.
class FsckPlixTest : public testsupport::DeviceTreeTest {
 public:
  // Each test starts with an empty mounts table, a /tmp, the configuration and an empty partition
  // node; the card image itself is made only by format().
  void SetUp() override {
    DeviceTreeTest::SetUp();
    img_ = tree()->path("/card.img");
    tree()->write("/proc/mounts", "");
    tree()->write("/tmp/.keep", "");
    tree()->write("/system/etc/plix.cfg", kConfig);
    tree()->write("/dev/mmcblk0p1", "");
    
  }

  // Spawns bin with args as argv, sends stdout and stderr to files in the tree's /tmp, waits for
  // it, then reads both files back. args is taken by value because argv points into its strings.
  Result run(const std::string& bin, std::vector<std::string> args) {
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = tree()->path("/tmp/run.out"), err = tree()->path("/tmp/run.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Result r;
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      // A death by signal becomes 128 plus the signal number, which keeps it apart from the small
      // exit codes the tests expect.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  Result fsck(std::vector<std::string> args) { return run(FSCK_PLIX_BIN, std::move(args)); }

  // A fresh 300 MiB sparse card laid out with two folders.
  void format() {
    // An empty file truncated to 300 MiB stays sparse, so only the blocks that mkfs writes take
    // space and appear in imageBlocks.
    tree()->write("/card.img", "");
    ASSERT_EQ(0, truncate(img_.c_str(), 300LL << 20));
    // Both device names resolve, relative to /dev, to the image; mkfs is given the whole-card
    // node.
    symlink("../card.img", tree()->path("/dev/plix").c_str());
    symlink("../card.img", tree()->path("/dev/mmcblk0").c_str());
    Result r = run(MKFS_PLIX_BIN, {"-f", "/dev/mmcblk0", "/system/etc/plix.cfg", "driving"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // Layout facts read straight from the card.
    std::string mbr = peek(0, 512);
    // Start LBA of the first MBR partition entry (offset 446 + 8), turned into a byte offset.
    part_ = uint64_t{le32(mbr, 446 + 8)} * 512;
    std::string boot = peek(part_, 512);
    // Standard FAT32 boot fields: sectors per cluster at 13, reserved sectors at 14..15, sectors
    // per FAT at 36, root cluster at 44, FSInfo sector at 48 and backup boot sector at 50.
    cluster_bytes_ = uint32_t{static_cast<uint8_t>(boot[13])} * 512;
    uint32_t reserved = static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8;
    // The data area follows the reserved sectors and two FAT copies; 32 reserved sectors and 1000
    // sectors per FAT put it 2032 sectors into the partition.
    data_ = part_ + (uint64_t{reserved} + 2ULL * le32(boot, 36)) * 512;
    root_cluster_ = le32(boot, 44);
    fsinfo_ = part_ + uint64_t{static_cast<uint8_t>(boot[48])} * 512;
    // The backup FSInfo lies at the same distance from the backup boot sector as the main FSInfo
    // does from the main boot sector.
    backup_fsinfo_ = part_ + uint64_t{static_cast<uint8_t>(boot[50])} * 512 + (fsinfo_ - part_);
    // fresh_ and /fresh.img both capture the newly formatted card: the first for sameAsFresh, the
    // second for the independent checker.
    fresh_ = imageBlocks(img_);
    ASSERT_EQ(0, run("/bin/cp", {"--sparse=always", img_, tree()->path("/fresh.img")}).status);
  }
  // Reads n bytes at off; a short read is recorded as a test failure and leaves zeros in the
  // result.
  std::string peek(uint64_t off, size_t n) {
    std::string s(n, '\0');
    int fd = open(img_.c_str(), O_RDONLY);
    EXPECT_EQ(static_cast<ssize_t>(n), pread(fd, s.data(), n, static_cast<off_t>(off)));
    close(fd);
    return s;
  }
  // Overwrites in place without truncating the image; a short write is recorded as a failure.
  void poke(uint64_t off, const std::string& data) {
    int fd = open(img_.c_str(), O_WRONLY);
    EXPECT_EQ(static_cast<ssize_t>(data.size()), pwrite(fd, data.data(), data.size(), static_cast<off_t>(off)));
    close(fd);
  }
  // The first data cluster is number 2, so cluster c lies c - 2 clusters into the data area.
  uint64_t clusterOffset(uint32_t c) const { return data_ + uint64_t{c - 2} * cluster_bytes_; }
  // Offset of the folder record `index` (0-based) in the FSInfo sector at `at`.
  static uint64_t folderRecord(uint64_t at, int index) { return at + 4 + 36 + 52ULL * static_cast<uint64_t>(index); }
  // A folder's start cluster is field 28 of its record in the main FSInfo.
  uint32_t folderStart(int index) { return le32(peek(folderRecord(fsinfo_, index) + 28, 4), 0); }
  // Card offset of record `i` of the folder's directory.
  uint64_t folderSlot(int index, int i) { return clusterOffset(folderStart(index)) + 32ULL * static_cast<uint64_t>(i); }
  // The root's short record of a folder.
  uint64_t rootRecord(const std::string& name83) {
    // Only the root's first cluster is searched, 32 bytes per record, for the 11-byte space-padded
    // short name. When nothing matches, a failure is added and 0 is returned.
    std::string root = peek(clusterOffset(root_cluster_), cluster_bytes_);
    for (size_t i = 0; i + 32 <= root.size(); i += 32)
      if (root.compare(i, 11, name83) == 0) return clusterOffset(root_cluster_) + i;
    ADD_FAILURE() << "no root record " << name83;
    return 0;
  }
  // Writes the field into both the main and backup FSInfo, so the two copies keep agreeing.
  void setFolderField(int index, size_t field, uint32_t value) {
    std::string v(4, '\0');
    memcpy(v.data(), &value, 4);
    poke(folderRecord(fsinfo_, index) + field, v);
    poke(folderRecord(backup_fsinfo_, index) + field, v);
  }
  // Everything but the FSInfo free count and hint matches the fresh card.
  bool sameAsFresh() {
    // Bytes 488..495 of each FSInfo sector, the free-cluster count and next-free hint, are copied
    // over from the fresh snapshot before comparing, because a repairing run may rewrite them. A
    // block missing from either map is left as it is.
    Blocks now = imageBlocks(img_);
    for (uint64_t at : {fsinfo_, backup_fsinfo_}) {
      uint64_t block = at - at % 4096;
      if (now.count(block) != 0 && fresh_.count(block) != 0)
        now[block].replace(at - block + 488, 8, fresh_[block].substr(at - block + 488, 8));
    }
    return now == fresh_;
  }

  std::string img_;
  Blocks fresh_;
  uint64_t part_ = 0, data_ = 0, fsinfo_ = 0, backup_fsinfo_ = 0;
  uint32_t cluster_bytes_ = 0, root_cluster_ = 0;
};

// Each case starts with an old signature file. It must end with that file removed, nothing on
// stdout, the error message first on stderr and the usage line after it. The exit is 10 for bad
// arguments and 3 for a missing node.
TEST_F(FsckPlixTest, ArgumentErrorsEndBeforeTheCardIsTouched) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 10, "error: invalid or insufficient arguments\n"},
      {{"-q", "/dev/mmcblk0p1"}, 10, "error: unknown option 'q'\n"},
      {{"/dev/mmcblk0p7"}, 3, "error: \"/dev/mmcblk0p7\" not found\n"},
  };
  for (const auto& c : cases) {
    tree()->write("/tmp/plix.signature", "OLD");
    Result r = fsck(c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("USAGE: fsck.plix [-nx] <disk path>\n")) << r.err;
    EXPECT_FALSE(tree()->exists("/tmp/plix.signature"));
    EXPECT_EQ("", r.out);
  }
}

TEST_F(FsckPlixTest, RefusedPathsAndCardsWithoutTheLayoutFailWithTheirCode) {
  format();
  // The whole-card node is refused by the volume (-22 as an exit status).
  Result r = fsck({"/dev/mmcblk0"});
  // The volume's -22 seen as an 8-bit exit status is 256 - 22 = 234.
  EXPECT_EQ(234, r.status);
  EXPECT_NE(std::string::npos, r.err.find("PLIX check failed err -22 (Unknown error)\n")) << r.err;
  // A plain FAT32 partition (no layout mark in either boot sector).
  std::string boot = peek(part_, 512);
  // Overwriting the OEM name at offset 3 in both the main and the backup boot sector removes the
  // layout mark from each.
  poke(part_ + 3, "MSWIN4.1");
  poke(part_ + uint64_t{static_cast<uint8_t>(boot[50])} * 512 + 3, "MSWIN4.1");
  r = fsck({"/dev/mmcblk0p1"});
  EXPECT_EQ(8, r.status);
  EXPECT_NE(std::string::npos, r.err.find("PLIX check failed err 8 (Not PLIX)\n")) << r.err;
  EXPECT_FALSE(tree()->exists("/tmp/plix.signature"));
  // A card without a partition table.
  poke(510, std::string(2, '\0'));
  r = fsck({"/dev/mmcblk0p1"});
  EXPECT_EQ(13, r.status);
  EXPECT_NE(std::string::npos, r.err.find("PLIX check failed err 13 (")) << r.err;
  EXPECT_FALSE(tree()->exists("/tmp/plix.signature"));
}

TEST_F(FsckPlixTest, CleanCardPassesWritesTheReportsAndIsNotChanged) {
  format();
  // -n and -x are echoed as disabling repair and unmounting; the image must then stay block for
  // block as it was formatted.
  Result r = fsck({"-n", "-x", "/dev/mmcblk0p1"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(0u, r.out.find("version: 3.12.9(y8) (build 23324)\ndev path: /dev/mmcblk0p1\n"
                           "disable auto repair\ndisable unmounting\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\nConfiguration:\n    Normal   40%    16 MB #")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n     Event   20%    16 MB #")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("signature path: /tmp/plix.signature\nrootfiles path: /tmp/plix.rootfiles\n"
                                          "signature: SIMCARD\nPLIX check passed successfully ("))
      << r.out;
  EXPECT_EQ("SIMCARD", tree()->read("/tmp/plix.signature"));
  EXPECT_EQ("", tree()->read("/tmp/plix.rootfiles"));
  std::string info = tree()->read("/tmp/plix.info");
  EXPECT_EQ(0u, info.find("result=0\nmode=driving\nfolders=2\nfolder1=Normal\nfolder1_size=16\nfolder1_percent=40\n"
                          "folder1_files="))
      << info;
  EXPECT_NE(std::string::npos, info.find("\nfolder2=Event\nfolder2_size=16\nfolder2_percent=20\nfolder2_files="));
  // Three header lines (result, mode, folders) plus four lines per folder: 3 + 4 * 2 = 11.
  EXPECT_EQ(3 + 4 * 2, std::count(info.begin(), info.end(), '\n'));
  EXPECT_TRUE(imageBlocks(img_) == fresh_) << "a clean check wrote to the card";
  // The repairing check of a clean card writes nothing either.
  r = fsck({"/dev/mmcblk0p1"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("disable")) << r.out;
  // sameAsFresh is used instead of an exact compare, because the repairing run may update the
  // FSInfo free count and hint.
  EXPECT_TRUE(sameAsFresh());
}

TEST_F(FsckPlixTest, ModeLineFollowsTheLayoutRecord) {
  format();
  struct Case {
    uint32_t mode;
    const char* line;
  } cases[] = {{0, "\nmode=driving\n"}, {1, "\nmode=parking\n"}, {7, "\nmode=unknown\n"}};
  // The mode word 16 bytes into the FSInfo sector is set in both copies; 0 and 1 have names, and
  // any other value, such as 7, is reported as unknown.
  for (const auto& c : cases) {
    std::string v(4, '\0');
    memcpy(v.data(), &c.mode, 4);
    poke(fsinfo_ + 4 + 12, v);
    poke(backup_fsinfo_ + 4 + 12, v);
    Result r = fsck({"-n", "/dev/mmcblk0p1"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, tree()->read("/tmp/plix.info").find(c.line)) << c.mode;
  }
}

TEST_F(FsckPlixTest, ReportFilesReplaceLinksInsteadOfWritingThroughThem) {
  format();
  std::string victim = tree()->path("/data/victim");
  tree()->write("/data/victim", "precious");
  // Each report path starts as a symlink to a file outside /tmp. The check must replace the link
  // with a regular file and leave the target's contents alone.
  for (const char* name : {"/tmp/plix.info", "/tmp/plix.rootfiles", "/tmp/plix.signature"})
    ASSERT_EQ(0, symlink(victim.c_str(), tree()->path(name).c_str()));
  Result r = fsck({"/dev/mmcblk0p1"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("precious", tree()->read("/data/victim"));
  struct stat st;
  ASSERT_EQ(0, lstat(tree()->path("/tmp/plix.info").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("SIMCARD", tree()->read("/tmp/plix.signature"));
}

TEST_F(FsckPlixTest, DamagedCardsAreRepairedBackToTheirFormattedState) {
  struct Case {
    const char* name;
    std::function<void(FsckPlixTest*)> damage;
    const char* expect;  // a line of the repairing run
    bool in_place;       // repaired byte for byte in the formatted records
    const char* found;   // the line of the check without repair
  } cases[] = {
      {"long-name records of file 2 zeroed",
       [](FsckPlixTest* t) {
         // Folder records start at slot 2 and each file takes three long-name records and one
         // short record, so file 2 has its long names in slots 6..8.
         for (int i = 6; i <= 8; ++i) t->poke(t->folderSlot(0, i), std::string(32, '\0'));
       },
       "recover Normal ", true, "recover Normal "},
      {"short record of file 1 marked as a folder",
       [](FsckPlixTest* t) { t->poke(t->folderSlot(1, 5) + 11, std::string(1, '\x10')); }, "recover Event ", true,
       "recover Event "},
      {"chain of file 3 cut",
       [](FsckPlixTest* t) {
         // File 3's short record is slot 2 + 4 * 2 + 3 = 13; its first cluster is built from the
         // high word at bytes 20..21 and the low word at bytes 26..27.
         std::string rec = t->peek(t->folderSlot(0, 13), 32);
         uint32_t first = static_cast<uint8_t>(rec[26]) | static_cast<uint8_t>(rec[27]) << 8 |
                          static_cast<uint8_t>(rec[20]) << 16 | static_cast<uint8_t>(rec[21]) << 24;
         std::string boot = t->peek(t->part_, 512);
         uint64_t fat = t->part_ + uint64_t{static_cast<uint32_t>(static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8)} * 512;
         // Zeroing the FAT entry of the cluster after the first one cuts the chain.
         t->poke(fat + 4ULL * (first + 1), std::string(4, '\0'));
       },
       "Normal file 3 chain differs from its recovery data, relinked", true,
       "Normal file 3 chain differs from its recovery data\n"},
      {"recovery pointer moved into the partition",
       [](FsckPlixTest* t) { t->setFolderField(0, 32, static_cast<uint32_t>(t->part_ / 512 + 64)); },
       "Normal recovery data rewritten at sector 32 (", true, "Normal recovery data invalid\n"},
      {"recovery block of a folder corrupted",
       [](FsckPlixTest* t) {
         // Field 32 of the folder record is read as the sector of its recovery block, and one byte
         // inside that block is overwritten.
         uint64_t at = uint64_t{le32(t->peek(folderRecord(t->fsinfo_, 1) + 32, 4), 0)} * 512;
         t->poke(at + 300, "X");
       },
       "Event recovery data rewritten at sector ", true, "Event recovery data invalid\n"},
      {"folder record removed from the root",
       [](FsckPlixTest* t) { t->poke(t->rootRecord("NORMAL     "), std::string(1, '\xE5')); },
       "recover Normal folder done successfully (", false,
       "reserved folder \"/Normal\" can be rebuilt from its recovery data\n"},
  };
  // Every case formats a new card, so no damage carries over from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    format();
    c.damage(this);
    // Snapshot of the damaged card, used to show that the -n run writes nothing.
    Blocks damaged = imageBlocks(img_);
    // Validation only: what the repair will do, reported with the repair's
    // exit code; nothing written.
    Result r = fsck({"-n", "/dev/mmcblk0p1"});
    // Validation exits 0 as the repair would, and prints both the case's line and kFoundLine.
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.found)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(kFoundLine)) << r.out;
    EXPECT_TRUE(imageBlocks(img_) == damaged);
    r = fsck({"/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.expect)) << r.out;
    // Only cases marked in_place must restore the formatted bytes; the removed-folder case skips
    // this comparison.
    if (c.in_place) {
      EXPECT_TRUE(sameAsFresh());
    }
    // A second repairing run must find nothing left to recover.
    r = fsck({"/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("recover ")) << r.out;
    // The repaired card only has to get the same plixverify verdict as the fresh copy, not
    // necessarily exit 0.
    Result v = run(PLIXVERIFY_BIN, {img_});
    Result vf = run(PLIXVERIFY_BIN, {tree()->path("/fresh.img")});
    // The independent checker finds on the repaired card what it finds on
    // a fresh one.
    EXPECT_EQ(vf.status, v.status);
  }
}

// Clips taken into use in Normal by the card core, as the daemon does;
// true when every one was made.
bool makeClips(const std::vector<std::string>& names) {
  int err = 0;
  // Opens the partition in mount mode. A missing volume, folder or new entry, or a non-zero
  // secure2 result, ends the loop with false, and clips made before that point stay on the card.
  std::shared_ptr<plix::PLIX> vol = plix::PLIX::create(&err, "/dev/mmcblk0p1", 0, plix::kOpMount, 0);
  if (!vol) return false;
  auto folder = vol->findEntry("/Normal");
  if (!folder) return false;
  for (const auto& name : names) {
    auto e = vol->newEntry(folder, name.c_str(), false, 0);
    if (!e || e->secure2() != 0) return false;
  }
  return true;
}

// Keeps each line's text from "recover " onward, one per line, so lines that differ only before
// that word compare equal; the result is empty when no line contains it.
std::string recoverLines(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  // (a log line before may leave its colour reset at the start of the line)
  for (std::string l; std::getline(in, l);)
    if (size_t at = l.find("recover "); at != std::string::npos) lines += l.substr(at) + "\n";
  return lines;
}

// The fourth file of a folder has its long-name records in the first
// directory sector and its last long-name and short records in the next:
// a cut between the two sector writes of its creation leaves a long-name
// checksum that matches neither name. The check without repair reports the
// repair that the repairing run then makes, with the same exit code, and
// the other clips stay.
TEST_F(FsckPlixTest, AClipCutBetweenItsTwoDirectorySectorsIsRepairedNotFormatted) {
  format();
  // Before any clip is made, snapshots slots 14..15 and the whole 512-byte sector that starts at
  // slot 16 (16 records of 32 bytes fill the first sector).
  const std::string fresh_first = peek(folderSlot(0, 14), 64);
  const std::string fresh_second = peek(folderSlot(0, 16), 512);
  const std::vector<std::string> names = {"alwa_20240307_080509_D.mp4", "alwa_20240307_080515_D.mp4",
                                          "alwa_20240307_080521_D.mp4", "alwa_20240307_080527_D.mp4"};
  // The core's stdout is captured and thrown away while the clips are made.
  testing::internal::CaptureStdout();
  bool made = makeClips(names);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made);
  // The fourth clip's records straddle the sector boundary at record 16.
  ASSERT_NE(peek(folderSlot(0, 14), 64), fresh_first);
  ASSERT_NE(peek(folderSlot(0, 16), 512), fresh_second) << "the fourth clip did not take file 4";
  // Restoring the second sector to its formatted bytes keeps the fourth clip's records in the
  // first sector but undoes the rest, which is the state after a cut between the two writes.
  poke(folderSlot(0, 16), fresh_second);
  Blocks cut = imageBlocks(img_);

  Result check = fsck({"-n", "/dev/mmcblk0p1"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_NE(std::string::npos, check.out.find(kFoundLine)) << check.out;
  EXPECT_TRUE(imageBlocks(img_) == cut) << "a check without repair wrote";
  Result repair = fsck({"/dev/mmcblk0p1"});
  EXPECT_EQ(0, repair.status) << repair.out << repair.err;
  EXPECT_NE("", recoverLines(repair.out)) << repair.out;
  // The -n run must announce exactly the recover lines that the repairing run then prints.
  EXPECT_EQ(recoverLines(check.out), recoverLines(repair.out));
  Result again = fsck({"-n", "/dev/mmcblk0p1"});
  EXPECT_EQ(0, again.status);
  EXPECT_EQ(std::string::npos, again.out.find(kFoundLine)) << again.out;

  int err = 0;
  testing::internal::CaptureStdout();
  // Reopening through the core shows which clips survived the repair.
  std::shared_ptr<plix::PLIX> vol = plix::PLIX::create(&err, "/dev/mmcblk0p1", 0, plix::kOpMount, 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(vol);
  // i < 3 expects the first three names to be found and the fourth to be gone.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(i < 3, vol->findEntry("/Normal/" + names[i]) != nullptr) << names[i];
}

// A fresh card with two small files in an ordinary folder, written by
// another FAT writer; damage of the FAT of a card in use.
class UsedCardTest : public FsckPlixTest {
 public:
  // After formatting, derives the first FAT's offset and clusters_, one past the highest cluster
  // number: data sectors divided by sectors per cluster, plus 2. Two files of five clusters plus
  // 100 bytes (six clusters each) are copied into a new ::misc by mtools.
  void prepare() {
    format();
    std::string boot = peek(part_, 512);
    fat_ = part_ + uint64_t{static_cast<uint32_t>(static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8)} * 512;
    clusters_ = static_cast<uint32_t>((le32(boot, 32) - (data_ - part_) / 512) / (cluster_bytes_ / 512)) + 2;
    for (const char* name : {"a.bin", "b.bin"}) {
      std::string data(5 * cluster_bytes_ + 100, '\0');
      // The pattern mixes the byte index with the name's first letter, so the two files differ.
      for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 7 + name[0]);
      tree()->write(std::string("/") + name, data);
      files_[name] = data;
    }
    ASSERT_EQ(0, mtools({"mmd", "::misc"}));
    ASSERT_EQ(0, mtools({"mcopy", tree()->path("/a.bin"), tree()->path("/b.bin"), "::misc/"}));
  }
  // An mtools command on the partition; its exit status.
  int mtools(std::vector<std::string> args, std::string* out = nullptr) {
    // The image option goes after the command name, so args must hold at least the command; "@@"
    // gives mtools the partition's byte offset in the image.
    args.insert(args.begin() + 1, {"-i", img_ + "@@" + std::to_string(part_)});
    // Run through env so MTOOLS_SKIP_CHECK is set for mtools only.
    Result r = run("/usr/bin/env", [&] {
      std::vector<std::string> a{"MTOOLS_SKIP_CHECK=1"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    if (out != nullptr) *out = r.out;
    return r.status;
  }
  // mtype's stdout is the file as mtools reads it, and empty when it fails.
  std::string readBack(const char* name) {
    std::string out;
    mtools({"mtype", std::string("::misc/") + name}, &out);
    return out;
  }
  // Short-record first cluster: high word at bytes 20..21, low word at bytes 26..27.
  uint32_t firstCluster(const std::string& rec) {
    return static_cast<uint8_t>(rec[26]) | static_cast<uint8_t>(rec[27]) << 8 | static_cast<uint8_t>(rec[20]) << 16 |
           static_cast<uint8_t>(rec[21]) << 24;
  }
  // First cluster of pre-allocated file n (1-based) of folder 0.
  uint32_t reservedFirst(int n) { return firstCluster(peek(folderSlot(0, 2 + 4 * (n - 1) + 3), 32)); }
  // First cluster of a file of ::misc, from mtools' FAT listing.
  uint32_t miscFirst(const char* name) {
    std::string out;
    mtools({"mshowfat", std::string("::misc/") + name}, &out);
    // The cluster number follows the first "<" of the mshowfat output; 0 is returned when there is
    // none, and std::stoul throws on a non-number.
    size_t at = out.find("<");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 1)));
  }
  // Changes only the first FAT copy.
  void setFat(uint32_t cluster, uint32_t value) {
    std::string v(4, '\0');
    memcpy(v.data(), &value, 4);
    poke(fat_ + 4ULL * cluster, v);
  }

  uint64_t fat_ = 0;
  uint32_t clusters_ = 0;
  std::map<std::string, std::string> files_;
};

TEST_F(UsedCardTest, FatDamageIsReportedThenRepaired) {
  struct Case {
    const char* name;
    std::function<void(UsedCardTest*)> damage;
    const char* expect;
    const char* touched;  // the small file the damage cuts, or none
  } cases[] = {
      {"link above the last cluster in a file",
       [](UsedCardTest* t) { t->setFat(t->miscFirst("a.bin") + 1, t->clusters_ + 10); },
       "/misc/a.bin: cluster ", "a.bin"},
      {"link of 1 in a file", [](UsedCardTest* t) { t->setFat(t->miscFirst("b.bin"), 1); }, "/misc/b.bin: cluster ",
       "b.bin"},
      {"second FAT copy differs",
       [](UsedCardTest* t) {
         // Sectors per FAT, so the second copy starts that many sectors after the first; one of
         // its entries, 20 below clusters_, is changed while the first copy keeps its value.
         uint32_t f = le32(t->peek(t->part_, 512), 36);
         t->poke(t->fat_ + uint64_t{f} * 512 + 4ULL * (t->clusters_ - 20), std::string("\x07\x00\x00\x00", 4));
       },
       "FAT copies differ in 1 window(s), second copy rewritten from the first", nullptr},
      {"cluster used in the FAT that no record reaches",
       [](UsedCardTest* t) { t->setFat(t->clusters_ - 20, 0x0FFFFFFF); },
       "1 clusters used in the FAT but in no chain, freed", nullptr},
      {"new folder without its dot records",
       [](UsedCardTest* t) {
         std::string out;
         t->mtools({"mshowfat", "::misc"}, &out);
         // The first cluster of ::misc, whose first 64 bytes (the "." and ".." records) are then
         // zeroed.
         uint32_t c = static_cast<uint32_t>(std::stoul(out.substr(out.find("<") + 1)));
         t->poke(t->clusterOffset(c), std::string(64, '\0'));
       },
       "/misc has no \".\" and \"..\" records, written", nullptr},
      {"pre-allocated file relinked into another one",
       [](UsedCardTest* t) { t->setFat(t->reservedFirst(1) + 2, t->reservedFirst(2) + 5); },
       "Normal file 1 chain differs from its recovery data, relinked", nullptr},
      {"pre-allocated file leaving the card",
       [](UsedCardTest* t) { t->setFat(t->reservedFirst(3) + 1, 0x0FFFFFF0); },
       "Normal file 3 chain differs from its recovery data, relinked", nullptr},
  };
  // Each case rebuilds the card. The -n run must report without writing, the repair must print the
  // case's line, a later -n run must find nothing, and plixverify with -u must pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.damage(this);
    Blocks damaged = imageBlocks(img_);
    Result r = fsck({"-n", "/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(kFoundLine)) << r.out;
    EXPECT_TRUE(imageBlocks(img_) == damaged);
    r = fsck({"/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.expect)) << r.out;
    r = fsck({"-n", "/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.out.find(kFoundLine)) << r.out;
    Result v = run(PLIXVERIFY_BIN, {"-u", "-w", tree()->path("/tmp"), img_});
    EXPECT_EQ(0, v.status) << v.out;
    // A file whose chain the damage cut must read back as a shorter prefix of its data; every
    // other file must read back whole.
    for (const auto& [name, data] : files_) {
      std::string back = readBack(name.c_str());
      if (c.touched != nullptr && name == c.touched)
        EXPECT_TRUE(data.compare(0, back.size(), back) == 0 && back.size() < data.size()) << name;
      else
        EXPECT_TRUE(back == data) << name;
    }
  }
}

TEST_F(FsckPlixTest, DamageThatCannotBeRepairedFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<void(FsckPlixTest*)> damage;
    const char* expect;
    int status;
  } cases[] = {
      {"folder removed, recovery fields zero",
       [](FsckPlixTest* t) {
         // Deletes the folder record with the 0xE5 mark and zeroes its recovery sector and count,
         // so nothing is left to rebuild it from.
         t->poke(t->rootRecord("NORMAL     "), std::string(1, '\xE5'));
         t->setFolderField(0, 32, 0);
         t->setFolderField(0, 36, 0);
       },
       "[Normal] has no recovery data!", 1},
      {"folder start cluster changed in the layout record",
       [](FsckPlixTest* t) { t->setFolderField(1, 28, t->folderStart(1) + 1); }, "moved? cluster mismatach", 1},
      {"foreign file in a folder without recovery data",
       [](FsckPlixTest* t) {
         // Field 20 is the folder's file count, so slot 2 + 4 * count is the first slot after its
         // pre-allocated files.
         uint32_t count = le32(t->peek(folderRecord(t->fsinfo_, 1) + 20, 4), 0);
         t->poke(t->folderSlot(1, 2 + 4 * static_cast<int>(count)), "COPIED  TXT" + std::string(21, '\0'));
         t->setFolderField(1, 32, 0);
         t->setFolderField(1, 36, 0);
       },
       "[Event] has no recovery data!", 1},
      {"damaged file and recovery data claiming more than its sectors",
       [](FsckPlixTest* t) {
         for (int i = 6; i <= 8; ++i) t->poke(t->folderSlot(0, i), std::string(32, '\0'));
         // The first four bytes of Normal's recovery block, which the share test reads as its
         // length, get a value beyond the block's sectors.
         uint64_t at = uint64_t{le32(t->peek(folderRecord(t->fsinfo_, 0) + 32, 4), 0)} * 512;
         t->poke(at, std::string("\xFF\xFF\xFF\x7F", 4));
       },
       "Normal irrepairable\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    format();
    c.damage(this);
    // The check without repair agrees: this card needs a format.
    Result r = fsck({"-n", "/dev/mmcblk0p1"});
    // Both the check and the repair exit with the case's status, and afterwards the signature file
    // is gone.
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    r = fsck({"/dev/mmcblk0p1"});
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.expect)) << r.out << r.err;
    EXPECT_FALSE(tree()->exists("/tmp/plix.signature"));
  }
}

TEST_F(FsckPlixTest, ForeignRecordsInAReservedFolderAreCleared) {
  format();
  // A plain file record after the last pre-allocated file of Event, with a
  // one-cluster chain of its own.
  std::string boot = peek(part_, 512);
  // Byte offset of the first FAT, right after the reserved sectors.
  uint64_t fat = part_ + uint64_t{static_cast<uint32_t>(static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8)} * 512;
  uint32_t count = le32(peek(folderRecord(fsinfo_, 1) + 20, 4), 0);
  // Counts data clusters without UsedCardTest's +2, so clusters - 3 is a valid cluster four below
  // the highest; it must be free before it is claimed.
  uint32_t clusters = static_cast<uint32_t>((le32(boot, 32) - (data_ - part_) / 512) / (cluster_bytes_ / 512));
  uint32_t cluster = clusters - 3;
  ASSERT_EQ(std::string(4, '\0'), peek(fat + 4ULL * cluster, 4));
  // Marks that cluster as a chain of one cluster.
  poke(fat + 4ULL * cluster, std::string("\xF8\xFF\xFF\x0F", 4));
  std::string rec = "COPIED  TXT";
  rec += std::string(21, '\0');
  // The short record points at the cluster through its low word (26..27) and high word (20..21),
  // and byte 28 makes the file size 1.
  rec[26] = static_cast<char>(cluster & 0xFF);
  rec[27] = static_cast<char>(cluster >> 8);
  rec[20] = static_cast<char>(cluster >> 16);
  rec[28] = 1;
  poke(folderSlot(1, 2 + 4 * static_cast<int>(count)), rec);
  Result r = fsck({"/dev/mmcblk0p1"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  // The repair must clear the record and free its cluster; apart from the FSInfo count and hint,
  // nothing else may differ from the fresh card.
  EXPECT_NE(std::string::npos, r.out.find("clear Event non-empty dir ent\n")) << r.out;
  EXPECT_EQ(std::string(32, '\0'), peek(folderSlot(1, 2 + 4 * static_cast<int>(count)), 32));
  EXPECT_EQ(std::string(4, '\0'), peek(fat + 4ULL * cluster, 4)) << "the cleared record's cluster leaks";
  EXPECT_TRUE(sameAsFresh());
}

// A card formatted again with other shares: each recovery block of the new
// layout lies over the blocks of the old one, and its sectors hold nothing
// behind its length.
TEST_F(FsckPlixTest, AFormatWithNewSharesLeavesNothingBehindTheRecoveryBlocks) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {{"folder1_percent=40", "folder1_percent=30"}, {"folder1_percent=30", "folder1_percent=40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    std::string config = kConfig;
    // Both strings are 18 characters, so replacing 18 characters swaps one share for the other,
    // e.g. 40 for 30.
    config.replace(config.find("folder1_percent=40"), 18, c.first);
    tree()->write("/system/etc/plix.cfg", config);
    format();
    const std::string before = peek(folderRecord(fsinfo_, 0), 52);
    config.replace(config.find(c.first), 18, c.second);
    tree()->write("/system/etc/plix.cfg", config);
    // The second mkfs runs over the first layout without a new image, so the old recovery blocks
    // still lie beneath the new ones.
    Result r = run(MKFS_PLIX_BIN, {"-f", "/dev/mmcblk0", "/system/etc/plix.cfg", "driving"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    // The new share must change Normal's file count (field 20), or the case would test nothing.
    ASSERT_NE(le32(before, 20), le32(peek(folderRecord(fsinfo_, 0), 52), 20)) << "the file count stayed";

    r = fsck({"-n", "/dev/mmcblk0p1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.out.find(kFoundLine)) << r.out;
    Result v = run(PLIXVERIFY_BIN, {"-w", tree()->path("/tmp"), img_});
    EXPECT_EQ(0, v.status) << v.out;
    for (int k = 0; k < 2; ++k) {
      const std::string rec = peek(folderRecord(fsinfo_, k), 52);
      // Each recovery block is read from the sector in field 32 for the sector count in field 36.
      // Its first word is taken as the used length, and every byte after that length must be zero.
      const std::string block = peek(uint64_t{le32(rec, 32)} * 512, size_t{le32(rec, 36)} * 512);
      const uint32_t length = le32(block, 0);
      ASSERT_LE(length, block.size()) << "folder " << k;
      EXPECT_EQ(std::string::npos, block.find_first_not_of('\0', length))
          << "folder " << k << ": length " << length << " of " << block.size();
    }
  }
}

}  // namespace

// The layout record is the card's: a folder that claims more pre-allocated
// files than the data area holds is refused like any other bad record,
// before anything is sized by it.
TEST_F(FsckPlixTest, AFolderClaimingMoreFilesThanTheCardHoldsFailsTheCheck) {
  format();
  // The file count (field 20) is set to all ones in both FSInfo copies; with either -n or -x the
  // check must stop with kPLIXNeedFormat.
  setFolderField(0, 20, 0xFFFFFFFFu);
  for (const char* option : {"-n", "-x"}) {
    Result r = fsck({option, "/dev/mmcblk0p1"});
    EXPECT_EQ(plix::kPLIXNeedFormat, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("PLIX check failed err 1 (Need format)")) << r.err;
  }
}
