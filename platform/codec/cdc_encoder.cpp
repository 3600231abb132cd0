/*
 * Stands in for the vendor video encoder's C interface, turning each frame into a JPEG with
 * libjpeg-turbo. A caller creates and initialises an encoder, adds one input picture, encodes,
 * marks the input used, takes the picture through GetOneBitstreamFrame, frees it later, then
 * uninitialises and destroys. Some calls out of that order fail, and others are counted in
 * codecsim::Counters. Each encoder has a ring of output slots so several frames can be held at
 * once. g_mu guards the journal, counters, injected faults and the set of live handles, which
 * every call checks before touching an encoder.
 */
#include "cdc_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

constexpr int kJpegQuality = 85;
constexpr uint32_t kFixedOne = 1u << 16;  // 16.16 fixed point of the scaler

uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }

// times below 0 means no limit; seen counts every call of that kind, faulted or not.
struct Fault {
  bool on = false;
  int result = -1;
  int after = 0;
  int times = -1;
  int seen = 0;
};

struct Slot {
  unsigned char* data = nullptr;
  unsigned long capacity = 0;
  unsigned long size = 0;
  bool out = false;
};

}  // namespace

struct VideoEncoder {
  bool initialised = false;
  VencBaseConfig config{};
  bool input_added = false;
  VencInputBuffer input{};
  // Filled by VideoEncodeOneFrame, handed out by GetOneBitstreamFrame.
  unsigned char* pending = nullptr;
  unsigned long pending_size = 0;
  bool has_pending = false;
  Slot ring[codecsim::kRingFrames];
  tjhandle tj = nullptr;
  // Capacity of pending; it moves with the buffer when pending is swapped into a slot.
  unsigned long capacity = 0;
  // Planes of the picture in 4:2:0 at input and at output size.
  std::vector<uint8_t> in_u, in_v, out_y, out_u, out_v;
};

