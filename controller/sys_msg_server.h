// The controller's side of the system-message channel with the phone-app
// server (queue and area of key 0x36F9): the receiving thread, the command
// handler, the registration on the server's notification channel, and the
// two ways a changed configuration is applied outside the settings pages.
#pragma once
#include "config_change.h"
#include "sys_msg.h"

extern int startQId;  // queue of key 0x36F9
extern int startMId;  // its 0x1B000-byte area
extern int gSysMsgId;
// Result of comparing the last record saved by the phone app; the message
// thread's alone.
extern _CONFIG_CHECK_REBOOT Load_config_check;

// Opens the queue and the area; returns the area's id.
int Init_SharedMemory_v3start();
void SetSysMsgId(int id);
int GetSysMsgId();
// The receiving thread: runs until Stop_Threads_Request is set.
void* MsgTask(void* arg);
// One receive-handle-answer round (blocking receive); 0 when a request was
// taken, -1 when the receive failed. Keeps MsgTask's failure count.
int MsgTask_Serve_One(int* fail_count);
// Handles one request in place: 1 handled, -1 refused. May set src to 0
// (no answer). Every request but the registration is handled under
// Tick_Words_Lock.
int HandlerSysMsg(SYS_MSG_BUF* msg);
int Sys_RegMevserverMsg();
int Mevserver_Control(int cmd, void* buf, int len, int ack);
// The caller holds Tick_Words_Lock.
void Change_Config_from_Server(_CONFIG_DATA* record, _CONFIG_CHECK_REBOOT* check);
// Once a tick with what the GUI asked for (the tick's own words).
void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT* check);
