// Recording of the encoded frames: one JPEG file per frame, written by a
// job on the task pool so file writes never hold up the engine's loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <future>
#include <memory>
#include <string>

#include "console_logger.h"
#include "jpeg_encoder.h"
#include "lensport_error.h"
#include "task_pool.h"

namespace lensport {

struct RecordJob {
  EncodedFrame frame;
  std::string directory;
  uint64_t elapsed_seconds;
  uint32_t elapsed_nanoseconds;
  uint32_t number;
  std::promise<Status> reply;
};

// directory "/" seconds (at least 5 digits) "." milliseconds "-"
// number mod 100 (3 digits) ".jpg"; the directory text is used as it is.
std::string record_file_name(const std::string& directory, uint64_t seconds, uint32_t nanoseconds, uint32_t number);

// The body of a job: writes part 1 then part 2, releases the frame and
// sends the result. A file that cannot be written completely is removed.
void write_record_frame(RecordJob& job);

// Hands frames to the pool, with a bound on the jobs in flight (queued or
// running) so a slow card never holds every encoder output frame.
class FrameRecorder {
 public:
  explicit FrameRecorder(TaskPool& pool);
  size_t bound() const { return bound_; }
  // On the engine's thread; the frame is released at once when the clock
  // is before the start or the bound is reached.
  void hand_over(EncodedFrame frame, const std::string& directory, const struct timespec& start_time,
                 uint32_t number);

 private:
  TaskPool& pool_;
  const size_t bound_;
  std::shared_ptr<std::atomic<size_t>> in_flight_;
  RateLimitedWarn skipped_warn_;
};

}  // namespace lensport
