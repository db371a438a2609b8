#include "storage/file/IntentSettle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BookingJournal.h"
#include "storage/file/BookingRow.h"
#include "storage/file/BookingSteps.h"
#include "storage/file/JournalCodec.h"
#include "storage/file/OlderSlot.h"
#include "storage/file/Reach.h"
#include "storage/file/TextFile.h"

namespace Storage::File {

namespace {

// The entry at the log's end, flushed, as a booking puts it there; a log
// gone is made again.
Status AppendEntry(const std::string& log, const std::string& entry) {
  TextFile file;
  BindFile(file, log);
  file.OwnLines = true;
  if (Failed(CreateFile(file))) return CallFailure(EIO);
  file.Pending = entry;
  return Failed(CloseFile(file)) ? CallFailure(EIO) : Done();
}

// The log's size, 0 when it is gone.
Status LogSize(const std::string& log, std::uint64_t& size) {
  size = 0;
  int handle = -1;
  struct stat status {};
  if (Status failure = OpenToRead(log, handle, status); Failed(failure) || handle < 0)
    return failure;
  size = static_cast<std::uint64_t>(status.st_size);
  Os::SystemIo::Close(handle);
  return Done();
}

// One intent's entry, in the log's turn; at: where its copy begins. Half an
// entry at the log's end, written where the log part says, goes first, or
// the entry would follow half of itself. The entry whole where its log part
// says is this intent's own copy, unless another took it.
Status RedoEntry(const std::string& log, const Intent& intent,
                 const std::vector<std::uint64_t>& taken, std::uint64_t& at) {
  bool whole = false;
  at = 0;
  if (intent.HasLogPart) {
    if (Status failure = LookAtTail(log, AsSlot(intent), whole); Failed(failure)) return failure;
    if (!whole)
      if (Status failure = PutTailBack(log, AsSlot(intent)); Failed(failure)) return failure;
  }
  if (whole && std::find(taken.begin(), taken.end(), intent.WriteAt) == taken.end()) {
    at = intent.WriteAt;
    return Done();
  }
  if (Status failure = FindEntry(log, AsSlot(intent), whole, taken, &at); Failed(failure) || whole)
    return failure;
  if (Status failure = AppendEntry(log, intent.Entry); Failed(failure)) return failure;
  std::uint64_t size = 0;
  Status failure = LogSize(log, size);
  at = size - std::min<std::uint64_t>(size, intent.Entry.size());
  return failure;
}

// One plane's intents completed by the recovery column of the booking's
// steps, in their order.
Status RedoPlane(PlaneRedo& plane) {
  for (const BookingStep& step : BookingSteps())
    if (step.Redo != nullptr)
      if (Status failure = step.Redo(plane); Failed(failure)) return failure;
  return Done();
}

// For an opening: one plane's intents among the held slots, under its claim
// taken through the base open as base.
Status SettleHeldPlane(int journal, int base, const std::string& log,
                       const std::vector<HeldSlot>& held, std::uint64_t index, bool& changed) {
  if (index > LastIndex) return DamagedSlot();
  PlaneRedo plane{journal, base, log, {}, changed};
  for (const HeldSlot& slot : held)
    for (const Intent& intent : slot.Intents)
      if (intent.Index == index) plane.OnPlane.push_back(intent);
  if (const int locked = Os::FileLock::Lock(base, Os::FileLock::Mode::Exclusive, ClaimOf(index));
      locked != 0)
    return CallFailure(locked);
  Status failure = RedoPlane(plane);
  changed = plane.Changed;
  if (const int unlocked = Os::FileLock::Unlock(base, ClaimOf(index)); !Failed(failure))
    failure = CallFailure(unlocked);
  return failure;
}

// The slots held, each emptied where this opening holds it alone and it
// was not left alone, and let go; those left alone named in slots.
Status EmptyHeld(int journal, const std::vector<HeldSlot>& held, Status failure,
                 std::string& slots) {
  for (const HeldSlot& slot : held) {
    if (!Failed(failure) && Failed(slot.Left)) NameSlot(slots, slot.At, slot.Left);
    // Emptied only where this opening holds it alone, and only once what
    // it covers is on the disk.
    if (!Failed(failure) && !Failed(slot.Left) &&
        Os::FileLock::TryLock(journal, Os::FileLock::Mode::Exclusive, SlotRange(slot.At)) == 0)
      failure = Empty(journal, slot.At, true);
    if (const int unlocked = Os::FileLock::Unlock(journal, SlotRange(slot.At)); !Failed(failure))
      failure = CallFailure(unlocked);
  }
  return failure;
}

// What the booking's own settle of a plane finds in the row: an older
// program's slot of the plane settled at once; intents of the plane in
// slots no desk holds, those slots taken shared.
Status FindOnPlane(BookingJournal& journal, std::string_view row, int claimed,
                   std::uint64_t index, std::vector<std::uint64_t>& shared, PlaneRedo& plane) {
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, journal.Slot)) continue;
    const std::string_view bytes = row.substr(at, SlotSize);
    if (std::memcmp(bytes.data(), SeatMagic, sizeof SeatMagic) == 0) {
      // An older program's booking: rolled back, as that program would.
      // A damaged slot names no plane; the opening of the base said so.
      const Slot slot = DecodeOlderSlot(bytes);
      if (slot.State == Slot::Kind::Booking && slot.Seat.Index == index)
        if (Status failure = SettleOlderSlot(journal.Handle, at, journal.Base, journal.Log, claimed);
            Failed(failure))
          return failure;
      continue;
    }
    std::vector<Intent> found = IntentsOn(bytes, index);
    if (found.empty()) continue;
    // A desk that holds its ring has its seat and entry written for every
    // intent of a plane it no longer claims; one gone, or an opening
    // settling its slot, has maybe not.
    const int locked = Os::FileLock::TryLock(journal.Handle, Os::FileLock::Mode::Shared, SlotRange(at));
    if (locked == EAGAIN) continue;
    if (locked != 0) return CallFailure(locked);
    shared.push_back(at);
    for (Intent& intent : found) {
      intent.At += at;  // from here on, where it lies in the row
      plane.OnPlane.push_back(std::move(intent));
    }
  }
  return Done();
}

}  // namespace

