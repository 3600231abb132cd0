// Timer, fast and slow thread, and the hand-overs between the two workers.
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "adas_lifecycle.h"
#include "adas_log.h"
#include "adas_records.h"
#include "adas_threads.h"
#include "car_detect.h"
#include "car_regions.h"
#include "car_track.h"
#include "clock.h"
#include "clock_ms.h"
#include "lane_detect.h"
#include "plate_regions.h"
#include "result_assembly.h"
#include "target_math.h"
#include "warn_pipeline.h"

// Load-time pacing values: the caps, and what they imply.
std::atomic<int32_t> maxFastFps{29};
std::atomic<int32_t> maxSlowFps{15};
std::atomic<float> maxTrackFps{29.0f};
std::atomic<int32_t> stepMaxFast{1000 / 29};
std::atomic<int32_t> stepMaxSlow{1000 / 15};
std::atomic<int32_t> fastStep{1};
std::atomic<int32_t> slowStep{1};
std::atomic<int32_t> fastFps{29};
std::atomic<int32_t> slowFps{15};
std::atomic<int32_t> trackFps{29};
float trackStep = 1.0f;
float tCnt = 0.0f;
std::atomic<uint32_t> cntFast{0};
std::atomic<uint32_t> cntSlow{0};
std::atomic<int32_t> trackCnt{0};
std::atomic<uint32_t> startTime{0};
std::atomic<int32_t> WAIT0{0}, WAIT1{0}, WAIT2{0}, WAIT3{0};
void (*FastStageProbe)(FastStage stage) = nullptr;

