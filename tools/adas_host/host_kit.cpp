/*
 * Drives the driver-assistance library from the host side. AdasLibrary::Load opens it and binds
 * its entry functions and its callback and counter variables by symbol name; AdasHost::Start
 * stores its own callbacks there and starts the library with itself as the user pointer. Each
 * callbackIn applies the scheduled inputs, fills one of two buffer pairs from PGM pictures, a raw
 * file or a rendered road, and hands them over; each callbackOut copies the result, passes it to
 * the sink and keeps it under the mutex. The free functions write results as JSON, store
 * calibrations and parse input schedules.
 */
#include "host_kit.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "whole_file.h"

namespace {
// The host that started the library; every callback must bring it back.
std::atomic<AdasHost*> activeHost{nullptr};

// Each helper writes its own leading comma, so it may only follow a field already written; an
// empty vector gives [].
void AppendArray(std::ostringstream& o, const char* name, const std::vector<uint16_t>& v) {
  o << ",\"" << name << "\":[";
  for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
  o << "]";
}

// JSON has no NaN or infinity: such values are written as null.
std::string Number(float v) {
  if (!std::isfinite(v)) return "null";
  std::ostringstream o;
  o << v;
  return o.str();
}

void AppendLine(std::ostringstream& o, const char* name, const int32_t (&l)[4]) {
  o << ",\"" << name << "\":[" << l[0] << "," << l[1] << "," << l[2] << "," << l[3] << "]";
}
}  // namespace

// A second call returns true at once and keeps the first library, whatever the path. RTLD_NOW
// makes unresolved references fail here rather than at first use. Symbol records every missing
// name, so the result is false when any is absent, while the handle stays open and the pointers
// found stay set.
bool AdasLibrary::Load(const std::string& path) {
  if (handle) return true;
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return false;
  }
  initialAdas = reinterpret_cast<void (*)(ADASIN&, void**)>(Symbol("_Z11InitialAdasR6ADASINPPv"));
  releaseAdas = reinterpret_cast<void (*)()>(Symbol("_Z11ReleaseAdasv"));
  callbackIn = static_cast<AdasInCallback*>(Symbol("callbackIn"));
  callbackOut = static_cast<AdasOutCallback*>(Symbol("callbackOut"));
  maxFastFps = static_cast<std::atomic<int32_t>*>(Symbol("maxFastFps"));
  fastFps = static_cast<std::atomic<int32_t>*>(Symbol("fastFps"));
  cntSlow = static_cast<std::atomic<uint32_t>*>(Symbol("cntSlow"));
  version = static_cast<const char**>(Symbol("version"));
  return error.empty();
}

// Missing names are joined with "; ", giving e.g. "missing callbackIn; missing version".
void* AdasLibrary::Symbol(const char* name) {
  void* p = dlsym(handle, name);
  if (!p) error += std::string(error.empty() ? "" : "; ") + "missing " + name;
  return p;
}

// Fields come in a fixed order; the lane arrays are always written (empty when there were none),
// and the save fields only when saveRequest is set. uint8_t values go through int so they print as
// numbers, not characters.
std::string ResultJson(const HostResult& r) {
  std::ostringstream o;
  o << "{\"frame\":" << r.frame << ",\"ms\":" << r.ms << ",\"laneValid\":" << int(r.laneValid)
    << ",\"leftWarn\":" << int(r.leftWarn) << ",\"rightWarn\":" << int(r.rightWarn);
  AppendLine(o, "leftLine", r.leftLine);
  AppendLine(o, "rightLine", r.rightLine);
  o << ",\"stripeAtLane\":" << int(r.stripeAtLane);
  AppendArray(o, "laneRows", r.laneRows);
  AppendArray(o, "laneLeftX", r.laneLeftX);
  AppendArray(o, "laneMidX", r.laneMidX);
  AppendArray(o, "laneRightX", r.laneRightX);
  o << ",\"cars\":[";
  for (size_t i = 0; i < r.cars.size(); ++i) {
    const HostCar& c = r.cars[i];
    o << (i ? "," : "") << "{\"warn\":" << int(c.warn) << ",\"state\":" << int(c.state)
      << ",\"box\":[" << c.box.x << "," << c.box.y << "," << c.box.width << "," << c.box.height
      << "],\"dist\":" << Number(c.dist) << ",\"ttc\":" << Number(c.ttc) << "}";
  }
  o << "],\"score\":" << r.score << ",\"saveRequest\":" << int(r.saveRequest);
  if (r.saveRequest) {
    o << ",\"saveVanishRow\":" << r.saveVanishRow << ",\"saveVanishValid\":" << int(r.saveVanishValid)
      << ",\"saveTableRows\":" << r.saveTableRows << ",\"saveTableCols\":" << r.saveTableCols;
    AppendArray(o, "saveTable", r.saveTable);
  }
  o << "}";
  return o.str();
}

