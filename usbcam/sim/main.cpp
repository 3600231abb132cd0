// lensport-sim [-o DIR] [--no-check] SCENARIO [CONFIG]: lensport's program
// start and engine on simulated video devices driven by a scenario file.
// Prints each response sent to the host as "resp LENGTH HEX...", keeps
// what the host received under DIR/host, checks every frame (MJPG frames
// decode, their coded numbers increase, PSNR against the source; NV12
// frames equal the source) and prints a summary. Exits 0 when the
// scenario is done and every check passed. Runs on a fake clock (each
// captured frame moves it by 1/15 s), so sleeps take no time.
#include <getopt.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "console_logger.h"
#include "devnode.h"
#include "devroot.h"
#include "program_start.h"
#include "scenario.h"
#include "test_picture.h"

namespace {

// 1000000 / 15 in integer division is 66666 µs, the fake-clock step for each frame the host
// receives.
constexpr uint64_t kFramePeriodUs = 1000000 / 15;
// Lowest PSNR in dB accepted for an MJPG frame compared with the scaled source luma.
constexpr double kMinPsnr = 30.0;

// Status 2 marks a usage error, apart from status 1 for a failed run or check.
int usage() {
  std::fprintf(stderr, "usage: lensport-sim [-o DIR] [--no-check] SCENARIO [CONFIG]\n");
  return 2;
}

std::string response_line(const uvc_request_data& r) {
  std::string line = "resp " + std::to_string(r.length);
  // At most sizeof r.data bytes are printed even when length is larger, and a negative length
  // prints none; length 3 gives e.g. "resp 3 0A 0B 0C".
  for (int i = 0; i < r.length && i < static_cast<int>(sizeof r.data); ++i) line += fmt::format(" {:02X}", r.data[i]);
  return line + "\n";
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A viewable picture of an NV12 frame.
void write_ppm(const std::string& path, const std::vector<uint8_t>& f, uint32_t w, uint32_t h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  // The chroma plane starts after a luma plane whose sides are rounded up to multiples of 16:
  // 1920x1080 puts it at 1920*1088 = 2088960. Luma pixels are read with row stride w.
  const size_t luma = static_cast<size_t>((w + 15) & ~15u) * ((h + 15) & ~15u);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double Y = f[static_cast<size_t>(y) * w + x];
      // Each chroma row holds interleaved U,V pairs for two picture rows; x & ~1 picks the pair
      // that covers both x and x+1.
      const size_t c = luma + static_cast<size_t>(y / 2) * w + (x & ~1u);
      // When the pair lies past the end of the frame, U and V are 0 and the pixel comes out gray.
      const double U = c + 1 < f.size() ? f[c] - 128.0 : 0, V = c + 1 < f.size() ? f[c + 1] - 128.0 : 0;
      auto clamp = [](double v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v); };
      // Standard YUV to RGB coefficients, each channel clamped to 0..255 before it is written as a
      // byte.
      out << clamp(Y + 1.402 * V) << clamp(Y - 0.344 * U - 0.714 * V) << clamp(Y + 1.772 * U);
    }
  }
}

// What the host received, checked frame by frame.
class Host {
 public:
  // With an empty dir, nothing is written to disk; otherwise received frames go under dir/host.
  Host(std::string dir, bool check) : dir_(std::move(dir)), check_(check) {
    if (!dir_.empty()) std::filesystem::create_directories(dir_ + "/host");
    tj_ = tjInitDecompress();
  }
  ~Host() { tjDestroy(tj_); }

  void receive(lensport::sim::SimDevices& sim, const uint8_t* data, size_t size, const v4l2_pix_format& f) {
    // n is this frame's zero-based index, counting empty frames too. The later messages use
    // received_ - 1, which is the same number.
    const uint32_t n = received_++;
    // Empty frames are only counted. They get no file and no check, and the summary subtracts them
    // from the delivered frames.
    if (size == 0) {
      ++empty_;
      return;
    }
    const bool jpeg = f.pixelformat == lensport::kPixMJPG;
    // Names are zero-padded to five digits, so frame 7 becomes DIR/host/00007.jpg or .nv12.
    const std::string base = dir_.empty() ? "" : fmt::format("{}/host/{:05}", dir_, n);
    if (!base.empty()) write_file(base + (jpeg ? ".jpg" : ".nv12"), data, size);
    // A short NV12 frame is still saved, but it is not kept as the last picture. It counts as
    // unequal only when checks are on.
    if (!jpeg && size < lensport::sim::picture_size(f.width, f.height)) {
      // A cut frame is not the source, and the checks read a whole one.
      if (check_) {
        ++unequal_;
        fail("frame {} is short: {} of {} bytes", n, size, lensport::sim::picture_size(f.width, f.height));
      }
      return;
    }
    if (!jpeg) {
      last_nv12_.assign(data, data + size);
      last_w_ = f.width;
      last_h_ = f.height;
      // Only frame 0 gets its picture here; finish writes the picture of the last whole NV12
      // frame.
      if (!base.empty() && n == 0) write_ppm(base + ".ppm", last_nv12_, f.width, f.height);
      last_base_ = base;
    }
    if (!check_) return;
    if (jpeg) check_jpeg(sim, data, size, f);
    else check_nv12(data, size, f);
  }

