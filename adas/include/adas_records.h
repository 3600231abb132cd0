// State records of the driver-assistance library: the lane record, the
// vehicle and plate detector records, the warning record and the global
// thread record `thd` that holds them.
//
// Owned raw buffers are allocated with malloc and freed with free by the
// release functions; a null pointer always goes with capacity 0. Lists are
// growable arrays owned by the records.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "adas_boundary.h"
#include "geometry_types.h"

// The records hold only pointers to these two types, so forward declarations are enough here.
struct HaarClassifierCascade;
struct LBPContext;

// ---- lane record ----

struct LanePoint {
  // Unsigned 16-bit coordinates, so a point cannot hold a negative position.
  uint16_t x;
  uint16_t y;
};

// Peak list: rho cell (as signed 16 bits), angle. Candidate list: angle, rho.
struct HoughCell {
  // A peak's rho cell is stored in an unsigned field, so it has to be read back through int16_t to
  // recover negative cells.
  uint16_t first;
  uint16_t second;
};

struct LineCluster {
  // A buffer of memberCount ints that belongs to this cluster alone.
  int* members;
  int memberCount;
  uint8_t merged;
};

// Search and tracking state of one lane line.
struct LANELINE {
  // The angle and the rho each carry a window value and a min/max pair.
  int32_t angle;
  int32_t angleWin;
  int32_t angleMin, angleMax;
  int32_t rhoMin, rhoMax;
  float holdFrames;
  float rho;
  float rhoWin;
  uint8_t learned;
  int32_t learnFrames;
  float rhoSum;
  float rhoLearned;
  // A byte buffer of rhoMaskCap entries, one of the malloc-owned buffers of the record.
  uint8_t* rhoMask;
  int32_t rhoMaskCap;
  // Fixed at 181 entries; angleCount, a uint8_t, reaches 255 and so can count all of them.
  uint8_t angles[181];
  uint8_t angleCount;
  PointfC zoomTop, zoomBottom;
  PointfC top, bottom;
};