namespace {

// Guards everything below; encoding itself runs outside it, since only
// the engine's thread touches an encoder's picture buffers.
std::mutex g_mu;
std::vector<std::string> g_journal;
// The journal is for tests, from their first codecsim::reset() on; a
// program never resets, so it keeps no line of its calls.
bool g_journal_kept = false;
codecsim::Counters g_counters;
Fault g_faults[static_cast<int>(codecsim::Call::MemOpen) + 1];
bool g_without_open = false;
size_t g_split = 0;
VencBaseConfig g_last_config{};
VencInputBuffer g_last_input{};
// Handles from VideoEncCreate not yet destroyed; a call on any other pointer fails without
// dereferencing it.
std::set<VideoEncoder*> g_live;

void journalLocked(const std::string& line) {
  if (g_journal_kept) g_journal.push_back(line);
}

void note(const std::string& name, bool ok, const std::string& result) {
  journalLocked(ok ? name : name + "=" + result);
}

// True when the call is to fail now; *result gets the injected value.
bool faultedLocked(codecsim::Call call, int* result) {
  Fault& f = g_faults[static_cast<int>(call)];
  ++f.seen;
  // With after 2 and times 1, calls 1 and 2 pass, call 3 fails, and call 4 and later pass again.
  if (!f.on || f.seen <= f.after) return false;
  if (f.times >= 0 && f.seen > f.after + f.times) return false;
  if (result != nullptr) *result = f.result;
  return true;
}

int memOpen() {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  // An injected 0 becomes 1 so a faulted open always reports failure.
  if (faultedLocked(codecsim::Call::MemOpen, &r) && r == 0) r = 1;
  ++g_counters.opens;
  note("memops.open", r == 0, std::to_string(r));
  return r;
}

void memClose() {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_counters.closes;
  journalLocked("memops.close");
}

encoder_memops g_memops{memOpen, memClose};
encoder_memops g_memops_no_open{nullptr, memClose};

// Bilinear resize of one 8-bit plane.
void scalePlane(const uint8_t* src, int sw, int sh, int sstride, uint8_t* dst, int dw, int dh) {
  std::vector<int> x0(dw);
  std::vector<uint32_t> fx(dw);
  // Steps are source pixels per output pixel in 16.16, sampled at (x + 0.5) * step - 0.5. For 4
  // pixels scaled to 2 the step is 2.0: output 0 samples at 0.5, averaging source 0 and 1, and
  // output 1 samples at 2.5, averaging 2 and 3.
  const uint64_t xstep = (static_cast<uint64_t>(sw) << 16) / dw;
  const uint64_t ystep = (static_cast<uint64_t>(sh) << 16) / dh;
  for (int x = 0; x < dw; ++x) {
    uint64_t pos = x * xstep + xstep / 2;
    pos = pos > kFixedOne / 2 ? pos - kFixedOne / 2 : 0;
    x0[x] = std::min(static_cast<int>(pos >> 16), sw - 1);
    // The last column has no right neighbour, so it takes its own value with weight 0.
    fx[x] = x0[x] == sw - 1 ? 0 : static_cast<uint32_t>(pos & 0xFFFF);
  }
  for (int y = 0; y < dh; ++y) {
    uint64_t pos = y * ystep + ystep / 2;
    pos = pos > kFixedOne / 2 ? pos - kFixedOne / 2 : 0;
    const int y0 = std::min(static_cast<int>(pos >> 16), sh - 1);
    const int y1 = std::min(y0 + 1, sh - 1);
    // Weights drop to 8 bits so both stages fit in 32 bits: a row sum is at most 255 * 256, then
    // times 256.
    const uint32_t fy = static_cast<uint32_t>(pos & 0xFFFF) >> 8;
    const uint8_t* r0 = src + static_cast<size_t>(y0) * sstride;
    const uint8_t* r1 = src + static_cast<size_t>(y1) * sstride;
    uint8_t* out = dst + static_cast<size_t>(y) * dw;
    for (int x = 0; x < dw; ++x) {
      const int a = x0[x];
      const int b = std::min(a + 1, sw - 1);
      const uint32_t f = fx[x] >> 8;
      const uint32_t top = r0[a] * (256 - f) + r0[b] * f;
      const uint32_t bot = r1[a] * (256 - f) + r1[b] * f;
      out[x] = static_cast<uint8_t>((top * (256 - fy) + bot * fy + 32768) >> 16);
    }
  }
}

// Encodes the added input into enc->pending; false on failure.
bool encodePicture(VideoEncoder* enc) {
  const VencBaseConfig& c = enc->config;
  const int iw = static_cast<int>(c.input_width), ih = static_cast<int>(c.input_height);
  const int ow = static_cast<int>(c.output_width), oh = static_cast<int>(c.output_height);
  // Zero sizes would divide by zero in scalePlane, and a stride below the width would overlap
  // rows.
  if (iw <= 0 || ih <= 0 || ow <= 0 || oh <= 0 || c.stride < c.input_width) return false;
  const int stride = static_cast<int>(c.stride);
  // Chroma is half size rounded up: a width of 5 has 3 chroma columns.
  const int icw = (iw + 1) / 2, ich = (ih + 1) / 2;
  const uint8_t* y = enc->input.vir_y;
  const uint8_t* chroma = enc->input.vir_c;
  if (y == nullptr || chroma == nullptr) return false;

  // Chroma as two planes at input size.
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int cstride = 0;
  switch (c.input_format) {
    // Formats 0 and 1 interleave the two chroma samples in each byte pair, U first for 0 and V
    // first for 1. They are split into in_u and in_v, whose storage is reused across frames.
    case 0:
    case 1: {
      enc->in_u.resize(static_cast<size_t>(icw) * ich);
      enc->in_v.resize(enc->in_u.size());
      uint8_t* first = c.input_format == 0 ? enc->in_u.data() : enc->in_v.data();
      uint8_t* second = c.input_format == 0 ? enc->in_v.data() : enc->in_u.data();
      for (int row = 0; row < ich; ++row) {
        const uint8_t* s = chroma + static_cast<size_t>(row) * stride;
        uint8_t* a = first + static_cast<size_t>(row) * icw;
        uint8_t* b = second + static_cast<size_t>(row) * icw;
        for (int x = 0; x < icw; ++x) {
          a[x] = s[2 * x];
          b[x] = s[2 * x + 1];
        }
      }
      u = enc->in_u.data();
      v = enc->in_v.data();
      cstride = icw;
      break;
    }
    case 2:
    // Formats 2 and 3 hold two chroma planes at half stride, the second starting align16(height) /
    // 2 rows after the first, and format 2 puts U first. At height 1080 and stride 1920 the second
    // plane begins 960 * 544 bytes in.
    case 3: {
      cstride = stride / 2;
      const uint8_t* p1 = chroma;
      const uint8_t* p2 = chroma + static_cast<size_t>(cstride) * (align16(c.input_height) / 2);
      u = c.input_format == 2 ? p1 : p2;
      v = c.input_format == 2 ? p2 : p1;
      break;
    }
    default:
      return false;
  }

  const unsigned char* planes[3] = {y, u, v};
  int strides[3] = {stride, cstride, cstride};
  // Only a size change goes through scalePlane; otherwise the input planes are compressed directly
  // with their own strides.
  if (iw != ow || ih != oh) {
    const int ocw = (ow + 1) / 2, och = (oh + 1) / 2;
    enc->out_y.resize(static_cast<size_t>(ow) * oh);
    enc->out_u.resize(static_cast<size_t>(ocw) * och);
    enc->out_v.resize(enc->out_u.size());
    scalePlane(y, iw, ih, stride, enc->out_y.data(), ow, oh);
    scalePlane(u, icw, ich, cstride, enc->out_u.data(), ocw, och);
    scalePlane(v, icw, ich, cstride, enc->out_v.data(), ocw, och);
    planes[0] = enc->out_y.data();
    planes[1] = enc->out_u.data();
    planes[2] = enc->out_v.data();
    strides[0] = ow;
    strides[1] = strides[2] = ocw;
  }

  // tjBufSize is the worst case for this size, so with TJFLAG_NOREALLOC turbojpeg writes into
  // pending without reallocating. size goes in as the capacity and comes back as the JPEG length.
  const unsigned long need = tjBufSize(ow, oh, TJSAMP_420);
  // After GetOneBitstreamFrame swaps pending for a slot's old buffer, that buffer may be absent or
  // too small and is replaced here.
  if (enc->pending == nullptr || enc->capacity < need) {
    tjFree(enc->pending);
    enc->pending = tjAlloc(static_cast<int>(need));
    if (enc->pending == nullptr) return false;
    enc->capacity = need;
  }
  unsigned long size = enc->capacity;
  if (tjCompressFromYUVPlanes(enc->tj, planes, ow, strides, oh, TJSAMP_420, &enc->pending, &size,
                              kJpegQuality, TJFLAG_NOREALLOC) != 0) {
    return false;
  }
  enc->pending_size = size;
  return true;
}

}  // namespace

