#pragma once
// The check after every operation, the numbered stop and the plain end.
#include <cstdint>
#include <string>

#include "screens/SourcePlace.h"

namespace Runtime {

struct StopLocation {
  std::uint16_t Module = 0;
  std::uint16_t Place = 0;
};

// Module: a number per source file; place: the line of the check.
StopLocation LocationOf(SourcePlace where);

// "Runtime error NNN at MMMM:PPPP." and CR LF.
std::string StopMessage(std::uint16_t code, StopLocation where);

// Ends a statement: sends console output, then stops on a pending result.
void CheckIo(SourcePlace where = Here());

[[noreturn]] void RunTimeStop(std::uint16_t code, StopLocation where);
[[noreturn]] void EndProgram(std::uint16_t exitCode);

}  // namespace Runtime
