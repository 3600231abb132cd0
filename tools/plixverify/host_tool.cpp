/*
 * Runs a host program without a shell and gathers its output. run_tool resolves the program with
 * find_program and spawns it with standard output and error on one pipe, standard input on
 * /dev/null and a copy of the environment. It reads the pipe to end of file, then reaps the child.
 * Pipe owns both ends and closes whatever is still open on every return.
 */
#include "host_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace plixverify {

namespace {

class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps the pipe's own descriptors out of the spawned program, which keeps only the
    // copies on 1 and 2; on failure both ends are -1, which ok reports.
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// The program's path: argv[0] itself when it holds a '/', else the first
// executable of that name in PATH or the usual system folders.
std::string find_program(const std::string& name) {
  // A name with a '/' is used as given, relative or not.
  if (name.find('/') != std::string::npos) return name;
  const char* env_path = getenv("PATH");
  // The fixed folders come after PATH; empty entries, as in "/a::/b", are skipped.
  std::string dirs = std::string(env_path ? env_path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  // <= lets the last entry, which has no ':' after it, be tried.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

int run_tool(const std::vector<std::string>& argv, std::string* output) {
  output->clear();
  if (argv.empty()) return -1;
  Pipe out;
  if (!out.ok()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    // Existing values of the two variables are dropped, so the child sees each once, with the
    // values pushed below.
    if (s.rfind("MTOOLS_SKIP_CHECK=", 0) != 0 && s.rfind("LC_ALL=", 0) != 0) env_text.push_back(s);
  }
  env_text.push_back("MTOOLS_SKIP_CHECK=1");
  env_text.push_back("LC_ALL=C");  // messages as parsed
  std::vector<char*> env;
  // env points into env_text, which has to stay alive until posix_spawn returns.
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args(argv);
  args[0] = find_program(argv[0]);
  if (args[0].empty()) return -1;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed before reading; left open, read would never see end of file.
  out.close_write();
  if (rc != 0) return -1;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out.read_end(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plixverify
