#pragma once
// The check after every operation, the numbered stop and the plain end.
#include <cstdint>
#include <string>

#include "screens/SourcePlace.h"
#include "storage/Status.h"

namespace Screens {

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

// The one stop for what storage reports: nothing when it is done; a wait
// that the break, SIGTERM or a hang-up ended ends as the break does (255,
// "^C"); anything else is the numbered stop with the place of this check,
// and the status's detail on standard error once the terminal is back.
void StopOnFailure(const Storage::Status& status, SourcePlace where = Here());

// detail, when not empty, goes to standard error after the message.
[[noreturn]] void RunTimeStop(std::uint16_t code, StopLocation where, std::string detail = {});
[[noreturn]] void EndProgram(std::uint16_t exitCode);
// The one end for a break, Ctrl+C or a signal, and for the end of terminal
// input, wherever the console hands one back: "^C", the terminal restored,
// status 255.
[[noreturn]] void EndAsBreak();

}  // namespace Screens