// Writes a header line, the vanish line and the table size, then one line per row: rows 2 and cols
// 4 give two lines of four numbers. The table must hold at least rows x cols values.
bool SaveCalibration(const std::string& path, const Calibration& c) {
  std::ostringstream f;
  f << "adas-calibration 1\n"
    << "vanish " << c.vanishRow << " " << int(c.vanishValid) << "\n"
    << "table " << c.rows << " " << c.cols << "\n";
  for (int32_t r = 0; r < c.rows; ++r) {
    for (int32_t k = 0; k < c.cols; ++k)
      f << (k ? " " : "") << c.table[static_cast<size_t>(r) * c.cols + k];
    f << "\n";
  }
  // Read back at the next start: replaced whole, never left torn.
  const std::string text = f.str();
  return wholefile::replace(path, text.data(), text.size()) == 0;
}

// Accepts only format 1, exactly 4 columns and 0..4096 rows, then reads rows x 4 numbers. Any
// whitespace separates them, so line breaks are not checked. On failure `c` may already be partly
// overwritten.
bool LoadCalibration(const std::string& path, Calibration& c) {
  std::ifstream f(path);
  std::string tag, word;
  int format = 0, valid = 0;
  if (!(f >> tag >> format) || tag != "adas-calibration" || format != 1) return false;
  if (!(f >> word >> c.vanishRow >> valid) || word != "vanish") return false;
  c.vanishValid = static_cast<uint8_t>(valid);
  if (!(f >> word >> c.rows >> c.cols) || word != "table" || c.rows < 0 || c.cols != 4 ||
      c.rows > 4096)
    return false;
  c.table.assign(static_cast<size_t>(c.rows) * c.cols, 0);
  for (auto& v : c.table)
    if (!(f >> v)) return false;
  return true;
}

// Each line that is not blank or comment-only becomes one step, appended as soon as it parses, so
// on failure the steps before the bad line stay in `steps`. Equal frame numbers are allowed and
// give several steps for one frame.
bool ParseInputSchedule(std::istream& in, std::vector<InputStep>& steps, std::string& error) {
  std::string line;
  int number = 0;
  uint32_t last = 0;
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    char* end = nullptr;
    const unsigned long frame = strtoul(word.c_str(), &end, 10);
    // A leading '-' is refused because strtoul would accept it and wrap; a nonzero *end means
    // trailing text, as in "12a".
    if (*end || word[0] == '-') return fail("frame number expected, got \"" + word + "\"");
    if (frame < last) return fail("frames must not decrease");
    last = static_cast<uint32_t>(frame);
    InputStep step;
    step.frame = last;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) return fail("key=value expected, got \"" + word + "\"");
      const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      const char* v = value.c_str();
      char* rest = nullptr;
      if (key == "size") {
        int w = 0, h = 0;
        if (sscanf(v, "%dx%d", &w, &h) != 2) return fail("size WxH expected");
        step.width = w;
        step.height = h;
        continue;
      }
      if (key == "speed") {
        step.speed = strtof(v, &rest);
        if (rest == v || *rest) return fail("bad number for speed");
        continue;
      }
      // Every other key takes an integer, parsed before the key is checked, so an unknown key with
      // a bad value is reported as a bad number.
      const long n = strtol(v, &rest, 10);
      if (rest == v || *rest) return fail("bad number for " + key);
      const int i = static_cast<int>(n);
      if (key == "speedValid") step.speedValid = i;
      else if (key == "extStill") step.extStill = i;
      else if (key == "carSens") step.carSens = i;
      else if (key == "laneSens") step.laneSens = i;
      else if (key == "light") step.lightLevel = i;
      else if (key == "hold") step.detectHold = i;
      else if (key == "image") step.image = i;
      else if (key == "block") step.blockMs = i;
      else return fail("unknown key \"" + key + "\"");
    }
    steps.push_back(step);
  }
  return true;
}