extern "C" {

VideoEncoder* VideoEncCreate(int codec) {
  std::lock_guard<std::mutex> lock(g_mu);
  // A codec other than JPEG, or an injected Create fault, returns null; the fault's result value
  // plays no part.
  if (codec != kVencCodecJpeg || faultedLocked(codecsim::Call::Create, nullptr)) {
    journalLocked("VideoEncCreate=null");
    return nullptr;
  }
  auto* enc = new VideoEncoder;
  enc->tj = tjInitCompress();
  g_live.insert(enc);
  ++g_counters.creates;
  journalLocked("VideoEncCreate");
  return enc;
}

int VideoEncSetParameter(VideoEncoder* enc, int index, void* param) {
  std::lock_guard<std::mutex> lock(g_mu);
  const bool ok = g_live.count(enc) != 0 && index == kVencParamJpegSetting && param != nullptr;
  note("VideoEncSetParameter", ok, "-1");
  return ok ? 0 : -1;
}

int VideoEncInit(VideoEncoder* enc, VencBaseConfig* config) {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  // An injected Init fault returns its result as is and stores no config; reinitialising is
  // allowed but counted.
  if (g_live.count(enc) == 0 || config == nullptr) r = -1;
  else if (faultedLocked(codecsim::Call::Init, &r)) {
  } else {
    if (enc->initialised) ++g_counters.init_while_initialised;
    g_last_config = *config;
    enc->config = *config;
    enc->initialised = true;
    ++g_counters.inits;
  }
  note("VideoEncInit", r >= 0, std::to_string(r));
  return r;
}

int VideoEncUnInit(VideoEncoder* enc) {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  if (g_live.count(enc) == 0) r = -1;
  else if (!faultedLocked(codecsim::Call::UnInit, &r)) {
    enc->initialised = false;
    // Drops the added input and any pending picture but keeps the buffers, and frames handed out
    // stay out.
    enc->input_added = false;
    enc->has_pending = false;
    ++g_counters.uninits;
  }
  note("VideoEncUnInit", r >= 0, std::to_string(r));
  return r;
}

int AddOneInputBuffer(VideoEncoder* enc, VencInputBuffer* in) {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  if (g_live.count(enc) == 0 || in == nullptr) r = -1;
  else if (!faultedLocked(codecsim::Call::AddInput, &r)) {
    // Only the struct is copied, so its plane pointers are read later by the encode. A second add
    // before AlreadyUsedInputBuffer replaces the first and is counted.
    if (enc->input_added) ++g_counters.add_before_used;
    enc->input = *in;
    enc->input_added = true;
    g_last_input = *in;
  }
  note("AddOneInputBuffer", r >= 0, std::to_string(r));
  return r;
}

int VideoEncodeOneFrame(VideoEncoder* enc) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    int r = 0;
    if (g_live.count(enc) == 0) r = -1;
    else if (faultedLocked(codecsim::Call::Encode, &r)) {
    } else if (!enc->initialised) {
      ++g_counters.encode_uninitialised;
      r = -1;
    } else if (!enc->input_added) {
      r = -1;
    }
    if (r < 0) {
      note("VideoEncodeOneFrame", false, std::to_string(r));
      return r;
    }
  }
  const bool ok = encodePicture(enc);
  std::lock_guard<std::mutex> lock(g_mu);
  enc->has_pending = ok;
  if (ok) ++g_counters.encodes;
  note("VideoEncodeOneFrame", ok, "-1");
  return ok ? 0 : -1;
}

