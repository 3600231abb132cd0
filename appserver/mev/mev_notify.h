// The controller's notifications to the phone-app server (queue and
// segment of key 0x3579FF): the receive thread and the handler.
#pragma once
#include "mevserver_client.h"

extern int MevserverMid;               // the notification segment
extern volatile int IsMevserverQuit;   // 1 ends the receive thread
extern int RearCamInsert;              // as the notifications report it
extern char g_currentRecordingFileName[64];
extern char g_currentRecordingFolder[16];

// Start-up step 6: opens the queue and the segment and prints their ids.
void mev_open_notifications();
// The receive thread body.
void* run(void* unused);
// Handles one notification; returns its `result` as received.
int processMevserverMsg(MEVSERVER_MSG_BUF* msg);
