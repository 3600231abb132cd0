// Start-up and release of the library, and its exported state.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adas_alloc.h"
#include "adas_boundary.h"
#include "adas_lifecycle.h"
#include "adas_log.h"
#include "adas_records.h"
#include "adas_threads.h"
#include "car_cascades.h"
#include "clock.h"
#include "clock_ms.h"
#include "detector_setup.h"
#include "haar_scan.h"
#include "plate_cascades.h"
#include "warn_setup.h"

// InitialAdas joins this text with the build time and date to form the text it hands back.
const char* version = "V3-qkAdas2.0";
AdasInCallback callbackIn = nullptr;
AdasOutCallback callbackOut = nullptr;
FRAMEIN frameIn;
// Holds the user pointer given to the last InitialAdas call that passed the size check.
void** ddv = nullptr;
THREADHEADER thd;

namespace {

// Backing store for in.versionText. It is static so the pointer stays valid after InitialAdas
// returns; snprintf cuts longer text at 63 characters.
char versionTextStore[64];
// InitialAdas sets it only after setup succeeds and the threads are started; ReleaseAdas clears it
// only after the records are freed. AdasRunning reads it.
std::atomic<bool> running{false};

// Each row lists class indices padded with zeros to 5 slots. kClassGroupSize gives how many
// leading entries are real; for example, row 3 {18, 2, 3} has size 3. SetUpRecords copies both
// tables into the slow detector.
const int32_t kClassGroupTable[kClassGroups][5] = {
    {0, 1},          {4, 5},         {9, 10, 11, 12, 14}, {18, 2, 3},   {6, 7, 8},
    {13, 15, 16, 17}, {19, 23, 30}, {20, 21, 22},        {24, 25, 29}, {26, 27, 28}};
const int32_t kClassGroupSize[kClassGroups] = {2, 2, 5, 3, 3, 4, 3, 3, 3, 3};

// Reserve sizes for the per-cycle lists: 100 for raw hits and candidates, 30 for per-target lists.
// Up to these counts, push_back does not reallocate.
constexpr size_t kWideReserve = 100;
constexpr size_t kReserve = 30;

void ReserveLane(LINEPAIR& l) {
  for (auto* v : {&l.runSign, &l.runLength, &l.runStart, &l.runEnd, &l.mergedSign, &l.mergedLength})
    v->reserve(kReserve);
  l.carBoxes.reserve(kReserve);
}

void ReserveCar(CARDETECTOR& c) {
  for (auto* v : {&c.rawHits, &c.trackHits, &c.candBoxes}) v->reserve(kWideReserve);
  c.candClasses.reserve(kWideReserve);
  for (auto* v : {&c.carBoxes, &c.detBoxes, &c.trackBoxes}) v->reserve(kReserve);
  for (auto* v : {&c.carTypes, &c.carNearest, &c.detClasses, &c.trackClasses, &c.trackShow})
    v->reserve(kReserve);
  c.carDists.reserve(kReserve);
  c.detIds.reserve(kReserve);
  c.trackIds.reserve(kReserve);
}

void ReservePlate(PLATEDETECTOR& p) {
  for (auto* v : {&p.rawHits, &p.trackHits, &p.candBoxes}) v->reserve(kWideReserve);
  p.candFlags.reserve(kWideReserve);
  for (auto* v : {&p.trackBoxes, &p.carBoxes, &p.plateBoxes, &p.detBoxes, &p.trackedPlates,
                  &p.trackedCarBoxes, &p.trackedBoxes2})
    v->reserve(kReserve);
  for (auto* v : {&p.carTypes, &p.carNearest, &p.carShow, &p.plateNearest, &p.plateTypes,
                  &p.detFlags, &p.trackedTypes, &p.trackedShow})
    v->reserve(kReserve);
  p.carDists.reserve(kReserve);
  p.detIds.reserve(kReserve);
  p.trackedIds.reserve(kReserve);
}

void ReserveWarn(WARN& w) {
  w.laneRows.reserve(kReserve);
  for (auto* v : {&w.carBoxes, &w.plateBoxes, &w.plateCarBoxes}) v->reserve(kReserve);
  for (auto* v : {&w.carIds, &w.plateIds}) v->reserve(kReserve);
  for (auto* v : {&w.carTypes, &w.carShow, &w.plateTypes, &w.plateShow}) v->reserve(kReserve);
  w.carDists.reserve(kReserve);
  w.plateDists.reserve(kReserve);
  w.carRings.reserve(kWideReserve);
  w.plateRings.reserve(kWideReserve);
}

// Shared by the fast and slow thread records. Only the fields both have are reset; each record's
// data is reset separately.
template <typename ThreadInfo>
void ResetThreadInfo(ThreadInfo& t) {
  t.thread = pthread_t{};
  t.lastTickMs = 0;
  t.ended = 0;
  t.detectHold = 0;
  t.busy = 0;
  t.tick = 0;
}

// Clears both thread records and the four Haar scan memories. SetUpRecords calls it first, so a
// restart after ReleaseAdas begins from zero state and not from the last run's lists or flags.
void ResetRecords() {
  ResetThreadInfo(thd.fast);
  ResetThreadInfo(thd.slow);
  thd.timeThread = pthread_t{};
  thd.fast.data = FASTTHREADDATA{};
  SLOWTHREADDATA& s = thd.slow.data;
  s.noImage = 0;
  s.image = nullptr;
  s.width = 0;
  s.height = 0;
  s.lane = LINEPAIR{};
  s.detect = CARDETECTOR{};
  s.plate = PLATEDETECTOR{};
  s.dataInBusy = 0;
  s.dataOutBusy = 0;
  s.cycleStartMs = s.cycleEndMs = s.cycleMs = 0;
  s.skipNext = 0;
  memset(&carHaarMemD, 0, sizeof carHaarMemD);
  memset(&carHaarMemT, 0, sizeof carHaarMemT);
  memset(&plateHaarMemD, 0, sizeof plateHaarMemD);
  memset(&plateHaarMemT, 0, sizeof plateHaarMemT);
}

// View angles above 179 degrees make no camera: treated like 0 (defaults).
float ViewAngle(uint8_t degrees) { return degrees > 179 ? 0.0f : static_cast<float>(degrees); }

// All bounds are inclusive: a size equal to the minimum or to kMaxAdasSide is accepted.
bool SizesAcceptable(const ADASIN& in) {
  return in.width >= kMinAdasWidth && in.height >= kMinAdasHeight && in.width <= kMaxAdasSide &&
         in.height <= kMaxAdasSide;
}

}  // namespace

