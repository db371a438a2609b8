#pragma once
// The syntax of typed whole numbers: sign, decimal or "$" hexadecimal. Pure.
#include <cstdint>
#include <string_view>

namespace Text {

struct ParsedNumber {
  std::int32_t Value = 0;
  // 0 on success, else the 1-based position of the failing character
  // (length + 1 when the text ended too soon).
  std::uint16_t ErrorPosition = 0;
};

// Applies the number syntax to the whole of text; no blanks are skipped.
ParsedNumber ParseNumberWord(std::string_view text);

// Skips leading blanks, then the number syntax on the rest.
ParsedNumber ParseNumber(std::string_view text);

}  // namespace Text
