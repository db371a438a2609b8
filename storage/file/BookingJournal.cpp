#include "storage/file/BookingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BookingIntent.h"
#include "storage/file/BookingRow.h"
#include "storage/file/EntryInLog.h"
#include "storage/file/IntentSlots.h"
#include "storage/file/JournalCodec.h"
#include "storage/file/OlderSlot.h"
#include "storage/PassengerEntry.h"
#include "storage/PlaneRecord.h"
#include "storage/file/Reach.h"
#include "storage/SystemFailure.h"
#include "storage/file/TextFile.h"

namespace Storage::File {

namespace {

using Journal::Check;

// The booking's steps below still speak in errnos: a failure of the row's
// parts as one, a slot left alone as the journal kind that says why.
int ErrorOf(const Status& failure) {
  if (failure.Why == Cause::Damaged) return DamagedJournal;
  if (failure.Why == Cause::ForeignJournal) return ForeignJournal;
  if (!Failed(failure)) return 0;
  return failure.Error != 0 ? failure.Error : EIO;
}


// The same for a desk, twice a booking: into its own buffer, a block larger
// than the row was, so the read itself tells where the row ends.
int ReadRow(BookingJournal& journal, std::string_view& row) {
  std::string& buffer = journal.Row;
  const std::size_t want = std::min<std::size_t>(journal.RowLength + JournalBlock, MostSlots * SlotSize);
  if (buffer.size() < want) buffer.resize(want, '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(journal.Handle, buffer.data(), want, 0);
  if (read.Error != 0) return read.Error;
  if (read.Done == want) {
    if (const int error = ErrorOf(File::ReadRow(journal.Handle, buffer)); error != 0) return error;
    journal.RowLength = buffer.size();
  } else {
    journal.RowLength = read.Done - read.Done % SlotSize;
  }
  row = std::string_view(buffer).substr(0, journal.RowLength);
  return 0;
}

// Intents: each desk's ring of bookings in its slot, settled forward. An
// intent is flushed before anything of its booking is written; its seat and
// entry are written then without a flush, and flushed with the ring's turn.
// Whoever finds an intent of a desk gone completes it: the seat lowered to
// the intent's new count where it is higher (a plane's intents, taken one
// after another under its claim, each end one lower, so their order does
// not matter and a seat already lowered stays), the entry appended where it
// is not found past the log's text end the intent recorded.

// An older program's slot (rolled back, as that program did), one of
// intents (one torn while written holds none whole), or another's.

// The seat's two bytes, written under their lock so no reader sees them
// half written; not flushed.
int PutSeat(int handle, std::uint64_t index, std::uint16_t seat) {
  const Os::FileLock::Range range{SeatAt(index), 2};
  if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, range); error != 0)
    return error;
  const char bytes[2] = {static_cast<char>(seat & 0xFF), static_cast<char>(seat >> 8)};
  const int error = Os::SystemIo::WriteAt(handle, {bytes, 2}, range.Start).Error;
  const int unlocked = Os::FileLock::Unlock(handle, range);
  return error != 0 ? error : unlocked;
}

// Under the plane's claim, through the base open as handle: the seat as the
// plane's intents leave it. A seat above every count they were read from is
// none they were read from: the journal records another base. A record cut
// since has no seat to lower.
int RedoSeat(int handle, const std::vector<Intent>& onPlane, bool& changed) {
  if (onPlane.empty()) return 0;
  std::uint8_t now[2] = {0, 0};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, now, sizeof now, SeatAt(onPlane[0].Index));
  if (read.Error != 0) return read.Error;
  if (read.Done < sizeof now) return 0;
  const std::uint16_t seat = SeatCount(now);
  std::uint16_t top = 0;
  std::uint16_t low = UINT16_MAX;
  for (const Intent& intent : onPlane) {
    top = std::max(top, intent.OldSeat);
    low = std::min(low, intent.NewSeat);
  }
  if (seat > top) return ForeignJournal;
  if (seat <= low) return 0;
  changed = true;
  return PutSeat(handle, onPlane[0].Index, low);
}

Slot AsSlot(const Intent& intent) {
  Slot slot;
  slot.State = Slot::Kind::Booking;
  slot.Seat.Index = intent.Index;
  slot.Seat.LogSize = intent.LogSize;
  slot.EntryLength = intent.Entry.size();
  slot.EntryCheck = Check(intent.Entry);
  slot.Entry = intent.Entry;
  slot.HasLog = intent.HasLogPart;
  slot.Log.LogSize = intent.LogSizeInTurn;
  slot.Log.WriteAt = intent.WriteAt;
  return slot;
}

