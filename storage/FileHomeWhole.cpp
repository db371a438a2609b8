// The file home's operations on the whole base for orvellan-base: creating
// it, its shape, the repair, and the snapshot its readers stream from.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/ResultCodes.h"
#include "os/SystemIo.h"
#include "storage/BaseJournal.h"
#include "storage/BookingJournal.h"
#include "storage/FileHome.h"
#include "storage/RepairCopy.h"
#include "storage/FileHomeParts.h"
#include "storage/SystemFailure.h"

namespace Base {

namespace {

constexpr std::size_t CopyBlock = 64 * 1024;
constexpr std::size_t LogPiece = 64 * 1024;

const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

Status ReadOpenFailure(const std::string& path, int error) {
  if (error != NotRegularFile) return SystemFailure(path, error);
  // The kind only names the file in the message; it was refused on its descriptor.
  struct stat status {};
  (void)SystemIo::StatPath(path.c_str(), status);
  return NotRegular(path, status);
}

int CopyBytes(int from, int to) {
  char block[CopyBlock];
  std::uint64_t offset = 0;
  for (;;) {
    const SystemIo::Transfer read = SystemIo::ReadAt(from, block, sizeof block, offset);
    if (read.Error != 0) return read.Error;
    if (read.Done == 0) return 0;
    if (const int error = SystemIo::WriteAll(to, {block, read.Done}).Error; error != 0)
      return error;
    offset += read.Done;
  }
}

// A copy of the open file's bytes made new as path (never through a link),
// with the mode given, flushed with its name; putting it in place is the
// caller's step. On any failure no copy is left. 0 or an errno.
int CopyBeside(int from, const std::string& path, unsigned mode, int& copied) {
  const SystemIo::Opened opened =
      SystemIo::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (opened.Error != 0) return opened.Error;
  int error = SystemIo::ChangeMode(opened.Handle, mode);
  if (error == 0) error = CopyBytes(from, opened.Handle);
  if (error == 0) error = SystemIo::Sync(opened.Handle);
  if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error == 0) error = SystemIo::SyncFolderOf(path);
  if (error != 0) (void)SystemIo::Unlink(path.c_str());
  copied = error == 0 ? 0 : -1;
  return error;
}

Status WithTail(Status status, std::string_view tail) {
  status.Detail += tail;
  return status;
}

Status CloseFailed(int handle, Status failure) {
  SystemIo::Close(handle);
  return failure;
}

void EndLogRead(FileHome& home) {
  if (home.LogRead.Handle >= 0) SystemIo::Close(home.LogRead.Handle);
  home.LogRead = {};
}

// The log's size taken under a shared lock, as a desk appends under an
// exclusive one: never inside an entry being written. A missing log is an
// empty one when missingIsEmpty.
Status StartLogRead(FileHome& home, bool missingIsEmpty) {
  EndLogRead(home);
  int handle = -1;
  struct stat status {};
  Status opened = OpenRegular(home.LogName, O_RDONLY, handle, status);
  if (Failed(opened)) {
    const bool missing = opened.Code == Runtime::CodeForErrno(ENOENT);
    return missing && missingIsEmpty ? Done() : opened;
  }
  if (const int error = FileLock::Lock(handle, FileLock::Mode::Shared, FileLock::WholeFile);
      error != 0)
    return CloseFailed(handle, SystemFailure(home.LogName, error));
  const int error = SystemIo::Status(handle, status);
  (void)FileLock::Unlock(handle, FileLock::WholeFile);
  if (error != 0) return CloseFailed(handle, SystemFailure(home.LogName, error));
  home.LogRead = {handle, static_cast<std::uint64_t>(status.st_size)};
  return Done();
}

}  // namespace

WaitNotice::WaitNotice(const FileHome& home) {
  const std::size_t slash = home.BaseName.rfind('/');
  FileLock::WaitWatch watch;
  watch.Waiting = home.Stop.Waiting;
  watch.What = "another desk using " +
               (slash == std::string::npos ? home.BaseName : home.BaseName.substr(slash + 1));
  watch.LimitMs = home.WaitLimitMs;
  Before = FileLock::WatchWaits(std::move(watch));
}

