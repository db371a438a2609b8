#include "storage/journal/OlderSlot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/JournalCodec.h"
#include "storage/PlaneRecord.h"

namespace Storage::Journal {

namespace {


constexpr char LogMagic[8] = {'O', 'R', 'V', 'L', 'O', 'G', 'E', '1'};

// An entry is a few hundred bytes; the covered bytes a run of end-of-file
// marks, usually none.
constexpr std::uint64_t LongestEntry = 1 << 16;
constexpr std::uint64_t LongestCovered = 1 << 20;

// The magic, the id, the base's device and inode, the record's index, its
// two old seat bytes, the log's device, inode and size, the entry's length
// and check, a check of all that.
constexpr std::size_t SeatPartLength = 8 + 4 * 8 + 2 + 5 * 8 + 8;
// The magic, the id, the log's device and inode, its size, the write point,
// a check of all that.
constexpr std::size_t LogPartLength = 8 + 5 * 8 + 8;
// Past the seat part, before the log part: the entry's bytes, when they fit.
// Their check is the seat part's entry check, so older programs, which read
// only the seat part, read such a slot as before.
constexpr std::size_t EntryRoom = LogPartAt - SeatPartLength;

bool Checked(std::string_view part, std::size_t length) {
  return Get64(part.data() + length - 8) == Check(part.substr(0, length - 8));
}

// The log part, where it is this booking's and names a write no longer than
// a booking makes.
void DecodeLogPart(std::string_view log, Slot& slot) {
  if (std::memcmp(log.data(), LogMagic, sizeof LogMagic) != 0 || !Checked(log, LogPartLength) ||
      Get64(log.data() + 8) != slot.Id)
    return;
  const char* at = log.data() + 16;
  slot.Log.LogDevice = Get64(at);
  slot.Log.LogInode = Get64(at + 8);
  slot.Log.LogSize = Get64(at + 16);
  slot.Log.WriteAt = Get64(at + 24);
  slot.HasLog = slot.Log.WriteAt <= slot.Log.LogSize &&
                slot.Log.LogSize - slot.Log.WriteAt <= LongestCovered;
}

Status ReadSlot(int handle, std::uint64_t at, Slot& slot) {
  char bytes[SlotSize] = {};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, sizeof bytes, at);
  if (read.Error != 0) return CallFailure(read.Error);
  slot = DecodeOlderSlot({bytes, sizeof bytes});
  return Done();
}

Status DropLog(int handle, std::uint64_t at) {
  return WriteSynced(handle, std::string(SlotSize - LogPartAt, '\0'), at + LogPartAt);
}

// Whether the base open as handle holds at the slot's seat what its booking
// would have left there: the old count (the seat not lowered yet, or put
// back) or one less. A base seen under another device number now is the
// slot's all the same; one put back from a backup, or another base, is not.
// A base cut below the record has nothing of it left to put back.
Status SeatLeftByBooking(int handle, const SeatUndo& undo, std::uint64_t baseSize, bool& ours) {
  ours = true;
  const std::uint64_t offset = SeatAt(undo.Index);
  if (offset + 2 > baseSize) return Done();
  std::uint8_t now[2] = {0, 0};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, now, sizeof now, offset);
  if (read.Error != 0) return CallFailure(read.Error);
  const std::uint16_t old = SeatCount(undo.Seat);
  const std::uint16_t seen = SeatCount(now);
  ours = read.Done == sizeof now && (seen == old || (old > 0 && seen == old - 1));
  return Done();
}

// The record's seat bytes back as they were, flushed, under their lock so
// no reader sees them half written.
Status RestoreSeat(int handle, const SeatUndo& undo, std::uint64_t baseSize) {
  const std::uint64_t offset = SeatAt(undo.Index);
  if (offset + 2 > baseSize) return Done();  // cut since: nothing of it to put back
  const Os::FileLock::Range seat{offset, 2};
  if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, seat); error != 0)
    return CallFailure(error);
  const char bytes[2] = {static_cast<char>(undo.Seat[0]), static_cast<char>(undo.Seat[1])};
  int error = Os::SystemIo::WriteAt(handle, {bytes, 2}, offset).Error;
  if (error == 0) error = Os::SystemIo::Sync(handle);
  const int unlocked = Os::FileLock::Unlock(handle, seat);
  return CallFailure(error != 0 ? error : unlocked);
}

// In the log's turn, the slot read again (another may have settled it):
// whether its booking is still there (settled false) and whether its entry
// was made.
Status SettleInTurn(int journal, std::uint64_t at, const std::string& log, Slot& slot,
                    bool& settled, bool& made) {
  const std::uint64_t id = slot.Id;
  if (const int error = Os::FileLock::Lock(journal, Os::FileLock::Mode::Exclusive, LogTurn);
      error != 0)
    return CallFailure(error);
  Status failure = ReadSlot(journal, at, slot);
  settled = slot.State != Slot::Kind::Booking || slot.Id != id;
  if (!Failed(failure) && !settled && slot.HasLog)
    failure = SettleOlderTail(log, journal, at, slot, made);
  else if (!Failed(failure) && !settled)
    failure = FindEntry(log, slot, made);
  const int unlocked = Os::FileLock::Unlock(journal, LogTurn);
  return Failed(failure) ? failure : CallFailure(unlocked);
}

}  // namespace