// The entry at the log's end, flushed, as a booking puts it there; a log
// gone is made again.
int AppendEntry(const std::string& log, const std::string& entry) {
  Storage::File::TextFile file;
  Storage::File::BindFile(file, log);
  file.OwnLines = true;
  if (Failed(Storage::File::CreateFile(file))) return EIO;
  file.Pending = entry;
  return Failed(Storage::File::CloseFile(file)) ? EIO : 0;
}

// The log's size, 0 when it is gone.
int LogSize(const std::string& log, std::uint64_t& size) {
  size = 0;
  int handle = -1;
  struct stat status {};
  if (const int error = ErrorOf(OpenToRead(log, handle, status)); error != 0 || handle < 0) return error;
  size = static_cast<std::uint64_t>(status.st_size);
  Os::SystemIo::Close(handle);
  return 0;
}

// In the log's turn: each entry not found past the text end its intent
// recorded goes to the log's end, in the order the intents were made. A copy
// found or appended for one intent is never another's: in the order made,
// each takes the first copy past its text end that no earlier one took.
int RedoEntries(int journal, const std::string& log, std::vector<Intent> onPlane) {
  std::sort(onPlane.begin(), onPlane.end(),
            [](const Intent& a, const Intent& b) { return a.LogSize < b.LogSize; });
  if (const int error = Os::FileLock::Lock(journal, Os::FileLock::Mode::Exclusive, LogTurn); error != 0)
    return error;
  int error = 0;
  std::vector<std::uint64_t> taken;
  for (const Intent& intent : onPlane) {
    bool whole = false;
    std::uint64_t at = 0;
    // Half an entry at the log's end, written where the log part says, goes
    // first, or the entry would follow half of itself.
    if (intent.HasLogPart) error = ErrorOf(LookAtTail(log, AsSlot(intent), whole));
    if (error == 0 && intent.HasLogPart && !whole) error = ErrorOf(PutTailBack(log, AsSlot(intent)));
    // The entry whole where its log part says is this intent's own copy.
    if (whole && std::find(taken.begin(), taken.end(), intent.WriteAt) == taken.end())
      at = intent.WriteAt;
    else
      whole = false;
    if (error == 0 && !whole) error = ErrorOf(FindEntry(log, AsSlot(intent), whole, taken, &at));
    if (error == 0 && !whole) {
      error = AppendEntry(log, intent.Entry);
      std::uint64_t size = 0;
      if (error == 0) error = LogSize(log, size);
      at = size - std::min<std::uint64_t>(size, intent.Entry.size());
    }
    if (error != 0) break;
    taken.push_back(at);
  }
  const int unlocked = Os::FileLock::Unlock(journal, LogTurn);
  return error != 0 ? error : unlocked;
}

// One plane's intents completed, under its claim held through handle.
int RedoPlane(int journal, int handle, const std::string& log, const std::vector<Intent>& onPlane,
              bool& changed) {
  if (const int error = RedoSeat(handle, onPlane, changed); error != 0) return error;
  return RedoEntries(journal, log, onPlane);
}

}  // namespace