namespace {

constexpr uint32_t kTimerPeriodMs = 20;
constexpr uint32_t kSkipNapMs = 33;
constexpr uint32_t kHoldNapMs = 1000;
constexpr uint32_t kFastOverrunMs = 100;
constexpr uint32_t kSlowOverrunMs = 1000;
constexpr uint32_t kClockJumpMs = 999999;

// Set on the library's own threads, so that a callback cannot make the
// library join the thread it runs on.
thread_local bool libraryThread = false;

// A cap of 0 or less would divide by zero: the timer takes it as 1.
int32_t SafeCap(int32_t cap) { return cap > 0 ? cap : 1; }

// Rate over the window since startTime, or the cap when no time has passed.
int32_t WindowRate(uint32_t count, int32_t cap) {
  const uint32_t e = thd.nowMs.load() - startTime.load();
  const float elapsed = static_cast<float>(e);
  if (!(elapsed > 0.0f)) return cap;
  return TargetToInt32(static_cast<float>(count) * 1000.0f / elapsed);
}

int32_t AdaptStep(int32_t step, int32_t measured, int32_t cap, int32_t stepMax) {
  step = measured < cap ? step - 100 : step + 100;
  if (step < 1) step = 1;
  if (step > stepMax) step = stepMax;
  return step;
}

bool Due(uint32_t now, uint32_t last, int32_t step) {
  const int32_t d = static_cast<int32_t>(now - last);
  return d < 0 || d > step;
}

template <typename ThreadInfo>
void GiveTick(ThreadInfo& t, uint32_t now) {
  t.lastTickMs = now;
  pthread_mutex_lock(&t.tickMutex);
  t.tick = 0xFF;
  pthread_mutex_unlock(&t.tickMutex);
  pthread_cond_signal(&t.tickCond);
  t.tick = 0;
}

void* TimeInterrupt(void*) {
  libraryThread = true;
  while (thd.run) {
    clk::sleep_ms(kTimerPeriodMs);
    const PacingDue due = PacingPass(GetTimeofMs());
    const uint32_t now = thd.nowMs;
    if (due.fast && !thd.fast.busy) GiveTick(thd.fast, now);
    if (due.slow && !thd.slow.busy) GiveTick(thd.slow, now);
  }
  return nullptr;
}

// Waits for the next tick with the tick mutex held on return; false when
// the library is stopping (the mutex is then released).
template <typename ThreadInfo>
bool AwaitTick(ThreadInfo& t, std::atomic<int32_t>& mark) {
  pthread_mutex_lock(&t.tickMutex);
  if (!t.tick && thd.run) {
    mark = 0xFF;
    pthread_cond_wait(&t.tickCond, &t.tickMutex);
  }
  mark = 0;
  // The tick is taken: should the timer be descheduled before it lowers
  // the flag, the same tick must not start further cycles.
  t.tick = 0;
  if (!thd.run) {
    pthread_mutex_unlock(&t.tickMutex);
    return false;
  }
  return true;
}

// Locks a data mutex, waiting while the slow side is inside its hand-over.
// False when the library is stopping (the data mutex is then released).
bool EnterData(pthread_mutex_t* m, pthread_cond_t* c, const std::atomic<uint8_t>& busy,
               std::atomic<int32_t>& mark) {
  pthread_mutex_lock(m);
  if (busy && thd.run) {
    mark = 0xFF;
    pthread_cond_wait(c, m);
  }
  mark = 0;
  if (!thd.run) {
    pthread_mutex_unlock(m);
    return false;
  }
  return true;
}

bool EnterDataIn() {
  SLOWTHREADDATA& s = thd.slow.data;
  return EnterData(&s.dataInMutex, &s.dataInCond, s.dataInBusy, WAIT1);
}

bool EnterDataOut() {
  SLOWTHREADDATA& s = thd.slow.data;
  return EnterData(&s.dataOutMutex, &s.dataOutCond, s.dataOutBusy, WAIT2);
}

inline void Probe(FastStage stage) {
  if (auto probe = FastStageProbe) probe(stage);
}

void SignalDataConds() {
  pthread_cond_signal(&thd.slow.data.dataInCond);
  pthread_cond_signal(&thd.slow.data.dataOutCond);
}

// The stages of one fast cycle (frame in, lane, tracking, warnings, result
// out, rate); false when the library is stopping inside
// a data section (no lock but the tick mutex is then held).
bool FastStages() {
  FASTTHREADDATA& f = thd.fast.data;
  SLOWTHREADDATA& s = thd.slow.data;

  if (!EnterDataIn()) return false;
  Probe(kFastInput);
  CallBackIn(callbackIn);
  InitialCarDetector(f.lane, f.track);
  // Frame count and first-frame copies stay inside the data-in lock: the
  // slow hand-over reads the tracking detector's flag under it.
  if (++f.warn.frameCount > 4000000000u) f.warn.frameCount = 1;
  f.track.firstFrame = f.lane.firstFrame;
  f.plate.firstFrame = f.lane.firstFrame;
  f.warn.firstFrame = f.lane.firstFrame;
  pthread_mutex_unlock(&s.dataInMutex);

  const bool haveImage = f.image != nullptr;

  if (!EnterDataIn()) return false;
  Probe(kFastLane);
  if (haveImage) LaneDetectImport(f.lane);
  pthread_mutex_unlock(&s.dataInMutex);

  bool tracked = false;
  if (!EnterDataOut()) return false;
  Probe(kFastTracking);
  if (haveImage) {
    tCnt += trackStep;
    if (tCnt >= 1.0f) {
      tCnt -= static_cast<float>(TargetToInt32(tCnt));
      CarTrackImport(f.track, f.lane, f.warn);
      tracked = true;
      trackCnt += 1;
      trackFps = WindowRate(static_cast<uint32_t>(trackCnt.load()),
                            TargetToInt32(maxTrackFps.load()));
    }
  }
  pthread_mutex_unlock(&s.dataOutMutex);

  if (!EnterDataIn()) return false;
  Probe(kFastWarnings);
  if (haveImage) {
    // Tracks reach the warning record here, under the lock the slow
    // hand-over reads them with, and only when tracking ran.
    if (tracked) PublishTracks(f.track, f.warn);
    f.warn.fps = static_cast<uint8_t>(fastFps.load() & 0xFF);
    WarnImport(f.warn, f.lane, f.track);
  }
  ChooseRates(f.warn, f.track, f.plate);
  pthread_mutex_unlock(&s.dataInMutex);

  Probe(kFastResult);
  CallBackOut(callbackOut);
  Probe(kFastEnd);

  cntFast += 1;
  fastFps = WindowRate(cntFast.load(), maxFastFps.load());
  return true;
}

void* FastThread(void*) {
  libraryThread = true;
  FASTTHREADINFO& t = thd.fast;
  while (thd.run) {
    if (!AwaitTick(t, WAIT0)) break;
    const bool go_on = FastCycle();
    pthread_mutex_unlock(&t.tickMutex);
    if (!go_on) break;
  }
  t.ended = 0xFF;
  return nullptr;
}

void* SlowThread(void*) {
  libraryThread = true;
  SLOWTHREADINFO& t = thd.slow;
  while (thd.run) {
    if (t.detectHold) {
      SignalDataConds();
      clk::sleep_ms(kHoldNapMs);
      continue;
    }
    if (!AwaitTick(t, WAIT3)) break;
    SlowCycle();
    pthread_mutex_unlock(&t.tickMutex);
  }
  t.ended = 0xFF;
  return nullptr;
}

bool frameSizeLogged = false;

// One timed cycle of a worker: after an overrun the next cycle only naps.
// `work` returning false ends the cycle where it stopped.
template <typename ThreadInfo, typename Work>
bool TimedCycle(ThreadInfo& t, uint32_t overrunMs, Work work) {
  auto& d = t.data;
  t.busy = 0xFF;
  d.cycleStartMs = GetTimeofMs();
  if (d.skipNext) {
    SignalDataConds();
    clk::sleep_ms(kSkipNapMs);
  } else if (!work()) {
    t.busy = 0;
    return false;
  }
  d.cycleEndMs = GetTimeofMs();
  d.cycleMs = d.cycleEndMs - d.cycleStartMs;
  d.skipNext = d.cycleMs > overrunMs ? 1 : 0;
  t.busy = 0;
  return true;
}

// A slow-side hand-over under one data mutex; the fast side waits while
// `busy` is raised.
void HandOver(pthread_mutex_t* m, pthread_cond_t* c, std::atomic<uint8_t>& busy, void (*step)()) {
  pthread_mutex_lock(m);
  busy = 0xFF;
  step();
  pthread_mutex_unlock(m);
  pthread_cond_signal(c);
  busy = 0;
}

}  // namespace

