// import: planes from a CSV or JSON file, all checked before one append.
#include "app/basetool/BaseAppend.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ImportRows.h"
#include "app/basetool/ServerCommands.h"
#include "base/BaseHome.h"
#include "app/basetool/ToolOutput.h"
#include "app/basetool/WholeFile.h"
#include "base/PlaneRecord.h"

namespace BaseTool {

namespace {

// Each error line with the program's name in front.
void ReportErrors(std::string_view errors) {
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    ReportError(errors.substr(0, end));
    errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
  }
}

}  // namespace

int RunImport(const std::string& input, const std::string& base, Format format) {
  std::string text;
  if (const int error = ReadWholeFile(input, text); error != 0) {
    ReportError(SystemError(input, error));
    return Status::Failure;
  }
  const ImportResult result =
      format == Format::Csv ? PlanesFromCsv(text, input) : PlanesFromJson(text, input);
  if (result.ErrorCount != 0) {
    ReportErrors(result.Errors);
    ReportError(input + ": " + Plural(result.ErrorCount, "error") + "; nothing written to " +
                base);
    return Status::Failure;
  }
  // Also with no planes, so that a base that is missing is still reported.
  const AppendOutcome outcome = Base::IsServerName(base) ? AppendToServer(base, result.Records)
                                                          : AppendRecords(base, result.Records);
  if (!outcome.Done) {
    ReportError(outcome.Failure);
    return Status::Failure;
  }
  if (result.Planes == 0)
    WriteOut(base + ": nothing to import, " + input + " has no planes\n");
  else
    WriteOut(base + ": appended " + Plural(result.Planes, "plane") + ", now " +
           Plural(outcome.RecordsBefore + result.Planes, "record") + "\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
