// The one-character order vocabulary of the order cells: the value of a
// name is the code of its character ('0' is 48), so a cell can be written
// and logged as a printable character. 119, 120 and 130..132 have no name.
#pragma once

// 48 is the character '0', so a cell holding this value logs as "0".
constexpr unsigned char CMD_NUM_NONE = 48;
constexpr unsigned char CMD_NUM_EXIT = 49;
// 50 is '2'; the names count up one character code at a time from here.
constexpr unsigned char CMD_NUM_START = 50;
constexpr unsigned char CMD_NUM_ACC_ONN = 51;
constexpr unsigned char CMD_NUM_ACC_OFF = 52;
constexpr unsigned char CMD_NUM_PWR_ONN = 53;
constexpr unsigned char CMD_NUM_PWR_OFF = 54;
// 55 is '7'; after '9' at 57, the codes continue with ':' at 58.
constexpr unsigned char CMD_NUM_GSS_EVT = 55;
constexpr unsigned char CMD_NUM_BUT_EVT = 56;
constexpr unsigned char CMD_NUM_EVT_EVT = 57;
constexpr unsigned char CMD_NUM_MOT_EVT = 58;
constexpr unsigned char CMD_NUM_EVT_FIN = 59;
constexpr unsigned char CMD_NUM_MIC_ONN = 60;
constexpr unsigned char CMD_NUM_MIC_OFF = 61;
constexpr unsigned char CMD_NUM_ADAS_LW = 62;
constexpr unsigned char CMD_NUM_ADAS_RW = 63;
constexpr unsigned char CMD_NUM_ADAS_FC = 64;
// 65 is 'A'; the uppercase letters run from here to 90 at MINUS.
constexpr unsigned char CMD_NUM_ADAS_FS = 65;
constexpr unsigned char CMD_NUM_ADAS_CAL = 66;
constexpr unsigned char CMD_NUM_ADAS_OFF = 67;
constexpr unsigned char CMD_NUM_REBOOT = 68;
constexpr unsigned char CMD_NUM_WRAP_CAM = 69;
// 70 is 'F'.
constexpr unsigned char CMD_NUM_PREVIEW = 70;
constexpr unsigned char CMD_NUM_START_RTSP = 71;
constexpr unsigned char CMD_NUM_STOP_RTSP = 72;
constexpr unsigned char CMD_NUM_START_WEB = 73;
constexpr unsigned char CMD_NUM_STOP_WEB = 74;
constexpr unsigned char CMD_NUM_START_VOD = 75;
constexpr unsigned char CMD_NUM_STOP_VOD = 76;
constexpr unsigned char CMD_NUM_START_LIVE = 77;
constexpr unsigned char CMD_NUM_STOP_LIVE = 78;
constexpr unsigned char CMD_NUM_START_STREAM = 79;
constexpr unsigned char CMD_NUM_STOP_STREAM = 80;
constexpr unsigned char CMD_NUM_START_REC = 81;
constexpr unsigned char CMD_NUM_STOP_REC = 82;
constexpr unsigned char CMD_NUM_START_CONFIG = 83;
constexpr unsigned char CMD_NUM_STOP_CONFIG = 84;
constexpr unsigned char CMD_NUM_REC_ERR1 = 85;
constexpr unsigned char CMD_NUM_REC_ERR2 = 86;
constexpr unsigned char CMD_NUM_PIP_PS = 87;
constexpr unsigned char CMD_NUM_PIP_OFF = 88;
constexpr unsigned char CMD_NUM_PLUS = 89;
constexpr unsigned char CMD_NUM_MINUS = 90;
// 91 is '[', so the next few orders log as punctuation, not letters.
constexpr unsigned char CMD_NUM_LEFT = 91;
constexpr unsigned char CMD_NUM_RIGHT = 92;
constexpr unsigned char CMD_NUM_PLAY = 93;
constexpr unsigned char CMD_NUM_PAUSE = 94;
constexpr unsigned char CMD_NUM_RESUME = 95;
constexpr unsigned char CMD_NUM_PLAY_S = 96;
constexpr unsigned char CMD_NUM_PLAY_T = 97;
constexpr unsigned char CMD_NUM_PLAY_E = 98;
constexpr unsigned char CMD_NUM_PLAY_e = 99;
// 100 is 'd'; the lowercase letters run from 97 at PLAY_T to 122.
constexpr unsigned char CMD_NUM_LIST_D1 = 100;
constexpr unsigned char CMD_NUM_LIST_DA = 101;
constexpr unsigned char CMD_NUM_LIST_U1 = 102;
constexpr unsigned char CMD_NUM_LIST_UA = 103;
constexpr unsigned char CMD_NUM_DATA_INFO = 104;
constexpr unsigned char CMD_NUM_ENABLE_ADAS = 105;
constexpr unsigned char CMD_NUM_DISABLE_ADAS = 106;
constexpr unsigned char CMD_NUM_RESTART_PREV = 107;
constexpr unsigned char CMD_NUM_CHANGE_FPS = 108;
constexpr unsigned char CMD_NUM_REC_DATA = 109;
constexpr unsigned char CMD_NUM_REC_ERR3 = 110;
constexpr unsigned char CMD_NUM_REC_ERR4 = 111;
constexpr unsigned char CMD_NUM_GPS_UDRS = 112;
constexpr unsigned char CMD_NUM_GPS_OFFON = 113;
constexpr unsigned char CMD_NUM_REAR_CAM_OK = 114;
constexpr unsigned char CMD_NUM_OVER_TEMP_ONN = 115;
constexpr unsigned char CMD_NUM_OVER_TEMP_OFF = 116;
constexpr unsigned char CMD_NUM_HIGH_TEMP_ONN = 117;
constexpr unsigned char CMD_NUM_HIGH_TEMP_OFF = 118;
// 121 is 'y'; 119 and 120 are skipped before it.
constexpr unsigned char CMD_NUM_REC_M_TIMEOUT = 121;
constexpr unsigned char CMD_NUM_REC_REBOOT_2 = 122;
constexpr unsigned char CMD_NUM_REC_REBOOT_T = 123;
constexpr unsigned char CMD_NUM_REC_START_HT = 124;
constexpr unsigned char CMD_NUM_REC_STOP__HT = 125;
constexpr unsigned char CMD_NUM_REC_START_OT = 126;
// 127 is the ASCII delete control code, not a printable character.
constexpr unsigned char CMD_NUM_REC_STOP__OT = 127;
// 128 and above lie outside 7-bit ASCII, so these orders have no printable character of their own.
constexpr unsigned char CMD_NUM_REC_RESTART = 128;
constexpr unsigned char CMD_NUM_DEBUG_LEVEL = 129;
// Greater than every named order; the printer's comment lists it with 126 and 127 in the "%d"
// form.
constexpr unsigned char CMD_NUM_MAX = 133;

// Writes the printed form of an order into out and returns its length:
// "%c = NAME " for 48..125, "%d = NAME " for 126, 127 and 133. Other values
// write nothing, leave out as it was and return 0.
int Printf_CMD_NUM_name(char order, char* out);
