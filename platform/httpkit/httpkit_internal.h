// Shared by the kit's request path and its card serving: the card prefix
// and the answers the kit writes itself, each of which ends the connection.
#pragma once
#include <cstddef>
#include <string>

struct mg_connection;

namespace httpkit {

constexpr const char kCardPrefix[] = "/sdcard/";
constexpr size_t kCardPrefixLen = sizeof kCardPrefix - 1;

// A status with an empty body ("Allow" with a 405, "Content-Range" with a
// 416 when the text is given).
void answer_status(mg_connection* conn, int status, const char* extra_name = nullptr,
                   const std::string& extra_value = "");
// The kit's 404, byte for byte.
void answer_not_found(mg_connection* conn);

}  // namespace httpkit
