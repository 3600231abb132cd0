/*
 * Program entry that passes its arguments unchanged to volume_watcher_main.
 */
#include "card_monitor.h"

int main(int argc, char** argv) { return volume_watcher_main(argc, argv); }
