// Command-line flags in the familiar single-dash style: -console, -port 9000,
// -port=9000, --open; -h or -help prints the usage summary.
#pragma once

#include <string>
#include <vector>

namespace emberly::app {

struct Flags {
  bool console = false;
  int port = 0;
  bool open = false;
};

struct FlagsOutcome {
  Flags flags;
  int exitCode = -1;   // -1: carry on; otherwise end with this status
  std::string output;  // what to print on standard error before ending
};

/// Parses the arguments after the program name.
FlagsOutcome ParseFlags(const std::vector<std::string>& args,
                        const std::string& program);

std::string Usage(const std::string& program);

}  // namespace emberly::app
