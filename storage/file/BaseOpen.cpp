// The opening of the base: its journals settled first, then the file
// opened (or, kept open, its size taken again) as no program adds.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BaseFile.h"
#include "storage/file/BookingSettle.h"
#include "storage/file/LogBeside.h"
#include "storage/file/SettleSteps.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/SystemFailure.h"

namespace Storage::File {

void BindBase(BaseFileState& file, std::string name) {
  file = BaseFileState{};
  file.Name = std::move(name);
}

namespace {

// The size is taken while no program is adding, so it never ends inside a
// record being written: every one adding holds the range from the end it
// found on, which overlaps any range from the end seen here on. A shared
// lock, so a file open for reading only can take it. With it held no import
// runs, so an import's journal there now is one cut short: its records are
// never counted, since it is rolled back (or its rollback under way waited
// for) before the size is taken again.
int SizeWhileNoneAdds(const std::string& name, int handle, const struct stat& seenStatus,
                      std::uint64_t& size, std::string& foreign) {
  struct stat status = seenStatus;
  for (;;) {
    const auto seen = static_cast<std::uint64_t>(status.st_size);
    const Os::FileLock::Range end = Os::FileLock::ToDataEnd(seen - seen % RecordSize);
    if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Shared, end); error != 0)
      return error;
    int error = Os::SystemIo::Status(handle, status);
    struct stat journal {};
    const bool cutShort =
        error == 0 && Os::SystemIo::StatPath(Journal::JournalName(name).c_str(), journal) == 0;
    const int unlocked = Os::FileLock::Unlock(handle, end);
    if (error == 0) error = unlocked;
    if (error != 0) return error;
    if (!cutShort) {
      size = static_cast<std::uint64_t>(status.st_size);
      return 0;
    }
    const Journal::Rollback rollback = Journal::RollBackAppend(name);
    if (rollback.Failure.Why == Cause::ForeignJournal) foreign = rollback.Failure.Detail;
    else if (Failed(rollback.Failure)) return rollback.Failure.Error;
    // Its append still runs, yet holds no end, or it is another base's:
    // nothing of this base is its.
    if (rollback.Busy || !foreign.empty()) {
      size = static_cast<std::uint64_t>(status.st_size);
      return 0;
    }
    if (const int again = Os::SystemIo::Status(handle, status); again != 0) return again;
  }
}

// The base open as handle becomes file's, at position 0, with its size as
// no program adds; on a failure the handle is closed. 0 or an errno.
int Adopt(BaseFileState& file, int handle, const struct stat& seenStatus) {
  std::uint64_t size = 0;
  if (const int error = SizeWhileNoneAdds(file.Name, handle, seenStatus, size, file.Foreign);
      error != 0) {
    Os::SystemIo::Close(handle);
    return error;
  }
  file.Handle = handle;
  file.Open = true;
  file.Size = size;
  Rewind(file);
  return 0;
}

// The opening's settle, before the base is opened: what it found in settled.
Status SettleForOpen(const std::string& name, SettledJournals& settled) {
  if (Status failure = SettleJournals(name, LogBeside(name), settled); Failed(failure))
    return failure;
  // One who may not write the booking journal does not change the base.
  if (settled.NeedsWriter) return Journal::NeedsWriterLine(Journal::BookingJournalName(name));
  return Done();
}

Status OpenSettled(BaseFileState& file, const SettledJournals& settled, struct stat& status) {
  file.Foreign = settled.LeftAlone;
  // Never O_CREAT: the base must exist. Read and write even for the readers,
  // so a base that cannot be written is refused at once (5).
  // Root may write any file; a base marked read-only for everyone stays so.
  const Os::SystemIo::Opened opened = Folder::OpenKeptWritable(file.Name, O_CLOEXEC, status);
  if (opened.Error != 0) return Folder::ReachFailure(file.Name, opened.Error);
  if (const int error = Adopt(file, opened.Handle, status); error != 0)
    return SystemFailure(file.Name, error);
  return Done();
}

}  // namespace

Status OpenBase(BaseFileState& file, struct stat& opened) {
  SettledJournals settled;
  if (Status failure = SettleForOpen(file.Name, settled); Failed(failure)) return failure;
  return OpenSettled(file, settled, opened);
}

Status OpenBase(BaseFileState& file) {
  struct stat opened {};
  return OpenBase(file, opened);
}

Status SettleKeptBase(BaseFileState& file, const struct stat& seen, bool& reopened,
                      struct stat& opened) {
  reopened = !file.Open;
  if (reopened) return OpenBase(file, opened);
  SettledJournals settled;
  Status failure = SettleForOpen(file.Name, settled);
  // Anything said was more than bookings completed: a settle that cuts or
  // replaces files, or a journal left alone, which only an open sees go.
  if (!Failed(failure) && !settled.Notice.empty()) {
    (void)CloseBase(file);
    BindBase(file, std::move(file.Name));
    reopened = true;
    return OpenSettled(file, settled, opened);
  }
  std::uint64_t size = 0;
  if (!Failed(failure))
    if (const int error = SizeWhileNoneAdds(file.Name, file.Handle, seen, size, file.Foreign);
        error != 0)
      failure = SystemFailure(file.Name, error);
  if (Failed(failure)) {
    (void)CloseBase(file);
    return failure;
  }
  file.Size = size;
  Rewind(file);
  return Done();
}

Status OpenRegularFile(const std::string& path, int access, int& handle, struct stat& status) {
  handle = -1;
  const Os::SystemIo::Opened opened =
      Folder::OpenKeptStat(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, status);
  if (opened.Error != 0) return Folder::ReachFailure(path, opened.Error);
  Status failure;
  if (S_ISDIR(status.st_mode))
    failure = Folder::ReachFailure(path, EISDIR);
  else if (!S_ISREG(status.st_mode))
    failure = Failure(Cause::Refused, NotRegularMessage(path, status.st_mode));
  else if (const int error = Os::SystemIo::SetBlocking(opened.Handle); error != 0)
    failure = Folder::ReachFailure(path, error);
  if (Failed(failure)) {
    Os::SystemIo::Close(opened.Handle);
    return failure;
  }
  handle = opened.Handle;
  return Done();
}

Status OpenBaseForReading(BaseFileState& file) {
  // A booking cut short is rolled back first, where this program may write;
  // a reader that may not still reads, and sees at most that booking's seat.
  if (const SettledBookings settled = SettleBookings(file.Name, LogBeside(file.Name));
      !ReadableAsItIs(settled))
    return settled.Failure.Error != 0 ? Folder::ReachFailure(file.Name, settled.Failure.Error)
                                      : settled.Failure;
  struct stat status;
  int handle = -1;
  if (Status failure = OpenRegularFile(file.Name, O_RDONLY, handle, status); Failed(failure))
    return failure;
  if (const int error = Adopt(file, handle, status); error != 0)
    return Folder::ReachFailure(file.Name, error);
  return Done();
}

}  // namespace Storage::File
