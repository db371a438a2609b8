// repair: cuts the partial record a failed write or another program left at
// the end, after a backup; nothing else is changed.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/basetool/Commands.h"
#include "app/basetool/FileCopy.h"
#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolOutput.h"
#include "base/PlaneRecord.h"
#include "console/FileLock.h"

namespace BaseTool {

namespace {

constexpr std::string_view BackupSuffix = ".bak";

int Fail(int handle, const std::string& message) {
  close(handle);
  ReportError(message);
  return Status::Failure;
}

}  // namespace

int RunRepair(const std::string& base) {
  int handle = -1;
  struct stat status{};
  if (const int error = OpenFile(base, O_RDWR, FileKinds::Regular, handle, status); error != 0) {
    ReportError(OpenFailure(base, error, status));
    return Status::Failure;
  }
  // The whole base is held, against every desk and command, until the cut
  // is flushed; the size that counts is the one under the lock.
  if (const int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
      error != 0)
    return Fail(handle, SystemError(base, error));
  if (fstat(handle, &status) != 0) return Fail(handle, SystemError(base, errno));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t piece = size % Base::RecordSize;
  const std::uint64_t whole = size - piece;
  const std::string records = Plural(whole / Base::RecordSize, "record");
  if (piece == 0) {
    close(handle);
    WriteReport(base + ": nothing to repair (" + records + ")\n");
    return FinishOutput() ? Status::Success : Status::Failure;
  }

  const std::string backup = base + std::string(BackupSuffix);
  if (const int error = ReplaceWithCopy(handle, backup, status.st_mode & 0666); error != 0)
    return Fail(handle, SystemError(backup, error) +
                            "; the base and any older backup are unchanged");
  if (ftruncate(handle, static_cast<off_t>(whole)) != 0)
    return Fail(handle, SystemError(base, errno) + "; the base is unchanged");
  if (fsync(handle) != 0) return Fail(handle, SystemError(base, errno));
  if (close(handle) != 0) {
    ReportError(SystemError(base, errno));
    return Status::Failure;
  }
  WriteReport(base + ": copied to " + backup + "; cut a partial record of " +
           Plural(piece, "byte") + " at byte " + std::to_string(whole) + "; " + records +
           " kept\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
