/*
 * Feeds short byte strings to DecodeUtf8 and checks the status and the number of bytes used. The
 * first test covers malformed and cut-off input, the second well-formed characters of one to four
 * bytes, where the decoded value is checked too. Both walk a table of independent cases and decode
 * only the character at the start of each string.
 */
#include "text/Utf8Decode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using Text::Utf8Status;

TEST(Utf8Decode, MalformedBytesAreDroppedUpToTheByteThatBreaksThem) {
  struct Case {
    std::string_view Bytes;
    Utf8Status Status;
    // How many bytes the caller should drop. For e2 95 followed by A it is 2, because A breaks the
    // sequence at index 2; NeedMore uses 0, so the bytes can be kept until more arrive.
    std::size_t Used;
  };
  // Literals such as "\xd0" "A" are split because a hex escape swallows every hex digit after it,
  // and A is one.
  const Case cases[] = {
      {"\x80", Utf8Status::Invalid, 1},              // a stray continuation byte
      {"\xc0\xaf", Utf8Status::Invalid, 1},          // a lead that is always overlong
      {"\xff", Utf8Status::Invalid, 1},
      {"\xf5\x80\x80\x80", Utf8Status::Invalid, 1},  // a lead past U+10FFFF
      {"\xd0" "A", Utf8Status::Invalid, 1},          // the A starts the next character
      {"\xe2\x95" "A", Utf8Status::Invalid, 2},
      {"\xe0\x80\x80", Utf8Status::Invalid, 1},      // overlong
      {"\xed\xa0\x80", Utf8Status::Invalid, 1},      // a surrogate
      {"\xf4\x90\x80\x80", Utf8Status::Invalid, 1},  // past U+10FFFF
      {"\xf0\x9f\x98", Utf8Status::NeedMore, 0},
      {"\xe2", Utf8Status::NeedMore, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    const Text::Utf8Decoded decoded = Text::DecodeUtf8(c.Bytes);
    EXPECT_EQ(decoded.Status, c.Status);
    EXPECT_EQ(decoded.Used, c.Used);
  }
}

TEST(Utf8Decode, WellFormedCharactersOfEveryLength) {
  struct Case {
    std::string_view Bytes;
    char32_t Character;
  };
  const Case cases[] = {
      {"a\xd0\x90", U'a'}, {"\xc2\xa0", U'\u00A0'}, {"\xd0\x90", U'\u0410'},
      {"\xef\xbf\xbf", U'\uFFFF'}, {"\xf0\x9f\x98\x80", U'\U0001F600'}, {"\xf4\x8f\xbf\xbf", U'\U0010FFFF'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    const Text::Utf8Decoded decoded = Text::DecodeUtf8(c.Bytes);
    EXPECT_EQ(decoded.Status, Utf8Status::Character);
    EXPECT_EQ(static_cast<std::uint32_t>(decoded.Character), static_cast<std::uint32_t>(c.Character));
    // Only the first case has bytes after its character: a, d0, 90 must use 1 byte of 3, which
    // shows that decoding stops after one character.
    EXPECT_EQ(decoded.Used, c.Character == U'a' ? 1u : c.Bytes.size());
  }
}

}  // namespace
