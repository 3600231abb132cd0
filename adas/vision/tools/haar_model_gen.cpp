// Generates the compiled-in Haar model tables and their synthetic templates.
//
// No trained values exist for these models; the tables keep every known
// structural fact (names, windows, stage and feature counts, first and last
// stage sizes, rectangle rules, the first classifier of xiaochebai) and are
// "template cascades": each model is fitted, in the engine's fixed-point
// arithmetic, to a synthetic pattern of its window, so that the pattern
// passes every stage and flat or unrelated patches fail early.
//
// Usage: haar_model_gen <tables.cpp> <templates.cpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "haar_cascade.h"

namespace {

enum Kind { kPlateLow, kPlateHigh, kPlateTwoLine, kVehicle };

struct Spec {
  const char* name;
  int w, h, features, first, last;
  Kind kind;
};

const Spec kSpecs[] = {
    {"lowLight", 46, 15, 752, 3, 70, kPlateLow},
    {"highLight", 46, 15, 382, 4, 36, kPlateHigh},
    {"twoLine", 40, 20, 394, 4, 53, kPlateTwoLine},
    {"xiaochebai", 24, 22, 1372, 5, 186, kVehicle},
    {"xiaochehei", 24, 22, 1459, 4, 198, kVehicle},
    {"mianbaobai", 24, 27, 1055, 4, 203, kVehicle},
    {"mianbaohei", 24, 25, 864, 4, 123, kVehicle},
    {"dake", 24, 34, 1320, 4, 193, kVehicle},
    {"gongjiao", 24, 29, 1081, 4, 140, kVehicle},
    {"huogui1", 24, 36, 2012, 3, 159, kVehicle},
    {"huogui2", 24, 41, 1285, 6, 142, kVehicle},
    {"huogui3", 24, 37, 1174, 3, 185, kVehicle},
    {"daka", 24, 23, 657, 7, 58, kVehicle},
    {"zhongka", 24, 18, 1269, 5, 161, kVehicle},
    {"xiaoka", 24, 17, 848, 4, 79, kVehicle},
    {"nitouche", 24, 28, 1110, 4, 136, kVehicle},
    {"youguan", 24, 35, 772, 5, 61, kVehicle},
    {"tuogua", 24, 15, 1898, 3, 212, kVehicle},
    {"jiaoban", 24, 42, 727, 3, 46, kVehicle},
    {"houbeitai", 24, 25, 597, 5, 59, kVehicle},
    {"pika", 24, 24, 225, 4, 13, kVehicle},
    {"heisheche", 24, 24, 1379, 4, 186, kVehicle},
};
constexpr int kStages = 20;
constexpr int kPad = 20;           // background around the template when fitting
constexpr uint8_t kBackground = 128;
constexpr uint8_t kRoad = 90, kShadow = 15;  // of the drawn road scenes

// Deterministic random numbers independent of the library's distributions.
struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t seed) : g(seed) {}
  int Below(int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); }
  float Unit() { return static_cast<float>(g() >> 8) / 16777216.0f; }
};

// ---- templates ----

void Fill(std::vector<uint8_t>& img, int w, int x0, int y0, int x1, int y1, uint8_t v) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) img[y * w + x] = v;
}

