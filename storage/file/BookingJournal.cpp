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
#include "storage/file/JournalCodec.h"
#include "storage/PlaneRecord.h"
#include "storage/file/Reach.h"
#include "storage/SystemFailure.h"
#include "storage/file/TextFile.h"

namespace Storage::File {

namespace {

// What the seat part records: the record's seat bytes before the booking,
// and the entry to come, by its length and check, with the log as it was
// then (its identity and size): the entry, if made, lies past that size.
struct SeatUndo {
  std::uint64_t BaseDevice = 0;
  std::uint64_t BaseInode = 0;
  std::uint64_t Index = 0;
  std::uint8_t Seat[2] = {0, 0};
  std::uint64_t LogDevice = 0;
  std::uint64_t LogInode = 0;
  std::uint64_t LogSize = 0;
  std::string_view Entry;
};

// What the log part records: where the entry goes and what it covers (the
// log's trailing end-of-file marks, from WriteAt to LogSize).
struct LogUndo {
  std::uint64_t LogDevice = 0;
  std::uint64_t LogInode = 0;
  std::uint64_t LogSize = 0;
  std::uint64_t WriteAt = 0;
};

using Journal::Check;
using Journal::Get64;
using Journal::Put64;

constexpr std::size_t SlotSize = 4096;
constexpr std::size_t LogPartAt = 2048;
// The row grows by this much, written once: a booking then rewrites bytes in
// place, and its flushes carry no change of size.
constexpr std::size_t JournalBlock = 8 * SlotSize;
// A slot a desk; more than this is no journal this program wrote.
constexpr std::size_t MostSlots = 4096;
// An entry is a few hundred bytes; the covered bytes a run of end-of-file
// marks, usually none.
constexpr std::uint64_t LongestEntry = 1 << 16;
constexpr std::uint64_t LongestCovered = 1 << 20;

constexpr char SeatMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'T', '1'};
constexpr char LogMagic[8] = {'O', 'R', 'V', 'L', 'O', 'G', 'E', '1'};
constexpr char Zeros[8] = {};

// Past the slots: the log's turn, and the row's growing.
constexpr Os::FileLock::Range LogTurn{Os::FileLock::ClaimsStart, 1};
constexpr Os::FileLock::Range Growing{Os::FileLock::ClaimsStart + 1, 1};
constexpr Os::FileLock::Range SlotRange(std::uint64_t at) { return {at, SlotSize}; }

// A slot as read. Other: a magic this program never writes there.
struct Slot {
  enum class Kind : std::uint8_t { Empty, Torn, Other, Booking } State = Kind::Empty;
  std::uint64_t Id = 0;
  SeatUndo Seat;  // its Entry unset: the entry is known by these two
  std::uint64_t EntryLength = 0;
  std::uint64_t EntryCheck = 0;
  bool HasLog = false;
  LogUndo Log;
  // The entry's own bytes, where the slot holds them (slots of older desks
  // do not): the log is then judged by what it holds, not by its identity.
  std::string Entry;
};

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

// bytes: a whole slot. A torn one was cut by a crash while written, before
// its booking changed anything; a log part of another id is left from an
// earlier booking in the slot.
Slot Decode(std::string_view bytes) {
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
  const std::string_view log = bytes.substr(LogPartAt);
  if (std::memcmp(log.data(), LogMagic, sizeof LogMagic) != 0 || !Checked(log, LogPartLength) ||
      Get64(log.data() + 8) != slot.Id)
    return slot;
  at = log.data() + 16;
  slot.Log.LogDevice = Get64(at);
  slot.Log.LogInode = Get64(at + 8);
  slot.Log.LogSize = Get64(at + 16);
  slot.Log.WriteAt = Get64(at + 24);
  slot.HasLog = slot.Log.WriteAt <= slot.Log.LogSize &&
                slot.Log.LogSize - slot.Log.WriteAt <= LongestCovered;
  return slot;
}

int ReadSlot(int handle, std::uint64_t at, Slot& slot) {
  char bytes[SlotSize] = {};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, sizeof bytes, at);
  if (read.Error != 0) return read.Error;
  slot = Decode({bytes, sizeof bytes});
  return 0;
}

