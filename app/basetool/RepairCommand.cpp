// repair: cuts the partial record a failed write or another program left at
// the end, after a backup; nothing else is changed.
#include <fcntl.h>
#include <sys/stat.h>

#include "app/basetool/Commands.h"
#include "app/basetool/FileCopy.h"
#include "app/basetool/ToolOutput.h"
#include "base/PlaneRecord.h"
#include "console/SystemIo.h"

namespace BaseTool {

namespace {

constexpr std::string_view BackupSuffix = ".bak";

int Fail(int handle, const std::string& message) {
  SystemIo::Close(handle);
  ReportError(message);
  return Status::Failure;
}

}  // namespace

int RunRepair(const std::string& base) {
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(base.c_str(), O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) {
    ReportError(SystemError(base, opened.Error));
    return Status::Failure;
  }
  const int handle = opened.Handle;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t piece = size % Base::RecordSize;
  const std::uint64_t whole = size - piece;
  const std::string records = Plural(whole / Base::RecordSize, "record");
  if (piece == 0) {
    SystemIo::Close(handle);
    WriteOut(base + ": nothing to repair (" + records + ")\n");
    return FinishOutput() ? Status::Success : Status::Failure;
  }

  const std::string backup = base + std::string(BackupSuffix);
  if (const int error = CopyToFile(handle, backup, status.st_mode & 0666); error != 0)
    return Fail(handle, SystemError(backup, error) + "; the base is unchanged");
  if (const int error = SystemIo::Truncate(handle, whole); error != 0)
    return Fail(handle, SystemError(base, error) + "; the base is unchanged");
  if (const int error = SystemIo::Sync(handle); error != 0)
    return Fail(handle, SystemError(base, error));
  if (const int error = SystemIo::Close(handle); error != 0) {
    ReportError(SystemError(base, error));
    return Status::Failure;
  }
  WriteOut(base + ": copied to " + backup + "; cut a partial record of " +
           Plural(piece, "byte") + " at byte " + std::to_string(whole) + "; " + records +
           " kept\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
