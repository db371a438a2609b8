// import: planes from a CSV or JSON file, all checked before one append.
#include "app/basetool/BaseCheck.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ImportRows.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ImportWarnings.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolOutput.h"
#include "app/basetool/WholeFile.h"
#include "storage/PlaneRecord.h"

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

// Pieces of the import written at a time, so a break is seen between them.
constexpr std::size_t LoadPiece = 256 * 1024 / Base::RecordSize * Base::RecordSize;

// The numbers of the base's whole records into Numbers, when wanted and the
// base is not too large; false when the base cannot be read (reported).
bool ScanNumbers(Base::Home& home, bool wanted, std::uint64_t& records) {
  if (ReportFailed(Base::CountRecords(home, records))) return false;
  if (!wanted) return true;
  if (records > NumberScanLimit) {
    ReportError(Base::ShownName(home) + ": numbers not compared with the base's " +
                CountOf(records, "record") + ", too many to read at each import; check compares them");
    return true;
  }
  return EachRecord(home, [](std::uint64_t index, const Base::RecordBytes& bytes) {
    if (std::uint64_t& first = Numbers.FirstRecord[Base::DecodeRecord(bytes).Number]; first == 0)
      first = index + 1;
  }, records);
}

// Read as the readers read, so a FIFO or a device is refused before
// anything is written.
bool ReadBaseNumbers(Base::Home& home, bool wanted, std::uint64_t& records) {
  Numbers = NumberTable{};
  if (ReportFailed(Base::BeginSnapshot(home))) return false;
  const bool read = ScanNumbers(home, wanted, records);
  Base::EndSnapshot(home);
  return read;
}

// The records after the base's last, all or none; the count before them.
bool Append(Base::Home& home, std::string_view records, std::uint64_t& before) {
  CatchStops();
  Base::LoadReport report;
  Base::Status status = Base::BeginLoad(home, Base::LoadKind::Append, report);
  for (std::size_t at = 0; !Base::Failed(status) && at < records.size(); at += LoadPiece)
    status = Base::LoadRecords(home, records.substr(at, LoadPiece));
  if (!Base::Failed(status)) status = Base::FinishLoad(home);
  if (Base::Failed(status)) Base::AbandonLoad(home);
  ReleaseStops();
  before = report.RecordsBefore;
  return !ReportFailed(status);
}

}  // namespace

int RunImport(const std::string& input, const std::string& base, Format format) {
  Base::Home home = OpenNamedHome(base);
  const std::string name = Base::ShownName(home);
  std::string text;
  if (std::string failure; ReadWholeFile(input, text, failure) != 0) {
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
    ReportError(input + ": " + CountOf(result.ErrorCount, "error") + "; nothing written to " +
                name);
    return Status::Failure;
  }
  // Also with no planes, so that a base that is missing is still reported.
  std::uint64_t records = 0;
  if (!ReadBaseNumbers(home, result.Planes != 0, records)) {
    Base::CloseHome(home);
    return Status::Failure;
  }
  std::string warnings;
  if (const std::uint64_t count = ImportWarnings(result, input, records, Numbers, warnings);
      count != 0) {
    ReportLines(warnings);
    ReportError(input + ": " + CountOf(count, "value") +
                " that check reports, imported as given");
  }

  std::uint64_t before = 0;
  const bool appended = Append(home, result.Records, before);
  Base::CloseHome(home);
  if (!appended) return Status::Failure;
  if (result.Planes == 0)
    WriteReport(name + ": nothing to import, " + input + " has no planes\n");
  else
    WriteReport(name + ": appended " + CountOf(result.Planes, "plane") + ", now " +
                CountOf(before + result.Planes, "record") + "\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
