// The external serial link on a PTY at "/dev/ttyS0" and the second
// monitor's power-cycling test.
#include <thread>

#include "gps_fixture.h"
#include "pty_port.h"
#include "uart0_link.h"

namespace {

// SetUp runs the GPS fixture's setup before the uart0 reset, then turns transmission on and the
// power setting off. TearDown clears the run flag and closes any open receive descriptor before
// the base teardown runs.
class Uart0Test : public GpsModuleTest {
 protected:
  void SetUp() override {
    GpsModuleTest::SetUp();
    Init_Value_Uart0();
    Cfg_T10_NextSt_.u0_tx_enable = 1;
    Cfg_T10_NextSt_.u0_power_state = 0;
  }
  void TearDown() override {
    U0_Run_Flag = 0;
    // The descriptor is closed only when one is open, then set to -1 so that a later test never
    // closes a number that has since been reused.
    if (U0_Rx_Fd > 0) ::close(U0_Rx_Fd);
    U0_Rx_Fd = -1;
    GpsModuleTest::TearDown();
  }
  // Puts the bytes straight into the receive queue without a port, so the parsers can be tested
  // without a PTY.
  static void Put(const std::string& s) {
    Uart0_RxQ_Put(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  }
};

// Each case resets uart0 and queues one input. The parser must return the framed line's length and
// echo that line after the [v3_uart0] prefix. The two bytes before '$' are skipped, so the second
// case gives 10. A $GL line is not framed. The 209-byte line (7 + 200 + 2) is cut to its first 127
// bytes.
TEST_F(Uart0Test, TextLinesAreFramedOnlyForGnAndGp) {
  struct Case {
    std::string input;
    int length;  // 0: nothing framed
    std::string line;
  };
  const std::string long_line = "$GPRMC," + std::string(200, '1') + "\r\n";
  const Case cases[] = {
      {"$GNRMC,1,A\r\n", 12, "$GNRMC,1,A\r\n"},
      {"xx$GPGGA,2\r\n", 10, "$GPGGA,2\r\n"},
      {"$GLRMC,1,A\r\n", 0, ""},
      {long_line, 127, long_line.substr(0, 127)},
  };
  for (const Case& c : cases) {
    // The first 12 bytes are enough to tell the cases apart without printing the whole long line.
    SCOPED_TRACE(c.input.substr(0, 12));
    Init_Value_Uart0();
    Put(c.input);
    testing::internal::CaptureStdout();
    const int got = Uart0_Parser__Type1_Gps();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.length);
    if (c.length > 0) {
      EXPECT_NE(out.find("[v3_uart0] " + c.line), std::string::npos) << out;
    }
  }
}

// The YY marker follows 300 junk bytes, so the hunt must search past them. The 9-byte packet
// prints its third and fourth bytes in hex. A packet split over two puts returns 0 until its last
// 5 bytes arrive, and then the line count reaches 2.
TEST_F(Uart0Test, YyPacketsAndALongHunt) {
  Put(std::string(300, 'z') + "YY\x12\x34\x05\x06\x07\x08\x09");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Uart0_Parser__Type2_Ext(), 9);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3_uart0] L=12_34\r\n"), std::string::npos);
  Put("YY\x01\x02");
  EXPECT_EQ(Uart0_Parser__Type2_Ext(), 0) << "incomplete";
  Put("\x03\x04\x05\x06\x07");
  EXPECT_EQ(Uart0_Parser__Type2_Ext(), 9);
  EXPECT_EQ(U0_Line_Cnt, 2);
}

