#pragma once
// The plane's fields as text, the way exports write them and imports read
// them back. Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/ClockTime.h"

namespace BaseTool {

// The export's columns, in this order.
enum PlaneColumn : std::size_t {
  NumberColumn,
  DestinationColumn,
  DistanceColumn,
  TimeColumn,
  DepartureColumn,
  ArriveColumn,
  PriceColumn,
  SeatColumn,
  PlaneColumnCount,
};

constexpr std::array<std::string_view, PlaneColumnCount> PlaneColumnNames = {
    "number", "destination", "distance", "time", "departure", "arrive", "price", "seat"};

// The column of a name, or PlaneColumnCount for none.
std::size_t FindPlaneColumn(std::string_view name);

// As the desk shows it: 07:05, and the long form for odd values (176:05).
std::string TimeText(Storage::ClockTime time);

// Decimal digits, blanks around them allowed, 0 to 65535.
bool ParseField16(std::string_view text, std::uint16_t& value);
// Hours, a colon and minutes, each 0 to 255 in decimal digits; blanks around
// the whole allowed.
bool ParseTime(std::string_view text, Storage::ClockTime& time);

bool SameTime(Storage::ClockTime a, Storage::ClockTime b);

}  // namespace BaseTool
