/*
 * Sends text, numbers and line ends to the console through ToConsole, which pads them first.
 */
#include "screens/TextOutput.h"

#include "console/Console.h"
#include "screens/IoResult.h"

namespace Screens {

namespace {

constexpr std::string_view LineEnd = "\r\n";

// The item right-aligned in the width: blanks in front, never cut.
std::string Padded(std::string_view item, std::int16_t width) {
  std::string out;
  // The sign is tested first, since a negative width would convert to a huge size: "42" in 5 gets
  // 3 blanks, in -5 none.
  if (width > 0 && static_cast<std::size_t>(width) > item.size()) {
    out.assign(static_cast<std::size_t>(width) - item.size(), ' ');
  }
  out.append(item);
  return out;
}

void ToConsole(std::string_view item, std::int16_t width) {
  // A pending failure silences the rest of a statement, so one CheckIo at its end is enough.
  if (ResultPending()) return;
  Console::Write(Padded(item, width));
}

}  // namespace

void WriteText(std::string_view text, std::int16_t width) { ToConsole(text, width); }

void WriteNumber(std::int32_t value, std::int16_t width) { ToConsole(Text::DecimalText(value), width); }

void WriteLineEnd() { ToConsole(LineEnd, 0); }

}  // namespace Screens
