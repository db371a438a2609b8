/*
 * Decodes one UTF-8 character per call, taking the length from the lead byte and six bits from
 * each byte after it. The caller must keep position below the size of the text. Each call moves at
 * least one byte, so a loop over bad input still ends.
 */
#include "app/basetool/Utf8Decode.h"

#include <cstdint>

namespace BaseTool {

namespace {

bool Continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

char32_t NextCharacter(std::string_view text, std::size_t& position) {
  const auto lead = static_cast<std::uint8_t>(text[position]);
  std::size_t length = 0;
  char32_t character = 0;
  char32_t smallest = 0;  // below it the sequence is overlong
  if (lead < 0x80) {
    ++position;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    character = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    character = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    character = lead & 0x07;
    smallest = 0x10000;
  } else {
    ++position;
    return InvalidCharacter;
  }
  if (text.size() - position < length) {
    ++position;
    return InvalidCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[position + i]);
    if (!Continuation(byte)) {
      ++position;
      return InvalidCharacter;
    }
    character = (character << 6) | (byte & 0x3F);
  }
  // E2 82 AC gives 2, then 0x82, then 0x20AC, which passes; C0 80 gives 0, below 0x80, and is
  // refused as overlong.
  if (character < smallest || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF)) {
    ++position;
    return InvalidCharacter;
  }
  position += length;
  return character;
}

}  // namespace BaseTool
