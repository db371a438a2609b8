#include "app/basetool/CodePageText.h"

#include <cstdint>
#include <cstdio>

#include "text/CodePage.h"
#include "text/Utf8Decode.h"

namespace BaseTool {

namespace {

constexpr std::string_view NullByteGlyph = "\u2400";
constexpr std::uint8_t Delete = 127;

bool IsControl(std::uint8_t byte) { return byte < 32 || byte == Delete; }

// The control codes' glyphs are not in the code page table's reverse
// direction (typing them gives nothing), so they are matched here: -1 when
// the character is none of them.
int ControlByteForGlyph(std::string_view utf8) {
  for (int code = 1; code < 32; ++code) {
    if (Text::Glyph(static_cast<std::uint8_t>(code)) == utf8) return code;
  }
  return Text::Glyph(Delete) == utf8 ? Delete : -1;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 0)
      text += NullByteGlyph;
    else if (IsControl(byte) || byte >= 128)
      text += Text::Glyph(byte);
    else
      text += c;
  }
  return text;
}

Conversion Utf8ToCodePage(std::string_view utf8) {
  Conversion result;
  std::size_t position = 0;
  while (position < utf8.size()) {
    const std::size_t start = position;
    // A sequence cut short by the end of the text is as malformed as any.
    const Text::Utf8Decoded decoded = Text::DecodeUtf8(utf8.substr(position));
    const char32_t c = decoded.Character;
    position += decoded.Status == Text::Utf8Status::Character ? decoded.Used : 1;
    int byte = -1;
    if (decoded.Status != Text::Utf8Status::Character) {
      result.Error = ConversionError::InvalidUtf8;
    } else if (c < 32 || c == Delete) {
      result.Error = ConversionError::ControlCharacter;
    } else if (c == NullByteCharacter) {
      byte = 0;
    } else if (c < 128) {
      byte = static_cast<int>(c);
    } else {
      byte = ControlByteForGlyph(utf8.substr(start, position - start));
      if (byte < 0) byte = Text::CodePageByte(c);
      if (byte < 0) result.Error = ConversionError::NotInCodePage;
    }
    if (result.Error != ConversionError::None) {
      result.Character = c;
      result.Bytes.clear();
      return result;
    }
    result.Bytes += static_cast<char>(byte);
  }
  return result;
}

std::string CharacterName(char32_t character) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
  return name;
}

}  // namespace BaseTool
