// export: every whole record to standard output, as CSV or JSON.
#include "app/basetool/Commands.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/PlaneExport.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

// The snapshot is held from the count to the last record, so the rows written match the shape read
// at the start.
int RunExport(const std::string& base, Format format) {
  Storage::Home home = OpenNamedHome(base);
  const std::string name = Storage::ShownName(home);
  Storage::BaseShape shape;
  if (ReportFailed(Storage::BeginSnapshot(home)) || ReportFailed(Storage::ShapeOf(home, shape))) {
    Storage::CloseHome(home);
    return ExitFailure;
  }
  Progress progress;
  StartProgress(progress, shape.Records, "records");
  JsonArrayOut array;
  if (format == Format::Csv)
    WriteOut(PlaneCsvHeader());
  else
    BeginJsonArray(array);
  // Bounded by shape.Records, so a partial record at the end is never decoded. Each record is
  // written as it is read, and none are gathered.
  const bool read = EachRecord(home, [&](std::uint64_t index, const Storage::RecordBytes& bytes) {
    const Storage::PlaneRecord record = Storage::DecodeRecord(bytes);
    if (format == Format::Csv)
      WriteOut(PlaneCsvRow(record));
    else
      WriteJsonElement(array, PlaneJson(record));
    StepProgress(progress, index, index);
  }, shape.Records);
  EndProgress(progress);
  Storage::EndSnapshot(home);
  Storage::CloseHome(home);
  // Leaves before EndJsonArray, so a JSON export cut short by a failed read is not closed as if it
  // were whole.
  if (!read) return ExitFailure;
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return ExitFailure;

  // The whole records are already written by now, yet the status is a failure, so a script notices
  // the piece left out. It starts right after them: behind 3 records, at byte 3 * RecordSize.
  if (const std::uint64_t piece = shape.TrailingBytes; piece != 0) {
    ReportError(name + ": a partial record of " + CountOf(piece, "byte") + " at byte " +
                std::to_string(shape.Records * Storage::RecordSize) +
                " is not exported (repair cuts it)");
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace BaseTool
