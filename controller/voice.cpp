/*
 * Keeps a six-slot queue of prompt numbers that callers fill and the voice thread drains under
 * VoiceOut_Lock. It maps a prompt number, hour and language to a WAV file under
 * /system/share/Audio and plays it with aplay. A value of 0 marks an empty slot, so the queue
 * functions keep the filled slots packed from slot 0. When a language's own file is absent from
 * the device tree, the English file is used instead.
 */
#include "voice.h"

#include <sys/stat.h>

#include <cstdio>

#include "config_record.h"
#include "devroot.h"
#include "log_line.h"
#include "runner.h"

unsigned VoiceOut_Buff[6];
std::mutex VoiceOut_Lock;

namespace {

constexpr int kQueueSlots = 6;
constexpr int kPackedSlots = 5;  // slot 5 holds the newest only when 0-4 are full
constexpr int kChimePrompt = 15;

struct Language {
  const char* folder;
  const char* suffix;
};
// Indexed by the configured language number. Entry 0 never builds a path, because language 0 takes
// the shared audio root.
constexpr Language kLanguage[16] = {
    {"", ""},         {"ENG/", "_E"}, {"JAP/", "_J"}, {"CHI/", "_C"}, {"KWN/", "_D"}, {"MAL/", "_L"},
    {"IND/", "_I"},   {"TAI/", "_H"}, {"BAE/", "_B"}, {"FRA/", "_F"}, {"SPA/", "_S"}, {"ARA/", "_A"},
    {"RUS/", "_R"},   {"GER/", "_G"}, {"ITA/", "_Y"}, {"POR/", "_P"},
};
constexpr int kEnglish = 1;

struct Prompt {
  const char* name;  // nullptr: plays nothing
  bool shared;       // same file for every language
};

// Prompt names by number 0..94.
constexpr Prompt kPrompt[95] = {
    {nullptr, false},
    {"AL_rec", false}, {"AL_drv", false}, {"AL_park", false}, {nullptr, false}, {"AL_FR", false},
    {"AL_FS", false}, {"AL_FE", false}, {"AL_FmS", true}, {"AL_FmS_E", false}, {"AL_FaS", true},
    {"AL_FaS_E", false}, {nullptr, false}, {nullptr, false}, {"AL_noSD", false}, {"AL_%doclock", false},
    {"AL_nodriving", false}, {"etc_13", false}, {"etc_15", false}, {"AL_LonVon", false},
    {"AL_LoffVon", false}, {"AL_LonVoff", false}, {"AL_LoffVoff", false}, {nullptr, false},
    {"AL_Vstart", false}, {"AL_Vstop", false}, {nullptr, false}, {"ring", true}, {"poweroff", false},
    {"AL_mute", true}, {"AL_nopower", false}, {"AK_sdchk", false}, {"AL_recerr1", false},
    {"AL_recerr2", false}, {"AL_recerr3", false}, {"AL_NoReadSD", false}, {"touchsnd", true},
    {"snd_update", true}, {"snd_lowpower", true}, {"snd_noti", true}, {"AL_voltcorr", true},
    {"AL_voltcorr_end", true}, {"AL_wifion", true}, {"AL_wifioff", true}, {"AL_wififail", true},
    {"AL_alwaysRec", false}, {"AL_motionRec", false}, {"AL_eventerr", true}, {"AL_FmS_E", false},
    {"snd_ldws", true}, {"snd_adas_on", true}, {"snd_fcws", true}, {"snd_fcmd", true},
    {"AL_rec_08", false}, {"AL_rec_09", false}, {"AL_event_log", true}, {"SD_Format_Wait", false},
    {"AL_right_cancel", false}, {"ongps/01_SP_01", false}, {"ongps/01_SP_02", false},
    {"ongps/01_SP_03", false}, {"ongps/01_SP_04", false}, {"ongps/01_SP_05", false},
    {"ongps/01_SP_06", false}, {"ongps/01_SP_07", false}, {"ongps/01_SP_08", false},
    {"ongps/01_SP_09", false}, {"ongps/01_SP_10", false}, {"ongps/01_SP_11", false},
    {"ongps/01_SP_12", false}, {"ongps/01_SP_13", false}, {"ongps/01_SP_14", false},
    {"ongps/01_SP_15", false}, {"ongps/01_SP_16", false}, {"ongps/01_SP_17", false},
    {"ongps/01_SP_18", false}, {"ongps/02_01", false}, {"ongps/02_02", false}, {"ongps/02_03", false},
    {"ongps/02_04", false}, {"ongps/02_05", false}, {"ongps/02_06", false}, {"ongps/02_07", false},
    {"ongps/02_08", false}, {"ongps/02_09", false}, {"ongps/02_10", false}, {"ongps/02_11", false},
    {"ongps/02_12", false}, {"ongps/05_03", false}, {"ongps/06_01", false}, {"ongps/06_03", false},
    {"ongps/ding", false}, {"ongps/dingdong", false}, {"ongps/releasemelody", false},
    {"ongps/speedover", false},
};

// Looks for the path inside the device tree that devroot::path maps it into. Voice_File_Path uses
// it to choose between a language's own file and the English one.
bool exists(const std::string& device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

}  // namespace

// Adds a prompt at the tail and returns number unchanged, even when a queued prompt was dropped to
// make room.
int Request_Voice_Out(int number) {
  std::lock_guard<std::mutex> g(VoiceOut_Lock);
  const unsigned v = static_cast<unsigned>(number);
  for (int i = 0; i < kPackedSlots; i++) {
    if (VoiceOut_Buff[i] == 0) {
      VoiceOut_Buff[i] = v;
      return number;
    }
  }
  // Full: the newest waits in slot 5; a request over it drops the oldest.
  const unsigned older = VoiceOut_Buff[5];
  VoiceOut_Buff[5] = v;
  // Example: slots 0-4 hold a..e and slot 5 holds f; requesting g gives [b,c,d,e,f,g], so a, the
  // oldest, is dropped. When slot 5 was empty, only slot 5 is written.
  if (older != 0) {
    for (int i = 0; i < kPackedSlots - 1; i++) VoiceOut_Buff[i] = VoiceOut_Buff[i + 1];
    VoiceOut_Buff[4] = older;
  }
  return number;
}

// Gives number the front slot only when the queue is empty; otherwise the request is dropped, so
// it never reorders or displaces queued prompts.
void Request_Voice_Out_Now(int number) {
  std::lock_guard<std::mutex> g(VoiceOut_Lock);
  if (VoiceOut_Buff[0] == 0) VoiceOut_Buff[0] = static_cast<unsigned>(number);
}

unsigned Take_Voice_Out_Next() {
  std::lock_guard<std::mutex> g(VoiceOut_Lock);
  const unsigned v = VoiceOut_Buff[0];
  if (v == 0) return 0;
  VoiceOut_Buff[0] = 0;
  // Stops at the first empty slot, which relies on the packing. Example: [a,b,0,...] returns a and
  // leaves [b,0,...].
  for (int i = 1; i < kQueueSlots && VoiceOut_Buff[i] != 0; i++) {
    VoiceOut_Buff[i - 1] = VoiceOut_Buff[i];
    VoiceOut_Buff[i] = 0;
  }
  return v;
}

std::string Voice_File_Path(int number, int hour, int language) {
  // Numbers outside 1..94, and table entries without a name, give "", which Voice_Out_In_Language
  // treats as nothing to play.
  if (number < 1 || number > 94 || kPrompt[number].name == nullptr) return "";
  char name[64];
  // Only this prompt's name is a printf format; for example, hour 7 turns "AL_%doclock" into
  // "AL_7oclock".
  if (number == kChimePrompt)
    snprintf(name, sizeof name, kPrompt[number].name, hour);
  else
    snprintf(name, sizeof name, "%s", kPrompt[number].name);
  char path[160];
  // Shared prompts and language 0 use the plain file at the audio root, with no folder and no
  // suffix.
  if (kPrompt[number].shared || language == 0) {
    snprintf(path, sizeof path, "/system/share/Audio/%s.wav", name);
    return path;
  }
  // Languages without a table entry use English, like a missing file.
  const Language& lang = kLanguage[language >= 1 && language <= 15 ? language : kEnglish];
  // Example: prompt 1 in language 2 gives /system/share/Audio/JAP/AL_rec_J.wav.
  snprintf(path, sizeof path, "/system/share/Audio/%s%s%s.wav", lang.folder, name, lang.suffix);
  // The English path is used without checking whether that file exists.
  if (!exists(path)) snprintf(path, sizeof path, "/system/share/Audio/ENG/%s_E.wav", name);
  return path;
}

void v3_voice_out_new_test(int number, int hour) { Voice_Out_In_Language(number, hour, v3Cfg_Run_.Language); }

void Voice_Out_In_Language(int number, int hour, int language) {
  const std::string path = Voice_File_Path(number, hour, language);
  if (path.empty()) return;
  struct stat st;
  // This second stat only feeds the log. A missing file logs ret=-1 and size 0, and aplay is still
  // run.
  const int ret = ::stat(devroot::path(path).c_str(), &st) == 0 ? 0 : -1;
  const int size = ret == 0 ? static_cast<int>(st.st_size) : 0;
  // size/32 is integer division done before the double conversion, and the product is taken in 64
  // bits. Example: 1000 bytes logs 31.00 and 31250.
  Log_Line("[v3_voice] Start ret=%d aSize=%d cal_wave_time=%5.2fmsec cal_run_time=%dusec \r\n", ret, size,
           static_cast<double>(size / 32), static_cast<int>(static_cast<long long>(size) * 1000 / 32));
  runner::exec({"/usr/bin/aplay", path});
  Log_Line("[v3_voice] Stop \r");
}

void v3_voice_out(int number, int hour) { v3_voice_out_new_test(number, hour); }

void Init_Value_Voice() {
  std::lock_guard<std::mutex> g(VoiceOut_Lock);
  for (unsigned& v : VoiceOut_Buff) v = 0;
}

void Init_System_Voice() {}

void v3_Set_AudioMicInn_Volume(int level) {
  // Only the low byte selects the case, so 258 acts as 2, and -1 (low byte 255) takes the default.
  switch (level & 0xFF) {
    case 0:
      runner::system("amixer -q cset numid=18 0");
      runner::system("amixer -q cset numid=5 0");
      break;
    case 1:
      runner::system("amixer -q cset numid=18 1");
      runner::system("amixer -q cset numid=5 1");
      break;
    case 2:
      runner::system("amixer -q cset numid=18 1");
      runner::system("amixer -q cset numid=5 4");
      break;
    default:
      runner::system("amixer -q cset numid=18 1");
      runner::system("amixer -q cset numid=5 7");
      break;
  }
}
