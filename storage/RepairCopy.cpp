/*
 * Finishes or undoes a repair that stopped between writing its copy and renaming it. FinishRepair
 * takes a lock on the base, compares base and copy, and lets the result choose: the copy becomes
 * the backup, or it is removed.
 */
#include "storage/RepairCopy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/BaseJournal.h"
#include "storage/PlaneRecord.h"

namespace Base {

namespace {

// Whether the copy open as copy is the base open as base, and its cut piece.
int HoldsTheBaseAndMore(int base, int copy, bool& holds) {
  holds = false;
  struct stat baseStatus {};
  struct stat copyStatus {};
  if (const int error = SystemIo::Status(base, baseStatus); error != 0) return error;
  if (const int error = SystemIo::Status(copy, copyStatus); error != 0) return error;
  const auto size = static_cast<std::uint64_t>(baseStatus.st_size);
  // After a cut the base is whole records and the copy is 1 to 34 bytes longer. A base of 70 with
  // a copy of 80 goes on to the comparison; a base still at 80 leaves a remainder of 10, so holds
  // stays false.
  if (size % RecordSize != 0 || static_cast<std::uint64_t>(copyStatus.st_size) <= size ||
      static_cast<std::uint64_t>(copyStatus.st_size) - size >= RecordSize)
    return 0;
  constexpr std::size_t Block = 64 * 1024;
  std::string a(Block, '\0');
  std::string b(Block, '\0');
  for (std::uint64_t at = 0; at < size; at += Block) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(Block, size - at));
    const SystemIo::Transfer first = SystemIo::ReadAt(base, a.data(), length, at);
    const SystemIo::Transfer second = SystemIo::ReadAt(copy, b.data(), length, at);
    if (first.Error != 0) return first.Error;
    if (second.Error != 0) return second.Error;
    // A short read counts as a difference, not as an error.
    if (first.Done != length || second.Done != length ||
        a.compare(0, length, b, 0, length) != 0)
      return 0;
  }
  holds = true;
  return 0;
}

}  // namespace

std::string RepairCopyName(const std::string& base) { return NameBeside(base, ".bak-new"); }
std::string BackupName(const std::string& base) { return NameBeside(base, ".bak"); }

int FinishRepair(const std::string& base) {
  const std::string copyName = RepairCopyName(base);
  struct stat status {};
  // The usual case ends here, with no copy there and before the base is opened or locked.
  if (const int error = SystemIo::LinkStatus(copyName.c_str(), status); error != 0)
    return error == ENOENT ? 0 : error;
  const SystemIo::Opened baseFile = SystemIo::Open(base.c_str(), O_RDONLY | O_CLOEXEC);
  if (baseFile.Error != 0) return baseFile.Error == ENOENT ? 0 : baseFile.Error;
  // A repair under way holds the whole base: waited for, and then its copy
  // has gone.
  int error = FileLock::Lock(baseFile.Handle, FileLock::Mode::Shared, FileLock::ToDataEnd(0));
  bool holds = false;
  // Opened only under the lock, since a repair waited for may have renamed the copy meanwhile. A
  // failed lock is carried in the same struct to share the clean-up below.
  const SystemIo::Opened copy =
      error == 0 ? SystemIo::Open(copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                 : SystemIo::Opened{-1, error};
  if (copy.Error == ENOENT) {
    SystemIo::Close(baseFile.Handle);
    return 0;
  }
  error = copy.Error;
  if (error == 0) error = HoldsTheBaseAndMore(baseFile.Handle, copy.Handle, holds);
  if (copy.Handle >= 0) SystemIo::Close(copy.Handle);
  // After an error the copy is neither renamed nor removed, so a later opening can try again.
  if (error == 0) {
    error = holds ? SystemIo::Rename(copyName.c_str(), BackupName(base).c_str())
                  : SystemIo::Unlink(copyName.c_str());
    // The folder is flushed so that the changed name outlasts a power cut.
    if (error == 0) error = SystemIo::SyncFolderOf(copyName);
  }
  SystemIo::Close(baseFile.Handle);
  return error;
}

}  // namespace Base
