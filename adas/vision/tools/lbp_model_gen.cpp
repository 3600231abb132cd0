// Generates the four compiled-in LBP night models.
//
// No trained values exist for these models; the tables keep every known
// structural fact (names, windows, stage and feature counts, first and last
// stage sizes and thresholds, value ranges, feature placement per channel,
// the first feature of the white-car model) and are fitted, stage by stage
// as a cascade is trained, to synthetic night pictures put through the
// engine's own scan path (the level cut by nearest pixels, the engine's
// resampling and feature image):
// - the car: a pair of tail lights as the synthetic road draws them, near
//   the window's size and place (one-pixel shifts, three columns, scales
//   within a step), with the horizon that crosses every car on the road;
// - road noise: empty night roads (sky, road and bonnet edges, sensor noise)
//   with street lamps, their reflections on the road and lit bars, every
//   other one drawn by the scenario tests' own renderer, straight or bent;
//   the windows across their horizon weigh as those beside a car;
// - cars off the window: shifted by a few pixels, or too small or too large
//   for it, so that one light, or a light and the dark beside it, is no car;
//   above all the windows about a car's width beside it, with one light at
//   the window's edge, mined from fresh renders and from cars on the drawn
//   road while any of them pass.
// A feature reads one place of the window; the codes there that the car
// gives far more often than the road does are its clear side, the others
// its set. Each stage reads one light, the left and the right in turn (a
// window with one light fails the stages of the other), takes the places
// that keep the car and reject the road windows the earlier stages let
// through, and passes a window when enough of them are clear; the road
// windows that still pass, from fresh frames when few are left, train the
// next stage.
//
// Usage: lbp_model_gen <tables.cpp>
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lbp_engine.h"
#include "lbp_models.h"
#include "road_scene.h"

namespace {

struct Spec {
  const char* stem;
  int w, h, stages, features;
  int firstCount, firstThreshold, lastCount, lastThreshold;
  bool tall;  // lights of a taller vehicle
};

const Spec kSpecs[] = {
    {"WhiteCar3_24x24_19162", 24, 24, 21, 730, 3, -1021, 86, -1975, false},
    {"BlackCar3_24x24_8934", 24, 24, 20, 520, 5, -1334, 54, -1985, false},
    {"ContainerTruck4_24x36_7640", 24, 36, 22, 503, 6, -1282, 42, -1880, true},
    {"BUS_COACH", 24, 36, 19, 156, 3, -1156, 13, -1877, true},
};

constexpr int kThresholdMin = -2580, kThresholdMax = -887;
constexpr int kSetMin = -912, kSetMax = 4;
constexpr int kClearMin = -345, kClearMax = 767;
// Grey levels of the synthetic night road.
constexpr int kSky = 15, kRoad = 25, kBonnet = 40, kLight = 240, kNoise = 4;
// The camera's height over a car's width (1000 mm over 1800 mm): the horizon
// row lies that many car widths above the car's bottom.
constexpr double kCamHeightOverCarWidth = 1000.0 / 1800.0;
// The level images of the detector on a 640 x 360 frame before the
// vanishing row is learnt: the near band at full size, the wide band at
// 180 / 360 and the whole frame at 108 / 360.
constexpr float kLevelScales[] = {1.0f, 0.5f, 0.3f};
struct Region {
  int top, bottom, left, right;
};
constexpr Region kRegions[] = {{144, 324, 224, 416}, {108, 288, 96, 544}, {0, 359, 0, 639}};
constexpr float kStep = 1.2f;
// The horizon and bonnet rows of a night road h rows high.
constexpr int HorizonRow(int h) { return h * 55 / 100; }
constexpr int BonnetRow(int h) { return h * 92 / 100; }
// Car widths over the window width that a scan scale must find.
constexpr double kScaleLow = 0.9;
constexpr double kScaleHigh = 1.16;
// Share (%) of the car renderings a feature place must keep clear.
constexpr int kPlaceKeep = 60;
// Weight of the road windows against the cars when a place takes its codes.
constexpr double kRoadWeight = 2.0;
// Counts added to every code when the cars and the road windows are compared.
constexpr double kSmooth = 4.0;
// Least gain of a feature place.
constexpr double kPlaceGain = 0.15;
// Share of the car renderings each stage must keep.
constexpr double kKeep = 0.98;
// Road windows kept for fitting one stage.
constexpr size_t kNegativeCap = 12000;
// Passing windows a mining sweep keeps to take its spread from without a
// second sweep (16 bytes each).
constexpr size_t kMineKeep = size_t{1} << 21;
// Renderings of the car; road frames added at a time, in all, and checked.
constexpr int kCarRenders = 800;
// More renderings of the car as the near band at full size sees it 25 to
// 35 m ahead (27 pixels wide at 30 m), at scan scale 1.2 where its lights
// lie inside the window: up to the window's width.
constexpr int kNearRenders = 200;
constexpr double kNearScaleHigh = 1.0;
constexpr int kFramesStep = 8;
constexpr int kMaxFrames = 128;
constexpr int kCheckFrames = 8;
// Cars that must not fit the window, and how far from a car's place a
// window counts as off it.
constexpr int kMissRenders = 300;
constexpr double kMissRoom = 4.0;
// Cars of the window's size on a patch wide enough for windows beside
// them, where one light sits at a window's edge; every such window that
// passes the stages so far trains the next, whatever the road windows.
constexpr int kBesideRenders = 300;
constexpr double kBesideRoom = 3.0, kBesideRoomDown = 1.4;
constexpr int kMaxBesideRenders = 20000;
constexpr size_t kBesideCap = 6000;
constexpr double kBesideWeight = 60.0;
// A car on the drawn road joins the windows beside a car every so many
// renders of them.
constexpr int kDrawnBesideEvery = 2;
// Score taken off a place on the other light than its stage's.
constexpr double kOtherLight = 10.0;

struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t seed) : g(seed) {}
  int Below(int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  double Unit() { return (g() >> 8) / 16777216.0; }
};

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Image(int width, int height, int v)
      : w(width), h(height), px(static_cast<size_t>(width * height), static_cast<uint8_t>(v)) {}
  void Fill(int x0, int y0, int x1, int y1, int v) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
        px[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
  }
  void Noise(Rng& rng) {
    for (uint8_t& v : px) v = static_cast<uint8_t>(std::clamp(v + rng.Between(-kNoise, kNoise), 0, 255));
  }
};

