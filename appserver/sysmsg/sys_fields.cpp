/*
 * Maps field ids to controller commands through sys_sysfields.def, included three times with
 * different macro expansions. The first builds kFields, the id-sorted table that ControlSystemData
 * searches. The second builds kOptions for the option wrappers. The third defines one plain
 * wrapper function for each SYS_FIELD line, which runs Sys_Exchange in its form between log lines.
 * ControlSystemData finds the entry by binary search and dispatches on its shape: a plain wrapper,
 * a SlotSet exchange with the entry's cmd, or an option wrapper that looks its (wrapper, id) pair
 * up in kOptions.
 */
#include "sys_fields.h"

#include <cstdio>

#include "sys_drv.h"

namespace {

constexpr int kCmdQuit = 254;
constexpr int kCmdBootProc = 260;
constexpr int kBootProcResult = 4;

// Log lines around an exchange, as each wrapper prints them.
enum class SysLog : uint8_t {
  None,
  Frame,         // "Start \n" before, "End\n" after
  FrameNoBlank,  // "Start\n" before, "End\n" after
  FrameBang,     // "Start !!\n" before, "End\n" after
  FrameOpen,     // Frame, and the caller's bytes as text after the first line
  First,         // "Start \n" only
  FirstNoBlank,  // "Start\n" only
  Len,           // "[name] len[count]\n"
};

// FrameOpen prints only count bytes of the caller's buffer, since the buffer need not be
// zero-terminated.
void first_line(SysLog log, const char* name, const char* buf, int count) {
  switch (log) {
    case SysLog::Frame:
    case SysLog::First:
      printf("==== SYS_INF ==== %s] Start \n", name);
      break;
    case SysLog::FrameOpen:
      printf("==== SYS_INF ==== %s] Start \n", name);
      // The bytes are the caller's, not a terminated text: never read past count.
      printf("VideoPlayOpen [%.*s] \n", count > 0 ? count : 0, buf);
      break;
    case SysLog::FrameNoBlank:
    case SysLog::FirstNoBlank:
      printf("==== SYS_INF ==== %s] Start\n", name);
      break;
    case SysLog::FrameBang:
      printf("==== SYS_INF ==== %s] Start !!\n", name);
      break;
    case SysLog::Len:
      printf("[%s] len[%d]\n", name, count);
      break;
    case SysLog::None:
      break;
  }
}

bool has_last_line(SysLog log) {
  return log == SysLog::Frame || log == SysLog::FrameNoBlank || log == SysLog::FrameBang ||
         log == SysLog::FrameOpen;
}

// The End line is printed whatever the exchange returned.
int logged_exchange(SysLog log, const char* name, SysForm form, int cmd, char* buf, int count) {
  first_line(log, name, buf, count);
  int r = Sys_Exchange(form, cmd, buf, count);
  if (has_last_line(log)) printf("==== SYS_INF ==== %s] End\n", name);
  return r;
}

enum class FieldShape : uint8_t { Plain, Common, Option };
using PlainWrapper = int (*)(char*, int);
using OptionWrapper = int (*)(unsigned int, char*, int);

struct FieldEntry {
  uint32_t id;
  int32_t cmd;
  FieldShape shape;
  PlainWrapper plain;
  OptionWrapper option;
};

// Each line of the def file gives one entry in file order, so the order check below checks the
// file itself.
constexpr FieldEntry kFields[] = {
#define SYS_FIELD(id, cmd, name, form, log) {id, cmd, FieldShape::Plain, &name, nullptr},
#define SYS_COMMON(id, cmd) {id, cmd, FieldShape::Common, nullptr, nullptr},
#define SYS_OPTION(id, cmd, name, form) {id, cmd, FieldShape::Option, nullptr, &name},
#include "sys_fields.def"
#undef SYS_FIELD
#undef SYS_COMMON
#undef SYS_OPTION
};
constexpr int kFieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);

constexpr bool ascending() {
  for (int i = 1; i < kFieldCount; ++i)
    if (kFields[i - 1].id >= kFields[i].id) return false;
  return true;
}
static_assert(ascending(), "sys_fields.def must list the field ids in ascending order");

