/*
 * Turns one parsed booking into a CSV row or a JSON object. Both forms go through Texts, which
 * converts the code page fields to UTF-8, and both take their column names and order from
 * BookingColumnNames.
 */
#include "app/basetool/BookingExport.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/basetool/CodePageText.h"
#include "app/basetool/Csv.h"

namespace BaseTool {

namespace {

constexpr std::size_t BookingColumnCount = 6;
constexpr std::array<std::string_view, BookingColumnCount> BookingColumnNames = {
    "name", "passport_number", "plane_number", "destination", "departure", "seat"};

// The order here must match BookingColumnNames, since the two arrays are paired only by index.
std::array<std::string, BookingColumnCount> Texts(const Booking& booking) {
  return {CodePageToUtf8(booking.Name),        CodePageToUtf8(booking.Passport),
          std::to_string(booking.Plane),       CodePageToUtf8(booking.Destination),
          CodePageToUtf8(booking.Departure),   CodePageToUtf8(booking.Seat)};
}

}  // namespace

std::string BookingCsvHeader() {
  std::array<std::string, BookingColumnCount> names;
  for (std::size_t column = 0; column < BookingColumnCount; ++column)
    names[column] = BookingColumnNames[column];
  std::string row;
  AppendCsvRow(row, names);
  return row;
}

std::string BookingCsvRow(const Booking& booking) {
  std::string row;
  AppendCsvRow(row, Texts(booking));
  return row;
}

std::string BookingJson(const Booking& booking) {
  const std::array<std::string, BookingColumnCount> texts = Texts(booking);
  nlohmann::ordered_json object;
  for (std::size_t column = 0; column < BookingColumnCount; ++column) {
    // Column 2 is the plane number, written as a JSON number and not as the text in texts[2];
    // ordered_json keeps the keys in column order.
    if (column == 2)
      object[BookingColumnNames[column]] = booking.Plane;
    else
      object[BookingColumnNames[column]] = texts[column];
  }
  // dump throws on a string that is not valid UTF-8, so the fields must be converted first.
  return object.dump();
}

}  // namespace BaseTool