// Each thread record has its own LINEPAIR (FASTTHREADDATA::lane and SLOWTHREADDATA::lane), and
// InitialCarDetector reads the fast one's lane lines to place the car regions.
struct LINEPAIR {
  // frame and flags
  uint8_t firstFrame;
  int32_t width;
  int32_t height;
  uint8_t* frame;
  // work buffers
  uint16_t* scratchA;
  int32_t scratchACap;
  uint16_t* scratchB;
  int32_t scratchBCap;
  uint16_t* hoodEdges;
  int32_t hoodEdgesCap;
  uint8_t* rampLeft;
  int32_t rampLeftCap;
  uint8_t* rampRight;
  int32_t rampRightCap;
  // The vector members free their own storage, unlike the raw buffers. They also make LINEPAIR
  // non-trivially copyable, so the record cannot be cleared with memset.
  std::vector<int> runSign, runLength, runStart, runEnd;
  std::vector<int> mergedSign, mergedLength;
  // lane lines
  LANELINE leftLine;
  LANELINE rightLine;
  // lane state and results
  uint8_t laneValid;
  uint8_t lanePlausible;
  uint32_t lostFrames;
  int32_t laneScore;
  PointfC outLeftTop, outLeftBottom;
  PointfC outRightTop, outRightBottom;
  // region
  int32_t roiTop;
  int32_t roiTopStep;
  int32_t roiBottom;
  int32_t hoodRowPrev2, hoodRowPrev;
  int32_t hoodBandTop, hoodBandBottom;
  uint8_t nearCarSeen;
  int32_t nearCarRow;
  // Each region side is a two-point segment; the four zoom* arrays further down have the same
  // shape.
  PointfC roiLeftOuter[2], roiRightOuter[2], roiLeftInner[2], roiRightInner[2];
  PointfC vanish;
  PointfC leftFoot, rightFoot;
  float laneAngle;
  int32_t laneWidth;
  int32_t refWeight;
  int32_t refWeightMax;
  PointfC refVanish;
  PointfC refLeftFoot, refRightFoot;
  float refAngle;
  int32_t refWidth;
  uint8_t carVpState;
  uint8_t leftBandDark, rightBandDark;
  std::vector<RectC> carBoxes;
  int32_t vanishLearned;
  int32_t vanishRow;
  // lane image, points and Hough data
  float zoom;
  int32_t laneImgCap;
  int32_t accCap;
  int32_t laneRows, laneCols;
  uint8_t* laneImg;
  // leftPts holds leftPtCount points in room for leftPtCap; rightPts follows the same rule.
  LanePoint* leftPts;
  int32_t leftPtCount, leftPtCap;
  LanePoint* rightPts;
  int32_t rightPtCount, rightPtCap;
  // leftRowX and leftRowN share the single capacity leftRowCap, so a regrow has to resize both;
  // the right side works the same way.
  int32_t* leftRowX;
  int16_t* leftRowN;
  int32_t leftRowCap;
  int32_t leftBend;
  int32_t* rightRowX;
  int16_t* rightRowN;
  int32_t rightRowCap;
  int32_t rightBend;
  // rowStart and the four row arrays after it have no capacity fields of their own; rowCap is the
  // only capacity declared next to them.
  int32_t rowCap;
  int32_t* rowStart;
  int32_t* leftRowMean;
  int32_t* leftRowMax;
  int32_t* rightRowMean;
  int32_t* rightRowMax;
  uint16_t* rowBands;
  uint8_t* leftGrad;
  int32_t leftGradCap;
  uint8_t* rightGrad;
  int32_t rightGradCap;
  // candidates, unionLines and peaks each come with a count and a cap; the count must stay within
  // the cap.
  HoughCell* candidates;
  int32_t candidateCount, candidateCap;
  LinePara* unionLines;
  int32_t unionCount, unionCap;
  // Two-level tables: angleDiffRows row pointers, each pointing to a row of uint16_t. rhoDiff has
  // the same form, with rhoDiffRows rows.
  uint16_t** angleDiff;
  int32_t angleDiffRows;
  uint16_t** rhoDiff;
  int32_t rhoDiffRows;
  // clusterCount entries, each a LineCluster with its own members buffer, so releasing them has to
  // reach those buffers as well.
  LineCluster** clusters;
  int32_t clusterCount;
  int32_t accAngles;
  int32_t accRhos;
  int32_t rhoBias;
  uint16_t* acc;
  HoughCell* peaks;
  int32_t peakCap, peakCount;
  PointfC zoomLeftOuter[2], zoomRightOuter[2], zoomLeftInner[2], zoomRightInner[2];
  uint8_t laneFound;
  PointfC zoomVanish;
  PointfC zoomRefVanish;
  int32_t widthLeftX, widthRightX;
  float pairAngle;
};

// ---- vehicle detector record ----

struct CARREGION {
  // Edges of one search region of the processed frame; outline holds six points.
  int32_t top, bottom;
  int32_t left, right;
  PointfC outline[6];
};

// CreatCarDetectMem sets rows, cols and scale without allocating, so capacity, not rows times
// cols, tells how much buffer holds.
struct CARLEVEL {
  int32_t capacity;
  int32_t rows, cols;
  uint8_t* buffer;
  float scale;
};

// Equals kHaarDayClassCount and the 19 D (and 19 T) handles of car_cascades.h.
constexpr int kCarClasses = 19;
// The 31 slots cover codes 0 to 30. Night codes begin at kFirstNightClass (31), so they would fall
// outside the cascade arrays.
constexpr int kCascadeSlots = 31;
// classGroups holds 10 groups of up to 5 class codes each; groupPos and groupSize keep one entry
// per group. FirstDetect runs one class per cycle.
constexpr int kClassGroups = 10;

