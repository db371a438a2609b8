#pragma once
// Reading the terminal's bytes into the key reader, with the clock the
// reader's waits are measured on.
#include <cstdint>

#include "console/KeyReader.h"

namespace Console {

// Milliseconds on a clock that never jumps.
std::int64_t NowMs();

// Waits up to timeoutMs (-1: no limit) for bytes on input or for a signal
// recorded on the self-pipe, and feeds what input has to the reader. A
// terminal that hangs up or fails ends the reader's input.
void WaitForInput(KeyReader& reader, int input, int timeoutMs);

}  // namespace Console
