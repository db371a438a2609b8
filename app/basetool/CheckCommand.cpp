// check: what in a base the desk would stumble over or show wrongly.
#include <algorithm>

#include "app/basetool/BaseCheck.h"
#include "app/basetool/BaseReading.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "app/basetool/Progress.h"
#include "app/basetool/ToolOutput.h"
#include "storage/IoResult.h"

namespace BaseTool {

namespace {

NumberTable Numbers;

// Enough records to tell a base from another file, few enough to read twice.
constexpr std::uint64_t SampleRecords = 4096;

// Records with a problem of their own (repeats aside) among the first count;
// false when reading failed.
bool CountDamaged(Base::BaseFileState& file, const std::string& base, std::uint64_t count,
                  std::uint64_t& damaged) {
  std::string lines;
  for (std::uint64_t index = 0; index < count; ++index) {
    Base::RecordBytes bytes{};
    Base::ReadRecord(file, bytes);
    if (ReadFailed(file, base, index)) return false;
    if (RecordProblems(bytes, "", lines) != 0) ++damaged;
    lines.clear();
  }
  return true;
}

}  // namespace

int RunCheck(const std::string& base) {
  if (Base::IsServerName(base)) return RunServerCheck(base);
  Base::BaseFileState file;
  if (std::string failure; OpenBaseForReading(file, base, failure) != 0) {
    ReportError(failure);
    return Status::Unreadable;
  }
  const std::uint64_t count = Base::RecordCount(file);
  const std::uint64_t piece = file.Size % Base::RecordSize;
  WriteReport(base + ": " + Plural(count, "record") + "\n");

  // A look at the first records, so that a file that is no base at all (a
  // log, a text) is said to be so before the problems it makes up.
  const std::uint64_t sample = std::min(count, SampleRecords);
  std::uint64_t damaged = 0;
  if (!CountDamaged(file, base, sample, damaged)) return Status::Unreadable;
  if (2 * damaged > sample)
    WriteReport(base + ": does not look like a base: " + std::to_string(damaged) + " of " +
                (sample == count ? "its " : "the first ") + Plural(sample, "record") +
                " are damaged\n");
  Base::SeekRecord(file, 0);

  Progress progress;
  StartProgress(progress, count, "records");
  Numbers = NumberTable{};
  std::uint64_t problems = 0;
  std::string lines;
  for (std::uint64_t index = 0; index < count; ++index) {
    Base::RecordBytes bytes{};
    Base::ReadRecord(file, bytes);
    if (ReadFailed(file, base, index)) return Status::Unreadable;
    const std::string where = base + ": " + RecordPlace(index);
    problems += RecordProblems(bytes, where, lines);
    problems += RepeatedNumber(Numbers, Base::DecodeRecord(bytes).Number, index, where, lines);
    if (!lines.empty()) WriteReport(lines);
    lines.clear();
    StepProgress(progress, index, index);
  }
  EndProgress(progress);
  Base::CloseBase(file);
  Runtime::IoResult();

  if (piece != 0) {
    WriteReport(base + ": a partial record of " + Plural(piece, "byte") + " at byte " +
                std::to_string(file.Size - piece) + " (repair cuts it)\n");
    ++problems;
  }
  WriteReport(problems == 0 ? base + ": no problems\n"
                            : base + ": " + Plural(problems, "problem") + "\n");
  if (!FinishOutput()) return Status::Failure;
  return problems == 0 ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
