// The field dispatch: which id reaches which command, with which request,
// what the server's own commands 1000-1033 send and get back, and the log
// lines of the wrappers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "sys_fields.h"
#include "sysmsg_fixture.h"

namespace {

// The id scans below stop at this value, so listed ids above it would go unchecked.
constexpr unsigned kHighestId = 70000;

// Every id up to kHighestId is mapped, and the test fails if two ids reach the same command. The
// six block counts add up to the total: 30+216+36+347+97+33 = 759.
TEST(SysFields, EveryListedIdReachesOneCommandAndTheBlocksHaveTheirCounts) {
  std::map<int, unsigned> by_command;
  struct Block {
    unsigned lo, hi;
    int count;
  } blocks[] = {{0, 29, 30}, {4096, 4312, 216}, {8192, 8232, 36}, {8233, 8579, 347}, {8580, 8677, 97}, {12288, 12320, 33}};
  int listed = 0;
  for (unsigned id = 0; id <= kHighestId; ++id) {
    int cmd = SysFieldCommand(id);
    if (cmd < 0) continue;
    ++listed;
    EXPECT_TRUE(by_command.emplace(cmd, id).second) << "command " << cmd << " reached twice";
  }
  EXPECT_EQ(listed, 759);
  EXPECT_EQ(SysFieldCount(), 759);
  for (const Block& b : blocks) {
    int n = 0;
    // The comparison's bool adds 1 for each listed id.
    for (unsigned id = b.lo; id <= b.hi; ++id) n += SysFieldCommand(id) >= 0;
    EXPECT_EQ(n, b.count) << "block from " << b.lo;
  }
  std::set<int> unreachable;
  for (int cmd = 0; cmd <= 730; ++cmd)
    if (!by_command.count(cmd)) unreachable.insert(cmd);
  for (int cmd = 1000; cmd <= 1033; ++cmd)
    if (!by_command.count(cmd)) unreachable.insert(cmd);
  // Of the commands 0-730 and 1000-1033, exactly these six are reached by no id. 254 and 260 are
  // sent by SendSysQuitCmd and SysDoBootProc instead.
  EXPECT_EQ(unreachable, (std::set<int>{254, 260, 263, 633, 660, 1002}));
  // The check closes the count: 759 reached commands plus 6 unreachable ones make 731 + 34 = 765.
  EXPECT_EQ(by_command.size() + unreachable.size(), 731u + 34u);
}

// The mapping is not monotonic. 29 reaches 259, neighbours such as 8631 and 8632 map in reverse
// order (685, 684), and 12290 skips 1002 to reach 1003.
TEST(SysFields, SampledIdsReachTheirCommands) {
  const std::pair<unsigned, int> cases[] = {
      {0, 0},       {1, 1},       {4096, 2},    {8229, 53},   {29, 259},    {4174, 107},  {8203, 246},
      {4304, 238},  {4305, 237},  {4151, 84},   {8193, 248},  {8194, 249},  {8232, 274},  {8233, 285},
      {8579, 631},  {8520, 572},  {8330, 382},  {8323, 375},  {8580, 632},  {8581, 634},  {8586, 639},
      {8589, 642},  {8590, 643},  {8606, 659},  {8608, 661},  {8631, 685},  {8632, 684},  {8638, 692},
      {8639, 691},  {8646, 700},  {8647, 699},  {8677, 730},  {12288, 1000}, {12289, 1001}, {12290, 1003},
      {12320, 1033}, {30, -1},    {4097, -1},   {8197, -1},   {8198, -1},   {8208, -1},   {8212, -1},
      {8219, -1},   {8607, -1},   {8678, -1},   {4313, -1},   {12287, -1},  {12321, -1},  {4095, -1},
  };
  for (const auto& [id, cmd] : cases) EXPECT_EQ(SysFieldCommand(id), cmd) << "field id " << id;
}

// A null buffer or a zero count returns -1 with nothing printed, even for the unlisted 4097. These
// checks therefore come before the id lookup, which would otherwise print.
TEST(SysFields, NullBufferOrZeroCountIsRefusedSilently) {
  char buf[4] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ControlSystemData(12292, nullptr, 4), -1);
  EXPECT_EQ(ControlSystemData(12292, buf, 0), -1);
  EXPECT_EQ(ControlSystemData(4097, buf, 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Each refusal prints the id on stdout, with the text spelled exactly as the code prints it.
TEST(SysFields, UnlistedIdsAreReportedAndRefused) {
  char buf[4] = {};
  for (unsigned id : {4097u, 8607u, 12321u, 30u}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ControlSystemData(id, buf, 4), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unknown filed id=" + std::to_string(id) + "\n");
  }
}

// ---- against the fake controller

struct ServerCommandCase {
  unsigned id;
  int count;
  int cmd;
  int32_t length;  // request
  int32_t offset;
  const char* arg_in;  // "slot", "data" or "none"
  // The value ControlSystemData must return for the id.
  int result;
};

// 12288 sends its single byte through the slot and returns 1. 12289, 12290 and 12296 are gets that
// send no bytes, while 12300-12304 return 4 rather than 0.
const ServerCommandCase kServerCommands[] = {
    {12288, 1, 1000, 1, 73728, "slot", 1},    {12289, 76, 1001, 76, 0, "none", 0},
    {12290, 500, 1003, 500, 0, "none", 0},    {12291, 500, 1004, 500, 73728, "data", 0},
    {12292, 4, 1005, 4, 73728, "data", 0},    {12293, 4, 1006, 4, 73728, "data", 0},
    {12294, 4, 1007, 4, 73728, "data", 0},    {12295, 14, 1008, 14, 73728, "data", 0},
    {12296, 36, 1009, 36, 0, "none", 0},      {12297, 36, 1010, 36, 73728, "data", 0},
    {12298, 4, 1011, 4, 73728, "data", 0},    {12299, 4, 1012, 4, 73728, "data", 0},
    {12300, 4, 1013, 4, 73728, "data", 4},    {12301, 4, 1014, 4, 73728, "data", 4},
    {12302, 4, 1015, 4, 73728, "data", 4},    {12303, 4, 1016, 4, 73728, "data", 4},
    {12304, 4, 1017, 4, 73728, "data", 4},
};

TEST_F(SysMsgTest, TheServersCommandsSendTheirRequestsAndTakeTheirAnswers) {
  std::vector<ServerCommandCase> cases(std::begin(kServerCommands), std::end(kServerCommands));
  // Ids 12305-12320 map to id minus 11287: 12305 reaches 1018 and 12320 reaches 1033. These 16 ids
  // join the 17 listed rows to make 33.
  for (unsigned id = 12305; id <= 12320; ++id) cases.push_back({id, 4, static_cast<int>(id) - 11287, 4, 73728, "data", 0});
  ASSERT_EQ(cases.size(), 33u);
  for (const ServerCommandCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field id " << c.id);
    fake().clear_journal();
    std::string buf(static_cast<size_t>(c.count), '\0');
    // A repeating a-z pattern makes any shifted or truncated copy visible.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>('a' + i % 26);
    const std::string sent = buf;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ControlSystemData(c.id, buf.data(), c.count), c.result);
    // The wrappers' log output is captured only to keep it out of the test output.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fake().journal().size(), 1u);
    sysfake::JournalEntry e = last();
    EXPECT_EQ(e.cmd, c.cmd);
    EXPECT_EQ(e.src, 8);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(e.offset, c.offset);
    std::string arg = c.arg_in;
    if (arg == "data") {
      EXPECT_EQ(e.data, sent);
    } else {
      // When the bytes do not travel in the data, the data must be zeros of the request's length.
      EXPECT_EQ(e.data, zeros(static_cast<size_t>(e.length)));
    }
    if (arg == "slot") {
      EXPECT_EQ(e.slot, sent);
    }
  }
}

TEST_F(SysMsgTest, TheServersCommandsBringBackTheControllersRecords) {
  SYS_INIT_DATA init{};
  ASSERT_EQ(ControlSystemData(12289, reinterpret_cast<char*>(&init), 76), 0);
  EXPECT_EQ(init.system_sd, 1);
  EXPECT_EQ(init.model_id, 62);  // model 3
  EXPECT_EQ(init.voice_guidance, 1);
  EXPECT_STREQ(init.system_rootfs, "ZQ 1_8_9");

  _CONFIG_DATA cfg{};
  ASSERT_EQ(ControlSystemData(12290, reinterpret_cast<char*>(&cfg), 500), 0);
  _CONFIG_DATA expect = fake().config();
  EXPECT_EQ(memcmp(&cfg, &expect, 500), 0);

  int32_t v = 0;
  // With acc off, 12292 answers 0, while the four ids that follow still answer 1.
  fake().set_acc(false);
  ASSERT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&v), 4), 0);
  EXPECT_EQ(v, 0);
  for (unsigned id : {12298u, 12299u, 12305u, 12318u}) {
    v = 0;
    ASSERT_EQ(ControlSystemData(id, reinterpret_cast<char*>(&v), 4), 0);
    EXPECT_EQ(v, 1) << id;
  }
}

