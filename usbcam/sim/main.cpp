// lensport-sim [-o DIR] SCENARIO [CONFIG]: lensport's program start and
// engine on simulated video devices driven by a scenario file. Prints each
// response sent to the host as "resp LENGTH HEX..." and exits 0 when the
// scenario is done. Runs on a fake clock, so sleeps take no time.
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
#include "program_start.h"
#include "scenario.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: lensport-sim [-o DIR] SCENARIO [CONFIG]\n");
  return 2;
}

std::string response_line(const uvc_request_data& r) {
  std::string line = "resp " + std::to_string(r.length);
  for (int i = 0; i < r.length && i < static_cast<int>(sizeof r.data); ++i) line += fmt::format(" {:02X}", r.data[i]);
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("lensport-sim");
  std::string out_dir;
  int opt;
  while ((opt = getopt(argc, argv, "o:")) != -1) {
    if (opt != 'o') return usage();
    out_dir = optarg;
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
  if (!out_dir.empty()) std::filesystem::create_directories(out_dir);

  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  clk::fake(now, {1000, 0});

  lensport::sim::SimDevices sim;
  sim.on_response = [](const uvc_request_data& r) { lensport::write_locked(stdout, response_line(r), true); };
  scenario->set_up(sim);

  // Program start as lensport's, with CONFIG as its argument.
  std::vector<char*> start_argv = {argv[0]};
  if (optind + 1 < argc) start_argv.push_back(argv[optind + 1]);
  start_argv.push_back(nullptr);
  return lensport::program_start(static_cast<int>(start_argv.size()) - 1, start_argv.data(), [&](lensport::Config c) {
    lensport::Result<std::unique_ptr<lensport::GadgetEngine>> engine =
        lensport::GadgetEngine::start(std::move(c), sim);
    if (!engine) return engine.error();
    if (lensport::Status s = scenario->run(sim, **engine); !s) return s.error();
    engine->reset();
    std::fflush(stdout);
    std::exit(0);
  });
}
