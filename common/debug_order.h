// The debug order: an 8-byte packet {1, 2, 3, type, value LE32} in the
// order_ area with which the console tool changes the debug level of the
// running programs or injects an order into any cell; and the printout of
// the published configuration it can ask for.
#pragma once

// Sender (type 1 own level, 2 packet to the controller, 5..10 direct cell
// write, 11 configuration printout). buf8 bytes 4..7 hold the value word.
// Returns value.
int Write_Debug_Cmd_to_Shm_addr_order_(unsigned char type, unsigned char value, unsigned char* buf8);

// Receiver, polled by the controller: acts on a signed packet, clears it
// and returns its value byte; 0 when there is no packet.
int Get_Debug_Level_from_shmem_order_();

// Recorders' side: on 129 takes the new level from the command word in
// s_to_r. Returns order.
int Check_Rec_Debug_Level_Change__by_Cmd4(int order);

// Prints the configuration published in pkt_cfg: 0 header and every
// section, 1..12 one table, 13 the sizes, 14 the header, else nothing.
void Config_Print_Order_Body_num(unsigned char n);
