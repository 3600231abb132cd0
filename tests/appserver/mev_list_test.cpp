// The recorded-file list: walk, filter, key, sort and the list lines, on
// card trees in the device tree under the fake clock (2024-03-07 08:05:09).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "device_tree.h"
#include "mev_fixture.h"
#include "mev_list.h"

namespace {

class MevListTest : public testsupport::DeviceTreeTest {
 protected:
  // The settle wait would move the fake clock past the files' seconds.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    // Without this zero setting, the settle wait would move the fake clock past the files'
    // seconds.
    g_filelist_settle_ms = 0;
  }
  void TearDown() override {
    // Puts the settle wait back to 2000 ms and frees the global lists, so the next test starts
    // with no lists and the default wait.
    g_filelist_settle_ms = 2000;
    FreeMEVList();
    DeviceTreeTest::TearDown();
  }
  // Writes size bytes, so the number after '|' in a list line equals size.
  void file(const std::string& device_path, size_t size = 1) { tree()->write(device_path, std::string(size, 'x')); }
  // One list request: the rebuild, then the lines of its reply.
  static std::string rebuild_and_reply() {
    // Rebuilds the global lists from the card, then writes the total list's lines into out.
    makeNewFileList();
    std::string out;
    makexmllist(mevserver_TotalFileList, &out);
    return out;
  }
  std::string list_lines() {
    // Standard output is dropped. Standard error is kept in log_ so tests can check why a file was
    // left out.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string out = rebuild_and_reply();
    testing::internal::GetCapturedStdout();
    log_ = testing::internal::GetCapturedStderr();
    return out;
  }
  // The names of a folder in the file system's own order.
  std::vector<std::string> readdir_order(const std::string& device_dir) {
    std::vector<std::string> names;
    DIR* d = opendir(tree()->path(device_dir).c_str());
    // Skipping names that begin with '.' also drops "." and "..", leaving the file system's own
    // order of the real entries.
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    return names;
  }
  std::string log_;
};

// The three folders merge into one list, newest first, whatever the folder. A clip in a sub-folder
// is left out and logged. Clip.MP4 has no date in its name and is listed after the dated clips.
TEST_F(MevListTest, FoldersMergeNewestFirstAndClipsInSubFoldersAreLeftOut) {
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100000_F.MP4", 5);
  file("/mnt/extsd/EventMovie/event_20240305_100000_F.MP4", 7);
  file("/mnt/extsd/MotionMovie/motion_20240302_100000_F.MP4", 9);
  file("/mnt/extsd/AlwaysMovie/2024/03/alwa_20240306_000000_F.MP4", 3);
  file("/mnt/extsd/AlwaysMovie/Clip.MP4", 4);
  // A download asks for the record folder and the bare name: a clip one
  // folder down could not be fetched by what the list says.
  EXPECT_EQ(list_lines(),
            "event_20240305_100000_F.MP4|7\n"
            "motion_20240302_100000_F.MP4|9\n"
            "alwa_20240301_100000_F.MP4|5\n"
            "Clip.MP4|4\n");
  EXPECT_NE(log_.find("/mnt/extsd/AlwaysMovie/2024/03/alwa_20240306_000000_F.MP4 lies in a sub-folder"),
            std::string::npos)
      << log_;
}

TEST_F(MevListTest, FrontAndRearOfOneSecondStayTogetherInDirectoryOrder) {
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100000_R.MP4", 2);
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100000_F.MP4", 1);
  file("/mnt/extsd/AlwaysMovie/alwa_20240302_100000_F.MP4", 1);
  // Front and rear files of the same second are not sorted by name. They keep the order the
  // directory gives, so the expected text is built from readdir. The clip from the later day comes
  // first.
  std::string expect = "alwa_20240302_100000_F.MP4|1\n";
  for (const std::string& n : readdir_order("/mnt/extsd/AlwaysMovie"))
    if (n.find("20240301") != std::string::npos) expect += n + (n.find("_R") != std::string::npos ? "|2\n" : "|1\n");
  EXPECT_EQ(list_lines(), expect);
}

