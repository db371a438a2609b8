/*
 * Gives a plane record as a CSV row or a JSON object, under the column names the import looks up.
 * Destinations are converted from the code page to UTF-8 and times become text in both forms.
 */
#include "app/basetool/PlaneExport.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/basetool/CodePageText.h"
#include "app/basetool/Csv.h"
#include "app/basetool/PlaneText.h"

namespace BaseTool {

std::string PlaneCsvHeader() {
  std::array<std::string, PlaneColumnCount> names;
  for (std::size_t column = 0; column < PlaneColumnCount; ++column)
    names[column] = PlaneColumnNames[column];
  std::string row;
  AppendCsvRow(row, names);
  return row;
}

std::string PlaneCsvRow(const Storage::PlaneRecord& record) {
  // Filled by column index, so each value lands under its name in the header whatever the order of
  // these lines.
  std::array<std::string, PlaneColumnCount> fields;
  fields[NumberColumn] = std::to_string(record.Number);
  fields[DestinationColumn] = CodePageToUtf8(record.Destination.View());
  fields[DistanceColumn] = std::to_string(record.Distance);
  fields[TimeColumn] = TimeText(record.Time);
  fields[DepartureColumn] = TimeText(record.Departure);
  fields[ArriveColumn] = TimeText(record.Arrive);
  fields[PriceColumn] = std::to_string(record.Price);
  fields[SeatColumn] = std::to_string(record.Seat);
  std::string row;
  AppendCsvRow(row, fields);
  return row;
}

std::string PlaneJson(const Storage::PlaneRecord& record) {
  // The ordered kind keeps the members as inserted, where plain json would sort them by key.
  // Numbers must stay unquoted and times be strings, or the JSON import refuses them.
  nlohmann::ordered_json plane;
  plane[PlaneColumnNames[NumberColumn]] = record.Number;
  plane[PlaneColumnNames[DestinationColumn]] = CodePageToUtf8(record.Destination.View());
  plane[PlaneColumnNames[DistanceColumn]] = record.Distance;
  plane[PlaneColumnNames[TimeColumn]] = TimeText(record.Time);
  plane[PlaneColumnNames[DepartureColumn]] = TimeText(record.Departure);
  plane[PlaneColumnNames[ArriveColumn]] = TimeText(record.Arrive);
  plane[PlaneColumnNames[PriceColumn]] = record.Price;
  plane[PlaneColumnNames[SeatColumn]] = record.Seat;
  return plane.dump();
}

}  // namespace BaseTool
