/*
 * Checks how typed lines are consumed, either word by word as numbers or whole as text. TakeLine
 * fills the shared InputLine, SkipToWord and TakeNumber or TakeText take from it, and UsedUp tells
 * whether the next entry has to ask for a new line. Failures travel apart from the values, as a
 * pending result that IoResult hands over and clears.
 */
#include <gtest/gtest.h>

#include <string>

#include "screens/IoResult.h"
#include "screens/KeyboardEntry.h"
#include "screens/StopCodes.h"

namespace {

using namespace Screens;

class KeyboardEntryTest : public testing::Test {
 protected:
  // Called for its side effect: a result left pending by an earlier test would hold back the calls
  // under test.
  void SetUp() override { IoResult(); }
  void TearDown() override { IoResult(); }

  InputLine line;
};

TEST_F(KeyboardEntryTest, ANumberTakesTheFirstWordAndDropsTheLine) {
  struct NumberCase {
    std::string Typed;
    std::int32_t Value;
    std::uint16_t Result;
  };
  // A word ends after 32 characters. So 31 zeros and "$1" are cut just behind the $, which is no
  // digit, and the number fails.
  const NumberCase cases[] = {
      {"  42  ", 42, 0},
      {"42 17", 42, 0},
      {"\t\x01+42", 42, 0},
      {"$ff", 255, 0},
      {"70000", 70000, 0},
      {std::string(32, '0') + "12", 0, 0},  // the 12 is past the word's limit
      {"12a", 0, Screens::Code::InvalidNumber},
      {"-", 0, Screens::Code::InvalidNumber},
      {"2147483648", 0, Screens::Code::InvalidNumber},
      {std::string(31, '0') + "$1", 0, Screens::Code::InvalidNumber},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Typed << '"');
    TakeLine(line, c.Typed);
    ASSERT_TRUE(SkipToWord(line));
    EXPECT_EQ(TakeNumber(line), c.Value);
    // Read once into a local, because reading clears the result and both checks below need it.
    const std::uint16_t result = IoResult();
    EXPECT_EQ(result, c.Result);
    // A failed number leaves the rest of the line in place.
    EXPECT_EQ(UsedUp(line), result == 0);
  }
}

TEST_F(KeyboardEntryTest, BlankLinesDoNotEndANumberEntry) {
  EXPECT_TRUE(UsedUp(line)) << "the first entry asks for a line";
  TakeLine(line, "");
  EXPECT_FALSE(SkipToWord(line));
  TakeLine(line, "    ");
  EXPECT_FALSE(SkipToWord(line));
  EXPECT_TRUE(UsedUp(line));
}

TEST_F(KeyboardEntryTest, ATextTakesTheLineUpToTheCapacity) {
  // 25 letters against a capacity of 20: the last five are dropped, not kept for the next entry.
  TakeLine(line, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(TakeText(line, 20).View(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_TRUE(UsedUp(line));

  TakeLine(line, "");
  EXPECT_EQ(TakeText(line, 255).View(), "");
  EXPECT_TRUE(UsedUp(line));

  const std::string longest(126, 'x');
  // Two blanks and 124 x make 126 characters. Text keeps its leading blanks, where a number entry
  // skips them.
  TakeLine(line, "  " + longest.substr(2));
  EXPECT_EQ(TakeText(line, 255).View(), "  " + longest.substr(2));
}

TEST_F(KeyboardEntryTest, DiscardingDoesNothingWhileAResultIsPending) {
  TakeLine(line, "1 2");
  SetResult(Screens::Code::InvalidNumber);
  DiscardRest(line);
  EXPECT_EQ(line.Position, 0u);
  // Both reads give their empty values and leave the pending code alone, so the last check still
  // finds it.
  EXPECT_EQ(ReadNumber(), 0);
  EXPECT_EQ(ReadLine(255).View(), "");
  EXPECT_EQ(IoResult(), Screens::Code::InvalidNumber);
}

}  // namespace
