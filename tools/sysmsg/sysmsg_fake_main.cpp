// sysmsg_fake [model]: the controller's end of the system-message channel
// for a device tree without the controller. State files, switches and the
// journal are under /tmp/sysmsg_fake of the tree; SIGUSR1 sends the
// notifications of its "notify" file; runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "devroot.h"
#include "fake_controller.h"

int main(int argc, char** argv) {
  int model = argc > 1 ? atoi(argv[1]) : 3;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGUSR1);  // send the notifications of the notify file
  // Blocked before the serving thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::error_code ec;
  std::filesystem::create_directories(devroot::path(sysfake::kFakeDir), ec);
  sysfake::FakeController fake(model);
  fake.load_state_files();
  fake.use_switch_file(true);
  const std::string journal = std::string(sysfake::kFakeDir) + "/journal.txt";
  fake.set_journal_file(devroot::path(journal));
  if (!fake.start()) {
    fprintf(stderr, "sysmsg_fake: cannot open the system-message queue and segment\n");
    return 1;
  }
  printf("sysmsg_fake: serving commands 1000-1033 as the controller, journal %s\n", journal.c_str());
  fflush(stdout);
  int sig = 0;
  while (sigwait(&stop_signals, &sig) == 0 && sig == SIGUSR1) {
    int n = fake.send_notify_file();
    printf("sysmsg_fake: %d notification(s) sent\n", n);
    fflush(stdout);
  }
  fake.stop();
  printf("sysmsg_fake: stopped on signal %d\n", sig);
  return 0;
}
