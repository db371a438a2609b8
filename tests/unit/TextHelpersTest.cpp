/*
 * Checks the text helpers at their edges: text longer than its width is cut, a width or count of 0
 * gives nothing, and a number comes out without padding.
 */
#include <gtest/gtest.h>

#include <string>

#include "screens/KeyChoice.h"
#include "screens/TextHelpers.h"

namespace {

TEST(PadRight, PadsShortCutsLong) {
  EXPECT_EQ(Screens::PadRight("Paris", 12).View(), "Paris       ");
  EXPECT_EQ(Screens::PadRight("Rio de Janeiro ABCDEF", 12).View(), "Rio de Janei");
  EXPECT_EQ(Screens::PadRight("Oslo", 4).View(), "Oslo");
  EXPECT_EQ(Screens::PadRight("anything", 0).View(), "");
}

TEST(NumberText, DecimalWithoutPadding) {
  EXPECT_EQ(Screens::NumberText(0).View(), "0");
  EXPECT_EQ(Screens::NumberText(65535).View(), "65535");
  // Spelled as a subtraction because 2147483648 by itself does not fit an int.
  EXPECT_EQ(Screens::NumberText(-2147483647 - 1).View(), "-2147483648");
}

TEST(RepeatChar, CountsFromZeroTo255) {
  EXPECT_EQ(Screens::RepeatChar('x', 0).Length, 0);
  EXPECT_EQ(Screens::RepeatChar(' ', 255).View(), std::string(255, ' '));
}

}  // namespace
