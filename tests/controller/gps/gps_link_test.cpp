// The receive loop on a PTY linked at the tree's "/dev/ttyS2", with the
// test playing the receiver on the master side.
#include <fstream>
#include <sstream>
#include <thread>

#include "gps_fixture.h"
#include "pty_port.h"

namespace {

// Serves /dev/ttyS2 from a PTY. The receive loop runs on its own thread and only fills the ring,
// and the test thread parses the ring afterwards.
class GpsLinkTest : public GpsModuleTest {
 protected:
  void SetUp() override {
    GpsModuleTest::SetUp();
    port_ = std::make_unique<testsupport::PtyPort>(tree(), "/dev/ttyS2");
    ASSERT_TRUE(port_->ok());
  }
  void TearDown() override {
    StopLoop();
    port_.reset();
    GpsModuleTest::TearDown();
  }

  void StartLoop() {
    // Level 1 opens the port at 9600, as the log line below shows.
    Gps_Rx_Fd = Uart2_Port_Open(1);
    ASSERT_GT(Gps_Rx_Fd.load(), 0);
    Gps_Run_Flag = 1;
    // The thread only moves bytes into the ring. Parsing happens on the test thread through Drain
    // once the loop has stopped.
    rx_ = std::thread([] { Gps_Rx_While_Loop(Gps_Rx_Fd); });
  }
  void StopLoop() {
    // Clearing the run flag ends the loop. The join comes before the close, so the descriptor is
    // closed only after the thread has stopped using it.
    Gps_Run_Flag = 0;
    if (rx_.joinable()) rx_.join();
    if (Gps_Rx_Fd > 0) ::close(Gps_Rx_Fd);
    Gps_Rx_Fd = -1;
  }
  // Waits (bounded) until the ring has taken `n` bytes in all.
  static bool WaitTaken(int n) {
    for (int i = 0; i < 2000; i++) {
      // The bytes held are the distance from Out to In modulo the ring size. Each byte taken is
      // either still held or counted in FullCnt when it is pushed out.
      const int held = (Gps_RxQ_In.load() - Gps_RxQ_Out.load() + kGpsRxQSize) % kGpsRxQSize;
      if (held + Gps_RxQ_FullCnt.load() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::unique_ptr<testsupport::PtyPort> port_;
  std::thread rx_;
};

// Reads the whole file in binary. A file that cannot be opened gives an empty string, which the
// assertion at the start of the test catches.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(GpsLinkTest, ReplayedDriveIsReceivedAndParsed) {
  testing::internal::CaptureStdout();
  StartLoop();
  const std::string track = ReadFile(std::string(GPS_TEST_DATA) + "/drive_fix.nmea");
  ASSERT_FALSE(track.empty());
  ASSERT_TRUE(port_->send(track));
  ASSERT_TRUE(WaitTaken(static_cast<int>(track.size())));
  StopLoop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3sps] gps port open B9600 /dev/ttyS2 yes fd="), std::string::npos);
  EXPECT_NE(out.find("exit gps_rx.\r"), std::string::npos);
  EXPECT_EQ(tree().read("/sys/class/gpio/gpio152/value"), "1") << "the loop powers the receiver";
  // A half_sec of 2 means one second has been counted, so the drain integrates distance.
  GpsTimer.half_sec = 2;
  Drain();
  const Gps_PsData p = Published();
  EXPECT_EQ(+p.rmcCount, 2);
  EXPECT_EQ(+p.status, 'A');
  EXPECT_EQ(+p.utcTime, 83600);
  EXPECT_EQ(+p.gpsUsed, 6);
  EXPECT_EQ(+p.glnUsed, 3);
  EXPECT_EQ(+p.gpsInView, 7);
  EXPECT_EQ(+p.glnInView, 3);
  EXPECT_EQ(+p.gpsSnr[0], 44);
  EXPECT_EQ(+p.ggaSatGn, 9);
  EXPECT_EQ(+p.mileage, 5) << "(0 + 36) km/h over one second";
  ASSERT_EQ(tree().rtc.times.size(), 1u) << "clock set from the second fix";
  EXPECT_EQ(tree().rtc.times[0].hour, 8);
  EXPECT_EQ(tree().rtc.times[0].min, 36);
}

TEST_F(GpsLinkTest, PacketsToTheReceiverAreByteExact) {
  StartLoop();
  Gps_Send_Config_Packets();
  EXPECT_EQ(port_->receive(32), Bytes(SEND_CFG_PVT, 11) + Bytes(SEND_CFG_SAVE, 21));
  UDR_Send_ResetCold();
  EXPECT_EQ(port_->receive(12), Bytes(SEND_MSG_RST, 12));
  Gps_Tx_Packet_Data(Gps_Rx_Fd, 8, SEND_MON_VER);
  EXPECT_EQ(port_->receive(8), Bytes(SEND_MON_VER, 8));
}

TEST_F(GpsLinkTest, FullRingDropsTheOldestBytesAndCountsThem) {
  StartLoop();
  std::string burst;
  for (int i = 0; i < 3000; i++) burst += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(port_->send(burst));
  ASSERT_TRUE(WaitTaken(3000));
  StopLoop();
  // 1023 bytes fit; every later byte pushed the oldest out.
  EXPECT_EQ(Gps_RxQ_FullCnt.load(), 3000 - 1023);
  // The parser consumes all 1023 held bytes in one call.
  EXPECT_EQ(Gps_Parser_While_Loop(), 1023);
  // The newest byte, at In - 1, is the last byte sent, so only the oldest bytes were lost.
  EXPECT_EQ(Gps_RxQ_Buff[(Gps_RxQ_In.load() + kGpsRxQSize - 1) % kGpsRxQSize], burst.back());
}

TEST_F(GpsLinkTest, DebugLevel11OpensAt115200) {
  testing::internal::CaptureStdout();
  const int fd = Uart2_Port_Open(11);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GT(fd, 0);
  EXPECT_NE(out.find("[v3sps] gps port open B115200 /dev/ttyS2 yes fd="), std::string::npos);
  ::close(fd);
}

TEST_F(GpsLinkTest, MissingPortIsReturnedAsIs) {
  // Dropping the PTY removes the link, and the failed open result comes back unchanged.
  port_.reset();
  EXPECT_LE(Uart2_Port_Open(1), 0);
}

}  // namespace