  // Prints the summary; false when a check failed.
  bool finish(uint32_t made, uint32_t lost, const std::string& record_dir) {
    // Skipped when just one frame arrived, since frame 0's picture already exists.
    if (!last_nv12_.empty() && !last_base_.empty() && received_ > 1) write_ppm(last_base_ + ".ppm", last_nv12_, last_w_, last_h_);
    size_t recorded = 0;
    std::error_code ec;
    if (!record_dir.empty()) {
      // The error_code form keeps a missing or unreadable directory from throwing; the count then
      // stays 0.
      for (const auto& e : std::filesystem::directory_iterator(record_dir, ec))
        if (e.path().extension() == ".jpg") ++recorded;
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::string line = fmt::format("host: {} frames received", received_);
    if (check_) {
      line += fmt::format(", {} decoded, numbers {}", decoded_, increasing_ ? "increasing" : "NOT increasing");
      if (psnr_frames_ != 0) line += fmt::format(", PSNR min {:.1f} dB", min_psnr_);
      if (equal_ + unequal_ != 0) line += fmt::format(", {} equal to the source", equal_);
    }
    lensport::write_locked(stdout, line + "\n", true);
    // Dropped = made + lost - non-empty frames received. For example, 100 made, 2 lost, and 95
    // received of which 3 are empty gives 102 - 92 = 10.
    lensport::write_locked(stdout,
                           fmt::format("camera: {} frames made, {} dropped, {} empty; {} frames recorded; peak RSS "
                                       "{} KiB\n",
                                       made, made + lost - (received_ - empty_), empty_, recorded, ru.ru_maxrss),
                           true);
    // Without checks the run always passes. With checks it needs no failures and strictly
    // increasing numbers; a number that does not rise is not counted in failures_.
    return !check_ || (failures_ == 0 && increasing_);
  }

 private:
  // A repeated number also clears increasing_. Only the first number seen is exempt.
  void number_seen(uint32_t number) {
    if (have_last_ && number <= last_number_) increasing_ = false;
    have_last_ = true;
    last_number_ = number;
  }

  void check_jpeg(lensport::sim::SimDevices& sim, const uint8_t* data, size_t size, const v4l2_pix_format& f) {
    int w = 0, h = 0, sub = 0, cs = 0;
    // The header must decode and give exactly the negotiated width and height, or the frame fails
    // without a PSNR.
    if (tjDecompressHeader3(tj_, data, static_cast<unsigned long>(size), &w, &h, &sub, &cs) != 0 ||
        static_cast<uint32_t>(w) != f.width || static_cast<uint32_t>(h) != f.height) {
      fail("frame {} does not decode as {}x{}", received_ - 1, f.width, f.height);
      return;
    }
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
    // Decodes to gray only, so the check compares luma alone.
    if (tjDecompress2(tj_, data, static_cast<unsigned long>(size), gray.data(), w, 0, h, TJPF_GRAY, 0) != 0) {
      fail("frame {} does not decode", received_ - 1);
      return;
    }
    ++decoded_;
    // The number drawn into the picture tells which source frame this was, for both the ordering
    // check and the reference.
    const uint32_t number = lensport::sim::read_number(gray.data(), f.width, f.height, f.width);
    number_seen(number);
    // The reference is drawn at the capture node's current size and then area-scaled to the output
    // size, the same path as the frame.
    const v4l2_pix_format src = sim.capture_format(capture_node_);
    const std::vector<uint8_t> ref = lensport::sim::area_scale(lensport::sim::picture_luma(src.width, src.height, number),
                                                               src.width, src.height, f.width, f.height);
    const double p = lensport::sim::psnr(gray.data(), ref.data(), ref.size());
    ++psnr_frames_;
    if (p < min_psnr_) min_psnr_ = p;
    if (p < kMinPsnr) fail("frame {} PSNR {:.1f} dB", received_ - 1, p);
  }

  void check_nv12(const uint8_t* data, size_t size, const v4l2_pix_format& f) {
    const uint32_t number = lensport::sim::read_number(data, f.width, f.height, f.width);
    number_seen(number);
    std::vector<uint8_t> ref(lensport::sim::picture_size(f.width, f.height));
    lensport::sim::fill_picture(ref.data(), ref.size(), f.pixelformat, f.width, f.height, number);
    // A frame longer than the reference is unequal; a shorter one never reaches here, because
    // receive returns first.
    if (size <= ref.size() && std::equal(data, data + size, ref.begin())) {
      ++equal_;
    } else {
      ++unequal_;
      fail("frame {} differs from the source", received_ - 1);
    }
  }

  // Each failure counts once and prints a "check:" line on stderr. Running continues, so one run
  // reports every bad frame.
  template <class... A>
  void fail(fmt::format_string<A...> f, A&&... a) {
    ++failures_;
    lensport::write_locked(stderr, "check: " + fmt::format(f, std::forward<A>(a)...) + "\n", true);
  }

  std::string dir_;
  bool check_;
  tjhandle tj_;
  uint32_t received_ = 0, empty_ = 0, decoded_ = 0, psnr_frames_ = 0, equal_ = 0, unequal_ = 0, failures_ = 0;
  // Starts above any expected value so the first measured frame sets it. It is printed only when
  // psnr_frames_ is non-zero.
  double min_psnr_ = 99.0;
  bool have_last_ = false, increasing_ = true;
  uint32_t last_number_ = 0;
  std::vector<uint8_t> last_nv12_;
  uint32_t last_w_ = 0, last_h_ = 0;
  std::string last_base_;

 public:
  // The capture node whose current format is the reference for MJPG checks.
  std::string capture_node_ = "/dev/video0";
};

}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("lensport-sim");
  std::string out_dir;
  bool check = true;
  static const struct option kOptions[] = {{"no-check", no_argument, nullptr, 'n'}, {nullptr, 0, nullptr, 0}};
  int opt;
  // The leading "+" stops at the first non-option, leaving SCENARIO and CONFIG in place; "-o"
  // takes a value, and "--no-check" exists only in long form.
  while ((opt = getopt_long(argc, argv, "+o:", kOptions, nullptr)) != -1) {
    if (opt == 'o') out_dir = optarg;
    else if (opt == 'n') check = false;
    else return usage();
  }
  if (optind >= argc) return usage();
  const std::string scenario_path = argv[optind];
  std::ifstream in(scenario_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lensport-sim: cannot read %s\n", scenario_path.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  lensport::Result<lensport::sim::Scenario> scenario = lensport::sim::Scenario::parse(text.str());
  if (!scenario) {
    std::fprintf(stderr, "lensport-sim: %s\n", scenario.error().message().c_str());
    return 1;
  }

  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // From here on, clk reads a fake clock that starts at the current real time and moves only
  // through fake_advance_us.
  clk::fake(now, {1000, 0});

  lensport::sim::SimDevices sim;
  Host host(out_dir, check);
  // Each response is printed when the simulator sends it, so stdout interleaves responses and log
  // lines in order.
  sim.on_response = [](const uvc_request_data& r) { lensport::write_locked(stdout, response_line(r), true); };
  sim.on_host_frame = [&](const uint8_t* data, size_t size, const v4l2_pix_format& f) {
    host.receive(sim, data, size, f);
    // One period per host frame, so the engine sees 15 frames per second of fake time whatever the
    // real speed.
    clk::fake_advance_us(kFramePeriodUs);
  };
  // Setup actions run before program start, so the devices and injected failures exist when the
  // engine opens them.
  scenario->set_up(sim);

  // Program start as lensport's, with CONFIG as its argument.
  std::vector<char*> start_argv = {argv[0]};
  // CONFIG becomes lensport's first argument; without it, choose_config_path searches its default
  // paths.
  if (optind + 1 < argc) start_argv.push_back(argv[optind + 1]);
  start_argv.push_back(nullptr);
  // The count leaves out the trailing null pointer, as a real argc does.
  return lensport::program_start(static_cast<int>(start_argv.size()) - 1, start_argv.data(), [&](lensport::Config c) {
    // Read before c is moved into the engine.
    const std::string record_dir = c.record.enable ? devroot::path(c.record.directory) : "";
    lensport::Result<std::unique_ptr<lensport::GadgetEngine>> engine =
        lensport::GadgetEngine::start(std::move(c), sim);
    if (!engine) return engine.error();
    // An engine or scenario error is returned, and program_start prints it and exits with 1.
    if (lensport::Status s = scenario->run(sim, **engine); !s) return s.error();
    (*engine)->pool().drain();
    engine->reset();
    const bool ok = host.finish(sim.frames_made(), sim.frames_lost(), record_dir);
    std::fflush(stdout);
    // A finished run exits here from inside the engine callback, so program_start never reaches
    // its failure path; the status follows the checks.
    std::exit(ok ? 0 : 1);
  });
}
