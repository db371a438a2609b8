#pragma once
// Planes read from an import file and checked, every row before anything is
// written: the records to append, or the errors with their row and column.
// Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/basetool/PlaneText.h"
#include "app/basetool/Progress.h"

namespace BaseTool {

struct ImportResult {
  std::string Records;  // the encoded records, one after another
  std::vector<std::uint32_t> Rows;  // the row each record came from
  std::string Errors;   // "FILE:ROW:COLUMN: message" lines, each ending in '\n'
  std::uint32_t ErrorCount = 0;
  std::uint32_t Planes = 0;
};

// One plane's fields as text, each with its 1-based place in the row it came
// from (0: not given).
struct PlaneFields {
  std::array<std::string, PlaneColumnCount> Text;
  std::array<std::size_t, PlaneColumnCount> Column{};
};

// An error of a whole row (column 0) or of one field.
void AddError(ImportResult& result, std::string_view fileName, std::uint32_t row,
              std::size_t column, std::string_view message);
// Checks the fields and adds the plane, or adds its errors.
void AddPlane(ImportResult& result, std::string_view fileName, std::uint32_t row,
              const PlaneFields& fields);

// A header row naming the columns (any order; "arrive" may be left out),
// then one row per plane. Rows count from 1 for the header, columns from 1.
// A progress, when given, is stepped once a row.
ImportResult PlanesFromCsv(std::string_view text, std::string_view fileName,
                           Progress* progress = nullptr);
// An array of objects with the columns' names as keys; rows are the objects,
// counted from 1, columns the places of the members in their object.
ImportResult PlanesFromJson(std::string_view text, std::string_view fileName,
                            Progress* progress = nullptr);

}  // namespace BaseTool
