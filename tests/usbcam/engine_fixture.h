// A device tree, the installed logger, the codec stand-in and simulated
// video devices: a capture node /dev/video0 (NV12 and MJPG in 640x480,
// 1280x720 and 1920x1080) and a gadget node /dev/video1.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cdc_encoder.h"
#include "clock.h"
#include "console_logger.h"
#include "device_tree.h"
#include "gadget_engine.h"
#include "program_start.h"
#include "scenario.h"
#include "sim_devices.h"
#include "std_capture.h"

class EngineTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    codecsim::reset();
    lensport::reset_logger_for_tests();
    lensport::ConsoleLogger l;
    l.level_filter = l.time_from = l.level_from = lensport::Severity::Info;
    l.time_from.reset();  // lines without the time, easier to compare
    l.level_from = lensport::Severity::Error;
    ASSERT_TRUE(lensport::install_logger(l, lensport::Severity::Info));
    sim = lensport::sim::SimDevices();
    config = lensport::Config();
    lensport::sim::SimCapture cap;
    cap.formats = {{lensport::kPixNV12, "NV12"}, {lensport::kPixMJPG, "MJPG"}};
    cap.sizes = {lensport::sim::discrete_size(640, 480), lensport::sim::discrete_size(1280, 720),
                 lensport::sim::discrete_size(1920, 1080)};
    sim.add_capture("/dev/video0", cap);
    sim.add_gadget("/dev/video1");
    config.uvc.formats = lensport::builtin_formats();
  }
  void TearDown() override {
    engine.reset();
    lensport::reset_logger_for_tests();
    codecsim::reset();
    DeviceTreeTest::TearDown();
  }

  // Starts the engine; the failure text when start-up fails.
  std::string start() {
    lensport::Result<std::unique_ptr<lensport::GadgetEngine>> e = lensport::GadgetEngine::start(config, sim);
    if (!e) return e.error().message();
    engine = std::move(*e);
    return "";
  }
  lensport::Status run() { return lensport::sim::run_until_idle(sim, *engine); }
  // Standard output of f; assertions belong outside, where their
  // messages are not captured.
  template <class F>
  std::string captured(F&& f) {
    StdCapture cap;
    f();
    last_err = cap.err();
    return cap.out();
  }
  std::string last_err;  // standard error of the last captured()
  // Starts quietly; false when start-up fails.
  bool start_quiet() {
    std::string error;
    captured([&] { error = start(); });
    return error.empty();
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<uvc_request_data>& responses() { return sim.gadget("/dev/video1")->responses; }

 public:  // case tables change these through a reference to the fixture
  lensport::sim::SimDevices sim;
  lensport::Config config;
  std::unique_ptr<lensport::GadgetEngine> engine;
};