// Binary search of the sorted ids: at most ten comparisons for 759 ids.
const FieldEntry* find_field(unsigned int id) {
  int lo = 0;
  int hi = kFieldCount - 1;
  while (lo <= hi) {
    // Computing the midpoint this way cannot overflow; an empty table gives hi = -1 and returns
    // null at once.
    int mid = lo + (hi - lo) / 2;
    if (kFields[mid].id == id) return &kFields[mid];
    if (kFields[mid].id < id) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

enum class OptionOf : uint8_t { SetVideoOption, GetVideoOption, SetAudioOption, GetAudioOption };

struct OptionEntry {
  uint32_t id;
  int32_t cmd;
  SysForm form;
  OptionOf wrapper;
};

// The field and common macros expand to nothing here, so only option lines give entries.
constexpr OptionEntry kOptions[] = {
#define SYS_FIELD(id, cmd, name, form, log)
#define SYS_COMMON(id, cmd)
#define SYS_OPTION(id, cmd, name, form) {id, cmd, SysForm::form, OptionOf::name},
#include "sys_fields.def"
#undef SYS_FIELD
#undef SYS_COMMON
#undef SYS_OPTION
};

int option_call(OptionOf wrapper, const char* name, unsigned int id, char* buf, int count) {
  printf("==== SYS_INF ==== %s] Start \n", name);
  // An entry must match both the wrapper and the id; with no match the Start line is printed, but
  // no End line, and the result is -1.
  for (const OptionEntry& o : kOptions) {
    if (o.wrapper != wrapper || o.id != id) continue;
    int r = Sys_Exchange(o.form, o.cmd, buf, count);
    printf("==== SYS_INF ==== %s] End\n", name);
    return r;
  }
  return -1;
}

}  // namespace

// Each SYS_FIELD line becomes a function of that name, logging in its style under its own name
// with #name.
#define SYS_FIELD(id, cmd, name, form, log) \
  int name(char* buf, int count) { return logged_exchange(SysLog::log, #name, SysForm::form, cmd, buf, count); }
#define SYS_COMMON(id, cmd)
#define SYS_OPTION(id, cmd, name, form)
#include "sys_fields.def"
#undef SYS_FIELD
#undef SYS_COMMON
#undef SYS_OPTION

// SlotSet returns the reply's length.
int SetSysCommon(char* buf, int count, int cmd) { return Sys_Exchange(SysForm::SlotSet, cmd, buf, count); }

int SetVideoOption(unsigned int id, char* buf, int count) {
  return option_call(OptionOf::SetVideoOption, __func__, id, buf, count);
}
int GetVideoOption(unsigned int id, char* buf, int count) {
  return option_call(OptionOf::GetVideoOption, __func__, id, buf, count);
}
int SetAudioOption(unsigned int id, char* buf, int count) {
  return option_call(OptionOf::SetAudioOption, __func__, id, buf, count);
}
int GetAudioOption(unsigned int id, char* buf, int count) {
  return option_call(OptionOf::GetAudioOption, __func__, id, buf, count);
}

int SysDoBootProc(int* value) {
  if (value == nullptr) return -1;
  // Returns kBootProcResult when a reply came, not anything taken from the reply.
  return Sys_ExchangeValue(kCmdBootProc, *value) < 0 ? -1 : kBootProcResult;
}

int SendSysQuitCmd() { return Sys_SendOneWay(kCmdQuit); }

int ControlSystemData(unsigned int field_id, char* buf, int count) {
  // A zero count is refused here before the lookup; a negative count passes and is refused by the
  // form check in Sys_Exchange.
  if (buf == nullptr || count == 0) return -1;
  const FieldEntry* f = find_field(field_id);
  if (f == nullptr) {
    printf("unknown filed id=%d\n", static_cast<int>(field_id));
    return -1;
  }
  switch (f->shape) {
    case FieldShape::Plain: return f->plain(buf, count);
    case FieldShape::Common: return SetSysCommon(buf, count, f->cmd);
    // Option wrappers receive the field id, which they use as half of their kOptions key.
    case FieldShape::Option: return f->option(field_id, buf, count);
  }
  return -1;
}

int SysFieldCommand(unsigned int field_id) {
  const FieldEntry* f = find_field(field_id);
  // -1 for an unknown id, with no log line, unlike ControlSystemData.
  return f == nullptr ? -1 : f->cmd;
}

int SysFieldCount() { return kFieldCount; }
