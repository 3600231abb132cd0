// Starting the host's FAT tools on image files: an argument vector, no
// shell, standard output and error collected together.
#pragma once
#include <string>
#include <vector>

namespace plixverify {

// Runs argv[0] (looked up in PATH) with MTOOLS_SKIP_CHECK=1 set. Returns
// its exit code, or -1 when it could not be started or was killed; *output
// receives what it printed.
int run_tool(const std::vector<std::string>& argv, std::string* output);

}  // namespace plixverify
