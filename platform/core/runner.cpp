/*
 * Runs shell-like command lines without a shell: parse() splits a line into words, redirections
 * and separators, and rejects pipes, substitutions and other syntax it does not handle. run_line()
 * journals the line, then runs each command through run_one(), which opens redirections, runs a
 * built-in file command in-process, or resolves an external program and forks it. Under a device
 * root, paths are mapped into the tree, and a program missing from the tree is not run; its status
 * and output come from the test tables or the tree's .runner/status file. Tests drive the tables
 * and the in-memory journal through set_status(), set_output(), reset() and clear_journal().
 */
#include "runner.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "clock.h"
#include "devroot.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

// Exit code reported for a line that parse() rejects.
constexpr int kRefused = 127;

struct Controls {
  std::mutex mu;  // guards the members below
  std::vector<std::string> journal;
  // The in-memory journal is for tests, from their first reset or clear
  // on; a program never does either, so its journal is the file alone.
  bool journal_kept = false;
  // Simulated exit codes and stdout texts, keyed by command-text prefix; the longest matching
  // prefix wins.
  std::map<std::string, int> status;
  std::map<std::string, std::string> output;
};

Controls& controls() {
  static Controls c;
  return c;
}

// Encodes an exit code as a normal-exit wait status, e.g. 127 becomes 32512, so WIFEXITED holds
// and WEXITSTATUS gives back 127.
int wait_status(int code) { return (code & 0xff) << 8; }

// ---- parsing ----

struct Word {
  std::string text;
  bool wild = false;  // unquoted * or ?
};

enum class Sep { End, Seq, And };

struct Redirect {
  int fd;            // 1 or 2
  bool append;
  std::string path;  // device path; empty with to_stdout
  bool to_stdout;    // 2>&1
};

struct Command {
  std::vector<Word> words;
  std::vector<Redirect> redirects;
  bool background = false;
  Sep sep = Sep::End;
};

// Splits a line into commands; false on syntax this runner refuses.
bool parse(const std::string& line, std::vector<Command>* out) {
  // Starts with one empty command; each separator appends another.
  std::vector<Command> cmds(1);
  Word cur;
  bool have = false;
  // Set by a redirection operator; the next completed word then becomes the redirect target
  // instead of an argument.
  int pending_redirect = 0;  // 0 none, else fd
  bool pending_append = false;

  // Ends the current word, if any text was collected, and files it as an argument or as the
  // pending redirect target.
  auto flush = [&]() -> bool {
    if (!have) return true;
    Command& c = cmds.back();
    if (pending_redirect != 0) {
      c.redirects.push_back({pending_redirect, pending_append, cur.text, false});
      pending_redirect = 0;
    } else {
      c.words.push_back(cur);
    }
    cur = Word{};
    have = false;
    return true;
  };

  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      flush();
      ++i;
    } else if (ch == '\'') {
      // Single quotes are literal up to the next quote; an unclosed quote rejects the line. Quoted
      // characters never set wild, so a quoted * is not globbed.
      size_t j = line.find('\'', i + 1);
      if (j == std::string::npos) return false;
      cur.text += line.substr(i + 1, j - i - 1);
      have = true;
      i = j + 1;
    } else if (ch == '"') {
      ++i;
      have = true;
      while (i < n && line[i] != '"') {
        // Inside double quotes only \", \\, \$ and \` are escapes; any other backslash is kept as
        // text.
        if (line[i] == '\\' && i + 1 < n &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
          cur.text += line[i + 1];
          i += 2;
        } else if (line[i] == '$' || line[i] == '`') {
          // An unescaped $ or ` inside double quotes is rejected, as expansion is not supported.
          return false;
        } else {
          cur.text += line[i++];
        }
      }
      if (i >= n) return false;
      ++i;
    } else if (ch == '\\') {
      // A lone trailing backslash adds nothing but still marks a word present.
      if (i + 1 < n) cur.text += line[i + 1];
      have = true;
      i += 2;
    } else if (ch == '|' || ch == '`' || ch == '$' || ch == '<' || ch == '(' || ch == ')') {
      if (ch == '|' && i + 1 < n && line[i + 1] == '|') return false;
      return false;
    } else if (ch == '>' || ((ch == '1' || ch == '2') && !have && i + 1 < n && line[i + 1] == '>')) {
      flush();
      int fd = 1;
      if (ch != '>') {
        fd = ch - '0';
        ++i;
      }
      ++i;  // the '>'
      bool append = false;
      if (i < n && line[i] == '>') {
        append = true;
        ++i;
      }
      if (i + 1 < n + 1 && i < n && line[i] == '&') {
        // The only & form allowed after > is 2>&1; anything else, such as >&2, rejects the line.
        if (i + 1 < n && line[i + 1] == '1' && fd == 2) {
          cmds.back().redirects.push_back({2, false, "", true});
          i += 2;
          continue;
        }
        return false;
      }
      pending_redirect = fd;
      pending_append = append;
    } else if (ch == ';') {
      flush();
      // A separator right after a redirection operator leaves it without a target, so the line is
      // refused.
      if (pending_redirect) return false;
      cmds.back().sep = Sep::Seq;
      cmds.emplace_back();
      ++i;
    } else if (ch == '&') {
      flush();
      if (pending_redirect) return false;
      if (i + 1 < n && line[i + 1] == '&') {
        cmds.back().sep = Sep::And;
        cmds.emplace_back();
        i += 2;
      } else {
        // A single & runs the command in the background and then continues like ';'.
        cmds.back().background = true;
        cmds.back().sep = Sep::Seq;
        cmds.emplace_back();
        ++i;
      }
    } else {
      if (ch == '*' || ch == '?') cur.wild = true;
      cur.text += ch;
      have = true;
      ++i;
    }
  }
  flush();
  if (pending_redirect) return false;
  // Drop empty trailing commands ("a ;" or "a &").
  while (!cmds.empty() && cmds.back().words.empty() && cmds.back().redirects.empty()) cmds.pop_back();
  for (auto& c : cmds)
    if (c.words.empty()) return false;
  *out = std::move(cmds);
  return true;
}