std::vector<uint8_t> Paint(const Spec& s, int index) {
  const int w = s.w, h = s.h;
  std::vector<uint8_t> img(w * h, kBackground);
  switch (s.kind) {
    case kPlateLow:
    case kPlateHigh: {
      const bool high = s.kind == kPlateHigh;
      Fill(img, w, 2, 2, w - 3, h - 3, high ? 235 : 160);
      // Character-like strokes at irregular places, so that the pattern
      // does not match itself a few columns off.
      const int strokes[] = {5, 9, 12, 18, 21, 26, 28, 33, 37, 40};
      for (int x : strokes) Fill(img, w, x, 4, x + (high ? 0 : 1), h - 5, high ? 25 : 70);
      break;
    }
    case kPlateTwoLine:
      Fill(img, w, 2, 2, w - 3, h - 3, 200);
      for (int x : {10, 15, 23, 28}) Fill(img, w, x, 4, x + 1, 7, 40);
      for (int x : {5, 8, 13, 17, 20, 26, 30, 33}) Fill(img, w, x, 10, x + 1, h - 5, 40);
      break;
    case kVehicle: {
      const int cls = index - 3;
      // White bodies (bai) bright, black ones (hei) dark, the rest between.
      const std::string name = s.name;
      uint8_t body = static_cast<uint8_t>(70 + (cls * 37) % 120);
      if (name.find("bai") != std::string::npos) body = 215;
      if (name.find("hei") != std::string::npos) body = 40;
      const uint8_t glass = body > 128 ? body - 110 : body + 90;
      // Body from column 3 to w - 4 and row 1 down to a dark shadow: its
      // vertical edges lie in the side columns of the top rows.
      Fill(img, w, 3, 1, w - 4, h - 4, body);
      Fill(img, w, 2, h - 3, w - 3, h - 1, 12);
      const int band = 2 + cls % 4;
      Fill(img, w, 5, 2, w - 6, 2 + band, glass);
      int lights = std::max(9, h * 55 / 100);
      if (lights + 1 > h - 5) lights = h - 6;
      const uint8_t lamp = (cls % 3 == 0) ? 250 : 230;
      Fill(img, w, 4, lights, 6, lights + 1, lamp);
      Fill(img, w, w - 7, lights, w - 5, lights + 1, lamp);
      if (cls % 2 == 1 && lights + 3 <= h - 5)  // a plate between the lamps
        Fill(img, w, w / 2 - 3, lights + 2, w / 2 + 2, lights + 3, 180);
      break;
    }
  }
  return img;
}

// ---- fixed-point evaluation of one window, as the scan does it ----

struct Canvas {
  float scale = 1.0f;                         // of the template, and of the features read on it
  int w, h;                                   // canvas size
  std::vector<int64_t> gray, sq, ch0, ch1;    // integrals, (w + 1) x (h + 1)
  int64_t At(const std::vector<int64_t>& t, int x, int y) const { return t[y * (w + 1) + x]; }
  int64_t Box(const std::vector<int64_t>& t, int x, int y, int bw, int bh) const {
    return At(t, x, y) - At(t, x + bw, y) - At(t, x, y + bh) + At(t, x + bw, y + bh);
  }
};

std::vector<int64_t> IntegralOf(const std::vector<int>& img, int w, int h) {
  std::vector<int64_t> t((w + 1) * (h + 1), 0);
  for (int y = 1; y <= h; ++y)
    for (int x = 1; x <= w; ++x)
      t[y * (w + 1) + x] = t[(y - 1) * (w + 1) + x] + t[y * (w + 1) + x - 1] -
                           t[(y - 1) * (w + 1) + x - 1] + img[(y - 1) * w + x - 1];
  return t;
}

// (int)(v + 0.5) with the product in single precision, as the scan rounds.
int Round(float product) { return static_cast<int>(static_cast<double>(product) + 0.5); }

// The template on a background margin for windows of `scale`: drawn
// `ratio` times the window's size (nearest pixel), centred on the window at
// kPad and moved by (dx, dy).
Canvas MakeCanvas(const std::vector<uint8_t>& tmpl, int tw, int th, float scale = 1.0f,
                  float ratio = 1.0f, int dx = 0, int dy = 0, bool road = false) {
  Canvas c;
  c.scale = scale;
  const int sw = Round(static_cast<float>(tw) * scale), sh = Round(static_cast<float>(th) * scale);
  const float drawn = scale * ratio;
  const int dw = Round(static_cast<float>(tw) * drawn), dh = Round(static_cast<float>(th) * drawn);
  const int x0 = kPad + (sw - dw) / 2 + dx, y0 = kPad + (sh - dh) / 2 + dy;
  c.w = sw + 2 * kPad;
  c.h = sh + 2 * kPad;
  std::vector<int> img(c.w * c.h, kBackground);
  if (road)  // as a vehicle stands on the drawn road: asphalt, its shadow below it
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        img[y * c.w + x] = (y >= y0 + dh && y < y0 + dh + std::max(2, dh / 10) && x >= x0 && x < x0 + dw)
                               ? kShadow
                               : kRoad;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      if (y0 + y >= 0 && y0 + y < c.h && x0 + x >= 0 && x0 + x < c.w)
        img[(y + y0) * c.w + x + x0] =
            tmpl[std::min(th - 1, static_cast<int>(static_cast<float>(y) / drawn)) * tw +
                 std::min(tw - 1, static_cast<int>(static_cast<float>(x) / drawn))];
  std::vector<int> sq(img.size()), g0(img.size(), 0), g1(img.size(), 0);
  for (size_t i = 0; i < img.size(); ++i) sq[i] = img[i] * img[i];
  for (int y = 0; y < c.h; ++y)
    for (int x = 1; x + 1 < c.w; ++x) g0[y * c.w + x] = std::min(120, std::abs(img[y * c.w + x - 1] - img[y * c.w + x + 1]));
  for (int y = 1; y + 1 < c.h; ++y)
    for (int x = 0; x < c.w; ++x) g1[y * c.w + x] = std::min(120, std::abs(img[(y - 1) * c.w + x] - img[(y + 1) * c.w + x]));
  c.gray = IntegralOf(img, c.w, c.h);
  c.sq = IntegralOf(sq, c.w, c.h);
  c.ch0 = IntegralOf(g0, c.w, c.h);
  c.ch1 = IntegralOf(g1, c.w, c.h);
  return c;
}

