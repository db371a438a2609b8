// Planes from CSV: the header row names the columns, each row after it is a plane.
#include <algorithm>

#include "app/basetool/Csv.h"
#include "app/basetool/ImportRows.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Maps a field's position in the file to its plane column; meaningful only after ReadHeader
// returned true.
struct Header {
  std::array<std::size_t, CsvFieldLimit> ColumnOfField{};  // a PlaneColumn for each field
  std::size_t Count = 0;
};

// Gathers as many header errors as it can before giving up, and succeeds only if it added none to
// the result.
bool ReadHeader(const CsvRow& row, Header& header, ImportResult& result,
                std::string_view fileName) {
  const std::uint32_t errorsBefore = result.ErrorCount;
  // A file of planes without the header row: one line for it, not an error
  // for every field.
  const std::size_t kept = std::min(row.Count, CsvFieldLimit);
  // Looks only at the fields kept from this row: Count may exceed the array. One known name is
  // enough to take the row for a header, and its other names are then judged singly.
  if (std::none_of(row.Fields.begin(), row.Fields.begin() + static_cast<std::ptrdiff_t>(kept),
                   [](const std::string& field) {
                     return FindPlaneColumn(field) != PlaneColumnCount;
                   })) {
    std::string names;
    for (const std::string_view name : PlaneColumnNames) {
      if (!names.empty()) names += ',';
      names += name;
    }
    AddError(result, fileName, 1, 0,
             "row 1 is not a header; the first row must name the columns: " + names +
                 " (in any order; arrive may be left out)");
    return false;
  }
  // Also bounds the loop below, which indexes Fields by Count; this needs PlaneColumnCount to be
  // no larger than CsvFieldLimit.
  if (row.Count > PlaneColumnCount) {
    AddError(result, fileName, 1, 0,
             CountOf(row.Count, "column") + ", at most " + std::to_string(PlaneColumnCount));
    return false;
  }
  std::array<bool, PlaneColumnCount> seen{};
  for (std::size_t field = 0; field < row.Count; ++field) {
    const std::size_t column = FindPlaneColumn(row.Fields[field]);
    if (column == PlaneColumnCount) {
      AddError(result, fileName, 1, field + 1, "unknown column \"" + row.Fields[field] + "\"");
    } else if (seen[column]) {
      AddError(result, fileName, 1, field + 1, "column \"" + row.Fields[field] + "\" twice");
    } else {
      seen[column] = true;
      header.ColumnOfField[field] = column;
    }
  }
  // Arrive is the one column that may be missing; its field then stays as PlaneFields sets it up.
  for (std::size_t column = 0; column < PlaneColumnCount; ++column) {
    if (column != ArriveColumn && !seen[column])
      AddError(result, fileName, 1, 0,
               "no column \"" + std::string(PlaneColumnNames[column]) + "\"");
  }
  header.Count = row.Count;
  return result.ErrorCount == errorsBefore;
}

// An empty line reads as one empty field. The caller skips it, but it keeps its row number, so
// later errors still point to the right row.
bool BlankRow(const CsvRow& row) { return row.Count == 1 && row.Fields[0].empty(); }

}  // namespace

// A bad header or broken quoting ends the reading, while a row with the wrong number of fields is
// noted and passed over, so one run can report many bad rows.
ImportResult PlanesFromCsv(std::string_view text, std::string_view fileName,
                           Progress* progress) {
  ImportResult result;
  // Left in place, the mark would become part of the first column's name and that name would not
  // be recognised.
  if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  CsvReader reader{text};
  CsvRow row;
  CsvStatus status = ReadCsvRow(reader, row);
  if (status == CsvStatus::End) {
    AddError(result, fileName, 1, 0, "no header row");
    return result;
  }
  if (status == CsvStatus::Error) {
    AddError(result, fileName, reader.Row, row.ErrorColumn, row.Error);
    return result;
  }
  Header header;
  if (!ReadHeader(row, header, result, fileName)) return result;

  while ((status = ReadCsvRow(reader, row)) != CsvStatus::End) {
    if (status == CsvStatus::Error) {
      AddError(result, fileName, reader.Row, row.ErrorColumn, row.Error);
      break;
    }
    if (BlankRow(row)) continue;
    // Past this test every field has an entry in ColumnOfField, and none lies beyond the kept
    // ones.
    if (row.Count != header.Count) {
      AddError(result, fileName, reader.Row, 0,
               CountOf(row.Count, "field") + ", the header has " + std::to_string(header.Count));
      continue;
    }
    PlaneFields fields;
    for (std::size_t field = 0; field < row.Count; ++field) {
      // Columns follow the header's order: if ColumnOfField[0] is 2, the row's first field goes to
      // Text[2], and Column[2] is 1 for messages.
      const std::size_t column = header.ColumnOfField[field];
      fields.Text[column] = std::move(row.Fields[field]);
      fields.Column[column] = field + 1;
    }
    AddPlane(result, fileName, reader.Row, fields);
    // Progress is measured in bytes of text; the row count leaves out the header.
    if (progress != nullptr) StepProgress(*progress, reader.Position, reader.Row - 1);
  }
  return result;
}

}  // namespace BaseTool