// Tail lights of a box, drawn as the synthetic road draws them.
void TailLights(Image& img, int x, int y, int w, int h) {
  const int lw = std::max(1, w / 8), lh = std::max(1, h / 8), ly = y + h * 6 / 10;
  img.Fill(x, ly, x + lw, ly + lh, kLight);
  img.Fill(x + w - lw, ly, x + w, ly + lh, kLight);
}

// The level image: nearest pixels at 1 / scale, as the detector cuts it.
Image Level(const Image& src, float scale) {
  if (scale == 1.0f) return src;
  Image out(static_cast<int>(static_cast<float>(src.w) * scale),
            static_cast<int>(static_cast<float>(src.h) * scale), 0);
  for (int r = 0; r < out.h; ++r)
    for (int c = 0; c < out.w; ++c)
      out.px[static_cast<size_t>(r * out.w + c)] =
          src.px[static_cast<size_t>(static_cast<int>(static_cast<float>(r) / scale) * src.w +
                                     static_cast<int>(static_cast<float>(c) / scale))];
  return out;
}

// The engine's feature image of one scan scale of a level image.
struct Features {
  int w = 0, h = 0;
  std::vector<uint8_t> lbp;
  // A car drawn near the window's size: road windows keep off its place.
  bool car = false;
  double carX = 0, carY = 0;
  bool beside = false;  // a car drawn to train the windows beside it
};

std::shared_ptr<Features> Encode(Image& level, float f) {
  auto out = std::make_shared<Features>();
  out->w = qkRound(static_cast<double>(static_cast<float>(level.w) / f));
  out->h = qkRound(static_cast<double>(static_cast<float>(level.h) / f));
  std::vector<uint8_t> scaled(static_cast<size_t>(out->w * out->h));
  out->lbp.assign(static_cast<size_t>(2 * out->w * out->h + 4), 0);
  LBPContext c{};
  c.resizeSrc = level.px.data();
  c.srcWidth = level.w;
  c.srcHeight = level.h;
  c.resizeDst = scaled.data();
  c.scaledWidth = out->w;
  c.scaledHeight = out->h;
  c.lbpImage = out->lbp.data();
  qkResizeImageScalar(&c);
  qkComputeLBPImgScalar(&c);
  free(c.resizeTables);
  return out;
}

// A window of a feature image.
struct Sample {
  const Features* img;
  int ox, oy;
  uint8_t Code(int x, int y, int channel) const {
    return img->lbp[static_cast<size_t>(2 * ((oy + y) * img->w + ox + x) + channel)];
  }
};

// ---- the car ----

struct Positives {
  std::vector<std::shared_ptr<Features>> images;
  std::vector<Sample> samples;
  std::vector<bool> centred;  // the window nearest the car
};

// Car renderings at every level, at scan scales where the window lies
// within a step of the car's width, the window's bottom on the car's.
// A car of r window widths in a level of scale s at scan scale f, on a
// patch of `room` window sizes; (left, top) is the window that fits it.
std::shared_ptr<Features> RenderCar(const Spec& sp, Rng& rng, double r, float s, float f, double room,
                                    double& left, double& top, double roomDown = 0) {
  if (roomDown <= 0) roomDown = room;
  const double aspect = sp.tall ? static_cast<double>(sp.h) / sp.w : 0.8;
  const int bw = std::max(8, static_cast<int>(std::lround(sp.w * r * f / s)));
  const int bh = std::max(6, static_cast<int>(std::lround(bw * aspect)));
  const int pw = static_cast<int>(std::ceil((sp.w * room + 24) * f / s));
  const int ph = static_cast<int>(std::ceil((sp.h * roomDown + 24) * f / s));
  Image frame(pw, ph, kRoad);
  const int x = (pw - bw) / 2 + rng.Between(-3, 3), y = (ph - bh) / 2 + rng.Between(-3, 3);
  // The horizon crosses every car on the road at the camera's height.
  const int horizon = y + bh - static_cast<int>(std::lround(bw * kCamHeightOverCarWidth));
  frame.Fill(0, 0, pw, horizon + 1, kSky);
  TailLights(frame, x, y, bw, bh);
  frame.Noise(rng);
  Image level = Level(frame, s);
  auto img = Encode(level, f);
  const double cw = bw * s / f;
  left = x * s / f + (cw - sp.w) / 2;
  top = (y + bh) * s / f - sp.h;
  return img;
}