// All the slots, as one read; known: the journal's status, when just taken.
int ReadRow(int handle, std::string& row, const struct stat* known = nullptr) {
  struct stat status {};
  if (known != nullptr) status = *known;
  else if (const int error = Os::SystemIo::Status(handle, status); error != 0) return error;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > MostSlots * SlotSize) return DamagedJournal;
  row.assign(static_cast<std::size_t>(size - size % SlotSize), '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, row.data(), row.size(), 0);
  if (read.Error != 0) return read.Error;
  row.resize(read.Done - read.Done % SlotSize);
  return 0;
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
    if (const int error = ReadRow(journal.Handle, buffer); error != 0) return error;
    journal.RowLength = buffer.size();
  } else {
    journal.RowLength = read.Done - read.Done % SlotSize;
  }
  row = std::string_view(buffer).substr(0, journal.RowLength);
  return 0;
}

int WriteSynced(int handle, std::string_view bytes, std::uint64_t at) {
  const int error = Os::SystemIo::WriteAt(handle, bytes, at).Error;
  return error != 0 ? error : Os::SystemIo::SyncData(handle);
}

int Empty(int handle, std::uint64_t at, bool flushed) {
  const std::string zeros(SlotSize, '\0');
  if (!flushed) return Os::SystemIo::WriteAt(handle, zeros, at).Error;
  return WriteSynced(handle, zeros, at);
}

int DropLog(int handle, std::uint64_t at) {
  return WriteSynced(handle, std::string(SlotSize - LogPartAt, '\0'), at + LogPartAt);
}

bool SameFile(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

// A log that is gone, or whose name is now a link not to be followed, holds
// no entry of a booking: what it wrote went with the file that was there.
bool LogGone(int error) { return error == ENOENT || error == ELOOP; }

// The log opened to be read, with its status; handle stays -1 for a log
// that is gone.
int OpenToRead(const std::string& log, int& handle, struct stat& status) {
  const Os::SystemIo::Opened opened = OpenKeptStat(log, O_RDONLY | O_CLOEXEC, status);
  if (LogGone(opened.Error)) return 0;
  if (opened.Error != 0) return opened.Error;
  handle = opened.Handle;
  return 0;
}

// Whether the log is judged by what it holds: the slot carries the entry's
// bytes. A log seen under a new device or inode (a remounted file server, a
// copy renamed over it) is then the same log if its bytes say so; in a slot
// of an older desk only the identity it recorded tells.
bool Judged(const Slot& slot) { return !slot.Entry.empty(); }

// Whether the entry the log part names stands whole in the log (by its
// bytes, or the log it names by identity). A log gone holds no entry of it.
int LookAtTail(const std::string& log, const Slot& slot, bool& whole) {
  whole = false;
  int handle = -1;
  struct stat status {};
  if (const int error = OpenToRead(log, handle, status); error != 0 || handle < 0) return error;
  int error = 0;
  const std::uint64_t end = slot.Log.WriteAt + slot.EntryLength;
  const bool sameLog = Judged(slot) || SameFile(status, slot.Log.LogDevice, slot.Log.LogInode);
  if (status.st_nlink > 0 && sameLog && static_cast<std::uint64_t>(status.st_size) >= end) {
    std::string entry(static_cast<std::size_t>(slot.EntryLength), '\0');
    const Os::SystemIo::Transfer read =
        Os::SystemIo::ReadAt(handle, entry.data(), entry.size(), slot.Log.WriteAt);
    error = read.Error;
    whole = error == 0 && read.Done == entry.size() && Check(entry) == slot.EntryCheck;
  }
  Os::SystemIo::Close(handle);
  return error;
}

// Whether the entry stands whole in the log past the text end the seat part
// recorded, for a booking whose log part is gone (never written, or lost
// with a power cut): no other entry of the plane can lie there. An entry
// begins where the text ended, or after another entry's last line.
// taken: where entries found for other intents of the plane begin, never
// taken again (two bookings of one passenger and seat write the same bytes);
// foundAt: where this one begins.
int FindEntry(const std::string& log, const Slot& slot, bool& whole,
              const std::vector<std::uint64_t>& taken = {}, std::uint64_t* foundAt = nullptr) {
  whole = false;
  int handle = -1;
  struct stat status {};
  if (const int error = OpenToRead(log, handle, status); error != 0 || handle < 0) return error;
  int error = 0;
  const std::uint64_t from = slot.Seat.LogSize;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  constexpr std::uint64_t Piece = 1 << 20;
  std::string bytes;
  // Pieces overlap by an entry's length less one, so none is missed.
  for (std::uint64_t start = from; error == 0 && !whole && start + slot.EntryLength <= size;
       start += Piece) {
    if (status.st_nlink == 0 ||
        (!Judged(slot) && !SameFile(status, slot.Seat.LogDevice, slot.Seat.LogInode)))
      break;
    const std::uint64_t end = std::min(size, start + Piece + slot.EntryLength - 1);
    bytes.assign(static_cast<std::size_t>(end - start), '\0');
    const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes.data(), bytes.size(), start);
    error = read.Error;
    bytes.resize(read.Done);
    const std::string_view view(bytes);
    for (std::size_t at = 0; error == 0 && at + slot.EntryLength <= view.size() && at < Piece;
         ++at) {
      const bool begins = start + at == from || (at > 0 && view[at - 1] == '\n') ||
                          (at == 0 && start > from);
      if (begins && Check(view.substr(at, slot.EntryLength)) == slot.EntryCheck &&
          std::find(taken.begin(), taken.end(), start + at) == taken.end()) {
        whole = true;
        if (foundAt != nullptr) *foundAt = start + at;
        break;
      }
    }
  }
  Os::SystemIo::Close(handle);
  return error;
}

