// Configuration over HTTP: the configuration reply, the save of posted
// key=value pairs into the cached record, the pair parsers and the debug
// dump of the cache.
#pragma once
#include <string>

#include "config_record.h"
#include "httpkit.h"

int GetConfigFields(char* text, char** fields, int n);
int GetConfigKeys(char* text, char** keys, int n);
int GetConfigInt(const char* value, int def);
void GetConfigString(char* dst, const char* value, const char* def);
void GetConfigString8(char* dst, const char* value, const char* def);
// A whole decimal number of 32 bits with an optional sign; false for
// anything else (empty, "12abc", beyond 32 bits).
bool mev_parse_int(const char* value, int* out);
// Applies one pair to the cache; false when the value is refused (a plate
// the replies cannot carry, a number that is not one). Unknown keys are
// ignored.
bool setConfigValue(const char* key, const char* value);

// Fetch (command 1003) into the cache; with_reply_errors selects the error
// line of "/get_config.xml" rather than that of "/get_config".
bool mev_fetch_config(bool for_reply);
void get_config();
// Sends the cache with command 1004; false when the exchange failed.
bool set_config();
// "/get_config.xml" and "/save_config.xml".
void mev_config_reply(httpkit::Request& req);
void mev_save_config(httpkit::Request& req);
// The additional-keys line for a model id and the flags, "" for none.
std::string mev_additional_fields(int model_id, int formatfree, int relativegsensor, int voice_guidance, int language);

void mev_config_print(const _CONFIG_DATA* record);
void dbg_config(const _CONFIG_DATA* record);