std::string map_path(const std::string& p) {
  // /dev/null is never mapped into the device root.
  if (p == "/dev/null") return p;
  return devroot::path(p);
}

// Expands the words to arguments; absolute paths are mapped (except argv[0],
// which is resolved separately) and globs are expanded inside the root.
std::vector<std::string> expand(const std::vector<Word>& words) {
  std::vector<std::string> args;
  for (size_t k = 0; k < words.size(); ++k) {
    const Word& w = words[k];
    bool abs = !w.text.empty() && w.text[0] == '/';
    std::string mapped = (k > 0 && abs) ? map_path(w.text) : w.text;
    // Globs are expanded only in arguments after the program name; a pattern that matches nothing
    // stays as the literal mapped text.
    if (w.wild && k > 0) {
      glob_t g{};
      if (glob(mapped.c_str(), 0, nullptr, &g) == 0) {
        for (size_t m = 0; m < g.gl_pathc; ++m) args.emplace_back(g.gl_pathv[m]);
        globfree(&g);
        continue;
      }
      globfree(&g);
    }
    args.push_back(mapped);
  }
  return args;
}

// ---- output sinks ----

struct Sink {
  // Output goes to the redirected file when one is open, otherwise to the caller's capture string,
  // otherwise to process stdout.
  std::string* capture = nullptr;  // stdout captured by the caller
  int fd = -1;                     // or a file opened for redirection
  bool owned = false;
  bool failed = false;  // a redirected write did not complete (full disk...)
  ~Sink() {
    if (owned && fd >= 0) ::close(fd);
  }
  void write(const std::string& s) {
    if (fd >= 0) {
      size_t off = 0;
      while (off < s.size()) {
        ssize_t w = ::write(fd, s.data() + off, s.size() - off);
        if (w <= 0) {
          // Partial writes are continued and EINTR retried; a zero or failed write stops the rest
          // and marks the sink failed.
          if (w < 0 && errno == EINTR) continue;
          failed = true;
          return;
        }
        off += static_cast<size_t>(w);
      }
    } else if (capture != nullptr) {
      *capture += s;
    } else {
      fwrite(s.data(), 1, s.size(), stdout);
      // Flushed at once so built-in output stays in order with output of child processes sharing
      // stdout.
      fflush(stdout);
    }
  }
};

