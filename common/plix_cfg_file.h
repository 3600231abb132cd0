// The card-layout file read by the card formatter.
#pragma once

// Writes /data/plix.cfg from the card-layout sizes of the run tables and
// the card margin; nothing happens when the file does not open.
void Make_Data_plix_cfg_file();