// For an opening: the slots of intents that no desk holds, each taken
// shared (a desk booking meanwhile may settle a plane of them too), settled
// plane by plane under the plane's claim, the base flushed, then emptied
// where no one else still shares them. Slots found recording another base
// are named in leftAlone and left.
int SettleIntentSlots(int journal, const std::string& base, const std::string& log,
                      std::vector<HeldSlot>& held, std::string* leftAlone, int& firstLeft) {
  std::vector<std::uint64_t> planes;
  for (const HeldSlot& slot : held)
    for (const Intent& intent : slot.Intents) planes.push_back(intent.Index);
  std::sort(planes.begin(), planes.end());
  planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
  int handle = -1;
  if (!planes.empty()) {
    const Os::SystemIo::Opened opened = OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return opened.Error;
    handle = opened.Handle;
  }
  int error = 0;
  bool changed = false;
  for (const std::uint64_t index : planes) {
    if (index > LastIndex) {
      error = DamagedJournal;
    } else {
      std::vector<Intent> onPlane;
      for (const HeldSlot& slot : held)
        for (const Intent& intent : slot.Intents)
          if (intent.Index == index) onPlane.push_back(intent);
      const Os::FileLock::Range claim{Os::FileLock::ClaimsStart + index, 1};
      error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, claim);
      if (error == 0) {
        error = RedoPlane(journal, handle, log, onPlane, changed);
        if (const int unlocked = Os::FileLock::Unlock(handle, claim); error == 0) error = unlocked;
      }
    }
    if (LeftAlone(error)) {
      for (HeldSlot& slot : held)
        for (const Intent& intent : slot.Intents)
          if (intent.Index == index && slot.Left == 0) slot.Left = error;
      if (firstLeft == 0) firstLeft = error;
      error = 0;
    }
    if (error != 0) break;
  }
  if (error == 0 && changed) error = Os::SystemIo::SyncData(handle);
  if (handle >= 0) Os::SystemIo::Close(handle);
  for (const HeldSlot& slot : held) {
    if (error == 0 && slot.Left != 0 && leftAlone != nullptr)
      *leftAlone += std::string(leftAlone->empty() ? "" : ", ") + "slot " +
                    std::to_string(slot.At / SlotSize) +
                    (slot.Left == DamagedJournal ? " is damaged" : " records another base");
    // Emptied only where this opening holds it alone, and only once what
    // it covers is on the disk.
    if (error == 0 && slot.Left == 0 &&
        Os::FileLock::TryLock(journal, Os::FileLock::Mode::Exclusive, SlotRange(slot.At)) == 0)
      error = ErrorOf(Empty(journal, slot.At, true));
    if (const int unlocked = Os::FileLock::Unlock(journal, SlotRange(slot.At)); error == 0)
      error = unlocked;
  }
  return error;
}

namespace {

// In the log's turn: an entry cut short while written (its desk died in its
// turn) is the log's last bytes, up to where the log ends now (size). It is put
// back out, so the next entry never follows half of one; its intent is
// completed later, with its plane.
int PutBackCutEntries(const std::string& log, std::uint64_t size, std::string_view row,
                      std::uint64_t own) {
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, own)) continue;
    const std::string_view slot = row.substr(at, SlotSize);
    for (std::size_t unit = 0; unit + IntentHeader <= SlotSize; unit += IntentUnit) {
      if (!LogPartOf(slot.substr(unit), size).Named) continue;
      for (const Intent& intent : DecodeIntents(slot))
        if (intent.At == unit && intent.HasLogPart) {
          if (const int error = ErrorOf(PutTailBack(log, AsSlot(intent))); error != 0) return error;
        }
    }
  }
  return 0;
}

// Whether the log of size bytes, open as handle, ends with an entry's last
// line (a line of hyphens after a line's end) or is empty: then no entry cut
// short lies at its end, since a part of an entry never ends so, and the
// row need not be looked through for one. Anything else (a log cut by hand,
// end-of-file marks) is looked through as before.
int EndsWithWholeEntry(int handle, std::uint64_t size, bool& whole) {
  whole = size == 0;
  constexpr std::size_t Tail = 2 + SeparatorLength + 2;
  if (size < Tail) return 0;
  char bytes[Tail];
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, Tail, size - Tail);
  if (read.Error != 0) return read.Error;
  if (read.Done < Tail) return 0;
  const std::string_view tail(bytes, Tail);
  whole = tail.substr(0, 2) == "\r\n" && tail.substr(Tail - 2) == "\r\n" &&
          tail.find_first_not_of('-', 2) == Tail - 2;
  return 0;
}

// Made new (never through a link), its block written and flushed, and its
// name flushed with its folder, before anything relies on it.
int Make(const std::string& base, const std::string& name, int& handle) {
  Os::SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, JournalMode);
  if (opened.Error == EEXIST) opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  else if (opened.Error == 0) {
    int error = ErrorOf(WriteSynced(opened.Handle, std::string(JournalBlock, '\0'), 0));
    if (error == 0) error = Os::SystemIo::SyncFolderOf(name);
    if (error != 0) {
      Os::SystemIo::Close(opened.Handle);
      (void)Os::SystemIo::Unlink(name.c_str());
      return error;
    }
  }
  if (opened.Error != 0) return opened.Error;
  struct stat status {};
  int error = Os::SystemIo::Status(opened.Handle, status);
  // One found there is taken only when this program made it for this base.
  if (error == 0) error = TrustJournal(base, status);
  if (error != 0) {
    Os::SystemIo::Close(opened.Handle);
    return error;
  }
  handle = opened.Handle;
  return 0;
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

