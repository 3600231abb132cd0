// gps_daemon run in process on a board tree with the fake clock: the test
// acts at points of the monotonic clock from the main loop's sleeps (the
// other threads sleep for real, so only the main loop moves the clock), and
// plays the receiver on the PTY at "/dev/ttyS2".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "clock.h"
#include "config_defaults.h"
#include "config_record.h"
#include "controller_globals.h"
#include "gps_daemon.h"
#include "gps_module.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "order_cells.h"
#include "pty_port.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

constexpr double kStart = 1000.0;  // monotonic seconds at the program's start
constexpr const char* kDriveLog = "/mnt/extsd/DrvInfo/tavor_000.drv";

double mono() {
  struct timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Gps_PsData published() {
  Gps_PsData p;
  memset(&p, 0, sizeof p);
  Read__shm_packet_gps(&p, kGpsPacketSize);
  return p;
}

class GpsDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<testsupport::BoardTree>(3);
    clk::fake({1709798709, 0}, {static_cast<time_t>(kStart), 0});
    testsupport::ipc_purge();
    attach();
    tree_->write("/mnt/extsd/.keep", "");
    configure(3, 1);
    runner::clear_journal();
  }
  void TearDown() override {
    clk::on_sleep(nullptr);
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    clk::real();
    tree_.reset();
  }

  static void attach() {
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
  }
  // pkt_cfg as the controller publishes it: the model's factory record with
  // the drive-log setting, the model in the version run values.
  static void configure(int model, int save_duration) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    Init_Cfg_Run_Tables_All();
    _CONFIG_DATA r;
    Load_Factory_Reset_Config__V3_Model(&r);
    r.SaveDuration = save_duration;
    Coversion_Config_Bin_to_Run_Table_Value(&r);
    Cfg_T07_VerSet_.model_number = model;
    Write_shm_packet_cfg(&r, kCfgRecordSize);
    Cfg_Model_Number = 0;
  }

  // Runs the program to its end; `step` is called after every sleep of its
  // main thread with the monotonic time. Returns its console output.
  std::string run(std::vector<std::string> args, const std::function<void(double)>& step) {
    args.insert(args.begin(), "/system/bin/gps_daemon");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::atomic<std::thread::id> main_id{};
    clk::on_sleep([&](uint64_t us) {
      if (std::this_thread::get_id() != main_id.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
      }
      const double t = mono();
      step(t);
      if (t > kStart + 300) Wchar_shm_s_to_g('1');  // a run that missed its end
    });
    testing::internal::CaptureStdout();
    int rc = -1;
    std::thread program([&] {
      main_id = std::this_thread::get_id();
      rc = Gps_Daemon_Main(static_cast<int>(args.size()), argv.data());
    });
    program.join();
    clk::on_sleep(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    attach();  // the program let go of the areas at its end
    return out;
  }

  long file_size(const std::string& device_path) {
    struct stat st;
    return ::stat(tree_->path(device_path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }

  std::unique_ptr<testsupport::BoardTree> tree_;
};

TEST_F(GpsDaemonTest, DriveLogTakesSixRecordsAMinuteAndPowerOffSavesTheRest) {
  configure(3, 4);  // 6 records buffered, one every 10 s
  testsupport::PtyPort port(*tree_, "/dev/ttyS2");
  ASSERT_TRUE(port.ok());
  tree_->write("/data/runs/mileage.txt", "12345\n");
  long at_55 = -2, at_65 = -2;
  bool ordered = false;
  run({"3", "0", "1"}, [&](double t) {
    if (at_55 == -2 && t >= kStart + 55) at_55 = file_size(kDriveLog);
    if (at_65 == -2 && t >= kStart + 65) {
      at_65 = file_size(kDriveLog);
      ::unlink(tree_->path("/data/runs/mileage.txt").c_str());
    }
    if (!ordered && t >= kStart + 75) {
      Wchar_shm_s_to_g('6');
      ordered = true;
    }
  });
  EXPECT_EQ(at_55, -1) << "five records wait in the buffer";
  EXPECT_EQ(at_65, 12 + 6 * 44);
  // The 70 s record was buffered; power-off writes it with the header.
  EXPECT_EQ(file_size(kDriveLog), 12 + 7 * 44);
  const std::string log = tree_->read(kDriveLog);
  int32_t count = 0;
  memcpy(&count, log.data(), sizeof count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(Rchar_shm_s_to_g(), '0');
  EXPECT_EQ(tree_->read("/data/runs/mileage.txt"), "12345\n") << "the mileage is stored at the end";
}

TEST_F(GpsDaemonTest, SentencesReachThePacketAndSilenceMarksItF) {
  testsupport::PtyPort port(*tree_, "/dev/ttyS2");
  ASSERT_TRUE(port.ok());
  std::ifstream f(std::string(GPS_TEST_DATA) + "/drive_fix.nmea", std::ios::binary);
  std::stringstream track;
  track << f.rdbuf();
  ASSERT_FALSE(track.str().empty());
  bool sent = false;
  Gps_PsData at_fix{}, after_silence{};
  run({"3", "0", "1"}, [&](double t) {
    if (!sent && t >= kStart + 3) {
      // The port is opened with its input flushed: send once it reads.
      for (int i = 0; i < 200 && Gps_Rx_Loop_Flag.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port.send(track.str());
      // The receive thread takes it into the ring before the loop goes on.
      for (int i = 0; i < 500 && Gps_RxQ_In.load() == Gps_RxQ_Out.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sent = true;
    }
    if (at_fix.status == 0 && t >= kStart + 4.6) at_fix = published();
    if (after_silence.status == 0 && t >= kStart + 9.6) {
      after_silence = published();
      Wchar_shm_s_to_g('1');
    }
  });
  EXPECT_EQ(at_fix.status, 'A');
  EXPECT_GT(at_fix.dispSpeed, 0.0f);
  EXPECT_EQ(after_silence.status, 'F') << "more than 2 s without a sentence";
  EXPECT_EQ(after_silence.dispSpeed, 0.0f);
  EXPECT_EQ(after_silence.aliveMark1, '1');
  EXPECT_EQ(after_silence.aliveMark2, '2');
}

TEST_F(GpsDaemonTest, WithoutReceiverThePacketIsStillPublishedAndIgnitionOrdersStay) {
  int acc_on = 0, acc_off = 0;
  unsigned char cell_on = 0, cell_off = 0;
  const std::string out = run({"3"}, [&](double t) {
    if (t >= kStart + 1 && cell_on == 0 && Rchar_shm_s_to_g() != '3') Wchar_shm_s_to_g('3');
    if (cell_on == 0 && t >= kStart + 3) {
      acc_on = Gps_Acc_State;
      cell_on = Rchar_shm_s_to_g();
      Wchar_shm_s_to_g('4');
    }
    if (cell_off == 0 && t >= kStart + 5) {
      acc_off = Gps_Acc_State;
      cell_off = Rchar_shm_s_to_g();
      Wchar_shm_s_to_g('1');
    }
  });
  EXPECT_EQ(acc_on, '3');
  EXPECT_EQ(cell_on, '3') << "the ignition state is not taken from the cell";
  EXPECT_EQ(acc_off, '4');
  EXPECT_EQ(cell_off, '4');
  const Gps_PsData last = published();
  EXPECT_EQ(last.status, 'F');
  EXPECT_EQ(last.dispSpeed, 0.0f);
  EXPECT_EQ(last.aliveMark1, '1');
  EXPECT_EQ(Rchar_shm_s_to_g(), '0') << "the exit order is taken";
  EXPECT_EQ(file_size(kDriveLog), -1) << "an exit order writes no drive log";
  EXPECT_NE(out.find("[gps_daemon] Load_from_Nand mileage="), std::string::npos) << out;
}

TEST_F(GpsDaemonTest, ModelFromArgumentsRunValueOrModelFile) {
  struct Case {
    std::vector<std::string> args;
    std::string model_file;
    int model;
    int sub;
    bool usage;
  };
  const Case cases[] = {
      {{}, "", 3, 0, true},
      {{"0"}, "4\n", 4, 0, false},
      {{"5", "2"}, "4\n", 5, 2, false},
  };
  for (const Case& c : cases) {
    configure(3, 1);
    tree_->write("/data/runs/modelname.num", c.model_file);
    const std::string out = run(c.args, [](double t) {
      if (t >= kStart + 2) Wchar_shm_s_to_g('1');
    });
    const bool usage =
        out.find("\nUSAGE: /system/bin/gps_daemon <Cfg_Model_Number> <Sub_Model_Number> <debug_level> <d_ch> "
                 "<p_off> & \r\n ") != std::string::npos;
    EXPECT_EQ(usage, c.usage) << c.args.size() << out;
    const std::string start = "[gps_daemon] Start Cfg_Model_Number=" + std::to_string(c.model) +
                              " Sub_Model_Number=" + std::to_string(c.sub) + " v_DebugLv=0 ";
    EXPECT_NE(out.find(start), std::string::npos) << out;
    EXPECT_NE(out.find("===start_info===: gps_daemon_2019.12.11_v0.12.11 \r\n"), std::string::npos);
    if (!c.args.empty() && c.args[0] == "0") {
      EXPECT_EQ(Cfg_T07_VerSet_.model_number, 4) << "the model file's number becomes the run value";
    }
  }
}

TEST_F(GpsDaemonTest, FirstTickComesInTheWindowOfTheNextSecond) {
  clk::fake_set(CLOCK_MONOTONIC, {static_cast<time_t>(kStart), 900000000});
  testsupport::PtyPort port(*tree_, "/dev/ttyS2");  // the receive thread waits on it
  ASSERT_TRUE(port.ok());
  double running_at = 0;
  const std::string out = run({"3"}, [&](double t) {
    if (running_at == 0 && Start_RunTh_Flag.load() == 1) running_at = t;
    if (t >= kStart + 3) Wchar_shm_s_to_g('1');
  });
  // In the window of the next second; the receive thread's own pauses may
  // move the clock a little past the window before the loop's first pass.
  EXPECT_GE(running_at, kStart + 1.24);
  EXPECT_LT(running_at, kStart + 1.5);
  EXPECT_NE(out.find("[gps_daemon] TimeSync_Start : secNew="), std::string::npos) << out;
  EXPECT_NE(out.find("[gps_daemon] TimeSync_Stop : secNew=2"), std::string::npos) << out;
  EXPECT_EQ(out.find("timeout"), std::string::npos) << out;
}

}  // namespace