TEST_F(SysMsgTest, RefusalsOfTheControllerShowAsEachFormSays) {
  // The controller checks the lengths of its block; result-0 forms hide it.
  const struct {
    unsigned id;
    int count;
    int result;
  } cases[] = {{12289, 80, -1}, {12290, 499, -1}, {12291, 400, -1}, {12292, 8, -1}, {12293, 2, 0},
               {12294, 4, 0},   {12296, 30, -1},  {12297, 35, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string buf(static_cast<size_t>(c.count), 'k');
    testing::internal::CaptureStdout();
    EXPECT_EQ(ControlSystemData(c.id, buf.data(), c.count), c.result);
    testing::internal::GetCapturedStdout();
    // After a refusal, the caller's buffer must keep its 'k' bytes.
    EXPECT_EQ(buf, std::string(static_cast<size_t>(c.count), 'k'));
    // The journal shows that the fake replied with length -1 for this id.
    EXPECT_EQ(last().reply_length, -1);
  }
}

// Most device ids send four bytes at the slot offset. 8590, 8604 and 8609 send length 4 at offset
// 0, while 8632 and id 0 send length 0 at offset 0.
TEST_F(SysMsgTest, SampledIdsSendTheirCommandWithTheirRequest) {
  const struct {
    unsigned id;
    int cmd;
    int32_t length;
    int32_t offset;
  } cases[] = {
      {0, 0, 0, 0},          {4096, 2, 4, 73728},   {4174, 107, 4, 73728}, {8203, 246, 4, 73728},
      {8520, 572, 4, 73728}, {8330, 382, 4, 73728}, {8586, 639, 4, 73728}, {8589, 642, 4, 73728},
      {8590, 643, 4, 0},     {8631, 685, 4, 73728}, {8632, 684, 0, 0},     {8642, 695, 4, 73728},
      {8637, 690, 4, 73728}, {8654, 707, 4, 73728}, {8604, 657, 4, 0},     {8609, 662, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake().clear_journal();
    answer(c.cmd, 4, "ZZZZ");
    char buf[4] = {'a', 'b', 'c', 'd'};
    testing::internal::CaptureStdout();
    ControlSystemData(c.id, buf, 4);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fake().journal().size(), 1u);
    EXPECT_EQ(last().cmd, c.cmd);
    EXPECT_EQ(last().length, c.length);
    EXPECT_EQ(last().offset, c.offset);
  }
}

// The exact stdout differs by wrapper. Some print both Start and End, some only Start (8675, 8676,
// 12288, 12289), and some nothing. 8620 also prints its first count bytes, abc out of abcdef.
TEST_F(SysMsgTest, DeviceBlockWrappersFrameTheirExchangeInLogLines) {
  const struct {
    unsigned id;
    int cmd;
    const char* buf;
    int count;
    const char* out;
  } cases[] = {
      {8586, 639, "abcd", 4, "==== SYS_INF ==== PlayVideo] Start \n==== SYS_INF ==== PlayVideo] End\n"},
      {8580, 632, "abcd", 4, "==== SYS_INF ==== RegClient] Start\n==== SYS_INF ==== RegClient] End\n"},
      {8620, 673, "abcdef", 3,
       "==== SYS_INF ==== VideoPlayOpen] Start \nVideoPlayOpen [abc] \n==== SYS_INF ==== VideoPlayOpen] End\n"},
      {8672, 725, "abcd", 4,
       "==== SYS_INF ==== Check_KS_DetectDeletionFile] Start !!\n==== SYS_INF ==== Check_KS_DetectDeletionFile] End\n"},
      {8675, 728, "abcd", 4, "==== SYS_INF ==== SetZvWriteTP2825] Start \n"},
      {8676, 729, "abcd", 4, "==== SYS_INF ==== ReqADAS_GSensor_CAL] Start \n"},
      {8669, 722, "abcd", 4, ""},
      {8656, 709, "abcd", 4, ""},
      {8599, 652, "abcd", 4, "==== SYS_INF ==== SetAudioOption] Start \n==== SYS_INF ==== SetAudioOption] End\n"},
      {8233, 285, "abcd", 4, ""},
      {4096, 2, "abcd", 4, ""},
      {12288, 1000, "a", 1, "==== SYS_INF ==== RegMevserverClient] Start\n"},
      {12289, 1001, "", 76, "==== SYS_INF ==== MevserverGetSystemInitial] Start \n"},
      {12290, 1003, "", 500, "[GetMevserverGetConfig] len[500]\n"},
      {12292, 1005, "abcd", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Each device command is answered with length -1, while the server's own commands keep the
    // fake's default answers.
    if (c.cmd < 1000) answer(c.cmd, -1, "");
    std::string buf(static_cast<size_t>(c.count), '\0');
    // At most count bytes are copied. Empty inputs leave the buffer zeroed, and for 8620 only abc
    // lands.
    memcpy(buf.data(), c.buf, std::min(strlen(c.buf), buf.size()));
    testing::internal::CaptureStdout();
    ControlSystemData(c.id, buf.data(), c.count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
}

// 8600 lies outside SetAudioOption's table and 8589 outside GetVideoOption's, even though 8589 is
// a listed field id. Each wrapper still prints its Start line, but nothing reaches the queue.
TEST_F(SysMsgTest, OptionWrappersRefuseIdsOutsideTheirTableWithoutSending) {
  char buf[4] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetAudioOption(8600, buf, 4), -1);
  EXPECT_EQ(GetVideoOption(8589, buf, 4), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "==== SYS_INF ==== SetAudioOption] Start \n==== SYS_INF ==== GetVideoOption] Start \n");
  EXPECT_TRUE(fake().journal().empty());
}

}  // namespace
