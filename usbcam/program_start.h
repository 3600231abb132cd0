// Start of lensport: logger, configuration file, configuration line, the
// built-in formats, then the gadget engine.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "lensport_config.h"
#include "lensport_error.h"

namespace lensport {

// The engine: takes the configuration and returns only when its start-up
// fails.
using EngineEntry = std::function<Error(Config)>;

// Runs program start; returns the exit status (1: a fatal failure, its
// message on standard error).
int program_start(int argc, char** argv, const EngineEntry& engine);

// The two formats offered to the host whatever the file says.
std::vector<UvcFormat> builtin_formats();

// Device path of the configuration file: the first argument, else the
// first of /data and /system/etc that exists, else /etc.
std::string choose_config_path(int argc, char** argv);

// The whole file as UTF-8 text.
Result<std::string> read_config_file(const std::string& device_path);

}  // namespace lensport