Positives MakePositives(const Spec& sp, uint32_t seed, int renders, int nearRenders) {
  Rng rng(seed);
  Positives out;
  for (int i = 0; i < renders + nearRenders; ++i) {
    const bool nearBand = i >= renders;
    const float s = nearBand ? 1.0f : kLevelScales[i % 3];
    const float f = nearBand ? kStep : std::pow(kStep, static_cast<float>(rng.Below(4)));
    const double r = kScaleLow + ((nearBand ? kNearScaleHigh : kScaleHigh) - kScaleLow) * rng.Unit();
    double left, top;
    auto img = RenderCar(sp, rng, r, s, f, 1.2, left, top);
    // The nearest window position across and one either side of it (the
    // scan tries every other column until a window passes: a car held at
    // 30 m needs three), and the two nearest down.
    const int cx = static_cast<int>(std::lround(left)), cy = static_cast<int>(std::lround(top));
    const int ty = static_cast<int>(std::floor(top));
    for (int y = ty; y <= ty + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x) {
        const Sample smp{img.get(), x, y};
        if (x < 0 || y < 0 || x + sp.w > img->w || y + sp.h > img->h) continue;
        out.samples.push_back(smp);
        out.centred.push_back(x == cx && y == cy);
      }
    out.images.push_back(std::move(img));
  }
  return out;
}

// ---- road noise ----

// Street lamps, their reflections on the road and lit bars. Each draw is a
// statement of its own: the order of a call's arguments is up to the compiler.
void Lamps(Image& img, Rng& rng) {
  const int w = img.w, horizon = HorizonRow(img.h), bonnet = BonnetRow(img.h);
  for (int n = rng.Between(6, 12); n > 0; --n) {  // lamps, in the sky and over the road
    const int size = rng.Between(1, 12), x = rng.Below(w), y = rng.Below(bonnet);
    const int v = rng.Between(120, 255);
    img.Fill(x, y, x + size, y + std::max(1, size * rng.Between(5, 10) / 10), v);
    if (y > horizon && rng.Below(2)) {  // its reflection on the road
      const int shade = rng.Between(50, 150), length = rng.Between(5, 40);
      img.Fill(x, y + size + 2, x + std::max(1, size / 2), y + size + 2 + length, shade);
    }
  }
  for (int n = rng.Between(2, 5); n > 0; --n) {  // reflections of lights out of view
    const int x = rng.Below(w), y = rng.Between(horizon, bonnet - 5);
    const int shade = rng.Between(50, 150), length = rng.Between(5, 40), width = rng.Between(1, 6);
    img.Fill(x, y, x + width, y + length, shade);
  }
  for (int n = rng.Between(1, 3); n > 0; --n) {  // lit bars: signs and shop fronts
    const int x = rng.Below(w), y = rng.Below(bonnet);
    const int shade = rng.Between(100, 240), height = rng.Between(2, 6), width = rng.Between(20, 100);
    img.Fill(x, y, x + width, y + height, shade);
  }
}

// An empty night road with lamps, their reflections and lit bars.
Image NightRoad(int w, int h, Rng& rng) {
  Image img(w, h, kRoad);
  img.Fill(0, 0, w, HorizonRow(h) + 1, kSky);
  img.Fill(0, BonnetRow(h), w, h, kBonnet);
  Lamps(img, rng);
  img.Noise(rng);
  return img;
}

// A night frame as the scenario tests and the goals report draw it, straight
// or bent, with lamps, reflections and lit bars drawn over it or without.
Image DrawnRoad(Rng& rng, const std::vector<RoadCar>& cars, bool lamps, RoadTruth* truth) {
  constexpr float kBends[] = {0.0f, 1.0f / 500000, -1.0f / 1000000};
  RoadScene scene;
  scene.night = true;
  scene.seed = static_cast<uint32_t>(rng.g());
  scene.curvature = kBends[rng.Below(3)];
  scene.cars = cars;
  Image img(scene.width, scene.height, 0);
  RenderRoad(scene, static_cast<uint32_t>(rng.Below(1000)), img.px.data(), truth);
  if (lamps) Lamps(img, rng);
  return img;
}

// The level image l of a 640 x 360 frame, as the detector cuts it.
Image LevelOf(const Image& frame, int l) {
  const Region& r = kRegions[l];
  Image cut(r.right - r.left + 1, r.bottom - r.top + 1, 0);
  for (int y = 0; y < cut.h; ++y)
    for (int x = 0; x < cut.w; ++x)
      cut.px[static_cast<size_t>(y * cut.w + x)] = frame.px[static_cast<size_t>((r.top + y) * frame.w + r.left + x)];
  return Level(cut, kLevelScales[l]);
}

// The part of a feature image with its top left at (x, y).
std::shared_ptr<Features> Crop(const Features& in, int x, int y, int w, int h) {
  auto out = std::make_shared<Features>();
  out->w = w;
  out->h = h;
  out->lbp.assign(static_cast<size_t>(2 * w * h + 4), 0);
  for (int r = 0; r < h; ++r)
    std::copy_n(in.lbp.begin() + 2 * ((y + r) * in.w + x), 2 * w, out->lbp.begin() + 2 * r * w);
  return out;
}

