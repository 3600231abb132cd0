// The engine's task pool: one worker per processor the process may run
// on, jobs taken in FIFO order. A job dropped unrun releases what it owns.
//
// Threads of lensport:
//   engine  run_gadget: the poll loop, every device call, the encoder calls
//           of a frame, the hand-over of frames to recording.
//   worker  one per processor (TaskPool): RecordJobs, which write a frame's
//           file and release the frame (FreeOneBitStreamFrame, and
//           VideoEncDestroy when its share was the last).
//
// What two threads touch: writer -> readers, guard.
//   queue_, running_, stopping_  engine submits -> workers take   mu_
//   JpegEncoder owner count      engine takes shares, workers drop  atomic
//   FrameRecorder in_flight_     engine counts up, workers down     atomic
//   g_write_warn (recording)     workers                 RateLimitedWarn::mu_
//   g_logger, g_max_level        install -> every thread            atomic
//   g_reset_epoch (logger)       tests' reset -> every thread       atomic
//   g_storage (the logger)       install, before any worker -> every thread
//   standard output and error    every thread             the stream's lock
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lensport {

class TaskPool {
 public:
  // A move-only job (it may own an encoded frame).
  class Job {
   public:
    template <class F>
    explicit Job(F f) : body_(std::make_unique<Body<F>>(std::move(f))) {}
    void operator()() { body_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Body : Base {
      explicit Body(F f) : f_(std::move(f)) {}
      void run() override { f_(); }
      F f_;
    };
    std::unique_ptr<Base> body_;
  };

  explicit TaskPool(size_t workers);
  // Waits for running jobs; queued ones are dropped.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Processors in the calling thread's affinity mask, at least 1.
  static size_t processors();

  void submit(Job job);
  size_t workers() const { return threads_.size(); }
  // Waits until every job submitted so far has run.
  void drain();

 private:
  void work();
  std::mutex mu_;  // guards queue_, running_ and stopping_
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Job> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lensport
