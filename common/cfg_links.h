// What the shared-memory packets and the debug order need of the
// configuration modules (run tables, running record, printer). They are
// referenced weakly, so this library builds and is tested without them; a
// program that links those modules gets the full behaviour.
#pragma once

// Moves the program's run tables from / to the blocks of pkt_cfg; false
// when the run-table module is not linked.
bool Cfg_Link_Tables_From_Shm();
bool Cfg_Link_Tables_To_Shm();
// The debug-level word of the run table Cfg_V07_VerSet_, or null.
int* Cfg_Link_Debug_Level_Word();
// The running configuration record v3Cfg_Run_ (500 bytes), or null.
const void* Cfg_Link_Running_Record();
// Printer section by number: 0 header and every section, 1..12 a table,
// 13 the sizes, 14 the header. False when the printer is not linked.
bool Cfg_Link_Print(unsigned char n, void* record);