Slot AsSlot(const Intent& intent) {
  Slot slot;
  slot.State = Slot::Kind::Booking;
  slot.Seat.Index = intent.Index;
  slot.Seat.LogSize = intent.LogSize;
  slot.EntryLength = intent.Entry.size();
  slot.EntryCheck = Journal::Check(intent.Entry);
  slot.Entry = intent.Entry;
  slot.HasLog = intent.HasLogPart;
  slot.Log.LogSize = intent.LogSizeInTurn;
  slot.Log.WriteAt = intent.WriteAt;
  return slot;
}

Status RedoSeat(PlaneRedo& plane) {
  if (plane.OnPlane.empty()) return Done();
  const std::uint64_t index = plane.OnPlane[0].Index;
  std::uint8_t now[2] = {0, 0};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(plane.Base, now, sizeof now, SeatAt(index));
  if (read.Error != 0) return CallFailure(read.Error);
  if (read.Done < sizeof now) return Done();
  const std::uint16_t seat = SeatCount(now);
  std::uint16_t top = 0;
  std::uint16_t low = UINT16_MAX;
  for (const Intent& intent : plane.OnPlane) {
    top = std::max(top, intent.OldSeat);
    low = std::min(low, intent.NewSeat);
  }
  if (seat > top) return OtherBaseSlot();
  if (seat <= low) return Done();
  plane.Changed = true;
  return PutSeat(plane.Base, index, low);
}

// A copy found or appended for one intent is never another's: in the order
// made, each takes the first copy past its text end that no earlier one took.
Status RedoEntries(PlaneRedo& plane) {
  std::vector<Intent> made = plane.OnPlane;
  std::sort(made.begin(), made.end(),
            [](const Intent& a, const Intent& b) { return a.LogSize < b.LogSize; });
  if (const int locked = Os::FileLock::Lock(plane.Journal, Os::FileLock::Mode::Exclusive, LogTurn);
      locked != 0)
    return CallFailure(locked);
  Status failure;
  std::vector<std::uint64_t> taken;
  for (const Intent& intent : made) {
    std::uint64_t at = 0;
    failure = RedoEntry(plane.Log, intent, taken, at);
    if (Failed(failure)) break;
    taken.push_back(at);
  }
  const int unlocked = Os::FileLock::Unlock(plane.Journal, LogTurn);
  return Failed(failure) ? failure : CallFailure(unlocked);
}

Status SettleIntentSlots(int journal, const std::string& base, const std::string& log,
                         std::vector<HeldSlot>& held, std::string& slots, Status& left) {
  std::vector<std::uint64_t> planes;
  for (const HeldSlot& slot : held)
    for (const Intent& intent : slot.Intents) planes.push_back(intent.Index);
  std::sort(planes.begin(), planes.end());
  planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
  int handle = -1;
  if (!planes.empty()) {
    const Os::SystemIo::Opened opened = OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return CallFailure(opened.Error);
    handle = opened.Handle;
  }
  Status failure;
  bool changed = false;
  for (const std::uint64_t index : planes) {
    failure = SettleHeldPlane(journal, handle, log, held, index, changed);
    if (LeftAlone(failure)) {
      for (HeldSlot& slot : held)
        for (const Intent& intent : slot.Intents)
          if (intent.Index == index && !Failed(slot.Left)) slot.Left = failure;
      if (!Failed(left)) left = failure;
      failure = Done();
    }
    if (Failed(failure)) break;
  }
  if (!Failed(failure) && changed) failure = CallFailure(Os::SystemIo::SyncData(handle));
  if (handle >= 0) Os::SystemIo::Close(handle);
  return EmptyHeld(journal, held, failure, slots);
}

Status SettlePlane(BookingJournal& journal, int claimed, std::uint64_t index) {
  std::string_view row;
  if (Status failure = ReadRow(journal, row); Failed(failure)) return JournalLine(journal.Name, failure);
  std::vector<std::uint64_t> shared;
  PlaneRedo plane{journal.Handle, claimed, journal.Log, {}, false};
  Status failure = FindOnPlane(journal, row, claimed, index, shared, plane);
  if (!Failed(failure) && !plane.OnPlane.empty()) failure = RedoPlane(plane);
  if (!Failed(failure) && plane.Changed) failure = CallFailure(Os::SystemIo::SyncData(claimed));
  // Their writes on the disk, the intents go (no flush: found again, they
  // change nothing).
  for (const Intent& intent : plane.OnPlane) {
    if (Failed(failure)) break;
    const std::string zeros(UnitCount(intent) * IntentUnit, '\0');
    failure = CallFailure(Os::SystemIo::WriteAt(journal.Handle, zeros, intent.At).Error);
  }
  for (const std::uint64_t at : shared)
    if (const int unlocked = Os::FileLock::Unlock(journal.Handle, SlotRange(at)); !Failed(failure))
      failure = CallFailure(unlocked);
  return JournalLine(journal.Name, failure);
}

}  // namespace Storage::File
