// bookings: the passenger log as one row per booking.
#include "app/basetool/BookingExport.h"
#include "app/basetool/Commands.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/ServerCommands.h"
#include "app/basetool/BookingLog.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolOutput.h"
#include "app/basetool/WholeFile.h"
#include "storage/BaseHome.h"

namespace BaseTool {

namespace {

void ReportEntry(const std::string& log, const LogEntry& entry) {
  ReportError(log + ":" + std::to_string(entry.Line) + ": entry " + std::to_string(entry.Number) +
              ": " + entry.Problem + "; not shown");
}

}  // namespace

int RunBookings(const std::string& log, Format format) {
  if (Base::IsServerName(log)) return RunServerBookings(log, format);
  std::string file;
  if (std::string failure; ReadWholeFile(log, FileKinds::Regular, file, failure) != 0) {
    ReportError(failure);
    return Status::Failure;
  }
  return ListBookings(log, file, format);
}

int ListBookings(const std::string& log, std::string_view file, Format format) {
  LogCursor cursor{LogContent(file)};
  Progress progress;
  StartProgress(progress, cursor.Text.size(), "bookings");
  JsonArrayOut array;
  if (format == Format::Csv)
    WriteOut(BookingCsvHeader());
  else
    BeginJsonArray(array);
  bool problems = false;
  for (LogEntry entry = NextLogEntry(cursor); entry.Kind != EntryKind::End;
       entry = NextLogEntry(cursor)) {
    if (entry.Kind != EntryKind::Booking) {
      ReportEntry(log, entry);
      problems = true;
    } else if (format == Format::Csv) {
      WriteOut(BookingCsvRow(entry.Fields));
    } else {
      WriteJsonElement(array, BookingJson(entry.Fields));
    }
    StepProgress(progress, cursor.Position, entry.Number);
  }
  EndProgress(progress);
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return Status::Failure;
  return problems ? Status::Failure : Status::Success;
}

}  // namespace BaseTool