// Applies, in order, every step up to frame n, including those of frames whose call never came, so
// later values override; only the values a step sets change anything. blockMs counts only when the
// step's frame is n: with steps at 3 (block=50) and 5, a first call with n = 5 applies both and
// returns 0.
int AdasHost::ApplyInputs(uint32_t n) {
  int block = 0;
  for (; nextInput_ < inputs.size() && inputs[nextInput_].frame <= n; ++nextInput_) {
    const InputStep& s = inputs[nextInput_];
    if (s.speed) speed = *s.speed;
    if (s.speedValid) speedValid = *s.speedValid;
    if (s.extStill) extStill = static_cast<uint8_t>(*s.extStill);
    if (s.carSens) carSens = *s.carSens;
    if (s.laneSens) laneSens = *s.laneSens;
    if (s.lightLevel) lightLevel = *s.lightLevel;
    if (s.detectHold) detectHold = *s.detectHold;
    if (s.image) deliverImage = *s.image != 0;
    if (s.width) frameWidth = *s.width;
    if (s.height) frameHeight = *s.height;
    if (s.blockMs && s.frame == n) block = *s.blockMs;
  }
  return block;
}

namespace {

// Next header number of a PGM file; '#' comments run to the end of the line.
bool PgmNumber(FILE* f, long& value) {
  int c = fgetc(f);
  for (;;) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = fgetc(f);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      c = fgetc(f);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > 1000000) return false;
    c = fgetc(f);
  }
  // Exactly one whitespace character ends a number.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Nearest-pixel scaling of a grey plane.
void ScalePlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  // Each target pixel takes the source pixel at row y*sh/dh and column x*sw/dw: going from 1920
  // wide to 640, column 1 reads column 3. dw and dh must be positive.
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      dst[static_cast<size_t>(y) * dw + x] =
          src[static_cast<size_t>(y) * sh / dh * sw + static_cast<size_t>(x) * sw / dw];
}

}  // namespace

// Reads "P5", width, height and maxval, then 1-byte samples, or 2-byte ones above 255. width,
// height and grey change only on success. Samples are clamped to maxval and rounded: with maxval
// 1023, 512 gives (512*255 + 511)/1023 = 128.
bool ReadPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& grey,
             std::string& error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + strerror(errno);
    return false;
  }
  long w = 0, h = 0, maxval = 0;
  const bool header = fgetc(f) == 'P' && fgetc(f) == '5' && PgmNumber(f, w) && PgmNumber(f, h) &&
                      PgmNumber(f, maxval);
  bool ok = false;
  if (!header || w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535) {
    error = path + ": not a binary PGM picture";
  } else {
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t depth = maxval > 255 ? 2 : 1;
    // Checked against the file size before anything is allocated.
    const long at = ftell(f);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, at, SEEK_SET);
    std::vector<uint8_t> raw;
    // Dividing the remaining bytes by depth avoids multiplying pixels by depth; extra bytes after
    // the picture are allowed.
    if (at < 0 || size < at || static_cast<size_t>(size - at) / depth < pixels) {
      error = path + ": picture data cut short";
    } else if (raw.resize(pixels * depth); fread(raw.data(), 1, raw.size(), f) != raw.size()) {
      error = path + ": picture data cut short";
    } else {
      grey.resize(pixels);
      for (size_t i = 0; i < pixels; ++i) {
        const long v = depth == 2 ? raw[2 * i] << 8 | raw[2 * i + 1] : raw[i];
        grey[i] = static_cast<uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
      }
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      ok = true;
    }
  }
  fclose(f);
  return ok;
}