// A free ring taken (its slots none of any desk's, and none holding intents),
// the row grown by a block when every ring is held.
int TakeSlot(int handle, std::uint64_t& at) {
  std::string bytes(RingSize, '\0');
  for (;;) {
    struct stat status {};
    if (const int error = Os::SystemIo::StatusWithoutTimes(handle, status); error != 0) return error;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > MostSlots * SlotSize) return DamagedJournal;
    for (at = 0; at + RingSize <= size; at += RingSize) {
      // The look is shared: a booking that settles a plane takes a slot of
      // a desk gone shared too, and one held alone it passes by as a live
      // desk's. Looked at alone, a dead desk's intents could be passed by
      // and then completed after later bookings of their plane. A ring's
      // lock covers all its slots, so it is refused while any of them is
      // held, by a desk of this build or of one whose ring was one slot.
      const int error = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Shared, RingRange(at));
      if (error != 0 && error != EAGAIN) return error;
      if (error != 0) continue;
      const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes.data(), bytes.size(), at);
      int taken = read.Error;
      if (taken == 0 && RingFree(std::string_view(bytes).substr(0, read.Done))) {
        // Free: taken alone, unless another looks at it at this moment.
        taken = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Exclusive, RingRange(at));
        if (taken == 0) return 0;
      } else if (taken == 0) {
        taken = EAGAIN;
      }
      if (const int unlocked = Os::FileLock::Unlock(handle, RingRange(at)); unlocked != 0)
        return unlocked;
      if (taken != EAGAIN) return taken;
    }
    if (size + JournalBlock > MostSlots * SlotSize) return EMFILE;
    if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Growing); error != 0)
      return error;
    int error = Os::SystemIo::StatusWithoutTimes(handle, status);
    if (error == 0 && static_cast<std::uint64_t>(status.st_size) == size) {
      // From the last whole slot on, to a whole block: a row of another
      // length (a slot's worth past a block) ends in whole rings again.
      const std::uint64_t from = size - size % SlotSize;
      const std::uint64_t to = (size / JournalBlock + 1) * JournalBlock;
      error = Os::SystemIo::WriteAt(handle, std::string(to - from, '\0'), from).Error;
      if (error == 0) error = Os::SystemIo::Sync(handle);
    }
    const int unlocked = Os::FileLock::Unlock(handle, Growing);
    if (error != 0 || unlocked != 0) return error != 0 ? error : unlocked;
  }
}


// The steps as the system calls answer them: 0 or an errno.
namespace Errno {

int HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal) {
  // Kept from one booking to the next of the same base, while it is still
  // the journal beside it (repair removes one of another base). Looked at
  // without its times, or every intent's write would stamp a new time and
  // its flush write the inode too.
  if (journal.Handle >= 0 && journal.Base == base) {
    struct stat status {};
    if (Os::SystemIo::StatusWithoutTimes(journal.Handle, status) == 0 && status.st_nlink > 0)
      return 0;
  }
  ReleaseBookingJournal(journal);
  journal = {};
  journal.Base = base;
  journal.Log = log;
  journal.Name = BookingJournalName(base);
  int handle = -1;
  if (const int error = Make(base, journal.Name, handle); error != 0) return error;
  std::uint64_t at = 0;
  int error = TakeSlot(handle, at);
  // A slot of an older program's desk gone is rolled back, as it would.
  for (std::uint64_t slot = at; error == 0 && slot < at + RingSize; slot += SlotSize)
    error = ErrorOf(SettleOlderSlot(handle, slot, base, log, -1));
  if (error != 0) {
    Os::SystemIo::Close(handle);
    return error;
  }
  journal.Handle = handle;
  journal.Slot = at;
  return 0;
}