struct CARDETECTOR {
  uint8_t firstFrame;
  // frame group
  int32_t width;
  int32_t height;
  uint8_t* image;
  int32_t fullWidth, fullHeight;
  uint8_t* fullImage;
  uint8_t fullScaled;
  float fullScale;
  // warning snapshot
  uint8_t stopped;
  uint32_t fps;
  LinePara laneLineL;
  LinePara laneLineR;
  uint8_t bothLines;
  LinePara meanLineL;
  LinePara meanLineR;
  std::vector<RectC> carBoxes;
  std::vector<uint8_t> carTypes;
  std::vector<float> carDists;
  std::vector<uint8_t> carNearest;
  uint8_t nearFound;
  uint8_t nearType;
  float nearDist;
  RectC nearBox;
  uint8_t nearClose;
  // buffers
  uint16_t* colTable;
  int32_t colTableSize;
  uint16_t* trackColTable;
  int32_t trackColTableSize;
  uint8_t* matchFlags;
  uint32_t matchFlagsSize;
  uint8_t* idUsed;
  int32_t idUsedSize;
  std::vector<RectC> rawHits;
  std::vector<RectC> trackHits;
  int32_t classSet;
  // cascades
  HaarClassifierCascade* cascades[kCascadeSlots];
  HaarClassifierCascade* trackCascades[kCascadeSlots];
  // candidates and schedule
  std::vector<RectC> candBoxes;
  std::vector<uint8_t> candClasses;
  int32_t classGroups[kClassGroups][5];
  int32_t groupIndex;
  int32_t groupPos[kClassGroups];
  int32_t groupSize[kClassGroups];
  int32_t nextClass;
  int32_t recheckPhase;
  uint8_t nearCloseCopy;
  // detections
  std::vector<RectC> detBoxes;
  std::vector<uint8_t> detClasses;
  uint16_t detMaxId;
  std::vector<uint16_t> detIds;
  uint8_t idToggle;
  uint8_t* roiBuf;
  int32_t roiBufSize;
  // tracks
  std::vector<RectC> trackBoxes;
  std::vector<uint8_t> trackClasses;
  uint16_t trackMaxId;
  std::vector<uint16_t> trackIds;
  std::vector<uint8_t> trackShow;
  uint8_t* trackRoiBuf;
  int32_t trackRoiBufSize;
  // AdjustDnBoxes needs rowScores to hold at least the frame height, so rowScoreCap must not fall
  // below it.
  int32_t rowScoreCap;
  int32_t* rowScores;
  // detection regions
  CARREGION region2, region1, region0;
  // vanishing row
  int32_t vanishByCars;
  int32_t vanishByCarsAge;
  int32_t vanishRing[15];
  int32_t vanishSum;
  int32_t vanishLearned;
  int32_t vanishIdx;
  int32_t vanishRow;
  uint8_t vanishCarSample;
  // level images
  CARLEVEL level2, level1, level0;
  // night context and day/night switch
  LBPContext* lbpContext;
  int32_t noDetCycles;
  int32_t probeCycles;
  int32_t nightMode;
  int32_t probe;
  int32_t lightState;
  int32_t dayCycles;
  int32_t nightCycles;
  int32_t lightLevel;
};

// ---- plate detector record ----