WaitNotice::~WaitNotice() { FileLock::WatchWaits(std::move(Before)); }

std::string CountOf(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

Status NotRegular(const std::string& path, const struct stat& status) {
  return Failure(Runtime::CodeForErrno(EACCES),
                 path + ": " + KindName(status.st_mode) + ", not a regular file");
}

Status OpenRegular(const std::string& path, int access, int& handle, struct stat& status) {
  handle = -1;
  const SystemIo::Opened opened =
      SystemIo::OpenStat(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, status);
  if (opened.Error != 0) return SystemFailure(path, opened.Error);
  if (S_ISDIR(status.st_mode)) return CloseFailed(opened.Handle, SystemFailure(path, EISDIR));
  if (!S_ISREG(status.st_mode)) return CloseFailed(opened.Handle, NotRegular(path, status));
  if (const int error = SystemIo::SetBlocking(opened.Handle); error != 0)
    return CloseFailed(opened.Handle, SystemFailure(path, error));
  handle = opened.Handle;
  return Done();
}

Status Grant(FileHome& home, const std::string&) {
  return Failure(Runtime::Code::FileNotFound,
                 home.BaseName + ": a base file has no database roles; grant is for a server's base");
}

Status Create(FileHome& home, bool& created) {
  const WaitNotice waits(home);
  created = false;
  const std::string& base = home.BaseName;
  const SystemIo::Opened opened =
      SystemIo::Open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST) return Done();
  if (opened.Error != 0) return SystemFailure(base, opened.Error);
  int error = SystemIo::Sync(opened.Handle);
  if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error != 0) return SystemFailure(base, error);
  created = true;
  return Done();
}

Status Shape(FileHome& home, BaseShape& shape) {
  const WaitNotice waits(home);
  shape = {};
  std::uint64_t size = 0;
  if (home.InSnapshot) {
    size = home.Base.Size;
  } else {
    BaseFileState file;
    BindBase(file, home.BaseName);
    if (const int error = OpenBaseForReading(file); error != 0)
      return ReadOpenFailure(home.BaseName, error);
    size = file.Size;
    (void)CloseBase(file);
  }
  shape.Records = size / RecordSize;
  shape.TrailingBytes = size % RecordSize;
  return Done();
}

// The copy is made first under a temporary name, then the base is cut, and
// only then does the copy replace the older backup: a failure at any step
// before the last puts back what the steps before it changed, so the base and
// the older backup are both as they were, or both as a repair leaves them.
// A journal that records another base is never applied; a repair is where
// an operator lets it go. One that is this base's is rolled back instead.
Status DropForeignJournals(FileHome& home, RepairReport& report) {
  const std::string& base = home.BaseName;
  for (const std::string& journal : {JournalName(base), BookingJournalName(base)}) {
    const int error = journal == JournalName(base) ? RollBackAppend(base).Error
                                                   : RollBackBooking(base, home.LogName);
    if (error == 0) continue;
    if (error != ForeignJournal) return JournalFailure(journal, error);
    if (const int removed = SystemIo::Unlink(journal.c_str()); removed != 0)
      return SystemFailure(journal, removed);
    if (const int flushed = SystemIo::SyncFolderOf(journal); flushed != 0)
      return SystemFailure(journal, flushed);
    report.DroppedJournals += (report.DroppedJournals.empty() ? "" : ", ") + journal;
  }
  return Done();
}

