// import: planes from a CSV or JSON file, all checked before one append. The
// input is read twice, a piece at a time: every row is checked first, and
// only an input without errors is read again to be appended, so neither the
// input nor its planes are ever held whole.
#include "app/basetool/BaseCheck.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ImportInput.h"
#include "app/basetool/ImportRows.h"
#include "app/basetool/ImportWarnings.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"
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
constexpr std::size_t LoadPiece = 256 * 1024 / Storage::RecordSize * Storage::RecordSize;

// The numbers of the base's whole records into Numbers, when wanted and the
// base is not too large; false when the base cannot be read (reported).
bool ScanNumbers(Storage::Home& home, bool wanted, std::uint64_t& records) {
  if (ReportFailed(Storage::CountRecords(home, records))) return false;
  if (!wanted) return true;
  if (records > NumberScanLimit) {
    ReportError(Storage::ShownName(home) + ": numbers not compared with the base's " +
                CountOf(records, "record") + ", too many to read at each import; check compares them");
    return true;
  }
  return EachRecord(home, [](std::uint64_t index, const Storage::RecordBytes& bytes) {
    if (std::uint64_t& first = Numbers.FirstRecord[Storage::DecodeRecord(bytes).Number]; first == 0)
      first = index + 1;
  }, records);
}

// Read as the readers read, so a FIFO or a device is refused before
// anything is written.
bool ReadBaseNumbers(Storage::Home& home, bool wanted, std::uint64_t& records) {
  Numbers = NumberTable{};
  if (ReportFailed(Storage::BeginSnapshot(home))) return false;
  const bool read = ScanNumbers(home, wanted, records);
  Storage::EndSnapshot(home);
  return read;
}

using ReadPlanes = void (*)(const NextPiece&, ImportSink&, Progress*);

ReadPlanes ReaderOf(Format format) {
  return format == Format::Csv ? ReadCsvPlanes : ReadJsonPlanes;
}

// Every row checked, each error said as it comes; false when there was one
// (nothing is written then) or the input could not be read.
bool CheckRows(ImportInput& input, const std::string& fileName, Format format,
               const std::string& name, std::uint32_t& planes) {
  ImportSink sink;
  sink.FileName = fileName;
  sink.Plane = [](const Storage::RecordBytes&, std::uint32_t) { return true; };
  sink.Error = [&input](std::string_view line) {
    // After a failed read the text just ends: what that breaks is not the
    // input's fault.
    if (input.Failure.empty()) ReportError(line);
    return true;
  };
  Progress progress;
  StartProgress(progress, input.Size, "rows");
  ReaderOf(format)(ReadFromStart(input), sink, &progress);
  EndProgress(progress);
  if (!input.Failure.empty()) {
    ReportError(input.Failure);
    return false;
  }
  if (sink.ErrorCount != 0) {
    ReportError(fileName + ": " + CountOf(sink.ErrorCount, "error") + "; nothing written to " +
                name);
    return false;
  }
  planes = sink.Planes;
  return true;
}

// The planes read again and appended after the base's last, all or none,
// with check's warnings said as they come; records: the base's count when
// its numbers were read; before: the count the append found.
bool Append(Storage::Home& home, ImportInput& input, const std::string& fileName, Format format,
            std::uint32_t planes, std::uint64_t records, std::uint64_t& before) {
  CatchStops();
  Storage::LoadReport report;
  Storage::Status status = Storage::BeginLoad(home, Storage::LoadKind::Append, report);
  std::string piece;
  std::string lines;
  std::uint64_t warnings = 0;
  ImportSink sink;
  sink.FileName = fileName;
  sink.Plane = [&](const Storage::RecordBytes& record, std::uint32_t row) {
    lines.clear();
    warnings += PlaneWarnings(record, fileName, row, records + sink.Planes - 1, Numbers, lines);
    ReportLines(lines);
    piece.append(record.begin(), record.end());
    if (piece.size() < LoadPiece) return true;
    status = Storage::LoadRecords(home, piece);
    piece.clear();
    return !Storage::Failed(status);
  };
  // The first reading found no error: the input changed since.
  sink.Error = [](std::string_view) { return false; };
  Progress progress;
  if (!Storage::Failed(status)) {
    StartProgress(progress, input.Size, "rows");
    ReaderOf(format)(ReadFromStart(input), sink, &progress);
    EndProgress(progress);
  }
  bool changed = false;
  if (!Storage::Failed(status)) {
    if (!input.Failure.empty()) {
      ReportError(input.Failure);
    } else if (sink.ErrorCount != 0 || sink.Planes != planes) {
      changed = true;
      ReportError(fileName + ": changed while it was read; nothing written to " +
                  Storage::ShownName(home));
    } else {
      if (!piece.empty()) status = Storage::LoadRecords(home, piece);
      if (warnings != 0)
        ReportError(fileName + ": " + CountOf(warnings, "value") +
                    " that check reports, imported as given");
      if (!Storage::Failed(status)) status = Storage::FinishLoad(home);
    }
  }
  const bool done = !Storage::Failed(status) && input.Failure.empty() && !changed;
  if (!done) Storage::AbandonLoad(home);
  ReleaseStops();
  before = report.RecordsBefore;
  return !ReportFailed(status) && done;
}

}  // namespace

int RunImport(const std::string& inputName, const std::string& base, Format format) {
  Storage::Home home = OpenNamedHome(base);
  const std::string name = Storage::ShownName(home);
  ImportInput input;
  if (std::string failure; OpenImportInput(inputName, input, failure) != 0) {
    ReportError(failure);
    return ExitFailure;
  }
  std::uint32_t planes = 0;
  if (!CheckRows(input, inputName, format, name, planes)) {
    CloseImportInput(input);
    return ExitFailure;
  }
  // Also with no planes, so that a base that is missing is still reported.
  std::uint64_t records = 0;
  if (!ReadBaseNumbers(home, planes != 0, records)) {
    CloseImportInput(input);
    Storage::CloseHome(home);
    return ExitFailure;
  }
  std::uint64_t before = 0;
  const bool appended = Append(home, input, inputName, format, planes, records, before);
  CloseImportInput(input);
  Storage::CloseHome(home);
  if (!appended) return ExitFailure;
  if (planes == 0)
    WriteReport(name + ": nothing to import, " + inputName + " has no planes\n");
  else
    WriteReport(name + ": appended " + CountOf(planes, "plane") + ", now " +
                CountOf(before + planes, "record") + "\n");
  return FinishOutput() ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