int AlreadyUsedInputBuffer(VideoEncoder* enc, VencInputBuffer* in) {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  if (g_live.count(enc) == 0 || in == nullptr) r = -1;
  else if (!faultedLocked(codecsim::Call::UsedInput, &r)) enc->input_added = false;
  note("AlreadyUsedInputBuffer", r >= 0, std::to_string(r));
  return r;
}

int GetOneBitstreamFrame(VideoEncoder* enc, VencOutputBuffer* out) {
  std::lock_guard<std::mutex> lock(g_mu);
  int r = 0;
  Slot* slot = nullptr;
  if (g_live.count(enc) == 0 || out == nullptr) r = -1;
  else if (faultedLocked(codecsim::Call::GetFrame, &r)) {
  } else if (!enc->has_pending) {
    r = -1;
  } else {
    // The first slot not handed out takes the picture. With every slot out the call fails and the
    // picture stays pending.
    for (Slot& s : enc->ring) {
      if (!s.out) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) r = -1;  // every frame still held by the camera
  }
  if (r >= 0) {
    // The picture moves into the slot; the slot's old buffer is reused.
    std::swap(slot->data, enc->pending);
    std::swap(slot->capacity, enc->capacity);
    slot->size = enc->pending_size;
    enc->pending_size = 0;
    slot->out = true;
    enc->has_pending = false;
    ++g_counters.outstanding;
    const uint32_t total = static_cast<uint32_t>(slot->size);
    // With a split of 4096 and a 5000-byte picture, the frame comes out as 4096 bytes at the
    // slot's start and 904 after them. A split of 0, or one of at least the size, gives one piece
    // and a null ptr1.
    const uint32_t first = (g_split == 0 || g_split >= total) ? total : static_cast<uint32_t>(g_split);
    out->id = static_cast<uint32_t>(slot - enc->ring);
    out->size0 = first;
    out->ptr0 = slot->data;
    out->size1 = total - first;
    out->ptr1 = out->size1 != 0 ? slot->data + first : nullptr;
  }
  note("GetOneBitstreamFrame", r >= 0, std::to_string(r));
  return r;
}

