#pragma once
// A text with a declared capacity of at most 255 single-byte characters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Text {

constexpr std::size_t LongestText = 255;

template <std::size_t Capacity>
struct CountedString {
  static_assert(Capacity >= 1 && Capacity <= LongestText);
  std::uint8_t Length = 0;
  std::array<char, Capacity> Chars{};

  std::string_view View() const { return {Chars.data(), Length}; }
};

using ShortText = CountedString<LongestText>;

// Assignment keeps the first min(length, capacity) characters; the bytes
// after them stay as they were.
template <std::size_t Capacity>
void Assign(CountedString<Capacity>& to, std::string_view from) {
  const std::size_t length = std::min(from.size(), Capacity);
  std::copy_n(from.data(), length, to.Chars.data());
  to.Length = static_cast<std::uint8_t>(length);
}

inline ShortText MakeText(std::string_view from) {
  ShortText text;
  Assign(text, from);
  return text;
}

// Appending stops at 255 characters.
ShortText Concat(std::string_view first, std::string_view second);

// The part from a 1-based start, at most count characters (signed 16-bit
// arguments: a start below 1 counts as 1, a negative count gives nothing).
ShortText Part(std::string_view text, std::int16_t start, std::int16_t count);

// 1-based position of the first occurrence of sought in text, 0 when sought
// is empty, longer than text, or absent.
std::uint8_t FindPart(std::string_view sought, std::string_view text);

}  // namespace Text
