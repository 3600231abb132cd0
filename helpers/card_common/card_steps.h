// The card steps of the card helper programs: waiting for a card with the
// front LEDs blinking and the missing-card prompt, and making sure the card
// carries the card layout (mounting it, or formatting it first).
#pragma once

// The missing-card prompt comes when the pass counter passes 13; it starts
// at 9, so the first prompt is on the 5th pass and then every 14th.
constexpr int kCardPassFirst = 9;
constexpr int kCardPassPrompt = 13;
constexpr int kCardPassMs = 500;

// State of the passes without a card.
struct Card_Wait_State {
  int count = kCardPassFirst;
  int led_on = 0;
};

// One pass without a card: the front LEDs to the other state, the counter
// and the prompt. The caller sleeps.
void Card_No_Card_Pass(Card_Wait_State* st);
// Waits in 500 ms passes until a card is present; then both front LEDs on.
void Card_Wait_Insert_Loop();

// What the preparation leaves.
enum Card_Ready { kCardUnusable = 0, kCardReady = 1, kCardFormatted = 2 };

struct Card_Prepare_Options {
  const char* name;         // the function name the messages carry
  bool write_layout_file;   // "/data/plix.cfg" written before the format
  bool save_format_time;    // the format time stored after a format attempt
};
// Mounts a card with the layout and its folders; otherwise formats it by
// "/data/plix.cfg" and mounts it when the layout then appears.
int Card_First_Prepare(const Card_Prepare_Options& opt);

// The record in v3Cfg_Run_ published, in this order: the run tables, the
// files derived from them, "/data/plix.cfg", the card, the flash, pkt_cfg
// and "/tmp/runs/config.bin".
void Card_Publish_Config();

// "/data/plix.cfg" with the sizes of a one-channel card and no margin, for
// a format before any configuration is loaded.
void Make_Data_plix_cfg_file_boot();