// Whether the log's bytes from the write point to size are what the entry's
// write, cut short, leaves there: each byte the entry's own, the mark it
// covered, or not landed yet (a block lost with a power cut reads as zero).
int LeftByEntry(int handle, const Slot& slot, std::uint64_t size, bool& left) {
  const std::uint64_t from = slot.Log.WriteAt;
  const std::uint64_t covered = slot.Log.LogSize - from;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, tail.data(), tail.size(), from);
  if (read.Error != 0) return read.Error;
  left = read.Done == tail.size();
  for (std::size_t at = 0; left && at < tail.size(); ++at) {
    const bool entrys = at < slot.Entry.size() && tail[at] == slot.Entry[at];
    const bool mark = at < covered && tail[at] == Storage::EndOfFileMark;
    left = entrys || mark || tail[at] == '\0';
  }
  return 0;
}

// The log back to its old size and bytes, flushed, under its lock. Only a
// tail no longer than the entry goes, and only one the entry's write left
// (by its bytes, or in a slot of an older desk by the log's identity):
// anything else holds entries of others, and is left as it is. A log the
// booking made, empty again, goes when asked.
int PutTailBack(const std::string& log, const Slot& slot, bool made = false) {
  struct stat status {};
  const Os::SystemIo::Opened opened = OpenKept(log, O_RDWR | O_CLOEXEC);
  if (LogGone(opened.Error)) return 0;
  if (opened.Error != 0) return opened.Error;
  const int handle = opened.Handle;
  int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Os::FileLock::WholeFile);
  if (error == 0) error = Os::SystemIo::Status(handle, status);
  const LogUndo& undo = slot.Log;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t covered = undo.LogSize - undo.WriteAt;
  bool left = false;
  if (error == 0 && status.st_nlink > 0 && size >= undo.WriteAt &&
      size - undo.WriteAt <= std::max(slot.EntryLength, covered)) {
    if (Judged(slot)) error = LeftByEntry(handle, slot, size, left);
    else left = SameFile(status, undo.LogDevice, undo.LogInode);
  }
  if (error == 0 && left) {
    const std::string marks(static_cast<std::size_t>(covered), Storage::EndOfFileMark);
    error = Os::SystemIo::ReplaceAt(handle, marks, undo.WriteAt, size, true).Error;
    if (error == 0 && made && undo.LogSize == 0) {
      error = Os::SystemIo::Unlink(log.c_str());
      if (error == 0) (void)Os::SystemIo::SyncFolderOf(log);
    }
  }
  Os::SystemIo::Close(handle);  // and its lock with it
  return error;
}

// In the log's turn: whether the entry the slot's log part names stands
// whole; one that does not is put back out of the log, and the log part goes
// (flushed), so no later turn puts the log back over other entries.
int SettleTail(const std::string& log, int journal, std::uint64_t at, const Slot& slot,
               bool& whole) {
  int error = LookAtTail(log, slot, whole);
  if (error == 0 && !whole) error = PutTailBack(log, slot);
  if (error == 0 && !whole) error = DropLog(journal, at);
  return error;
}

// Past any base's records: an index no booking writes.
constexpr std::uint64_t LastIndex = (std::uint64_t{1} << 48) - 1;

