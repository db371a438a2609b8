#pragma once
// Taking values from typed lines: a text field or a whole number, each from
// the input line and then discarding the rest of it.
#include <cstdint>
#include <string>
#include <string_view>

#include "text/CountedString.h"

namespace Screens {

// Longest number word collected from a line.
constexpr std::size_t LongestNumberWord = 32;

// The start of the next typed line, at most capacity characters.
Text::ShortText ReadLine(std::uint8_t capacity);

// A whole number from the first word typed; leaves 106 pending when the word
// is not a number, and returns 0.
std::int32_t ReadNumber();

// The line entries consume: the typed characters with CR LF after them, and
// the read position. ReadLine and ReadNumber keep one for the whole run and
// refill it from the console when an entry finds it used up.
struct InputLine {
  std::string Chars;
  std::size_t Position = 0;
};

bool UsedUp(const InputLine& line);
// Stores a typed line, CR LF appended, and reads it from its start.
void TakeLine(InputLine& line, std::string_view typed);
// Skips characters of code 32 or below; false when that used up the line.
bool SkipToWord(InputLine& line);
// The field of a text entry: up to the CR or capacity characters; then the
// rest of the line is discarded.
Text::ShortText TakeText(InputLine& line, std::uint8_t capacity);
// The number word at the read position, converted (106 pending and 0 when it
// is not a number); then the rest of the line is discarded.
std::int32_t TakeNumber(InputLine& line);
// Skips up to and including the next CR and the LF after it; nothing while a
// result is pending.
void DiscardRest(InputLine& line);

}  // namespace Screens
