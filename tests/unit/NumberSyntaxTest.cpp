/*
 * Runs one table of texts through both number parsers. Each returns a value together with an error
 * position, and a refused text has the value 0. The two differ only in leading blanks, which
 * ParseNumber skips and ParseNumberWord refuses at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "text/NumberSyntax.h"

namespace {

using Text::ParseNumber;
using Text::ParseNumberWord;

// Decimal text must stay within these bounds. Hexadecimal text may fill all 32 bits and is then
// taken as signed, so $FFFFFFFF gives -1 and $80000000 gives Min32.
constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

// Positions count from 1, and a text that ends too early fails one past its end, as "+" does at 2.
// 2684354560 fails at its tenth digit, because 268435456 is already 2^28. 2147483648 has only
// 214748364 before its last digit, so it is read to the end and fails at 11.
struct NumberCase {
  std::string_view Text;
  std::int32_t Value;
  std::uint16_t Position;  // 0: accepted
};

// Results of ParseNumber. ParseNumberWord must agree on every text that does
// not start with a blank, and fail at 1 on those that do.
constexpr NumberCase NumberCases[] = {
    {"", 0, 1},
    {"   ", 0, 4},
    {"7", 7, 0},
    {" 7", 7, 0},
    {"  -5", -5, 0},
    {"7 ", 0, 2},
    {"9 ", 0, 2},
    {" 9", 9, 0},
    {"12 ", 0, 3},
    {"\t5", 0, 1},  // only code 32 is skipped
    {"+42", 42, 0},
    {"-1", -1, 0},
    {"-0", 0, 0},
    {"+0", 0, 0},
    {"300", 300, 0},
    {"+", 0, 2},
    {"-", 0, 2},
    {"- 5", 0, 2},
    {"1x", 0, 2},
    {"12a", 0, 3},
    {"1.5", 0, 2},
    {"1,000", 0, 2},
    {"abc", 0, 1},
    {"\x8f", 0, 1},
    {"2147483647", Max32, 0},
    {"-2147483648", Min32, 0},
    {"2147483648", 0, 11},
    {"-2147483649", 0, 12},
    {"2147483648x", 0, 11},
    {"268435456", 268435456, 0},
    {"2684354560", 0, 10},  // 2^28 reached before the last digit
    {"99999999999", 0, 10},
    {"00000000000000000000000000000000", 0, 0},
    {"$FF", 255, 0},
    {"$ff", 255, 0},
    {"-$FF", -255, 0},
    {"-$10", -16, 0},
    {"$FFFFFFFF", -1, 0},
    {"$80000000", Min32, 0},
    {"-$80000000", Min32, 0},
    {"$7FFFFFFF", Max32, 0},
    {"$000000000FF", 255, 0},
    {"$100000000", 0, 10},
    {"$1G", 0, 3},
    {"$", 0, 2},
    {"-$", 0, 3},
    {"$G", 0, 2},
    {"$-1", 0, 2},
    {" $C", 12, 0},
};

TEST(NumberSyntax, ParseNumberAndWordFollowTheTable) {
  for (const NumberCase& c : NumberCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Text << '"');
    const Text::ParsedNumber parsed = ParseNumber(c.Text);
    EXPECT_EQ(parsed.Value, c.Value);
    EXPECT_EQ(parsed.ErrorPosition, c.Position);

    const Text::ParsedNumber word = ParseNumberWord(c.Text);
    // The empty text is tested first, since front() needs a character. It belongs to the other
    // branch, where both parsers fail at 1.
    if (!c.Text.empty() && c.Text.front() == ' ') {
      EXPECT_EQ(word.Value, 0);
      EXPECT_EQ(word.ErrorPosition, 1);
    } else {
      EXPECT_EQ(word.Value, c.Value);
      EXPECT_EQ(word.ErrorPosition, c.Position);
    }
  }
}

}  // namespace
