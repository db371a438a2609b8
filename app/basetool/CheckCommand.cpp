// check: what in a base the desk would stumble over or show wrongly.
#include "app/basetool/BaseCheck.h"
#include "app/basetool/BaseReading.h"
#include "app/basetool/Commands.h"
#include "app/basetool/ToolOutput.h"
#include "runtime/IoResult.h"

namespace BaseTool {

namespace {

NumberTable Numbers;

}  // namespace

int RunCheck(const std::string& base) {
  Base::BaseFileState file;
  if (const int error = OpenBaseForReading(file, base); error != 0) {
    ReportError(SystemError(base, error));
    return Status::Unreadable;
  }
  const std::uint64_t count = Base::RecordCount(file);
  const std::uint64_t piece = file.Size % Base::RecordSize;
  WriteOut(base + ": " + Plural(count, "record") + "\n");

  Numbers = NumberTable{};
  std::uint64_t problems = 0;
  std::string lines;
  for (std::uint64_t index = 0; index < count; ++index) {
    Base::RecordBytes bytes{};
    Base::ReadRecord(file, bytes);
    if (const std::uint16_t result = Runtime::IoResult(); result != 0) {
      Base::CloseBase(file);
      Runtime::IoResult();
      FinishOutput();
      ReportError(ReadFailure(base, index, result));
      return Status::Unreadable;
    }
    const std::string where = base + ": " + RecordPlace(index);
    problems += RecordProblems(bytes, where, lines);
    problems += RepeatedNumber(Numbers, Base::DecodeRecord(bytes).Number, index, where, lines);
    WriteOut(lines);
    lines.clear();
  }
  Base::CloseBase(file);
  Runtime::IoResult();

  if (piece != 0) {
    WriteOut(base + ": a partial record of " + Plural(piece, "byte") + " at byte " +
             std::to_string(file.Size - piece) + " (repair cuts it)\n");
    ++problems;
  }
  WriteOut(problems == 0 ? base + ": no problems\n"
                         : base + ": " + Plural(problems, "problem") + "\n");
  if (!FinishOutput()) return Status::Failure;
  return problems == 0 ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
