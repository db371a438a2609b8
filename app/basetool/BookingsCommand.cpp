// bookings: the passenger log as one row per booking.
#include "app/basetool/BookingExport.h"
#include "app/basetool/BookingLog.h"
#include "app/basetool/Commands.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"
#include "storage/PassengerEntry.h"

namespace BaseTool {

namespace {

// The log is read a piece at a time and parsed this far behind the bytes
// read, so an entry (or a run of damaged lines) is always whole before it
// is parsed, and the end-of-file mark is looked for only at the true end.
constexpr std::size_t ParseBehind = 1024 * 1024;

// A base named where its log was meant ("bookings desk/vorla.dat" is an
// easy guess): by its name, or by bytes no log holds (a log is text that
// starts with an entry's first line; records hold zero bytes).
bool LooksLikeBase(const std::string& name, std::string_view start) {
  const std::size_t slash = name.rfind('/');
  if (name.substr(slash == std::string::npos ? 0 : slash + 1) == Storage::DefaultBaseName()) return true;
  constexpr std::size_t Looked = 512;
  start = start.substr(0, Looked);
  return !start.empty() && !start.starts_with(Storage::NameLabel) &&
         start.find('\0') != std::string_view::npos;
}

// A base that was never booked has no log yet: that is no bookings, not a
// failure. Only a missing log beside a base that opens counts; a missing
// base (a wrong folder) stays an error.
bool NoLogYet(const std::string& log, const Storage::Status& read) {
  if (read.Why != Storage::Cause::NotFound) return false;
  Storage::Home base = Storage::OpenBaseOfLog(log);
  LimitWaits(base);
  std::uint64_t records = 0;
  const bool there = !Storage::Failed(Storage::CountRecords(base, records));
  Storage::CloseHome(base);
  return there;
}

void ReportEntry(const std::string& log, const LogEntry& entry) {
  ReportError(log + ":" + std::to_string(entry.Line) + ": entry " + std::to_string(entry.Number) +
              ": " + entry.Problem + "; not shown");
}

// The log's bytes from some point on, read ahead of the parse.
struct Window {
  std::string Bytes;
  Storage::LogCursor Source;
  LogCursor Parse;
  bool End = false;
};

// Reads until the window holds ParseBehind bytes past the parse, or up to
// the end. False after reporting a read that failed.
bool ReadAhead(Storage::Home& home, const std::string& log, const std::string& name,
               Window& window) {
  while (!window.End && window.Bytes.size() - window.Parse.Position < ParseBehind) {
    std::string piece;
    const Storage::Status read = Storage::ReadLog(home, window.Source, piece);
    if (window.Bytes.empty() && NoLogYet(log, read)) {
      ReportError(name + ": no bookings yet (the base beside it has no passenger log yet)");
      window.End = true;
      continue;
    }
    if (ReportFailed(read)) return false;
    window.End = piece.empty();
    window.Bytes += piece;
  }
  return true;
}

// The bytes parsed already go once they are far enough behind.
void DropParsed(Window& window) {
  if (window.Parse.Position <= ParseBehind) return;
  window.Bytes.erase(0, window.Parse.Position);
  window.Parse.Position = 0;
}

void BeginOutput(Format format, JsonArrayOut& array) {
  if (format == Format::Csv)
    WriteOut(BookingCsvHeader());
  else
    BeginJsonArray(array);
}

// False for an entry that is not a booking, reported and not shown.
bool WriteEntry(const std::string& name, const LogEntry& entry, Format format,
                JsonArrayOut& array) {
  if (entry.Kind != EntryKind::Booking) {
    ReportEntry(name, entry);
    return false;
  }
  if (format == Format::Csv)
    WriteOut(BookingCsvRow(entry.Fields));
  else
    WriteJsonElement(array, BookingJson(entry.Fields));
  return true;
}

void Finish(Storage::Home& home, Progress& progress) {
  Storage::CloseHome(home);
  EndProgress(progress);
}

}  // namespace

int RunBookings(const std::string& log, Format format) {
  Storage::Home home = Storage::OpenHomeOfLog(log);
  LimitWaits(home);
  const std::string name = Storage::ShownName(home);
  Progress progress;
  StartProgress(progress, 0, "bookings");
  JsonArrayOut array;
  bool begun = false;
  bool problems = false;
  Window window;
  for (;;) {
    if (!ReadAhead(home, log, name, window)) {
      Finish(home, progress);
      return ExitFailure;
    }
    // Only once the log has been read at all: a log that cannot be read
    // gives no header.
    if (!begun) {
      if (LooksLikeBase(name, window.Bytes)) {
        Finish(home, progress);
        ReportError(name + ": a base, not a passenger log; the log that goes with it is " +
                    Storage::LogBesideBase(name));
        return ExitFailure;
      }
      BeginOutput(format, array);
      begun = true;
    }
    window.Parse.Text = window.End ? LogContent(window.Bytes) : std::string_view(window.Bytes);
    const LogEntry entry = NextLogEntry(window.Parse);
    if (entry.Kind == EntryKind::End) break;
    if (!WriteEntry(name, entry, format, array)) problems = true;
    StepProgress(progress, 0, entry.Number);
    DropParsed(window);
  }
  Finish(home, progress);
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return ExitFailure;
  return problems ? ExitFailure : ExitSuccess;
}

}  // namespace BaseTool