// Each scan scale f of a level image, as the engine steps them: while the
// window, f times its size, fits the level.
template <class Visit>
void EachScanScale(const Spec& sp, const Image& level, Visit&& visit) {
  for (float f = 1.0f;; f *= kStep) {
    const int ww = qkRound(static_cast<double>(static_cast<float>(sp.w) * f));
    const int wh = qkRound(static_cast<double>(static_cast<float>(sp.h) * f));
    if (ww > level.w || wh > level.h) break;
    visit(f);
  }
}

// Each scan scale of each level of a drawn frame where the car `box` is
// lo to hi window widths wide: its feature image and the place of the
// window that fits the car (left, top).
template <class Visit>
void EachFit(const Spec& sp, const Image& frame, const RectC& box, double lo, double hi, Visit&& visit) {
  for (int l = 0; l < 3; ++l) {
    const Region& rg = kRegions[l];
    const double s = kLevelScales[l];
    Image level = LevelOf(frame, l);
    EachScanScale(sp, level, [&](float f) {
      const double cw = box.width * s / f, ratio = cw / sp.w;
      if (ratio < lo || ratio > hi) return;
      const double left = (box.x - rg.left) * s / f + (cw - sp.w) / 2;
      const double top = (box.y + box.height - rg.top) * s / f - sp.h;
      auto img = Encode(level, f);
      visit(*img, left, top);
    });
  }
}

// Every scan scale of every level of night road frames, and flat patches
// from dark to bright.
struct Negatives {
  const Spec& sp;
  Rng rng;
  int frames = 0, besides = 0;
  std::vector<std::shared_ptr<Features>> images;

  Negatives(const Spec& s, uint32_t seed) : sp(s), rng(seed) {
    for (int v : {0, kRoad, 128, 255}) {
      Image flat(sp.w + 16, sp.h + 8, v);
      images.push_back(Encode(flat, 1.0f));
    }
    // Cars off the window: shifted, or too small or too large for it, so
    // that one light or a light and the dark beside it is not a car.
    for (int i = 0; i < kMissRenders; ++i) {
      const int kind = i % 3;
      const double r = kind == 0 ? 0.55 + 0.25 * rng.Unit()
                       : kind == 1 ? 1.35 + 0.5 * rng.Unit()
                                   : kScaleLow + (kScaleHigh - kScaleLow) * rng.Unit();
      double left, top;
      auto img = RenderCar(sp, rng, r, kLevelScales[(i / 3) % 3], std::pow(kStep, static_cast<float>(rng.Below(4))),
                           2.0, left, top);
      img->car = kind == 2;
      img->carX = left;
      img->carY = top;
      images.push_back(std::move(img));
    }
    AddBeside(kBesideRenders);
  }
  void AddBeside(int n) {
    for (; n > 0; --n, ++besides) {
      const double r = kScaleLow + (kScaleHigh - kScaleLow) * rng.Unit();
      double left, top;
      // Every other one at the near band's sizes, where a car held at
      // 30 m is found: level 1.0 at scan scale 1.0 or 1.2.
      const bool nearBand = besides % 2 != 0;
      const float s = nearBand ? 1.0f : kLevelScales[besides % 3];
      const float f = nearBand ? (besides % 4 == 1 ? 1.0f : kStep) : std::pow(kStep, static_cast<float>(rng.Below(4)));
      auto img = RenderCar(sp, rng, r, s, f, kBesideRoom, left, top, kBesideRoomDown);
      img->car = img->beside = true;
      img->carX = left;
      img->carY = top;
      images.push_back(std::move(img));
      if (besides % kDrawnBesideEvery == 0) AddDrawnBeside();
    }
  }
  // A car on the drawn road, 10 to 45 m ahead, anywhere across it: at each
  // scan scale where it is near the window's size, the windows about a
  // car's width left and right of it and a little up and down.
  void AddDrawnBeside() {
    constexpr int kWidthsMm[] = {1500, 1800, 2100, 2400};
    const RoadCar car{static_cast<float>(10000 + 35000 * rng.Unit()), static_cast<float>(-4000 + 8000 * rng.Unit()),
                      kWidthsMm[rng.Below(4)]};
    RoadTruth truth;
    const Image frame = DrawnRoad(rng, {car}, rng.Below(2) == 0, &truth);
    EachFit(sp, frame, truth.carBoxes.at(0), 0.6, 1.6, [&](const Features& img, double left, double top) {
      const int xa = std::max(0, static_cast<int>(std::floor(left)) - sp.w - 2);
      const int xb = std::min(img.w - sp.w, static_cast<int>(std::ceil(left)) + sp.w + 2);
      const int ya = std::max(0, static_cast<int>(std::floor(top - 0.3 * sp.h)));
      const int yb = std::min(img.h - sp.h, static_cast<int>(std::ceil(top + 0.3 * sp.h)));
      if (xb < xa || yb < ya) return;
      // The windows on the car itself are left out.
      auto part = Crop(img, xa, ya, xb - xa + sp.w, yb - ya + sp.h);
      part->beside = part->car = true;
      part->carX = left - xa;
      part->carY = top - ya;
      images.push_back(std::move(part));
    });
  }
  // Road frames: the generator's own and, every other one, the drawn road
  // (with lamps every second time).
  void AddFrames(int n) {
    for (; n > 0; --n, ++frames) {
      const Image frame = frames % 2 ? DrawnRoad(rng, {}, frames % 4 == 1, nullptr) : NightRoad(640, 360, rng);
      for (int l = 0; l < 3; ++l) {
        Image level = LevelOf(frame, l);
        EachScanScale(sp, level, [&](float f) {
          auto img = Encode(level, f);
          // The windows across the horizon, weighted as those beside a car:
          // with the car's horizon, its lights are what tells it.
          const int hz = static_cast<int>(std::lround((HorizonRow(360) - kRegions[l].top) * kLevelScales[l] / f));
          const int ya = std::max(0, hz - sp.h + 2), yb = std::min(img->h - sp.h, hz - 2);
          if (yb >= ya) {
            auto band = Crop(*img, 0, ya, img->w, yb - ya + sp.h);
            band->beside = true;
            images.push_back(std::move(band));
          }
          images.push_back(std::move(img));
        });
      }
    }
  }
};

