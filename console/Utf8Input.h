#pragma once
// Typed UTF-8 into code page 866 bytes. Pure.
#include <cstddef>
#include <cstdint>
#include <span>

namespace Console {

enum class Utf8Status : std::uint8_t {
  Character,  // Code holds the code page byte
  NeedMore,   // an incomplete sequence
  Invalid,    // malformed, or a character the code page lacks: drop Used bytes
};

struct Utf8Decoded {
  Utf8Status Status = Utf8Status::NeedMore;
  std::uint8_t Code = 0;
  std::size_t Used = 0;
};

// Decodes the first UTF-8 character of bytes (not empty).
Utf8Decoded DecodeUtf8(std::span<const std::uint8_t> bytes);

}  // namespace Console