std::uint16_t SeatCount(const std::uint8_t (&bytes)[2]) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Whether the base open as handle holds at the slot's seat what its booking
// would have left there: the old count (the seat not lowered yet, or put
// back) or one less. A base seen under another device number now is the
// slot's all the same; one put back from a backup, or another base, is not.
// A base cut below the record has nothing of it left to put back.
int SeatLeftByBooking(int handle, const SeatUndo& undo, std::uint64_t baseSize, bool& ours) {
  ours = true;
  const std::uint64_t offset = undo.Index * RecordSize + SeatOffset;
  if (offset + 2 > baseSize) return 0;
  std::uint8_t now[2] = {0, 0};
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, now, sizeof now, offset);
  if (read.Error != 0) return read.Error;
  const std::uint16_t old = SeatCount(undo.Seat);
  const std::uint16_t seen = SeatCount(now);
  ours = read.Done == sizeof now && (seen == old || (old > 0 && seen == old - 1));
  return 0;
}

// The record's seat bytes back as they were, flushed, under their lock so
// no reader sees them half written.
int RestoreSeat(int handle, const SeatUndo& undo, std::uint64_t baseSize) {
  const std::uint64_t offset = undo.Index * RecordSize + SeatOffset;
  if (offset + 2 > baseSize) return 0;  // cut since: nothing of it to put back
  const Os::FileLock::Range seat{offset, 2};
  if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, seat); error != 0)
    return error;
  const char bytes[2] = {static_cast<char>(undo.Seat[0]), static_cast<char>(undo.Seat[1])};
  int error = Os::SystemIo::WriteAt(handle, {bytes, 2}, offset).Error;
  if (error == 0) error = Os::SystemIo::Sync(handle);
  const int unlocked = Os::FileLock::Unlock(handle, seat);
  return error != 0 ? error : unlocked;
}

// What a desk gone left in the slot at `at`, settled under its plane's claim
// (taken here, unless claimed is the open base through which the caller
// holds it; its seat is then put back through that open file too, whatever
// lock of its own it still holds): a booking whose entry stands whole
// was made, and the slot is emptied; any other is rolled back, the log first
// in the log's turn, then the seat. A torn slot changed nothing: the seat
// changes only once the seat part is on the disk.
int Settle(int journal, std::uint64_t at, const std::string& base, const std::string& log,
           int claimed) {
  Slot slot;
  if (const int error = ReadSlot(journal, at, slot); error != 0) return error;
  if (slot.State == Slot::Kind::Empty) return 0;
  if (slot.State == Slot::Kind::Torn) return Empty(journal, at, true);
  if (slot.State == Slot::Kind::Other) return DamagedJournal;
  if (slot.Seat.Index > LastIndex) return DamagedJournal;
  const bool claimHeld = claimed >= 0;
  int handle = claimed;
  if (!claimHeld) {
    const Os::SystemIo::Opened opened = OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return opened.Error;
    handle = opened.Handle;
  }
  struct stat status {};
  int error = Os::SystemIo::Status(handle, status);
  const std::uint64_t id = slot.Id;
  const std::uint64_t index = slot.Seat.Index;
  if (error == 0 && !claimHeld)
    error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive,
                           {Os::FileLock::ClaimsStart + index, 1});
  // Under the claim the slot is read again: another may have settled it.
  if (error == 0) error = ReadSlot(journal, at, slot);
  const bool same = slot.State == Slot::Kind::Booking && slot.Id == id && slot.Seat.Index == index;
  // Bound to what the booking left, not to where the base sits: nothing of
  // the log or the seat is touched unless the seat is as the booking left it.
  if (error == 0 && same) {
    bool ours = false;
    error = SeatLeftByBooking(handle, slot.Seat, static_cast<std::uint64_t>(status.st_size), ours);
    if (error == 0 && !ours) error = ForeignJournal;
  }
  // The log in its turn, so no entry lands meanwhile and no other desk
  // puts the same tail back.
  bool made = false;
  bool settled = !same;
  if (error == 0 && same) {
    error = Os::FileLock::Lock(journal, Os::FileLock::Mode::Exclusive, LogTurn);
    if (error == 0) {
      error = ReadSlot(journal, at, slot);
      settled = slot.State != Slot::Kind::Booking || slot.Id != id;
      if (error == 0 && !settled && slot.HasLog) {
        error = SettleTail(log, journal, at, slot, made);
      } else if (error == 0 && !settled) {
        error = FindEntry(log, slot, made);
      }
      const int unlocked = Os::FileLock::Unlock(journal, LogTurn);
      if (error == 0) error = unlocked;
    }
  }
  if (error == 0 && !settled && !made)
    error = RestoreSeat(handle, slot.Seat, static_cast<std::uint64_t>(status.st_size));
  if (error == 0 && !settled) error = Empty(journal, at, true);
  if (!claimHeld) Os::SystemIo::Close(handle);  // the claim with it
  return error;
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
enum class SlotForm : std::uint8_t { Empty, Older, Intents, Other };

