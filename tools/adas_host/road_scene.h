// Synthetic road scenes for the driver-assistance library: a flat road seen
// by a pinhole camera with the library's own assumptions (camera 1000 mm
// above the road, focal length (rows / 2) / tan(vertical half angle)),
// lane markings, dark cars with a shadow below them (or tail-light pairs at
// night), deterministic noise, and the truth of what was drawn.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry_types.h"

struct RoadCar {
  float distanceMm;  // ahead of the camera
  float lateralMm;   // centre, right of the camera positive
  int widthMm;       // 1500, 1800, 2100 or 2400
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
  bool dashed = true;
  bool leftLine = true;
  bool rightLine = true;
  bool night = false;
  int noise = 4;                     // +- grey levels
  uint32_t seed = 1;
  std::vector<RoadCar> cars;
};

struct RoadTruth {
  float focal = 0;
  int horizonRow = 0;
  // Centre column of each marking per row; NaN where the road is not seen.
  std::vector<float> leftX, rightX;
  std::vector<RectC> carBoxes;
  std::vector<float> carDistancesM;
};

// Focal length in pixels that the library derives for this scene.
float SceneFocal(const RoadScene& s);

// Draws frame number `frame` of the scene into plane (width x height bytes).
void RenderRoad(const RoadScene& s, uint32_t frame, uint8_t* plane, RoadTruth* truth);
