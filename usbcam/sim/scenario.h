// Scenario files of lensport-sim: one command per line, '#' starts a
// comment. Device and fault lines before the first step set the devices
// up before the engine starts; every other line is a step, after which
// the engine runs until nothing is left to report.
//
//   capture NODE formats NV12,MJPG[,...] sizes WxH,...|step:WxH-WxH/SxS [input N]
//   gadget NODE
//   connect | disconnect | streamon | streamoff | event TYPE (hex)
//   setup bmRequestType bRequest wValue wIndex wLength   (hex)
//   data LENGTH HEXBYTES...                               (length decimal)
//   udev ACTION [NODE]
//   frames N                       (the camera delivers N frames)
//   host at-once | after N | never (when the host returns gadget buffers)
//   knob capture-short NODE BYTES | knob gadget-cap NODE BYTES | knob grant NODE N
//   fail ioctl NAME ERRNO [on NODE] [after N] [times N]  (NAME as VIDIOC_QBUF)
//   fail mmap NODE INDEX
//   fail open NODE ERRNO | fail udev_new | fail monitor | fail enable N
//   fail poll ERRNO [after N] [times N]
// Events go to the gadget node opened last.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gadget_engine.h"
#include "lensport_error.h"
#include "sim_devices.h"

namespace lensport::sim {

struct ScenarioLine {
  int number;
  std::vector<std::string> words;
};

class Scenario {
 public:
  // Reads every line first; fails with "scenario line N: ..." on a line
  // it cannot read.
  static Result<Scenario> parse(std::string_view text);

  // The device and fault lines before the first step.
  void set_up(SimDevices& sim) const;
  // Every step in order, the engine running after each.
  Status run(SimDevices& sim, GadgetEngine& engine) const;

 private:
  std::vector<std::function<void(SimDevices&)>> setup_;
  std::vector<std::function<void(SimDevices&)>> steps_;
};

// Runs the engine while the simulated devices have something to report.
Status run_until_idle(SimDevices& sim, GadgetEngine& engine);

// Four-character code of a name such as "NV12".
uint32_t fourcc(std::string_view name);

}  // namespace lensport::sim