// Takes regular files ending in ".pgm" from the folder itself, not its subfolders, sorted by path,
// and reads each one whole to check it. pgmFiles_ is cleared first, so after a failure no PGM
// source is used.
bool AdasHost::UsePgmFrames(const std::string& folder, std::string& error) {
  pgmFiles_.clear();
  pgmFailed_ = false;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".pgm") files.push_back(entry.path());
  if (ec) {
    error = folder + ": " + ec.message();
    return false;
  }
  if (files.empty()) {
    error = folder + ": no .pgm pictures";
    return false;
  }
  std::sort(files.begin(), files.end());
  int w = 0, h = 0;
  std::vector<uint8_t> grey;
  for (const std::string& file : files)
    if (!ReadPgm(file, w, h, grey, error)) return false;
  pgmFiles_ = std::move(files);
  return true;
}

Calibration CalibrationOf(const HostResult& r) {
  return {r.saveVanishRow, r.saveVanishValid, r.saveTableRows, r.saveTableCols, r.saveTable};
}

// The vanish row is always handed over; the table only when it has in.height rows of 4 (1440
// values for height 360), otherwise null. The const_cast is there only because the ADASIN field is
// not const.
void ApplyCalibration(ADASIN& in, const Calibration& c) {
  in.savedVanishRow = c.vanishRow;
  in.savedVanishValid = c.vanishValid;
  const bool fits = c.rows == in.height && c.cols == 4 &&
                    c.table.size() == static_cast<size_t>(c.rows) * 4;
  in.savedWidthTable = fits ? const_cast<uint16_t*>(c.table.data()) : nullptr;
}

// These defaults hold until changed through setup(): a 640x360 processed frame, a 1920x1080 full
// frame, 30 fps.
AdasHost::AdasHost(AdasLibrary& lib) : lib_(lib) {
  in_.width = 640;
  in_.height = 360;
  in_.fullWidth = 1920;
  in_.fullHeight = 1080;
  in_.frameRate = 30;
}

AdasHost::~AdasHost() {
  if (lib_.releaseAdas) lib_.releaseAdas();
  if (raw_) fclose(raw_);
}

// The stride uses the full size set at this moment, so setup() must be final first. NV12/NV21 add
// half as much chroma after the luma: 1920x1080 gives 2073600 luma bytes in a 3110400-byte frame.
// A trailing partial frame is ignored; a file shorter than one frame is closed and refused.
bool AdasHost::UseRawFrames(const std::string& path, RawFormat format) {
  if (raw_) fclose(raw_);
  raw_ = fopen(path.c_str(), "rb");
  if (!raw_) return false;
  const size_t luma = static_cast<size_t>(in_.fullWidth) * static_cast<size_t>(in_.fullHeight);
  rawStride_ = format == RawFormat::Y8 ? luma : luma * 3 / 2;
  fseek(raw_, 0, SEEK_END);
  rawFrames_ = rawStride_ ? ftell(raw_) / static_cast<long>(rawStride_) : 0;
  if (rawFrames_ <= 0) {
    fclose(raw_);
    raw_ = nullptr;
    return false;
  }
  return true;
}

int64_t AdasHost::ElapsedMs() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return (now - startedNs_) / 1000000;
}

// Without a camera rate the index is the callback count from 0. With one, it follows the clock: at
// 30 fps, 100 ms after Start gives frame 3, whatever the number of calls.
uint32_t AdasHost::FrameIndex() const {
  const int fps = cameraFps;
  if (fps <= 0) return static_cast<uint32_t>(inCalls_.load() - 1);
  return static_cast<uint32_t>(ElapsedMs() * fps / 1000);
}