int open_redirect(const Redirect& r) {
  // Targets are opened and truncated before the command runs, or appended with >>.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.append ? O_APPEND : O_TRUNC);
  return ::open(map_path(r.path).c_str(), flags, 0666);
}

// ---- built-in file commands ----

bool read_file(const std::string& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

int builtin_echo(const std::vector<std::string>& a, Sink& out) {
  size_t k = 1;
  bool newline = true;
  if (k < a.size() && a[k] == "-n") {
    newline = false;
    ++k;
  }
  std::string text;
  for (; k < a.size(); ++k) {
    // A space goes before every argument but the first, judged by position, so an empty argument
    // still adds a separator.
    if (!text.empty() || k > 1 + (newline ? 0 : 1)) text += ' ';
    text += a[k];
  }
  if (newline) text += '\n';
  out.write(text);
  return 0;
}

int builtin_cat(const std::vector<std::string>& a, Sink& out) {
  int rc = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    std::string data;
    // A file that cannot be read makes the status 1, but the remaining files are still printed.
    if (!read_file(a[k], &data)) {
      rc = 1;
      continue;
    }
    out.write(data);
  }
  return rc;
}

int builtin_rm(const std::vector<std::string>& a) {
  bool force = false, recursive = false;
  int rc = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    const std::string& s = a[k];
    // Option arguments apply to the operands after them, since they are handled in order; -rf and
    // -fR both set both flags.
    if (s.size() > 1 && s[0] == '-') {
      force |= s.find('f') != std::string::npos;
      recursive |= s.find('r') != std::string::npos || s.find('R') != std::string::npos;
      continue;
    }
    std::error_code ec;
    if (recursive) {
      // remove_all on a missing path reports no error, so a missing path passes under -r.
      fs::remove_all(s, ec);
    } else if (fs::is_directory(fs::symlink_status(s, ec))) {
      ec = std::make_error_code(std::errc::is_a_directory);
    } else if (!fs::remove(s, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec && !(force && ec == std::errc::no_such_file_or_directory)) rc = 1;
  }
  return rc;
}

int builtin_mkdir(const std::vector<std::string>& a) {
  bool parents = false;
  int rc = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    if (a[k] == "-p") {
      parents = true;
      continue;
    }
    std::error_code ec;
    if (parents) {
      fs::create_directories(a[k], ec);
    } else if (::mkdir(a[k].c_str(), 0777) != 0) {
      rc = 1;
    }
    if (ec) rc = 1;
  }
  return rc;
}

int builtin_touch(const std::vector<std::string>& a) {
  int rc = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    // Creates the file if absent without truncating it, then sets both timestamps to now.
    int fd = ::open(a[k].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      rc = 1;
      continue;
    }
    ::futimens(fd, nullptr);
    ::close(fd);
  }
  return rc;
}

std::vector<std::string> operands(const std::vector<std::string>& a) {
  std::vector<std::string> ops;
  for (size_t k = 1; k < a.size(); ++k)
    if (!(a[k].size() > 1 && a[k][0] == '-')) ops.push_back(a[k]);
  return ops;
}

