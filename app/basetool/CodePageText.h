#pragma once
// Code page 866 bytes of the files against the UTF-8 of exports and imports.
// Every byte has a character of its own, so a byte string converted to UTF-8
// and back is the same bytes. Pure.
#include <string>
#include <string_view>

namespace BaseTool {

// The desk shows byte 0 as a blank; exports give it a character of its own
// (SYMBOL FOR NULL), or it would come back as a blank.
constexpr char32_t NullByteCharacter = U'\u2400';

std::string CodePageToUtf8(std::string_view bytes);

enum class ConversionError {
  None,
  InvalidUtf8,
  ControlCharacter,  // a raw control character: files carry them as glyphs
  NotInCodePage,
};

struct Conversion {
  ConversionError Error = ConversionError::None;
  char32_t Character = 0;  // the character at fault
  std::string Bytes;       // the code page bytes, when Error is None
};

Conversion Utf8ToCodePage(std::string_view utf8);

// "U+0009" for a character, for messages.
std::string CharacterName(char32_t character);

}  // namespace BaseTool
