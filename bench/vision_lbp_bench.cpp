// Side by side with OpenCV: the LBP detection scan on a 640x360 frame with
// our built-in model 3 (19 stages, 156 features, the nearest in size to
// OpenCV's frontal-face LBP cascade: 19 stages, 149 features) against that
// cascade, single-threaded, the same scale step and minimum window, no
// grouping; plus our resampler against cv::resize (INTER_LINEAR).
//
// Usage: bench_vision_lbp [cascade.xml] [iterations]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "lbp_scan.h"

namespace {

constexpr int kModel = 3;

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

// Windows our scan evaluates: the scan's own scales, grid and skips.
long CountOurWindows(LBPContext* c, float step, QkSize minWindow) {
  long n = 0;
  const int m = c->detectIndex;
  const int w = c->detectors[m].width, h = c->detectors[m].height, W = c->width, H = c->height;
  c->resizeSrc = c->image;
  c->resizeDst = c->scaledImage;
  c->srcWidth = W;
  c->srcHeight = H;
  for (float f = 1.0f;; f *= step) {
    const int ww = qkRound(w * f), wh = qkRound(h * f);
    if (ww < minWindow.width || wh < minWindow.height) continue;
    if (ww > W || wh > H) break;
    c->scaledWidth = qkRound(W / f);
    c->scaledHeight = qkRound(H / f);
    qkResizeImage(c);
    qkComputeLBPImgNeon(c);
    for (int y = 0; y < c->scaledHeight - h - 1; ++y)
      for (int x = 0; x < c->scaledWidth - w - 1;) {
        ++n;
        x += qkLBPRunStageEvaluatorS(c, x, y, m) >= 1 ? 1 : 2;
      }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml";
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 20;
  cv::setNumThreads(1);
  cv::CascadeClassifier cc;
  if (!cc.load(path)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  cv::FileStorage fs(path, cv::FileStorage::READ);
  const cv::FileNode root = fs["cascade"];
  const cv::Size cvWindow(static_cast<int>(root["width"]), static_cast<int>(root["height"]));
  int cvFeatures = 0;
  for (const cv::FileNode& st : root["stages"]) cvFeatures += static_cast<int>(st["maxWeakCount"]);
  cv::Mat img = Frame();

  LBPContext* c = qkInitialLBPContext(640, 480, nullptr, 4);
  c->image = img.data;
  c->width = img.cols;
  c->height = img.rows;
  c->detectIndex = kModel;
  auto hits = std::make_unique<QkScannerRtl>();
  const float step = 1.2f;
  const QkSize minWindow = qkSize(24, 24);
  std::printf("our model %d: %dx%d, %d stages, %d features; OpenCV %s: %dx%d, %d stages, %d features\n",
              kModel, c->detectors[kModel].width, c->detectors[kModel].height,
              c->detectors[kModel].stageCount, c->detectors[kModel].featureCount, path.c_str(), cvWindow.width, cvWindow.height,
              static_cast<int>(root["stages"].size()), cvFeatures);

  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    hits->count = 0;
    c->width = img.cols;
    c->height = img.rows;
    qkLBPScan(c, hits.get(), step, minWindow, 0);
  }
  const double oursMs = Ms(std::chrono::steady_clock::now() - t0) / iterations;
  const long oursWindows = CountOurWindows(c, step, minWindow);

  std::vector<cv::Rect> theirs;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i)
    cc.detectMultiScale(img, theirs, step, 0, 0, cv::Size(24, 24), cv::Size());
  const double cvMs = Ms(std::chrono::steady_clock::now() - t0) / iterations;
  std::printf("scan 640x360, factor 1.2, min 24x24, no grouping, 1 thread, %d runs\n", iterations);
  std::printf("  ours   qkLBPScan:                %8.2f ms/frame  %8ld windows evaluated  %d hits\n", oursMs,
              oursWindows, hits->count);
  std::printf("  OpenCV CascadeClassifier (LBP): %8.2f ms/frame  %zu hits\n", cvMs, theirs.size());
  std::printf("  ratio ours/OpenCV: %.2f\n", oursMs / cvMs);

  // Resampling 640x360 to 533x300 (one step of 1.2) and to 370x208.
  for (float f : {1.2f, 1.728f}) {
    const int dw = qkRound(640 / f), dh = qkRound(360 / f);
    std::vector<uint8_t> dst(static_cast<size_t>(dw * dh));
    c->resizeSrc = img.data;
    c->resizeDst = dst.data();
    c->srcWidth = 640;
    c->srcHeight = 360;
    c->scaledWidth = dw;
    c->scaledHeight = dh;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations * 10; ++i) qkResizeImage(c);
    const double rOurs = Ms(std::chrono::steady_clock::now() - t0) / (iterations * 10);
    cv::Mat out;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations * 10; ++i) cv::resize(img, out, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    const double rCv = Ms(std::chrono::steady_clock::now() - t0) / (iterations * 10);
    int maxDiff = 0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        maxDiff = std::max(maxDiff, std::abs(dst[static_cast<size_t>(y * dw + x)] - out.at<uint8_t>(y, x)));
    std::printf("resize 640x360 -> %dx%d: qkResizeImage %.3f ms, cv::resize %.3f ms (ratio %.2f), largest difference %d\n",
                dw, dh, rOurs, rCv, rOurs / rCv, maxDiff);
  }
  qkReleaseLBPContext(c);
  return 0;
}
