// Generates the four compiled-in LBP night models.
//
// No trained values exist for these models; the tables keep every known
// structural fact (names, windows, stage and feature counts, first and last
// stage sizes and thresholds, value ranges, feature placement per channel,
// the first feature of the white-car model) and are fitted to the synthetic
// night car: a pair of tail lights on a dark road. Each feature is placed
// where the lights fix some bits of the code in every rendering of the car
// (one-pixel shifts, scales around one step of 1.2, sensor noise); its set
// holds the codes that break those bits, so the car lands on the clear side
// while flat or noisy dark patches land on the set side and fail early.
//
// Usage: lbp_model_gen <tables.cpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "lbp_engine.h"
#include "lbp_models.h"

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
constexpr double kRoad = 25.0, kLight = 240.0;
constexpr int kNoise = 4;

// Deterministic random numbers independent of the library's distributions.
struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t seed) : g(seed) {}
  int Below(int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
};

// A window inside a larger image, through the engine's own feature image
// (its strips and zero padding included).
struct Sample {
  std::vector<uint8_t> lbp;
  int width, ox, oy;
};

uint8_t Code(const Sample& s, int x, int y, int channel) {
  return s.lbp[static_cast<size_t>(2 * ((s.oy + y) * s.width + s.ox + x) + channel)];
}

// Pixels of the window (w x h) placed at a random strip phase inside a
// dark road, then the engine's feature image of the whole.
Sample Encode(const Spec& sp, const std::vector<int>& window, Rng& rng) {
  Sample out;
  const int W = sp.w + 11 + 8, H = sp.h + 8;
  out.width = W;
  out.ox = 2 + rng.Below(11);
  out.oy = 2;
  std::vector<uint8_t> img(static_cast<size_t>(W * H));
  for (uint8_t& v : img)
    v = static_cast<uint8_t>(std::clamp(static_cast<int>(kRoad) + rng.Between(-kNoise, kNoise), 0, 255));
  for (int y = 0; y < sp.h; ++y)
    for (int x = 0; x < sp.w; ++x)
      img[static_cast<size_t>((out.oy + y) * W + out.ox + x)] =
          static_cast<uint8_t>(window[static_cast<size_t>(y * sp.w + x)]);
  out.lbp.assign(static_cast<size_t>(2 * W * H), 0);
  LBPContext c{};
  c.resizeDst = img.data();
  c.lbpImage = out.lbp.data();
  c.scaledWidth = W;
  c.scaledHeight = H;
  qkComputeLBPImgScalar(&c);
  return out;
}

// The night car of the road scene inside a window: a box of the window's
// width (0.8 of it high for a car, the window's height for a tall vehicle)
// with lights of 1/8 x 1/8 of the box at 60 % of its height. The box is
// scaled by `s` about the window's centre column and its top row, then
// shifted; each pixel is the mean of 4 x 4 samples, as a reduction blurs.
Sample Render(const Spec& sp, double s, double dx, double dy, Rng& rng) {
  const double bw = sp.w * s, bh = (sp.tall ? sp.h : sp.w * 0.8) * s;
  const double left = sp.w / 2.0 - bw / 2.0 + dx, top = dy;
  const double lw = bw / 8.0, lh = bh / 8.0, ly = top + bh * 0.6;
  std::vector<int> img(static_cast<size_t>(sp.w * sp.h));
  for (int y = 0; y < sp.h; ++y)
    for (int x = 0; x < sp.w; ++x) {
      double sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double u = x + (i + 0.5) / 4.0, v = y + (j + 0.5) / 4.0;
          const bool inRow = v >= ly && v < ly + lh;
          const bool lit = inRow && ((u >= left && u < left + lw) || (u >= left + bw - lw && u < left + bw));
          sum += lit ? kLight : kRoad;
        }
      const int v = static_cast<int>(sum / 16.0 + 0.5) + rng.Between(-kNoise, kNoise);
      img[static_cast<size_t>(y * sp.w + x)] = std::clamp(v, 0, 255);
    }
  return Encode(sp, img, rng);
}

// A feature place and the code bits the car fixes there.
struct Place {
  int x, y, channel;
  int zeros, ones;  // bits 0 resp. 1 in nearly every rendering
  int strength;     // number of fixed bits
};