int builtin_cp_mv(const std::vector<std::string>& a, bool move) {
  std::vector<std::string> ops = operands(a);
  if (ops.size() < 2) return 1;
  fs::path dst = ops.back();
  bool dst_dir = fs::is_directory(dst);
  // Several sources need an existing directory as destination; e.g. "mv a b dir" produces dir/a
  // and dir/b.
  if (ops.size() > 2 && !dst_dir) return 1;
  int rc = 0;
  for (size_t k = 0; k + 1 < ops.size(); ++k) {
    fs::path src = ops[k];
    fs::path to = dst_dir ? dst / src.filename() : dst;
    std::error_code ec;
    if (move) {
      // When rename fails, as across file systems, the move becomes a recursive copy followed by
      // removal of the source.
      fs::rename(src, to, ec);
      if (ec) {
        ec.clear();
        fs::copy(src, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        if (!ec) fs::remove_all(src, ec);
      }
    } else {
      fs::copy(src, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    }
    if (ec) rc = 1;
  }
  return rc;
}

int builtin_chmod(const std::vector<std::string>& a) {
  std::vector<std::string> ops = operands(a);
  if (ops.size() < 2) return 1;
  char* end = nullptr;
  // The mode must be a complete octal number, e.g. "644" gives 0644; symbolic modes such as "u+x"
  // give status 1.
  long mode = std::strtol(ops[0].c_str(), &end, 8);
  if (end == ops[0].c_str() || *end != '\0') return 1;
  int rc = 0;
  for (size_t k = 1; k < ops.size(); ++k)
    if (::chmod(ops[k].c_str(), static_cast<mode_t>(mode)) != 0) rc = 1;
  return rc;
}

bool is_builtin(const std::string& name) {
  static const char* kNames[] = {"echo", "cat", "rm", "mkdir", "touch", "cp", "mv", "chmod", "sync", "true", "sleep"};
  std::string base = name;
  // One known bin prefix is stripped, so "/usr/bin/echo" counts as the echo built-in.
  for (const char* dir : {"/bin/", "/usr/bin/", "/system/bin/"})
    if (base.rfind(dir, 0) == 0) base = base.substr(std::strlen(dir));
  for (const char* n : kNames)
    if (base == n) return true;
  return false;
}

std::string builtin_name(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int run_builtin(const std::vector<std::string>& a, Sink& out) {
  std::string n = builtin_name(a[0]);
  if (n == "echo") return builtin_echo(a, out);
  if (n == "cat") return builtin_cat(a, out);
  if (n == "rm") return builtin_rm(a);
  if (n == "mkdir") return builtin_mkdir(a);
  if (n == "touch") return builtin_touch(a);
  if (n == "cp") return builtin_cp_mv(a, false);
  if (n == "mv") return builtin_cp_mv(a, true);
  if (n == "chmod") return builtin_chmod(a);
  if (n == "sync") {
    // Under a device root the whole-system sync is skipped.
    if (!devroot::active()) ::sync();
    return 0;
  }
  if (n == "sleep") {
    // Seconds may be fractional ("0.5" is 500000 us); sleeping through clk lets the fake clock
    // advance.
    if (a.size() > 1) clk::sleep_us(static_cast<uint64_t>(std::strtod(a[1].c_str(), nullptr) * 1e6));
    return 0;
  }
  // Reached for "true" and any other listed name without its own branch.
  return 0;  // true
}

// ---- external programs ----

bool executable(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The program to start, or "" when (under a device root) none exists in the tree.
std::string resolve(const std::string& name) {
  // Without a root the name is returned unchanged; spawn() then searches PATH when it has no
  // slash.
  if (!devroot::active()) return name;
  if (!name.empty() && name[0] == '/') {
    std::string p = devroot::path(name);
    return executable(p) ? p : std::string();
  }
  // Under a root, a relative name containing a slash is never run.
  if (name.find('/') != std::string::npos) return std::string();
  for (const char* dir : {"/system/bin", "/system/app", "/bin", "/sbin", "/usr/bin", "/usr/sbin"}) {
    std::string p = devroot::path(std::string(dir) + "/" + name);
    if (executable(p)) return p;
  }
  return std::string();
}

int lookup_status(const std::string& text, std::string* out) {
  Controls& c = controls();
  int code = 0;
  size_t best = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    for (const auto& [prefix, st] : c.status)
      if (text.rfind(prefix, 0) == 0 && (!found || prefix.size() > best)) {
        code = st;
        best = prefix.size();
        found = true;
      }
    if (out != nullptr) {
      const std::string* best_out = nullptr;
      size_t best_len = 0;
      for (const auto& [prefix, o] : c.output)
        if (text.rfind(prefix, 0) == 0 && (best_out == nullptr || prefix.size() > best_len)) {
          best_out = &o;
          best_len = prefix.size();
        }
      if (best_out != nullptr) *out += *best_out;
    }
  }
  // Lines of the tree's .runner/status read as "<code> <prefix>"; such a line overrides an
  // in-memory entry only when its prefix is strictly longer. Output text comes only from the
  // in-memory table.
  std::string root = devroot::root();
  if (!root.empty()) {
    std::ifstream f(root + "/.runner/status");
    std::string line;
    while (std::getline(f, line)) {
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      std::string prefix = line.substr(sp + 1);
      if (text.rfind(prefix, 0) == 0 && (!found || prefix.size() > best)) {
        code = std::atoi(line.substr(0, sp).c_str());
        best = prefix.size();
        found = true;
      }
    }
  }
  // 0 when no prefix matches, so an unknown missing program succeeds by default.
  return code;
}

struct ChildIo {
  // These descriptors belong to the caller; spawn() only duplicates them in the child.
  int out_fd = -1;  // -1 inherit
  int err_fd = -1;  // -1 inherit, -2 same as stdout
};

// Appends this process's PID and a newline to `file`; only system calls, as
// it runs between fork and exec.
void recordPid(const char* file) {
  char text[24];
  char* p = text + sizeof text;
  *--p = '\n';
  // Digits are written backwards from the newline; 24 bytes hold any pid with room to spare.
  for (long v = ::getpid(); v > 0; v /= 10) *--p = static_cast<char>('0' + v % 10);
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, p, static_cast<size_t>(text + sizeof text - p));
  (void)ignored;
  ::close(fd);
}

int spawn(const std::string& prog, const std::vector<std::string>& args, const ChildIo& io,
          bool background, std::string* capture) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  // The resolved path replaces the typed name as argv[0]; the other arguments come from expand().
  for (size_t k = 1; k < args.size(); ++k) argv.push_back(const_cast<char*>(args[k].c_str()));
  argv.push_back(nullptr);
  bool search = prog.find('/') == std::string::npos;
  // A program started in the background inside the device tree leaves its
  // PID in /run/<program>.pid, where the tree's killall and the flows find
  // it, as the recorder start scripts do.
  std::string pid_file;
  if (background && devroot::active()) {
    std::error_code ec;
    fs::create_directories(devroot::root() + "/run", ec);
    pid_file = devroot::root() + "/run/" + fs::path(prog).filename().string() + ".pid";
  }

  int pipefd[2] = {-1, -1};
  // A pipe is opened only when output is captured and stdout is not redirected to a file.
  if (capture != nullptr && io.out_fd < 0 && ::pipe2(pipefd, O_CLOEXEC) != 0) return -1;

  // Flushing before fork keeps buffered output from being written twice, once by each process.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (pipefd[0] >= 0) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    return -1;
  }
  if (pid == 0) {
    if (background) {
      // Detach like "cmd &" under a shell: the grandchild is reparented.
      ::setsid();
      pid_t g = ::fork();
      // The intermediate child exits at once, 0 or 127 if the second fork failed, so the waitpid
      // below returns quickly and the grandchild runs detached.
      if (g != 0) ::_exit(g < 0 ? 127 : 0);
      if (!pid_file.empty()) recordPid(pid_file.c_str());
    }
    int out = io.out_fd >= 0 ? io.out_fd : pipefd[1];
    if (out >= 0) ::dup2(out, 1);
    if (io.err_fd >= 0) ::dup2(io.err_fd, 2);
    // 2>&1 is applied after stdout is set up, so stderr follows stdout into the file or pipe.
    if (io.err_fd == -2) ::dup2(1, 2);
    if (search) ::execvp(argv[0], argv.data());
    else ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent's write end must be closed or read() would never see end of file.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  if (pipefd[0] >= 0) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(pipefd[0], buf, sizeof buf);
      if (r > 0) capture->append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) break;
    }
    ::close(pipefd[0]);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Background commands report 0; a foreground command returns its raw wait status for
  // exit_code().
  return background ? 0 : st;
}