SlotForm FormOf(std::string_view slot) {
  if (std::memcmp(slot.data(), SeatMagic, sizeof SeatMagic) == 0) return SlotForm::Older;
  if (HoldsIntents(slot)) return SlotForm::Intents;
  // The first unit emptied (a booking withdrawn, a plane settled) with
  // others still in use.
  if (!DecodeIntents(slot).empty()) return SlotForm::Intents;
  if (std::memcmp(slot.data(), Zeros, sizeof Zeros) == 0) return SlotForm::Empty;
  return SlotForm::Other;
}

std::uint64_t SeatAt(std::uint64_t index) { return index * RecordSize + SeatOffset; }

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
  if (const int error = OpenToRead(log, handle, status); error != 0 || handle < 0) return error;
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
    if (intent.HasLogPart) error = LookAtTail(log, AsSlot(intent), whole);
    if (error == 0 && intent.HasLogPart && !whole) error = PutTailBack(log, AsSlot(intent));
    // The entry whole where its log part says is this intent's own copy.
    if (whole && std::find(taken.begin(), taken.end(), intent.WriteAt) == taken.end())
      at = intent.WriteAt;
    else
      whole = false;
    if (error == 0 && !whole) error = FindEntry(log, AsSlot(intent), whole, taken, &at);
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

struct HeldSlot {
  std::uint64_t At = 0;
  std::vector<Intent> Intents;
  int Left = 0;  // why it is left alone: ForeignJournal or DamagedJournal
};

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
      error = Empty(journal, slot.At, true);
    if (const int unlocked = Os::FileLock::Unlock(journal, SlotRange(slot.At)); error == 0)
      error = unlocked;
  }
  return error;
}

// In the log's turn: an entry cut short while written (its desk died in its
// turn) is the log's last bytes, up to where the log ends now. It is put
// back out, so the next entry never follows half of one; its intent is
// completed later, with its plane.
int PutBackCutEntries(const std::string& log, int logHandle, std::string_view row,
                      std::uint64_t own) {
  struct stat status {};
  if (const int error = Os::SystemIo::Status(logHandle, status); error != 0) return error;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (at == own) continue;
    const std::string_view slot = row.substr(at, SlotSize);
    for (std::size_t unit = 0; unit + IntentHeader <= SlotSize; unit += IntentUnit) {
      if (!LogPartOf(slot.substr(unit), size).Named) continue;
      for (const Intent& intent : DecodeIntents(slot))
        if (intent.At == unit && intent.HasLogPart) {
          if (const int error = PutTailBack(log, AsSlot(intent)); error != 0) return error;
        }
    }
  }
  return 0;
}

