// The OSD thread of the recording programs: a frame-info record every
// 100 ms handed to the recording as video stream data, and the OSD line
// every fifth record set as its text track. The packet copy GpsDd is
// refreshed by the main loop.
#pragma once
#include <memory>
#include <mutex>

#include "corva.h"
#include "recorder_skeleton.h"

// Which program's variant runs (pass sleep, hand-over, mode word, the
// night-time status rule and the high-temperature word).
enum class OsdKind { kDriving, kMotion, kLapse };
extern OsdKind Osd_Kind;

// Guards GpsDd between the main loop's refresh and the OSD thread's copy,
// so a record never mixes two packets.
extern std::mutex GpsDd_lock_;

// Copies len bytes of pkt_str into buf and GpsDd, then normalises GpsDd.
int Read_Gps_Data_for_Recorder(unsigned char* buf, int len);
// The main loop's call: a 253-byte buffer.
void Read_Gps_for_Loop();

// Each clears `size` bytes of buf and returns the length written.
int Make_Zv_Video_Frame_Info_string(char* buf, int size);
int Make_OSD_Stream_Data_S4(char* buf, int size);
char Check_Bitrate_OSD_Char(char c);

namespace rec {

// What one pass of the OSD thread did.
enum OsdDone { kRecordMade = 1, kRecordHanded = 2, kLineMade = 4, kLineHanded = 8 };

struct OsdPass {
  int passes = 0;             // records since the last OSD line
  unsigned long long ts = 0;  // clock reading of the pass that made the record
};

// One pass after the thread's sleep: takes its ticks from TickFlag_100ms
// (1, or 10 in the time-lapse recorder) and makes and hands over what is
// due. Returns the OsdDone bits.
int osd_pass(OsdKind kind, const std::shared_ptr<corva::Object>& recorder, OsdPass* state, char* buf, int size);

// The thread body: passes until the run flag drops.
void osd_thread_main();

}  // namespace rec
