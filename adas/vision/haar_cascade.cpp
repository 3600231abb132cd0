/*
 * Builds Haar cascades from flat parameter tables and packs them into one fixed-point block for
 * scanning. LoadCascadeData copies the tables into loading arrays and hands them to
 * CreateHidHaarClassifierCascade, which writes the integer form into a single allocation attached
 * to the cascade. The loading arrays are then freed, so a loaded detector keeps only its cascade
 * header and that block. ReleaseHaarDetector frees what remains. Node corner pointers are not set
 * here; SetImagesForHaarClassifierCascade must fill them before any scan.
 */
#include "haar_cascade.h"

#include <cstdlib>
#include <cstring>

#include "adas_alloc.h"
#include "target_math.h"

namespace {

// Rounds v up to a multiple of a; for example, AlignUp(13, 8) is 16.
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Nodes hold pointers: on the target the next classifier's nodes start at
// the following 4-byte boundary, here at the pointer alignment.
constexpr size_t kNodeAlign = alignof(HidHaarTreeNode) > 4 ? alignof(HidHaarTreeNode) : 4;

// Frees the loading arrays of a detector and clears their pointers.
void FreeLoadArrays(HaarDetector* d) {
  FreeNull(d->classifiers);
  FreeNull(d->alpha);
  FreeNull(d->left);
  FreeNull(d->right);
  FreeNull(d->threshold);
  FreeNull(d->features);
}

}  // namespace