void record(const std::string& text) {
  Controls& c = controls();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    // The in-memory journal fills only after a test has called reset() or clear_journal().
    if (c.journal_kept) c.journal.push_back(text);
  }
  std::string root = devroot::root();
  // Under a device root each line is also appended to .runner/journal in the tree.
  if (!root.empty()) {
    std::error_code ec;
    fs::create_directories(root + "/.runner", ec);
    int fd = ::open((root + "/.runner/journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string line = text + "\n";
      ssize_t w = ::write(fd, line.data(), line.size());
      (void)w;
      ::close(fd);
    }
  }
}

// Uses the words as typed, unmapped and unglobbed, which is the text status prefixes are matched
// against.
std::string join_words(const Command& c) {
  std::string s;
  for (const Word& w : c.words) {
    if (!s.empty()) s += ' ';
    s += w.text;
  }
  return s;
}

int run_one(const Command& c, std::string* capture) {
  std::vector<std::string> args = expand(c.words);
  const std::string& name = c.words[0].text;

  // Redirections.
  Sink sink;
  sink.capture = capture;
  ChildIo io;
  int err_fd = -1;
  for (const Redirect& r : c.redirects) {
    if (r.to_stdout) {
      io.err_fd = -2;
      continue;
    }
    int fd = open_redirect(r);
    // A redirect target that cannot be opened gives status 1 before anything runs.
    if (fd < 0) return wait_status(1);
    if (r.fd == 1) {
      // With several stdout redirects the last one wins; earlier files are still created or
      // truncated.
      if (sink.fd >= 0) ::close(sink.fd);
      sink.fd = fd;
      sink.owned = true;
    } else {
      if (err_fd >= 0) ::close(err_fd);
      err_fd = fd;
    }
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } err_closer{err_fd};
  // A 2> file takes precedence over 2>&1 whatever their order on the line.
  if (err_fd >= 0) io.err_fd = err_fd;
  io.out_fd = sink.fd;

  if (is_builtin(name)) {
    int rc = run_builtin(args, sink);
    // A built-in that succeeded but whose redirected output could not be fully written reports
    // status 1.
    if (rc == 0 && sink.failed) rc = 1;
    return wait_status(rc);
  }

  std::string prog = resolve(name);
  // Only under a device root can resolution fail; the program is then simulated from the status
  // tables.
  if (prog.empty()) {
    std::string text = join_words(c);
    std::string out;
    int code = lookup_status(text, &out);
    if (!out.empty()) sink.write(out);
    return c.background ? 0 : wait_status(code);
  }
  // A redirected stdout goes to the file, so nothing is captured.
  return spawn(prog, args, io, c.background, sink.fd < 0 ? capture : nullptr);
}

