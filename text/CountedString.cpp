/*
 * Joins, cuts and searches texts, leaving the limit of 255 characters to MakeText.
 */
#include "text/CountedString.h"

#include <string>

namespace Text {

ShortText Concat(std::string_view first, std::string_view second) {
  // Joined at full length first: 200 and 100 characters make 300, of which MakeText keeps the
  // first 255.
  std::string joined;
  joined.reserve(first.size() + second.size());
  joined.append(first).append(second);
  return MakeText(joined);
}

ShortText Part(std::string_view text, std::int16_t start, std::int16_t count) {
  // Start 3 becomes index 2; substr then shortens a count that runs past the end.
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (count < 0 || from >= text.size()) return ShortText{};
  return MakeText(text.substr(from, static_cast<std::size_t>(count)));
}

std::uint8_t FindPart(std::string_view sought, std::string_view text) {
  if (sought.empty() || sought.size() > text.size()) return 0;
  const std::size_t at = text.find(sought);
  if (at == std::string_view::npos) return 0;
  return static_cast<std::uint8_t>(at + 1);
}

}  // namespace Text
