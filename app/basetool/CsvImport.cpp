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

bool ReadHeader(const CsvRow& row, Header& header, ImportSink& sink) {
  const std::uint32_t errorsBefore = sink.ErrorCount;
  // A file of planes without the header row: one line for it, not an error
  // for every field.
  const std::size_t kept = std::min(row.Count, CsvFieldLimit);
  if (std::none_of(row.Fields.begin(), row.Fields.begin() + static_cast<std::ptrdiff_t>(kept),
                   [](const std::string& field) {
                     return FindPlaneColumn(field) != PlaneColumnCount;
                   })) {
    std::string names;
    for (const std::string_view name : PlaneColumnNames) {
      if (!names.empty()) names += ',';
      names += name;
    }
    AddError(sink, 1, 0,
             "row 1 is not a header; the first row must name the columns: " + names +
                 " (in any order; arrive may be left out)");
    return false;
  }
  if (row.Count > PlaneColumnCount) {
    AddError(sink, 1, 0,
             CountOf(row.Count, "column") + ", at most " + std::to_string(PlaneColumnCount));
    return false;
  }
  std::array<bool, PlaneColumnCount> seen{};
  for (std::size_t field = 0; field < row.Count; ++field) {
    const std::size_t column = FindPlaneColumn(row.Fields[field]);
    if (column == PlaneColumnCount) {
      AddError(sink, 1, field + 1, "unknown column \"" + row.Fields[field] + "\"");
    } else if (seen[column]) {
      AddError(sink, 1, field + 1, "column \"" + row.Fields[field] + "\" twice");
    } else {
      seen[column] = true;
      header.ColumnOfField[field] = column;
    }
  }
  for (std::size_t column = 0; column < PlaneColumnCount; ++column) {
    if (column != ArriveColumn && !seen[column])
      AddError(sink, 1, 0,
               "no column \"" + std::string(PlaneColumnNames[column]) + "\"");
  }
  header.Count = row.Count;
  return sink.ErrorCount == errorsBefore;
}

// An empty line reads as one empty field. The caller skips it, but it keeps its row number, so
// later errors still point to the right row.
bool BlankRow(const CsvRow& row) { return row.Count == 1 && row.Fields[0].empty(); }

// The text's rows from pieces: a row is read again once the next piece is
// in whenever it reaches the end of what has come (it may go on there, and a
// line end may be split), so only the row being read is held, not the text.
struct CsvPieces {
  explicit CsvPieces(const NextPiece& next) : Next(next) {}
  const NextPiece& Next;
  std::string Held;          // from the start of the row being read
  std::uint64_t Dropped = 0;  // bytes of the text before Held
  bool Ended = false;
  bool First = true;
  CsvReader Reader{};

  void Fetch() {
    const std::size_t start = Reader.Position;
    Held.erase(0, start);
    Dropped += start;
    Reader.Position = 0;
    std::string_view piece = Next();
    if (First) {
      First = false;
      // The mark may itself come split: the first pieces are joined until
      // it can be told.
      while (!piece.empty() && Held.size() + piece.size() < ByteOrderMark.size()) {
        Held += piece;
        piece = Next();
      }
      Held += piece;
      if (std::string_view(Held).starts_with(ByteOrderMark)) {
        Held.erase(0, ByteOrderMark.size());
        Dropped += ByteOrderMark.size();
      }
    } else {
      Held += piece;
    }
    Ended = piece.empty();
    Reader.Text = Held;
  }

  // Two bytes past a row's end settle it: a CR alone, a doubled quote.
  CsvStatus Read(CsvRow& row) {
    if (First) Fetch();
    for (;;) {
      const CsvReader before = Reader;
      const CsvStatus status = ReadCsvRow(Reader, row);
      if (Ended || Reader.Position + 1 < Held.size()) return status;
      Reader = before;
      Fetch();
    }
  }

  std::uint64_t Position() const { return Dropped + Reader.Position; }
};

}  // namespace

void ReadCsvPlanes(const NextPiece& next, ImportSink& sink, Progress* progress) {
  CsvPieces pieces(next);
  CsvRow row;
  CsvStatus status = pieces.Read(row);
  if (status == CsvStatus::End) {
    AddError(sink, 1, 0, "no header row");
    return;
  }
  if (status == CsvStatus::Error) {
    AddError(sink, pieces.Reader.Row, row.ErrorColumn, row.Error);
    return;
  }
  Header header;
  if (!ReadHeader(row, header, sink)) return;

  while (!sink.Stopped && (status = pieces.Read(row)) != CsvStatus::End) {
    if (status == CsvStatus::Error) {
      AddError(sink, pieces.Reader.Row, row.ErrorColumn, row.Error);
      break;
    }
    if (BlankRow(row)) continue;
    if (row.Count != header.Count) {
      AddError(sink, pieces.Reader.Row, 0,
               CountOf(row.Count, "field") + ", the header has " + std::to_string(header.Count));
      continue;
    }
    PlaneFields fields;
    for (std::size_t field = 0; field < row.Count; ++field) {
      const std::size_t column = header.ColumnOfField[field];
      fields.Text[column] = std::move(row.Fields[field]);
      fields.Column[column] = field + 1;
    }
    AddPlane(sink, pieces.Reader.Row, fields);
    if (progress != nullptr) StepProgress(*progress, pieces.Position(), pieces.Reader.Row - 1);
  }
}

}  // namespace BaseTool
