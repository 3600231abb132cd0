// The field dispatch of the system-message client and one wrapper per
// command. Every listed field id reaches exactly one wrapper; the table is
// sys_fields.def.
#pragma once
#include <cstdint>

// Calls the wrapper of field_id with buf and count unchanged. -1 at once
// for a null buf or a count of 0; "unknown filed id=%d\n" on standard
// output and -1 for an id that is not listed.
int ControlSystemData(unsigned int field_id, char* buf, int count);

// The command a listed field id sends, or -1 (for tests and tools).
int SysFieldCommand(unsigned int field_id);
// The number of listed field ids.
int SysFieldCount();

#define SYS_FIELD(id, cmd, name, form, log) int name(char* buf, int count);
#define SYS_COMMON(id, cmd)
#define SYS_OPTION(id, cmd, name, form)
#include "sys_fields.def"
#undef SYS_FIELD
#undef SYS_COMMON
#undef SYS_OPTION

// The sets without a wrapper of their own: cmd is the dispatch's constant.
int SetSysCommon(char* buf, int count, int cmd);
// Option wrappers: the command comes from the field id; -1 without
// sending for an id outside the wrapper's own table.
int SetVideoOption(unsigned int field_id, char* buf, int count);
int GetVideoOption(unsigned int field_id, char* buf, int count);
int SetAudioOption(unsigned int field_id, char* buf, int count);
int GetAudioOption(unsigned int field_id, char* buf, int count);
// Command 260 with *value in the request's length; 4 once answered.
int SysDoBootProc(int* value);
// Command 254, one way: the result of the send.
int SendSysQuitCmd();
