// Stand-in for the hardware JPEG encoder and its memory adapter, with the
// calls the USB camera makes. Pictures are really encoded (libjpeg-turbo),
// so a host can decode what the camera sends. Address fields are pointer
// sized here; on the board they are 32-bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct VideoEncoder;  // opaque

// The memory adapter: the camera calls only open and close.
struct encoder_memops {
  int (*open)();
  void (*close)();
};

constexpr int kVencCodecJpeg = 1;
constexpr int kVencParamJpegSetting = 0x202;

// Base configuration handed to VideoEncInit.
struct VencBaseConfig {
  uint32_t input_width;
  uint32_t input_height;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t stride;
  int32_t input_format;  // 0 NV12, 1 NV21, 2 YU12, 3 YV12
  encoder_memops* memops;
};

// One raw 4:2:0 picture to encode.
struct VencInputBuffer {
  uint32_t id;
  uint64_t pts;
  uint32_t flags;
  uintptr_t phy_y;
  uintptr_t phy_c;
  uint8_t* vir_y;
  uint8_t* vir_c;
  uint8_t reserved[128];
};

// One encoded picture, possibly in two parts (part 2 may be empty).
struct VencOutputBuffer {
  uint32_t id;
  uint64_t pts;
  uint32_t flags;
  uint32_t size0;
  uint32_t size1;
  uint8_t* ptr0;
  uint8_t* ptr1;
  uint32_t reserved[4];
};

VideoEncoder* VideoEncCreate(int codec);
int VideoEncSetParameter(VideoEncoder* enc, int index, void* param);
int VideoEncInit(VideoEncoder* enc, VencBaseConfig* config);
int AddOneInputBuffer(VideoEncoder* enc, VencInputBuffer* in);
int VideoEncodeOneFrame(VideoEncoder* enc);
int AlreadyUsedInputBuffer(VideoEncoder* enc, VencInputBuffer* in);
int GetOneBitstreamFrame(VideoEncoder* enc, VencOutputBuffer* out);
int FreeOneBitStreamFrame(VideoEncoder* enc, VencOutputBuffer* out);
int VideoEncUnInit(VideoEncoder* enc);
void VideoEncDestroy(VideoEncoder* enc);
encoder_memops* MemAdapterGetOpsS();

}  // extern "C"

// ---- test controls (not on the board) ----
namespace codecsim {

enum class Call {
  Create, Init, UnInit, AddInput, Encode, UsedInput, GetFrame,
  GetMemops, MemOpen,
};

// Every call since the last reset(), oldest first, as "Name(args) =
// result". Other stand-ins may add their own lines so that one journal
// shows the order of all calls. A process that never called reset(), as a
// program, keeps no journal.
std::vector<std::string> journal();
void journal_add(const std::string& line);
void clear_journal();

struct Counters {
  int creates = 0;
  int destroys = 0;
  int inits = 0;
  int uninits = 0;
  int opens = 0;
  int closes = 0;
  int encodes = 0;
  int outstanding = 0;  // bitstream frames handed out and not yet freed
  // Misuse that the camera must never cause.
  int init_while_initialised = 0;
  int encode_uninitialised = 0;
  int destroy_with_frames = 0;
  int add_before_used = 0;
  int free_unknown = 0;
};
Counters counters();

// Makes the call fail (null for Create and GetMemops, `result` for the
// others; for MemOpen a non-zero result) once `after` calls have passed,
// `times` times (-1: from then on).
void fail(Call call, int result = -1, int after = 0, int times = -1);
// The memory adapter's open function is missing.
void memops_without_open(bool on);
// Splits each picture: part 1 holds the first `bytes` bytes, part 2 the
// rest (0: one part only).
void split_at(size_t bytes);

// The last configuration given to VideoEncInit and the last input record.
VencBaseConfig last_config();
VencInputBuffer last_input();

// Forgets faults, knobs, counters and the journal, and from now on keeps
// the journal. Encoders still alive stay usable.
void reset();

constexpr int kRingFrames = 8;

}  // namespace codecsim
