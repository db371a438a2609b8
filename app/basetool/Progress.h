#pragma once
// A progress line on standard error for long runs, only when standard error
// is a terminal: rows done, the rate and the time left, redrawn in place a
// few times a second and erased at the end. Nothing at all otherwise, so
// logs and pipes get only the messages.
#include <cstdint>
#include <string_view>

namespace BaseTool {

struct Progress {
  bool Shown = false;         // standard error is a terminal
  std::uint64_t Total = 0;    // units of work in all; 0 when not known
  std::string_view Noun;      // what the rows are: "records", "bookings", "rows"
  std::int64_t Start = 0;     // steady clock, nanoseconds
  std::int64_t LastDraw = 0;
  std::uint32_t Countdown = 0;  // steps until the clock is read again
};

// total: the units of work (rows, or bytes when rows are not known ahead).
void StartProgress(Progress& progress, std::uint64_t total, std::string_view noun);
// done: units of work done; rows: rows done, shown.
void StepProgress(Progress& progress, std::uint64_t done, std::uint64_t rows);
// Erases the line, before the command writes its own.
void EndProgress(Progress& progress);

// Erases a progress line before a message goes to standard error, or a line
// to standard output when that is a terminal too; it is drawn again later.
void ClearProgressLine(bool forStandardOutput);

}  // namespace BaseTool
