#include <gtest/gtest.h>

#include "Planes.h"
#include "screens/ViewBase.h"

namespace {

// The row as plain text, widths as the listing keeps them: a time too wide
// for its column widens it, a long destination is cut to its column.
TEST(ListingRow, IsThePlainTextOfOneRow) {
  using Planes::Clock;
  const Storage::PlaneRecord record =
      Planes::Plane(7, "Rio de Janeiro", 800, Clock(123, 5), Clock(10, 0), Clock(23, 59), 99, 3);
  EXPECT_EQ(Screens::ListingRow(17, record),
            " 17|      7 | Rio de Janei | 800  | 123:05 |  10:00 |  23:59 | 99    | 3  \r\n");
}

}  // namespace