int SettlePlane(BookingJournal& journal, int claimed, std::uint64_t index) {
  std::string_view row;
  if (const int error = ReadRow(journal, row); error != 0) return error;
  std::vector<std::uint64_t> shared;
  std::vector<Intent> onPlane;
  int error = 0;
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, journal.Slot)) continue;
    const std::string_view bytes = row.substr(at, SlotSize);
    if (std::memcmp(bytes.data(), SeatMagic, sizeof SeatMagic) == 0) {
      // An older program's booking: rolled back, as that program would.
      // A damaged slot names no plane; the opening of the base said so.
      const Slot slot = DecodeOlderSlot(bytes);
      if (slot.State == Slot::Kind::Booking && slot.Seat.Index == index)
        error = ErrorOf(SettleOlderSlot(journal.Handle, at, journal.Base, journal.Log, claimed));
      continue;
    }
    std::vector<Intent> found = IntentsOn(bytes, index);
    if (found.empty()) continue;
    // A desk that holds its ring has its seat and entry written for every
    // intent of a plane it no longer claims; one gone, or an opening
    // settling its slot, has maybe not.
    error = Os::FileLock::TryLock(journal.Handle, Os::FileLock::Mode::Shared, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error != 0) break;
    shared.push_back(at);
    for (Intent& intent : found) {
      intent.At += at;  // from here on, where it lies in the row
      onPlane.push_back(std::move(intent));
    }
  }
  bool changed = false;
  if (error == 0 && !onPlane.empty())
    error = RedoPlane(journal.Handle, claimed, journal.Log, onPlane, changed);
  if (error == 0 && changed) error = Os::SystemIo::SyncData(claimed);
  // Their writes on the disk, the intents go (no flush: found again, they
  // change nothing).
  for (const Intent& intent : onPlane) {
    if (error != 0) break;
    const std::size_t units = (IntentHeader + intent.Entry.size() + IntentUnit - 1) / IntentUnit;
    error = Os::SystemIo::WriteAt(journal.Handle, std::string(units * IntentUnit, '\0'), intent.At).Error;
  }
  for (const std::uint64_t at : shared)
    if (const int unlocked = Os::FileLock::Unlock(journal.Handle, SlotRange(at)); error == 0)
      error = unlocked;
  return error;
}

int WriteIntent(BookingJournal& journal, Intent& intent, int base, int log) {
  std::string bytes = EncodeIntent(intent);
  if (bytes.size() > SlotSize) return EMSGSIZE;
  // An intent lies within one slot, as every reader of the row reads it.
  if (journal.Next % SlotSize + bytes.size() > SlotSize)
    journal.Next += SlotSize - journal.Next % SlotSize;
  // The ring is full: its seats and entries are flushed before any of its
  // intents is written over.
  if (journal.Next + bytes.size() > RingSize) {
    if (journal.Unflushed) {
      if (const int error = Os::SystemIo::SyncData(base); error != 0) return error;
      if (const int error = Os::SystemIo::SyncData(log); error != 0) return error;
      journal.Unflushed = false;
    }
    journal.Next = 0;
  }
  // The ring's first intent goes out as the whole ring, the rest of it
  // emptied: intents flushed before are never read again.
  if (journal.Next == 0) bytes.resize(RingSize, '\0');
  const std::uint64_t at = journal.Slot + journal.Next;
  int error = Os::SystemIo::WriteAt(journal.Handle, bytes, at).Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error != 0) {
    // Not known to be on the disk, nor known not to be: emptied again, so
    // no opening completes a booking that was told to have failed.
    if (Os::SystemIo::WriteAt(journal.Handle, std::string(bytes.size(), '\0'), at).Error == 0)
      (void)Os::SystemIo::SyncData(journal.Handle);
    return error;
  }
  journal.Current = journal.Next;
  journal.CurrentCheck = intent.Check;
  journal.CurrentUnits = (IntentHeader + intent.Entry.size() + IntentUnit - 1) / IntentUnit;
  journal.Next += journal.CurrentUnits * IntentUnit;
  journal.Unflushed = true;
  return 0;
}

int TakeLogTurn(BookingJournal& journal, int log) {
  if (const int error = Os::FileLock::Lock(journal.Handle, Os::FileLock::Mode::Exclusive, LogTurn);
      error != 0)
    return error;
  struct stat status {};
  int error = Os::SystemIo::Status(log, status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const BookingJournal::LogLeft& left = journal.Left;
  if (error == 0 && left.Known && static_cast<std::uint64_t>(status.st_dev) == left.Device &&
      static_cast<std::uint64_t>(status.st_ino) == left.Inode && size == left.Size)
    return 0;
  journal.Left.Known = false;
  bool whole = false;
  if (error == 0) error = EndsWithWholeEntry(log, size, whole);
  if (error == 0 && whole) return 0;
  std::string_view row;
  if (error == 0) error = ReadRow(journal, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, journal.Slot) || std::memcmp(row.data() + at, SeatMagic, sizeof SeatMagic) != 0)
      continue;
    const Slot slot = DecodeOlderSlot(row.substr(at, SlotSize));
    if (slot.State != Slot::Kind::Booking || !slot.HasLog) continue;
    // An older program's booking. Whole: made, or about to be emptied by
    // its desk. Not whole: its desk died in its turn; the seat waits for
    // the plane's next settling.
    bool whole = false;
    error = ErrorOf(SettleOlderTail(journal.Log, journal.Handle, at, slot, whole));
  }
  if (error == 0) error = PutBackCutEntries(journal.Log, size, row, journal.Slot);
  if (error != 0) (void)Os::FileLock::Unlock(journal.Handle, LogTurn);
  return error;
}