// Made new (never through a link), its block written and flushed, and its
// name flushed with its folder, before anything relies on it.
int Make(const std::string& base, const std::string& name, int& handle) {
  Os::SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, JournalMode);
  if (opened.Error == EEXIST) opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  else if (opened.Error == 0) {
    int error = WriteSynced(opened.Handle, std::string(JournalBlock, '\0'), 0);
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

// A free slot taken, the row grown by a block when every slot is held.
int TakeSlot(int handle, std::uint64_t& at) {
  for (;;) {
    struct stat status {};
    if (const int error = Os::SystemIo::Status(handle, status); error != 0) return error;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > MostSlots * SlotSize) return DamagedJournal;
    for (at = 0; at + SlotSize <= size; at += SlotSize) {
      // The look is shared: a booking that settles a plane takes a slot of
      // a desk gone shared too, and one held alone it passes by as a live
      // desk's. Looked at alone, a dead desk's intents could be passed by
      // and then completed after later bookings of their plane.
      const int error = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Shared, SlotRange(at));
      if (error != 0 && error != EAGAIN) return error;
      if (error != 0) continue;
      // Intents of a desk gone wait for the next opening, which settles
      // them plane by plane.
      char bytes[SlotSize];
      const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, sizeof bytes, at);
      int taken = read.Error;
      if (taken == 0 && (read.Done < sizeof bytes || FormOf({bytes, sizeof bytes}) != SlotForm::Intents)) {
        // Free: taken alone, unless another looks at it at this moment.
        taken = Os::FileLock::TryLock(handle, Os::FileLock::Mode::Exclusive, SlotRange(at));
        if (taken == 0) return 0;
      } else if (taken == 0) {
        taken = EAGAIN;
      }
      if (const int unlocked = Os::FileLock::Unlock(handle, SlotRange(at)); unlocked != 0)
        return unlocked;
      if (taken != EAGAIN) return taken;
    }
    if (size + JournalBlock > MostSlots * SlotSize) return EMFILE;
    if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Growing); error != 0)
      return error;
    int error = Os::SystemIo::Status(handle, status);
    if (error == 0 && static_cast<std::uint64_t>(status.st_size) == size) {
      error = Os::SystemIo::WriteAt(handle, std::string(JournalBlock, '\0'), size - size % SlotSize).Error;
      if (error == 0) error = Os::SystemIo::Sync(handle);
    }
    const int unlocked = Os::FileLock::Unlock(handle, Growing);
    if (error != 0 || unlocked != 0) return error != 0 ? error : unlocked;
  }
}


}  // namespace

std::string BookingJournalName(const std::string& base) { return NameBeside(base, "-booking"); }

Status JournalFailure(const std::string& journalName, int error, const std::string& detail) {
  const std::string journal = ShownName(journalName);
  const std::string slots = detail.empty() ? std::string() : " (" + detail + ")";
  if (error == NeedsWriter)
    return Failure(Cause::Refused,
                   journal + ": holds a booking cut short, which only one who may write it can "
                             "settle; until then the base is read as it is (that seat may show "
                             "as sold without its entry)");
  if (error == UntrustedJournal)
    return Failure(Cause::ForeignJournal,
                   journal + ": was not made by this program for this base (another user's, "
                             "writable by others, or not a plain file of one link), so it is "
                             "left alone; remove it once you know it is not yours");
  if (error == DamagedJournal)
    return Failure(Cause::ForeignJournal,
                   journal + ": is damaged" + slots +
                       ", so that is left alone; orvellan-base repair clears it");
  if (error != ForeignJournal) return SystemFailure(journalName, error);
  if (!slots.empty())
    return Failure(Cause::ForeignJournal,
                   journal + ": records another base than the one beside it" + slots +
                       ", so that is left alone; remove it, or let orvellan-base repair decide");
  return Failure(Cause::ForeignJournal,
                 journal + ": records another base than the one beside it (the base does not "
                           "hold what its step would have left), so it is left alone; remove it, "
                           "or let orvellan-base repair decide");
}