bool FastCycle() { return TimedCycle(thd.fast, kFastOverrunMs, FastStages); }

void SlowCycle() {
  TimedCycle(thd.slow, kSlowOverrunMs, [] {
    SLOWTHREADDATA& s = thd.slow.data;
    HandOver(&s.dataInMutex, &s.dataInCond, s.dataInBusy, GetDataSlow);
    if (!s.noImage) CarDetectImport(s.detect);
    HandOver(&s.dataOutMutex, &s.dataOutCond, s.dataOutBusy, PutDataSlow);
    if (!s.detect.firstFrame) cntSlow += 1;
    slowFps = WindowRate(cntSlow.load(), maxSlowFps.load());
    return true;
  });
}

void InitThreadPairs() {
  pthread_mutex_init(&thd.fast.tickMutex, nullptr);
  pthread_cond_init(&thd.fast.tickCond, nullptr);
  pthread_mutex_init(&thd.slow.tickMutex, nullptr);
  pthread_cond_init(&thd.slow.tickCond, nullptr);
  pthread_mutex_init(&thd.slow.data.dataInMutex, nullptr);
  pthread_cond_init(&thd.slow.data.dataInCond, nullptr);
  pthread_mutex_init(&thd.slow.data.dataOutMutex, nullptr);
  pthread_cond_init(&thd.slow.data.dataOutCond, nullptr);
}

void DestroyThreadPairs() {
  pthread_mutex_destroy(&thd.fast.tickMutex);
  pthread_cond_destroy(&thd.fast.tickCond);
  pthread_mutex_destroy(&thd.slow.tickMutex);
  pthread_cond_destroy(&thd.slow.tickCond);
  pthread_mutex_destroy(&thd.slow.data.dataInMutex);
  pthread_cond_destroy(&thd.slow.data.dataInCond);
  pthread_mutex_destroy(&thd.slow.data.dataOutMutex);
  pthread_cond_destroy(&thd.slow.data.dataOutCond);
}

