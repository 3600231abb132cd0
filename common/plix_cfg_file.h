// The card-layout file read by the card formatter.
#pragma once

// Replaces /data/plix.cfg whole with the layout of the three record folders
// (driving, motion, event): each folder's size and percent. A format may
// read it long after it was written, so it is never left torn; 0 when
// written, -1 otherwise (the old file kept).
int Write_plix_cfg_file(const int sizes[3], const int percents[3]);

// Writes /data/plix.cfg from the card-layout sizes of the run tables and
// the card margin; nothing happens when the file cannot be written.
void Make_Data_plix_cfg_file();
