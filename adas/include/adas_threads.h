// The library's three paced threads (timer, fast, slow), their pacing
// variables and the hand-overs between the fast and the slow side.
#pragma once
#include <atomic>
#include <cstdint>

#include "adas_records.h"

// Pacing globals (visible to the host; maxFastFps is in adas_boundary.h).
extern std::atomic<int32_t> maxSlowFps;
extern std::atomic<float> maxTrackFps;
extern std::atomic<int32_t> stepMaxFast;
extern std::atomic<int32_t> stepMaxSlow;
extern std::atomic<int32_t> fastStep;
extern std::atomic<int32_t> slowStep;
extern std::atomic<int32_t> fastFps;
extern std::atomic<int32_t> slowFps;
extern std::atomic<int32_t> trackFps;
extern float trackStep;
extern float tCnt;
extern std::atomic<uint32_t> cntFast;
extern std::atomic<uint32_t> cntSlow;
extern std::atomic<int32_t> trackCnt;
extern std::atomic<uint32_t> startTime;
// Wait marks: fast tick, data-in, data-out, slow tick.
extern std::atomic<int32_t> WAIT0, WAIT1, WAIT2, WAIT3;

void ThreadsCreate();
void ThreadsWait();
void InitThreadPairs();
void DestroyThreadPairs();

// One fast cycle (busy flag, skip rule, stages, cycle time), run by the fast
// thread while it holds its tick mutex; false when the library is stopping.
bool FastCycle();
// One slow cycle (skip rule, hand-over in, detection, hand-over out, rate).
void SlowCycle();

// Stages of a fast cycle in their order; kFastEnd follows the result.
enum FastStage : int32_t { kFastInput, kFastLane, kFastTracking, kFastWarnings, kFastResult, kFastEnd };
// Called, when set, as each stage of a fast cycle starts and once after the
// last, so that a benchmark can time the stages; null otherwise.
extern void (*FastStageProbe)(FastStage stage);

// One timer pass without its sleep and its tick delivery: adapts
// the periods, guards the clock, rebases the rate window and says which
// workers are due at nowMs.
struct PacingDue {
  bool fast;
  bool slow;
};
PacingDue PacingPass(uint32_t nowMs);

// Frame fetch and distribution; result assembly and delivery.
void CallBackIn(AdasInCallback cb);
void CallBackOut(AdasOutCallback cb);

// Hand-over in (data-in lock held) and out (data-out lock held).
void GetDataSlow();
void PutDataSlow();

// Copies the tracking record's confirmed tracks into the warning record.
void PublishTracks(const CARDETECTOR& track, WARN& warn);

// Rate choice for the next cycles from the warning record's car count.
void ChooseRates(const WARN& warn, const CARDETECTOR& track, const PLATEDETECTOR& plate);

// True when the calling thread is one of the library's threads.
bool OnLibraryThread();
