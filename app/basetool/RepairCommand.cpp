// repair: cuts the partial record a failed write or another program left at
// the end, after a backup; nothing else is changed.
#include <fcntl.h>
#include <sys/stat.h>

#include "app/basetool/Commands.h"
#include "app/basetool/ServerCommands.h"
#include "storage/BaseHome.h"
#include "app/basetool/FileCopy.h"
#include "app/basetool/OpenFile.h"
#include "app/basetool/ToolOutput.h"
#include "storage/PlaneRecord.h"
#include "os/FileLock.h"
#include "os/SystemIo.h"

namespace BaseTool {

namespace {

constexpr std::string_view BackupSuffix = ".bak";

int Fail(int handle, const std::string& message) {
  SystemIo::Close(handle);
  ReportError(message);
  return Status::Failure;
}

}  // namespace

// The copy is made first under a temporary name, then the base is cut, and
// only then does the copy replace the older backup: a failure at any step
// before the last puts back what the steps before it changed, so the base and
// the older backup are both as they were, or both as a repair leaves them.
int RunRepair(const std::string& base) {
  if (Base::IsServerName(base)) return RunServerRepair(base);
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
  if (const int error = SystemIo::Status(handle, status); error != 0)
    return Fail(handle, SystemError(base, error));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t piece = size % Base::RecordSize;
  const std::uint64_t whole = size - piece;
  const std::string records = Plural(whole / Base::RecordSize, "record");
  if (piece == 0) {
    SystemIo::Close(handle);
    WriteReport(base + ": nothing to repair (" + records + ")\n");
    return FinishOutput() ? Status::Success : Status::Failure;
  }

  const std::string backup = base + std::string(BackupSuffix);
  const std::string unchanged = "; the base and any older backup are unchanged";
  std::string copy;
  if (const int error = CopyBeside(handle, backup, status.st_mode & 0666, copy); error != 0)
    return Fail(handle, SystemError(backup, error) + unchanged);
  const SystemIo::Replaced cut = SystemIo::ReplaceAt(handle, {}, whole, size, true);
  if (cut.Error != 0) {
    (void)SystemIo::Unlink(copy.c_str());
    return Fail(handle, SystemError(base, cut.Error) +
                            (cut.PutBack ? unchanged : "; the base may be cut"));
  }
  if (const int error = SystemIo::Rename(copy.c_str(), backup.c_str()); error != 0) {
    const bool putBack = SystemIo::ReplaceAt(handle, cut.Covered, whole, whole).Error == 0;
    (void)SystemIo::Unlink(copy.c_str());
    return Fail(handle, SystemError(backup, error) +
                            (putBack ? unchanged : "; the base is cut, its piece only in " + copy));
  }
  // Both changes are made; the backup's new name lasts once its folder is flushed.
  if (const int error = SystemIo::SyncFolderOf(backup); error != 0)
    return Fail(handle, SystemError(backup, error));
  if (const int error = SystemIo::Close(handle); error != 0) {
    ReportError(SystemError(base, error));
    return Status::Failure;
  }
  WriteReport(base + ": copied to " + backup + "; cut a partial record of " +
           Plural(piece, "byte") + " at byte " + std::to_string(whole) + "; " + records +
           " kept\n");
  return FinishOutput() ? Status::Success : Status::Failure;
}

}  // namespace BaseTool
