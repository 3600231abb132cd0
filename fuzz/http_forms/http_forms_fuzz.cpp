// Requests of the phone app through the server's router: the target (path
// and query) and the body of every form, the configuration save's
// key=value pairs into a cached record included. No controller answers:
// every command to it fails at once. Input: the target (2-byte length
// first), then the body (a POST when there is one).
#include <cstdint>
#include <cstring>

#include "config_record.h"
#include "controller_globals.h"
#include "fuzz_parts.h"
#include "fuzz_areas.h"
#include "fuzz_tree.h"
#include "httpkit.h"
#include "mev_router.h"
#include "mev_server.h"

namespace {

_CONFIG_DATA factory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::use_model3(&factory);
  mev_alloc_records();
  mev_open_latch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  auto p = fuzztree::parts(data, size, 2);
  if (!p[0]) return 0;
  // A cached record, so that a save reaches the pairs.
  memcpy(p_sys_config, &factory, sizeof factory);
  g_config_valid = true;
  p_sys_init->model_id = 61;
  httpkit::Request req;
  req.body = p[1].value_or("");
  req.method = req.body.empty() ? "GET" : "POST";
  req.target = *p[0];
  req.request_line = req.method + " " + req.target + " HTTP/1.1";
  req.sender = [](httpkit::Request&) {};
  // The kit hands the router the requests whose path (without the query)
  // is one of its rows.
  if (mev_router_match(req.target.substr(0, req.target.find('?')))) my_handle_request(req);
  (void)mev_request_text(req);
  (void)mev_xml_escape(req.body);
  return 0;
}