// Files stamped with the fake clock's present second or later are left out. After one more second,
// both files of that second are listed, while the file one second later is still absent.
TEST_F(MevListTest, FilesOfThePresentSecondOrLaterWaitForTheClock) {
  file("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_F.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_R.MP4");
  file("/mnt/extsd/EventMovie/event_20240307_080510_F.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240307_080508_F.MP4");
  EXPECT_EQ(list_lines(), "alwa_20240307_080508_F.MP4|1\n");
  clk::fake_advance_us(1000000);
  std::string l = list_lines();
  EXPECT_NE(l.find("alwa_20240307_080509_F.MP4|1\n"), std::string::npos);
  EXPECT_NE(l.find("alwa_20240307_080509_R.MP4|1\n"), std::string::npos);
  EXPECT_EQ(l.find("event_20240307_080510"), std::string::npos);
}

// Names holding '|', a newline, a control byte or invalid UTF-8 are left out with a log line. '&'
// is escaped. A valid UTF-8 name and a 100-character name with no extension are kept, listed
// newest first.
TEST_F(MevListTest, NamesThatWouldBreakTheListAreLeftOutOrEscaped) {
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100000_F|x.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100001\n.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100002_&.MP4");
  const std::string long_name = "alwa_20240301_100003_" + std::string(79, 'x');
  file("/mnt/extsd/AlwaysMovie/" + long_name);
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100004_\x01.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100005_\xff\xfe.MP4");
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100006_\xc3\xa9.MP4");
  EXPECT_EQ(list_lines(),
            "alwa_20240301_100006_\xc3\xa9.MP4|1\n" + long_name + "|1\nalwa_20240301_100002_&amp;.MP4|1\n");
  EXPECT_NE(log_.find("left out"), std::string::npos);
}

TEST_F(MevListTest, ClipsBeyondTwoGigabytesAreListedWithTheirSize) {
  tree()->write("/mnt/extsd/MotionMovie/motion_20240301_100000_F.MP4", "");
  // 3221225472 bytes (3 GiB) is above 2^31. The list line must show the exact size, not a 32-bit
  // wrap of it.
  std::filesystem::resize_file(tree()->path("/mnt/extsd/MotionMovie/motion_20240301_100000_F.MP4"), 3221225472ull);
  EXPECT_EQ(list_lines(), "motion_20240301_100000_F.MP4|3221225472\n");
}

TEST_F(MevListTest, WithoutACardTheListIsEmpty) { EXPECT_EQ(list_lines(), ""); }

// Raised by a rebuild that finds another one running, before it waits.
std::binary_semaphore another_rebuild_waits{0};
// Installed as g_mev_rebuild_waits. It lets the first thread know that the second rebuild has
// reached the running one.
void note_rebuild_waits() { another_rebuild_waits.release(); }

// The second request comes while the first one merges its walked lists;
// the second's merge is held until the first has replied.
TEST_F(MevListTest, TwoListRequestsAtOnceEachListEveryClipOnce) {
  // The hook finds the merge step by this exact sleep length. Other sleeps pass through untouched.
  constexpr uint64_t kMergePauseUs = 5000;  // the total list's first pause
  constexpr auto kBound = std::chrono::seconds(10);
  file("/mnt/extsd/AlwaysMovie/alwa_20240301_100000_F.MP4", 1);
  file("/mnt/extsd/AlwaysMovie/alwa_20240303_100000_F.MP4", 2);
  file("/mnt/extsd/EventMovie/event_20240302_100000_F.MP4", 3);
  file("/mnt/extsd/EventMovie/event_20240305_100000_F.MP4", 4);
  file("/mnt/extsd/MotionMovie/motion_20240304_100000_F.MP4", 5);
  const std::string every_clip =
      "event_20240305_100000_F.MP4|4\n"
      "motion_20240304_100000_F.MP4|5\n"
      "alwa_20240303_100000_F.MP4|2\n"
      "event_20240302_100000_F.MP4|3\n"
      "alwa_20240301_100000_F.MP4|1\n";
  const std::thread::id first = std::this_thread::get_id();
  std::binary_semaphore first_replied{0};
  std::atomic<bool> second_merging{false};
  std::thread second;
  std::string second_reply;
  g_mev_rebuild_waits = note_rebuild_waits;
  // On the first thread's merge pause, the hook starts the second rebuild and waits until that
  // rebuild reports it is waiting. On the second thread's first merge pause, it blocks until the
  // first reply is out. The exchange makes only the first such pause block. kBound keeps a broken
  // hand-off from hanging the test.
  clk::on_sleep([&](uint64_t us) {
    if (us != kMergePauseUs) return;
    if (std::this_thread::get_id() != first) {
      if (second_merging.exchange(true)) return;
      EXPECT_TRUE(first_replied.try_acquire_for(kBound)) << "the first request never replied";
      return;
    }
    if (second.joinable()) return;
    second = std::thread([&second_reply] { second_reply = rebuild_and_reply(); });
    EXPECT_TRUE(another_rebuild_waits.try_acquire_for(kBound)) << "the second rebuild never met the first";
  });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string first_reply = rebuild_and_reply();
  // Releasing here, after the first reply, lets the held merge of the second rebuild continue.
  first_replied.release();
  // joinable() shows whether the hook ever started the second rebuild.
  const bool second_ran = second.joinable();
  if (second_ran) second.join();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The hooks are removed before the checks so that a failing check cannot leave them installed
  // for later tests.
  clk::on_sleep(nullptr);
  g_mev_rebuild_waits = nullptr;
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(first_reply, every_clip);
  EXPECT_EQ(second_reply, every_clip);
}

