/*
 * Checks the mapping between code page bytes and the UTF-8 glyphs that show them. Bytes 32 to 126
 * and 128 to 255 must survive the way out and back; the glyph of a control code does not lead back
 * to its byte.
 */
#include "text/CodePage.h"

#include <gtest/gtest.h>

#include "text/Utf8Decode.h"

namespace {

// The code page byte the glyph's first character stands for, -1 for none.
int ByteOfGlyph(std::string_view glyph) {
  const Text::Utf8Decoded decoded = Text::DecodeUtf8(glyph);
  // Bytes left over after the first character give -1 too, so a round trip also proves the glyph
  // is exactly one character.
  if (decoded.Status != Text::Utf8Status::Character || decoded.Used != glyph.size()) return -1;
  return Text::CodePageByte(decoded.Character);
}

TEST(CodePage, ControlCodesHaveGraphicGlyphs) {
  EXPECT_EQ(Text::Glyph(0), " ");
  EXPECT_EQ(Text::Glyph(1), "☺");
  EXPECT_EQ(Text::Glyph(127), "⌂");
  // The jump from 31 to 127 skips the ASCII range, whose glyphs are one byte long; 0 is left out
  // because its glyph is a plain space.
  for (int code = 1; code <= 127; code = code == 31 ? 127 : code + 1) {
    SCOPED_TRACE(code);
    const std::string_view glyph = Text::Glyph(static_cast<std::uint8_t>(code));
    // Multi-byte, and not a C1 control (U+0080 to U+009F).
    ASSERT_GE(glyph.size(), 2u);
    EXPECT_FALSE(static_cast<unsigned char>(glyph[0]) == 0xC2 && static_cast<unsigned char>(glyph[1]) < 0xA0);
  }
}

TEST(CodePage, AsciiIsItself) {
  for (int code = 32; code <= 126; ++code) {
    EXPECT_EQ(Text::Glyph(static_cast<std::uint8_t>(code)), std::string(1, static_cast<char>(code)));
    EXPECT_EQ(Text::CodePageByte(static_cast<char32_t>(code)), code);
  }
}

TEST(CodePage, UpperHalfRoundTrips) {
  for (int code = 128; code <= 255; ++code) {
    SCOPED_TRACE(code);
    // Two bytes sharing a glyph would fail here, since it leads back to only one of them.
    EXPECT_EQ(ByteOfGlyph(Text::Glyph(static_cast<std::uint8_t>(code))), code);
  }
  EXPECT_EQ(Text::Glyph(0x80), "А");
  EXPECT_EQ(Text::Glyph(0xAF), "п");
  EXPECT_EQ(Text::Glyph(0xB0), "░");
  EXPECT_EQ(Text::Glyph(0xC9), "╔");
  EXPECT_EQ(Text::Glyph(0xDF), "▀");
  EXPECT_EQ(Text::Glyph(0xE0), "р");
  EXPECT_EQ(Text::Glyph(0xF0), "Ё");
  EXPECT_EQ(Text::Glyph(0xFC), "№");
  EXPECT_EQ(Text::Glyph(0xFF), "\u00A0");
}

TEST(CodePage, CharactersOutsideTheCodePage) {
  EXPECT_EQ(Text::CodePageByte(U'é'), -1);
  EXPECT_EQ(Text::CodePageByte(U'☺'), -1);  // the control glyphs are shown, not typed
  EXPECT_EQ(Text::CodePageByte(U'€'), -1);
}

}  // namespace
