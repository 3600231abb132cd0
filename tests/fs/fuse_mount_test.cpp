// plix.fuse as a program: its command line, and a real mount under the
// test's device tree (always unmounted again, also when a check fails).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_image_fixture.h"
#include "card_mount.h"
#include "direct_client.h"
#include "plix_dirent.h"
#include "plix_ioctl.h"
#include "plix_write_flags.h"

namespace {

namespace fs = std::filesystem;

// Fixture that builds a FAT card image inside the test's device tree and runs plix.fuse against
// it. mounted_ records whether a live mount exists, so that TearDown unmounts it even after a
// failed check.
class PlixFuseProgramTest : public cardtest::CardImageTest {
 protected:
  void SetUp() override {
    CardImageTest::SetUp();
    // Makes the card with 8 sectors per cluster. Later checks rely on this, expecting 4096-byte
    // clusters, sectors_per_cluster 8 and 8 blocks for a one-byte file.
    makeFatCard(8192 + 70000ull * 8, "-s 8");
    // plix_ is reset after each card is made here, before the program or the formatter opens the
    // image.
    plix_.reset();
    // An empty device node at the default path, so an unmodified command line finds a device under
    // DEVICE_ROOT.
    tree()->write("/dev/mmcblk0p1", "");
    fs::create_directories(tree()->path("/mnt/extsd"));
    fs::create_directories(tree()->path("/proc"));
    // Links the tree's /proc/mounts to the host table, so the program sees the real mounts that
    // mountedAt also reads. Some tests replace the link with a plain file to feed it a made-up
    // table.
    fs::create_symlink("/proc/mounts", tree()->path("/proc/mounts"));
    mount_dir_ = tree()->path("/mnt/extsd");
  }
  void TearDown() override {
    unmount();
    CardImageTest::TearDown();
  }
  // Runs the program with the tree as device root; its exit status.
  int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    // Output and errors go to fixed files in the tree; '>' truncates them, so each call sees only
    // its own run.
    std::string o = tree()->path("/tmp/out.txt"), e = tree()->path("/tmp/err.txt");
    fs::create_directories(tree()->path("/tmp"));
    // The root and binary paths are quoted, but args is spliced in as given. A caller must quote a
    // path containing a space itself, as the "ext sd" case does.
    std::string cmd = "DEVICE_ROOT='" + tree()->root() + "' '" PLIX_FUSE_BIN "' " + args + " >'" + o + "' 2>'" + e + "'";
    int rc = sh("(" + cmd + ")");
    if (out != nullptr) *out = tree()->read("/tmp/out.txt");
    if (err != nullptr) *err = tree()->read("/tmp/err.txt");
    return rc;
  }
  // A /proc/mounts line begins with the source, then the mount point. The trailing space after dir
  // stops /mnt/extsd from matching a longer path such as /mnt/extsd2.
  static bool mountedAt(const std::string& dir) {
    std::ifstream in("/proc/mounts");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("plix.fuse " + dir + " ", 0) == 0) return true;
    return false;
  }
  // Mounts the card on /mnt/extsd of the tree; skips when FUSE cannot
  // mount in this environment.
  void mount() {
    // Without read-write access to /dev/fuse or a fusermount3 binary, no mount can happen, so the
    // test is skipped rather than failed.
    if (access("/dev/fuse", R_OK | W_OK) != 0 || sh("command -v fusermount3") != 0)
      GTEST_SKIP() << "FUSE cannot mount here (no /dev/fuse or no fusermount3)";
    std::string out, err;
    int rc = run("/mnt/extsd", &out, &err);
    // The library's own refusals (no permission to mount in a container)
    // start with its name; anything else is the daemon's failure.
    if (rc != 0 && err.find("fuse") != std::string::npos) GTEST_SKIP() << "FUSE cannot mount here: " << err;
    ASSERT_EQ(rc, 0) << out << err;
    // Set before the wait, so a failing ASSERT on the next lines still leaves a mount that
    // TearDown removes.
    mounted_ = true;  // from here on the teardown unmounts, whatever happens
    // The program can return before the kernel lists the mount; this polls up to 100 × 50 ms = 5
    // s.
    for (int i = 0; i < 100 && !mountedAt(mount_dir_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(mountedAt(mount_dir_)) << out << err;
  }
  void unmount() {
    if (!mounted_) return;
    // If the plain unmount fails, for example because the mount is busy, a lazy unmount (-uz)
    // detaches it anyway.
    if (sh("fusermount3 -u '" + mount_dir_ + "'") != 0) sh("fusermount3 -uz '" + mount_dir_ + "'");
    for (int i = 0; i < 100 && mountedAt(mount_dir_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The daemon has written everything once its process is gone.
    for (int i = 0; i < 200 && daemonRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mounted_ = false;
  }
  // A daemon of this test: its environment names this tree.
  bool daemonRunning() { return testsupport::cardDaemonRunning(tree()->root()); }
  std::string at(const std::string& path) { return mount_dir_ + path; }
  static std::string readFile(const std::string& path) { return testsupport::readFile(path); }
  // Returns the stream state after close(). A write error or a failed final flush, such as an
  // error reply from the daemon, shows up as false.
  static bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return out.good();
  }
  std::string mount_dir_;
  bool mounted_ = false;
};

TEST_F(PlixFuseProgramTest, CommandLineChecksAndBanner) {
  const std::string usage =
      "usage: " PLIX_FUSE_BIN " [options] <mountpoint>\n\n"
      "general options:\n"
      "    -o opt,[opt...]  mount options\n"
      "    -h   --help      print help\n"
      "    -V   --version   print version\n"
      "\n"
      "PLIX options:\n"
      "    -d BLKDEV PATH   device path, default /dev/mmcblk0p1\n"
      "    -c CASH SIZE     internal cache size(K,M). 0 to disable cache. default disabled. \"-c 16M\" set "
      "16MB-cache.\n\n";
  // Each expected string only has to appear inside the output. An empty expectation always
  // matches, since find("") returns 0. Usage goes to standard error with status 1. Sizes need an
  // upper-case K or M, and "4096M" is reported without its unit.
  struct Case {
    std::string args;
    int status;
    std::string out;  // contained in standard output
    std::string err;  // contained in standard error
  } cases[] = {
      {"-V", 0, "", "PLIX version 3.12.9(y8) (build 23324)\n"},
      {"--help", 1, "", usage},
      {"-c 16 /mnt/extsd", 1, "", "size \"16\" is invalid\n"},
      {"-c 16k /mnt/extsd", 1, "", "size \"16k\" is invalid\n"},
      {"-c 4096M /mnt/extsd", 1, "", "size \"4096\" is invalid\n"},
      {"-c 16M -d /dev/none /mnt/extsd", 1,
       "     version: 3.12.9(y8) (build 23324)\n  cache size: 16777216\n    dev path: /dev/none\nmounted path: /mnt/extsd\n",
       "[/dev/none] not found\n"},
      {"-o cache=512K,dev=/dev/other /mnt/extsd", 1, "  cache size: 524288\n    dev path: /dev/other\n",
       "[/dev/other] not found\n"},
      {"-c0K -d/dev/none /somewhere", 1, "  cache size: 0(disabled)\n    dev path: /dev/none\nmounted path: /mnt/extsd\n",
       ""},
      {"", 1, "  cache size: 0(disabled)\n    dev path: /dev/mmcblk0p1\n", "error: no mountpoint specified\n"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(c.args, &out, &err), c.status) << c.args << "\n" << out << err;
    EXPECT_NE(out.find(c.out), std::string::npos) << c.args << "\n" << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << c.args << "\n" << err;
  }
}

// Replaces the linked mount table with a plain file so the program can be shown made-up entries.
TEST_F(PlixFuseProgramTest, RefusesAMountPointThatIsMounted) {
  fs::remove(tree()->path("/proc/mounts"));
  fs::create_directories(tree()->path("/mnt/ext sd"));
  // /proc/mounts writes a space in a path as the octal escape \040. The program must decode it to
  // match "/mnt/ext sd".
  std::string mapped = tree()->path("/mnt/ext") + "\\040sd";
  tree()->write("/proc/mounts", "/dev/sda1 " + mount_dir_ + " ext4 rw 0 0\n/dev/x " + mapped + " vfat rw 0 0\n");
  struct Case {
    const char* mount_point;
    const char* line;
  } cases[] = {{"/mnt/extsd", "error: mountpoint [/mnt/extsd] already mounted\n"},
               {"'/mnt/ext sd'", "error: mountpoint [/mnt/ext sd] already mounted\n"}};
  // A mount point already present in the table ends the run with status 1 and exactly one error
  // line, before any device is opened.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(run(c.mount_point, nullptr, &err), 1);
    EXPECT_EQ(err, c.line);
  }
  // Standing only as a device, the folder is not taken for mounted; the
  // card that cannot be opened then ends the program before any mount.
  tree()->write("/proc/mounts", mount_dir_ + " /elsewhere ext4 rw 0 0\n");
  // With /dev/plix removed from the tree, PLIX::create reports err 3 and the program exits with
  // "PLIX init failed".
  fs::remove(tree()->path("/dev/plix"));
  std::string out, err;
  EXPECT_EQ(run("/mnt/extsd", &out, &err), 1);
  EXPECT_EQ(err, "PLIX init failed\n");
  EXPECT_NE(out.find("PLIX::create() failed, err 3 (No device found)"), std::string::npos) << out;
  // mountedAt reads the host table, not the tree's file. This shows that no real mount was made.
  EXPECT_FALSE(mountedAt(mount_dir_));
}

TEST_F(PlixFuseProgramTest, MountServesFilesAndSurvivesARemount) {
  mount();
  // GTEST_SKIP inside mount() only leaves mount() itself. The test must check mounted_ and any
  // fatal failure before going on.
  if (!mounted_ || HasFatalFailure()) return;
  // A fixed seed makes the file contents the same on every run.
  std::mt19937 rng(7);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
  };
  // Sizes cover under one cluster (1 byte), exactly one cluster (4096), 3 MiB and 100 MiB. One
  // name contains a space.
  struct File {
    std::string path;
    std::string data;
  } files[] = {{"/one.bin", random(1)},
               {"/cluster.bin", random(4096)},
               {"/Clips/three MiB.mp4", random(3 << 20)},
               {"/Clips/hundred.mp4", random(100 << 20)}};
  ASSERT_EQ(mkdir(at("/Clips").c_str(), 0755), 0);
  for (const File& f : files) {
    ASSERT_TRUE(writeFile(at(f.path), f.data)) << f.path;
    EXPECT_TRUE(readFile(at(f.path)) == f.data) << f.path;
  }
  ASSERT_EQ(mkdir(at("/Gone").c_str(), 0755), 0);
  EXPECT_EQ(rmdir(at("/Gone").c_str()), 0);
  ASSERT_TRUE(writeFile(at("/tmp.txt"), "temporary"));
  EXPECT_EQ(unlink(at("/tmp.txt").c_str()), 0);
  ASSERT_TRUE(writeFile(at("/moved.txt"), "moved"));
  EXPECT_EQ(rename(at("/moved.txt").c_str(), at("/Clips/Moved.txt").c_str()), 0);
  EXPECT_EQ(sh("touch '" + at("/touched") + "'"), 0);
  struct stat st;
  ASSERT_EQ(stat(at("/one.bin").c_str(), &st), 0);
  // st_blocks counts 512-byte units. A one-byte file holds one whole 4096-byte cluster, which is
  // 4096 / 512 = 8 blocks.
  EXPECT_EQ(st.st_blksize, 4096);
  EXPECT_EQ(st.st_blocks, 8);
  // The truncate operation is not served.
  EXPECT_EQ(truncate(at("/one.bin").c_str(), 0), -1);
  // errno is read right after the failed call, before anything can change it.
  EXPECT_EQ(errno, ENOSYS);

  // Remounting makes the daemon serve every read from the card, not from data it kept from the
  // writes.
  unmount();
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  for (const File& f : files) EXPECT_TRUE(readFile(at(f.path)) == f.data) << f.path;
  EXPECT_EQ(readFile(at("/Clips/Moved.txt")), "moved");
  EXPECT_TRUE(fs::exists(at("/touched")));
  EXPECT_FALSE(fs::exists(at("/Gone")));
  EXPECT_FALSE(fs::exists(at("/tmp.txt")));
  unmount();

  int rc = 0;
  // Runs after the daemon has exited, so fsck sees the final card. Its findings must be empty, not
  // merely its status zero.
  std::string out = fsckPartition(&rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(cardtest::fsckFindings(out), "") << out;
  std::string copy = tree()->path("/copy.mp4");
  // A second FAT implementation reads the 3 MiB file through the '::' drive.
  mtools("mcopy", "'::Clips/three MiB.mp4' '" + copy + "'", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(readFile(copy) == files[2].data);
}

TEST_F(PlixFuseProgramTest, UnlinkingAnOpenFileHidesItUntilItsClose) {
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  ASSERT_TRUE(writeFile(at("/open.txt"), "still here"));
  // The file stays open while it is unlinked. libfuse's high-level layer then renames it to a
  // .fuse_hidden name instead of removing it.
  int fd = ::open(at("/open.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(at("/open.txt").c_str()), 0);
  std::vector<std::string> names;
  for (const auto& d : fs::directory_iterator(mount_dir_)) names.push_back(d.path().filename());
  // open.txt was the only entry in the root, so exactly the one hidden name must remain.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".fuse_hidden", 0), 0u) << names[0];
  char buf[16] = {};
  // The 10 bytes of "still here" still come back through the open descriptor. buf is zeroed and 16
  // bytes long, so it ends up terminated for EXPECT_STREQ.
  EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 10);
  EXPECT_STREQ(buf, "still here");
  ::close(fd);
  // The hidden file is removed when the file is released, which can follow close() after a delay;
  // this polls up to 50 × 20 ms = 1 s.
  for (int i = 0; i < 50 && !fs::is_empty(mount_dir_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::is_empty(mount_dir_));
}

TEST_F(PlixFuseProgramTest, IoctlsOnFilesOfTheMount) {
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  ASSERT_TRUE(writeFile(at("/flagged.mp4"), std::string(5000, 'f')));
  int fd = ::open(at("/flagged.mp4").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  plix::PLIXVolumeInfo info{};
  EXPECT_EQ(ioctl(fd, plix::PLIX_IOCTL_GET_INFO, &info), 0);
  // 512-byte sectors times the 8 sectors per cluster given at SetUp make the 4096-byte alignment.
  EXPECT_EQ(info.bytes_per_sector, 512u);
  EXPECT_EQ(info.sectors_per_cluster, 8u);
  EXPECT_EQ(info.write_alignment, 4096u);
  int32_t one = 1;
  EXPECT_EQ(ioctl(fd, plix::PLIX_IOCTL_SET_FILE_FLAG, &one), 0);
  int32_t answer = 0;
  EXPECT_EQ(ioctl(fd, plix::PLIX_IOCTL_GET_FILE_FLAG, &answer), 0);
  EXPECT_EQ(answer, 1);
  int32_t small = 512;
  // A 512-byte cache size is refused with EINVAL, as is the unlisted request number below.
  EXPECT_EQ(ioctl(fd, plix::PLIX_IOCTL_SET_CACHE_SIZE, &small), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(fd, 0x40044512u, &one), -1);
  EXPECT_EQ(errno, EINVAL);
  // The list is allocated on the heap. path "/" with skip 0 asks for flagged names in the root
  // from its first entry. The call's return value is the count found: 1.
  auto list = std::make_unique<plix::PLIXFlaggedFileList>();
  snprintf(list->path, sizeof list->path, "/");
  list->skip = 0;
  EXPECT_EQ(ioctl(fd, plix::PLIX_IOCTL_LIST_FLAGGED_FILES, list.get()), 1);
  EXPECT_EQ(std::string(list->names[0]), "flagged.mp4");
  ::close(fd);
  unmount();
  // The mark is in the file's directory record on the card.
  std::string listing = mtools("mdir", "-a ::");
  // Opens the unmounted card in-process. CaptureStdout collects the library's console messages,
  // and the result is discarded.
  auto vol = [&] {
    int err = 0;
    testing::internal::CaptureStdout();
    auto v = plix::PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    return v;
  }();
  ASSERT_TRUE(vol);
  auto e = vol->findEntry("/flagged.mp4");
  ASSERT_TRUE(e);
  // dir_ent_disk_off_ is the byte offset of the file's FAT directory entry. Byte 11 of an entry is
  // its attribute byte, where the flag shows as bit 0x80.
  EXPECT_EQ(peekImage(static_cast<uint64_t>(e->dir_ent_disk_off_) + 11, 1)[0] & 0x80, 0x80);
}

// A card laid out by mkfs.plix, served by the daemon, written and read
// through the direct path's FIFOs; checked on the card after unmounting by
// another FAT reader and by the independent verifier.
TEST_F(PlixFuseProgramTest, DirectPathOfTheRunningDaemon) {
  // A larger card for mkfs.plix. Its two folders are defined in the configuration written below.
  makeCard(8192 + 2300000);
  plix_.reset();
  tree()->write("/system/etc/plix.cfg",
                "[general]\nlabel=\nkeep_root_files=0\n\n[driving]\nfolders=2\nmode=driving\nsignature=DIRECT\n"
                "folder1=Front\nfolder1_size=64\nfolder1_percent=40\nfolder2=Event\nfolder2_size=32\n"
                "folder2_percent=20\n");
  // The formatter waits for every daemon of the host's mount table: it
  // sees an empty one, the daemon the host's.
  fs::remove(tree()->path("/proc/mounts"));
  tree()->write("/proc/mounts", "");
  std::string out;
  ASSERT_EQ(sh("DEVICE_ROOT='" + tree()->root() + "' '" MKFS_PLIX_BIN
               "' -f /dev/mmcblk0 /system/etc/plix.cfg driving",
               &out),
            0)
      << out;
  // The host table is linked back before mounting, because both the program and mountedAt must see
  // the real mount.
  fs::remove(tree()->path("/proc/mounts"));
  fs::create_symlink("/proc/mounts", tree()->path("/proc/mounts"));
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  ASSERT_EQ(mkdir(at("/Direct").c_str(), 0755), 0);

  directclient::Client client;
  ASSERT_TRUE(client.connect());
  directclient::Response r;
  int32_t fd = client.createFile("/mnt/extsd/Direct/clip.mp4", 0, &r);
  // The first descriptor handed out is 3. A second file opened while this one is open gets at
  // least 4.
  EXPECT_EQ(fd, 3);
  EXPECT_EQ(r.header.op, plix::kDirectOpCreate);
  // Each refusal comes back as a negative errno: an existing file, a missing folder, a path
  // containing "..", and opening a file that does not exist.
  struct Case {
    bool create;
    std::string path;
    int32_t result;
  } refused[] = {
      {true, "/mnt/extsd/Direct/clip.mp4", -EEXIST},
      {true, "/mnt/extsd/Nowhere/clip.mp4", -ENOENT},
      {true, "/mnt/extsd/Direct/../x.mp4", -EINVAL},
      {false, "/mnt/extsd/Direct/none.mp4", -ENOENT},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.create ? client.createFile(c.path, 0) : client.openFile(c.path), c.result);
  }

  // A stream of writes, merged and written in whole clusters.
  std::mt19937 rng(11);
  // 3 MiB + 1000 = 3,146,728 bytes. In 65,536-byte chunks that is 48 full writes and a last one of
  // 1000 bytes.
  std::string data((3 << 20) + 1000, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng());
  const size_t kChunk = 65536;
  for (size_t off = 0; off < data.size(); off += kChunk)
    ASSERT_TRUE(client.write(fd, static_cast<int64_t>(off), data.data() + off, std::min(kChunk, data.size() - off)));
  // A read at the end waits for the write that passes it.
  ASSERT_TRUE(client.read(fd, static_cast<int64_t>(data.size()), 100));
  std::string tail(500, 't');
  ASSERT_TRUE(client.write(fd, static_cast<int64_t>(data.size()), tail.data(), tail.size()));
  data += tail;
  ASSERT_TRUE(client.receive(&r));
  EXPECT_EQ(r.header.op, plix::kDirectOpRead);
  EXPECT_EQ(r.result(), 0);
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), tail.substr(0, 100));
  // A header rewritten in place at the start.
  std::string header(64, 'H');
  // The MHDR flag overwrites the first 64 bytes of data already written, without changing the
  // size.
  ASSERT_TRUE(client.write(fd, 0, header.data(), header.size(), plix::kWriteFlagMHDR));
  data.replace(0, header.size(), header);
  // The answer carries the size in header.offset: 3,146,728 + 500 = 3,147,228.
  ASSERT_TRUE(client.realSize(fd));
  ASSERT_TRUE(client.receive(&r));
  EXPECT_EQ(r.header.op, plix::kDirectOpRealSize);
  EXPECT_EQ(r.header.offset, static_cast<int64_t>(data.size()));
  ASSERT_TRUE(client.read(fd, 0, 64));
  ASSERT_TRUE(client.receive(&r));
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), header);

  int32_t gone = client.createFile("/mnt/extsd/Direct/gone.tmp", 0);
  ASSERT_GE(gone, 4);
  ASSERT_TRUE(client.write(gone, 0, "x", 1));
  // Closing with kDirectFlagUnlink removes the file. gone.tmp is checked as absent through the
  // mount and by mdir after unmounting.
  ASSERT_TRUE(client.close(gone, plix::kDirectFlagUnlink));
  ASSERT_TRUE(client.close(fd));
  // Only failed writes are answered: one to a file that is not open.
  ASSERT_TRUE(client.write(999, 0, "late", 4));
  ASSERT_TRUE(client.receive(&r));
  EXPECT_EQ(r.header.op, plix::kDirectOpError);
  EXPECT_EQ(r.header.fd, 999u);
  EXPECT_EQ(r.result(), -EBADF);

  // The queue statistics of the mount count the written stream.
  int qfd = ::open(mount_dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(qfd, 0);
  plix::PLIXQueueStatus status{};
  EXPECT_EQ(ioctl(qfd, plix::PLIX_IOCTL_GET_DIRECT_QSTATUS, &status), 0);
  ::close(qfd);
  // Greater-or-equal, because wr_bytes may also count the header rewrite and the one byte written
  // to gone.tmp.
  EXPECT_GE(status.wr_bytes, data.size());
  EXPECT_EQ(status.normal_count, 0u);
  struct stat st;
  ASSERT_EQ(stat(at("/Direct/clip.mp4").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
  EXPECT_FALSE(fs::exists(at("/Direct/gone.tmp")));
  EXPECT_TRUE(readFile(at("/Direct/clip.mp4")) == data);
  // Both FIFO ends are closed before the unmount waits for the daemon to exit.
  client.closeRequests();
  client.closeResponses();
  unmount();

  int rc = 0;
  std::string copy = tree()->path("/copy.mp4");
  out = mtools("mcopy", "'::Direct/clip.mp4' '" + copy + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(readFile(copy) == data);
  std::string listing = mtools("mdir", "-a ::Direct");
  EXPECT_EQ(listing.find("gone"), std::string::npos) << listing;
  // The verifier checks the image itself after the daemon is gone.
  EXPECT_EQ(sh("'" PLIXVERIFY_BIN "' -u -w '" + tree()->path("/tmp") + "' '" + imagePath() + "'", &out), 0) << out;
}

TEST_F(PlixFuseProgramTest, SmallCardsBecomeVolumesEveryFatReaderTakesForFat32) {
  tree()->write("/system/etc/plix.cfg",
                "[general]\nlabel=\nkeep_root_files=0\n\n[driving]\nfolders=3\nmode=driving\nsignature=SMALL\n"
                "folder1=Normal\nfolder1_size=16\nfolder1_percent=40\nfolder2=Event\nfolder2_size=16\n"
                "folder2_percent=20\nfolder3=Parking\nfolder3_size=16\nfolder3_percent=10\n");
  fs::remove(tree()->path("/proc/mounts"));
  tree()->write("/proc/mounts", "");
  // Partition sectors (at card sector 8192): 65,525 and 65,524 clusters of
  // 16 KiB, the smallest partition with 65,525 clusters of 4 KiB, and one
  // sector less.
  struct Case {
    // Worked numbers: 2,121,376 − 2,121,344 = 32 sectors, one 16 KiB cluster. That drops the count
    // from 65,525 to 65,524, below the FAT32 minimum of 65,525, so the formatter picks 8 KiB
    // clusters instead.
    uint32_t partition_sectors;
    int cluster_kib;  // 0: refused
  } cases[] = {{2121376, 16}, {2121344, 8}, {548776, 4}, {548775, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partition_sectors);
    makeCard(8192 + uint64_t{c.partition_sectors});
    plix_.reset();
    std::string out;
    int rc = sh("DEVICE_ROOT='" + tree()->root() + "' '" MKFS_PLIX_BIN "' -f /dev/mmcblk0 /system/etc/plix.cfg driving",
                &out);
    if (c.cluster_kib == 0) {
      // The refusal exits with status 255, and the check below shows it wrote nothing.
      EXPECT_EQ(rc, 255) << out;
      EXPECT_NE(out.find("too small for FAT32"), std::string::npos) << out;
      // Refused before anything was written: the card is still blank.
      EXPECT_EQ(peekImage(0, 512), std::vector<uint8_t>(512, 0));
      EXPECT_EQ(peekImage(8192ull * 512, 512), std::vector<uint8_t>(512, 0));
      continue;
    }
    ASSERT_EQ(rc, 0) << out;
    // Byte 13 of the partition's boot sector holds sectors per cluster. With 512-byte sectors that
    // is KiB × 2, so 16 KiB gives 32.
    EXPECT_EQ(peekImage(8192ull * 512 + 13, 1)[0], c.cluster_kib * 2);
    std::string listing = mtools("mdir", "::");
    for (const char* folder : {"Normal", "Event", "Parking"}) EXPECT_NE(listing.find(folder), std::string::npos) << listing;
    mtools("mdir", "::Normal", &rc);
    EXPECT_EQ(rc, 0);
    std::string report = fsckPartition(&rc);
    // The fsck report must not contain the phrase "but has only" for any layout the formatter
    // accepts.
    EXPECT_EQ(report.find("but has only"), std::string::npos) << report;
    EXPECT_EQ(sh("'" PLIXVERIFY_BIN "' -w '" + tree()->path("/tmp") + "' '" + imagePath() + "'", &out), 0) << out;
  }
  // A recording on the smallest card reads back through another reader.
  makeCard(8192 + 548776ull);
  plix_.reset();
  std::string out;
  ASSERT_EQ(sh("DEVICE_ROOT='" + tree()->root() + "' '" MKFS_PLIX_BIN "' -f /dev/mmcblk0 /system/etc/plix.cfg driving",
               &out),
            0)
      << out;
  fs::remove(tree()->path("/proc/mounts"));
  fs::create_symlink("/proc/mounts", tree()->path("/proc/mounts"));
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  std::mt19937 rng(5);
  std::string clip((3 << 20) + 777, '\0');
  for (auto& ch : clip) ch = static_cast<char>(rng());
  ASSERT_TRUE(writeFile(at("/Normal/clip_0001.mp4"), clip));
  unmount();
  std::string copy = tree()->path("/copy.mp4");
  int rc = 0;
  mtools("mcopy", "'::Normal/clip_0001.mp4' '" + copy + "'", &rc);
  EXPECT_EQ(rc, 0);
  // A reserved file keeps its pre-allocated size; the clip is its start.
  std::string back = readFile(copy);
  // The file keeps folder1_size = 16 MiB, while the clip is 3 MiB + 777 bytes at its start.
  EXPECT_EQ(back.size(), 16u << 20);
  EXPECT_TRUE(back.compare(0, clip.size(), clip) == 0);
  EXPECT_EQ(sh("'" PLIXVERIFY_BIN "' -u -w '" + tree()->path("/tmp") + "' '" + imagePath() + "'", &out), 0) << out;
}

// Shares that fill the card, as the card preparation writes them: the last
// file's clusters lie partly behind the card's end boundary and partly in
// what the earlier allocations left free. Every checker takes the layout,
// and a clip written into that file reads back.
TEST_F(PlixFuseProgramTest, FilesOfAFullCardSpreadOverWhatIsLeftFree) {
  // Folder shares of 94 + 3 + 3 = 100 percent leave no space unassigned on the smallest accepted
  // card.
  tree()->write("/system/etc/plix.cfg",
                "[general]\nlabel=Tavor\nkeep_root_files=1\n\n[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n"
                "folder1=AlwaysMovie\nfolder1_size=16\nfolder1_percent=94\n\nfolder2=MotionMovie\nfolder2_size=4\n"
                "folder2_percent=3\n\nfolder3=EventMovie\nfolder3_size=4\nfolder3_percent=3\n\n");
  fs::remove(tree()->path("/proc/mounts"));
  tree()->write("/proc/mounts", "");
  makeCard(8192 + 548776ull);
  plix_.reset();
  std::string out;
  ASSERT_EQ(sh("DEVICE_ROOT='" + tree()->root() + "' '" MKFS_PLIX_BIN "' -f /dev/mmcblk0 /system/etc/plix.cfg driving",
               &out),
            0)
      << out;
  // The folder records: count at 20, recovery_fat_count at 40. The event
  // files take more runs than there are files.
  auto record = [&](int folder, size_t field) {
    // Folder records begin 4 + 36 bytes into the partition's second sector and are 52 bytes each.
    // The four bytes are joined little-endian, lowest byte first.
    std::vector<uint8_t> v = peekImage(8192ull * 512 + 512 + 4 + 36 + 52 * folder + field, 4);
    return uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16 | uint32_t{v[3]} << 24;
  };
  const uint32_t event_files = record(2, 20);
  ASSERT_EQ(event_files, 2u) << out;
  // More recovery FAT runs than files means at least one of the two event files is split over
  // several runs.
  ASSERT_GT(record(2, 40), event_files) << out;
  EXPECT_EQ(sh("'" PLIXVERIFY_BIN "' -w '" + tree()->path("/tmp") + "' '" + imagePath() + "'", &out), 0) << out;

  fs::remove(tree()->path("/proc/mounts"));
  fs::create_symlink("/proc/mounts", tree()->path("/proc/mounts"));
  mount();
  if (!mounted_ || HasFatalFailure()) return;
  std::mt19937 rng(11);
  std::string clips[2];
  for (int i = 0; i < 2; ++i) {
    // Sizes are 3 MiB + 333 and 3 MiB + 4429 bytes; both fit in the 4 MiB event files.
    clips[i].resize((3 << 20) + 4096 * i + 333);
    for (auto& ch : clips[i]) ch = static_cast<char>(rng());
    ASSERT_TRUE(writeFile(at("/EventMovie/event_" + std::to_string(i) + ".mp4"), clips[i]));
  }
  unmount();
  int rc = 0;
  for (int i = 0; i < 2; ++i) {
    std::string copy = tree()->path("/copy" + std::to_string(i) + ".mp4");
    mtools("mcopy", "'::EventMovie/event_" + std::to_string(i) + ".mp4' '" + copy + "'", &rc);
    EXPECT_EQ(rc, 0);
    std::string back = readFile(copy);
    // Each event file keeps folder3_size = 4 MiB; only its first clip-sized bytes are compared.
    EXPECT_EQ(back.size(), 4u << 20);
    EXPECT_TRUE(back.compare(0, clips[i].size(), clips[i]) == 0) << i;
  }
  EXPECT_EQ(sh("'" PLIXVERIFY_BIN "' -u -w '" + tree()->path("/tmp") + "' '" + imagePath() + "'", &out), 0) << out;
}

}  // namespace
