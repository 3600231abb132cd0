// The request router of the phone-app server: the table of action paths,
// the guard in front of it and the family of simple action handlers.
#pragma once
#include <string>

#include "httpkit.h"
#include "mev_xml.h"

// True when a row of the table is the request's path (no query).
bool mev_router_match(const std::string& path);
// Runs the row of the request's path: refuses a request from a page of
// another site (403) or with a method the rows do not take (405), waits
// for the start-up latch, then handles the request under the router
// mutex. Returns true when it wrote a reply into req.out; false for the
// rows without one.
bool my_handle_request(httpkit::Request& req);

// Opens the router to requests once start-up has fetched the
// system-initial record; civetweb serves as soon as it listens.
void mev_open_latch();

// The request line and header names, for log lines (never the values or
// the body).
std::string mev_request_text(const httpkit::Request& req);
