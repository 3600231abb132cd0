// Voice prompts: file choice per language, the queue rules, the player.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "config_record.h"
#include "controller_fixture.h"
#include "device_programs.h"
#include "step_records.h"
#include "sys_msg_server.h"
#include "threads.h"
#include "voice.h"

namespace {

// Snapshots all six queue slots under VoiceOut_Lock, so the copy never catches a request
// half-written. The tests expect an unused slot to read 0.
class VoiceTest : public ControllerTest {
 protected:
  std::vector<unsigned> queue() {
    std::lock_guard<std::mutex> g(VoiceOut_Lock);
    return std::vector<unsigned>(VoiceOut_Buff, VoiceOut_Buff + 6);
  }
  std::vector<unsigned> drain() {
    std::vector<unsigned> out;
    // Takes prompts until Take_Voice_Out_Next returns 0, which the tests treat as the empty-queue
    // value. The result lists every waiting prompt in the order it was taken.
    for (unsigned v; (v = Take_Voice_Out_Next()) != 0;) out.push_back(v);
    return out;
  }
};

TEST_F(VoiceTest, PromptFileByLanguageAndPresentFiles) {
  struct Row {
    int language;
    int prompt;
    const char* present;  // file put into the tree first ("" none)
    const char* played;   // aplay path ("" nothing)
  };
  // Each row gives a language, a prompt and an optional file to create first. Language 2 plays JAP
  // when that file exists and ENG otherwise. Languages 17, 20 and -1 play ENG even when a JAP file
  // is present. Language 0 and prompt 27 use the shared folder. Prompts 4, 95, 26 and 0 expect no
  // aplay call and no output.
  const Row rows[] = {
      {2, 1, "", "/system/share/Audio/ENG/AL_rec_E.wav"},
      {2, 1, "/system/share/Audio/JAP/AL_rec_J.wav", "/system/share/Audio/JAP/AL_rec_J.wav"},
      {0, 1, "", "/system/share/Audio/AL_rec.wav"},
      {5, 27, "", "/system/share/Audio/ring.wav"},
      {0, 15, "", "/system/share/Audio/AL_1oclock.wav"},
      {9, 15, "/system/share/Audio/FRA/AL_1oclock_F.wav", "/system/share/Audio/FRA/AL_1oclock_F.wav"},
      {3, 64, "/system/share/Audio/CHI/ongps/01_SP_07_C.wav", "/system/share/Audio/CHI/ongps/01_SP_07_C.wav"},
      {17, 1, "/system/share/Audio/JAP/AL_rec_J.wav", "/system/share/Audio/ENG/AL_rec_E.wav"},
      {20, 2, "", "/system/share/Audio/ENG/AL_drv_E.wav"},
      {-1, 2, "", "/system/share/Audio/ENG/AL_drv_E.wav"},
      {1, 4, "", ""},
      {1, 95, "", ""},
      {1, 26, "", ""},
      {1, 0, "", ""},
  };
  const int hour = 1;  // 13:00
  for (const Row& r : rows) {
    // The per-row Start(3) must leave no earlier aplay call in journal_of, since each playing row
    // asserts exactly one entry.
    Start(3);
    if (*r.present) tree().write(r.present, "RIFF");
    v3Cfg_Run_.Language = r.language;
    testing::internal::CaptureStdout();
    v3_voice_out(r.prompt, hour);
    const std::string log = testing::internal::GetCapturedStdout();
    const auto plays = journal_of("/usr/bin/aplay");
    if (*r.played) {
      ASSERT_EQ(plays.size(), 1u) << r.language << "/" << r.prompt;
      EXPECT_EQ(plays[0], std::string("/usr/bin/aplay ") + r.played) << r.language << "/" << r.prompt;
      EXPECT_NE(log.find("[v3_voice] Stop \r"), std::string::npos);
    } else {
      // A silent row must print nothing at all, so even a lone Start line would fail it.
      EXPECT_TRUE(plays.empty()) << r.prompt;
      EXPECT_EQ(log, "") << r.prompt;
    }
  }
}

TEST_F(VoiceTest, StartLineGivesSizeAndPlayingTime) {
  tree().write("/system/share/Audio/ring.wav", std::string(32000, 'x'));
  testing::internal::CaptureStdout();
  v3_voice_out(27, 0);
  const std::string log = testing::internal::GetCapturedStdout();
  // 32000 bytes give 1000.00 msec and 1000000 usec, which is 32 bytes per millisecond. The
  // 3200-byte files in the thread test below take 100 ms by the same rate.
  EXPECT_NE(log.find("[v3_voice] Start ret=0 aSize=32000 cal_wave_time=1000.00msec cal_run_time=1000000usec \r\n"),
            std::string::npos)
      << log;
  testing::internal::CaptureStdout();
  v3_voice_out(29, 0);  // missing shared file: still handed to the player
  const std::string missing = testing::internal::GetCapturedStdout();
  // For the absent file the start line shows ret=-1 and aSize=0, yet the last aplay entry is still
  // the AL_mute path, so the player call is not skipped.
  EXPECT_NE(missing.find("Start ret=-1 aSize=0 "), std::string::npos) << missing;
  EXPECT_EQ(journal_of("/usr/bin/aplay").back(), "/usr/bin/aplay /system/share/Audio/AL_mute.wav");
}

TEST_F(VoiceTest, QueueRules) {
  struct Row {
    std::vector<int> requests;
    std::vector<unsigned> slots;
  };
  const Row rows[] = {
      {{1, 2, 3}, {1, 2, 3, 0, 0, 0}},
      {{1, 2, 3, 5, 6, 7}, {1, 2, 3, 5, 6, 7}},
      // seventh request: the oldest goes, the six newest stay in order
      {{1, 2, 3, 5, 6, 7, 8}, {2, 3, 5, 6, 7, 8}},
      {{1, 2, 3, 5, 6, 7, 8, 9}, {3, 5, 6, 7, 8, 9}},
  };
  for (const Row& r : rows) {
    // Init_Value_Voice runs for each row, so each request list starts from six zero slots, as the
    // three-request row's trailing zeros show.
    Init_Value_Voice();
    for (int v : r.requests) Request_Voice_Out(v);
    EXPECT_EQ(queue(), r.slots) << r.requests.size() << " requests";
  }
}

TEST_F(VoiceTest, ImmediateRequestOnlyIntoAnEmptyQueue) {
  // Request_Voice_Out_Now is taken only while every slot is 0. Here 58 is dropped while 36 waits,
  // and it is accepted once drain has emptied the queue.
  Request_Voice_Out_Now(36);
  EXPECT_EQ(queue(), (std::vector<unsigned>{36, 0, 0, 0, 0, 0}));
  Request_Voice_Out_Now(58);
  EXPECT_EQ(queue(), (std::vector<unsigned>{36, 0, 0, 0, 0, 0}));
  EXPECT_EQ(drain(), (std::vector<unsigned>{36}));
  Request_Voice_Out_Now(58);
  EXPECT_EQ(drain(), (std::vector<unsigned>{58}));
}

TEST_F(VoiceTest, TakingMovesTheQueueUp) {
  for (int v : {1, 2, 3, 5, 6, 7}) Request_Voice_Out(v);
  // Taking slot 0 moves the other five up one and frees the last slot, so request 8 lands behind 7
  // and nothing is dropped.
  EXPECT_EQ(Take_Voice_Out_Next(), 1u);
  EXPECT_EQ(queue(), (std::vector<unsigned>{2, 3, 5, 6, 7, 0}));
  Request_Voice_Out(8);
  EXPECT_EQ(drain(), (std::vector<unsigned>{2, 3, 5, 6, 7, 8}));
}

TEST_F(VoiceTest, ConcurrentRequestersLoseNothingBeyondTheDropRule) {
  // Four threads request while a reader drains: every prompt is either
  // played once or dropped by the full-queue rule, never doubled or lost.
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<bool> done{false};
  std::vector<unsigned> taken;
  // taken is written only by this thread until reader.join, so it needs no lock. The loop spins,
  // polling the queue while the writers run.
  std::thread reader([&] {
    while (!done.load()) {
      unsigned v = Take_Voice_Out_Next();
      if (v != 0) taken.push_back(v);
    }
    // After done is seen, one last drain takes the prompts queued between the reader's final poll
    // and the writers' end.
    for (unsigned v; (v = Take_Voice_Out_Next()) != 0;) taken.push_back(v);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; t++)
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; i++) Request_Voice_Out(1 + t * kEach + i);
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  std::set<unsigned> seen;
  for (unsigned v : taken) EXPECT_TRUE(seen.insert(v).second) << "played twice: " << v;
  // Per writer the played prompts keep their request order.
  std::vector<unsigned> last(kThreads, 0);
  for (unsigned v : taken) {
    // (v - 1) / kEach recovers the writer: v = 2001 gives 2000 / 2000 = 1, and v = 2000 gives 0.
    const int t = static_cast<int>((v - 1) / kEach);
    // Values rise within a writer, so a smaller value after a larger one means the queue reordered
    // that writer's prompts.
    EXPECT_GT(v, last[t]);
    last[t] = v;
  }
  // Only the drop rule loses prompts: at least the final queue's worth is played.
  EXPECT_GE(taken.size(), 6u);
}

TEST_F(VoiceTest, MicrophoneVolumeCommands) {
  struct Row {
    int level;
    const char* second;
  };
  // Every level expects numid=18 set to 1 first. The second command sets numid=5 to 1, 4 or 7 for
  // levels 1 to 3, and 0x101 gives the same as level 1.
  const Row rows[] = {{1, "amixer -q cset numid=5 1"}, {2, "amixer -q cset numid=5 4"},
                      {3, "amixer -q cset numid=5 7"}, {0x101, "amixer -q cset numid=5 1"}};
  for (const Row& r : rows) {
    runner::clear_journal();
    v3_Set_AudioMicInn_Volume(r.level);
    EXPECT_EQ(runner::journal(), (std::vector<std::string>{"amixer -q cset numid=18 1", r.second})) << r.level;
  }
  runner::clear_journal();
  // 0x100 is the only level here that writes 0 to both controls.
  v3_Set_AudioMicInn_Volume(0x100);
  EXPECT_EQ(runner::journal(),
            (std::vector<std::string>{"amixer -q cset numid=18 0", "amixer -q cset numid=5 0"}));
}

TEST_F(VoiceTest, VoiceThreadPlaysQueuedPromptsOneAfterTheOther) {
  clk::real();  // the fake player really takes its time
  testsupport::install_fakes(tree(), {"aplay"});
  tree().write("/system/share/Audio/ring.wav", std::string(3200, 'x'));  // 100 ms
  tree().write("/system/share/Audio/AL_mute.wav", std::string(3200, 'x'));
  v3Cfg_Run_.Language = 0;
  // The third expected file is AL_4oclock, so prompt 15 played by the thread takes its hour from
  // chime_hour.
  RunState_start.chime_hour = 4;
  Request_Voice_Out(27);
  Request_Voice_Out(29);
  Request_Voice_Out(15);
  testing::internal::CaptureStdout();
  Start_RunTh_Flag = 1;
  std::thread a2(Thread_Loop_A2, nullptr);
  // Polls up to 300 times 10 ms, about three seconds, and stops as soon as three fake aplay runs
  // are journalled.
  for (int i = 0; i < 300 && testsupport::fake_journal(tree()).size() < 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The join below relies on Thread_Loop_A2 returning once Start_RunTh_Flag is back to 0.
  Start_RunTh_Flag = 0;
  a2.join();
  const std::string log = testing::internal::GetCapturedStdout();
  const auto played = testsupport::fake_journal(tree());
  ASSERT_EQ(played.size(), 3u);
  EXPECT_NE(played[0].find("ring.wav"), std::string::npos);
  EXPECT_NE(played[1].find("AL_mute.wav"), std::string::npos);
  EXPECT_NE(played[2].find("AL_4oclock.wav"), std::string::npos);
  // Each prompt ends before the next starts.
  size_t pos = 0;
  for (int i = 0; i < 3; i++) {
    pos = log.find("[v3_voice] Start", pos);
    ASSERT_NE(pos, std::string::npos);
    const size_t stop = log.find("[v3_voice] Stop", pos);
    ASSERT_NE(stop, std::string::npos);
    // Each Start must be followed by its Stop before the next Start. The last prompt has no next
    // Start, hence i == 2 passes.
    EXPECT_TRUE(i == 2 || log.find("[v3_voice] Start", pos + 1) > stop);
    pos = stop;
  }
}

// A message handler replaces the record under Tick_Words_Lock while the
// voice thread takes a prompt: the prompt plays in the language the handler
// left, never from a record read half-way.
TEST_F(VoiceTest, VoiceThreadTakesTheLanguageBetweenHandlers) {
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    v3Cfg_Run_.Language = 0;
  }
  Request_Voice_Out(1);
  runner::clear_journal();
  std::thread a2;
  {
    std::lock_guard<std::mutex> handler(Tick_Words_Lock);
    a2 = std::thread([] { Thread_A2_Voice_Step(); });
    // The 50 ms sleep lets the step start while Tick_Words_Lock is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    _CONFIG_DATA rec;
    {
      std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
      rec = v3Cfg_Run_;
    }
    rec.Language = 2;  // no JAP file in the tree: the English one plays
    _CONFIG_CHECK_REBOOT chk{};
    Change_Config_from_Server(&rec, &chk);
  }
  a2.join();
  std::vector<std::string> played;
  for (const std::string& line : runner::journal())
    if (line.find("/usr/bin/aplay") == 0) played.push_back(line);
  // ENG rather than the shared AL_rec.wav that language 0 plays shows that the step read the
  // language only after this handler finished.
  EXPECT_EQ(played, (std::vector<std::string>{"/usr/bin/aplay /system/share/Audio/ENG/AL_rec_E.wav"}));
}

}  // namespace
