/*
 * Logs each driver-assistance callback of a preview observer as one marker line through __tlog,
 * carrying the observer's tag and file name. Crash warnings, lanes, cars and plates log under
 * kLogAdas, while side values and saved data log under kLogAdasSide, so the two sets can be told
 * apart. Camera numbers and payload data are ignored; only counts and side values reach the log.
 */
#include "adas_log.h"

namespace tools {

namespace {
constexpr uint32_t kLogAdas = 0x10000;
constexpr uint32_t kLogAdasSide = 0x10004;
}  // namespace

void AdasLogObserver::onAdasCarCrashWarning(int, const corva::ui::CarInfo&) {
  __tlog(kLogAdas, tag_, __func__, file_, __LINE__, "car !!!!!!!!!!!!!!!!!!!!\n");
}

void AdasLogObserver::onAdasLane(int, const corva::ui::LaneInfo& lane, int left, int right) {
  // Lane, right and left are tested separately, so one call writes anywhere from zero to three
  // lines; a zero side value writes nothing for that side.
  if (lane.detected) __tlog(kLogAdas, tag_, __func__, file_, __LINE__, "lane ______________________\n");
  if (right) __tlog(kLogAdasSide, tag_, __func__, file_, __LINE__, "right[%d] >>>>>>>>>>>>>>>>>>>>>>>>\n", right);
  if (left) __tlog(kLogAdasSide, tag_, __func__, file_, __LINE__, "left[%d] <<<<<<<<<<<<<<<<<<<<<<<<<\n", left);
}

void AdasLogObserver::onAdasCars(int, int count, const corva::ui::CarInfo*) {
  __tlog(kLogAdas, tag_, __func__, file_, __LINE__, "cars#%d ooooooooooooooooooooo\n", count);
}

void AdasLogObserver::onAdasPlates(int, int count, const corva::ui::PlateInfo*) {
  __tlog(kLogAdas, tag_, __func__, file_, __LINE__, "plates#%d [-----------------------]\n", count);
}

void AdasLogObserver::onAdasSaveData(int, uint16_t, uint8_t, int, int, const uint16_t*) {
  __tlog(kLogAdasSide, tag_, __func__, file_, __LINE__, "()\n");
}

}  // namespace tools
