// check: what in a base the desk would stumble over or show wrongly.
#include <algorithm>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/Commands.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolHome.h"
#include "app/basetool/ToolOutput.h"

namespace BaseTool {

namespace {

NumberTable Numbers;

// Enough records to tell a base from another file, few enough to read twice.
constexpr std::uint64_t SampleRecords = 4096;

}  // namespace

int RunCheck(const std::string& base) {
  Storage::Home home = OpenNamedHome(base);
  const std::string name = Storage::ShownName(home);
  // One moment of the base for the sample and the whole check.
  Storage::BaseShape shape;
  if (ReportFailed(Storage::BeginSnapshot(home)) || ReportFailed(Storage::ShapeOf(home, shape))) {
    Storage::CloseHome(home);
    return ExitUnreadable;
  }
  const std::uint64_t count = shape.Records;
  WriteReport(name + ": " + CountOf(count, "record") + "\n");

  // A look at the first records, so that a file that is no base at all (a
  // log, a text) is said to be so before the problems it makes up.
  const std::uint64_t sample = std::min(count, SampleRecords);
  std::uint64_t damaged = 0;
  std::string lines;
  if (!EachRecord(home, [&](std::uint64_t, const Storage::RecordBytes& bytes) {
        if (RecordProblems(bytes, "", lines) != 0) ++damaged;
        lines.clear();
      }, sample)) {
    Storage::CloseHome(home);
    return ExitUnreadable;
  }
  if (2 * damaged > sample)
    WriteReport(name + ": does not look like a base: " + std::to_string(damaged) + " of " +
                (sample == count ? "its " : "the first ") + CountOf(sample, "record") +
                " are damaged\n");

  Progress progress;
  StartProgress(progress, count, "records");
  Numbers = NumberTable{};
  std::uint64_t problems = 0;
  const bool read = EachRecord(home, [&](std::uint64_t index, const Storage::RecordBytes& bytes) {
    const std::string where = name + ": " + RecordPlace(index);
    problems += RecordProblems(bytes, where, lines);
    problems += RepeatedNumber(Numbers, Storage::DecodeRecord(bytes).Number, index, where, lines);
    if (!lines.empty()) WriteReport(lines);
    lines.clear();
    StepProgress(progress, index, index);
  }, count);
  EndProgress(progress);
  Storage::EndSnapshot(home);
  Storage::CloseHome(home);
  if (!read) return ExitUnreadable;

  if (const std::uint64_t piece = shape.TrailingBytes; piece != 0) {
    WriteReport(name + ": a partial record of " + CountOf(piece, "byte") + " at byte " +
                std::to_string(count * Storage::RecordSize) + " (repair cuts it)\n");
    ++problems;
  }
  WriteReport(problems == 0 ? name + ": no problems\n"
                            : name + ": " + CountOf(problems, "problem") + "\n");
  if (!FinishOutput()) return ExitFailure;
  return problems == 0 ? ExitSuccess : ExitFailure;
}

}  // namespace BaseTool
