// The booking journal made or opened, a desk's slot taken and held for as
// long as the desk keeps the base, its row read into the desk's buffer, and
// emptied at its close (see BookingJournal.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/OlderSlot.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

namespace {

// Made new (never through a link), its block written and flushed, and its
// name flushed with its folder, before anything relies on it. One found
// there is taken only when this program made it for this base.
Status Make(const std::string& base, const std::string& name, int& handle) {
  Os::SystemIo::Opened opened =
      Folder::OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, JournalMode);
  if (opened.Error == EEXIST) {
    opened = Folder::OpenKept(name, O_RDWR | O_CLOEXEC);
  } else if (opened.Error == 0) {
    Status failure = WriteSynced(opened.Handle, std::string(JournalBlock, '\0'), 0);
    if (!Failed(failure)) failure = CallFailure(Os::SystemIo::SyncFolderOf(name));
    if (Failed(failure)) {
      Os::SystemIo::Close(opened.Handle);
      (void)Os::SystemIo::Unlink(name.c_str());
      return failure;
    }
  }
  if (opened.Error != 0) return CallFailure(opened.Error);
  struct stat status {};
  Status failure = CallFailure(Os::SystemIo::Status(opened.Handle, status));
  if (!Failed(failure) && Failed(TrustJournal(base, status))) failure = UntrustedLine(name);
  if (Failed(failure)) {
    Os::SystemIo::Close(opened.Handle);
    return failure;
  }
  handle = opened.Handle;
  return Done();
}

// Whether a ring may be taken: none of its slots holds intents (a desk gone
// left them, to be settled plane by plane by the next opening) or bytes no
// booking leaves (left for a repair); an older program's slot is rolled
// back once taken.
bool RingFree(std::string_view bytes) {
  for (std::size_t at = 0; at + SlotSize <= bytes.size(); at += SlotSize) {
    const SlotForm form = FormOf(bytes.substr(at, SlotSize));
    if (form == SlotForm::Intents || form == SlotForm::Other) return false;
  }
  return true;
}

// The ring at at, looked at under a shared lock, taken alone when free:
// taken, or EAGAIN to pass it by, or a failure. bytes: a ring's buffer.
int TryTake(int handle, std::uint64_t at, std::string& bytes) {
  // The look is shared: a booking that settles a plane takes a slot of a
  // desk gone shared too, and one held alone it passes by as a live desk's.
  // Looked at alone, a dead desk's intents could be passed by and then
  // completed after later bookings of their plane. A ring's lock covers all
  // its slots, so it is refused while any of them is held, by a desk of
  // this build or of one whose ring was one slot.
  if (const int error = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Shared, RingRange(at));
      error != 0)
    return error;
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes.data(), bytes.size(), at);
  int taken = read.Error;
  if (taken == 0 && RingFree(std::string_view(bytes).substr(0, read.Done))) {
    // Free: taken alone, unless another looks at it at this moment.
    taken = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Exclusive, RingRange(at));
    if (taken == 0) return 0;
  } else if (taken == 0) {
    taken = EAGAIN;
  }
  const int unlocked = Os::FileLock::Unlock(handle, RingRange(at));
  return unlocked != 0 ? unlocked : taken;
}

// The row grown to a whole block more, unless another grew it since it was
// size: from the last whole slot on, so a row of another length (a slot's
// worth past a block) ends in whole rings again.
Status Grow(int handle, std::uint64_t size) {
  if (size + JournalBlock > MostSlots * SlotSize) return CallFailure(EMFILE);
  if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Growing);
      error != 0)
    return CallFailure(error);
  struct stat status {};
  int error = Os::SystemIo::StatusWithoutTimes(handle, status);
  if (error == 0 && static_cast<std::uint64_t>(status.st_size) == size) {
    const std::uint64_t from = size - size % SlotSize;
    const std::uint64_t to = (size / JournalBlock + 1) * JournalBlock;
    error = Os::SystemIo::WriteAt(handle, std::string(to - from, '\0'), from).Error;
    if (error == 0) error = Os::SystemIo::Sync(handle);
  }
  const int unlocked = Os::FileLock::Unlock(handle, Growing);
  return CallFailure(error != 0 ? error : unlocked);
}

