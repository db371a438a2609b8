/*
 * Checks the text form of a clock time and its return to normal range with tables of cases, some
 * of them hours or minutes no clock shows.
 */
#include <gtest/gtest.h>

#include "storage/ClockTimeText.h"

namespace {

using Storage::ClockTime;

TEST(FormatTime, TwoDigitsAtLeastEachPart) {
  struct Case {
    std::uint8_t Hours, Minutes;
    const char* Text;
  };
  const Case cases[] = {{7, 5, "07:05"}, {9, 0, "09:00"},     {10, 10, "10:10"},
                        {0, 0, "00:00"}, {176, 5, "176:05"}, {255, 255, "255:255"}};
  for (const Case& c : cases)
    EXPECT_EQ(Storage::FormatTime(ClockTime{c.Minutes, c.Hours}).View(), c.Text) << c.Text;
}

TEST(NormalizeTime, EachStepAtMostOnce) {
  struct Case {
    std::uint8_t Hours, Minutes, WantHours, WantMinutes;
  };
  // Minutes of 60 or more lose 60 once and add an hour, then hours of 24 or more lose 24 once:
  // 35:105 becomes 36:45, then 12:45.
  const Case cases[] = {
      {255, 60, 0, 0},   // hours wrap to 0, then below 24
      {25, 59, 1, 59},   {26, 10, 2, 10},  {23, 60, 0, 0},  {100, 39, 76, 39},
      {1, 130, 2, 70},   // minutes stay out of range
      {60, 0, 36, 0},    // hours stay out of range
      {35, 105, 12, 45}, // arrival-sized sums come out normal
  };
  for (const Case& c : cases) {
    ClockTime time{c.Minutes, c.Hours};
    Storage::NormalizeTime(time);
    // Without the int casts a uint8_t would print as a character.
    EXPECT_EQ(time.Hours, c.WantHours) << int(c.Hours) << ":" << int(c.Minutes);
    EXPECT_EQ(time.Minutes, c.WantMinutes) << int(c.Hours) << ":" << int(c.Minutes);
  }
}

}  // namespace
