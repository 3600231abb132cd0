// The 22 compiled-in Haar models: four tables each (the model's name with
// the letter D), and a list of them. The tables are generated placeholders
// fitted to synthetic patterns, not trained models.
#pragma once

#include <cstdint>

#include "haar_cascade.h"

// 3 plate models plus 19 day classes make 22 entries. Day class c sits at list entry c + 3, so
// class 18 is entry 21, the last.
enum : int32_t {
  kHaarModelCount = 22,
  kHaarPlateModelCount = 3,  // lowLight, highLight, twoLine: list entries 0 to 2
  kHaarDayClassCount = 19,   // vehicle classes 0 to 18: list entries 3 to 21
};

// The four table pointers of one model, in the order LoadCascadeData takes them: parameters,
// stages, features and rects.
struct HaarModel {
  const char* name;
  const CascadePara* cascade;
  const StagePara* stages;
  const FeaturePara* features;
  const HaarFeature* rects;
};

// Plate models first, then the day vehicle classes in class order.
extern const HaarModel haarModels[kHaarModelCount];

// Builds a detector from a model's tables (LoadCascadeData).
void LoadHaarModel(HaarDetector*& out, const HaarModel& model);

// Builds the detector of day vehicle class 0 to 18; null for other codes.
void LoadDayCarCascade(HaarDetector*& out, int32_t classCode);

// Every model has 20 stage entries, and its FeaturePara and HaarFeature arrays have the same
// length, one rect set per feature. For lowLight that is 752 x 16 = 12032 bytes of features and
// 752 x 24 = 18048 bytes of rect sets.
extern const CascadePara cascadePara_lowLightD;
extern const StagePara stagePara_lowLightD[20];
extern const FeaturePara featurePara_lowLightD[752];
extern const HaarFeature featureHarr_lowLightD[752];
extern const CascadePara cascadePara_highLightD;
extern const StagePara stagePara_highLightD[20];
extern const FeaturePara featurePara_highLightD[382];
extern const HaarFeature featureHarr_highLightD[382];
extern const CascadePara cascadePara_twoLineD;
extern const StagePara stagePara_twoLineD[20];
extern const FeaturePara featurePara_twoLineD[394];
extern const HaarFeature featureHarr_twoLineD[394];
// The vehicle tables follow in class order, the same as the handles of car_cascades.h and list
// entries 3 to 21.
extern const CascadePara cascadePara_xiaochebaiD;
extern const StagePara stagePara_xiaochebaiD[20];
extern const FeaturePara featurePara_xiaochebaiD[1372];
extern const HaarFeature featureHarr_xiaochebaiD[1372];
extern const CascadePara cascadePara_xiaocheheiD;
extern const StagePara stagePara_xiaocheheiD[20];
extern const FeaturePara featurePara_xiaocheheiD[1459];
extern const HaarFeature featureHarr_xiaocheheiD[1459];
extern const CascadePara cascadePara_mianbaobaiD;
extern const StagePara stagePara_mianbaobaiD[20];
extern const FeaturePara featurePara_mianbaobaiD[1055];
extern const HaarFeature featureHarr_mianbaobaiD[1055];
extern const CascadePara cascadePara_mianbaoheiD;
extern const StagePara stagePara_mianbaoheiD[20];
extern const FeaturePara featurePara_mianbaoheiD[864];
extern const HaarFeature featureHarr_mianbaoheiD[864];
extern const CascadePara cascadePara_dakeD;
extern const StagePara stagePara_dakeD[20];
extern const FeaturePara featurePara_dakeD[1320];
extern const HaarFeature featureHarr_dakeD[1320];
extern const CascadePara cascadePara_gongjiaoD;
extern const StagePara stagePara_gongjiaoD[20];
extern const FeaturePara featurePara_gongjiaoD[1081];
extern const HaarFeature featureHarr_gongjiaoD[1081];
// huogui1, with 2012 features, is the largest table set here.
extern const CascadePara cascadePara_huogui1D;
extern const StagePara stagePara_huogui1D[20];
extern const FeaturePara featurePara_huogui1D[2012];
extern const HaarFeature featureHarr_huogui1D[2012];
extern const CascadePara cascadePara_huogui2D;
extern const StagePara stagePara_huogui2D[20];
extern const FeaturePara featurePara_huogui2D[1285];
extern const HaarFeature featureHarr_huogui2D[1285];
extern const CascadePara cascadePara_huogui3D;
extern const StagePara stagePara_huogui3D[20];
extern const FeaturePara featurePara_huogui3D[1174];
extern const HaarFeature featureHarr_huogui3D[1174];
extern const CascadePara cascadePara_dakaD;
extern const StagePara stagePara_dakaD[20];
extern const FeaturePara featurePara_dakaD[657];
extern const HaarFeature featureHarr_dakaD[657];
extern const CascadePara cascadePara_zhongkaD;
extern const StagePara stagePara_zhongkaD[20];
extern const FeaturePara featurePara_zhongkaD[1269];
extern const HaarFeature featureHarr_zhongkaD[1269];
extern const CascadePara cascadePara_xiaokaD;
extern const StagePara stagePara_xiaokaD[20];
extern const FeaturePara featurePara_xiaokaD[848];
extern const HaarFeature featureHarr_xiaokaD[848];
extern const CascadePara cascadePara_nitoucheD;
extern const StagePara stagePara_nitoucheD[20];
extern const FeaturePara featurePara_nitoucheD[1110];
extern const HaarFeature featureHarr_nitoucheD[1110];
extern const CascadePara cascadePara_youguanD;
extern const StagePara stagePara_youguanD[20];
extern const FeaturePara featurePara_youguanD[772];
extern const HaarFeature featureHarr_youguanD[772];
extern const CascadePara cascadePara_tuoguaD;
extern const StagePara stagePara_tuoguaD[20];
extern const FeaturePara featurePara_tuoguaD[1898];
extern const HaarFeature featureHarr_tuoguaD[1898];
extern const CascadePara cascadePara_jiaobanD;
extern const StagePara stagePara_jiaobanD[20];
extern const FeaturePara featurePara_jiaobanD[727];
extern const HaarFeature featureHarr_jiaobanD[727];
extern const CascadePara cascadePara_houbeitaiD;
extern const StagePara stagePara_houbeitaiD[20];
extern const FeaturePara featurePara_houbeitaiD[597];
extern const HaarFeature featureHarr_houbeitaiD[597];
extern const CascadePara cascadePara_pikaD;
extern const StagePara stagePara_pikaD[20];
// pika, with 225 features, is the smallest table set here.
extern const FeaturePara featurePara_pikaD[225];
extern const HaarFeature featureHarr_pikaD[225];
// Class 18, the last day class, at list entry 21.
extern const CascadePara cascadePara_heishecheD;
extern const StagePara stagePara_heishecheD[20];
extern const FeaturePara featurePara_heishecheD[1379];
extern const HaarFeature featureHarr_heishecheD[1379];
