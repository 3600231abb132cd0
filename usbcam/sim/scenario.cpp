/*
 * Compiles scenario text into closures over SimDevices and plays them against a running
 * GadgetEngine. Parsing strips "#" comments and splits each line into words, and compile_step
 * turns the line into one Action or an error that names its line number. Setup-kind lines seen
 * before the first other line go to setup_, which set_up applies before the engine starts. Every
 * later line goes to steps_, and run applies each step and then drives engine.run_once until the
 * simulator is idle or a per-step limit is reached.
 */
#include "scenario.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace lensport::sim {

namespace {

// Cap on run_once calls per step. Reaching it ends the step as a success even if the simulator is
// not idle.
constexpr int kIterationLimit = 10000;

struct IoctlName {
  const char* name;
  unsigned long request;
};
// Names accepted in "fail ioctl" lines and their request codes; any other name is rejected.
const IoctlName kIoctls[] = {
    {"VIDIOC_SUBSCRIBE_EVENT", VIDIOC_SUBSCRIBE_EVENT}, {"VIDIOC_DQEVENT", VIDIOC_DQEVENT},
    {"UVCIOC_SEND_RESPONSE", UVCIOC_SEND_RESPONSE},     {"VIDIOC_ENUM_FMT", VIDIOC_ENUM_FMT},
    {"VIDIOC_ENUM_FRAMESIZES", VIDIOC_ENUM_FRAMESIZES}, {"VIDIOC_G_INPUT", VIDIOC_G_INPUT},
    {"VIDIOC_S_INPUT", VIDIOC_S_INPUT},         {"VIDIOC_S_FMT", VIDIOC_S_FMT},
    {"VIDIOC_S_PARM", VIDIOC_S_PARM},           {"VIDIOC_REQBUFS", VIDIOC_REQBUFS},
    {"VIDIOC_QUERYBUF", VIDIOC_QUERYBUF},       {"VIDIOC_QBUF", VIDIOC_QBUF},
    {"VIDIOC_DQBUF", VIDIOC_DQBUF},             {"VIDIOC_STREAMON", VIDIOC_STREAMON},
    {"VIDIOC_STREAMOFF", VIDIOC_STREAMOFF},
};

using Action = std::function<void(SimDevices&)>;

// These commands count as setup only while no step has been stored; the same lines later become
// steps.
bool is_setup_line(const std::string& w) {
  return w == "capture" || w == "gadget" || w == "fail" || w == "knob" || w == "host";
}

// Base 10 or 16, with the whole string consumed and the value within 32 bits; strtoul's usual
// leading whitespace and sign handling still applies.
bool parse_u32(const std::string& s, int base, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A signed decimal that fits 32 bits.
bool parse_i32(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Cleared first so that ERANGE can only come from this strtol call.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Keeps empty items between separators but not after a trailing one: "a,,b" gives {"a","","b"} and
// "a," gives {"a"}.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// Splits at the first 'x': "640x480" gives 640 and 480; "640" or "x480" fails.
bool parse_size(const std::string& s, uint32_t* w, uint32_t* h) {
  const size_t x = s.find('x');
  return x != std::string::npos && parse_u32(s.substr(0, x), 10, w) && parse_u32(s.substr(x + 1), 10, h);
}

// "after N" / "times N" / "on NODE" options from position `from`.
bool parse_counts(const ScenarioLine& l, size_t from, int* after, int* times, std::string* node = nullptr) {
  // Words come in key-value pairs, and a key without a value fails. A repeated key keeps its last
  // value. "on" is refused where node is null.
  for (size_t i = from; i < l.words.size(); i += 2) {
    if (i + 1 >= l.words.size()) return false;
    if (l.words[i] == "on" && node != nullptr) {
      *node = l.words[i + 1];
      continue;
    }
    uint32_t v = 0;
    if (!parse_u32(l.words[i + 1], 10, &v)) return false;
    if (l.words[i] == "after") *after = static_cast<int>(v);
    else if (l.words[i] == "times") *times = static_cast<int>(v);
    else return false;
  }
  return true;
}

tl::unexpected<Error> bad(const ScenarioLine& l, const std::string& why) {
  return fail_text(fmt::format("scenario line {}: {}", l.number, why));
}

// Form: capture NODE followed by key-value pairs. A trailing key with no value is ignored by the
// loop bound.
Result<Action> compile_capture(const ScenarioLine& l) {
  if (l.words.size() < 2) return bad(l, "capture needs a node");
  SimCapture c;
  for (size_t i = 2; i + 1 < l.words.size(); i += 2) {
    const std::string& key = l.words[i];
    const std::string& value = l.words[i + 1];
    if (key == "formats") {
      // Each name keeps its text and its fourcc code.
      for (const std::string& f : split(value, ',')) c.formats.push_back({fourcc(f), f});
    } else if (key == "sizes") {
      for (const std::string& s : split(value, ',')) {
        uint32_t w = 0, h = 0, w2 = 0, h2 = 0, sw = 0, sh = 0;
        // Form: "step:" followed by three sizes separated by '-' and '/', passed to stepwise_size
        // in that order, e.g. "step:160x120-1920x1080/16x8".
        if (s.rfind("step:", 0) == 0) {
          const std::string stepwise = s.substr(5);
          const size_t dash = stepwise.find('-'), slash = stepwise.find('/');
          if (dash == std::string::npos || slash == std::string::npos || !parse_size(stepwise.substr(0, dash), &w, &h) ||
              !parse_size(stepwise.substr(dash + 1, slash - dash - 1), &w2, &h2) ||
              !parse_size(stepwise.substr(slash + 1), &sw, &sh)) {
            return bad(l, "bad stepwise size " + s);
          }
          c.sizes.push_back(stepwise_size(w, h, w2, h2, sw, sh));
        } else {
          if (!parse_size(s, &w, &h)) return bad(l, "bad size " + s);
          c.sizes.push_back(discrete_size(w, h));
        }
      }
    } else if (key == "input") {
      uint32_t v = 0;
      if (!parse_u32(value, 10, &v)) return bad(l, "bad input");
      c.input = static_cast<int>(v);
    } else {
      return bad(l, "unknown capture key " + key);
    }
  }
  // The node and the filled SimCapture are copied into the closure; the device is added only when
  // the action runs.
  return Action([node = l.words[1], c](SimDevices& sim) { sim.add_capture(node, c); });
}

Result<Action> compile_fail(const ScenarioLine& l) {
  const std::vector<std::string>& w = l.words;
  if (w.size() < 2) return bad(l, "fail needs a target");
  if (w[1] == "udev_new" && w.size() == 2) return Action([](SimDevices& sim) { sim.fail_udev_new(true); });
  if (w[1] == "monitor" && w.size() == 2) return Action([](SimDevices& sim) { sim.fail_monitor(true); });
  // The result is a signed 32-bit decimal, so negative values are allowed.
  if (int32_t result = 0; w[1] == "enable" && w.size() == 3 && parse_i32(w[2], &result)) {
    return Action([result](SimDevices& sim) { sim.enable_receiving_result(result); });
  }
  // errno_value gives 0 for an unknown name; the line then falls through to "bad fail line".
  if (w[1] == "open" && w.size() == 4 && errno_value(w[3]) != 0) {
    const int err = errno_value(w[3]);
    return Action([node = w[2], err](SimDevices& sim) { sim.fail_open(node, err); });
  }
  if (w[1] == "poll" && w.size() >= 3 && errno_value(w[2]) != 0) {
    // Unless given, poll fails once with no delay: after 0, times 1.
    int after = 0, times = 1;
    if (!parse_counts(l, 3, &after, &times)) return bad(l, "bad counts");
    const int err = errno_value(w[2]);
    return Action([err, times, after](SimDevices& sim) { sim.fail_poll(err, times, after); });
  }
  if (w[1] == "ioctl" && w.size() >= 4 && errno_value(w[3]) != 0) {
    // Unless given: after 0 and times -1. node stays empty without "on NODE".
    int after = 0, times = -1;
    std::string node;
    if (!parse_counts(l, 4, &after, &times, &node)) return bad(l, "bad counts");
    const int err = errno_value(w[3]);
    for (const IoctlName& n : kIoctls) {
      if (w[2] == n.name) {
        // The first matching table entry supplies the request code.
        return Action([request = n.request, err, after, times, node](SimDevices& sim) {
          sim.fail_ioctl(request, err, after, times, node);
        });
      }
    }
    return bad(l, "unknown ioctl " + w[2]);
  }
  if (w[1] == "mmap" && w.size() == 4) {
    uint32_t index = 0;
    if (!parse_u32(w[3], 10, &index)) return bad(l, "bad index");
    return Action([node = w[2], index](SimDevices& sim) {
      // Both kinds are looked up, so the index is added to whichever device has that node name.
      if (SimCapture* c = sim.capture(node)) c->queue.map_fail.push_back(index);
      if (SimGadget* g = sim.gadget(node)) g->queue.map_fail.push_back(index);
    });
  }
  return bad(l, "bad fail line");
}

Result<Action> compile_step(const ScenarioLine& l) {
  const std::vector<std::string>& w = l.words;
  // Events go to the gadget node opened last, looked up when they run.
  auto event = [](uint32_t type) {
    return Action([type](SimDevices& sim) { sim.queue_event(sim.open_gadget(), type); });
  };
  if (w[0] == "capture") return compile_capture(l);
  if (w[0] == "gadget") {
    if (w.size() != 2) return bad(l, "gadget needs one node");
    return Action([node = w[1]](SimDevices& sim) { sim.add_gadget(node); });
  }
  if (w[0] == "fail") return compile_fail(l);
  if (w[0] == "knob") {
    uint32_t v = 0;
    // Form: knob NAME NODE NUMBER, with the number in decimal. An unknown node makes the action do
    // nothing.
    if (w.size() != 4 || !parse_u32(w[3], 10, &v)) return bad(l, "knob needs a name, a node and a number");
    if (w[1] == "capture-short") {
      return Action([node = w[2], v](SimDevices& sim) {
        if (SimCapture* c = sim.capture(node)) c->short_by = v;
      });
    }
    if (w[1] == "gadget-cap") {
      return Action([node = w[2], v](SimDevices& sim) {
        if (SimGadget* g = sim.gadget(node)) g->length_cap = v;
      });
    }
    if (w[1] == "grant") {
      return Action([node = w[2], v](SimDevices& sim) {
        if (SimCapture* c = sim.capture(node)) c->queue.max_grant = v;
        if (SimGadget* g = sim.gadget(node)) g->queue.max_grant = v;
      });
    }
    return bad(l, "unknown knob " + w[1]);
  }
  if (w[0] == "host") {
    uint32_t n = 0;
    if (w.size() == 2 && w[1] == "at-once") return Action([](SimDevices& sim) { sim.host_policy(HostPolicy::AtOnce); });
    if (w.size() == 2 && w[1] == "never") return Action([](SimDevices& sim) { sim.host_policy(HostPolicy::Never); });
    // Form: host after N, with N decimal; "at-once" and "never" take no number.
    if (w.size() == 3 && w[1] == "after" && parse_u32(w[2], 10, &n)) {
      return Action([n](SimDevices& sim) { sim.host_policy(HostPolicy::AfterN, n); });
    }
    return bad(l, "host returns buffers at-once, after N or never");
  }
  if (w[0] == "frames") {
    uint32_t n = 0;
    if (w.size() != 2 || !parse_u32(w[1], 10, &n)) return bad(l, "frames needs a count");
    return Action([n](SimDevices& sim) { sim.add_frames(n); });
  }
  if (w[0] == "connect" && w.size() == 1) return event(UVC_EVENT_CONNECT);
  if (w[0] == "disconnect" && w.size() == 1) return event(UVC_EVENT_DISCONNECT);
  if (w[0] == "streamon" && w.size() == 1) return event(UVC_EVENT_STREAMON);
  if (w[0] == "streamoff" && w.size() == 1) return event(UVC_EVENT_STREAMOFF);
  if (w[0] == "event") {
    uint32_t type = 0;
    // The type is hex, with or without a 0x prefix, as strtoul base 16 allows.
    if (w.size() != 2 || !parse_u32(w[1], 16, &type)) return bad(l, "event needs a hex type");
    return event(type);
  }
  if (w[0] == "setup") {
    uint32_t v[5];
    if (w.size() != 6) return bad(l, "setup needs five hex numbers");
    for (int i = 0; i < 5; ++i)
      if (!parse_u32(w[i + 1], 16, &v[i])) return bad(l, "bad hex number " + w[i + 1]);
    // The array is copied into the closure. Values are cut to 8 bits for the first two and 16 bits
    // for the rest, so 1FF becomes FF.
    return Action([a = std::to_array(v)](SimDevices& sim) {
      sim.queue_setup(sim.open_gadget(), static_cast<uint8_t>(a[0]), static_cast<uint8_t>(a[1]),
                      static_cast<uint16_t>(a[2]), static_cast<uint16_t>(a[3]), static_cast<uint16_t>(a[4]));
    });
  }
  if (w[0] == "data") {
    if (w.size() < 2) return bad(l, "data needs a length");
    int32_t length = 0;
    // The length is signed and separate from the byte count, so a length that disagrees with the
    // bytes can be queued.
    if (!parse_i32(w[1], &length)) return bad(l, "bad data length " + w[1]);
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < w.size(); ++i) {
      uint32_t b = 0;
      // Each byte is hex and at most FF.
      if (!parse_u32(w[i], 16, &b) || b > 0xFF) return bad(l, "bad byte " + w[i]);
      bytes.push_back(static_cast<uint8_t>(b));
    }
    return Action([length, bytes](SimDevices& sim) { sim.queue_data(sim.open_gadget(), length, bytes); });
  }
  if (w[0] == "udev") {
    // Form: udev ACTION [NODE]; without NODE the event carries no node.
    if (w.size() < 2 || w.size() > 3) return bad(l, "udev needs an action and a node");
    std::optional<std::string> node;
    if (w.size() == 3) node = w[2];
    return Action([action = w[1], node](SimDevices& sim) { sim.queue_udev(action, node); });
  }
  return bad(l, "unknown command " + w[0]);
}

}  // namespace

uint32_t fourcc(std::string_view name) {
  uint32_t v = 0;
  // The first character goes in the low byte. Characters past the fourth are ignored and missing
  // ones leave zero bytes: "AB" gives 0x4241.
  for (size_t i = 0; i < 4 && i < name.size(); ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  return v;
}

Result<Scenario> Scenario::parse(std::string_view text) {
  Scenario s;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A '#' anywhere cuts the rest of the line, even in the middle of a word.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    ScenarioLine l{number, {}};
    std::istringstream words(line);
    for (std::string w; words >> w;) l.words.push_back(w);
    // Blank and comment-only lines are skipped but still counted, so error numbers match the file.
    if (l.words.empty()) continue;
    Result<Action> action = compile_step(l);
    if (!action) return tl::unexpected(action.error());
    // Once any step is stored, later setup-kind lines run as steps after the engine has started.
    if (is_setup_line(l.words[0]) && s.steps_.empty()) s.setup_.push_back(std::move(*action));
    else s.steps_.push_back(std::move(*action));
  }
  return s;
}

void Scenario::set_up(SimDevices& sim) const {
  for (const Action& a : setup_) a(sim);
}

Status Scenario::run(SimDevices& sim, GadgetEngine& engine) const {
  for (const Action& a : steps_) {
    a(sim);
    // The first engine error stops the scenario, and later steps do not run.
    if (Status st = run_until_idle(sim, engine); !st) return st;
  }
  return {};
}

Status run_until_idle(SimDevices& sim, GadgetEngine& engine) {
  // Stops at idle or after kIterationLimit calls.
  for (int i = 0; i < kIterationLimit && !sim.idle(); ++i) {
    if (Status s = engine.run_once(); !s) return s;
  }
  return {};
}

}  // namespace lensport::sim
