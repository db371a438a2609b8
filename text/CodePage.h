#pragma once
// Code page 866, the console's 8-bit character set, against Unicode.
#include <cstdint>
#include <string_view>

namespace Text {

// UTF-8 text of the glyph shown for a byte. Control codes (1 to 31, 127) have
// graphic glyphs too, so a byte from a file never reaches a terminal as a control.
std::string_view Glyph(std::uint8_t code);

// The code page byte for a typed Unicode character: ASCII as itself, the upper
// half through the table; -1 for a character the code page lacks.
int CodePageByte(char32_t character);

}  // namespace Text
