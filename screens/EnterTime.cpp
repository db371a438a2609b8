/*
 * Reads a clock time typed as hours:minutes at the place where the cursor stands. Each attempt
 * returns to the remembered column and row, blanks the field, takes one line, splits it at the
 * colon and converts both parts.
 */
#include "screens/EnterTime.h"

#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/KeyChoice.h"
#include "screens/KeyboardEntry.h"
#include "text/NumberSyntax.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Dialog {

namespace {

constexpr std::uint8_t FieldWidth = 10;  // columns wiped before each attempt
constexpr std::int16_t KeptLength = 5;   // characters of the line that count

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xff); }

}  // namespace

void EnterTime(Base::ClockTime& time) {
  const std::uint8_t column = Console::CursorColumn();
  const std::uint8_t row = Console::CursorRow();
  for (;;) {
    Console::SetCursor(column, row);
    Runtime::WriteText(RepeatChar(' ', FieldWidth).View());
    Runtime::CheckIo();
    Console::SetCursor(column, row);
    const Runtime::Text line = Runtime::ReadLine(Runtime::LongestText);
    Runtime::CheckIo();

    // Characters past the fifth are dropped without an error: 10:457 counts as 10:45.
    const Runtime::Text kept = Runtime::Part(line.View(), 1, KeptLength);
    const std::int16_t colon = Runtime::FindPart(":", kept.View());
    // Positions count from 1: in 10:45 the colon is at 3, so the hours take 2 characters and the
    // minutes start at 4.
    const Runtime::Text hoursText = Runtime::Part(kept.View(), 1, static_cast<std::int16_t>(colon - 1));
    const Runtime::Text minutesText =
        colon == 0 ? kept : Runtime::Part(kept.View(), static_cast<std::int16_t>(colon + 1), Runtime::LongestText);
    const Runtime::ParsedNumber hours = Runtime::ParseNumber(hoursText.View());
    const Runtime::ParsedNumber minutes = Runtime::ParseNumber(minutesText.View());
    // The caller's time is overwritten even by an attempt that will be repeated.
    time.Hours = LowByte(hours.Value);
    time.Minutes = LowByte(minutes.Value);
    Base::NormalizeTime(time);
    if (hours.ErrorPosition == 0 && minutes.ErrorPosition == 0) return;
  }
}

}  // namespace Dialog