// ---- features and stages ----

// A feature place and the codes there that speak for the car.
struct Place {
  int x, y, channel;
  std::bitset<256> clear;
  double gain;  // share of the cars clear minus share of the road windows
  bool Clear(uint8_t code) const { return clear[code]; }
};

// The codes of a place, most telling first (cars against road windows),
// taken while they add more cars than (twice) road windows and the cars
// that stay clear are at least kPlaceKeep %.
Place FitPlace(const std::vector<Sample>& cars, const std::vector<Sample>& roads, int x, int y,
               int channel) {
  std::array<double, 256> car{}, road{};
  for (const Sample& s : cars) car[s.Code(x, y, channel)] += 1.0 / static_cast<double>(cars.size());
  for (const Sample& s : roads) road[s.Code(x, y, channel)] += 1.0 / static_cast<double>(roads.size());
  std::array<int, 256> order;
  for (int c = 0; c < 256; ++c) order[static_cast<size_t>(c)] = c;
  // Smoothed ratio: a code seen once among the cars proves little.
  const double eps = kSmooth / static_cast<double>(cars.size() + roads.size());
  auto ratio = [&](int c) { return (car[static_cast<size_t>(c)] + eps) / (road[static_cast<size_t>(c)] + eps); };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ratio(a) > ratio(b); });
  Place p{x, y, channel, {}, 0.0};
  double carRate = 0, roadRate = 0, best = -1;
  size_t bestN = 0;
  for (size_t n = 0; n < 256; ++n) {
    carRate += car[static_cast<size_t>(order[n])];
    roadRate += road[static_cast<size_t>(order[n])];
    const double score = carRate - kRoadWeight * roadRate;
    if (carRate * 100 >= kPlaceKeep && score > best) best = score, bestN = n + 1;
  }
  carRate = roadRate = 0;
  for (size_t n = 0; n < bestN; ++n) {
    p.clear.set(static_cast<size_t>(order[n]));
    carRate += car[static_cast<size_t>(order[n])];
    roadRate += road[static_cast<size_t>(order[n])];
  }
  p.gain = carRate - roadRate;
  return p;
}

std::vector<Place> FitPlaces(const Spec& sp, const std::vector<Sample>& cars,
                             const std::vector<Sample>& roads) {
  std::vector<Place> places;
  for (int channel = 0; channel < 2; ++channel) {
    const int lo = channel ? 2 : 1;
    const int xHi = channel ? sp.w - 4 : sp.w - 2, yHi = channel ? sp.h - 4 : sp.h - 2;
    for (int y = lo; y <= yHi; ++y)
      for (int x = lo; x <= xHi; ++x) {
        const Place p = FitPlace(cars, roads, x, y, channel);
        if (p.gain >= kPlaceGain) places.push_back(p);
      }
  }
  return places;
}

LBPFeature MakeFeature(const Place& p, int ifSet, int ifClear) {
  LBPFeature f{};
  f.location = static_cast<uint16_t>(p.y | p.x << 8 | p.channel << 15);
  for (int c = 0; c < 256; ++c)
    if (!p.clear[static_cast<size_t>(c)]) f.subset[c / 32] |= 1u << (c % 32);
  f.valueIfSet = static_cast<int16_t>(ifSet);
  f.valueIfClear = static_cast<int16_t>(ifClear);
  return f;
}

int FeatureValue(const LBPFeature& ft, const Sample& s) {
  const int c = s.Code(ft.location >> 8 & 0x3F, ft.location & 0xFF, ft.location >> 15);
  return (ft.subset[c / 32] >> (c % 32) & 1) ? ft.valueIfSet : ft.valueIfClear;
}

struct Model {
  std::vector<int> counts, thresholds;
  std::vector<LBPFeature> features;
};

bool StagePasses(const Model& m, size_t first, int k, const Sample& s) {
  int sum = 0;
  for (int i = 0; i < m.counts[static_cast<size_t>(k)]; ++i)
    sum += FeatureValue(m.features[first + static_cast<size_t>(i)], s);
  return sum >= m.thresholds[static_cast<size_t>(k)];
}

// Stages passed by a window, with the evaluators' arithmetic.
int StagesPassed(const Model& m, const Sample& s) {
  size_t f = 0;
  for (size_t k = 0; k < m.counts.size(); ++k) {
    if (!StagePasses(m, f, static_cast<int>(k), s)) return static_cast<int>(k);
    f += static_cast<size_t>(m.counts[k]);
  }
  return static_cast<int>(m.counts.size());
}

