// The file home's operations on the whole base for orvellan-base: creating
// it, its shape, and the snapshot its readers stream from (the repair is in
// FileHomeRepair.cpp).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/FileHome.h"
#include "storage/file/FileHomeParts.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/SystemFailure.h"

// The file kind's operations are specialisations of storage's (HomeOperations.h),
// so they are written in its namespace.
namespace Storage {

using namespace Storage::File;

namespace {

constexpr std::size_t LogPiece = 64 * 1024;

Status CloseFailed(int handle, Status failure) {
  Os::SystemIo::Close(handle);
  return failure;
}

// Every plane's claim, held shared: a booking under way is waited for, and
// none begins until the handle's close. Taken a run at a time and kept, as
// far as no booking holds one, then one plane's alone where one does: a wait
// for the whole row at once would last as long as any desk books at all.
int HoldEveryClaim(int handle, std::uint64_t planes) {
  std::uint64_t held = 0;
  while (held < planes) {
    std::uint64_t run = planes - held;
    for (;;) {
      const Os::FileLock::Range claims{Os::FileLock::ClaimsStart + held, run};
      const int error = run == 1
                            ? Os::FileLock::Lock(handle, Os::FileLock::Mode::Shared, claims)
                            : Os::FileLock::TryLock(handle, Os::FileLock::Mode::Shared, claims);
      if (error == 0) break;
      if (error != EAGAIN) return error;
      run = (run + 1) / 2;
    }
    held += run;
  }
  return 0;
}

void EndLogRead(FileHome& home) {
  if (home.LogRead.Handle >= 0) Os::SystemIo::Close(home.LogRead.Handle);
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
    const bool missing = opened.Error == ENOENT;
    return missing && missingIsEmpty ? Done() : opened;
  }
  if (const int error =
          Os::FileLock::Lock(handle, Os::FileLock::Mode::Shared, Os::FileLock::WholeFile);
      error != 0)
    return CloseFailed(handle, SystemFailure(home.LogName, error));
  const int error = Os::SystemIo::Status(handle, status);
  (void)Os::FileLock::Unlock(handle, Os::FileLock::WholeFile);
  if (error != 0) return CloseFailed(handle, SystemFailure(home.LogName, error));
  home.LogRead = {handle, static_cast<std::uint64_t>(status.st_size)};
  return Done();
}

}  // namespace

WaitNotice::WaitNotice(const FileHome& home) {
  Os::FileLock::WaitWatch watch;
  watch.Waiting = home.Stop.Waiting;
  watch.What = home.WaitText;
  watch.LimitMs = home.WaitLimitMs;
  watch.Stop = home.Stop.Flag;
  Before = Os::FileLock::WatchWaits(watch);
}

WaitNotice::~WaitNotice() { Os::FileLock::WatchWaits(Before); }

Status File::NotRegular(const std::string& path, const struct stat& status) {
  return Failure(Cause::Refused, NotRegularMessage(path, status.st_mode));
}

Status File::OpenRegular(const std::string& path, int access, int& handle, struct stat& status) {
  return OpenRegularFile(path, access, handle, status);
}

template <>
Status GrantClerk(FileHome& home, const std::string&) {
  return Failure(Cause::NotFound,
                 ShownName(home.BaseName) +
                     ": a base file has no database roles; grant is for a server's base");
}

template <>
Status CreateBase(FileHome& home, bool& created) {
  const WaitNotice waits(home);
  created = false;
  const std::string& base = home.BaseName;
  const Os::SystemIo::Opened opened =
      Folder::OpenKept(base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST) return Done();
  if (opened.Error != 0) return SystemFailure(base, opened.Error);
  int error = Os::SystemIo::Sync(opened.Handle);
  if (const int closed = Os::SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error != 0) return SystemFailure(base, error);
  created = true;
  return Done();
}

template <>
Status ShapeOf(FileHome& home, BaseShape& shape) {
  const WaitNotice waits(home);
  shape = {};
  std::uint64_t size = 0;
  if (home.InSnapshot) {
    size = home.Base.Size;
  } else {
    BaseFileState file;
    BindBase(file, home.BaseName);
    if (Status failure = OpenBaseForReading(file); Failed(failure)) return failure;
    size = file.Size;
    (void)CloseBase(file);
  }
  shape.Records = size / RecordSize;
  shape.TrailingBytes = size % RecordSize;
  return Done();
}

template <>
void EndSnapshot(FileHome& home) {
  EndLogRead(home);
  if (!home.InSnapshot) return;
  ForgetBase(home);
}

// The base's size is taken while no program adds, and the log's while no
// desk writes to it; reads go no further than those sizes. Every plane's
// claim is held shared until the snapshot ends, so no booking is under way
// from before the log's size is taken to the last record read: the seats
// and the entries read are of one moment (a copy never mixes two states).
// Bookings wait meanwhile; readers do not.
template <>
Status BeginSnapshot(FileHome& home) {
  const WaitNotice waits(home);
  EndSnapshot(home);
  ForgetBase(home);
  BindBase(home.Base, home.BaseName);
  if (Status failure = OpenBaseForReading(home.Base); Failed(failure)) return failure;
  home.InSnapshot = true;
  if (const int error = HoldEveryClaim(home.Base.Handle, RecordCount(home.Base)); error != 0) {
    EndSnapshot(home);
    return SystemFailure(home.BaseName, error);
  }
  if (Status log = StartLogRead(home, true); Failed(log)) {
    EndSnapshot(home);
    return log;
  }
  return Done();
}

template <>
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
  piece.resize(
      static_cast<std::size_t>(std::min<std::uint64_t>(LogPiece, home.LogRead.Size - cursor.Next)));
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(home.LogRead.Handle, piece.data(), piece.size(), cursor.Next);
  if (read.Error != 0) {
    piece.clear();
    return SystemFailure(home.LogName, read.Error);
  }
  // A log cut meanwhile (a booking taken back) ends where it ends now.
  piece.resize(read.Done);
  cursor.Next = read.Done == 0 ? home.LogRead.Size : cursor.Next + read.Done;
  return Done();
}

}  // namespace Storage