Slot DecodeOlderSlot(std::string_view bytes) {
  Slot slot;
  if (std::memcmp(bytes.data(), Zeros, sizeof Zeros) == 0) return slot;
  if (std::memcmp(bytes.data(), SeatMagic, sizeof SeatMagic) != 0) {
    slot.State = Slot::Kind::Other;
    return slot;
  }
  if (!Checked(bytes, SeatPartLength)) {
    slot.State = Slot::Kind::Torn;
    return slot;
  }
  slot.State = Slot::Kind::Booking;
  const char* at = bytes.data() + 8;
  slot.Id = Get64(at);
  slot.Seat.BaseDevice = Get64(at + 8);
  slot.Seat.BaseInode = Get64(at + 16);
  slot.Seat.Index = Get64(at + 24);
  slot.Seat.Seat[0] = static_cast<std::uint8_t>(at[32]);
  slot.Seat.Seat[1] = static_cast<std::uint8_t>(at[33]);
  slot.Seat.LogDevice = Get64(at + 34);
  slot.Seat.LogInode = Get64(at + 42);
  slot.Seat.LogSize = Get64(at + 50);
  slot.EntryLength = Get64(at + 58);
  slot.EntryCheck = Get64(at + 66);
  // Numbers no booking writes are no booking's: its log is left alone.
  if (slot.EntryLength == 0 || slot.EntryLength > LongestEntry) {
    slot.State = Slot::Kind::Other;
    return slot;
  }
  if (slot.EntryLength <= EntryRoom) {
    const std::string_view entry = bytes.substr(SeatPartLength, slot.EntryLength);
    if (Check(entry) == slot.EntryCheck) slot.Entry = entry;
  }
  DecodeLogPart(bytes.substr(LogPartAt), slot);
  return slot;
}

Status SettleOlderTail(const std::string& log, int journal, std::uint64_t at, const Slot& slot,
                       bool& whole) {
  Status failure = LookAtTail(log, slot, whole);
  if (!Failed(failure) && !whole) failure = PutTailBack(log, slot);
  if (!Failed(failure) && !whole) failure = DropLog(journal, at);
  return failure;
}

Status SettleOlderSlot(int journal, std::uint64_t at, const std::string& base,
                       const std::string& log, int claimed) {
  Slot slot;
  if (Status failure = ReadSlot(journal, at, slot); Failed(failure)) return failure;
  if (slot.State == Slot::Kind::Empty) return Done();
  if (slot.State == Slot::Kind::Torn) return Empty(journal, at, true);
  if (slot.State == Slot::Kind::Other || slot.Seat.Index > LastIndex) return DamagedSlot();
  const bool claimHeld = claimed >= 0;
  int handle = claimed;
  if (!claimHeld) {
    const Os::SystemIo::Opened opened = Folder::OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return CallFailure(opened.Error);
    handle = opened.Handle;
  }
  struct stat status {};
  Status failure = CallFailure(Os::SystemIo::Status(handle, status));
  const std::uint64_t id = slot.Id;
  const std::uint64_t index = slot.Seat.Index;
  if (!Failed(failure) && !claimHeld)
    failure =
        CallFailure(Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, ClaimOf(index)));
  // Under the claim the slot is read again: another may have settled it.
  if (!Failed(failure)) failure = ReadSlot(journal, at, slot);
  const bool same = slot.State == Slot::Kind::Booking && slot.Id == id && slot.Seat.Index == index;
  const auto baseSize = static_cast<std::uint64_t>(status.st_size);
  // Bound to what the booking left, not to where the base sits: nothing of
  // the log or the seat is touched unless the seat is as the booking left it.
  if (!Failed(failure) && same) {
    bool ours = false;
    failure = SeatLeftByBooking(handle, slot.Seat, baseSize, ours);
    if (!Failed(failure) && !ours) failure = OtherBaseSlot();
  }
  // The log in its turn, so no entry lands meanwhile and no other desk
  // puts the same tail back.
  bool made = false;
  bool settled = !same;
  if (!Failed(failure) && same) failure = SettleInTurn(journal, at, log, slot, settled, made);
  if (!Failed(failure) && !settled && !made) failure = RestoreSeat(handle, slot.Seat, baseSize);
  if (!Failed(failure) && !settled) failure = Empty(journal, at, true);
  if (!claimHeld) Os::SystemIo::Close(handle);  // the claim with it
  return failure;
}

}  // namespace Storage::Journal
