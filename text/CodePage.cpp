#include "text/CodePage.h"

#include <array>

namespace Text {

namespace {

// The Unicode character shown for each byte. 0 is a blank; the control codes
// have the PC's graphic glyphs, so no byte ever reaches the terminal as a
// control.
constexpr char32_t Characters[256] = {
    // 0x00 to 0x1F
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20 to 0x7F: ASCII, and 0x7F the house
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80 to 0xAF: Cyrillic capitals, then small letters а to п
    U'А', U'Б', U'В', U'Г', U'Д', U'Е', U'Ж', U'З', U'И', U'Й', U'К', U'Л', U'М', U'Н', U'О', U'П',
    U'Р', U'С', U'Т', U'У', U'Ф', U'Х', U'Ц', U'Ч', U'Ш', U'Щ', U'Ъ', U'Ы', U'Ь', U'Э', U'Ю', U'Я',
    U'а', U'б', U'в', U'г', U'д', U'е', U'ж', U'з', U'и', U'й', U'к', U'л', U'м', U'н', U'о', U'п',
    // 0xB0 to 0xDF: shades, box drawing and blocks
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0 to 0xFF: small letters р to я, then the extra letters and signs
    U'р', U'с', U'т', U'у', U'ф', U'х', U'ц', U'ч', U'ш', U'щ', U'ъ', U'ы', U'ь', U'э', U'ю', U'я',
    U'Ё', U'ё', U'Є', U'є', U'Ї', U'ї', U'Ў', U'ў', U'°', U'∙', U'·', U'√', U'№', U'¤', U'■', U'\u00A0',
};

struct Utf8Glyph {
  char Bytes[4] = {};
  std::uint8_t Size = 0;
};

// All the glyphs here lie in the Basic Multilingual Plane: at most 3 bytes.
constexpr Utf8Glyph Encode(char32_t c) {
  Utf8Glyph g;
  if (c < 0x80) {
    g.Bytes[0] = static_cast<char>(c);
    g.Size = 1;
  } else if (c < 0x800) {
    g.Bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.Bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.Size = 2;
  } else {
    g.Bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.Bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.Bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.Size = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> EncodeAll() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = Encode(Characters[i]);
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> Glyphs = EncodeAll();

}  // namespace

std::string_view Glyph(std::uint8_t code) {
  const Utf8Glyph& g = Glyphs[code];
  return {g.Bytes, g.Size};
}

int CodePageByte(char32_t character) {
  if (character < 0x80) return static_cast<int>(character);
  for (int code = 0x80; code <= 0xFF; ++code) {
    if (Characters[code] == character) return code;
  }
  return -1;
}

}  // namespace Text
