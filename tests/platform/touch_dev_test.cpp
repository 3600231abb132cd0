// The touch source: the tree's FIFO standing in for the panel, and the
// queue fake.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "device_tree.h"
#include "touch_dev.h"

namespace {

class TouchFifo : public testsupport::DeviceTreeTest {};

// Each read takes one line: a line of three numbers gives 1 and fills the sample, a malformed line
// gives 0, and the next read goes on to the line after it.
TEST_F(TouchFifo, ReadsOneSampleALineAndSkipsMalformedLines) {
  board::TouchDevice& dev = board::touch();
  ASSERT_TRUE(dev.open());
  // The device is opened before the writer because a blocking write-only open of a FIFO waits
  // until a reader has it open.
  const int w = ::open(tree()->path("/run/touch-events").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const std::string lines = "240 160 512\nnonsense\n10 300 201\n";
  ASSERT_EQ(::write(w, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(w);
  board::TouchSample s{};
  ASSERT_EQ(dev.read(&s), 1);
  EXPECT_EQ(s.x, 240);
  EXPECT_EQ(s.y, 160);
  EXPECT_EQ(s.pressure, 512u);
  EXPECT_EQ(dev.read(&s), 0);
  ASSERT_EQ(dev.read(&s), 1);
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.y, 300);
  EXPECT_EQ(s.pressure, 201u);
  dev.close();
}

// x is bounded to 0..480, y to 0..320 and pressure to 0..UINT_MAX, even past the int range: "481
// 321 99999999999" gives 480, 320, UINT_MAX and "-1 -1 -5" gives 0, 0, 0.
TEST_F(TouchFifo, NumbersOutsideThePanelAreBoundedToItsEdges) {
  struct Case {
    const char* line;
    int x, y;
    unsigned pressure;
  };
  const Case cases[] = {
      {"2147483647 0 300", 480, 0, 300},
      {"-2147483648 0 300", 0, 0, 300},
      {"99999999999999999999 -99999999999999999999 300", 480, 0, 300},
      {"481 321 99999999999", 480, 320, UINT_MAX},
      {"-1 -1 -5", 0, 0, 0},
      {"480 320 201", 480, 320, 201},
  };
  board::TouchDevice& dev = board::touch();
  ASSERT_TRUE(dev.open());
  const int w = ::open(tree()->path("/run/touch-events").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  for (const Case& c : cases) {
    const std::string line = std::string(c.line) + "\n";
    ASSERT_EQ(::write(w, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    board::TouchSample s{};
    ASSERT_EQ(dev.read(&s), 1) << c.line;
    EXPECT_EQ(s.x, c.x) << c.line;
    EXPECT_EQ(s.y, c.y) << c.line;
    EXPECT_EQ(s.pressure, c.pressure) << c.line;
  }
  ::close(w);
  dev.close();
}

TEST(FakeTouchSource, CloseUnblocksAWaitingReader) {
  board::FakeTouch fake;
  ASSERT_TRUE(fake.open());
  fake.push({1, 2, 300});
  board::TouchSample s{};
  ASSERT_EQ(fake.read(&s), 1);
  EXPECT_EQ(s.x, 1);
  int result = 99;
  // The reader may run before or after close(); the case expects -1 either way.
  std::thread reader([&] { result = fake.read(&s); });
  fake.close();
  reader.join();
  EXPECT_EQ(result, -1);
}

}  // namespace