Status Repair(FileHome& home, RepairReport& report) {
  const WaitNotice waits(home);
  report = {};
  ForgetBase(home);
  const std::string& base = home.BaseName;
  if (Status dropped = DropForeignJournals(home, report); Failed(dropped)) return dropped;
  if (const int error = FinishRepair(base); error != 0)
    return SystemFailure(RepairCopyName(base), error);
  int handle = -1;
  struct stat status {};
  if (Status opened = OpenRegular(base, O_RDWR | ReachFlags(home.BaseReach), handle, status);
      Failed(opened))
    return opened.Detail == SystemMessage(base, ELOOP) ? ReachFailure(base, ELOOP) : opened;
  if (const int error = CheckReach(home.BaseReach, status); error != 0)
    return CloseFailed(handle, ReachFailure(base, error));
  // The whole base is held, against every desk and command, until the cut
  // is flushed; the size that counts is the one under the lock.
  if (const int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
      error != 0)
    return CloseFailed(handle, SystemFailure(base, error));
  if (const int error = SystemIo::Status(handle, status); error != 0)
    return CloseFailed(handle, SystemFailure(base, error));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t piece = size % RecordSize;
  const std::uint64_t whole = size - piece;
  report.Records = whole / RecordSize;
  if (piece == 0) {
    SystemIo::Close(handle);
    return Done();
  }

  const std::string backup = BackupName(base);
  const std::string copyName = RepairCopyName(base);
  constexpr std::string_view Unchanged = "; the base and any older backup are unchanged";
  // The copy and its name on the disk before the cut: whatever ends this
  // repair, the next opening finishes or undoes it (see RepairCopy.h).
  int copied = -1;
  if (const int error = CopyBeside(handle, copyName, status.st_mode & 0666, copied); error != 0)
    return CloseFailed(handle, WithTail(SystemFailure(backup, error), Unchanged));
  const SystemIo::Replaced cut = SystemIo::ReplaceAt(handle, {}, whole, size, true);
  if (cut.Error != 0) {
    (void)SystemIo::Unlink(copyName.c_str());
    return CloseFailed(handle, WithTail(SystemFailure(base, cut.Error),
                                        cut.PutBack ? Unchanged : "; the base may be cut"));
  }
  if (const int error = SystemIo::Rename(copyName.c_str(), backup.c_str()); error != 0) {
    const bool putBack = SystemIo::ReplaceAt(handle, cut.Covered, whole, whole).Error == 0;
    // The copy stays when it holds the only piece.
    if (putBack) (void)SystemIo::Unlink(copyName.c_str());
    return CloseFailed(handle,
                       WithTail(SystemFailure(backup, error),
                                putBack ? std::string(Unchanged)
                                        : "; the base is cut, its piece only in " + copyName));
  }
  // Both changes are made; the backup's new name lasts once its folder is flushed.
  if (const int error = SystemIo::SyncFolderOf(backup); error != 0)
    return CloseFailed(handle, SystemFailure(backup, error));
  if (const int error = SystemIo::Close(handle); error != 0) return SystemFailure(base, error);
  report.Cut = true;
  report.BytesCut = piece;
  report.Backup = backup;
  return Done();
}

// The base's size is taken while no program adds, and the log's while no
// desk writes to it; reads go no further than those sizes.
Status BeginSnapshot(FileHome& home) {
  const WaitNotice waits(home);
  EndSnapshot(home);
  ForgetBase(home);
  BindBase(home.Base, home.BaseName);
  if (const int error = OpenBaseForReading(home.Base); error != 0)
    return ReadOpenFailure(home.BaseName, error);
  home.InSnapshot = true;
  if (Status log = StartLogRead(home, true); Failed(log)) {
    EndSnapshot(home);
    return log;
  }
  return Done();
}

void EndSnapshot(FileHome& home) {
  EndLogRead(home);
  if (!home.InSnapshot) return;
  ForgetBase(home);
}

Status ReadLog(FileHome& home, LogCursor& cursor, std::string& piece) {
  const WaitNotice waits(home);
  piece.clear();
  if (home.LogRead.Handle < 0) {
    // Outside a snapshot the log is taken as it is at the first piece.
    if (home.InSnapshot || cursor.Next != 0) return Done();
    if (Status started = StartLogRead(home, false); Failed(started)) return started;
  }
  if (cursor.Next >= home.LogRead.Size) {
    if (!home.InSnapshot) EndLogRead(home);
    return Done();
  }
  piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(LogPiece, home.LogRead.Size - cursor.Next)));
  const SystemIo::Transfer read =
      SystemIo::ReadAt(home.LogRead.Handle, piece.data(), piece.size(), cursor.Next);
  if (read.Error != 0) {
    piece.clear();
    return SystemFailure(home.LogName, read.Error);
  }
  // A log cut meanwhile (a booking taken back) ends where it ends now.
  piece.resize(read.Done);
  cursor.Next = read.Done == 0 ? home.LogRead.Size : cursor.Next + read.Done;
  return Done();
}

}  // namespace Base
