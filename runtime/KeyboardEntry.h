#pragma once
// Taking values from typed lines: a text field or a whole number, each from
// the input line and then discarding the rest of it.
#include <cstdint>

#include "runtime/CountedString.h"

namespace Runtime {

// Longest number word collected from a line.
constexpr std::size_t LongestNumberWord = 32;

// The start of the next typed line, at most capacity characters.
Text ReadLine(std::uint8_t capacity);

// A whole number from the first word typed; leaves 106 pending when the word
// is not a number, and returns 0.
std::int32_t ReadNumber();

}  // namespace Runtime
