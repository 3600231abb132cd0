// The driver-assistance slots of a preview observer as the preview test
// tools log them; each tool adds its own motion slot.
#pragma once
#include "corva.h"

namespace tools {

class AdasLogObserver : public corva::ui::PreviewObserver {
 public:
  AdasLogObserver(const char* tag, const char* file) : tag_(tag), file_(file) {}
  void onAdasCarCrashWarning(int camera, const corva::ui::CarInfo& car) override;
  void onAdasLane(int camera, const corva::ui::LaneInfo& lane, int left, int right) override;
  void onAdasCars(int camera, int count, const corva::ui::CarInfo* cars) override;
  void onAdasPlates(int camera, int count, const corva::ui::PlateInfo* plates) override;
  void onAdasSaveData(int camera, uint16_t id, uint8_t kind, int first, int second, const uint16_t* data) override;

 protected:
  const char* const tag_;
  const char* const file_;
};

}  // namespace tools