int run_line(const std::string& line, std::string* capture) {
  // The line is journalled before parsing, so refused lines appear in the journal as well.
  record(line);
  std::vector<Command> cmds;
  if (!parse(line, &cmds)) {
    fprintf(stderr, "runner: refused command: %s\n", line.c_str());
    return wait_status(kRefused);
  }
  int st = 0;
  for (size_t k = 0; k < cmds.size(); ++k) {
    st = run_one(cmds[k], capture);
    // A non-zero status before && ends the rest of the line; the status of the last command run is
    // returned.
    if (cmds[k].sep == Sep::And && st != 0) break;
  }
  return st;
}

}  // namespace

int system(const std::string& line) { return run_line(line, nullptr); }

int systemf(const char* fmt, ...) {
  // Formatted whole: a cut command line would run something else.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  // The first pass only measures; the copied list feeds the second pass, as a va_list cannot be
  // reused after vsnprintf. An encoding error gives an empty line.
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(line.data(), line.size() + 1, fmt, again);
  va_end(again);
  return run_line(line, nullptr);
}

int capture(const std::string& line, std::string* out) {
  out->clear();
  return run_line(line, out);
}

// Runs argv as one command without parsing, so arguments are never split, unquoted or globbed;
// absolute ones after the first are still mapped into the root.
int exec(const std::vector<std::string>& argv, bool background, std::string* out) {
  if (argv.empty()) return -1;
  Command c;
  std::string text;
  for (const std::string& a : argv) {
    c.words.push_back({a, false});
    if (!text.empty()) text += ' ';
    text += a;
  }
  // Journalled as if typed, with " &" for background runs.
  if (background) text += " &";
  c.background = background;
  record(text);
  if (out != nullptr) out->clear();
  return run_one(c, out);
}

int exit_code(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal gives 128 plus the signal number, e.g. SIGKILL gives 137; -1 passes through.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::string> journal() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.journal;
}

void clear_journal() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.journal.clear();
  // Clearing also switches the in-memory journal on.
  c.journal_kept = true;
}

void set_status(const std::string& prefix, int code) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.status[prefix] = code;
}

void set_output(const std::string& prefix, const std::string& text) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.output[prefix] = text;
}

void reset() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.journal.clear();
  c.journal_kept = true;
  c.status.clear();
  c.output.clear();
}

}  // namespace runner
