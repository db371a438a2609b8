#pragma once
// Reading Unicode characters out of UTF-8: one strict decoder for typed keys
// and for imported text alike. Pure, and free of the console, so that
// programs without a terminal use it too.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Text {

enum class Utf8Status : std::uint8_t {
  Character,  // Character holds the value; Used bytes form it
  NeedMore,   // the bytes end inside a sequence that may still be completed
  Invalid,    // malformed: Used bytes are dropped, the next may start a character
};

struct Utf8Decoded {
  Utf8Status Status = Utf8Status::NeedMore;
  char32_t Character = 0;
  std::size_t Used = 0;
};

// Decodes the first character of bytes (not empty). Overlong forms,
// surrogates and values past U+10FFFF are malformed; a malformed sequence
// drops only the bytes before the one that breaks it.
Utf8Decoded DecodeUtf8(std::span<const std::uint8_t> bytes);
Utf8Decoded DecodeUtf8(std::string_view text);

}  // namespace Text