struct PLATEDETECTOR {
  uint8_t firstFrame;
  int32_t width, height;
  int32_t fullWidth, fullHeight;
  uint8_t* fullImage;
  uint8_t fullScaled;
  float fullScale;
  float focal;
  int32_t roiBottom;
  uint8_t vanishLearned, vanishByCars;
  int32_t vanishRow;
  std::vector<RectC> trackBoxes;
  int32_t fps;
  float angleMeanL, angleMeanR;
  std::vector<RectC> carBoxes;
  std::vector<float> carDists;
  std::vector<uint8_t> carTypes;
  std::vector<uint8_t> carNearest;
  std::vector<uint8_t> carShow;
  uint8_t nearFound, nearType;
  float nearDist;
  RectC nearBox;
  PointfC guideVanish, guideLeft, guideRight;
  std::vector<RectC> plateBoxes;
  std::vector<uint8_t> plateNearest;
  std::vector<uint8_t> plateTypes;
  uint8_t nearClose;
  // work buffers
  uint16_t* colTable;
  int32_t colTableSize;
  uint16_t* trackColTable;
  int32_t trackColTableSize;
  uint8_t* matchFlags;
  int32_t matchFlagsSize;
  uint8_t* idUsed;
  int32_t idUsedSize;
  std::vector<RectC> rawHits;
  std::vector<RectC> trackHits;
  // search-region state
  uint8_t rowSeen;
  // Unsigned so that the running sums wrap without undefined behaviour.
  uint32_t rowSum, rowCount;
  uint32_t rowTop, rowBottom;
  uint8_t plateSeen;
  int32_t plateHold;
  int32_t plateCount;
  int32_t plateTop, plateBottom, plateLeft, plateRight;
  int32_t sweepTop, sweepBottom, sweepCount;
  float detScale;
  uint8_t detOn;
  int32_t detTop, detBottom, detLeft, detRight;
  int32_t detPrev[4];
  PointfC detOutline[4];
  int32_t detRows, detCols;
  float trackScale;
  uint8_t trackOn;
  int32_t trackTop, trackBottom, trackLeft, trackRight;
  int32_t trackPrev[4];
  PointfC trackOutline[4];
  int32_t trackRows, trackCols;
  // cascades, candidates, outputs
  HaarClassifierCascade* cascades[3];
  HaarClassifierCascade* trackCascades[3];
  std::vector<uint8_t> candFlags;
  std::vector<RectC> candBoxes;
  int32_t cascadeIndex;
  uint8_t nearCloseCopy;
  uint8_t* detImage;
  int32_t detImageSize;
  uint8_t* trackImage;
  int32_t trackImageSize;
  std::vector<RectC> detBoxes;
  std::vector<uint8_t> detFlags;
  uint8_t* roiBuf;
  int32_t roiBufSize;
  uint16_t detMaxId;
  std::vector<uint16_t> detIds;
  uint8_t idToggle;
  std::vector<RectC> trackedPlates;
  std::vector<uint8_t> trackedTypes;
  std::vector<uint16_t> trackedIds;
  uint16_t trackedMaxId;
  uint8_t* trackRoiBuf;
  int32_t trackRoiBufSize;
  std::vector<uint8_t> trackedShow;
  std::vector<RectC> trackedCarBoxes;
  std::vector<RectC> trackedBoxes2;
};

// ---- warning record ----

// Lane-departure state of one line.
struct LANESIDE {
  uint8_t cross;
  uint8_t crossPrev;
  uint8_t warn;
  // Millisecond stamps from GetTimeofMs wrap at 32 bits, so only differences between nearby stamps
  // are meaningful.
  uint32_t startMs;
  uint32_t elapsedMs;
  PointfC ends[2];
  LinePara line;
  int32_t angleCount;
  float angleSum;
  float angleMean;
  float ratioMin;
};

// Distance and time history of one vehicle track id.
struct CARDISTTIMG {
  // Rings: dists and times hold 30 entries (ringIdx, ringFull), boxes 10 (boxIdx, boxFull),
  // rawDists 5 (distIdx, distFull) and hits 10 (hitIdx).
  uint16_t id;
  uint8_t seen;
  uint8_t ringFull;
  // The value 5 means not classed, and DistanceOfCar then takes the table's class.
  uint8_t widthClass;
  uint8_t nearest;
  int32_t laneSide;
  uint8_t warnNow;
  uint8_t warnHold;
  uint16_t warnFrames;
  float ttc;
  int16_t ringIdx;
  float dists[30];
  uint32_t times[30];
  uint8_t hits[10];
  uint8_t hitIdx;
  uint8_t boxFull;
  RectC boxes[10];
  uint8_t boxIdx;
  uint8_t distFull;
  float rawDists[5];
  uint8_t distIdx;
};

