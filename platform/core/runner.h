// The one way programs run commands. A command is given as the text the
// device would have run through its shell; it is recorded in that text and
// carried out without a shell:
//  - file-only commands (echo, cat, cp, mv, rm, mkdir, touch, chmod, sync,
//    true, sleep) are done in-process on mapped paths;
//  - anything else is started with an argument vector. Absolute paths in
//    the arguments and redirections are mapped through devroot.
// With DEVICE_ROOT set, a program is started only when it exists inside the
// tree; every other command is recorded and answered with exit status 0 or
// the status a test set for it.
// Supported syntax: words, '...' and "..." quotes, backslash escapes,
// "> f", ">> f", "2> f", "2>&1", ";", "&&", a trailing "&", and * ? globs.
// Pipes, substitutions and input redirection are refused (status 127).
#pragma once
#include <string>
#include <vector>

namespace runner {

// As system(3): a wait status (exit code << 8), or -1 when nothing ran.
int system(const std::string& line);
// system() of a printf-formatted line (at most 255 characters).
int systemf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// As popen(line, "r") read to the end and pclose(): the wait status, and
// the command's standard output in *out.
int capture(const std::string& line, std::string* out);

// Starts argv (device paths) without a shell. Returns the wait status, or
// 0 at once for background starts.
int exec(const std::vector<std::string>& argv, bool background = false,
         std::string* out = nullptr);

// Exit code of a wait status (-1 stays -1).
int exit_code(int status);

// Every command run since the last clear or reset, oldest first. A
// process that has done neither, as a program, keeps none in memory: its
// journal is the file <root>/.runner/journal.
std::vector<std::string> journal();
// Empties the journal and from now on keeps it in memory.
void clear_journal();

// ---- test controls ----
// Answer commands whose text starts with prefix with this exit code
// (longest prefix wins). A status file "<root>/.runner/status" with lines
// "<code> <prefix>" does the same across processes.
void set_status(const std::string& prefix, int code);
// Standard output given by recorded commands starting with prefix.
void set_output(const std::string& prefix, const std::string& text);
// Forget statuses, outputs and the journal, and from now on keep the
// journal in memory.
void reset();

}  // namespace runner
