// export: every whole record to standard output, as CSV or JSON.
#include "app/basetool/Commands.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/PlaneExport.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

int RunExport(const std::string& base, Format format) {
  Base::Home home = OpenNamedHome(base);
  const std::string name = Base::ShownName(home);
  Base::BaseShape shape;
  if (ReportFailed(Base::BeginSnapshot(home)) || ReportFailed(Base::ShapeOf(home, shape))) {
    Base::CloseHome(home);
    return ExitFailure;
  }
  Progress progress;
  StartProgress(progress, shape.Records, "records");
  JsonArrayOut array;
  if (format == Format::Csv)
    WriteOut(PlaneCsvHeader());
  else
    BeginJsonArray(array);
  const bool read = EachRecord(home, [&](std::uint64_t index, const Base::RecordBytes& bytes) {
    const Base::PlaneRecord record = Base::DecodeRecord(bytes);
    if (format == Format::Csv)
      WriteOut(PlaneCsvRow(record));
    else
      WriteJsonElement(array, PlaneJson(record));
    StepProgress(progress, index, index);
  }, shape.Records);
  EndProgress(progress);
  Base::EndSnapshot(home);
  Base::CloseHome(home);
  if (!read) return ExitFailure;
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return ExitFailure;

  if (const std::uint64_t piece = shape.TrailingBytes; piece != 0) {
    ReportError(name + ": a partial record of " + CountOf(piece, "byte") + " at byte " +
                std::to_string(shape.Records * Base::RecordSize) +
                " is not exported (repair cuts it)");
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace BaseTool
