// A raw HTTP client for tests of servers on the loopback interface: the
// exact bytes go out, every byte that comes back until the server closes.
#pragma once
#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();
// Sends request to 127.0.0.1:port and reads until the server closes (or
// timeout_s passes without data); "" when nothing answers.
std::string http_exchange(int port, const std::string& request, int timeout_s = 10);

}  // namespace testsupport