// A first pass counts classifiers and nodes. It sets the second-channel flag when any feature on a
// nonzero channel has a rectangle of nonzero width. A second pass fills the block. Returns null
// for a missing cascade or stages, or when allocation fails.
HidHaarClassifierCascade* CreateHidHaarClassifierCascade(HaarClassifierCascade* cascade) {
  if (!cascade || !cascade->stages) return nullptr;
  const int32_t stageCount = cascade->count;
  size_t classifiers = 0, nodes = 0;
  int32_t second = 0;
  for (int32_t i = 0; i < stageCount; ++i) {
    const HaarStageClassifier& st = cascade->stages[i];
    classifiers += static_cast<size_t>(st.count);
    for (int32_t c = 0; c < st.count; ++c) {
      const HaarClassifier& cl = st.classifiers[c];
      nodes += static_cast<size_t>(cl.count);
      for (int32_t n = 0; n < cl.count; ++n)
        for (const HaarRect& r : cl.feature[n].rect)
          if (r.width != 0 && cl.feature[n].channel != 0) second = 1;
    }
  }

  // Header, feature records, stage records, classifier records, then per
  // classifier its nodes followed by room for count + 1 votes.
  size_t size = AlignUp(sizeof(HidHaarClassifierCascade), alignof(HidHaarFeature));
  const size_t featOff = size;
  size = AlignUp(size + nodes * sizeof(HidHaarFeature), alignof(HidHaarStageClassifier));
  const size_t stageOff = size;
  size = AlignUp(size + stageCount * sizeof(HidHaarStageClassifier), alignof(HidHaarClassifier));
  const size_t classOff = size;
  size += classifiers * sizeof(HidHaarClassifier);
  for (int32_t i = 0; i < stageCount; ++i) {
    const HaarStageClassifier& st = cascade->stages[i];
    for (int32_t c = 0; c < st.count; ++c) {
      const size_t cnt = static_cast<size_t>(st.classifiers[c].count);
      // This alignment must match the one applied to cursor in the fill loop, or nodes would land
      // past the computed size.
      size = AlignUp(size, kNodeAlign);
      size += cnt * sizeof(HidHaarTreeNode) + (cnt + 1) * sizeof(int32_t);
    }
  }
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
  if (!block) return nullptr;
  auto* hid = reinterpret_cast<HidHaarClassifierCascade*>(block);
  std::memset(hid, 0, sizeof(*hid));
  hid->count = stageCount;
  hid->hasSecondChannel = second;
  hid->features = reinterpret_cast<HidHaarFeature*>(block + featOff);
  hid->stages = reinterpret_cast<HidHaarStageClassifier*>(block + stageOff);
  auto* hidClass = reinterpret_cast<HidHaarClassifier*>(block + classOff);
  // Feature records are written one per node in stage, classifier, node order.
  // SetImagesForHaarClassifierCascade walks them in the same order.
  size_t cursor = classOff + classifiers * sizeof(HidHaarClassifier);
  HidHaarFeature* feat = hid->features;

  for (int32_t i = 0; i < stageCount; ++i) {
    const HaarStageClassifier& st = cascade->stages[i];
    HidHaarStageClassifier& hs = hid->stages[i];
    hs.count = st.count;
    // Fixed point with 128 per unit after lowering the threshold by 0.0001; for example, 1.5
    // becomes 191.
    hs.threshold = TargetToInt32((st.threshold - 0.0001f) * 128.0f);
    hs.classifiers = hidClass;
    for (int32_t c = 0; c < st.count; ++c, ++hidClass) {
      const HaarClassifier& cl = st.classifiers[c];
      cursor = AlignUp(cursor, kNodeAlign);
      hidClass->count = cl.count;
      hidClass->nodes = reinterpret_cast<HidHaarTreeNode*>(block + cursor);
      cursor += static_cast<size_t>(cl.count) * sizeof(HidHaarTreeNode);
      hidClass->votes = reinterpret_cast<int32_t*>(block + cursor);
      cursor += static_cast<size_t>(cl.count + 1) * sizeof(int32_t);
      for (int32_t n = 0; n < cl.count; ++n, ++feat) {
        const HaarFeature& f = cl.feature[n];
        feat->channel = static_cast<uint32_t>(f.channel);
        // Thresholds carry 1024 per unit, and rectangle weights are multiplied by 1024 to match.
        feat->threshold1024 = TargetToInt32(cl.threshold[n] * 1024.0);
        for (int k = 0; k < 3; ++k) {
          feat->rect[k].x = f.rect[k].x;
          feat->rect[k].y = f.rect[k].y;
          feat->rect[k].width = f.rect[k].width;
          feat->rect[k].height = f.rect[k].height;
          feat->rect[k].weight = f.rect[k].weight * 1024;
        }
        HidHaarTreeNode& node = hidClass->nodes[n];
        // All node bytes start as 0xFF; only left, right and the rect count are set here.
        std::memset(&node, 0xFF, sizeof(node));
        node.left = cl.left[n];
        node.right = cl.right[n];
        const HaarRect& third = f.rect[2];
        // A third rectangle counts only with nonzero weight, width and height.
        node.rectCount = (third.weight != 0 && third.width != 0 && third.height != 0) ? 3 : 2;
        if (node.rectCount == 2) {
          node.rect[2].p0 = node.rect[2].p1 = node.rect[2].p2 = node.rect[2].p3 = nullptr;
          node.rect[2].weight = 0;
        }
      }
      // Only the two leaf votes are written, at 128 per unit.
      hidClass->votes[0] = TargetToInt32(cl.alpha[0] * 128.0f);
      hidClass->votes[1] = TargetToInt32(cl.alpha[1] * 128.0f);
    }
  }
  cascade->hid = hid;
  return hid;
}

