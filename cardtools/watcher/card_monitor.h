// The card monitor's policy: what volume_watcher does on block-device
// events and on what the probe finds.
#pragma once
#include <string>

struct CardState {
  bool plix_mode = true;  // false in FAT32 mode
  bool mounted = false;
  std::string device;  // device mounted (or found mounted) last
  std::string mount_point = "/mnt/extsd";
};

// "PLIX" or "FAT32".
const char* mode_word(const CardState& state);

// DiskEventCallback: passes additions and changes of the card's first
// partition and every removal on to the probe. Always 0.
int on_disk_event(void* state, unsigned code, const char* devnode, void* unused);

// VolumeCallback: accepts, formats, mounts or unmounts the card.
int on_volume(void* state, int kind, const char* device, const char* type);

// The program: mode from argv[1], start-up probe, then the event loop.
int volume_watcher_main(int argc, char** argv);
