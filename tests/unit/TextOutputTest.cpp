/*
 * Checks what the write calls add to a TextFile and how a failure silences them. Setting Open by
 * hand is enough for writes to collect in Pending, which the tests compare. Failures go into one
 * result shared by the calls, and while it is pending further writes add nothing. The fixture
 * therefore reads IoResult() before and after each test, so that a result left by one cannot upset
 * the next.
 */
#include <gtest/gtest.h>

#include <limits>

#include "screens/IoResult.h"
#include "os/ResultCodes.h"
#include "screens/TextOutput.h"

namespace {

using namespace Runtime;

// Writes to an open text file only collect text, so the Pending text shows
// exactly what a write produced without any file behind it.
class TextOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    IoResult();
    file.Open = true;
  }
  void TearDown() override { IoResult(); }

  TextFile file;
};

TEST_F(TextOutputTest, NumbersAreRightAlignedAndNeverCut) {
  struct NumberCase {
    std::int32_t Value;
    std::int16_t Width;
    std::string_view Written;
  };
  // The width is a minimum: 7 in width 3 gets two blanks, 12345 in width 3 stays whole, and a zero
  // or negative width adds nothing.
  const NumberCase cases[] = {
      {7, 3, "  7"},
      {12345, 3, "12345"},
      {12345, 5, "12345"},
      {-5, 4, "  -5"},
      {0, 0, "0"},
      {42, -10, "42"},
      {std::numeric_limits<std::int32_t>::min(), 0, "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), 11, " 2147483647"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " in width " << c.Width);
    // Writes append to Pending, so without this each case would still hold the text of the one
    // before.
    file.Pending.clear();
    WriteNumber(file, c.Value, c.Width);
    EXPECT_EQ(file.Pending, c.Written);
    // DecimalText must match the written text without its leading blanks: "  -5" leaves "-5".
    EXPECT_EQ(DecimalText(c.Value), std::string_view(c.Written).substr(c.Written.find_first_not_of(' ')));
  }
}

TEST_F(TextOutputTest, TextsAndCharactersGetBlanksInFront) {
  WriteText(file, "ab", 5);
  WriteText(file, "|");
  WriteText(file, "ab", 0);
  WriteText(file, "ab", -5);
  WriteText(file, "abcdef", 3);
  WriteText(file, "", 2);
  WriteText(file, "|");
  EXPECT_EQ(file.Pending, "   ab|abab" "abcdef" "  |");

  file.Pending.clear();
  WriteChar(file, 'x', 0);
  WriteChar(file, 'y', 1);
  WriteChar(file, 'z', 4);
  WriteChar(file, 'w', -1);
  // A byte above 0x7F fills one column like any other character, so width 2 puts a single blank in
  // front.
  WriteChar(file, '\x8f', 2);
  EXPECT_EQ(file.Pending, "xy   zw \x8f");
}

TEST_F(TextOutputTest, StatementItemsFollowOneAnother) {
  WriteText(file, "Plane number: ");
  WriteNumber(file, 512);
  WriteLineEnd(file);
  EXPECT_EQ(file.Pending, "Plane number: 512\r\n");
  EXPECT_FALSE(ResultPending());
}

TEST_F(TextOutputTest, NothingIsWrittenWhileAResultIsPending) {
  SetResult(Code::DiskWrite);
  WriteText(file, "a");
  WriteNumber(file, 1, 4);
  WriteChar(file, 'c');
  WriteLineEnd(file);
  EXPECT_EQ(file.Pending, "");

  // The first failure is the one reported: a closed file adds no 103.
  TextFile closed;
  WriteText(closed, "a");
  WriteText("to the console");
  WriteLineEnd();
  EXPECT_EQ(IoResult(), Code::DiskWrite);
}

TEST_F(TextOutputTest, AFileThatIsNotOpenFailsWith103) {
  TextFile closed;
  WriteText(closed, "a");
  EXPECT_EQ(IoResult(), Code::FileNotOpen);
  WriteLineEnd(closed);
  EXPECT_EQ(IoResult(), Code::FileNotOpen);
  EXPECT_EQ(closed.Pending, "");
}

}  // namespace
