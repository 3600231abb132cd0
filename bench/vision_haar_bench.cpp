// Side by side with OpenCV: the Haar scan on a 640x360 frame with OpenCV's
// frontal-face cascade converted to our table format, single-threaded, the
// same scale step and window bounds, no grouping; plus agreement checks of
// the integral images, Partition and groupRectangles.
//
// Usage: bench_vision_haar [cascade.xml] [iterations]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "haar_cascade.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "rect_group.h"

namespace {

// Cascade in the layout LoadCascadeData takes: features and rects are parallel, one entry per weak
// classifier, in stage order.
struct Tables {
  CascadePara para{};
  std::vector<StagePara> stages;
  std::vector<FeaturePara> features;
  std::vector<HaarFeature> rects;
};

// Reads the cascade node of OpenCV's XML and flattens it; false if the file won't open, has no
// cascade node, or a feature has more than three rectangles.
bool Convert(const std::string& path, Tables& t) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  if (!fs.isOpened()) return false;
  const cv::FileNode root = fs["cascade"];
  if (root.empty()) return false;
  const int W = static_cast<int>(root["width"]), H = static_cast<int>(root["height"]);
  const cv::FileNode feats = root["features"];
  const cv::FileNode stages = root["stages"];
  int stageIndex = 0;
  const int nStages = static_cast<int>(stages.size());
  for (const cv::FileNode& st : stages) {
    const cv::FileNode weak = st["weakClassifiers"];
    // Stages are chained by index: with 3 stages, stage 0 links next 1 and previous -1, stage 2
    // links next -1 and previous 1.
    t.stages.push_back(StagePara{static_cast<int32_t>(weak.size()), static_cast<float>(st["stageThreshold"]), -1,
                                 stageIndex + 1 < nStages ? stageIndex + 1 : -1, stageIndex - 1});
    for (const cv::FileNode& wc : weak) {
      const cv::FileNode nodes = wc["internalNodes"], leaves = wc["leafValues"];
      // Only elements 2 and 3 of internalNodes are read, as feature index and threshold, and the
      // two leaf values as outputs, so each weak classifier becomes one stump.
      const int fi = static_cast<int>(nodes[2]);
      FeaturePara p{static_cast<float>(nodes[3]), 0, -1, static_cast<float>(leaves[0]), static_cast<float>(leaves[1])};
      HaarFeature f{};
      int k = 0;
      for (const cv::FileNode& r : feats[fi]["rects"]) {
        if (k == 3) return false;
        // Rectangle coordinates narrow to uint8 and the weight rounds to int16: a weight of -1.0
        // gives -1, 2.0 gives 2.
        f.rect[k++] = HaarRect{static_cast<uint8_t>(static_cast<int>(r[0])), static_cast<uint8_t>(static_cast<int>(r[1])),
                               static_cast<uint8_t>(static_cast<int>(r[2])), static_cast<uint8_t>(static_cast<int>(r[3])),
                               static_cast<int16_t>(std::lround(static_cast<float>(r[4])))};
      }
      t.features.push_back(p);
      t.rects.push_back(f);
    }
    ++stageIndex;
  }
  // featureCount is the number of weak classifiers summed over all stages.
  t.para = CascadePara{static_cast<int32_t>(t.features.size()), kHaarCascadeTag, nStages, W, H, 0, 0, 0.0f};
  return true;
}

