#include <gtest/gtest.h>

#include "screens/ViewBase.h"

namespace {

// The row as plain text, widths as the listing keeps them: a time too wide
// for its column widens it, a long destination is cut to its column.
TEST(ListingRow, IsThePlainTextOfOneRow) {
  Storage::PlaneRecord record;
  record.Number = 7;
  Text::Assign(record.Destination, "Rio de Janeiro");
  record.Distance = 800;
  record.Time = {5, 123};
  record.Departure = {0, 10};
  record.Arrive = {59, 23};
  record.Price = 99;
  record.Seat = 3;
  EXPECT_EQ(Screens::ListingRow(17, record),
            " 17|      7 | Rio de Janei | 800  | 123:05 |  10:00 |  23:59 | 99    | 3  \r\n");
}

}  // namespace
