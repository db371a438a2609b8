// What check says of records past 2^32: their places and the first record a
// repeated number was seen at do not wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/basetool/BaseCheck.h"

namespace {

TEST(BaseCheck, ARepeatPastRecord2To32NamesTheFirstRecordUnwrapped) {
  constexpr std::uint64_t Far = (std::uint64_t{1} << 32) + 2;
  static BaseTool::NumberTable table;
  std::string lines;
  EXPECT_EQ(BaseTool::RepeatedNumber(table, 9, Far, "a", lines), 0u);
  EXPECT_EQ(BaseTool::RepeatedNumber(table, 8, 2, "b", lines), 0u);
  EXPECT_EQ(BaseTool::RepeatedNumber(table, 9, Far + 1, "c", lines), 1u);
  EXPECT_EQ(lines, "c: number 9 repeats " + BaseTool::RecordPlace(Far) +
                       ", the only one the desk finds\n");
  EXPECT_EQ(BaseTool::RecordPlace(Far), "record 4294967299 (byte 150323855430)");
}

}  // namespace
