// The baseline of the download benchmark: civetweb with mevserver's
// serving options and no hook, serving one folder.
// civetweb_plain <port> <folder>; runs until SIGTERM or SIGINT.
#include <civetweb.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
volatile sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: civetweb_plain <port> <folder>\n");
    return 2;
  }
  const char* options[] = {"listening_ports", argv[1], "document_root", argv[2], "enable_directory_listing", "yes",
                           "cgi_pattern", "", "ssi_pattern", "", "index_files", "index.html,index.htm",
                           "max_request_size", "16384", "request_timeout_ms", "30000", "allow_sendfile_call", "yes",
                           "enable_keep_alive", "yes", "num_threads", "16", nullptr};
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  mg_init_library(0);
  mg_context* ctx = mg_start(&callbacks, nullptr, options);
  if (ctx == nullptr) {
    fprintf(stderr, "civetweb_plain: cannot listen on %s\n", argv[1]);
    return 1;
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  while (stop == 0) pause();
  mg_stop(ctx);
  return 0;
}
