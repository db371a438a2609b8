// import: planes from a CSV or JSON file, all checked before one append.
#include "app/basetool/BaseAppend.h"
#include "app/basetool/BaseReading.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ImportRows.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "app/basetool/ImportWarnings.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolOutput.h"
#include "app/basetool/WholeFile.h"
#include "storage/PlaneRecord.h"
#include "storage/IoResult.h"

namespace BaseTool {

namespace {

// Fixed in size and large: kept out of the stack.
NumberTable Numbers;

// Each line with the program's name in front.
void ReportLines(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    ReportError(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
}

// Up to this many records (587 MB) the base is read at each import to find
// numbers the new planes repeat; a larger one would make every import as
// slow as reading it whole, so its numbers are left to check.
constexpr std::uint64_t NumberScanLimit = std::uint64_t{1} << 24;

// The numbers of the base's whole records into Numbers, when wanted and the
// base is not too large; false when the base cannot be read (reported).
bool ReadBaseNumbers(const std::string& base, bool wanted, std::uint64_t& records) {
  Numbers = NumberTable{};
  if (Base::IsServerName(base)) return ReadServerNumbers(base, wanted, Numbers, records);
  Base::BaseFileState file;
  if (std::string failure; OpenBaseForReading(file, base, failure) != 0) {
    ReportError(failure);
    return false;
  }
  records = Base::RecordCount(file);
  if (wanted && records > NumberScanLimit)
    ReportError(base + ": numbers not compared with the base's " + Plural(records, "record") +
                ", too many to read at each import; check compares them");
  const std::uint64_t scanned = wanted && records <= NumberScanLimit ? records : 0;
  for (std::uint64_t index = 0; index < scanned; ++index) {
    Base::PlaneRecord record;
    Base::ReadRecord(file, record);
    if (ReadFailed(file, base, index)) return false;
    if (std::uint64_t& first = Numbers.FirstRecord[record.Number]; first == 0) first = index + 1;
  }
  Base::CloseBase(file);
  Runtime::IoResult();
  return true;
}

}  // namespace

int RunImport(const std::string& input, const std::string& base, Format format) {
  std::string text;
  if (std::string failure; ReadWholeFile(input, FileKinds::RegularOrPipe, text, failure) != 0) {
    ReportError(failure);
    return Status::Failure;
  }
  Progress progress;
  StartProgress(progress, format == Format::Csv ? text.size() : 0, "rows");
  const ImportResult result = format == Format::Csv ? PlanesFromCsv(text, input, &progress)
                                                    : PlanesFromJson(text, input, &progress);
  EndProgress(progress);
  if (result.ErrorCount != 0) {
    ReportLines(result.Errors);
    ReportError(input + ": " + Plural(result.ErrorCount, "error") + "; nothing written to " +
                base);
    return Status::Failure;
  }
  // Also with no planes, so that a base that is missing is still reported.
  std::uint64_t records = 0;
  if (!ReadBaseNumbers(base, result.Planes != 0, records)) return Status::Failure;
  std::string warnings;
  if (const std::uint64_t count = ImportWarnings(result, input, records, Numbers, warnings);
      count != 0) {
    ReportLines(warnings);
    ReportError(input + ": " + Plural(count, "value") +
                " that check reports, imported as given");
  }

  const AppendOutcome outcome = Base::IsServerName(base) ? AppendToServer(base, result.Records)
                                                          : AppendRecords(base, result.Records);
  if (!outcome.Done) {
    ReportError(outcome.Failure);
    return Status::Failure;
  }
  if (result.Planes == 0)
    WriteReport(base + ": nothing to import, " + input + " has no planes\n");
  else
    WriteReport(base + ": appended " + Plural(result.Planes, "plane") + ", now " +
                Plural(outcome.RecordsBefore + result.Planes, "record") + "\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