PacingDue PacingPass(uint32_t now) {
  const int32_t fastCap = SafeCap(maxFastFps), slowCap = SafeCap(maxSlowFps);
  stepMaxFast = 1000 / fastCap;
  stepMaxSlow = 1000 / slowCap;
  fastStep = AdaptStep(fastStep, fastFps, fastCap, stepMaxFast);
  slowStep = AdaptStep(slowStep, slowFps, slowCap, stepMaxSlow);

  thd.nowMs = now;
  if (now < startTime || now - thd.fast.lastTickMs > kClockJumpMs) {
    startTime = now;
    thd.fast.lastTickMs = now;
    thd.slow.lastTickMs = now;
    cntFast = 0;
    cntSlow = 0;
    fastFps = maxFastFps.load();
    slowFps = maxSlowFps.load();
  }

  const int32_t fps = fastFps;
  if (fps > 0 && cntFast % (static_cast<uint32_t>(fps) * 30u) == 0) {
    const uint32_t ufps = static_cast<uint32_t>(fps);
    cntFast = 100;
    cntSlow = 100u * static_cast<uint32_t>(slowFps.load()) / ufps;
    startTime = now - 100u * 1000u / ufps;
    trackCnt = static_cast<int32_t>(100u * static_cast<uint32_t>(trackFps.load()) / ufps);
  }

  return {Due(now, thd.fast.lastTickMs, fastStep), Due(now, thd.slow.lastTickMs, slowStep)};
}

void ThreadsCreate() {
  pthread_create(&thd.timeThread, nullptr, TimeInterrupt, nullptr);
  pthread_create(&thd.fast.thread, nullptr, FastThread, nullptr);
  pthread_create(&thd.slow.thread, nullptr, SlowThread, nullptr);
}

void ThreadsWait() {
  for (pthread_t* t : {&thd.timeThread, &thd.fast.thread, &thd.slow.thread}) {
    if (*t != pthread_t{}) pthread_join(*t, nullptr);
    *t = pthread_t{};
  }
}

bool OnLibraryThread() { return libraryThread; }

void CallBackIn(AdasInCallback cb) {
  FASTTHREADDATA& f = thd.fast.data;
  uint8_t* image = nullptr;
  if (cb) {
    cb(frameIn, ddv);
    image = frameIn.image;
    // A frame of another size than set up would overrun the slow copy: it
    // counts as a cycle without image.
    if (image && (frameIn.width != thd.slow.data.width || frameIn.height != thd.slow.data.height)) {
      if (!frameSizeLogged)
        AdasLog("frame %dx%d differs from the set-up size %dx%d; taken as no image", frameIn.width,
                frameIn.height, thd.slow.data.width, thd.slow.data.height);
      frameSizeLogged = true;
      image = nullptr;
    }
  }
  f.image = image;
  f.lane.frame = image;
  f.track.image = image;
  f.warn.image = image;
  f.width = frameIn.width;
  f.height = frameIn.height;
  f.track.fullImage = cb ? frameIn.fullImage : nullptr;
  f.track.lightLevel = frameIn.lightLevel;
  thd.fast.detectHold = frameIn.detectHold;
  thd.slow.detectHold = frameIn.detectHold;
  // A speed that is not a number cannot gate the warnings.
  f.warn.speedValid = std::isfinite(frameIn.speed) ? frameIn.speedValid : 0;
  f.warn.speed = frameIn.speed * 3.6f;
  f.warn.extStill = frameIn.extStill;
  f.warn.carSens = frameIn.carSens;
  f.warn.laneSens = frameIn.laneSens;
}

void CallBackOut(AdasOutCallback cb) {
  if (!cb) return;
  ADASOUT out;
  memset(&out, 0, sizeof out);
  GetResult(out);
  cb(out, ddv);
}

void PublishTracks(const CARDETECTOR& track, WARN& warn) {
  warn.carBoxes = track.trackBoxes;
  warn.carTypes = track.trackClasses;
  warn.carIds = track.trackIds;
  warn.maxCarId = track.trackMaxId;
  warn.carShow = track.trackShow;
}