int WriteLogPart(BookingJournal& journal, std::uint64_t writeAt, std::uint64_t logSize) {
  return Os::SystemIo::WriteAt(journal.Handle, EncodeLogPart(journal.CurrentCheck, writeAt, logSize),
                           journal.Slot + journal.Current + LogPartAtInIntent)
      .Error;
}

int EndLogTurn(BookingJournal& journal) { return Os::FileLock::Unlock(journal.Handle, LogTurn); }

int WithdrawIntent(BookingJournal& journal, int base, const Intent& intent, bool seatWritten) {
  // The seat back on the disk before its intent goes, or a power cut
  // between would leave it taken with no one's intent.
  if (seatWritten) {
    if (const int error = PutSeat(base, intent.Index, intent.OldSeat); error != 0) return error;
    if (const int error = Os::SystemIo::SyncData(base); error != 0) return error;
  }
  const std::uint64_t at = journal.Slot + journal.Current;
  int error =
      Os::SystemIo::WriteAt(journal.Handle, std::string(journal.CurrentUnits * IntentUnit, '\0'), at)
          .Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error == 0) journal.Next = journal.Current;
  return error;
}

int FinishBookings(BookingJournal& journal) {
  if (journal.Handle < 0) return 0;
  int error = 0;
  if (journal.Unflushed || journal.Next > 0) {
    // Through opens of their own: the desk's may be closed by now.
    for (const std::string* name : {&journal.Base, &journal.Log}) {
      const Os::SystemIo::Opened opened = OpenKept(*name, O_RDONLY | O_CLOEXEC);
      if (opened.Error == ENOENT) continue;
      if (opened.Error != 0) {
        error = opened.Error;
        break;
      }
      error = Os::SystemIo::SyncData(opened.Handle);
      Os::SystemIo::Close(opened.Handle);
      if (error != 0) break;
    }
    // Left as they are when a flush failed: the next opening completes them.
    if (error == 0)
      error = ErrorOf(WriteSynced(journal.Handle, std::string(RingSize, '\0'), journal.Slot));
    if (error == 0) journal.Unflushed = false;
  }
  Os::SystemIo::Close(journal.Handle);
  journal.Handle = -1;
  journal.Next = 0;
  return error;
}

}  // namespace Errno

}  // namespace

// The steps as the booking sees them: each failure a Status naming the
// journal.
Status HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal) {
  const int error = Errno::HoldBookingSlot(base, log, journal);
  return error != 0 ? JournalFailure(BookingJournalName(base), error) : Done();
}

Status SettlePlane(BookingJournal& journal, int claimed, std::uint64_t index) {
  const int error = Errno::SettlePlane(journal, claimed, index);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status WriteIntent(BookingJournal& journal, Intent& intent, int base, int log) {
  const int error = Errno::WriteIntent(journal, intent, base, log);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status TakeLogTurn(BookingJournal& journal, int log) {
  const int error = Errno::TakeLogTurn(journal, log);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status WriteLogPart(BookingJournal& journal, std::uint64_t writeAt, std::uint64_t logSize) {
  const int error = Errno::WriteLogPart(journal, writeAt, logSize);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status EndLogTurn(BookingJournal& journal) {
  const int error = Errno::EndLogTurn(journal);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status WithdrawIntent(BookingJournal& journal, int base, const Intent& intent, bool seatWritten) {
  const int error = Errno::WithdrawIntent(journal, base, intent, seatWritten);
  return error != 0 ? JournalFailure(journal.Name, error) : Done();
}

Status FinishBookings(BookingJournal& journal) {
  const std::string name = journal.Name;
  const int error = Errno::FinishBookings(journal);
  return error != 0 ? JournalFailure(name, error) : Done();
}

void ReleaseBookingJournal(BookingJournal& journal) { (void)Errno::FinishBookings(journal); }

}  // namespace Storage::File