std::vector<Place> FitPlaces(const Spec& sp, uint32_t seed) {
  Rng rng(seed);
  std::vector<Sample> renders;
  // The scan's nearest window lies within half a pixel and half a scale
  // step of the car.
  for (double s : {1.0 / 1.1, 1.0, 1.1})
    for (double dy : {-0.5, 0.0, 0.5})
      for (double dx : {-0.5, 0.0, 0.5})
        for (int n = 0; n < 6; ++n) renders.push_back(Render(sp, s, dx, dy, rng));
  std::vector<Place> places;
  for (int channel = 0; channel < 2; ++channel) {
    const int lo = channel ? 2 : 1;
    const int xHi = channel ? sp.w - 4 : sp.w - 2, yHi = channel ? sp.h - 4 : sp.h - 2;
    for (int y = lo; y <= yHi; ++y)
      for (int x = lo; x <= xHi; ++x) {
        std::vector<int> codes;
        for (const auto& r : renders)
          codes.push_back(Code(r, x, y, channel));
        // Greedily fix the bits that keep the most renderings of the car
        // clear, while at least 60 % of them stay clear; the stage sums
        // tolerate the renderings a feature misses.
        const int n = static_cast<int>(codes.size());
        int zeros = 0, all1 = 0;
        for (;;) {
          int best = -1, bestZ = 0, bestO = 0;
          for (int k = 0; k < 8; ++k) {
            if ((zeros | all1) >> k & 1) continue;
            for (int one = 0; one < 2; ++one) {
              const int z = one ? zeros : zeros | 1 << k, o = one ? all1 | 1 << k : all1;
              int c = 0;
              for (int code : codes) c += (code & z) == 0 && (code & o) == o;
              if (c > best) best = c, bestZ = z, bestO = o;
            }
          }
          if (best < 0 || best * 10 < 6 * n) break;
          zeros = bestZ, all1 = bestO;
        }
                // A zero bit keeps flat patches on the set side; two fixed bits or
        // more: a random code meets them one time in four.
        const Place p{x, y, channel, zeros, all1, __builtin_popcount(zeros) + __builtin_popcount(all1)};
        if (zeros != 0 && p.strength >= 2) places.push_back(p);
      }
  }
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.strength > b.strength; });
  return places;
}

LBPFeature MakeFeature(const Place& p, int16_t ifSet, int16_t ifClear) {
  LBPFeature f{};
  f.location = static_cast<uint16_t>(p.y | p.x << 8 | p.channel << 15);
  for (int c = 0; c < 256; ++c)
    // Code 0 also reads as "not the car": cells no strip writes hold it.
    if (c == 0 || (c & p.zeros) != 0 || (c & p.ones) != p.ones) f.subset[c / 32] |= 1u << (c % 32);
  f.valueIfSet = ifSet;
  f.valueIfClear = ifClear;
  return f;
}

// Fixed bits of one place (found or not) for the telling first feature.
Place PlaceAt(const std::vector<Place>& places, int x, int y, int channel) {
  for (const Place& p : places)
    if (p.x == x && p.y == y && p.channel == channel) return p;
  return Place{x, y, channel, 0, 0, 0};
}

// What one feature adds to its stage's sum on a window image.
int FeatureValue(const Spec&, const LBPFeature& ft, const Sample& img) {
  const int x = ft.location >> 8 & 0x3F, y = ft.location & 0xFF;
  const int c = Code(img, x, y, ft.location >> 15);
  return (ft.subset[c / 32] >> (c % 32) & 1) ? ft.valueIfSet : ft.valueIfClear;
}

struct Model {
  std::vector<int> counts, thresholds;
  std::vector<LBPFeature> features;
};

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

Model Fit(const Spec& sp, int index) {
  const std::vector<Place> places = FitPlaces(sp, 0x1B90000u + static_cast<uint32_t>(index));
  if (places.empty()) {
    std::fprintf(stderr, "%s: no place fixes any code bit\n", sp.stem);
    std::exit(1);
  }
  // The strongest places first, the pool limited so stages repeat the good ones.
  const size_t pool = std::min<size_t>(places.size(), 48);
  Rng rng(0x5EED1000u + static_cast<uint32_t>(index));
  Rng noise(0xA11CE00u + static_cast<uint32_t>(index));
  std::vector<Sample> checks;
  for (double s : {1.0 / 1.1, 1.0, 1.1})
    for (double dy : {-0.5, 0.0, 0.5})
      for (double dx : {-0.5, 0.0, 0.5}) checks.push_back(Render(sp, s, dx, dy, noise));
  Model m;
  m.counts = StageSizes(sp);
  for (int k = 0; k < sp.stages; ++k) {
    const int n = m.counts[static_cast<size_t>(k)];
    int t = k == 0 ? sp.firstThreshold
                   : k == sp.stages - 1 ? sp.lastThreshold
                                        : rng.Between(kThresholdMin, kThresholdMax);
    // All features set must fall below the threshold by a wide margin, so
    // that a patch matching a few of them still fails: set values sum to
    // 2.5 t (within their range), clear values half their size.
    t = std::max(t, kSetMin * n + 1);
    int fixedSet = 0, first = 0;
    if (index == 0 && k == 0) {
      fixedSet = -819;
      first = 1;
      m.features.push_back(MakeFeature(PlaceAt(places, 11, 15, 1), -819, 679));
    }
    const int remaining = n - first;
    const double target = 2.5 * t - fixedSet - (first ? 679 : 0);
    // Drawn again (up to a limit, keeping the best) until the stage passes
    // nearly every near-aligned rendering of the car.
    const size_t start = m.features.size();
    std::vector<LBPFeature> best;
    int bestPasses = -1;
    for (int attempt = 0; attempt < 64 && bestPasses < static_cast<int>(checks.size()); ++attempt) {
      m.features.resize(start);
      for (int i = 0; i < remaining; ++i) {
        const Place& p = places[static_cast<size_t>(rng.Below(static_cast<int>(pool)))];
        const int jitter = rng.Between(-5, 5);
        const int set = std::clamp(static_cast<int>(target / remaining) + jitter, kSetMin, kSetMax);
        const int clear = std::clamp(-set / 2 + rng.Between(0, 8), kClearMin, kClearMax);
        m.features.push_back(MakeFeature(p, static_cast<int16_t>(set), static_cast<int16_t>(clear)));
      }
      int passes = 0;
      for (const auto& img : checks) {
        int sum = 0;
        for (size_t f = m.features.size() - static_cast<size_t>(n); f < m.features.size(); ++f)
          sum += FeatureValue(sp, m.features[f], img);
        passes += sum >= t;
      }
      if (passes > bestPasses) {
        bestPasses = passes;
        best.assign(m.features.begin() + static_cast<long>(start) - first, m.features.end());
      }
    }
    m.features.resize(start - static_cast<size_t>(first));
    m.features.insert(m.features.end(), best.begin(), best.end());
    // The all-set sum must stay below the threshold.
    long allSet = 0;
    for (size_t i = m.features.size() - static_cast<size_t>(n); i < m.features.size(); ++i)
      allSet += m.features[i].valueIfSet;
    if (allSet >= t) {
      std::fprintf(stderr, "%s stage %d accepts a flat patch\n", sp.stem, k);
      std::exit(1);
    }
    m.thresholds.push_back(t);
  }
  return m;
}