// Stage sizes: the first and last as given, the others rising from the
// first towards the last and adding up to the model's feature count.
std::vector<int> StageSizes(const Spec& sp) {
  const int middle = sp.stages - 2, rest = sp.features - sp.firstCount - sp.lastCount;
  std::vector<int> counts(static_cast<size_t>(sp.stages));
  counts.front() = sp.firstCount;
  counts.back() = sp.lastCount;
  double weightSum = 0;
  for (int k = 1; k <= middle; ++k) weightSum += k;
  int used = 0;
  for (int k = 1; k <= middle; ++k) {
    counts[static_cast<size_t>(k)] = std::max(2, static_cast<int>(rest * (k / weightSum)));
    used += counts[static_cast<size_t>(k)];
  }
  for (int k = middle; used != rest; k = k > 1 ? k - 1 : middle) {
    const int step = used < rest ? 1 : -1;
    if (counts[static_cast<size_t>(k)] + step < 2) continue;
    counts[static_cast<size_t>(k)] += step;
    used += step;
  }
  return counts;
}

// Values that make a stage of n features with threshold t pass exactly
// when at least m of them are clear: n s + m (c - s) >= t > n s + (m - 1) (c - s).
bool CountRule(int n, int m, int t, int& set, int& clear) {
  for (int s = kSetMax; s >= kSetMin; --s) {
    const long base = static_cast<long>(n) * s;
    if (base >= t) continue;
    // Smallest c reaching t with m clear features.
    const long need = t - base;
    const long d = (need + m - 1) / m;
    const int c = static_cast<int>(s + d);
    if (c < kClearMin || c > kClearMax) continue;
    if (base + static_cast<long>(m - 1) * d < t) {
      set = s;
      clear = c;
      return true;
    }
  }
  return false;
}

struct Fitter {
  const Spec& sp;
  int index;
  std::vector<Place> places;
  std::vector<Sample> cars;   // renderings that pass the stages so far
  std::vector<Sample> roads;  // road windows that pass the stages so far
  Model m;
  Rng rng;

  Fitter(const Spec& s, int i, const Positives& pos, std::vector<Sample> road)
      : sp(s), index(i), cars(pos.samples), roads(std::move(road)),
        rng(0x5EED1000u + static_cast<uint32_t>(i)) {
    places = FitPlaces(sp, cars, roads);
    m.counts = StageSizes(sp);
  }

  bool LeftSide(const Place& p) const { return p.x * 2 < sp.w; }

  // Picks n features for the next stage: each the place that keeps most
  // cars and rejects most of the road windows (and, weighted, the windows
  // beside a car) that the stage's features so far leave most clear. A
  // stage reads one light: mixed, the features of the light a window beside
  // the car does show made up for those of the one it lacks.
  std::vector<Place> Pick(int n, const std::vector<Place>& fixed, int stage) {
    const size_t P = cars.size(), N = roads.size();
    std::vector<std::vector<uint8_t>> carClear(places.size()), roadClear(places.size());
    std::vector<double> carRate(places.size());
    for (size_t c = 0; c < places.size(); ++c) {
      const Place& p = places[c];
      carClear[c].resize(P);
      roadClear[c].resize(N);
      int hits = 0;
      for (size_t i = 0; i < P; ++i) hits += carClear[c][i] = p.Clear(cars[i].Code(p.x, p.y, p.channel));
      for (size_t j = 0; j < N; ++j) roadClear[c][j] = p.Clear(roads[j].Code(p.x, p.y, p.channel));
      carRate[c] = P ? static_cast<double>(hits) / static_cast<double>(P) : 0;
    }
    std::vector<int> roadCount(N, 0);
    for (const Place& f : fixed)
      for (size_t j = 0; j < N; ++j) roadCount[j] += f.Clear(roads[j].Code(f.x, f.y, f.channel));
    std::vector<Place> picked;
    std::vector<int> uses(places.size(), 0);
    for (int k = 0; k < n; ++k) {
      const bool left = stage % 2 == 0;
      double weightSum = 0;
      std::vector<double> weight(N);
      for (size_t j = 0; j < N; ++j)
        weightSum += weight[j] =
            (1.0 + roadCount[j]) * (1.0 + roadCount[j]) * (roads[j].img->beside ? kBesideWeight : 1.0);
      size_t best = 0;
      double bestScore = -1e9;
      for (size_t c = 0; c < places.size(); ++c) {
        double road = 0;
        for (size_t j = 0; j < N; ++j) road += roadClear[c][j] * weight[j];
        double score = carRate[c] - (N ? road / weightSum : 0.0) - 0.3 * uses[c];
        if (LeftSide(places[c]) != left) score -= kOtherLight;
        if (score > bestScore) bestScore = score, best = c;
      }
      ++uses[best];
      picked.push_back(places[best]);
      for (size_t j = 0; j < N; ++j) roadCount[j] += roadClear[best][j];
    }
    return picked;
  }