// Seed 42 makes the frame identical on every run: smooth waves plus noise of -15..15, then 12
// filled rectangles of random grey at random places.
cv::Mat Frame() {
  cv::Mat img(360, 640, CV_8UC1);
  std::mt19937 rng(42);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const double v = 110 + 60 * std::sin(x * 0.031) * std::cos(y * 0.047) + 25 * std::sin(x * 0.21 + y * 0.13) +
                       static_cast<int>(rng() % 31) - 15;
      img.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  for (int k = 0; k < 12; ++k)
    cv::rectangle(img, cv::Rect(static_cast<int>(rng() % 560), static_cast<int>(rng() % 300), 20 + static_cast<int>(rng() % 60),
                                20 + static_cast<int>(rng() % 40)),
                  cv::Scalar(static_cast<int>(rng() % 256)), cv::FILLED);
  return img;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Adds 0.5 and truncates: 28.8 gives 29, 2.5 gives 3.
int Round(float product) { return static_cast<int>(static_cast<double>(product) + 0.5); }

// Windows our scan evaluates: the same grid and column steps, counted.
long CountOurWindows(HAARMEM& mem, HaarClassifierCascade* c, int cols, int rows, float factor) {
  long n = 0;
  const int W = c->origWindow.width, H = c->origWindow.height;
  std::vector<RectC> sink;
  // Scales grow by factor while the scaled window fits 10 pixels inside the frame: at 640x360 with
  // a 24x24 window, f goes 1, 1.2, 1.44, ... while 24f < 350.
  for (float f = 1.0f; W * f < static_cast<float>(cols - 10) && H * f < static_cast<float>(rows - 10); f *= factor) {
    const float step = f > 1.5f ? f : 1.5f;
    const int ww = Round(W * f), wh = Round(H * f);
    // At f=1 and step 1.5: ww=24, endX = Round(616/1.5) = 411, endY = Round(336/1.5) = 224.
    const int endX = Round(static_cast<float>(cols - ww) / step), endY = Round(static_cast<float>(rows - wh) / step);
    // Points the cascade at the integral images in mem.work for scale f; they come from the last
    // HaarDetectObjectsForROC run, so this count must follow that run.
    SetImagesForHaarClassifierCascade(c, mem.work.chan0Sum, mem.work.graySqSum, mem.work.chan1Sum, mem.work.graySum, f);
    for (int y = 0; y < endY; ++y)
      for (int x = 0; x < endX;) {
        const int ix = Round(x * step), iy = Round(y * step);
        int32_t ss = 0;
        const int r = RunHaarClassifierCascadeSum(mem.work, c, PointC{ix, iy}, ss, 0, ix + iy * mem.work.sumStep,
                                                  ix + iy * mem.work.sqSumStep, sink, RectC{});
        ++n;
        // Column skip by result: 1 advances 1, other values down to -3 advance 3, -4 to -6 advance
        // 2, anything lower 1; n counts only windows actually run.
        x += r == 1 ? 1 : r >= -3 ? 3 : r >= -6 ? 2 : 1;
      }
  }
  return n;
}

// Window positions on OpenCV's grid (before its skip after a rejection).
long OpenCvGrid(int cols, int rows, int W, int H, double factor) {
  long n = 0;
  for (double f = 1;; f *= factor) {
    // OpenCV shrinks the image instead of the window; at f=1, pw=616 and ph=336 with step 2 give
    // 308*168 = 51,744 positions.
    const int sw = cvRound(cols / f), sh = cvRound(rows / f);
    const int pw = sw - W, ph = sh - H;
    if (pw <= 0 || ph <= 0) break;
    // Step is 2 until the shrink factor passes 2, then 1.
    const int step = f > 2. ? 1 : 2;
    n += static_cast<long>((pw + step - 1) / step) * ((ph + step - 1) / step);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 20;
  // Keeps OpenCV on one thread so both sides run single-threaded.
  cv::setNumThreads(1);
  Tables t;
  if (!Convert(path, t)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::printf("cascade %s: %dx%d, %d stages, %d weak classifiers\n", path.c_str(), t.para.windowWidth,
              t.para.windowHeight, t.para.stageCount, t.para.featureCount);
  cv::Mat img = Frame();

  HaarDetector* det = nullptr;
  LoadCascadeData(det, t.para, t.stages.data(), t.features.data(), t.rects.data());
  HAARMEM mem{};
  // hdr takes img's pixel pointer rather than a copy, so img must stay alive and unchanged while
  // hdr is used.
  MatC* hdr = CreateMatHeaderC(img.rows, img.cols, kMat8U);
  hdr->data = img.data;
  std::vector<RectC> ours;
  const float factor = 1.2f;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    // Cleared each run, so the hit count reported is that of the last run.
    ours.clear();
    HaarDetectObjectsForROC(ours, hdr, mem, det->cascade, factor, SizeC{24, 24}, SizeC{0, 0}, 0, 0, 1, 3, 0);
  }
  const double oursMs = Ms(std::chrono::steady_clock::now() - t0) / iterations;
  const long oursWindows = CountOurWindows(mem, det->cascade, img.cols, img.rows, factor);

  cv::CascadeClassifier cc(path);
  std::vector<cv::Rect> theirs;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i)
    cc.detectMultiScale(img, theirs, factor, 0, 0, cv::Size(24, 24), cv::Size());
  const double cvMs = Ms(std::chrono::steady_clock::now() - t0) / iterations;
  std::printf("scan 640x360, factor 1.2, min 24x24, all stages, no grouping, 1 thread, %d runs\n", iterations);
  std::printf("  ours   (mode 3, gray channels): %8.2f ms/frame  %8ld windows evaluated  %zu hits\n", oursMs,
              oursWindows, ours.size());
  std::printf("  OpenCV CascadeClassifier:        %8.2f ms/frame  %8ld grid positions     %zu hits\n", cvMs,
              OpenCvGrid(img.cols, img.rows, 24, 24, factor), theirs.size());
  std::printf("  ratio ours/OpenCV: %.2f\n", oursMs / cvMs);

  // Integral images.
  MatC* sum = CreateMatC(img.rows + 1, img.cols + 1, kMat32S);
  MatC* sq = CreateMatC(img.rows + 1, img.cols + 1, kMat32S);
  t0 = std::chrono::steady_clock::now();
  // Repeated ten times as often as the scan, since one integral pass is much cheaper.
  for (int i = 0; i < iterations * 10; ++i) IntegralC(hdr, sum, sq, nullptr);
  const double intOurs = Ms(std::chrono::steady_clock::now() - t0) / (iterations * 10);
  cv::Mat cvSum, cvSq;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations * 10; ++i) cv::integral(img, cvSum, cvSq, CV_32S, CV_64F);
  const double intCv = Ms(std::chrono::steady_clock::now() - t0) / (iterations * 10);
  bool same = true;
  // Only the plain sums are compared, row by row with sum->step bytes per row; the squared sums
  // are timed but not checked.
  for (int y = 0; y <= img.rows && same; ++y)
    for (int x = 0; x <= img.cols; ++x)
      if (reinterpret_cast<int32_t*>(sum->data + sum->step * y)[x] != cvSum.at<int32_t>(y, x)) same = false;
  std::printf("integral 640x360 (sum + squared sum): ours %.3f ms, cv::integral %.3f ms; plain sums %s\n", intOurs,
              intCv, same ? "identical" : "DIFFER");

  // Partition labels and grouping.
  std::mt19937 rng(7);
  int partitionSame = 0, groupSame = 0;
  // 200 random trials from seed 7, the same sets every run.
  const int rounds = 200;
  for (int r = 0; r < rounds; ++r) {
    std::vector<RectC> rects;
    std::vector<cv::Rect> cvRects;
    const int n = 1 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      RectC rc{static_cast<int>(rng() % 300), static_cast<int>(rng() % 200), 10 + static_cast<int>(rng() % 40),
               10 + static_cast<int>(rng() % 40)};
      rects.push_back(rc);
      cvRects.emplace_back(rc.x, rc.y, rc.width, rc.height);
    }
    const double eps = 0.2;
    std::vector<int32_t> labels;
    Partition(rects, labels, SimilarRect(eps));
    std::vector<int> cvLabels;
    cv::partition(cvRects, cvLabels, cv::SimilarRects(eps));
    // Labels are widened to int so the vectors compare element by element; equal only if both
    // number the classes identically.
    partitionSame += std::vector<int>(labels.begin(), labels.end()) == cvLabels;

    // Clusters of identical copies, far apart: averages are integers and the
    // margins are not needed, so truncation and rounding agree.
    std::vector<RectC> g;
    std::vector<cv::Rect> cg;
    const int clusters = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < clusters; ++c) {
      const RectC rc{c * 120 + static_cast<int>(rng() % 20), static_cast<int>(rng() % 100), 30 + static_cast<int>(rng() % 40),
                     30 + static_cast<int>(rng() % 40)};
      const int copies = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < copies; ++k) {
        g.push_back(rc);
        cg.emplace_back(rc.x, rc.y, rc.width, rc.height);
      }
    }
    // With threshold 2 both versions drop clusters of two or fewer rectangles, so a cluster of one
    // or two copies disappears.
    groupRectangles(g, 2, eps, nullptr, nullptr);
    cv::groupRectangles(cg, 2, eps);
    bool eq = g.size() == cg.size();
    for (size_t i = 0; eq && i < g.size(); ++i)
      eq = g[i].x == cg[i].x && g[i].y == cg[i].y && g[i].width == cg[i].width && g[i].height == cg[i].height;
    groupSame += eq;
  }
  std::printf("Partition labels equal to cv::partition: %d/%d; groupRectangles equal to cv::groupRectangles: %d/%d\n",
              partitionSame, rounds, groupSame, rounds);

  ReleaseMatC(&sum);
  ReleaseMatC(&sq);
  ReleaseMatC(&hdr);
  // The scan leaves per-scale images in mem.rocps; each is released here along with the detector.
  for (ROCPS& s : mem.rocps)
    for (MatC** m : {&s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum, &s.chan0Img, &s.chan1Img}) ReleaseMatC(m);
  ReleaseHaarDetector(det);
  return 0;
}
