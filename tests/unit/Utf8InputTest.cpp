/*
 * Checks a decoder that also gives each character its code page byte in Code. The tests pass plain
 * strings through Decode() and compare Status, Used and, for accepted characters, Code. A
 * well-formed character that is not accepted counts as Invalid here, but all its bytes are used.
 */
#include "console/Utf8Input.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using Console::Utf8Status;

// The decoder takes unsigned bytes; the cast only changes how the string's chars are viewed, and
// the view must outlive the call.
Console::Utf8Decoded Decode(std::string_view bytes) {
  return Console::DecodeUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(Utf8Input, MalformedBytesAreDroppedUpToTheByteThatBreaksThem) {
  struct Case {
    std::string_view Bytes;
    Utf8Status Status;
    std::size_t Used;
  };
  // F0 9F 98 uses nothing, so a caller can keep the bytes until the fourth arrives. With 80 added
  // the character is complete but has no code page byte, and all 4 are dropped.
  const Case cases[] = {
      {"\x80", Utf8Status::Invalid, 1},              // a stray continuation byte
      {"\xc0\xaf", Utf8Status::Invalid, 1},          // a lead that is always overlong
      {"\xff", Utf8Status::Invalid, 1},
      {"\xd0" "A", Utf8Status::Invalid, 1},          // the A starts the next character
      {"\xe2\x95" "A", Utf8Status::Invalid, 2},
      {"\xe0\x80\x80", Utf8Status::Invalid, 1},      // overlong
      {"\xed\xa0\x80", Utf8Status::Invalid, 1},      // a surrogate
      {"\xf4\x90\x80\x80", Utf8Status::Invalid, 1},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", Utf8Status::Invalid, 4},  // well formed, but not in the code page
      {"\xc2\x85", Utf8Status::Invalid, 2},          // a C1 control
      {"\xf0\x9f\x98", Utf8Status::NeedMore, 0},
      {"\xe2", Utf8Status::NeedMore, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    const Console::Utf8Decoded decoded = Decode(c.Bytes);
    EXPECT_EQ(decoded.Status, c.Status);
    EXPECT_EQ(decoded.Used, c.Used);
  }
}

TEST(Utf8Input, CharactersOfTheCodePage) {
  const Console::Utf8Decoded ascii = Decode("a\xd0\x90");
  EXPECT_EQ(ascii.Status, Utf8Status::Character);
  EXPECT_EQ(ascii.Code, 'a');
  EXPECT_EQ(ascii.Used, 1u);
  const Console::Utf8Decoded nbsp = Decode("\xc2\xa0");
  EXPECT_EQ(nbsp.Status, Utf8Status::Character);
  // C2 A0 is U+00A0, the last entry of the code page table.
  EXPECT_EQ(nbsp.Code, 0xFF);
  EXPECT_EQ(nbsp.Used, 2u);
}

}  // namespace
