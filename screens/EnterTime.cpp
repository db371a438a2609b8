/*
 * Reads a clock time typed at the cursor into the caller's ClockTime. Each attempt blanks the
 * field, takes a line, splits it at the colon and parses both parts. Unless both parse without
 * error, the loop starts again at the remembered cursor position.
 */
#include "screens/EnterTime.h"

#include "console/Console.h"
#include "storage/ClockTimeText.h"
#include "screens/KeyChoice.h"
#include "screens/KeyboardEntry.h"
#include "text/NumberSyntax.h"
#include "screens/RunTimeStop.h"
#include "screens/TextOutput.h"

namespace Screens {

namespace {

constexpr std::uint8_t FieldWidth = 10;  // columns wiped before each attempt
constexpr std::int16_t KeptLength = 5;   // characters of the line that count

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xff); }

}  // namespace

void EnterTime(Storage::ClockTime& time) {
  const std::uint8_t column = Console::CursorColumn();
  const std::uint8_t row = Console::CursorRow();
  for (;;) {
    Console::SetCursor(column, row);
    Screens::WriteText(RepeatChar(' ', FieldWidth).View());
    Screens::CheckIo();
    Console::SetCursor(column, row);
    const Text::ShortText line = Screens::ReadLine(Text::LongestText);
    Screens::CheckIo();

    // Five characters count, so 12:345 is read as 12:34 and 123:45 as 123:4.
    const Text::ShortText kept = Text::Part(line.View(), 1, KeptLength);
    // In 7:30 the colon is at position 2, so minutes start at 3; with 0, the whole text becomes
    // the minutes.
    const std::int16_t colon = Text::FindPart(":", kept.View());
    const Text::ShortText hoursText = Text::Part(kept.View(), 1, static_cast<std::int16_t>(colon - 1));
    const Text::ShortText minutesText =
        colon == 0 ? kept : Text::Part(kept.View(), static_cast<std::int16_t>(colon + 1), Text::LongestText);
    const Text::ParsedNumber hours = Text::ParseNumber(hoursText.View());
    const Text::ParsedNumber minutes = Text::ParseNumber(minutesText.View());
    // Stored before the error check, so a refused attempt also overwrites the caller's time; 300
    // becomes 44.
    time.Hours = LowByte(hours.Value);
    time.Minutes = LowByte(minutes.Value);
    Storage::NormalizeTime(time);
    if (hours.ErrorPosition == 0 && minutes.ErrorPosition == 0) return;
  }
}

}  // namespace Screens
