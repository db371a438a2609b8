#include "app/basetool/BaseAppend.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/basetool/ToolOutput.h"
#include "base/PlaneRecord.h"
#include "console/SystemIo.h"

namespace BaseTool {

AppendOutcome AppendRecords(const std::string& base, std::string_view records) {
  AppendOutcome outcome;
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(base.c_str(), O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) {
    outcome.Failure = SystemError(base, opened.Error);
    return outcome;
  }
  const int handle = opened.Handle;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t whole = size - size % Base::RecordSize;
  outcome.RecordsBefore = whole / Base::RecordSize;

  if (!records.empty()) {
    const SystemIo::Replaced replaced = SystemIo::ReplaceAt(handle, records, whole, size);
    if (replaced.Error != 0) {
      outcome.Failure = replaced.Written < records.size()
                            ? base + ": the write came up short, " +
                                  std::to_string(replaced.Written) + " of " +
                                  Plural(records.size(), "byte") + " (" +
                                  std::strerror(replaced.Error) + ")"
                            : SystemError(base, replaced.Error);
      outcome.Failure += replaced.PutBack ? "; the base is unchanged"
                                          : "; putting it back failed too; run repair";
    }
  }
  if (const int error = SystemIo::Close(handle); error != 0 && outcome.Failure.empty())
    outcome.Failure = SystemError(base, error);
  outcome.Done = outcome.Failure.empty();
  return outcome;
}

}  // namespace BaseTool
