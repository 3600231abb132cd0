// The GUI services the controller calls. The real bodies live in the GUI
// run time (v3gui) and are declared by the headers below; the functions left
// here are still recording stand-ins: each appends its name and arguments to
// the run time's call log and changes nothing else.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"
#include "gui_dispatch.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"

// Stand-in: records the call and returns the page of pg.
int Check_Order_from_shmem(_PageInfo_d1* pg);
// Check_Touch_Order_for__Page_ID and Gui_Timer_100ms_Function (gui_touch.h)
// are defined here as recording stand-ins too.
