// The display overlay layer: makes the GUI layer of the frame buffer
// transparent and puts it on top (channel 2, layer 3, z-order 11). Used by
// the Start, Common and LcdOff pages as open, clear 480x320, close.
#pragma once
#include <linux/fb.h>

#include <cstdint>

#include "display_dev.h"

int disp_layer_get_config(int fd, uint32_t screen, display::disp_layer_config* cfg);
int disp_layer_set_config(int fd, uint32_t screen, display::disp_layer_config* cfg);
// Re-applies a layer's configuration after its pixels changed: read, and
// only when that worked, write back unchanged.
int disp_update_layer(int fd, uint32_t screen, uint32_t channel, uint32_t layer_id);
// "/dev/disp" read-write; -1 with a message on standard error.
int disp_open();
// "/dev/fb0" read-write with the screen information records that are
// given; -1 when the open or a read fails.
int fb_open(fb_fix_screeninfo* fix, fb_var_screeninfo* var);

// -1 when /dev/disp cannot be opened, else 0.
int Disp_alpha_window_Init();
// Clears columns x0..x1-1 of rows y0..y1-1 to transparent and updates the
// layer; 0.
int Disp_alpha_window_Drawing(int x0, int y0, int x1, int y1);
int Disp_alpha_window_DeInit();