// Places two guide lines from the image centre at 55 % height down to 2 rows above the bottom,
// spread by the tangent of a fixed angle. For 640x480: top is 264, dy is 214, dx is 305, so the
// guides end at (15, 478) and (625, 478).
void InitialAdjustLane(ADASIN& in) {
  const int top = in.height * 55 / 100;
  const int cx = in.width / 2;
  const int dy = in.height - top - 2;
  const int dx = static_cast<int>(static_cast<float>(dy) * tanf(0.95993108f));
  const int32_t left[4] = {cx, top, cx - dx, top + dy};
  const int32_t right[4] = {cx, top, cx + dx, top + dy};
  memcpy(in.leftGuide, left, sizeof left);
  memcpy(in.rightGuide, right, sizeof right);
}

// The order of steps matters. Records are reset first. Cascades and detectors are loaded before
// the lists are sized. The view angles and camHeight are set before IniWarn runs. The saved width
// table is copied only after IniWarn, and only when both tables exist. Returns false after freeing
// everything when the save table or the slow image cannot be allocated.
bool SetUpRecords(ADASIN& in) {
  ResetRecords();
  FASTTHREADDATA& f = thd.fast.data;
  SLOWTHREADDATA& s = thd.slow.data;

  LoadCascadeDataProj();
  LoadPlateCascadeDataProj();
  InitialDetectors();

  f.track.classSet = 0;
  s.detect.classSet = 0;
  memcpy(s.detect.classGroups, kClassGroupTable, sizeof kClassGroupTable);
  memcpy(s.detect.groupSize, kClassGroupSize, sizeof kClassGroupSize);

  ReserveLane(f.lane);
  ReserveLane(s.lane);
  ReserveCar(f.track);
  ReserveCar(s.detect);
  ReservePlate(f.plate);
  ReservePlate(s.plate);
  ReserveWarn(f.warn);

  f.warn.frameCount = 0;

  // 0xFF marks a stage that has not yet seen a frame; CarDetectImport, for one, returns early
  // while firstFrame is non-zero.
  f.lane.firstFrame = 0xFF;
  f.track.firstFrame = s.detect.firstFrame = 0xFF;
  f.plate.firstFrame = s.plate.firstFrame = 0xFF;
  f.warn.firstFrame = 0xFF;
  for (CARDETECTOR* c : {&f.track, &s.detect}) {
    c->width = in.width;
    c->height = in.height;
  }
  for (PLATEDETECTOR* p : {&f.plate, &s.plate}) {
    p->width = in.width;
    p->height = in.height;
  }
  f.lane.width = in.width;
  f.lane.height = in.height;
  f.warn.useExtStill = in.flags[1];

  // The ratio is truncated before the test. For example, 1080/540 gives 2 and sets fullScaled to
  // 1, while 720/540 gives 1.33, truncates to 1, and leaves it at 0. A ratio below 1 truncates to
  // 0 and also sets it to 1.
  const float fullScale = static_cast<float>(in.fullHeight) / static_cast<float>(in.height);
  const uint8_t fullScaled = static_cast<int>(fullScale) != 1 ? 1 : 0;
  for (PLATEDETECTOR* p : {&f.plate, &s.plate}) {
    p->fullWidth = in.fullWidth;
    p->fullHeight = in.fullHeight;
    p->fullScale = fullScale;
    p->fullScaled = fullScaled;
  }
  f.track.fullWidth = in.fullWidth;
  f.track.fullHeight = in.fullHeight;
  f.track.fullScale = fullScale;
  f.track.fullScaled = fullScaled;

  InitialAdjustLane(in);

  f.warn.hHalfAngle = ViewAngle(in.horzViewAngle);
  f.warn.vHalfAngle = ViewAngle(in.vertViewAngle);
  f.warn.camHeight = 1000;
  IniWarn(f.warn, in.height, in.width);

  // Four uint16_t entries per image row, both for the restored table and for the new save table.
  const size_t tableEntries = static_cast<size_t>(in.height) * 4;
  if (f.warn.widthTable && in.savedWidthTable)
    memcpy(f.warn.widthTable, in.savedWidthTable, tableEntries * sizeof(uint16_t));

  // Zero-filled by calloc, so an unwritten row reads as 0.
  f.saveTable = static_cast<uint16_t*>(AdasCalloc(tableEntries, sizeof(uint16_t)));

  // Only the low byte of the frame rate is kept, so rates above 255 wrap.
  f.warn.fps = static_cast<uint8_t>(in.frameRate & 0xFF);

  // A saved row outside the image cannot be a vanishing row.
  const bool restore = in.savedVanishValid > 0 && in.savedVanishRow < in.height;
  for (CARDETECTOR* c : {&f.track, &s.detect}) {
    c->vanishLearned = restore ? in.savedVanishValid : 0;
    if (!restore) continue;
    // Every ring slot is filled with the saved row, so the learned vanishing row starts there and
    // not at zero.
    for (auto& slot : c->vanishRing) slot = in.savedVanishRow;
    c->vanishSum = 15 * in.savedVanishRow;
    c->vanishRow = in.savedVanishRow;
    c->vanishIdx = 0;
  }
  if (restore) f.lane.refVanish.y = static_cast<float>(in.savedVanishRow);

  // The product is taken in size_t so large sizes do not overflow int.
  s.image = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(in.width) * static_cast<size_t>(in.height)));
  s.width = in.width;
  s.height = in.height;

  // Only these two allocations are checked here. FreeRecords also releases what the detectors and
  // the warning stage set up.
  if (!f.saveTable || !s.image) {
    AdasLog("not started: out of memory for %dx%d", in.width, in.height);
    FreeRecords();
    return false;
  }
  return true;
}

