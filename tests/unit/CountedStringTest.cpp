/*
 * Checks strings that carry their own length: joining them, storing them in a fixed capacity,
 * taking a part and finding one. Positions count from 1, and what does not fit is cut off.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/CountedString.h"

namespace {

using Text::Concat;
using Text::CountedString;
using Text::FindPart;
using Text::Part;

TEST(CountedString, ConcatStopsAt255) {
  const std::string first(200, 'a');
  const std::string second(200, 'b');
  const Text::ShortText joined = Concat(first, second);
  EXPECT_EQ(joined.View(), first + std::string(55, 'b'));
  EXPECT_EQ(Concat("ab", "").View(), "ab");
}

TEST(CountedString, AssignKeepsTheCapacityAndLeavesTheRest) {
  CountedString<20> destination;
  // The joined text has 13 + 11 = 24 characters, so the last four, "Rome", are dropped.
  Assign(destination, Concat("Lisbon-Porto-", "Madrid-Rome").View());
  EXPECT_EQ(destination.Length, 20);
  EXPECT_EQ(destination.View(), "Lisbon-Porto-Madrid-");

  Assign(destination, "Oslo");
  EXPECT_EQ(destination.View(), "Oslo");
  // Looks at the storage past the new length of 4: the 16 characters after "Oslo" are still the
  // old text.
  EXPECT_EQ(std::string_view(destination.Chars.data(), 20), "Oslo" "on-Porto-Madrid-");
}

TEST(CountedString, PartFollowsStartAndCount) {
  struct PartCase {
    std::int16_t Start;
    std::int16_t Count;
    std::string_view Result;
  };
  // A start below 1 counts as 1 without shortening the count, so 0 and 2 give "He"; a count below
  // 1 or a start past the end gives nothing. The sum of 3 and 32767 no longer fits 16 bits.
  const PartCase cases[] = {
      {1, 2, "He"},      {0, 2, "He"},   {-300, 1, "H"},       {1, -1, ""},
      {2, 0, ""},        {5, 10, "o"},   {3, 32767, "llo"},    {6, 1, ""},
      {-32768, -1, ""},  {32767, 5, ""}, {1, 5, "Hello"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.Start << " count " << c.Count);
    EXPECT_EQ(Part("Hello", c.Start, c.Count).View(), c.Result);
  }
}

TEST(CountedString, FindPartGivesTheFirstPositionOrZero) {
  struct FindCase {
    std::string_view Sought;
    std::string_view Text;
    std::uint8_t Position;
  };
  const FindCase cases[] = {
      {":", "12", 0},    {":", "12:30", 3},   {":", "1:2:3", 2}, {"", "abc", 0},
      {"abcd", "abc", 0}, {"abc", "abc", 1}, {"ab", "xxab", 3},  {"a", "", 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Sought << "\" in \"" << c.Text << '"');
    EXPECT_EQ(FindPart(c.Sought, c.Text), c.Position);
  }
  // The last place of a 255-character text, and the highest position a uint8_t can hold.
  EXPECT_EQ(FindPart("x", std::string(254, 'a') + "x"), 255);
}

}  // namespace
