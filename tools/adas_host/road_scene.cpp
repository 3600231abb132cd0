/*
 * Draws one luma frame of a flat road seen by a pinhole camera and, when asked, records where the
 * markings and cars landed. RenderRoad fills the sky, road and bonnet bands, then walks each road
 * row. A row r below the horizon sees the ground at depth z = f * camHeight / (r - horizon). A
 * ground point X millimetres aside lands at column cx + X * (r - horizon) / camHeight. Markings,
 * an optional stop line and the cars are drawn on that geometry, then the whole plane is scaled by
 * the light factor and given repeatable noise.
 */
#include "road_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "haar_templates.h"

namespace {

constexpr uint8_t kSky = 170, kAsphalt = 90, kMarking = 220, kBonnet = 40;
constexpr uint8_t kCar = 40, kShadow = 15;
constexpr uint8_t kNightSky = 15, kNightRoad = 25, kTailLight = 240;
constexpr float kMarkingWidthMm = 150.0f;
constexpr float kDashMm = 4000.0f, kDashPeriodMm = 12000.0f;

// At the default 360 rows the horizon is row 198 and the bonnet starts at row 331.
int Horizon(const RoadScene& s) { return s.horizonRow >= 0 ? s.horizonRow : s.height * 55 / 100; }
int BonnetRow(const RoadScene& s) { return s.height * 92 / 100; }

// Fills the half-open rectangle [x0,x1) x [y0,y1) after clipping it to the plane; a fully clipped
// rectangle writes nothing.
void Fill(uint8_t* plane, const RoadScene& s, int x0, int y0, int x1, int y1, uint8_t v) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, s.width);
  y1 = std::min(y1, s.height);
  for (int y = y0; y < y1; ++y)
    if (x1 > x0) memset(plane + static_cast<size_t>(y) * s.width + x0, v, static_cast<size_t>(x1 - x0));
}

// The pattern resized to w x h (nearest pixel) at (x, y), clipped to the plane.
void DrawPattern(uint8_t* plane, const RoadScene& s, const HaarTemplate& t, int x, int y, int w,
                 int h) {
  for (int yy = std::max(0, -y); yy < h && y + yy < s.height; ++yy) {
    // Nearest source pixel: a 24-row pattern drawn 12 rows high samples every second pattern row,
    // and the min keeps the index inside the pattern.
    const int sy = std::min(t.height - 1, yy * t.height / h);
    for (int xx = std::max(0, -x); xx < w && x + xx < s.width; ++xx) {
      const int sx = std::min(t.width - 1, xx * t.width / w);
      plane[static_cast<size_t>(y + yy) * s.width + x + xx] = t.pixels[sy * t.width + sx];
    }
  }
}

}  // namespace

float SceneFocal(const RoadScene& s) {
  // At 360 rows and a half angle of about 21.5 degrees this is 180 / 0.394, about 457 pixels.
  return static_cast<float>(s.height >> 1) / tanf(s.vHalfAngle);
}

float LineAngleDeg(float lateralMm, float camHeightMm) {
  // The factor turns the radians of atanf into degrees; the default 1428 mm half width over 1000
  // mm gives about 55 degrees.
  return atanf(fabsf(lateralMm) / camHeightMm) * 57.29577951f;
}

float DriftForLeftAngle(const RoadScene& s, float angleDeg) {
  // Inverse of LineAngleDeg for the left line, which lies laneHalfWidth + offset to the left; 55
  // degrees on the default scene gives an offset near 0.
  return s.camHeightMm * tanf(angleDeg / 57.29577951f) - s.laneHalfWidthMm;
}

