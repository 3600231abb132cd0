/*
 * Writes encoded frames to JPEG files on a TaskPool without letting jobs pile up. hand_over stamps
 * each frame with the real time elapsed since recording began. It drops the frame if the clock
 * went back or the jobs in flight have reached the bound, and otherwise submits a job. The job's
 * InFlight token keeps a shared counter raised until the job is destroyed. write_record_frame
 * names the file from the elapsed time and frame number, writes the frame's two parts, releases
 * the frame and sets the job's reply on every path.
 */
#include "frame_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "devroot.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace lensport {

namespace {

constexpr size_t kMaxJobsInFlight = 4;  // below the encoder's 8 output frames
constexpr long kNsPerMs = 1000000;

RateLimitedWarn g_write_warn;

// Counts a job in flight for as long as it exists, run or dropped.
class InFlight {
 public:
  // The counter is shared so it outlives the recorder while jobs remain.
  explicit InFlight(std::shared_ptr<std::atomic<size_t>> n) : n_(std::move(n)) { n_->fetch_add(1); }
  // The moved-from token holds null, so each count is lowered once.
  InFlight(InFlight&& o) noexcept : n_(std::move(o.n_)) {}
  InFlight(const InFlight&) = delete;
  ~InFlight() {
    if (n_) n_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<size_t>> n_;
};

}  // namespace

std::string record_file_name(const std::string& directory, uint64_t seconds, uint32_t nanoseconds, uint32_t number) {
  // Directory "rec", 75 s, 123456789 ns and number 142 give "rec/00075.123-042.jpg": milliseconds
  // are truncated and only the number modulo 100 is kept.
  return fmt::format("{}/{:05}.{:03}-{:03}.jpg", directory, seconds, nanoseconds / kNsPerMs, number % 100);
}

void write_record_frame(RecordJob& job) {
  const std::string name = record_file_name(job.directory, job.elapsed_seconds, job.elapsed_nanoseconds, job.number);
  const std::string path = devroot::path(name);
  // An existing file of the same name is truncated and overwritten.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) {
    const int err = errno;
    LP_WARN_LIMITED(g_write_warn, "Cannot write record file {}: {}", name, std::strerror(err));
    job.frame.release();
    job.reply.set_value(fail_errno(err));
    return;
  }
  if (!wholefile::write_all(fd.get(), job.frame.part1(), job.frame.part1_size()) ||
      !wholefile::write_all(fd.get(), job.frame.part2(), job.frame.part2_size())) {
    const int err = errno;
    // The descriptor is closed before the partial file is removed.
    fd = UniqueFd();
    ::unlink(path.c_str());  // a cut JPEG is of no use to anyone
    LP_WARN_LIMITED(g_write_warn, "Cannot write record file {}: {}", name, std::strerror(err));
    job.frame.release();
    job.reply.set_value(fail_errno(err));
    return;
  }
  // The file is closed before the reply reports success.
  fd = UniqueFd();
  job.frame.release();
  job.reply.set_value(Status{});
}

FrameRecorder::FrameRecorder(TaskPool& pool)
    : pool_(pool),
      bound_(std::min(2 * pool.workers(), kMaxJobsInFlight)),
      in_flight_(std::make_shared<std::atomic<size_t>>(0)) {}

void FrameRecorder::hand_over(EncodedFrame frame, const std::string& directory, const struct timespec& start_time,
                              uint32_t number) {
  struct timespec now{};
  clk::gettime(CLOCK_REALTIME, &now);
  // Now 10.2 s and start 3.5 s: sec 7, nsec -300000000; after the borrow, nsec is 700000000 and
  // sec is 6.
  int64_t sec = static_cast<int64_t>(now.tv_sec) - start_time.tv_sec;
  int64_t nsec = static_cast<int64_t>(now.tv_nsec) - start_time.tv_nsec;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  if (sec < 0) return;  // the clock went back before the start: not recorded
  // Checked before the job's token is made, so the count covers only jobs already submitted.
  if (in_flight_->load() >= bound_) {
    LP_WARN_LIMITED(skipped_warn_, "Recording falls behind: frame {} not recorded", number);
    return;
  }
  auto job = std::make_shared<RecordJob>(RecordJob{std::move(frame), directory, static_cast<uint64_t>(sec),
                                                   static_cast<uint32_t>(nsec), number, {}});
  // Nobody waits for the result.
  job->reply.get_future();
  // The InFlight is made here, so the count rises at submission, before the pool runs anything.
  pool_.submit(TaskPool::Job([job = std::move(job), token = InFlight(in_flight_)]() mutable { write_record_frame(*job); }));
}

}  // namespace lensport
