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
  std::string window;  // the log's bytes from some point on
  Storage::LogCursor source;
  LogCursor parse;
  bool end = false;
  for (;;) {
    while (!end && window.size() - parse.Position < ParseBehind) {
      std::string piece;
      const Storage::Status read = Storage::ReadLog(home, source, piece);
      if (window.empty() && !end && NoLogYet(log, read)) {
        ReportError(name + ": no bookings yet (the base beside it has no passenger log yet)");
        end = true;
        continue;
      }
      if (ReportFailed(read)) {
        Storage::CloseHome(home);
        EndProgress(progress);
        return ExitFailure;
      }
      end = piece.empty();
      window += piece;
    }
    // Only once the log has been read at all: a log that cannot be read
    // gives no header.
    if (!begun) {
      if (LooksLikeBase(name, window)) {
        Storage::CloseHome(home);
        EndProgress(progress);
        ReportError(name + ": a base, not a passenger log; the log that goes with it is " +
                    Storage::LogBesideBase(name));
        return ExitFailure;
      }
      if (format == Format::Csv)
        WriteOut(BookingCsvHeader());
      else
        BeginJsonArray(array);
      begun = true;
    }
    parse.Text = end ? LogContent(window) : std::string_view(window);
    const LogEntry entry = NextLogEntry(parse);
    if (entry.Kind == EntryKind::End) break;
    if (entry.Kind != EntryKind::Booking) {
      ReportEntry(name, entry);
      problems = true;
    } else if (format == Format::Csv) {
      WriteOut(BookingCsvRow(entry.Fields));
    } else {
      WriteJsonElement(array, BookingJson(entry.Fields));
    }
    StepProgress(progress, 0, entry.Number);
    if (parse.Position > ParseBehind) {
      window.erase(0, parse.Position);
      parse.Position = 0;
    }
  }
  Storage::CloseHome(home);
  EndProgress(progress);
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return ExitFailure;
  return problems ? ExitFailure : ExitSuccess;
}

}  // namespace BaseTool
