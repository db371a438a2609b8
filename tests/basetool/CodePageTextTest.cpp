/*
 * Checks the conversion between the desk's one-byte code page and UTF-8 in both directions. Each
 * of the 256 byte values has a glyph of its own, so the way to UTF-8 and back loses nothing. The
 * way back can fail, and a table of refused inputs fixes which error and which character it then
 * reports.
 */
#include <gtest/gtest.h>

#include "app/basetool/CodePageText.h"

namespace BaseTool {
namespace {

TEST(CodePageText, EveryByteComesBackFromItsUtf8) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = CodePageToUtf8(all);
  const Conversion back = Utf8ToCodePage(utf8);
  ASSERT_EQ(back.Error, ConversionError::None);
  EXPECT_EQ(back.Bytes, all);
}

TEST(CodePageText, ShowsTheDesksGlyphs) {
  EXPECT_EQ(CodePageToUtf8("Lisbon"), "Lisbon");
  EXPECT_EQ(CodePageToUtf8("\x8C\xAE\xE1\xAA\xA2\xA0"), "Москва");
  EXPECT_EQ(CodePageToUtf8("\x01\x7F"), "☺⌂");  // controls as their graphic glyphs
  // The length is passed because a view made from the bare literal would stop at the zero byte and
  // be empty.
  EXPECT_EQ(CodePageToUtf8(std::string_view("\0", 1)), "\u2400");
}

struct Refused {
  std::string_view Name;
  std::string_view Utf8;
  ConversionError Error;
  char32_t Character;
};

// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.Name; }

class CodePageRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(CodePageRefusal, NamesTheCharacter) {
  const Conversion conversion = Utf8ToCodePage(GetParam().Utf8);
  EXPECT_EQ(conversion.Error, GetParam().Error);
  // Malformed UTF-8 yields no character to compare, so the 0 in those cases is not checked.
  if (GetParam().Error != ConversionError::InvalidUtf8) {
    EXPECT_EQ(conversion.Character, GetParam().Character);
  }
  // A refusal hands back no partial text: for "Paris\t" the five good letters are dropped too.
  EXPECT_TRUE(conversion.Bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRefusal,
    ::testing::Values(Refused{"Tab", "Paris\t", ConversionError::ControlCharacter, U'\t'},
                      Refused{"Delete", "a\x7F", ConversionError::ControlCharacter, 0x7F},
                      Refused{"Euro", "€uro", ConversionError::NotInCodePage, U'€'},
                      Refused{"AUmlaut", "Ä", ConversionError::NotInCodePage, U'Ä'},
                      Refused{"Emoji", "😀", ConversionError::NotInCodePage, U'😀'},
                      Refused{"CutShort", "\xC3", ConversionError::InvalidUtf8, 0},          // cut short
                      Refused{"Overlong", "\xC0\xAF", ConversionError::InvalidUtf8, 0},      // overlong
                      Refused{"Surrogate", "\xED\xA0\x80", ConversionError::InvalidUtf8, 0},  // surrogate
                      Refused{"ByteFF", "\xFF", ConversionError::InvalidUtf8, 0}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace BaseTool
