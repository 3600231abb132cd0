// clipcheck: checks clip files of the media stand-in's format, header and
// record pattern, up to the length the header gives.
#include <cstdio>

#include "clip_check.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: clipcheck FILE...   check clips of the media stand-in\n"
            "exit status: 0 every clip sound, 1 a damaged clip, 2 usage\n");
    // Exit status 2 means a usage error: no file names were given, so nothing was checked.
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    corva::sim::ClipCheck c = corva::sim::checkClipFile(argv[i]);
    if (c.ok()) {
      // A duration_us of zero is reported as a clip that was never closed; the record and byte
      // counts come from the check result.
      printf("%s: ok, %llu records, %llu bytes, %llu us%s\n", argv[i], static_cast<unsigned long long>(c.records),
             static_cast<unsigned long long>(c.header.length),
             static_cast<unsigned long long>(c.header.duration_us),
             c.header.duration_us == 0 ? " (first header: the clip was never closed)" : "");
    } else {
      printf("%s: damaged: %s (sound up to byte %llu, %llu records)\n", argv[i], c.problem.c_str(),
             static_cast<unsigned long long>(c.sound), static_cast<unsigned long long>(c.records));
      // Any damaged file sets the status to 1 for good, but the loop goes on to check the
      // remaining files.
      status = 1;
    }
  }
  return status;
}
