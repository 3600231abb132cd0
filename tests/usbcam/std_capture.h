// Redirects standard output and standard error of this process into files
// for the life of the object, so a test can read the exact bytes written.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class StdCapture {
 public:
  StdCapture() {
    fflush(stdout);
    fflush(stderr);
    redirect(1, out_path_, saved_out_);
    redirect(2, err_path_, saved_err_);
  }
  ~StdCapture() {
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
  }
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  std::string out() { return read(stdout, out_path_); }
  std::string err() { return read(stderr, err_path_); }

 private:
  static void redirect(int fd, std::string& path, int& saved) {
    char name[] = "/tmp/lensport-std-XXXXXX";
    const int tmp = mkstemp(name);
    path = name;
    saved = dup(fd);
    dup2(tmp, fd);
    close(tmp);
  }
  static std::string read(FILE* stream, const std::string& path) {
    fflush(stream);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string out_path_, err_path_;
  int saved_out_ = -1, saved_err_ = -1;
};
