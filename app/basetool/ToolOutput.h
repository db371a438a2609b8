#pragma once
// What the command writes: its report on standard output, one line per
// failure on standard error, and the exit statuses.
#include <cstdint>
#include <string>
#include <string_view>

#include "text/DecimalText.h"

namespace BaseTool {

constexpr std::string_view ToolName = "orvellan-base";

// The exit statuses.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;     // problems found, or a file that could not be used
constexpr int ExitUnreadable = 2;  // check: the base cannot be read
constexpr int ExitUsage = 2;       // a bad command line

// "orvellan-base: " and the message, as one line on standard error, with
// control bytes and invalid UTF-8 shown escaped (see VisibleText).
void ReportError(std::string_view message);
// "path: " and the system's text for the error number.
std::string SystemError(std::string_view path, int error);
using Text::CountOf;  // "1 record", "3 records"

// Buffered text to standard output, as it is: the exports' data.
void WriteOut(std::string_view text);
// Report lines to standard output (each ending in '\n'), escaped as messages are.
void WriteReport(std::string_view lines);
// Flushes standard output; false (with the failure reported) when it failed.
bool FinishOutput();

}  // namespace BaseTool
