// The touch panel behind one device class: open, a blocking read of one
// raw sample, close. Outside a device root tslib drives the panel; inside
// a root the tree's FIFO "/run/touch-events" stands in, one raw sample a
// line "x y pressure". Tests install FakeTouch.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

namespace board {

struct TouchSample {
  int x;
  int y;
  unsigned pressure;
};

// Raw samples are positions on the 480x320 panel. One outside it (a
// corrupt line, a panel fault) is bounded to the panel's edge where it
// enters: the calibration maps everything past the edge onto the edge
// anyway, and the bound keeps its arithmetic in range.
inline constexpr int kPanelWidth = 480;
inline constexpr int kPanelHeight = 320;
int clamp_to_panel(long long v, int end);
TouchSample clamp_to_panel(TouchSample s);

class TouchDevice {
 public:
  virtual ~TouchDevice() = default;
  // True when a touch source opened.
  virtual bool open() = 0;
  // Blocks for one sample: 1 with *out filled, 0 when nothing was read
  // (a malformed line), -1 when the source ended or failed.
  virtual int read(TouchSample* out) = 0;
  virtual void close() = 0;
};

// The device in use (the panel unless a test installed another).
TouchDevice& touch();
// Installs dev (nullptr: back to the panel). Not owned.
void set_touch(TouchDevice* dev);

// Path of the stand-in FIFO inside the device root.
inline constexpr const char* kTouchFifo = "/run/touch-events";

// Queue fake: tests push samples; a reader blocks until one is there, and
// close() unblocks it with -1.
class FakeTouch : public TouchDevice {
 public:
  bool open() override;
  int read(TouchSample* out) override;
  void close() override;

  void push(TouchSample s);
  bool open_ok = true;
  int opens = 0;

 private:
  std::mutex mu_;  // guards queue_ and closed_
  std::condition_variable cv_;
  std::deque<TouchSample> queue_;
  bool closed_ = false;
};

}  // namespace board
