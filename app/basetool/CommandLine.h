#pragma once
// The command line: one command and its arguments.
#include <cstdint>
#include <string>

#include "app/basetool/Commands.h"

namespace BaseTool {

enum class Command { Init, Check, Repair, Export, Import, Bookings, Copy, Grant };

struct Arguments {
  Command Which = Command::Check;
  Format As = Format::Csv;
  std::string Base;   // the base file
  std::string Input;  // import: the file read
  std::string Log;    // bookings: the passenger log
  std::string Source;       // copy
  std::string Destination;  // copy
  std::string Role;         // grant: the database role made a clerk
  std::int64_t WaitSeconds = 0;  // --wait: 0 waits until the break
};

// -1 when a command is to run; otherwise the exit status, after --help or
// --version (0) or a usage error (2, reported).
int ParseArguments(int argc, char** argv, Arguments& arguments);

}  // namespace BaseTool