// A free ring taken (its slots none of any desk's, and none holding
// intents), the row grown by a block when every ring is held.
Status TakeSlot(int handle, std::uint64_t& at) {
  std::string bytes(RingSize, '\0');
  for (;;) {
    struct stat status {};
    if (const int error = Os::SystemIo::StatusWithoutTimes(handle, status); error != 0)
      return CallFailure(error);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > MostSlots * SlotSize) return DamagedSlot();
    for (at = 0; at + RingSize <= size; at += RingSize) {
      const int taken = TryTake(handle, at, bytes);
      if (taken == 0) return Done();
      if (taken != EAGAIN) return CallFailure(taken);
    }
    if (Status failure = Grow(handle, size); Failed(failure)) return failure;
  }
}

// The base and the log flushed through opens of their own (the desk's may
// be closed by now); one gone has nothing to flush.
Status FlushBaseAndLog(const BookingJournal& journal) {
  for (const std::string* name : {&journal.Base, &journal.Log}) {
    const Os::SystemIo::Opened opened = Folder::OpenKept(*name, O_RDONLY | O_CLOEXEC);
    if (opened.Error == ENOENT) continue;
    if (opened.Error != 0) return CallFailure(opened.Error);
    const int error = Os::SystemIo::SyncData(opened.Handle);
    Os::SystemIo::Close(opened.Handle);
    if (error != 0) return CallFailure(error);
  }
  return Done();
}

}  // namespace

Status NeedsWriterLine(const std::string& journal) {
  return Failure(Cause::Refused,
                 ShownName(journal) +
                     ": holds a booking cut short, which only one who may write it can "
                     "settle; until then the base is read as it is (that seat may show "
                     "as sold without its entry)");
}

Status ReadRow(BookingJournal& journal, std::string_view& row) {
  std::string& buffer = journal.Row;
  const std::size_t want =
      std::min<std::size_t>(journal.RowLength + JournalBlock, MostSlots * SlotSize);
  if (buffer.size() < want) buffer.resize(want, '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(journal.Handle, buffer.data(), want, 0);
  if (read.Error != 0) return CallFailure(read.Error);
  if (read.Done == want) {
    if (Status failure = ReadRow(journal.Handle, buffer); Failed(failure)) return failure;
    journal.RowLength = buffer.size();
  } else {
    journal.RowLength = read.Done - read.Done % SlotSize;
  }
  row = std::string_view(buffer).substr(0, journal.RowLength);
  return Done();
}

std::string BookingJournalName(const std::string& base) { return NameBeside(base, "-booking"); }

Status HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal) {
  // Kept from one booking to the next of the same base, while it is still
  // the journal beside it (repair removes one of another base). Looked at
  // without its times, or every intent's write would stamp a new time and
  // its flush write the inode too.
  if (journal.Handle >= 0 && journal.Base == base) {
    struct stat status {};
    if (Os::SystemIo::StatusWithoutTimes(journal.Handle, status) == 0 && status.st_nlink > 0)
      return Done();
  }
  ReleaseBookingJournal(journal);
  journal = {};
  journal.Base = base;
  journal.Log = log;
  journal.Name = BookingJournalName(base);
  int handle = -1;
  if (Status failure = Make(base, journal.Name, handle); Failed(failure))
    return JournalLine(journal.Name, failure);
  std::uint64_t at = 0;
  Status failure = TakeSlot(handle, at);
  // A slot of an older program's desk gone is rolled back, as it would.
  for (std::uint64_t slot = at; !Failed(failure) && slot < at + RingSize; slot += SlotSize)
    failure = SettleOlderSlot(handle, slot, base, log, -1);
  if (Failed(failure)) {
    Os::SystemIo::Close(handle);
    return JournalLine(journal.Name, failure);
  }
  journal.Handle = handle;
  journal.Slot = at;
  return Done();
}

Status FinishBookings(BookingJournal& journal) {
  if (journal.Handle < 0) return Done();
  Status failure;
  if (journal.Unflushed || journal.Next > 0) {
    failure = FlushBaseAndLog(journal);
    // Left as they are when a flush failed: the next opening completes them.
    if (!Failed(failure))
      failure = WriteSynced(journal.Handle, std::string(RingSize, '\0'), journal.Slot);
    if (!Failed(failure)) journal.Unflushed = false;
  }
  Os::SystemIo::Close(journal.Handle);
  journal.Handle = -1;
  journal.Next = 0;
  return JournalLine(journal.Name, failure);
}

void ReleaseBookingJournal(BookingJournal& journal) { (void)FinishBookings(journal); }

}  // namespace Storage::Journal
