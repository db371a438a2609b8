// export: every whole record to standard output, as CSV or JSON.
#include "app/basetool/BaseReading.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "app/basetool/JsonLines.h"
#include "app/basetool/PlaneExport.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolOutput.h"
#include "storage/IoResult.h"

namespace BaseTool {

int RunExport(const std::string& base, Format format) {
  if (Base::IsServerName(base)) return RunServerExport(base, format);
  Base::BaseFileState file;
  if (std::string failure; OpenBaseForReading(file, base, failure) != 0) {
    ReportError(failure);
    return Status::Failure;
  }
  const std::uint64_t count = Base::RecordCount(file);
  Progress progress;
  StartProgress(progress, count, "records");
  JsonArrayOut array;
  if (format == Format::Csv)
    WriteOut(PlaneCsvHeader());
  else
    BeginJsonArray(array);
  for (std::uint64_t index = 0; index < count; ++index) {
    Base::PlaneRecord record;
    Base::ReadRecord(file, record);
    if (ReadFailed(file, base, index)) return Status::Failure;
    if (format == Format::Csv)
      WriteOut(PlaneCsvRow(record));
    else
      WriteJsonElement(array, PlaneJson(record));
    StepProgress(progress, index, index);
  }
  EndProgress(progress);
  Base::CloseBase(file);
  Runtime::IoResult();
  if (format == Format::Json) EndJsonArray(array);
  if (!FinishOutput()) return Status::Failure;

  const std::uint64_t piece = file.Size % Base::RecordSize;
  if (piece != 0) {
    ReportError(base + ": a partial record of " + Plural(piece, "byte") + " at byte " +
                std::to_string(file.Size - piece) + " is not exported (repair cuts it)");
    return Status::Failure;
  }
  return Status::Success;
}

}  // namespace BaseTool
