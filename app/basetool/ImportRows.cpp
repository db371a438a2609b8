/*
 * Turns the text fields of one plane into an encoded record for the sink, or into error lines.
 * AddPlane drives the work: the field helpers share one RowCheck, report what they refuse through
 * AddError and carry on, so a row can give several errors at once. A callback that returns false
 * only sets Stopped here; ending the reading is left to the reader. The last functions run a whole
 * text through the same path and collect the outcome in memory.
 */
#include "storage/ClockTimeText.h"
#include "app/basetool/ImportRows.h"

#include "app/basetool/CodePageText.h"
#include "storage/PlaneRecord.h"

namespace BaseTool {

namespace {

// Failed is set and not cleared again, so one bad field is enough to hold the whole row back.
struct RowCheck {
  ImportSink& Sink;
  std::uint32_t Row;
  const PlaneFields& Fields;
  bool Failed = false;
};

// column picks the name, while the place printed is where the field stood in its own row: a
// destination given third in row 2 is reported at FILE:2:3.
void FieldError(RowCheck& check, std::size_t column, std::string_view message) {
  std::string text(PlaneColumnNames[column]);
  text += ": ";
  text += message;
  AddError(check.Sink, check.Row, check.Fields.Column[column], text);
  check.Failed = true;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

// After a refused field the value returned is only a filler, so the caller must look at
// check.Failed before using it.
std::uint16_t Field16(RowCheck& check, std::size_t column) {
  std::uint16_t value = 0;
  if (!ParseField16(check.Fields.Text[column], value))
    FieldError(check, column,
               Quoted(check.Fields.Text[column]) + " is not a whole number from 0 to 65535");
  return value;
}

Storage::ClockTime TimeField(RowCheck& check, std::size_t column) {
  Storage::ClockTime time;
  if (!ParseTime(check.Fields.Text[column], time))
    FieldError(check, column,
               Quoted(check.Fields.Text[column]) +
                   " is not a time as hours:minutes, each from 0 to 255");
  return time;
}

// The length is measured after conversion, at one byte a character: ten Cyrillic letters take 20
// bytes in UTF-8 but count as 10 here.
void DestinationField(RowCheck& check, Storage::PlaneRecord& record) {
  const Conversion conversion = Utf8ToCodePage(check.Fields.Text[DestinationColumn]);
  switch (conversion.Error) {
    case ConversionError::InvalidUtf8:
      FieldError(check, DestinationColumn, "not valid UTF-8");
      return;
    case ConversionError::ControlCharacter:
      FieldError(check, DestinationColumn,
                 "control character " + CharacterName(conversion.Character));
      return;
    case ConversionError::NotInCodePage:
      FieldError(check, DestinationColumn,
                 CharacterName(conversion.Character) + " is not in code page 866");
      return;
    case ConversionError::None:
      break;
  }
  if (conversion.Bytes.size() > Storage::DestinationCapacity) {
    FieldError(check, DestinationColumn,
               std::to_string(conversion.Bytes.size()) + " characters, at most " +
                   std::to_string(Storage::DestinationCapacity));
    return;
  }
  // Zeros after the text, as the desk writes a new plane.
  record.Destination = {};
  Text::Assign(record.Destination, conversion.Bytes);
}

// Both tests are needed: a JSON null for the arrival has a place in its row but leaves the text
// empty, and then counts as not given.
bool Given(const PlaneFields& fields, std::size_t column) {
  return fields.Column[column] != 0 && !fields.Text[column].empty();
}

}  // namespace

// Column 0 leaves its part out: "FILE:3: message" against "FILE:3:2: message". The error is
// counted before the callback, so the line that stops the reading is in the count.
void AddError(ImportSink& sink, std::uint32_t row, std::size_t column, std::string_view message) {
  std::string line(sink.FileName);
  line += ':';
  line += std::to_string(row);
  line += ':';
  if (column != 0) {
    line += std::to_string(column);
    line += ':';
  }
  line += ' ';
  line += message;
  ++sink.ErrorCount;
  if (!sink.Error(line)) sink.Stopped = true;
}

void AddPlane(ImportSink& sink, std::uint32_t row, const PlaneFields& fields) {
  RowCheck check{sink, row, fields};
  for (std::size_t column = 0; column < PlaneColumnCount; ++column) {
    if (column != ArriveColumn && fields.Column[column] == 0) {
      AddError(sink, row, 0, "no " + std::string(PlaneColumnNames[column]));
      check.Failed = true;
    }
  }
  // Leaves only after every missing column is named, and before parsing, where an absent field's
  // empty text could be reported a second time.
  if (check.Failed) return;

  Storage::PlaneRecord record;
  record.Number = Field16(check, NumberColumn);
  DestinationField(check, record);
  record.Distance = Field16(check, DistanceColumn);
  record.Time = TimeField(check, TimeColumn);
  record.Departure = TimeField(check, DepartureColumn);
  record.Price = Field16(check, PriceColumn);
  record.Seat = Field16(check, SeatColumn);

  // A given arrival is kept even when it is not the sum, as a base can hold
  // it (an export of such a base comes back the same); the warnings say so.
  record.Arrive = Storage::ArrivalTime(record.Time, record.Departure);
  if (Given(fields, ArriveColumn)) record.Arrive = TimeField(check, ArriveColumn);
  // The record may hold fillers up to this point, even in the computed arrival; nothing of it goes
  // out once a field has failed.
  if (check.Failed) return;

  ++sink.Planes;
  if (!sink.Plane(Storage::EncodeRecord(record), row)) sink.Stopped = true;
}

namespace {

using ReadPlanes = void (*)(const NextPiece&, ImportSink&, Progress*);

ImportResult Kept(ReadPlanes read, std::string_view text, std::string_view fileName,
                  std::size_t piece) {
  ImportResult result;
  ImportSink sink;
  sink.FileName = fileName;
  sink.Plane = [&result](const Storage::RecordBytes& record, std::uint32_t row) {
    result.Records.append(reinterpret_cast<const char*>(record.data()), record.size());
    result.Rows.push_back(row);
    return true;
  };
  sink.Error = [&result](std::string_view line) {
    result.Errors += line;
    result.Errors += '\n';
    return true;
  };
  // Consumes the by-value view, so the caller's text is untouched: 10 bytes in pieces of 4 come as
  // 4, 4 and 2, then an empty piece for the end.
  const NextPiece next = [&text, piece]() {
    const std::string_view taken = text.substr(0, piece == 0 ? text.size() : piece);
    text.remove_prefix(taken.size());
    return taken;
  };
  read(next, sink, nullptr);
  result.Planes = sink.Planes;
  result.ErrorCount = sink.ErrorCount;
  return result;
}

}  // namespace

ImportResult PlanesFromCsv(std::string_view text, std::string_view fileName, std::size_t piece) {
  return Kept(ReadCsvPlanes, text, fileName, piece);
}

ImportResult PlanesFromJson(std::string_view text, std::string_view fileName, std::size_t piece) {
  return Kept(ReadJsonPlanes, text, fileName, piece);
}

}  // namespace BaseTool
