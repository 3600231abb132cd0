// Synthetic road scenes for the driver-assistance library: a flat road seen
// by a pinhole camera with the library's own assumptions (camera 1000 mm
// above the road, focal length (rows / 2) / tan(vertical half angle)),
// lane markings, dark cars (or vehicle-class patterns) with a shadow below
// them (or tail-light pairs at night), deterministic noise, and the truth of what was drawn.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry_types.h"

struct RoadCar {
  float distanceMm;  // ahead of the camera
  float lateralMm;   // centre, right of the camera positive
  int widthMm;       // 1500, 1800, 2100 or 2400
  // -1: a plain dark box; 0 to 18: drawn by day as the pattern the day
  // class's generated model was fitted to, with the pattern's aspect.
  int cls = -1;
};

struct RoadScene {
  int width = 640;
  int height = 360;
  float vHalfAngle = 0.37524578f;  // half of 43 degrees
  float camHeightMm = 1000.0f;
  int horizonRow = -1;               // -1: 55 % of the height
  float laneHalfWidthMm = 1428.0f;   // lines 55 degrees from the vertical
  float offsetMm = 0.0f;             // camera right of the lane centre
  float travelledMm = 0.0f;          // moves the dashes
  float curvature = 0.0f;            // 1/mm of the road ahead, positive bends right
  bool dashed = true;
  bool leftLine = true;
  bool rightLine = true;
  bool night = false;
  int noise = 4;                     // +- grey levels
  float stopLineMm = 0.0f;           // > 0: a marking across the road this far ahead
  float light = 1.0f;                // every grey level is scaled by this (a darker scene below 1)
  uint32_t seed = 1;
  std::vector<RoadCar> cars;
};

struct RoadTruth {
  float focal = 0;
  int horizonRow = 0;
  // Centre column of each marking per row (following the curvature), as
  // the centre of the pixel columns drawn; NaN where the road is not seen.
  std::vector<float> leftX, rightX;
  std::vector<RectC> carBoxes;
  std::vector<float> carDistancesM;
};

// Focal length in pixels that the library derives for this scene.
float SceneFocal(const RoadScene& s);

// A ground line `lateralMm` beside the camera projects to
// column - cx = lateral * (row - horizon) / camHeight, whatever the focal
// length: its angle from the image vertical is atan(lateral / camHeight).
float LineAngleDeg(float lateralMm, float camHeightMm);

// Camera offset (right of the lane centre positive) at which the scene's
// left line stands `angleDeg` from the vertical.
float DriftForLeftAngle(const RoadScene& s, float angleDeg);

// A left lane departure: the lane warning starts a left crossing when the
// left line's angle falls below 0.85 of its learned mean (55 degrees at
// start: 46.75 degrees, reached at a drift of about -365 mm with the default
// lane) while the right line gets flatter. -450 mm puts the left line at
// about 44.4 degrees (ratio 0.81), clear of the threshold after pixel
// rounding; the mirrored +450 mm is the right departure.
constexpr float kLeftDepartureDriftMm = -450.0f;

// Draws frame number `frame` of the scene into plane (width x height bytes).
void RenderRoad(const RoadScene& s, uint32_t frame, uint8_t* plane, RoadTruth* truth);
