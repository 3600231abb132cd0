// The clip player: plays one clip on the display for the GUI's player page,
// keeps the play-time record in u_to_s and turns the GUI's orders into
// player calls. It has the skeleton's main loop and UI thread, without
// command thread, run flag or start handshake.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "recorder_skeleton.h"

namespace player {

// The program's copy of the 16-byte record at offset 0 of u_to_s.
extern unsigned char PlayBuff[16];
// Guards PlayBuff and every write of it (or of its byte 0) into u_to_s, so
// that the main thread and the platform's threads never mix two records.
extern std::mutex PlayBuff_lock_;
extern int track_size_;
// (main, picture-in-picture) track pairs that 'E' steps through.
extern int Surface_Table[4][2];
// (horizontal, vertical) alignments that 'W' steps through.
extern const corva::ui::PositionType Align_Table[4][2];
extern int surface_index_;
extern int align_index_;
extern std::shared_ptr<corva::Object> player_;

// Play-time fields of one 64-bit microsecond value.
struct PlayTime {
  int hours, minutes, seconds, micros;
};
PlayTime Split_Play_Time(int64_t us);

class MyPlayingObserver : public corva::MediaObserver {
 public:
  void onStarted(void* source, const std::string& path) override;
  void onStopped(void* source, corva::media_report_reason_t reason, void* details) override;
  void onFileChanged(void*, const std::string&) override {}
  void onError(void* source, corva::media_report_reason_t reason, void* details) override;
  void onInfo(void* source, const corva::MediaInfo& info) override;
  void onPaused(void* source, const corva::MediaInfo& info) override;
  void onResumed(void* source, const corva::MediaInfo& info) override;
};

void Printf_Start_Info();
void Init_Value_clip_player();
// Test fixtures only: the skeleton's reset, then every word of this program
// as a fresh process has it. The UI thread is the exit sequence's to join.
void reset_for_tests();
void Init_System_clip_player();

corva::KeyValueMap Init_Map();
corva::KeyValueMap Ui_Map();
corva::KeyValueMap Player_Map(int model);

// Byte 0 of PlayBuff set to `state` and the whole record written.
void Write_Play_State(unsigned char state);
void Build_Surface_Table(int tracks);

void Action_from_Order(unsigned char order);
void print_menu(unsigned char order);
rec::Hooks Player_Hooks();

// Start-up up to the main loop. 0, or the exit status of a failed start.
int Start(int argc, char** argv);
// The exit sequence after the loop; the exit status.
int Exit_Sequence();
// The whole program.
int run(int argc, char** argv);

}  // namespace player
