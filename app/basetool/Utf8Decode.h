#pragma once
// Reading Unicode characters out of UTF-8 text. Pure.
#include <cstddef>
#include <string_view>

namespace BaseTool {

constexpr char32_t InvalidCharacter = 0xFFFFFFFF;

// The character that starts at position, which then moves past it. A
// malformed sequence (overlong, a surrogate, past U+10FFFF, cut short) gives
// InvalidCharacter and moves one byte.
char32_t NextCharacter(std::string_view text, std::size_t& position);

}  // namespace BaseTool