// Stages passed by a window image, with the evaluators' arithmetic over
// the feature codes.
int StagesPassed(const Spec& sp, const Model& m, const Sample& img) {
  size_t f = 0;
  for (int k = 0; k < sp.stages; ++k) {
    int sum = 0;
    for (int i = 0; i < m.counts[static_cast<size_t>(k)]; ++i, ++f) sum += FeatureValue(sp, m.features[f], img);
    if (sum < m.thresholds[static_cast<size_t>(k)]) return k;
  }
  return sp.stages;
}

// The car must pass, flat and noisy dark patches must fail early.
bool Check(const Spec& sp, const Model& m, int index) {
  Rng rng(0xC4EC000u + static_cast<uint32_t>(index));
  int carPasses = 0, tries = 0;
  for (double s : {1.0, 1.0 / 1.1, 1.1})
    for (double dy : {-0.5, 0.0, 0.5})
      for (double dx : {-0.5, 0.0, 0.5}) {
        ++tries;
        carPasses += StagesPassed(sp, m, Render(sp, s, dx, dy, rng)) == sp.stages;
      }
  int flat = 0, worst = 0;
  for (int v : {0, 25, 128, 255})
    flat = std::max(flat, StagesPassed(sp, m, Encode(sp, std::vector<int>(static_cast<size_t>(sp.w * sp.h), v), rng)));
  for (int n = 0; n < 20; ++n) {
    std::vector<int> noisy(static_cast<size_t>(sp.w * sp.h));
    for (int& v : noisy) v = static_cast<int>(kRoad) + rng.Between(-20, 20);
    worst = std::max(worst, StagesPassed(sp, m, Encode(sp, noisy, rng)));
  }
  if (carPasses * 3 < tries || flat > 0 || worst >= 8) {
    std::fprintf(stderr, "%s: car passes %d of %d, flat patches reach stage %d, noisy %d\n",
                 sp.stem, carPasses, tries, flat, worst);
    return false;
  }
  std::printf("%s: car passes %d of %d near-aligned renderings; noisy patches stop by stage %d\n",
              sp.stem, carPasses, tries, worst);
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
// uses only its feature image, before any model exists.
const LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <tables.cpp>\n", argv[0]);
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror("lbp_model_gen");
    return 1;
  }
  std::fprintf(out,
               "// Generated by lbp_model_gen: placeholder night models fitted to a synthetic\n"
               "// tail-light pair, not trained models.\n"
               "#include \"lbp_models.h\"\n");
  int index = 0;
  for (const Spec& sp : kSpecs) {
    const Model m = Fit(sp, index++);
    if (static_cast<int>(m.features.size()) != sp.features) {
      std::fprintf(stderr, "%s: %zu features\n", sp.stem, m.features.size());
      return 1;
    }
    if (!Check(sp, m, index - 1)) return 1;
    WriteModel(out, sp, m);
  }
  std::fprintf(out, "\nconst LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {\n");
  for (const Spec& sp : kSpecs) std::fprintf(out, "  &%sDetector,\n", sp.stem);
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
