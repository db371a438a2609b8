#include "storage/file/IntentSettle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BookingSteps.h"
#include "storage/file/TextFile.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/JournalCodec.h"
#include "storage/journal/OlderSlot.h"

namespace Storage::File {

namespace {

// The entry at the log's end, flushed, as a booking puts it there; a log
// gone is made again.
Status AppendEntry(const std::string& log, const std::string& entry) {
  TextFile file;
  BindFile(file, log);
  file.OwnLines = true;
  if (Failed(CreateFile(file))) return Journal::CallFailure(EIO);
  file.Pending = entry;
  return Failed(CloseFile(file)) ? Journal::CallFailure(EIO) : Done();
}

// The log's size, 0 when it is gone.
Status LogSize(const std::string& log, std::uint64_t& size) {
  size = 0;
  int handle = -1;
  struct stat status {};
  if (Status failure = Journal::OpenToRead(log, handle, status); Failed(failure) || handle < 0)
    return failure;
  size = static_cast<std::uint64_t>(status.st_size);
  Os::SystemIo::Close(handle);
  return Done();
}

// One intent's entry, in the log's turn; at: where its copy begins. Half an
// entry at the log's end, written where the log part says, goes first, or
// the entry would follow half of itself. The entry whole where its log part
// says is this intent's own copy, unless another took it.
Status RedoEntry(const std::string& log, const Journal::Intent& intent,
                 const std::vector<std::uint64_t>& taken, std::uint64_t& at) {
  bool whole = false;
  at = 0;
  if (intent.HasLogPart) {
    if (Status failure = Journal::LookAtTail(log, AsSlot(intent), whole); Failed(failure))
      return failure;
    if (!whole)
      if (Status failure = Journal::PutTailBack(log, AsSlot(intent)); Failed(failure))
        return failure;
  }
  if (whole && std::find(taken.begin(), taken.end(), intent.WriteAt) == taken.end()) {
    at = intent.WriteAt;
    return Done();
  }
  if (Status failure = Journal::FindEntry(log, AsSlot(intent), whole, taken, &at);
      Failed(failure) || whole)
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
  if (index > Journal::LastIndex) return Journal::DamagedSlot();
  PlaneRedo plane{journal, base, log, {}, changed};
  for (const HeldSlot& slot : held)
    for (const Journal::Intent& intent : slot.Intents)
      if (intent.Index == index) plane.OnPlane.push_back(intent);
  if (const int locked =
          Os::FileLock::Lock(base, Os::FileLock::Mode::Exclusive, Journal::ClaimOf(index));
      locked != 0)
    return Journal::CallFailure(locked);
  Status failure = RedoPlane(plane);
  changed = plane.Changed;
  if (const int unlocked = Os::FileLock::Unlock(base, Journal::ClaimOf(index)); !Failed(failure))
    failure = Journal::CallFailure(unlocked);
  return failure;
}

// The slots held, each emptied where this opening holds it alone and it
// was not left alone, and let go; those left alone named in slots.
Status EmptyHeld(int journal, const std::vector<HeldSlot>& held, Status failure,
                 std::string& slots) {
  for (const HeldSlot& slot : held) {
    if (!Failed(failure) && Failed(slot.Left)) Journal::NameSlot(slots, slot.At, slot.Left);
    // Emptied only where this opening holds it alone, and only once what
    // it covers is on the disk.
    if (!Failed(failure) && !Failed(slot.Left) &&
        Os::FileLock::TryLock(journal, Os::FileLock::Mode::Exclusive,
                              Journal::SlotRange(slot.At)) == 0)
      failure = Journal::Empty(journal, slot.At, true);
    if (const int unlocked = Os::FileLock::Unlock(journal, Journal::SlotRange(slot.At));
        !Failed(failure))
      failure = Journal::CallFailure(unlocked);
  }
  return failure;
}

// What the booking's own settle of a plane finds in the row: an older
// program's slot of the plane settled at once; intents of the plane in
// slots no desk holds, those slots taken shared.
Status FindOnPlane(Journal::BookingJournal& journal, std::string_view row, int claimed,
                   std::uint64_t index, std::vector<std::uint64_t>& shared, PlaneRedo& plane) {
  for (std::uint64_t at = 0; at + Journal::SlotSize <= row.size(); at += Journal::SlotSize) {
    if (Journal::InRing(at, journal.Slot)) continue;
    const std::string_view bytes = row.substr(at, Journal::SlotSize);
    if (std::memcmp(bytes.data(), Journal::SeatMagic, sizeof Journal::SeatMagic) == 0) {
      // An older program's booking: rolled back, as that program would.
      // A damaged slot names no plane; the opening of the base said so.
      const Journal::Slot slot = Journal::DecodeOlderSlot(bytes);
      if (slot.State == Journal::Slot::Kind::Booking && slot.Seat.Index == index)
        if (Status failure =
                Journal::SettleOlderSlot(journal.Handle, at, journal.Base, journal.Log, claimed);
            Failed(failure))
          return failure;
      continue;
    }
    std::vector<Journal::Intent> found = Journal::IntentsOn(bytes, index);
    if (found.empty()) continue;
    // A desk that holds its ring has its seat and entry written for every
    // intent of a plane it no longer claims; one gone, or an opening
    // settling its slot, has maybe not.
    const int locked =
        Os::FileLock::TryLock(journal.Handle, Os::FileLock::Mode::Shared, Journal::SlotRange(at));
    if (locked == EAGAIN) continue;
    if (locked != 0) return Journal::CallFailure(locked);
    shared.push_back(at);
    for (Journal::Intent& intent : found) {
      intent.At += at;  // from here on, where it lies in the row
      plane.OnPlane.push_back(std::move(intent));
    }
  }
  return Done();
}

}  // namespace

Journal::Slot AsSlot(const Journal::Intent& intent) {
  Journal::Slot slot;
  slot.State = Journal::Slot::Kind::Booking;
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
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(plane.Base, now, sizeof now, Journal::SeatAt(index));
  if (read.Error != 0) return Journal::CallFailure(read.Error);
  if (read.Done < sizeof now) return Done();
  const std::uint16_t seat = Journal::SeatCount(now);
  std::uint16_t top = 0;
  std::uint16_t low = UINT16_MAX;
  for (const Journal::Intent& intent : plane.OnPlane) {
    top = std::max(top, intent.OldSeat);
    low = std::min(low, intent.NewSeat);
  }
  if (seat > top) return Journal::OtherBaseSlot();
  if (seat <= low) return Done();
  plane.Changed = true;
  return Journal::PutSeat(plane.Base, index, low);
}

// A copy found or appended for one intent is never another's: in the order
// made, each takes the first copy past its text end that no earlier one took.
Status RedoEntries(PlaneRedo& plane) {
  std::vector<Journal::Intent> made = plane.OnPlane;
  std::sort(made.begin(), made.end(), [](const Journal::Intent& a, const Journal::Intent& b) {
    return a.LogSize < b.LogSize;
  });
  if (const int locked =
          Os::FileLock::Lock(plane.Journal, Os::FileLock::Mode::Exclusive, Journal::LogTurn);
      locked != 0)
    return Journal::CallFailure(locked);
  Status failure;
  std::vector<std::uint64_t> taken;
  for (const Journal::Intent& intent : made) {
    std::uint64_t at = 0;
    failure = RedoEntry(plane.Log, intent, taken, at);
    if (Failed(failure)) break;
    taken.push_back(at);
  }
  const int unlocked = Os::FileLock::Unlock(plane.Journal, Journal::LogTurn);
  return Failed(failure) ? failure : Journal::CallFailure(unlocked);
}

Status SettleIntentSlots(int journal, const std::string& base, const std::string& log,
                         std::vector<HeldSlot>& held, std::string& slots, Status& left) {
  std::vector<std::uint64_t> planes;
  for (const HeldSlot& slot : held)
    for (const Journal::Intent& intent : slot.Intents) planes.push_back(intent.Index);
  std::sort(planes.begin(), planes.end());
  planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
  int handle = -1;
  if (!planes.empty()) {
    const Os::SystemIo::Opened opened = Folder::OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return Journal::CallFailure(opened.Error);
    handle = opened.Handle;
  }
  Status failure;
  bool changed = false;
  for (const std::uint64_t index : planes) {
    failure = SettleHeldPlane(journal, handle, log, held, index, changed);
    if (Journal::LeftAlone(failure)) {
      for (HeldSlot& slot : held)
        for (const Journal::Intent& intent : slot.Intents)
          if (intent.Index == index && !Failed(slot.Left)) slot.Left = failure;
      if (!Failed(left)) left = failure;
      failure = Done();
    }
    if (Failed(failure)) break;
  }
  if (!Failed(failure) && changed) failure = Journal::CallFailure(Os::SystemIo::SyncData(handle));
  if (handle >= 0) Os::SystemIo::Close(handle);
  return EmptyHeld(journal, held, failure, slots);
}

Status SettlePlane(Journal::BookingJournal& journal, int claimed, std::uint64_t index) {
  std::string_view row;
  if (Status failure = ReadRow(journal, row); Failed(failure))
    return Journal::JournalLine(journal.Name, failure);
  std::vector<std::uint64_t> shared;
  PlaneRedo plane{journal.Handle, claimed, journal.Log, {}, false};
  Status failure = FindOnPlane(journal, row, claimed, index, shared, plane);
  if (!Failed(failure) && !plane.OnPlane.empty()) failure = RedoPlane(plane);
  if (!Failed(failure) && plane.Changed)
    failure = Journal::CallFailure(Os::SystemIo::SyncData(claimed));
  // Their writes on the disk, the intents go (no flush: found again, they
  // change nothing).
  for (const Journal::Intent& intent : plane.OnPlane) {
    if (Failed(failure)) break;
    const std::string zeros(UnitCount(intent) * Journal::IntentUnit, '\0');
    failure = Journal::CallFailure(Os::SystemIo::WriteAt(journal.Handle, zeros, intent.At).Error);
  }
  for (const std::uint64_t at : shared)
    if (const int unlocked = Os::FileLock::Unlock(journal.Handle, Journal::SlotRange(at));
        !Failed(failure))
      failure = Journal::CallFailure(unlocked);
  return Journal::JournalLine(journal.Name, failure);
}

}  // namespace Storage::File
