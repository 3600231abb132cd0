// board_tree <model> ROOT: lays out the model's board nodes at idle levels
// under ROOT. board_tree set PATH TEXT: replaces the node at the device
// path PATH (inside DEVICE_ROOT) with TEXT, as a test drives an input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "node_table.h"
#include "devroot.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: board_tree <model> ROOT\n"
          "       board_tree set PATH TEXT   (PATH inside DEVICE_ROOT)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "set") == 0) {
    if (!devroot::active()) {
      fprintf(stderr, "board_tree: DEVICE_ROOT is not set: refusing to write %s\n", argv[2]);
      return 1;
    }
    if (board::board_set(argv[2], argv[3]) != 0) {
      fprintf(stderr, "board_tree: cannot set %s: %s\n", argv[2], strerror(errno));
      return 1;
    }
    return 0;
  }
  if (argc != 3) return usage();
  char* end = nullptr;
  long model = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || model < 0 || model > 255) return usage();
  const int m = static_cast<int>(model);
  if (board::lay_out(m, argv[2]) != 0) {
    fprintf(stderr, "board_tree: cannot lay out %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  printf("board_tree: model %d: %zu board nodes under %s (%s board, rear camera %s, USB Wi-Fi %s)\n", m,
         board::idle_nodes(m).size(), argv[2], board::has_display(m) ? "display" : "no-display",
         board::has_rear_camera(m) ? "yes" : "no", board::has_usb_wifi(m) ? "yes" : "no");
  return 0;
}
