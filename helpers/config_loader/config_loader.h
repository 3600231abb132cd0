// config_loader: decides the model, loads the configuration record (from
// the card, or by the controller's source choice) and publishes it: run
// tables, derived files, "/data/plix.cfg", the card, the flash, pkt_cfg and
// "/tmp/runs/config.bin".
#pragma once

// The whole program after the device guard; its exit status.
int Config_Loader_Main(int argc, char** argv);