struct Norm {
  int64_t area;
  int64_t nf;
};

Norm Normalise(const Canvas& c, int W, int H, int ox, int oy) {
  const float s = c.scale;
  const int o = Round(s), ew = Round(static_cast<float>(W - 2) * s), eh = Round(static_cast<float>(H - 2) * s);
  Norm n;
  n.area = static_cast<int64_t>(ew) * eh;
  const int64_t mean = (c.Box(c.gray, ox + o, oy + o, ew, eh) / n.area) & 0xFF;
  const int64_t var = c.Box(c.sq, ox + o, oy + o, ew, eh) / n.area - mean * mean;
  n.nf = 1;
  if (var >= 0 && var <= 65024) {
    n.nf = static_cast<int64_t>(std::sqrt(static_cast<double>(var)));
    while (n.nf * n.nf > var) --n.nf;
    while ((n.nf + 1) * (n.nf + 1) <= var) ++n.nf;
  }
  return n;
}

// Feature value t (sums x weights x1024, first weight rebalanced) at the
// canvas scale, rectangles rounded as the scan rounds them.
int64_t FeatureValue(const Canvas& c, const HaarFeature& f, int ox, int oy) {
  const HaarRect& third = f.rect[2];
  const int rects = (third.weight != 0 && third.width != 0 && third.height != 0) ? 3 : 2;
  const float s = c.scale;
  int x[3], y[3], w[3], h[3];
  for (int k = 0; k < rects; ++k) {
    x[k] = Round(static_cast<float>(f.rect[k].x) * s);
    y[k] = Round(static_cast<float>(f.rect[k].y) * s);
    w[k] = Round(static_cast<float>(f.rect[k].width) * s);
    h[k] = Round(static_cast<float>(f.rect[k].height) * s);
  }
  int64_t num = 0;
  for (int k = 1; k < rects; ++k) num += static_cast<int64_t>(w[k]) * h[k] * (f.rect[k].weight * 1024);
  const float q = -static_cast<float>(num) / static_cast<float>(w[0] * h[0]);
  const int32_t w0 = static_cast<int32_t>(q);
  const std::vector<int64_t>& t = f.channel ? c.ch1 : c.ch0;
  int64_t v = 0;
  for (int k = 0; k < rects; ++k) {
    const int64_t weight = k == 0 ? w0 : f.rect[k].weight * 1024;
    v += c.Box(t, ox + x[k], oy + y[k], w[k], h[k]) * weight;
  }
  return v;
}