namespace {

// The steps as the system calls answer them: 0 or an errno.
namespace Errno {

int HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal) {
  // Kept from one booking to the next of the same base, while it is still
  // the journal beside it (repair removes one of another base).
  if (journal.Handle >= 0 && journal.Base == base) {
    struct stat status {};
    if (Os::SystemIo::Status(journal.Handle, status) == 0 && status.st_nlink > 0) return 0;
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
  if (error == 0) error = Settle(handle, at, base, log, -1);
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
    if (at == journal.Slot) continue;
    const std::string_view bytes = row.substr(at, SlotSize);
    if (std::memcmp(bytes.data(), SeatMagic, sizeof SeatMagic) == 0) {
      // An older program's booking: rolled back, as that program would.
      // A damaged slot names no plane; the opening of the base said so.
      const Slot slot = Decode(bytes);
      if (slot.State == Slot::Kind::Booking && slot.Seat.Index == index)
        error = Settle(journal.Handle, at, journal.Base, journal.Log, claimed);
      continue;
    }
    std::vector<Intent> found = IntentsOn(bytes, index);
    if (found.empty()) continue;
    // A desk that holds its slot has its seat and entry written for every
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
  if (error == 0 && !onPlane.empty()) error = RedoPlane(journal.Handle, claimed, journal.Log, onPlane, changed);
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
  // The ring is full: its seats and entries are flushed before any of its
  // intents is written over.
  if (journal.Next + bytes.size() > SlotSize) {
    if (journal.Unflushed) {
      if (const int error = Os::SystemIo::SyncData(base); error != 0) return error;
      if (const int error = Os::SystemIo::SyncData(log); error != 0) return error;
      journal.Unflushed = false;
    }
    journal.Next = 0;
  }
  // The ring's first intent goes out as the whole slot, the rest of it
  // emptied: intents flushed before are never read again.
  if (journal.Next == 0) bytes.resize(SlotSize, '\0');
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
  std::string_view row;
  int error = ReadRow(journal, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (at == journal.Slot || std::memcmp(row.data() + at, SeatMagic, sizeof SeatMagic) != 0)
      continue;
    const Slot slot = Decode(row.substr(at, SlotSize));
    if (slot.State != Slot::Kind::Booking || !slot.HasLog) continue;
    // An older program's booking. Whole: made, or about to be emptied by
    // its desk. Not whole: its desk died in its turn; the seat waits for
    // the plane's next settling.
    bool whole = false;
    error = SettleTail(journal.Log, journal.Handle, at, slot, whole);
  }
  if (error == 0) error = PutBackCutEntries(journal.Log, log, row, journal.Slot);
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
    if (error == 0) error = Empty(journal.Handle, journal.Slot, true);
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

namespace {

bool MayNotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// For one who may read the journal but not write it: whether a booking cut
// short waits in it. Slots of desks still running are theirs; nothing else
// to settle means the base may be read as it is.
int LookForCutShort(const std::string& base, const std::string& name) {
  struct stat status {};
  const Os::SystemIo::Opened opened = OpenKeptStat(name, O_RDONLY | O_CLOEXEC, status);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  int error = TrustJournal(base, status);
  std::string row;
  if (error == 0) error = ReadRow(opened.Handle, row, &status);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (FormOf(std::string_view(row).substr(at, SlotSize)) == SlotForm::Empty) continue;
    error = Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Shared, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = NeedsWriter;
  }
  Os::SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace

int SettleBookings(const std::string& base, const std::string& log, std::string* leftAlone) {
  const std::string name = BookingJournalName(base);
  const Os::SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  if (MayNotWrite(opened.Error)) return LookForCutShort(base, name);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  struct stat status {};
  int error = Os::SystemIo::Status(opened.Handle, status);
  if (error == 0) error = TrustJournal(base, status);
  std::string row;
  if (error == 0) error = ReadRow(opened.Handle, row, &status);
  // Each slot on its own: one that is damaged, or another base's, is named
  // and left, and every other is still settled.
  int firstLeft = 0;
  std::vector<HeldSlot> held;
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    const std::string_view bytes = std::string_view(row).substr(at, SlotSize);
    const SlotForm form = FormOf(bytes);
    if (form == SlotForm::Empty) continue;
    // A slot whose desk still holds it is left to that desk.
    if (form == SlotForm::Intents) {
      error = Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Shared, SlotRange(at));
      if (error == 0) held.push_back({at, DecodeIntents(bytes)});
      if (error == EAGAIN) error = 0;
      continue;
    }
    error = Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Exclusive, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = Settle(opened.Handle, at, base, log, -1);
    if (const int unlocked = Os::FileLock::Unlock(opened.Handle, SlotRange(at)); error == 0)
      error = unlocked;
    if (LeftAlone(error)) {
      if (leftAlone != nullptr)
        *leftAlone += std::string(leftAlone->empty() ? "" : ", ") + "slot " +
                      std::to_string(at / SlotSize) +
                      (error == DamagedJournal ? " is damaged" : " records another base");
      if (firstLeft == 0) firstLeft = error;
      error = 0;
    }
  }
  if (error == 0 && !held.empty())
    error = SettleIntentSlots(opened.Handle, base, log, held, leftAlone, firstLeft);
  Os::SystemIo::Close(opened.Handle);  // and the slots it shared with it
  return error != 0 ? error : firstLeft;
}

int ClearSlots(const std::string& base, std::string& cleared) {
  cleared.clear();
  const std::string name = BookingJournalName(base);
  const Os::SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  std::string row;
  int error = ReadRow(opened.Handle, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (FormOf(std::string_view(row).substr(at, SlotSize)) == SlotForm::Empty) continue;
    error = Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Exclusive, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = Empty(opened.Handle, at, true);
    if (error == 0) cleared += (cleared.empty() ? "" : ", ") + std::to_string(at / SlotSize);
    if (const int unlocked = Os::FileLock::Unlock(opened.Handle, SlotRange(at)); error == 0)
      error = unlocked;
  }
  Os::SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace Storage::File