void ChooseRates(const WARN& warn, const CARDETECTOR& track, const PLATEDETECTOR& plate) {
  const size_t n = warn.carBoxes.size();
  int32_t slow;
  float trackRate;
  if (n == 0) {
    slow = track.vanishByCars ? 3 : 2;
    trackRate = 15.0f;
  } else if (n <= 2) {
    slow = 3;
    trackRate = 20.0f;
  } else {
    slow = 2;
    trackRate = 20.0f;
  }
  if (plate.nearFound && plate.nearClose) {
    slow = 7;
    trackRate = 20.0f;
  }
  maxSlowFps = slow;
  maxTrackFps = trackRate;
  const int32_t fps = fastFps;
  // A measured rate of 0 must not make the credit infinite.
  trackStep = trackRate / static_cast<float>(fps > 0 ? fps : 1);
}

void GetDataSlow() {
  FASTTHREADDATA& f = thd.fast.data;
  SLOWTHREADDATA& s = thd.slow.data;
  const WARN& w = f.warn;
  const CARDETECTOR& t = f.track;
  CARDETECTOR& d = s.detect;

  s.noImage = f.image ? 0 : 0xFF;
  if (s.noImage) return;

  d.nearClose = d.nearCloseCopy = w.nearClose;
  s.plate.nearClose = s.plate.nearCloseCopy = w.nearClose;
  d.lightLevel = t.lightLevel;
  if (f.image && s.image) {
    memcpy(s.image, f.image, static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    d.image = s.image;
  }
  d.stopped = w.stopped;
  d.fps = w.fps;
  d.bothLines = w.bothLines;
  d.meanLineL = w.sideL.line;
  d.meanLineR = w.sideR.line;
  d.carBoxes = w.carBoxes;
  d.carTypes = w.carTypes;
  d.carDists = w.carDists;
  d.laneLineL = w.laneLineL;
  d.laneLineR = w.laneLineR;
  d.nearFound = w.nearFound;
  d.nearType = w.nearType;
  d.nearDist = w.nearDist;
  d.nearBox = w.nearBox;
  d.carNearest.clear();
  for (size_t k = 0; k < w.carBoxes.size(); ++k) {
    // Ids beyond the history array have no history yet.
    const size_t id = k < w.carIds.size() ? w.carIds[k] : SIZE_MAX;
    d.carNearest.push_back(id < w.carRings.size() ? w.carRings[id].nearest : 0);
  }
  d.firstFrame = t.firstFrame;
  d.region2 = t.region2;
  d.region1 = t.region1;
  d.region0 = t.region0;
  d.vanishByCars = t.vanishByCars;
  d.vanishByCarsAge = t.vanishByCarsAge;
  memcpy(d.vanishRing, t.vanishRing, sizeof d.vanishRing);
  d.vanishSum = t.vanishSum;
  d.vanishLearned = t.vanishLearned;
  d.vanishIdx = t.vanishIdx;
  d.vanishRow = t.vanishRow;

  PLATEDETECTOR& sp = s.plate;
  const PLATEDETECTOR& fp = f.plate;
  sp.fps = w.fps;
  sp.plateBoxes = fp.plateBoxes;
  sp.plateTypes = fp.plateTypes;
  sp.carBoxes = fp.carBoxes;
  sp.carDists = fp.carDists;
  sp.carTypes = fp.carTypes;
  sp.carNearest = fp.carNearest;
  sp.nearFound = fp.nearFound;
  sp.nearType = fp.nearType;
  sp.nearDist = fp.nearDist;
  sp.nearBox = fp.nearBox;
  sp.firstFrame = fp.firstFrame;
  DefineRoi(sp);
  if (t.fullImage) {
    if (sp.trackOn) GetPlateDetectFrame(t.fullImage, sp, 0);
    if (sp.detOn) GetPlateDetectFrame(t.fullImage, sp, 1);
  }
}

void PutDataSlow() {
  CARDETECTOR& t = thd.fast.data.track;
  const CARDETECTOR& d = thd.slow.data.detect;
  t.nextClass = d.nextClass;
  t.nearCloseCopy = d.nearCloseCopy;
  if (!d.detBoxes.empty()) {
    t.detBoxes = d.detBoxes;
    t.detClasses = d.detClasses;
  }
  const PLATEDETECTOR& sp = thd.slow.data.plate;
  PLATEDETECTOR& fp = thd.fast.data.plate;
  if (!sp.detBoxes.empty()) {
    fp.detBoxes = sp.detBoxes;
    fp.detFlags = sp.detFlags;
  }
}
