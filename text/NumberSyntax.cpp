/*
 * Turns typed text into a signed 32-bit value, or into the position where it stops being a number.
 * ParseNumber counts the leading blanks and hands the rest to ParseNumberWord. Digits are gathered
 * in an unsigned value and the sign is applied last, so the range is checked before the result
 * becomes signed.
 */
#include "text/NumberSyntax.h"

namespace Text {

namespace {

// A decimal value this large could overflow 32 bits with one more digit.
constexpr std::uint32_t DecimalDigitLimit = 1u << 28;
constexpr std::uint32_t HighNibble = 0xF0000000u;
constexpr std::uint32_t LargestMagnitude = 0x80000000u;

ParsedNumber FailAt(std::size_t index) {
  return {0, static_cast<std::uint16_t>(index + 1)};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ParsedNumber ParseNumberWord(std::string_view text) {
  const std::size_t end = text.size();
  std::size_t at = 0;
  bool negative = false;
  if (at < end && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == end) return FailAt(end);

  std::uint32_t value = 0;
  if (text[at] == '$') {
    ++at;
    if (at == end) return FailAt(end);
    for (; at < end && HexDigit(text[at]) >= 0; ++at) {
      // With the top four bits in use another shift would lose them. Leading zeros do not count
      // towards this, and "$FFFFFFFF" gives -1.
      if (value & HighNibble) return FailAt(at);
      value = (value << 4) | static_cast<std::uint32_t>(HexDigit(text[at]));
    }
    // The 32 bits are a two's-complement value; negating in unsigned
    // arithmetic wraps the way the sign demands.
    if (negative) value = 0u - value;
  } else {
    const std::size_t first = at;
    for (; at < end && IsDecimalDigit(text[at]); ++at) {
      // Below the limit the next step reaches at most 2684354559, which still fits in 32 unsigned
      // bits; the exact range is checked after the loop.
      if (value >= DecimalDigitLimit) return FailAt(at);
      value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    if (at == first) return FailAt(at);
    // The negative side reaches one further: "-2147483648" passes, while "2147483648" fails at
    // position 11, just past its last digit.
    if (value > (negative ? LargestMagnitude : LargestMagnitude - 1)) return FailAt(at);
    if (negative) value = 0u - value;
  }
  if (at < end) return FailAt(at);
  return {static_cast<std::int32_t>(value), 0};
}

ParsedNumber ParseNumber(std::string_view text) {
  std::size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  ParsedNumber parsed = ParseNumberWord(text.substr(blanks));
  // Positions count from the caller's text: for two blanks and "12x" the inner 3 becomes 5. Zero
  // must stay zero, since it means success.
  if (parsed.ErrorPosition != 0) {
    parsed.ErrorPosition = static_cast<std::uint16_t>(parsed.ErrorPosition + blanks);
  }
  return parsed;
}

}  // namespace Text