// Each feature becomes a classifier with one node, and stages take consecutive features. Every
// array gets at least one entry. After any array allocation failure no block is built, yet the
// detector is still returned through out; only a failed detector allocation yields null.
void LoadCascadeData(HaarDetector*& out, CascadePara para, const StagePara* stages,
                     const FeaturePara* features, const HaarFeature* rects) {
  HaarDetector* d = static_cast<HaarDetector*>(std::calloc(1, sizeof(HaarDetector)));
  if (!d) {
    out = nullptr;
    return;
  }
  const size_t nf = para.featureCount > 0 ? static_cast<size_t>(para.featureCount) : 0;
  const size_t ns = para.stageCount > 0 ? static_cast<size_t>(para.stageCount) : 0;
  auto* cascade = static_cast<HaarClassifierCascade*>(std::calloc(1, sizeof(HaarClassifierCascade)));
  d->cascade = cascade;
  auto* stageArr = static_cast<HaarStageClassifier*>(std::calloc(ns ? ns : 1, sizeof(HaarStageClassifier)));
  d->classifiers = static_cast<HaarClassifier*>(std::calloc(nf ? nf : 1, sizeof(HaarClassifier)));
  d->alpha = static_cast<float*>(std::calloc(2 * (nf ? nf : 1), sizeof(float)));
  d->left = static_cast<int32_t*>(std::calloc(nf ? nf : 1, sizeof(int32_t)));
  d->right = static_cast<int32_t*>(std::calloc(nf ? nf : 1, sizeof(int32_t)));
  d->threshold = static_cast<float*>(std::calloc(nf ? nf : 1, sizeof(float)));
  d->features = static_cast<HaarFeature*>(std::calloc(nf ? nf : 1, sizeof(HaarFeature)));
  const bool ok = cascade && stageArr && d->classifiers && d->alpha && d->left && d->right &&
                  d->threshold && d->features;
  if (ok) {
    cascade->flags = para.flags;
    cascade->count = para.stageCount;
    cascade->origWindow = SizeC{para.windowWidth, para.windowHeight};
    cascade->realWindow = SizeC{para.realWidth, para.realHeight};
    cascade->scale = static_cast<double>(para.scale);
    cascade->stages = stageArr;
    cascade->hid = nullptr;
    size_t j = 0;
    for (size_t i = 0; i < ns; ++i) {
      HaarStageClassifier& st = stageArr[i];
      st.count = stages[i].count;
      st.threshold = stages[i].threshold;
      st.next = stages[i].next;
      st.child = stages[i].child;
      st.parent = stages[i].parent;
      st.classifiers = d->classifiers + j;
      int32_t c = 0;
      for (; c < st.count && j < nf; ++c, ++j) {
        HaarClassifier& cl = d->classifiers[j];
        cl.count = 1;
        d->alpha[2 * j] = features[j].alpha0;
        d->alpha[2 * j + 1] = features[j].alpha1;
        d->left[j] = features[j].left;
        d->right[j] = features[j].right;
        d->threshold[j] = features[j].threshold;
        HaarFeature& f = d->features[j];
        std::memset(&f, 0, sizeof(f));
        f.channel = rects[j].channel;
        for (int k = 0; k < 3; ++k) {
          f.rect[k].x = rects[j].rect[k].x;
          f.rect[k].y = rects[j].rect[k].y;
          f.rect[k].width = rects[j].rect[k].width;
          f.rect[k].height = rects[j].rect[k].height;
          f.rect[k].weight = rects[j].rect[k].weight;
        }
        cl.feature = &f;
        cl.threshold = &d->threshold[j];
        cl.left = &d->left[j];
        cl.right = &d->right[j];
        cl.alpha = &d->alpha[2 * j];
      }
      st.count = c;  // stage counts that run past featureCount are cut short
    }
    CreateHidHaarClassifierCascade(cascade);
  }
  // The packed block holds everything the scan needs. Stages is cleared after the free so that
  // release does not free it again.
  std::free(stageArr);
  if (cascade) cascade->stages = nullptr;
  FreeLoadArrays(d);
  out = d;
}

// Clears the caller's pointer before freeing and ignores a null detector. The packed block is a
// single allocation and is freed whole.
void ReleaseHaarDetector(HaarDetector*& detector) {
  if (!detector) return;
  HaarDetector* d = detector;
  detector = nullptr;
  if (d->cascade) {
    std::free(d->cascade->hid);
    d->cascade->hid = nullptr;
    std::free(d->cascade->stages);
    std::free(d->cascade);
    d->cascade = nullptr;
  }
  FreeLoadArrays(d);
  std::free(d);
}