  // Fits stage k and appends it; false when no values satisfy the ranges.
  bool Stage(int k) {
    const int n = m.counts[static_cast<size_t>(k)];
    // The places' codes against the road windows this stage must reject.
    if (k > 0 && !roads.empty()) places = FitPlaces(sp, cars, roads);
    if (places.empty()) return false;
    std::vector<Place> fixed;
    const size_t first = m.features.size();
    const bool telling = index == 0 && k == 0;
    if (telling) {
      // The white-car model's first feature sits at a stated place.
      fixed.push_back(FitPlace(cars, roads, 11, 15, 1));
    }
    const std::vector<Place> picked = Pick(n - static_cast<int>(fixed.size()), fixed, k);
    std::vector<Place> all = fixed;
    all.insert(all.end(), picked.begin(), picked.end());

    // Clear counts of the cars; the rule keeps kKeep of them.
    std::vector<int> carCount;
    for (const Sample& s : cars) {
      int c = 0;
      for (size_t i = fixed.size(); i < all.size(); ++i) c += all[i].Clear(s.Code(all[i].x, all[i].y, all[i].channel));
      carCount.push_back(c);
    }
    std::vector<int> sorted = carCount;
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    const size_t keep = std::max<size_t>(1, static_cast<size_t>(std::ceil(kKeep * static_cast<double>(sorted.size()))));
    int need = sorted.empty() ? static_cast<int>(picked.size()) : sorted[std::min(keep, sorted.size()) - 1];
    need = std::max(need, 1);

    const bool fixedT = k == 0 || k == sp.stages - 1;
    int t = k == 0 ? sp.firstThreshold : sp.lastThreshold;
    int set = 0, clear = 0;
    bool found = false;
    // A rule as strict as the cars allow; a fixed threshold may need a
    // looser one.
    for (; need >= 1 && !found; --need) {
      if (telling) {
        // -819 / 679 on the first feature; the others need `need` clear
        // ones whatever the first gives.
        const long others = static_cast<long>(picked.size());
        for (int s = kSetMax; s >= kSetMin && !found; --s)
          for (int c = std::max(kClearMin, s + 1); c <= kClearMax && !found; ++c) {
            const long low = -819L + need * static_cast<long>(c) + (others - need) * s;
            const long high = 679L + (need - 1) * static_cast<long>(c) + (others - need + 1) * s;
            if (low >= t && high < t) set = s, clear = c, found = true;
          }
      } else {
        for (int tries = 0; tries < (fixedT ? 1 : 400) && !found; ++tries) {
          if (!fixedT) t = rng.Between(kThresholdMin, kThresholdMax);
          found = CountRule(static_cast<int>(picked.size()), need, t, set, clear);
        }
      }
    }
    if (!found) return false;
    if (telling) m.features.push_back(MakeFeature(all[0], -819, 679));
    for (const Place& p : picked) m.features.push_back(MakeFeature(p, set, clear));
    m.thresholds.push_back(t);

    // What passes goes on to the next stage.
    auto passes = [&](const Sample& s) { return StagePasses(m, first, k, s); };
    cars.erase(std::remove_if(cars.begin(), cars.end(), [&](const Sample& s) { return !passes(s); }), cars.end());
    return true;
  }
};

// Road windows (every position) that pass the stages fitted so far, at
// most `cap` of them, spread evenly over what passes, and besides them the
// windows beside a car that pass, at most kBesideCap of them.
std::vector<Sample> Mine(const Spec& sp, const Model& m, const Negatives& neg, size_t cap, size_t* total,
                         size_t* besideTotal = nullptr) {
  const int stages = static_cast<int>(m.counts.size());
  auto each = [&](bool beside, auto&& visit) {
    for (const auto& img : neg.images) {
      if (img->beside != beside) continue;
      for (int y = 0; y + sp.h <= img->h; ++y)
        for (int x = 0; x + sp.w <= img->w; ++x) {
          const Sample s{img.get(), x, y};
          // Beside a car of about the window's size lie the scan's hits.
          if (img->car && std::abs(x - img->carX) < kMissRoom && std::abs(y - img->carY) < kMissRoom)
            continue;
          if (StagesPassed(m, s) == stages) visit(s);
        }
    }
  };
  std::vector<Sample> out;
  size_t all = 0;
  for (const bool beside : {false, true}) {
    const size_t limit = cap == 0 ? 0 : beside ? kBesideCap : cap;
    // One sweep keeps what passes while it is at most kMineKeep windows;
    // past that it only counts and a second sweep takes the spread.
    const size_t keepMax = limit == 0 ? 0 : kMineKeep;
    std::vector<Sample> passing;
    size_t n = 0;
    each(beside, [&](const Sample& s) {
      if (n < keepMax) passing.push_back(s);
      ++n;
    });
    all += n;
    if (beside && besideTotal) *besideTotal = n;
    if (limit == 0 || n == 0) continue;
    // Every window while they fit, else an even spread.
    auto take = [&](size_t i) { return n <= limit || (i * limit) / n != ((i + 1) * limit) / n; };
    if (n <= keepMax) {
      for (size_t i = 0; i < n; ++i)
        if (take(i)) out.push_back(passing[i]);
      continue;
    }
    passing = {};
    size_t i = 0;
    each(beside, [&](const Sample& s) {
      if (take(i)) out.push_back(s);
      ++i;
    });
  }
  if (total) *total = all;
  return out;
}

// Counts only the stages fitted so far.
Model Fitted(const Model& m) {
  Model part = m;
  part.counts.resize(m.thresholds.size());
  return part;
}