// activeHost is set first, so callbacks arriving during InitialAdas find this host. The open
// in/out pair, the input steps and the start time are reset, but the call counters are not. The
// pointer passed in is what both callbacks compare the user pointer against.
void AdasHost::Start() {
  activeHost = this;
  awaitingOut_ = false;
  nextInput_ = 0;
  startedNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  // Set before the start; a restart finds them set already (the running
  // library reads them).
  if (*lib_.callbackIn != OnFrameIn) *lib_.callbackIn = OnFrameIn;
  if (*lib_.callbackOut != OnResult) *lib_.callbackOut = OnResult;
  lib_.initialAdas(in_, reinterpret_cast<void**>(this));
}

std::chrono::milliseconds AdasHost::Stop() {
  const auto t0 = std::chrono::steady_clock::now();
  lib_.releaseAdas();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

std::vector<uint8_t> AdasHost::lastPlane() {
  // Called on the fast thread (from the sink) or after Stop: the slot is not
  // being refilled then.
  const int slot = lastSlot_;
  return slot < 0 ? std::vector<uint8_t>() : frames_[slot];
}

// Returns a copy taken under the mutex, since OnResult appends from the library's thread.
std::vector<HostResult> AdasHost::results() {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

// Sources are tried in order: PGM pictures looped by frame number, then the raw file, then the
// rendered road. A failed picture prints one warning and falls through, but it is tried again on
// the next frame. truth_ changes only on the rendered path, so PGM and raw frames leave the last
// rendered truth in place.
void AdasHost::DrawFrame(uint32_t frame, std::vector<uint8_t>& plane, std::vector<uint8_t>& full,
                         int w, int h) {
  const int fw = in_.fullWidth > 0 ? in_.fullWidth : w;
  const int fh = in_.fullHeight > 0 ? in_.fullHeight : h;
  full.resize(static_cast<size_t>(fw) * fh);
  plane.resize(static_cast<size_t>(w) * h);
  // The processed plane is a nearest-pixel downscale of the full one.
  if (!pgmFiles_.empty()) {
    int pw = 0, ph = 0;
    std::vector<uint8_t> grey;
    std::string error;
    const std::string& file = pgmFiles_[frame % pgmFiles_.size()];
    if (ReadPgm(file, pw, ph, grey, error)) {
      ScalePlane(grey.data(), pw, ph, full.data(), fw, fh);
      ScalePlane(full.data(), fw, fh, plane.data(), w, h);
      return;
    }
    if (!pgmFailed_) fprintf(stderr, "adas_host: %s: drawing the synthetic road instead\n", error.c_str());
    pgmFailed_ = true;
  }
  if (raw_) {
    fseek(raw_, static_cast<long>(frame % rawFrames_) * static_cast<long>(rawStride_), SEEK_SET);
    if (fread(full.data(), 1, full.size(), raw_) == full.size()) {
      ScalePlane(full.data(), fw, fh, plane.data(), w, h);
      return;
    }
  }
  // schedule changes the kept scene, so its changes last; the copy s is resized for each of the
  // two renderings.
  if (schedule) schedule(scene, frame);
  RoadScene s = scene;
  RoadTruth truth;
  s.width = w;
  s.height = h;
  RenderRoad(s, frame, plane.data(), &truth);
  // The same road at full size, without noise (only the plate cutter reads it).
  s.width = fw;
  s.height = fh;
  s.noise = 0;
  RenderRoad(s, frame, full.data(), nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  truth_ = std::move(truth);
}

// Calls whose user pointer is not the active host are only counted. If awaitingOut_ was already
// true, the last callbackIn had no callbackOut, and that counts as an order fault. Blocking comes
// after the frame is filled: a step's block first, then every blockEvery-th call (blockEvery 3
// sleeps on calls 3, 6 and 9).
void AdasHost::OnFrameIn(FRAMEIN& frame, void* user) {
  AdasHost* host = activeHost;
  if (user != host) {
    ++host->badUser_;
    return;
  }
  ++host->inCalls_;
  if (host->awaitingOut_.exchange(true)) ++host->orderFaults_;
  const int scheduledBlock = host->ApplyInputs(static_cast<uint32_t>(host->inCalls_ - 1));

  const int w = host->frameWidth ? host->frameWidth.load() : host->in_.width;
  const int h = host->frameHeight ? host->frameHeight.load() : host->in_.height;
  // Slots alternate 0, 1, 0, so the buffers handed out by the previous call stay untouched while
  // this one is filled.
  const int slot = host->next_;
  host->next_ ^= 1;
  host->DrawFrame(host->FrameIndex(), host->frames_[slot], host->fulls_[slot], w, h);

  // With delivery off the luma pointer is null and lastPlane returns empty, but the full plane is
  // always given.
  frame.image = host->deliverImage ? host->frames_[slot].data() : nullptr;
  host->lastSlot_ = frame.image ? slot : -1;
  frame.width = w;
  frame.height = h;
  frame.fullImage = host->fulls_[slot].data();
  frame.detectHold = host->detectHold;
  frame.speedValid = host->speedValid;
  frame.speed = host->speed;
  frame.extStill = host->extStill;
  frame.carSens = host->carSens;
  frame.laneSens = host->laneSens;
  frame.lightLevel = host->lightLevel;
  if (scheduledBlock > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scheduledBlock));
  const int every = host->blockEvery;
  if (every > 0 && host->inCalls_ % every == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(host->blockMs.load()));
}

// Everything is copied out while the library's arrays are valid. frame is the callbackIn count so
// far, which pairs the result with the frame just delivered. The sink runs on the library's thread
// before the result is stored.
void AdasHost::OnResult(ADASOUT& out, void* user) {
  AdasHost* host = activeHost;
  if (user != host) {
    ++host->badUser_;
    return;
  }
  ++host->outCalls_;
  if (!host->awaitingOut_.exchange(false)) ++host->orderFaults_;

  HostResult r{};
  r.frame = static_cast<uint64_t>(host->inCalls_.load());
  r.ms = host->ElapsedMs();
  r.laneValid = out.laneValid;
  r.leftWarn = out.leftWarn;
  r.rightWarn = out.rightWarn;
  r.stripeAtLane = out.stripeAtLane;
  memcpy(r.leftLine, out.leftLine, sizeof r.leftLine);
  memcpy(r.rightLine, out.rightLine, sizeof r.rightLine);
  if (out.laneValid && out.laneRowCount > 0) {
    const size_t n = static_cast<size_t>(out.laneRowCount);
    r.laneRows.assign(out.laneRows, out.laneRows + n);
    r.laneLeftX.assign(out.laneLeftX, out.laneLeftX + n);
    r.laneMidX.assign(out.laneMidX, out.laneMidX + n);
    r.laneRightX.assign(out.laneRightX, out.laneRightX + n);
  }
  for (int32_t i = 0; i < out.carCount && out.cars; ++i) {
    const CARRESULT& c = out.cars[i];
    r.cars.push_back({c.warn, c.state, c.box, c.dist, c.ttc});
  }
  r.score = out.score;
  r.saveRequest = out.saveRequest;
  // Without a table the save fields stay zero, even though saveRequest is set.
  if (out.saveRequest && out.saveWidthTable && out.saveTableRows > 0 && out.saveTableCols > 0) {
    r.saveVanishRow = out.saveVanishRow;
    r.saveVanishValid = out.saveVanishValid;
    r.saveTableRows = out.saveTableRows;
    r.saveTableCols = out.saveTableCols;
    r.saveTable.assign(out.saveWidthTable,
                       out.saveWidthTable + static_cast<size_t>(out.saveTableRows) * out.saveTableCols);
  }
  if (host->sink) host->sink(r);
  if (host->keepResults) {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->results_.push_back(std::move(r));
  }
  // exchange(false) makes each request act once. When both are set, release runs before the
  // restart; the restart takes a copy of in_ and the same user pointer and starts the library
  // again from inside its own callback.
  if (host->releaseFromCallback.exchange(false)) host->lib_.releaseAdas();
  if (host->startFromCallback.exchange(false)) {
    ADASIN again = host->in_;
    host->lib_.initialAdas(again, static_cast<void**>(user));
  }
}