// A file notification before the first rebuild makes the lists on the
// notification thread while a list request may be making them: both must
// end up with one set, nothing lost. Both threads start together, many
// times over, so that their making overlaps.
TEST(MevListOps, ListsCreatedFromTwoThreadsAtOnceAreOneSet) {
  // A single round rarely overlaps the two creations, so the race is tried 200 times.
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    FreeMEVList();
    std::atomic<int> ready{0};
    // Both threads count in and spin until both have arrived, so InitMEVList runs from both at
    // nearly the same moment. A count of 2 shows that both pushes landed in the same list.
    auto add = [&ready](const char* name) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      InitMEVList();
      mev_push_front(mevserver_filelst[0], MEVItem{name, "", 1, 0});
    };
    std::thread notifier(add, "a");
    std::thread worker(add, "b");
    notifier.join();
    worker.join();
    ASSERT_EQ(mev_count(mevserver_filelst[0]), 2) << "round " << round;
  }
  FreeMEVList();
}

TEST(MevListOps, PositionsCountFromTheHead) {
  mevlist* l = Initlinkedlist();
  MEVItem a{"a", "", 1, 0}, b{"b", "", 2, 0}, c{"c", "", 3, 0}, out;
  // Inserting at 0 into an empty list works. Inserting at the count appends, and inserting at 0
  // prepends, giving a, b, c. Position 4 is past the count of 3 and returns 0.
  EXPECT_EQ(mev_insert(l, 0, b), 1);
  EXPECT_EQ(mev_insert(l, 1, c), 1);  // at count: appends
  EXPECT_EQ(mev_insert(l, 0, a), 1);  // at 0: prepends
  EXPECT_EQ(mev_insert(l, 4, a), 0);
  ASSERT_EQ(mev_get_item(l, 1, &out), 1);
  EXPECT_EQ(out.name, "b");
  // Removing position 2 takes c. pop_back then takes b, and pop_front accepts a null out pointer
  // while removing a. On the now-empty list, pop_front and get_back both return 0.
  EXPECT_EQ(mev_remove_item(l, 2, &out), 1);
  EXPECT_EQ(out.name, "c");
  EXPECT_EQ(mev_pop_back(l, &out), 1);
  EXPECT_EQ(out.name, "b");
  EXPECT_EQ(mev_pop_front(l, nullptr), 1);
  EXPECT_EQ(mev_pop_front(l, &out), 0);
  EXPECT_EQ(mev_get_back(l, &out), 0);
  freelinkedlist(l);
}

TEST_F(MevTest, FileListStopsRecordingFirstAndRepliesWithTheList) {
  // MevTest does not zero the settle wait, so this test sets it and restores it, and frees the
  // lists itself at the end.
  g_filelist_settle_ms = 0;
  tree()->write("/mnt/extsd/EventMovie/event_20240101_101010_F.avi", std::string(2048, 'e'));
  httpkit::Request req = request("/makefilelist.xml");
  // The list lines are wrapped in the result and mediaList elements. The size 2048 is the byte
  // count written.
  EXPECT_EQ(req.out,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<app>\n<result success='true' errorCode=''>\n</result>\n"
            "<data datatype='xml'>\n<mediaList>\nevent_20240101_101010_F.avi|2048\n</mediaList>\n</data>\n</app>\n");
  auto j = fake().journal();
  // The request sends exactly one command, 1014, to the controller.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].cmd, 1014);
  EXPECT_NE(stderr_.find("makefilelist End !!\n"), std::string::npos);
  FreeMEVList();
  g_filelist_settle_ms = 2000;
}

}  // namespace
