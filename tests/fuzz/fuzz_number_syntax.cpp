// The number syntax on arbitrary text: positions in range, 0 on every error,
// blanks skipped only by ParseNumber, and every accepted value the one an
// independent 64-bit reading of the text gives, surviving its decimal text.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/DecimalText.h"
#include "text/NumberSyntax.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Fuzz::Require;
using Text::ParsedNumber;

// Positions are 16-bit; typed lines and number words are far shorter.
constexpr std::size_t LongestText = 4096;

struct Expected {
  bool Accepted = false;
  std::int32_t Value = 0;
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the whole text is a number, and its value: sign, then "$" and hex
// digits (at most 32 significant bits, read as two's complement) or decimal
// digits (the signed value within 32 bits). Read with from_chars, not digit
// by digit as the syntax itself does.
Expected Reference(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const bool hex = !text.empty() && text[0] == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return {};
  for (const char c : text) {
    if (!(hex ? IsHexDigit(c) : IsDecimalDigit(c))) return {};
  }
  const std::size_t zeros = std::min(text.find_first_not_of('0'), text.size());
  text.remove_prefix(zeros);
  if (text.size() > (hex ? 8u : 10u)) return {};
  std::uint64_t magnitude = 0;
  if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
  if (hex) {
    const auto bits = static_cast<std::uint32_t>(magnitude);
    return {true, static_cast<std::int32_t>(negative ? 0u - bits : bits)};
  }
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude)
                                      : static_cast<std::int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return {};
  return {true, static_cast<std::int32_t>(value)};
}

void CheckResult(ParsedNumber parsed, std::size_t length) {
  Require(parsed.ErrorPosition <= length + 1, "error position past length + 1");
  if (parsed.ErrorPosition != 0) Require(parsed.Value == 0, "a value with an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > LongestText) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ParsedNumber word = Text::ParseNumberWord(text);
  CheckResult(word, text.size());
  const ParsedNumber number = Text::ParseNumber(text);
  CheckResult(number, text.size());

  // ParseNumber is the word syntax after the leading blanks, its position
  // counted in the whole text.
  const std::size_t blanks = std::min(text.find_first_not_of(' '), text.size());
  const ParsedNumber rest = Text::ParseNumberWord(text.substr(blanks));
  Require(number.Value == rest.Value, "ParseNumber differs from the word after its blanks");
  Require(number.ErrorPosition == (rest.ErrorPosition == 0 ? 0 : rest.ErrorPosition + blanks),
          "ParseNumber's position is not the word's shifted by the blanks");
  if (blanks == 0) Require(number.ErrorPosition == word.ErrorPosition, "blanks skipped where none are");

  const Expected expected = Reference(text);
  Require((word.ErrorPosition == 0) == expected.Accepted, "accepted where the reference refuses, or not");
  if (expected.Accepted) Require(word.Value == expected.Value, "a value other than the reference's");

  if (word.ErrorPosition == 0) {
    const ParsedNumber again = Text::ParseNumberWord(Text::DecimalText(word.Value));
    Require(again.ErrorPosition == 0 && again.Value == word.Value,
            "the decimal text of a value does not read back as the value");
  }
  return 0;
}