// Releases the car, plate, lane and warning stages, then the two buffers SetUpRecords allocated.
// It also runs on the failure path of SetUpRecords.
void FreeRecords() {
  ReleaseCar();
  ReleasePlate();
  ReleaseLane();
  ReleaseWarn();
  FreeNull(thd.fast.data.saveTable);
  FreeNull(thd.slow.data.image);
}

bool AdasRunning() { return running.load(); }

void InitialAdas(ADASIN& in, void** user) {
  // The version text is filled in before any check, so a refused or failed start still returns it.
  snprintf(versionTextStore, sizeof versionTextStore, "%s %s %s", version, __TIME__, __DATE__);
  in.versionText = versionTextStore;

  if (OnLibraryThread()) {
    AdasLog("InitialAdas refused: called from a library thread");
    return;
  }
  // Calling InitialAdas while running restarts the library: the old threads are stopped and their
  // records freed before the new setup.
  if (running) ReleaseAdas();
  if (!SizesAcceptable(in)) {
    AdasLog("not started: processed size %dx%d outside %dx%d..%dx%d", in.width, in.height,
            kMinAdasWidth, kMinAdasHeight, kMaxAdasSide, kMaxAdasSide);
    return;
  }

  ddv = user;
  if (!SetUpRecords(in)) return;

  // Both thread tick times and the start time share one timestamp, so the first pacing interval
  // counts from now.
  const uint32_t now = GetTimeofMs();
  thd.fast.lastTickMs = now;
  thd.slow.lastTickMs = now;
  startTime = now;
  cntFast = 0;
  cntSlow = 0;
  // A new run starts from the caps, as after a clock jump: the last run's
  // measured rates would pace it off them.
  fastFps = maxFastFps.load();
  slowFps = maxSlowFps.load();

  InitThreadPairs();
  // run is set, and running is set true, before the threads are created, so they start with run
  // non-zero.
  thd.run = 0xFF;
  running = true;
  ThreadsCreate();
}

