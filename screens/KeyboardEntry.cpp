/*
 * Serves text and number entries from one shared line buffer, asking the console for a line when
 * the buffer is used up. A taken field is followed by discarding the rest of its line, so the next
 * entry normally starts on fresh input. A pending result makes both entries return empty or 0
 * without reading.
 */
#include "screens/KeyboardEntry.h"

#include <optional>
#include <string>

#include "console/Console.h"
#include "screens/IoResult.h"
#include "screens/RunTimeStop.h"
#include "screens/StopCodes.h"
#include "text/NumberSyntax.h"

namespace Screens {

namespace {

constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;

// Blanks and every control character separate words.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

// Lives from start-up to the end: an entry may leave characters for the next.
InputLine TheLine;

void TakeTypedLine() {
  const std::optional<std::string> typed = Console::ReadLine();
  if (!typed) EndAsBreak();
  TakeLine(TheLine, *typed);
}

}  // namespace

bool UsedUp(const InputLine& line) { return line.Position >= line.Chars.size(); }

void TakeLine(InputLine& line, std::string_view typed) {
  line.Chars.assign(typed);
  line.Chars += CarriageReturn;
  line.Chars += LineFeed;
  line.Position = 0;
}

bool SkipToWord(InputLine& line) {
  while (!UsedUp(line) && IsSeparator(line.Chars[line.Position])) ++line.Position;
  return !UsedUp(line);
}

// With capacity 3, ABCDE gives ABC, and DE is dropped with the line end.
Text::ShortText TakeText(InputLine& line, std::uint8_t capacity) {
  const std::size_t start = line.Position;
  while (!UsedUp(line) && line.Chars[line.Position] != CarriageReturn &&
         line.Position - start < capacity) {
    ++line.Position;
  }
  const Text::ShortText field =
      Text::MakeText(std::string_view(line.Chars).substr(start, line.Position - start));
  DiscardRest(line);
  return field;
}

std::int32_t TakeNumber(InputLine& line) {
  const std::size_t start = line.Position;
  while (!UsedUp(line) && !IsSeparator(line.Chars[line.Position]) &&
         line.Position - start < LongestNumberWord) {
    ++line.Position;
  }
  const Text::ParsedNumber parsed =
      Text::ParseNumberWord(std::string_view(line.Chars).substr(start, line.Position - start));
  // Set before DiscardRest, which then does nothing: after a bad word the read position stays just
  // behind it.
  if (parsed.ErrorPosition != 0) SetResult(Screens::Code::InvalidNumber);
  DiscardRest(line);
  return parsed.Value;
}

// Stops after the first CR and its LF, so characters beyond a CR inside the typed text stay for
// the next entry.
void DiscardRest(InputLine& line) {
  if (ResultPending()) return;
  while (!UsedUp(line) && line.Chars[line.Position] != CarriageReturn) ++line.Position;
  if (UsedUp(line)) return;
  ++line.Position;
  if (!UsedUp(line) && line.Chars[line.Position] == LineFeed) ++line.Position;
}

Text::ShortText ReadLine(std::uint8_t capacity) {
  if (ResultPending()) return Text::ShortText{};
  // An empty typed line still holds CR LF, so it is not used up and yields an empty text.
  if (UsedUp(TheLine)) TakeTypedLine();
  return TakeText(TheLine, capacity);
}

std::int32_t ReadNumber() {
  // Blank lines are skipped and another is requested, unlike in ReadLine.
  if (ResultPending()) return 0;
  while (!SkipToWord(TheLine)) TakeTypedLine();
  return TakeNumber(TheLine);
}

}  // namespace Screens
