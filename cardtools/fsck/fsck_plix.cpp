// fsck.plix: checks (and unless told not to, repairs) a card partition in
// the pre-allocated layout, then reports the result in /tmp.
#include <fcntl.h>
#include <sys/stat.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Utils.h"
#include "devnode.h"
#include "devroot.h"
#include "plix.h"

namespace {

const char* const kSignaturePath = "/tmp/plix.signature";
const char* const kRootFilesPath = "/tmp/plix.rootfiles";
const char* const kInfoPath = "/tmp/plix.info";

void usage(const char* argv0) {
  const char* name = argv0;
  for (const char* p = argv0; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  fprintf(stderr, "USAGE: %s [-nx] <disk path>\n", name);
  fprintf(stderr, "       Option:\n");
  fprintf(stderr, "           -n: disable repair the PLIX filesystem automatically.\n");
  fprintf(stderr,
          "           -x: disable unmounting the target device event if it has been mounted (sharing mode).\n");
  fprintf(stderr, "       To check the disk image on host machine, do the following steps:\n");
  fprintf(stderr, "           sudo losetup /dev/loop0 <disk image path>\n");
  fprintf(stderr, "           sudo file -s /dev/loop0 ; to check the type (can be skipped)\n");
  fprintf(stderr, "           sudo fsck.plix /dev/loop0\n");
  fprintf(stderr, "           sudo losetup -d /dev/loop0\n");
  fprintf(stderr, "       Example:\n");
  fprintf(stderr, "           fsck.plix /dev/mmcblk0p1\n");
}

// Report files live in a shared /tmp and the checker runs as root: the text
// goes to a fresh private file (never through a link) that is then renamed
// over the report name.
void writeReport(const char* device_path, const std::string& text) {
  const std::string target = devroot::path(device_path);
  std::string tmp = target + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  fchmod(fd, 0644);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}

std::string folderName(const plix::PLIXFolder& f) {
  char name[13] = {};
  memcpy(name, f.name, 12);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("fsck.plix");
  ::unlink(devroot::path(kSignaturePath).c_str());
  if (argc < 2) {
    fprintf(stderr, "error: invalid or insufficient arguments\n");
    usage(argv[0]);
    return 10;
  }
  unsigned flags = 0;
  opterr = 0;
  int opt;
  while ((opt = getopt(argc, argv, "nx")) != -1) {
    switch (opt) {
      case 'n': flags |= plix::kOptNoRepair; break;
      case 'x': flags |= plix::kOptNoUnmount; break;
      default:
        fprintf(stderr, "error: unknown option '%c'\n", optopt);
        usage(argv[0]);
        return 10;
    }
  }
  const char* path = argv[argc - 1];
  if (access(devroot::path(path).c_str(), F_OK) != 0) {
    fprintf(stderr, "error: \"%s\" not found\n", path);
    usage(argv[0]);
    return 3;
  }
  printf("version: %s.%s.%s(%s) (build %d)\n", "3", "12", "9", "y8", 23324);
  printf("dev path: %s\n", path);
  if (flags & plix::kOptNoRepair) printf("disable auto repair\n");
  if (flags & plix::kOptNoUnmount) printf("disable unmounting\n");
  fflush(stdout);
  uint64_t t0 = corva::getMonotonicTimeUsec();

  int err = 0;
  std::shared_ptr<plix::PLIX> plix = plix::PLIX::create(&err, path, 0, plix::kOpValidate, flags);
  if (!plix || err != 0) {
    if (err == 0) err = plix::kPLIXNeedFormat;
    fflush(stdout);
    fprintf(stderr, "PLIX check failed err %d (%s)\n", err, plix::resultText(err));
    return err;
  }

  char signature[16] = {};
  plix->getSignature(signature, sizeof signature);
  printf("signature path: %s\n", kSignaturePath);
  printf("rootfiles path: %s\n", kRootFilesPath);
  printf("signature: %s\n", signature);
  writeReport(kSignaturePath, signature);

  std::vector<std::string> files;
  plix->getRootFiles(&files);
  std::string text;
  for (const auto& f : files) text += f + "\n";
  writeReport(kRootFilesPath, text);

  const plix::PLIXFormatInfo& info = plix->format_info_;
  text = "result=0\n";
  text += std::string("mode=") + (info.mode == 0 ? "driving" : info.mode == 1 ? "parking" : "unknown") + "\n";
  text += corva::format("folders=%u\n", info.folder_count);
  for (uint32_t i = 0; i < info.folder_count && i < 4; ++i) {
    const plix::PLIXFolder& f = info.folders[i];
    unsigned n = i + 1;
    text += corva::format("folder%u=%s\n", n, folderName(f).c_str());
    text += corva::format("folder%u_size=%d\n", n, static_cast<int>(f.size));
    text += corva::format("folder%u_percent=%d\n", n, static_cast<int>(f.percent));
    text += corva::format("folder%u_files=%d\n", n, static_cast<int>(f.count));
  }
  writeReport(kInfoPath, text);

  // The exit code is the one of the repairing run: a caller that decides
  // on a format from a check without repair never wipes a repairable card.
  if (plix->repairs_found_) printf("PLIX check found damage that the repair mends (not repaired: -n).\n");
  printf("PLIX check passed successfully (%lld usec).\n",
         static_cast<long long>(corva::getMonotonicTimeUsec() - t0));
  fflush(stdout);
  plix.reset();
  return 0;
}