// Stops the threads and frees everything. It is a no-op when not running, and is refused from a
// library thread.
void ReleaseAdas() {
  if (!running) return;
  if (OnLibraryThread()) {
    AdasLog("ReleaseAdas refused: called from a library thread");
    return;
  }
  // Clearing run asks the threads to end. Waiters blocked on a condition still need a broadcast to
  // see it.
  thd.run = 0;
  struct Mark {
    std::atomic<int32_t>* wait;
    pthread_cond_t* cond;
  };
  const Mark marks[4] = {{&WAIT0, &thd.fast.tickCond},
                         {&WAIT1, &thd.slow.data.dataInCond},
                         {&WAIT2, &thd.slow.data.dataOutCond},
                         {&WAIT3, &thd.slow.tickCond}};
  // Each pass sleeps 50 ms and broadcasts only for the marks whose wait counter is non-zero, so a
  // thread that blocks late is still woken. The loop ends once both threads report ended.
  while (!(thd.fast.ended && thd.slow.ended)) {
    for (const Mark& m : marks) {
      if (*m.wait == 0) continue;
      clk::sleep_ms(50);
      pthread_cond_broadcast(m.cond);
    }
    sched_yield();
  }
  // Joining, destroying the sync pairs and freeing run only after both threads have ended, so none
  // of them touches freed records.
  ThreadsWait();
  DestroyThreadPairs();
  FreeRecords();
  running = false;
}
