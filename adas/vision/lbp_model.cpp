/*
 * Loads an LBP cascade from a little-endian file into an LBPCascadeClassifiers. qkLoadData first
 * marks the model unusable, then reads the header's width, height and stage and feature counts. It
 * checks that the file is long enough for the body those counts announce, reads the body, and
 * decodes it into one zeroed block: the stage records first, then the features. Each stage points
 * at its own run of features, in order. Any failure logs to standard error and leaves the model
 * unusable; on success, model.stages is the start of the block.
 */
#include "lbp_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "unique_fd.h"

namespace {

// Assembles four little-endian bytes, so the file reads the same on any host: bytes 01 02 00 00
// give 513.
int32_t Ld32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Offsets inside the stored stage and feature records.
constexpr int kStageWeak = 0, kStageFeatures = 2, kStageThreshold = 4;
constexpr int kFeatLocation = 0, kFeatReserved = 2, kFeatSubset = 4, kFeatIfSet = 36,
              kFeatIfClear = 38;

// The vision engines report on standard error; the front end's log is not
// theirs.
__attribute__((format(printf, 1, 2))) void Log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("qkLoadData: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

// A stageCount of -1 with null stages marks a model that did not load; it is set before any read,
// so every early return leaves it this way.
void Unusable(LBPCascadeClassifiers& m) {
  m.stageCount = -1;
  m.stages = nullptr;
}

// Reads again after a signal interrupts the call; an error, or end of file before n bytes, returns
// false.
bool ReadAll(int fd, uint8_t* dst, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, dst, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

void qkLoadData(const char* path, LBPCascadeClassifiers& model) {
  model = LBPCascadeClassifiers{};
  Unusable(model);
  const UniqueFd fd(path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
  if (!fd.ok()) {
    Log("cannot open %s", path ? path : "(null)");
    return;
  }
  const int f = fd.get();

  uint8_t head[kQklHeaderBytes];
  if (!ReadAll(f, head, sizeof head)) return Log("%s: short header", path);
  const int32_t width = Ld32(head), height = Ld32(head + 4);
  const int32_t stages = Ld32(head + 8), features = Ld32(head + 12);
  if (stages < 0 || features < 0)
    return Log("%s: negative counts %d, %d", path, stages, features);
  // Computed in 64 bits so that large counts cannot overflow before the size check.
  const int64_t body = int64_t{stages} * kQklStageBytes + int64_t{features} * kQklFeatureBytes;
  // Checked against the file before anything of that size is allocated.
  struct stat info {};
  if (fstat(f, &info) != 0 || info.st_size < kQklHeaderBytes + body)
    return Log("%s: shorter than announced", path);
  std::vector<uint8_t> raw(static_cast<size_t>(body));
  if (!ReadAll(f, raw.data(), raw.size())) return Log("%s: shorter than announced", path);

  // One block: the native stage records, then the features.
  const size_t stageBytes = sizeof(LBPStageDetector) * static_cast<size_t>(stages);
  // The extra byte keeps the request above zero when both counts are zero.
  auto* block = static_cast<uint8_t*>(calloc(stageBytes + sizeof(LBPFeature) * features + 1, 1));
  if (!block) return Log("%s: no memory", path);
  auto* st = reinterpret_cast<LBPStageDetector*>(block);
  auto* ft = reinterpret_cast<LBPFeature*>(block + stageBytes);
  const uint8_t* fp = raw.data() + static_cast<size_t>(stages) * kQklStageBytes;
  for (int32_t i = 0; i < features; ++i, fp += kQklFeatureBytes) {
    ft[i].location = Ld16(fp + kFeatLocation);
    ft[i].reserved = Ld16(fp + kFeatReserved);
    for (int w = 0; w < 8; ++w) ft[i].subset[w] = static_cast<uint32_t>(Ld32(fp + kFeatSubset + 4 * w));
    ft[i].valueIfSet = static_cast<int16_t>(Ld16(fp + kFeatIfSet));
    ft[i].valueIfClear = static_cast<int16_t>(Ld16(fp + kFeatIfClear));
  }
  int64_t cursor = 0;
  const uint8_t* sp = raw.data();
  // Stages take consecutive runs of features; the cursor adds up the features the stages claim so
  // far.
  for (int32_t k = 0; k < stages; ++k, sp += kQklStageBytes) {
    st[k].weakCount = Ld16(sp + kStageWeak);
    st[k].featureCount = Ld16(sp + kStageFeatures);
    st[k].threshold = Ld32(sp + kStageThreshold);
    st[k].features = ft + cursor;
    cursor += st[k].featureCount;
  }
  // Stages that claim more features than the file holds would be read past
  // the block.
  if (cursor > features) {
    free(block);
    return Log("%s: stages own %lld of %d features", path,
                   static_cast<long long>(cursor), features);
  }
  // The model is filled only after every check has passed.
  model.width = width;
  model.height = height;
  model.stageCount = stages;
  model.featureCount = features;
  model.stages = st;
}