void RenderRoad(const RoadScene& s, uint32_t frame, uint8_t* plane, RoadTruth* truth) {
  const float f = SceneFocal(s);
  const int horizon = Horizon(s);
  const int bonnet = BonnetRow(s);
  const float cx = s.width / 2.0f;
  const float nan = std::nanf("");
  if (truth) {
    truth->focal = f;
    truth->horizonRow = horizon;
    truth->leftX.assign(s.height, nan);
    truth->rightX.assign(s.height, nan);
    truth->carBoxes.clear();
    truth->carDistancesM.clear();
  }

  Fill(plane, s, 0, 0, s.width, horizon + 1, s.night ? kNightSky : kSky);
  Fill(plane, s, 0, horizon + 1, s.width, bonnet, s.night ? kNightRoad : kAsphalt);
  Fill(plane, s, 0, bonnet, s.width, s.height, kBonnet);

  // Markings: a ground line at lateral X projects to cx + X * (r - horizon) / h.
  for (int r = horizon + 1; r < bonnet; ++r) {
    const float below = r - horizon;
    // With f = 457, the row 100 below the horizon sees the ground 4570 mm ahead, and the scale
    // there is 0.1 px/mm.
    const float z = f * s.camHeightMm / below;
    const float scale = below / s.camHeightMm;  // pixels per millimetre at this row
    // Dashes are on for the first 4000 mm of each 12000 mm period, and adding travelledMm slides
    // them toward the camera as the run goes on.
    const bool dashOn = !s.dashed || fmodf(z + s.travelledMm, kDashPeriodMm) < kDashMm;
    const float halfMark = std::max(0.5f, kMarkingWidthMm * scale / 2);
    // A bend of curvature k moves the road sideways by k z^2 / 2 at distance z.
    const float bend = s.curvature * z * z / 2.0f;
    // At 100 rows below the horizon, with no offset or bend, the left line centres on column 320 -
    // 142.8 = 177.2.
    const float left = cx + (-s.laneHalfWidthMm - s.offsetMm + bend) * scale;
    const float right = cx + (s.laneHalfWidthMm - s.offsetMm + bend) * scale;
    // The run [x - half, x + half) of pixel columns is centred on column
    // x - 0.5, the column the library reads the marking at.
    if (truth) {
      // Truth is recorded for every road row, even where the dash is off, the line is switched off
      // or it is night.
      truth->leftX[r] = left - 0.5f;
      truth->rightX[r] = right - 0.5f;
    }
    for (const auto& [x, on] : {std::pair{left, s.leftLine}, std::pair{right, s.rightLine}}) {
      if (!on || !dashOn || s.night) continue;
      Fill(plane, s, static_cast<int>(lroundf(x - halfMark)), r, static_cast<int>(lroundf(x + halfMark)), r + 1,
           kMarking);
    }
  }

  // A stop line across the lane, as deep as a marking is wide.
  if (s.stopLineMm > 0 && !s.night) {
    // Both edges use the same depth-to-row rule, the far edge 450 mm beyond the near one. The line
    // is drawn only when its near edge lies above the bonnet, ignores curvature, and is clamped to
    // the first road row.
    const int near = horizon + static_cast<int>(lroundf(f * s.camHeightMm / s.stopLineMm));
    const int far =
        horizon + static_cast<int>(lroundf(f * s.camHeightMm / (s.stopLineMm + kMarkingWidthMm * 3)));
    if (near < bonnet) {
      const float scale = static_cast<float>(near - horizon) / s.camHeightMm;
      const int x0 = static_cast<int>(lroundf(cx + (-s.laneHalfWidthMm - s.offsetMm) * scale));
      const int x1 = static_cast<int>(lroundf(cx + (s.laneHalfWidthMm - s.offsetMm) * scale));
      Fill(plane, s, x0, std::max(far, horizon + 1), x1, near + 1, kMarking);
    }
  }

  // Cars, farthest first so nearer ones cover them.
  std::vector<RoadCar> cars = s.cars;
  // The sort works on a copy, so the scene's own car order is left unchanged.
  std::sort(cars.begin(), cars.end(),
            [](const RoadCar& a, const RoadCar& b) { return a.distanceMm > b.distanceMm; });
  for (const RoadCar& c : cars) {
    // Cars at or behind the camera are skipped and also left out of the truth.
    if (c.distanceMm <= 0) continue;
    // Pixels per millimetre at the car's distance: at 20 m with f = 457, k is about 0.0228, so an
    // 1800 mm car is 41 px wide and its bottom lies 23 rows below the horizon.
    const float k = f / c.distanceMm;
    const int w = std::max(1, static_cast<int>(lroundf(c.widthMm * k)));
    const HaarTemplate* pattern = !s.night && c.cls >= 0 && c.cls < kHaarDayClassCount
                                      ? &haarTemplates[kHaarPlateModelCount + c.cls]
                                      : nullptr;
    // A pattern keeps its own aspect; a plain box is drawn 0.8 of its width tall.
    const int h = pattern ? std::max(1, w * pattern->height / pattern->width)
                          : std::max(1, static_cast<int>(lroundf(c.widthMm * 0.8f * k)));
    const int bottom = horizon + static_cast<int>(lroundf(s.camHeightMm * k));
    const int x = static_cast<int>(lroundf(cx + (c.lateralMm - s.offsetMm) * k - w / 2.0f));
    const int y = bottom - h;
    if (s.night) {
      // At night only two tail lights are drawn, each an eighth of the box, placed 60 % of the way
      // down.
      const int lw = std::max(1, w / 8), lh = std::max(1, h / 8);
      const int ly = y + h * 6 / 10;
      Fill(plane, s, x, ly, x + lw, ly + lh, kTailLight);
      Fill(plane, s, x + w - lw, ly, x + w, ly + lh, kTailLight);
    } else {
      if (pattern)
        DrawPattern(plane, s, *pattern, x, y, w, h);
      else
        Fill(plane, s, x, y, x + w, bottom, kCar);
      Fill(plane, s, x, bottom, x + w, bottom + std::max(2, h / 10), kShadow);
    }
    if (truth) {
      // The box is recorded unclipped, so it may reach beyond the plane.
      truth->carBoxes.push_back({x, y, w, h});
      truth->carDistancesM.push_back(c.distanceMm / 1000.0f);
    }
  }

  if (s.light != 1.0f)
    for (size_t i = 0, n = static_cast<size_t>(s.width) * s.height; i < n; ++i)
      plane[i] = static_cast<uint8_t>(std::clamp(lroundf(plane[i] * s.light), 0L, 255L));

  if (s.noise > 0) {
    // The state depends only on the seed and the frame number, so a given frame always gets the
    // same noise. Zero is avoided because a xorshift state of zero stays zero.
    uint32_t state = s.seed * 2654435761u ^ (frame + 1) * 40503u;
    if (state == 0) state = 1;
    // With noise 4, each pixel moves by a value from -4 to +4 before clamping.
    const int span = 2 * s.noise + 1;
    for (size_t i = 0, n = static_cast<size_t>(s.width) * s.height; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int v = plane[i] + static_cast<int>(state % span) - s.noise;
      plane[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}
