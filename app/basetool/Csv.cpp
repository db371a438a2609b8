/*
 * Writes and reads rows of comma-separated text. Writing quotes a field only where it must.
 * Reading is a scan over the caller's text: the reader keeps position and row number between
 * calls, and each call fills the same CsvRow with the next row, an end or an error. The reader
 * only views the text, which must outlive it.
 */
#include "app/basetool/Csv.h"

namespace BaseTool {

namespace {

bool NeedsQuotes(std::string_view field) {
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Spreadsheets may drop blanks at the ends of a bare field.
  return !field.empty() && (field.front() == ' ' || field.back() == ' ');
}

// A field a"b is written as "a""b".
void AppendField(std::string& out, std::string_view field) {
  if (!NeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Position must be inside the text. A CR without an LF after it is ordinary text, not a line end.
bool AtLineEnd(std::string_view text, std::size_t position) {
  return text[position] == '\n' ||
         (text[position] == '\r' && position + 1 < text.size() && text[position + 1] == '\n');
}

// Call only where AtLineEnd holds: a CR there is sure to have its LF, so both are passed.
void SkipLineEnd(CsvReader& reader) {
  if (reader.Text[reader.Position] == '\r') ++reader.Position;
  ++reader.Position;
}

// Fields past the limit are counted but dropped, so callers can report the true number. Entries at
// or beyond Count may still hold text of an earlier row.
void Keep(CsvRow& row, std::string& field) {
  if (row.Count < CsvFieldLimit) row.Fields[row.Count] = std::move(field);
  ++row.Count;
  field.clear();
}

CsvStatus Fail(CsvRow& row, std::string message) {
  // Count holds the finished fields, so the one being read is the next: after two good fields the
  // error is in column 3.
  row.ErrorColumn = row.Count + 1;
  row.Error = std::move(message);
  return CsvStatus::Error;
}

}  // namespace

void AppendCsvRow(std::string& out, std::span<const std::string> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendField(out, fields[i]);
  }
  out += CsvLineEnd;
}

CsvStatus ReadCsvRow(CsvReader& reader, CsvRow& row) {
  row.Count = 0;
  row.ErrorColumn = 0;
  row.Error.clear();
  const std::string_view text = reader.Text;
  if (reader.Position >= text.size()) return CsvStatus::End;
  // Counts rows, not lines: a quoted field may span several lines and still be one row.
  ++reader.Row;
  std::string field;
  for (;;) {
    if (reader.Position < text.size() && text[reader.Position] == '"') {
      ++reader.Position;
      for (;;) {
        if (reader.Position >= text.size()) return Fail(row, "a quoted field is not closed");
        const char c = text[reader.Position++];
        if (c != '"') {
          field += c;
        } else if (reader.Position < text.size() && text[reader.Position] == '"') {
          field += '"';
          ++reader.Position;
        } else {
          break;
        }
      }
      if (reader.Position < text.size() && text[reader.Position] != ',' &&
          !AtLineEnd(text, reader.Position))
        return Fail(row, "text after the closing quote of a field");
    } else {
      while (reader.Position < text.size() && text[reader.Position] != ',' &&
             !AtLineEnd(text, reader.Position)) {
        if (text[reader.Position] == '"')
          return Fail(row, "a quote inside a field that does not start with one");
        field += text[reader.Position++];
      }
    }
    // Runs for empty fields too, so "a," is a row of two fields, the second empty.
    Keep(row, field);
    if (reader.Position >= text.size()) return CsvStatus::Row;
    if (text[reader.Position] == ',') {
      ++reader.Position;
      continue;
    }
    SkipLineEnd(reader);
    return CsvStatus::Row;
  }
}

}  // namespace BaseTool
