// The four compiled-in LBP night models, in the order every LBP context
// holds them. The tables are generated placeholders fitted to a synthetic
// tail-light pair, not trained models.
#pragma once

#include "lbp_model.h"

enum : int32_t { kLbpModelCount = 4 };

extern const LBPCascadeClassifiers WhiteCar3_24x24_19162Detector;
extern const LBPStageDetector WhiteCar3_24x24_19162StageDetector[21];
extern const LBPFeature WhiteCar3_24x24_19162Feature[730];
extern const LBPCascadeClassifiers BlackCar3_24x24_8934Detector;
extern const LBPStageDetector BlackCar3_24x24_8934StageDetector[20];
extern const LBPFeature BlackCar3_24x24_8934Feature[520];
extern const LBPCascadeClassifiers ContainerTruck4_24x36_7640Detector;
extern const LBPStageDetector ContainerTruck4_24x36_7640StageDetector[22];
extern const LBPFeature ContainerTruck4_24x36_7640Feature[503];
extern const LBPCascadeClassifiers BUS_COACHDetector;
extern const LBPStageDetector BUS_COACHStageDetector[19];
extern const LBPFeature BUS_COACHFeature[156];

// Index 0 to 3: white car, black car, container truck, coach.
extern const LBPCascadeClassifiers* const lbpModels[kLbpModelCount];