// The real receive loop runs on a thread against the PTY while the GPS parser is polled for up to
// about 2 s in 1 ms sleeps. The transmit packets are then checked as text read back from the port.
TEST_F(Uart0Test, ReceivesAndSendsThroughThePort) {
  testsupport::PtyPort port(tree(), "/dev/ttyS0");
  ASSERT_TRUE(port.ok());
  testing::internal::CaptureStdout();
  ASSERT_GT(Uart0_Port_Open(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[v3_uart0] uart0 port open /dev/ttyS0 yes\r"),
            std::string::npos);
  U0_Run_Flag = 1;
  std::thread rx([] { Uart0_Rx_While_Loop(U0_Rx_Fd); });
  ASSERT_TRUE(port.send("$GNRMC,083559.00,A\r\n"));
  int got = 0;
  for (int i = 0; i < 2000 && got == 0; i++) {
    got = Uart0_Parser__Type1_Gps();
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag is cleared before join so the loop can end and join can return.
  U0_Run_Flag = 0;
  rx.join();
  // 20 is the full length of the sent line, including CR LF.
  EXPECT_EQ(got, 20);

  U0_Run_Flag = 1;
  // Three waiting calls, then the start text, then the running count.
  for (int i = 0; i < 3; i++) EXPECT_EQ(Uart0_Tx_Packet_Type0(), 0);
  Uart0_Tx_Packet_Type0();
  std::string text = port.receive(200, 200);
  EXPECT_EQ(text.substr(0, 2), "\r\n");
  EXPECT_NE(text.find(" 3 uart0 packet start \r\n"), std::string::npos) << text;
  Uart0_Tx_Packet_Type0();
  text = port.receive(200, 200);
  EXPECT_NE(text.find(" 4 uart0 packet run\r\n"), std::string::npos) << text;

  Gps_PsData g;
  memset(&g, 0, sizeof g);
  g.utcDate = 70324;
  g.utcTime = 83559;
  g.vcarMv = 12600;
  g.vcapMv = 5000;
  g.status = 'A';
  g.speedKmh = 36.5f;
  g.mileage = 1234;
  g.accelX = -12;
  // Type1 sends only on every fifth call. The text pads the date and time to six digits, speed to
  // 036.500 and mileage to nine digits, and shows accelX -12 as -012 and the zero axes as +000.
  for (int i = 0; i < 4; i++) EXPECT_EQ(Uart0_Tx_Packet_Type1(&g), 0) << "every fifth call";
  EXPECT_GT(Uart0_Tx_Packet_Type1(&g), 0);
  text = port.receive(300, 200);
  EXPECT_NE(text.find(" 070324_083559__Vcar=12600mV_Vspc=5000mV__[A]_036.500Km/h_000001234m_"), std::string::npos)
      << text;
  EXPECT_NE(text.find("__x=-012_y=+000_z=+000_t=+000\r\n"), std::string::npos) << text;

  // The two Type2 sends are 1.25 s of fake time apart, and only the second line's ending is
  // checked.
  clk::fake_advance_us(1250000);
  Uart0_Tx_Packet_Type2();
  port.receive(100, 100);
  clk::fake_advance_us(1250000);
  Uart0_Tx_Packet_Type2();
  text = port.receive(100, 200);
  EXPECT_EQ(text.substr(text.size() - 6), " 250\r\n") << text;

  Cfg_T10_NextSt_.u0_tx_enable = 0;
  EXPECT_EQ(Uart0_Tx_Packet_Type0(), 0);
}

// The GPIO follows the power setting only while U0_Run_Flag is set. With the flag clear, a setting
// of 1 leaves it at 0.
TEST_F(Uart0Test, SecondMonitorFollowsThePowerSetting) {
  const std::string gpio = "/sys/class/gpio/gpio147/value";
  U0_Run_Flag = 1;
  tree().set(gpio, "0");
  Cfg_T10_NextSt_.u0_power_state = 1;
  Uart0_Power_On_Off();
  EXPECT_EQ(tree().read(gpio), "1");
  Cfg_T10_NextSt_.u0_power_state = 0;
  Uart0_Power_On_Off();
  EXPECT_EQ(tree().read(gpio), "0");
  U0_Run_Flag = 0;
  Cfg_T10_NextSt_.u0_power_state = 1;
  Uart0_Power_On_Off();
  EXPECT_EQ(tree().read(gpio), "0") << "only while the link runs";
}

TEST_F(Uart0Test, PowerCyclingTestFromTheCardFile) {
  const std::string gpio = "/sys/class/gpio/gpio147/value";
  struct Case {
    std::string file;
    bool runs;
  };
  // A zero off value or a missing onn value starts nothing. Only the file with both values,
  // CRLF-ended, starts the test.
  const Case cases[] = {{"onn=5\noff=0\n", false}, {"off=30\n", false}, {"onn=5\r\noff=30\r\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Init_Value_Gps();
    runner::clear_journal();
    tree().set(gpio, "0");
    tree().write("/mnt/extsd/uart_save.txt", c.file);
    Check_SD_Card_Test__Log_Data_Save_Function();
    if (!c.runs) {
      // When the test is not started, the save flag stays 0 and no command is run.
      EXPECT_EQ(Uart_Save_Flag, 0);
      EXPECT_TRUE(runner::journal().empty());
      continue;
    }
    EXPECT_EQ(runner::journal(), std::vector<std::string>{"killall acc_on_off.sh"});
    EXPECT_EQ(tree().read(gpio), "1");
    std::vector<std::pair<int, std::string>> switches;
    std::string last = "1";
    // Each call is one step of the test's clock. Each change of the GPIO value is recorded with
    // the number of the call that made it.
    for (int s = 1; s <= 90; s++) {
      Uart_Save_Test__Acc_On_Off_Process();
      const std::string now = tree().read(gpio);
      if (now != last) switches.emplace_back(s, now);
      last = now;
    }
    // 5 becomes 10: 11 s on, 31 s off.
    EXPECT_EQ(switches, (std::vector<std::pair<int, std::string>>{{11, "0"}, {42, "1"}, {53, "0"}, {84, "1"}}));
  }
}

TEST_F(Uart0Test, NoCardFileStartsNothing) {
  // With no card file on the tree, the check returns 0 and leaves the flag clear.
  EXPECT_EQ(Check_SD_Card_Test__Log_Data_Save_Function(), 0);
  EXPECT_EQ(Uart_Save_Flag, 0);
}

}  // namespace