// The plate twin: boxes[0..4] plate boxes, boxes[5..9] carrying vehicles.
using PLATEDISTTIMG = CARDISTTIMG;

// Per-lane scratch list of the result.
struct CARBUCKET {
  int32_t cap;
  int32_t count;
  CARRESULT* items;
};

struct WARN {
  // frame and set-up
  uint8_t firstFrame;
  int32_t rows;
  int32_t cols;
  uint8_t* image;
  uint16_t* colTable;
  int32_t colTableCap;
  std::vector<int32_t> laneRows;
  uint8_t fps;
  uint32_t frameCount;
  uint8_t laneIgnore;
  uint8_t carIgnore;
  // camera model and width table
  int32_t carWidths[4];
  float focal;
  float hHalfAngle;
  float vHalfAngle;
  int32_t camHeight;
  // A learnt table of expected widths per image row, tableRows by tableCols, which UpdateTable
  // adjusts from a box.
  int32_t tableRows;
  int32_t tableCols;
  uint16_t* widthTable;
  uint8_t tableDirty;
  uint32_t tableTick;
  uint8_t tableValid;
  // lane geometry for the warnings
  LinePara laneLineL, laneLineR;
  // lineRingL and lineRingR keep the last 30 lane lines, with lineRingIdx as the shared write
  // position and lineRingFull marking a full ring.
  uint8_t lineRingFull;
  uint8_t lineRingIdx;
  LinePara lineRingL[30];
  LinePara lineRingR[30];
  LANESIDE sideL, sideR;
  int32_t cancelCountL, cancelCountR;
  uint8_t bothLines;
  uint8_t laneWarnOn;
  uint8_t* rowStripes;
  int32_t laneArrCap;
  uint8_t stripeAtLane;
  // Four lane arrays that share laneArrCap.
  uint16_t* laneArr[4];
  // car block
  std::vector<RectC> carBoxes;
  std::vector<uint16_t> carIds;
  std::vector<uint8_t> carTypes;
  uint16_t maxCarId;
  std::vector<uint8_t> carShow;
  uint8_t nearFound;
  uint8_t nearType;
  float nearDist;
  RectC nearBox;
  std::vector<float> carDists;
  int32_t ringCount;
  // One history per vehicle track id; plateRings does the same for plate tracks.
  std::vector<CARDISTTIMG> carRings;
  // 30 entries, the same length as each distance ring.
  float fitResid[30];
  uint8_t fitInlier[30];
  float guideSumX, guideSumY;
  uint32_t guideCountY;
  float guideSumLX, guideSumLY, guideSumRX, guideSumRY;
  uint32_t guideCount;
  PointfC guideL[2], guideR[2];
  int32_t resultCap;
  CARRESULT* results;
  CARBUCKET buckets[3];  // left, own lane, right
  // plate block
  std::vector<RectC> plateBoxes;
  std::vector<uint16_t> plateIds;
  std::vector<uint8_t> plateTypes;
  uint16_t maxPlateId;
  std::vector<uint8_t> plateShow;
  std::vector<RectC> plateCarBoxes;
  std::vector<float> plateDists;
  int32_t plateRingCount;
  std::vector<PLATEDISTTIMG> plateRings;
  int32_t plateResultCap;
  RectC* plateResults;
  // nearest-car lock
  uint8_t nearClose;
  int32_t lockId;
  int32_t locked;
  float plateMinDist;
  int32_t plateCloser;
  int32_t plateActive;
  // stand-still detector
  uint8_t vpValid;
  int32_t vpRow;
  int32_t laneBottomRow;
  int32_t laneMidCol;
  PointfC patchCorners[4];
  int32_t patchRows;
  int32_t patchCols;
  float patchScale;
  int32_t patchCap;
  // Two patch buffers of patchCap bytes each, for a patch of patchRows by patchCols.
  uint8_t* patchPrev;
  uint8_t* patchCur;
  float patchMean;
  int32_t moveFrame;
  uint8_t changeIdx;
  uint8_t changeFull;
  // A ring of 30 changes, with changeIdx as the write position and changeFull marking a full ring.
  float changeRing[30];
  uint8_t stopState;
  uint8_t moving;
  int32_t stopAge;
  uint8_t stopped;
  int32_t moveAge;
  int32_t carSeenHold;
  // driving score
  float score;
  double scoreEvents;
  int32_t scoreFrames;
  uint8_t prevCarWarn;
  uint8_t prevLaneWarn;
  // per-frame inputs
  int32_t laneSens;
  int32_t carSens;
  int32_t speedValid;
  float speed;  // km/h
  uint8_t extStill;
  uint8_t useExtStill;
};

