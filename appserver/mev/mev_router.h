// The request router of the phone-app server: the table of action strings,
// the reply forms and the family of simple action handlers.
#pragma once
#include <string>

#include "httpkit.h"

// The reply texts.
extern const char kMevOkReply[];
extern const char kMevFailReply[];
std::string mev_code_reply(int code);

// True when a row of the table matches the target (path and query).
bool mev_router_match(const std::string& target);
// Runs the first matching row: waits for the start-up latch, then handles
// the request under the router mutex. Returns true when the row wrote a
// reply into req.out; false for the rows without one.
bool my_handle_request(httpkit::Request& req);

// The request line and header names, for log lines (never the values or
// the body).
std::string mev_request_text(const httpkit::Request& req);
// & < > ' " escaped for element text.
std::string mev_xml_escape(const std::string& text);
