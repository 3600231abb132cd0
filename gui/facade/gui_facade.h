// The GUI services the controller calls, all in the GUI run time (v3gui)
// and declared by the headers below; each appends its call to the run
// time's call log, which tests read.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"
#include "gui_dispatch.h"
#include "gui_orders.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"
