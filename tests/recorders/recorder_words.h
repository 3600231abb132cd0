// The words of a recording program as name -> value text, so that a case
// can compare what a fixture leaves with what the process had before any
// case ran.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "recorder_checks.h"
#include "recorder_osd.h"
#include "recorder_skeleton.h"

namespace recwords {

using Words = std::map<std::string, std::string>;

template <class T>
std::string text(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (requires { v.load(); }) {
    return std::to_string(static_cast<long long>(v.load()));
  } else if constexpr (requires { v.get(); }) {
    return v ? "set" : "null";
  } else {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    std::string hex;
    char b[3];
    for (size_t i = 0; i < sizeof v; ++i) {
      snprintf(b, sizeof b, "%02x", p[i]);
      hex += b;
    }
    return hex;
  }
}

// One word by its name.
#define RECWORD(w) recwords::Words::value_type(#w, recwords::text(w))

// The skeleton's words, its record checks' and its OSD thread's, and the
// command thread's context; then a program's own words `more`.
inline Words skeleton(Words more = {}) {
  // recorder_skeleton.h
  more.insert({RECWORD(timer_running_), RECWORD(stop_requested_), RECWORD(TickFlag_100ms), RECWORD(file_ext),
               RECWORD(is_avi_format_), RECWORD(rear_disabled_), RECWORD(RearCam_Char), RECWORD(DBG_Level_Old),
               RECWORD(ZVDBG_vChar), RECWORD(DebugLevel), RECWORD(ma_strd_data_header_), RECWORD(GpsDd),
               RECWORD(VidInfo_Count), RECWORD(Mic_OnOff), RECWORD(Bitrate_F), RECWORD(Bitrate_R), RECWORD(Brightn_F),
               RECWORD(Brightn_R), RECWORD(Ver_Info), RECWORD(Rec_Mode), RECWORD(Event_Type_Char)});
  // recorder_checks.h
  more.insert({RECWORD(RecSize_F_New), RECWORD(RecSize_R_New), RECWORD(Rec_FileSize_New), RECWORD(RecSize_F_Old),
               RECWORD(RecSize_R_Old), RECWORD(Rec_FileSize_Old), RECWORD(RecErr_F_Count), RECWORD(RecErr_R_Count),
               RECWORD(Rec_FileSize_Count), RECWORD(RecErr_F1_Count), RECWORD(RecErr_R1_Count),
               RECWORD(Rec_FileSize_Cnt1), RECWORD(RecErr_F_Flag), RECWORD(RecErr_R_Flag), RECWORD(Rec_FileSize_Flag),
               RECWORD(File_Size_Alw), RECWORD(DbgSize_F_Alw), RECWORD(DbgSize_R_Alw), RECWORD(File_Size_Evt),
               RECWORD(DbgSize_F_Evt), RECWORD(DbgSize_R_Evt), RECWORD(File_Size_Mot), RECWORD(DbgSize_F_Mot),
               RECWORD(DbgSize_R_Mot)});
  // recorder_osd.h
  more.insert(RECWORD(Osd_Kind));
  // The command thread's context.
  more.insert({RECWORD(rec::ctx.screen), RECWORD(rec::ctx.window), RECWORD(rec::ctx.fixed), RECWORD(rec::ctx.preview),
               RECWORD(rec::ctx.recorder), RECWORD(rec::ctx.observer), RECWORD(rec::ctx.args.ext),
               RECWORD(rec::ctx.args.front_id), RECWORD(rec::ctx.args.rear_id), RECWORD(rec::ctx.args.rotation),
               RECWORD(rec::ctx.args.rear_type), RECWORD(rec::ctx.width), RECWORD(rec::ctx.height),
               RECWORD(rec::ctx.recording)});
  return more;
}

// A program's words with its start maps, as made for a front and a rear
// camera recording mp4 (preview_map and camera_map: the program's own).
template <class PreviewMap, class CameraMap>
Words program(Words own, PreviewMap preview_map, CameraMap camera_map) {
  rec::Args a;
  a.ext = "mp4";
  a.rear_id = 1;
  Words w = skeleton(std::move(own));
  for (const auto& [k, v] : preview_map(a)) w["preview " + k] = v;
  for (const auto& [k, v] : camera_map(a)) w["camera " + k] = v;
  return w;
}

// The words of `now` whose value is not the one in `fresh`, each as
// "value (fresh: value)": empty when all are as fresh.
inline Words changed(const Words& now, const Words& fresh) {
  Words out;
  for (const auto& [name, value] : now) {
    auto at = fresh.find(name);
    const std::string was = at == fresh.end() ? "none" : at->second;
    if (value != was) out[name] = value + " (fresh: " + was + ")";
  }
  for (const auto& [name, value] : fresh)
    if (now.count(name) == 0) out[name] = "none (fresh: " + value + ")";
  return out;
}

// The words `take` returns once every global is initialised and before the
// first case runs: what a fresh process has.
class FreshWords : public ::testing::Environment {
 public:
  explicit FreshWords(Words (*take)()) : take_(take) {}
  void SetUp() override {
    if (!taken_) words = take_();
    taken_ = true;
  }
  Words words;

 private:
  Words (*take_)();
  bool taken_ = false;
};

// Registers the snapshot; call it at static initialisation.
inline const FreshWords& fresh_words(Words (*take)()) {
  auto* env = new FreshWords(take);
  ::testing::AddGlobalTestEnvironment(env);  // owns it
  return *env;
}

}  // namespace recwords