int FreeOneBitStreamFrame(VideoEncoder* enc, VencOutputBuffer* out) {
  std::lock_guard<std::mutex> lock(g_mu);
  // A frame is freed only if its id is in range, its slot is out and ptr0 still points at that
  // slot's buffer; anything else counts as free_unknown.
  bool ok = g_live.count(enc) != 0 && out != nullptr && out->id < codecsim::kRingFrames &&
            enc->ring[out->id].out && enc->ring[out->id].data == out->ptr0;
  if (ok) {
    enc->ring[out->id].out = false;
    --g_counters.outstanding;
  } else {
    ++g_counters.free_unknown;
  }
  note("FreeOneBitStreamFrame", ok, "-1");
  return ok ? 0 : -1;
}

void VideoEncDestroy(VideoEncoder* enc) {
  std::lock_guard<std::mutex> lock(g_mu);
  // An unknown or already destroyed handle is ignored and not journaled.
  if (g_live.erase(enc) == 0) return;
  for (const Slot& s : enc->ring) {
    if (s.out) {
      // Frames still out are counted and taken off outstanding, since their buffers are freed
      // below.
      ++g_counters.destroy_with_frames;
      --g_counters.outstanding;
    }
  }
  for (Slot& s : enc->ring) tjFree(s.data);
  tjFree(enc->pending);
  tjDestroy(enc->tj);
  delete enc;
  ++g_counters.destroys;
  journalLocked("VideoEncDestroy");
}

encoder_memops* MemAdapterGetOpsS() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (faultedLocked(codecsim::Call::GetMemops, nullptr)) {
    journalLocked("MemAdapterGetOpsS=null");
    return nullptr;
  }
  journalLocked("MemAdapterGetOpsS");
  return g_without_open ? &g_memops_no_open : &g_memops;
}

}  // extern "C"

namespace codecsim {

std::vector<std::string> journal() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_journal;
}

void journal_add(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  journalLocked(line);
}

void clear_journal() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_journal.clear();
}

Counters counters() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_counters;
}

void fail(Call call, int result, int after, int times) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_faults[static_cast<int>(call)] = Fault{true, result, after, times, 0};
}

void memops_without_open(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_without_open = on;
}

void split_at(size_t bytes) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_split = bytes;
}

VencBaseConfig last_config() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_last_config;
}

VencInputBuffer last_input() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_last_input;
}

void reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_journal.clear();
  g_journal_kept = true;
  // outstanding survives the reset because frames held from live encoders are still out and are
  // freed later.
  const int outstanding = g_counters.outstanding;
  g_counters = Counters{};
  g_counters.outstanding = outstanding;
  for (Fault& f : g_faults) f = Fault{};
  g_without_open = false;
  g_split = 0;
  g_last_config = VencBaseConfig{};
  g_last_input = VencInputBuffer{};
}

}  // namespace codecsim
