/*
 * Writes integers as decimal text, alone or followed by a noun.
 */
#include "text/DecimalText.h"

#include <charconv>

namespace Text {

std::string DecimalText(std::int32_t value) {
  // The longest result, "-2147483648", takes 11 characters; to_chars adds no terminating zero.
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string CountOf(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

}  // namespace Text
