// plixverify: checks a card image in the pre-allocated layout without the
// card core, with fsck.fat and mtools as independent readers.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "verify.h"

namespace {

void usage() {
  fprintf(stderr,
          "usage: plixverify [-u] [-k] [-w DIR] IMAGE   verify a card image\n"
          "       plixverify [-u] -n IMAGE OUT         write the normalised copy of its partition\n"
          "  -u      the card has been in use (default: freshly formatted)\n"
          "  -k      keep the work folder with the normalised copy\n"
          "  -w DIR  make the work folder below DIR\n"
          "exit status: 0 passed, 1 findings, 2 usage or I/O error\n");
}

}  // namespace

// Exit status follows the usage text: 2 for usage or I/O errors, 1 for findings, and 0 when the
// image passes.
int main(int argc, char** argv) {
  bool keep = false, normalise = false, used = false;
  std::string work_dir;
  int opt;
  // -h is in the option string but has no case of its own, so it falls to the default, printing
  // usage and returning 2.
  while ((opt = getopt(argc, argv, "knuw:h")) != -1) {
    switch (opt) {
      case 'k': keep = true; break;
      case 'n': normalise = true; break;
      case 'u': used = true; break;
      case 'w': work_dir = optarg; break;
      default: usage(); return 2;
    }
  }
  // In -n mode -k and -w are ignored, and exactly two operands are required: the image and the
  // output path.
  if (normalise) {
    if (argc - optind != 2) {
      usage();
      return 2;
    }
    return plixverify::make_normalised_copy(argv[optind], argv[optind + 1], used, stdout);
  }
  if (argc - optind != 1) {
    usage();
    return 2;
  }
  plixverify::VerifyResult r = plixverify::verify_image(argv[optind], work_dir, keep, used, stdout);
  // Problems are printed before the status is chosen. An I/O error still returns 2 even when other
  // problems were found.
  for (const std::string& p : r.problems) printf("plixverify: %s\n", p.c_str());
  if (r.io_error) return 2;
  if (!r.problems.empty()) {
    printf("plixverify: %s: FAILED, %zu problems\n", argv[optind], r.problems.size());
    return 1;
  }
  printf("plixverify: %s: passed\n", argv[optind]);
  return 0;
}