Model Fit(const Spec& sp, int index) {
  const Positives pos = MakePositives(sp, 0x1B90000u + static_cast<uint32_t>(index), kCarRenders, kNearRenders);
  Negatives neg(sp, 0xD4A0000u + static_cast<uint32_t>(index));
  neg.AddFrames(kFramesStep);
  Fitter fit(sp, index, pos, Mine(sp, Model{}, neg, kNegativeCap, nullptr));
  for (int k = 0; k < sp.stages; ++k) {
    if (!fit.Stage(k)) {
      std::fprintf(stderr, "%s stage %d: no values in range\n", sp.stem, k);
      std::exit(1);
    }
    // Fresh road frames while the stages reject nearly all of the old ones.
    size_t passing = 0;
    for (;;) {
      size_t beside = 0;
      fit.roads = Mine(sp, Fitted(fit.m), neg, kNegativeCap, &passing, &beside);
      const bool roadsShort = passing - beside < kNegativeCap / 2 && neg.frames < kMaxFrames;
      const bool besideShort = beside < kBesideCap / 2 && neg.besides < kMaxBesideRenders;
      if (!roadsShort && !besideShort) break;
      if (roadsShort) neg.AddFrames(kFramesStep);
      if (besideShort) neg.AddBeside(std::max(kBesideRenders, neg.besides));
    }
  }
  return fit.m;
}

// The car must pass, road windows of other frames must not; what was found
// goes into *report.
bool Check(const Spec& sp, const Model& m, int index, std::string* report) {
  const Positives pos = MakePositives(sp, 0xC4EC000u + static_cast<uint32_t>(index), 120, 0);
  int centred = 0, centredPass = 0, passes = 0;
  for (size_t i = 0; i < pos.samples.size(); ++i) {
    const bool ok = StagesPassed(m, pos.samples[i]) == sp.stages;
    passes += ok;
    if (pos.centred[i]) ++centred, centredPass += ok;
  }
  // Fresh road frames and cars off the window: a few stray windows may
  // pass, too few to make a group of hits.
  Negatives neg(sp, 0xC4ED000u + static_cast<uint32_t>(index));
  neg.AddFrames(kCheckFrames);
  size_t roadPasses = 0, windows = 0, besidePasses = 0, besideWindows = 0;
  Mine(sp, m, neg, 0, &roadPasses, &besidePasses);
  Mine(sp, Model{}, neg, 0, &windows, &besideWindows);
  char line[320];
  std::snprintf(line, sizeof line,
                "%s: car passes %d of %d centred windows, %d of %zu near ones; %zu of %zu road windows pass, "
                "of them %zu of %zu beside a car\n",
                sp.stem, centredPass, centred, passes, pos.samples.size(), roadPasses, windows, besidePasses,
                besideWindows);
  *report = line;
  if (centredPass * 2 < centred || roadPasses * 1000 > windows) {
    *report += std::string(sp.stem) + ": the model does not single out the car\n";
    return false;
  }
  return true;
}

void WriteModel(FILE* out, const Spec& sp, const Model& m) {
  std::fprintf(out, "\nconst LBPFeature %sFeature[%d] = {\n", sp.stem, sp.features);
  for (const LBPFeature& f : m.features) {
    std::fprintf(out, "  {0x%04X, 0, {", f.location);
    for (int w = 0; w < 8; ++w) std::fprintf(out, "0x%08Xu%s", f.subset[w], w < 7 ? ", " : "");
    std::fprintf(out, "}, %d, %d},\n", f.valueIfSet, f.valueIfClear);
  }
  std::fprintf(out, "};\nconst LBPStageDetector %sStageDetector[%d] = {\n", sp.stem, sp.stages);
  int cursor = 0;
  for (int k = 0; k < sp.stages; ++k) {
    const int n = m.counts[static_cast<size_t>(k)];
    std::fprintf(out, "  {%d, %d, %d, %sFeature + %d},\n", n, n, m.thresholds[static_cast<size_t>(k)],
                 sp.stem, cursor);
    cursor += n;
  }
  std::fprintf(out, "};\nconst LBPCascadeClassifiers %sDetector = {%d, %d, %d, %d, %sStageDetector};\n",
               sp.stem, sp.w, sp.h, sp.stages, sp.features, sp.stem);
}

}  // namespace

// The engine's context creation copies the built-in models; the generator
// uses only its resampling and feature image, before any model exists.
const LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tables.cpp>\n", argv[0]);
    return 2;
  }
  // Each model has its own seeds and data: they are fitted side by side and
  // come out the same whatever the order.
  constexpr size_t kCount = std::size(kSpecs);
  std::vector<Model> models(kCount);
  std::vector<std::string> reports(kCount);
  std::vector<char> good(kCount, 0);
  std::vector<std::thread> fitters;
  for (size_t i = 0; i < kCount; ++i)
    fitters.emplace_back([&, i] {
      const Spec& sp = kSpecs[i];
      models[i] = Fit(sp, static_cast<int>(i));
      if (static_cast<int>(models[i].features.size()) != sp.features)
        reports[i] = std::string(sp.stem) + ": " + std::to_string(models[i].features.size()) + " features\n";
      else
        good[i] = Check(sp, models[i], static_cast<int>(i), &reports[i]);
    });
  for (std::thread& t : fitters) t.join();
  for (size_t i = 0; i < kCount; ++i) std::fputs(reports[i].c_str(), good[i] ? stdout : stderr);
  if (std::count(good.begin(), good.end(), 0) > 0) return 1;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror("lbp_model_gen");
    return 1;
  }
  std::fprintf(out,
               "// Generated by lbp_model_gen: placeholder night models fitted to a synthetic\n"
               "// tail-light pair against synthetic night roads, not trained models.\n"
               "#include \"lbp_models.h\"\n");
  for (size_t i = 0; i < models.size(); ++i) WriteModel(out, kSpecs[i], models[i]);
  std::fprintf(out, "\nconst LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {\n");
  for (const Spec& sp : kSpecs) std::fprintf(out, "  &%sDetector,\n", sp.stem);
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