// ---- global thread record ----

struct FASTTHREADDATA {
  // The fast side carries the tracking detector (track) and the only WARN record.
  uint8_t* image;
  int32_t width;
  int32_t height;
  LINEPAIR lane;
  CARDETECTOR track;
  PLATEDETECTOR plate;
  WARN warn;
  uint16_t* saveTable;
  uint32_t cycleStartMs;
  uint32_t cycleEndMs;
  uint32_t cycleMs;
  // Read by the skip rule of FastCycle.
  uint8_t skipNext;
};

struct SLOWTHREADDATA {
  uint8_t noImage;
  uint8_t* image;
  int32_t width;
  int32_t height;
  LINEPAIR lane;
  // The slow side's detection record, on which CarDetectImport runs.
  CARDETECTOR detect;
  PLATEDETECTOR plate;
  // GetDataSlow runs with the data-in lock held and PutDataSlow with the data-out lock held; the
  // busy atomics sit beside each lock.
  pthread_mutex_t dataInMutex;
  pthread_cond_t dataInCond;
  std::atomic<uint8_t> dataInBusy;
  pthread_mutex_t dataOutMutex;
  pthread_cond_t dataOutCond;
  std::atomic<uint8_t> dataOutBusy;
  uint32_t cycleStartMs;
  uint32_t cycleEndMs;
  uint32_t cycleMs;
  uint8_t skipNext;
};

// The fast and the slow thread record begin with the same thread header.
struct FASTTHREADINFO {
  pthread_t thread;
  // FastCycle runs while the fast thread holds this mutex.
  pthread_mutex_t tickMutex;
  pthread_cond_t tickCond;
  std::atomic<uint32_t> lastTickMs;
  std::atomic<int32_t> ended;
  std::atomic<int32_t> detectHold;
  std::atomic<uint8_t> busy;
  std::atomic<uint8_t> tick;
  FASTTHREADDATA data;
};

struct SLOWTHREADINFO {
  pthread_t thread;
  pthread_mutex_t tickMutex;
  pthread_cond_t tickCond;
  std::atomic<uint32_t> lastTickMs;
  std::atomic<int32_t> ended;
  std::atomic<int32_t> detectHold;
  std::atomic<uint8_t> busy;
  std::atomic<uint8_t> tick;
  SLOWTHREADDATA data;
};

struct THREADHEADER {
  // The timer thread runs the pacing passes; PacingPass decides which workers are due at nowMs.
  pthread_t timeThread;
  std::atomic<uint8_t> run;
  std::atomic<uint32_t> nowMs;
  FASTTHREADINFO fast;
  SLOWTHREADINFO slow;
};

// The library's whole per-run state, and the frame and user pointer of the
// boundary.
extern THREADHEADER thd;
extern FRAMEIN frameIn;
extern void** ddv;