HaarFeature RandomFeature(Rng& rng, int W, int H) {
  for (;;) {
    HaarFeature f{};
    f.channel = rng.Below(2);
    const int type = rng.Below(6);
    const int mx = (type == 2 || type == 4) ? 3 : (type == 0 || type == 5) ? 2 : 1;
    const int my = (type == 3 || type == 4) ? 3 : (type == 1 || type == 5) ? 2 : 1;
    if (W / mx < 1 || H / my < 1) continue;
    const int cw = 1 + rng.Below(W / mx), ch = 1 + rng.Below(H / my);
    const int x = rng.Below(W - cw * mx + 1), y = rng.Below(H - ch * my + 1);
    auto set = [&](int k, int rx, int ry, int rw, int rh, int wt) {
      f.rect[k] = HaarRect{static_cast<uint8_t>(rx), static_cast<uint8_t>(ry),
                           static_cast<uint8_t>(rw), static_cast<uint8_t>(rh), static_cast<int16_t>(wt)};
    };
    set(0, x, y, cw * mx, ch * my, -1);
    switch (type) {
      case 0: set(1, x + (rng.Below(2) ? cw : 0), y, cw, ch, 2); break;
      case 1: set(1, x, y + (rng.Below(2) ? ch : 0), cw, ch, 2); break;
      case 2: set(1, x + cw, y, cw, ch, 3); break;
      case 3: set(1, x, y + ch, cw, ch, 3); break;
      case 4: set(1, x + cw, y + ch, cw, ch, 9); break;
      default:
        set(1, x, y, cw, ch, 2);
        set(2, x + cw, y + ch, cw, ch, 2);
        break;
    }
    return f;
  }
}

std::vector<int> StageSizes(const Spec& s) {
  std::vector<int> n(kStages);
  n[0] = s.first;
  n[kStages - 1] = s.last;
  const int middle = s.features - s.first - s.last;
  std::vector<double> raw(kStages - 2);
  double total = 0;
  for (int i = 1; i < kStages - 1; ++i) {
    raw[i - 1] = s.first + (s.last - s.first) * static_cast<double>(i) / (kStages - 1);
    total += raw[i - 1];
  }
  int sum = 0;
  for (int i = 1; i < kStages - 1; ++i) {
    n[i] = std::max(1, static_cast<int>(raw[i - 1] * middle / total));
    sum += n[i];
  }
  for (int i = kStages - 2; sum != middle; i = (i == 1) ? kStages - 2 : i - 1) {
    if (sum < middle) {
      ++n[i];
      ++sum;
    } else if (n[i] > 1) {
      --n[i];
      --sum;
    }
  }
  return n;
}

struct Model {
  CascadePara para;
  std::vector<StagePara> stages;
  std::vector<FeaturePara> features;
  std::vector<HaarFeature> rects;
};

float ThresholdFor(int32_t t1024) {
  if (t1024 == 0) return 0.0f;
  return (static_cast<float>(t1024) + (t1024 < 0 ? -0.5f : 0.5f)) / 1024.0f;
}

// The template is fitted at its place and shifted by up to kShift pixels
// either way, so that a scan that steps over its exact place still finds it.
constexpr int kShift = 2;
// Vehicle size over window size that must pass (and its inverse), the one
// at which a window should fail, the first stage whose threshold turns such
// windows down, and the share of the gap between threshold and weakest
// vehicle view that stays free.
constexpr float kNearSize = 1.06f;
constexpr float kOffSize = 1.2f;
constexpr int kSizedFromStage = 10;
constexpr float kSizedMargin = 0.35f;

