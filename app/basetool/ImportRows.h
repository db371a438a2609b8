#pragma once
// Planes read from an import file and checked row by row as the text comes
// in pieces: each plane's record goes to the sink as soon as its row is
// checked, each error with its row and column, so nothing grows with the
// input. Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/basetool/PlaneText.h"
#include "app/basetool/Progress.h"
#include "storage/PlaneRecord.h"

namespace BaseTool {

// The input's text a piece at a time, in order; an empty piece is the end.
using NextPiece = std::function<std::string_view()>;

// Where the checked rows go. Plane and Error return false to stop the
// reading there (the caller has what it needs, or cannot go on).
struct ImportSink {
  std::string_view FileName;
  std::function<bool(const Storage::RecordBytes& record, std::uint32_t row)> Plane;
  // One "FILE:ROW:COLUMN: message" line, without its '\n'.
  std::function<bool(std::string_view line)> Error;
  std::uint32_t Planes = 0;
  std::uint32_t ErrorCount = 0;
  bool Stopped = false;  // a callback said stop
};

// One plane's fields as text, each with its 1-based place in the row it came
// from (0: not given).
struct PlaneFields {
  std::array<std::string, PlaneColumnCount> Text;
  std::array<std::size_t, PlaneColumnCount> Column{};
};

// An error of a whole row (column 0) or of one field.
void AddError(ImportSink& sink, std::uint32_t row, std::size_t column, std::string_view message);
// Checks the fields and hands on the plane, or its errors.
void AddPlane(ImportSink& sink, std::uint32_t row, const PlaneFields& fields);

// A header row naming the columns (any order; "arrive" may be left out),
// then one row per plane. Rows count from 1 for the header, columns from 1.
// A progress, when given, is stepped once a row with the bytes read.
void ReadCsvPlanes(const NextPiece& next, ImportSink& sink, Progress* progress = nullptr);
// An array of objects with the columns' names as keys; rows are the objects,
// counted from 1, columns the places of the members in their object.
void ReadJsonPlanes(const NextPiece& next, ImportSink& sink, Progress* progress = nullptr);

// Everything a text gives, kept: for the tests. The text is handed over in
// pieces of that many bytes (0: whole).
struct ImportResult {
  std::string Records;  // the encoded records, one after another
  std::vector<std::uint32_t> Rows;  // the row each record came from
  std::string Errors;   // the error lines, each ending in '\n'
  std::uint32_t ErrorCount = 0;
  std::uint32_t Planes = 0;
};
ImportResult PlanesFromCsv(std::string_view text, std::string_view fileName,
                           std::size_t piece = 0);
ImportResult PlanesFromJson(std::string_view text, std::string_view fileName,
                            std::size_t piece = 0);

}  // namespace BaseTool