Model Fit(const Spec& s, int index, const std::vector<uint8_t>& tmpl) {
  Rng rng(0x5EED0000u + static_cast<uint32_t>(index));
  const Canvas canvas = MakeCanvas(tmpl, s.w, s.h);
  // The first scales of a scan with factor 1.2.
  const Canvas larger[] = {MakeCanvas(tmpl, s.w, s.h, 1.2f), MakeCanvas(tmpl, s.w, s.h, 1.44f)};
  struct View {
    const Canvas* c;
    int ox, oy;
    Norm norm;
    int32_t sum128;
  };
  std::vector<View> views;
  for (int dy = -kShift; dy <= kShift; ++dy)
    for (int dx = -kShift; dx <= kShift; ++dx)
      for (const Canvas* c : {&canvas, &larger[0], &larger[1]})
        views.push_back(View{c, kPad + dx, kPad + dy, Normalise(*c, s.w, s.h, kPad + dx, kPad + dy), 0});
  // A vehicle a little wider or narrower than the window still passes, so
  // that scans stepping the window by 1.1 or 1.2 always find it...
  std::vector<Canvas> near, off;
  for (float ratio : {1.0f / kNearSize, 1.0f, kNearSize})
    for (float scale : {1.0f, 1.2f}) near.push_back(MakeCanvas(tmpl, s.w, s.h, scale, ratio, 0, 0, true));
  for (const Canvas& c : near)
    for (int d : {-1, 0, 1}) views.push_back(View{&c, kPad + d, kPad, Normalise(c, s.w, s.h, kPad + d, kPad), 0});
  // ...while a window clearly narrower or wider than the vehicle fails:
  // the boxes that the hits make stay as wide as the vehicle.
  for (float ratio : {1.0f / kOffSize, kOffSize})
    for (float scale : {1.0f, 1.2f})
      for (int dy : {-3, 0, 3})
        for (int dx : {-3, 0, 3}) off.push_back(MakeCanvas(tmpl, s.w, s.h, scale, ratio, dx, dy, true));
  for (const View& v : views)
    if (v.norm.nf <= 1) {
      std::fprintf(stderr, "%s template fails the window test\n", s.name);
      std::exit(1);
    }
  // Views a few pixels further off, which the cascade should turn down.
  std::vector<View> away;
  for (int d : {-16, -12, -8, -5, 5, 8, 12, 16}) {
    away.push_back(View{&canvas, kPad + d, kPad, Normalise(canvas, s.w, s.h, kPad + d, kPad), 0});
    away.push_back(View{&canvas, kPad, kPad + d, Normalise(canvas, s.w, s.h, kPad, kPad + d), 0});
  }
  // And patches of rough and of smoother noise.
  std::vector<Canvas> noise;
  for (int k = 0; k < 12; ++k) {
    std::vector<uint8_t> n(s.w * s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        int v;
        switch (k % 3) {
          case 0: v = 128 + static_cast<int>(50 * std::sin(0.7 * x + k) * std::cos(0.5 * y)) + rng.Below(31) - 15; break;
          case 1: v = 60 + rng.Below(121); break;
          default: v = 70 + k * 5 + (x + y) / 6 + static_cast<int>(30 * std::sin(0.05 * x * k)) + rng.Below(15); break;
        }
        n[y * s.w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    noise.push_back(MakeCanvas(n, s.w, s.h));
  }
  for (const Canvas& c : noise)
    for (int d : {-3, 0, 3}) away.push_back(View{&c, kPad + d, kPad, Normalise(c, s.w, s.h, kPad + d, kPad), 0});
  // Mis-sized windows steer the choice of features in every stage; the
  // thresholds turn them down only from kSizedFromStage on (below).
  std::vector<View> sized;
  for (const Canvas& c : off) sized.push_back(View{&c, kPad, kPad, Normalise(c, s.w, s.h, kPad, kPad), 0});
  auto below = [&](const HaarFeature& f, int32_t t1024, const View& v) {
    return FeatureValue(*v.c, f, v.ox, v.oy) < v.norm.nf * t1024 * v.norm.area;
  };
  Model m;
  m.para = CascadePara{s.features, kHaarCascadeTag, kStages, s.w, s.h, 0, 0, 0.0f};
  const std::vector<int> sizes = StageSizes(s);
  const bool telling = std::string(s.name) == "xiaochebai";
  bool used[2] = {false, false};
  for (int st = 0; st < kStages; ++st) {
    float votes = 0.0f;
    for (View& v : views) v.sum128 = 0;
    for (View& v : away) v.sum128 = 0;
    for (View& v : sized) v.sum128 = 0;
    for (int k = 0; k < sizes[st]; ++k) {
      HaarFeature f{};
      FeaturePara p{};
      p.left = 0;
      p.right = -1;
      if (telling && st == 0 && k == 0) {
        f.channel = 0;
        f.rect[0] = HaarRect{2, 1, 20, 8, -1};
        f.rect[1] = HaarRect{7, 1, 10, 8, 2};
        p.threshold = -0.0311f;
        p.alpha0 = 0.382f;
        p.alpha1 = -0.877f;
        const View exact{&canvas, kPad, kPad, Normalise(canvas, s.w, s.h, kPad, kPad), 0};
        if (!below(f, static_cast<int32_t>(p.threshold * 1024.0), exact)) {
          std::fprintf(stderr, "xiaochebai template misses its first classifier\n");
          std::exit(1);
        }
      } else {
        // Of a few candidates keep the one whose value has the same sign
        // and the largest smallest size over every view.
        double best = -1.0, bestScore = -2.0;
        int sign = 1;
        for (int tries = 0; tries < 48; ++tries) {
          const HaarFeature cand = RandomFeature(rng, s.w, s.h);
          double lo = 1e300;
          int neg = 0, pos = 0;
          for (const View& v : views) {
            const double val = static_cast<double>(FeatureValue(*v.c, cand, v.ox, v.oy)) /
                               static_cast<double>(v.norm.nf * v.norm.area);
            (val < 0 ? neg : pos) += 1;
            lo = std::min(lo, std::fabs(val));
          }
          double score = (neg == 0 || pos == 0) ? lo : -1.0 / (1.0 + lo);
          const int candSign = neg > pos ? -1 : 1;
          if (score > 0) {
            // Prefer features that also turn down the views further off.
            const int32_t t1024 = candSign * static_cast<int32_t>(lo / 2.0);
            const bool wantBelow = candSign < 0;
            int rejected = 0;
            for (const View& v : away) rejected += below(cand, t1024, v) != wantBelow;
            for (const View& v : sized) rejected += below(cand, t1024, v) != wantBelow;
            score = std::min(lo, 999.0) + 1000.0 * rejected;
          }
          if (score > bestScore) {
            bestScore = score;
            best = score > 0 ? lo : score;
            f = cand;
            sign = candSign;
          }
        }
        const int32_t t1024 = best > 0 ? sign * static_cast<int32_t>(best / 2.0) : 0;
        p.threshold = ThresholdFor(t1024);
        const int32_t stored = static_cast<int32_t>(p.threshold * 1024.0);
        int nBelow = 0;
        for (const View& v : views) nBelow += below(f, stored, v);
        const bool wantBelow = 2 * nBelow > static_cast<int>(views.size());
        const float a = 0.3f + 0.6f * rng.Unit();
        const float b = -(0.3f + 0.6f * rng.Unit());
        p.alpha0 = wantBelow ? a : b;
        p.alpha1 = wantBelow ? b : a;
      }
      const int32_t v0 = static_cast<int32_t>(p.alpha0 * 128.0f), v1 = static_cast<int32_t>(p.alpha1 * 128.0f);
      for (View& v : views) v.sum128 += below(f, static_cast<int32_t>(p.threshold * 1024.0), v) ? v0 : v1;
      for (View& v : away) v.sum128 += below(f, static_cast<int32_t>(p.threshold * 1024.0), v) ? v0 : v1;
      for (View& v : sized) v.sum128 += below(f, static_cast<int32_t>(p.threshold * 1024.0), v) ? v0 : v1;
      votes += std::max(p.alpha0, p.alpha1);
      used[f.channel] = true;
      m.features.push_back(p);
      m.rects.push_back(f);
    }
    int32_t weakest = views[0].sum128;
    for (const View& v : views) weakest = std::min(weakest, v.sum128);
    int32_t strongestAway = away[0].sum128;
    for (const View& v : away) strongestAway = std::max(strongestAway, v.sum128);
    StagePara sp{};
    sp.count = sizes[st];
    sp.threshold = (telling && st == 0) ? -1.4651f
                                        : std::min(std::max(0.5f * votes, static_cast<float>(strongestAway + 2) / 128.0f),
                                                   static_cast<float>(weakest - 2) / 128.0f);
    // From the stages that the tracking scans reach on, turn down mis-sized
    // windows as far as that leaves the vehicle's views a margin.
    if (st >= kSizedFromStage) {
      int32_t strongestSized = sized[0].sum128;
      for (const View& v : sized) strongestSized = std::max(strongestSized, v.sum128);
      const float margin = (static_cast<float>(weakest) / 128.0f - sp.threshold) * kSizedMargin;
      const float limit = static_cast<float>(weakest) / 128.0f - margin;
      sp.threshold = std::max(sp.threshold, std::min(static_cast<float>(strongestSized + 2) / 128.0f, limit));
    }
    sp.next = -1;
    sp.child = st + 1 < kStages ? st + 1 : -1;
    sp.parent = st > 0 ? st - 1 : -1;
    if (static_cast<int32_t>((sp.threshold - 0.0001f) * 128.0f) > weakest) {
      std::fprintf(stderr, "%s stage %d does not pass its template\n", s.name, st);
      std::exit(1);
    }
    m.stages.push_back(sp);
  }
  if (!used[0] || !used[1]) {
    std::fprintf(stderr, "%s uses one channel only\n", s.name);
    std::exit(1);
  }
  return m;
}

std::string F(float v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9gf", static_cast<double>(v));
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s.insert(s.size() - 1, ".0");
  return s;
}

void WriteModel(FILE* out, const Spec& s, const Model& m) {
  const std::string n = std::string(s.name) + "D";
  std::fprintf(out, "\nconst CascadePara cascadePara_%s = {%d, 0x%08Xu, %d, %d, %d, 0, 0, 0.0f};\n",
               n.c_str(), m.para.featureCount, m.para.flags, m.para.stageCount, m.para.windowWidth,
               m.para.windowHeight);
  std::fprintf(out, "const StagePara stagePara_%s[%d] = {\n", n.c_str(), kStages);
  for (const StagePara& sp : m.stages)
    std::fprintf(out, "  {%d, %s, %d, %d, %d},\n", sp.count, F(sp.threshold).c_str(), sp.next, sp.child, sp.parent);
  std::fprintf(out, "};\nconst FeaturePara featurePara_%s[%d] = {\n", n.c_str(), s.features);
  for (const FeaturePara& p : m.features)
    std::fprintf(out, "  {%s, %d, %d, %s, %s},\n", F(p.threshold).c_str(), p.left, p.right,
                 F(p.alpha0).c_str(), F(p.alpha1).c_str());
  std::fprintf(out, "};\nconst HaarFeature featureHarr_%s[%d] = {\n", n.c_str(), s.features);
  for (const HaarFeature& f : m.rects) {
    std::fprintf(out, "  {%d, {", f.channel);
    for (int k = 0; k < 3; ++k)
      std::fprintf(out, "{%u, %u, %u, %u, %d}%s", f.rect[k].x, f.rect[k].y, f.rect[k].width,
                   f.rect[k].height, f.rect[k].weight, k < 2 ? ", " : "");
    std::fprintf(out, "}, {0, 0}},\n");
  }
  std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tables.cpp> <templates.cpp>\n", argv[0]);
    return 2;
  }
  FILE* tables = std::fopen(argv[1], "w");
  FILE* templates = std::fopen(argv[2], "w");
  if (!tables || !templates) {
    std::perror("haar_model_gen");
    return 1;
  }
  std::fprintf(tables,
               "// Generated by haar_model_gen: placeholder template cascades, not trained models.\n"
               "#include \"haar_models.h\"\n");
  std::fprintf(templates,
               "// Generated by haar_model_gen: the synthetic pattern each model is fitted to.\n"
               "#include \"haar_templates.h\"\n\nnamespace {\n");
  int index = 0;
  for (const Spec& s : kSpecs) {
    const std::vector<uint8_t> tmpl = Paint(s, index);
    const Model m = Fit(s, index, tmpl);
    WriteModel(tables, s, m);
    std::fprintf(templates, "const uint8_t k_%s[%d] = {", s.name, s.w * s.h);
    for (size_t i = 0; i < tmpl.size(); ++i) std::fprintf(templates, "%s%u", i == 0 ? "\n  " : (i % 24 ? "," : ",\n  "), tmpl[i]);
    std::fprintf(templates, "};\n");
    ++index;
  }
  std::fprintf(tables, "\nconst HaarModel haarModels[kHaarModelCount] = {\n");
  for (const Spec& s : kSpecs)
    std::fprintf(tables, "  {\"%s\", &cascadePara_%sD, stagePara_%sD, featurePara_%sD, featureHarr_%sD},\n",
                 s.name, s.name, s.name, s.name, s.name);
  std::fprintf(tables, "};\n");
  std::fprintf(templates, "}  // namespace\n\nconst HaarTemplate haarTemplates[kHaarModelCount] = {\n");
  for (const Spec& s : kSpecs)
    std::fprintf(templates, "  {\"%s\", %d, %d, k_%s, %u},\n", s.name, s.w, s.h, s.name, kBackground);
  std::fprintf(templates, "};\n");
  const bool ok = std::fclose(tables) == 0 && std::fclose(templates) == 0;
  return ok ? 0 : 1;
}
