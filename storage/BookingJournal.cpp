#include "storage/BookingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/JournalCodec.h"
#include "storage/PlaneRecord.h"
#include "storage/Reach.h"
#include "storage/SystemFailure.h"
#include "storage/TextFile.h"

namespace Base {

namespace {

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
constexpr FileLock::Range LogTurn{FileLock::ClaimsStart, 1};
constexpr FileLock::Range Growing{FileLock::ClaimsStart + 1, 1};
constexpr FileLock::Range SlotRange(std::uint64_t at) { return {at, SlotSize}; }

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

std::string EncodeSeat(std::uint64_t id, const SeatUndo& undo) {
  std::string out(SeatMagic, sizeof SeatMagic);
  Put64(out, id);
  Put64(out, undo.BaseDevice);
  Put64(out, undo.BaseInode);
  Put64(out, undo.Index);
  out += static_cast<char>(undo.Seat[0]);
  out += static_cast<char>(undo.Seat[1]);
  Put64(out, undo.LogDevice);
  Put64(out, undo.LogInode);
  Put64(out, undo.LogSize);
  Put64(out, undo.Entry.size());
  Put64(out, Check(undo.Entry));
  Put64(out, Check(out));
  return out;
}

std::string EncodeLog(std::uint64_t id, const LogUndo& undo) {
  std::string out(LogMagic, sizeof LogMagic);
  Put64(out, id);
  Put64(out, undo.LogDevice);
  Put64(out, undo.LogInode);
  Put64(out, undo.LogSize);
  Put64(out, undo.WriteAt);
  Put64(out, Check(out));
  return out;
}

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
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, bytes, sizeof bytes, at);
  if (read.Error != 0) return read.Error;
  slot = Decode({bytes, sizeof bytes});
  return 0;
}

// All the slots, as one read.
int ReadRow(int handle, std::string& row) {
  struct stat status {};
  if (const int error = SystemIo::Status(handle, status); error != 0) return error;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > MostSlots * SlotSize) return DamagedJournal;
  row.assign(static_cast<std::size_t>(size - size % SlotSize), '\0');
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, row.data(), row.size(), 0);
  if (read.Error != 0) return read.Error;
  row.resize(read.Done - read.Done % SlotSize);
  return 0;
}

int WriteSynced(int handle, std::string_view bytes, std::uint64_t at) {
  const int error = SystemIo::WriteAt(handle, bytes, at).Error;
  return error != 0 ? error : SystemIo::SyncData(handle);
}

int Empty(int handle, std::uint64_t at, bool flushed) {
  const std::string zeros(SlotSize, '\0');
  if (!flushed) return SystemIo::WriteAt(handle, zeros, at).Error;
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
  const SystemIo::Opened opened = OpenKeptStat(log, O_RDONLY | O_CLOEXEC, status);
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
    const SystemIo::Transfer read =
        SystemIo::ReadAt(handle, entry.data(), entry.size(), slot.Log.WriteAt);
    error = read.Error;
    whole = error == 0 && read.Done == entry.size() && Check(entry) == slot.EntryCheck;
  }
  SystemIo::Close(handle);
  return error;
}

// Whether the entry stands whole in the log past the text end the seat part
// recorded, for a booking whose log part is gone (never written, or lost
// with a power cut): no other entry of the plane can lie there. An entry
// begins where the text ended, or after another entry's last line.
int FindEntry(const std::string& log, const Slot& slot, bool& whole) {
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
    const SystemIo::Transfer read = SystemIo::ReadAt(handle, bytes.data(), bytes.size(), start);
    error = read.Error;
    bytes.resize(read.Done);
    const std::string_view view(bytes);
    for (std::size_t at = 0; error == 0 && at + slot.EntryLength <= view.size() && at < Piece;
         ++at) {
      const bool begins = start + at == from || (at > 0 && view[at - 1] == '\n') ||
                          (at == 0 && start > from);
      if (begins && Check(view.substr(at, slot.EntryLength)) == slot.EntryCheck) {
        whole = true;
        break;
      }
    }
  }
  SystemIo::Close(handle);
  return error;
}

// Whether the log's bytes from the write point to size are what the entry's
// write, cut short, leaves there: each byte the entry's own, the mark it
// covered, or not landed yet (a block lost with a power cut reads as zero).
int LeftByEntry(int handle, const Slot& slot, std::uint64_t size, bool& left) {
  const std::uint64_t from = slot.Log.WriteAt;
  const std::uint64_t covered = slot.Log.LogSize - from;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, tail.data(), tail.size(), from);
  if (read.Error != 0) return read.Error;
  left = read.Done == tail.size();
  for (std::size_t at = 0; left && at < tail.size(); ++at) {
    const bool entrys = at < slot.Entry.size() && tail[at] == slot.Entry[at];
    const bool mark = at < covered && tail[at] == Runtime::EndOfFileMark;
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
  const SystemIo::Opened opened = OpenKept(log, O_RDWR | O_CLOEXEC);
  if (LogGone(opened.Error)) return 0;
  if (opened.Error != 0) return opened.Error;
  const int handle = opened.Handle;
  int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
  if (error == 0) error = SystemIo::Status(handle, status);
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
    const std::string marks(static_cast<std::size_t>(covered), Runtime::EndOfFileMark);
    error = SystemIo::ReplaceAt(handle, marks, undo.WriteAt, size, true).Error;
    if (error == 0 && made && undo.LogSize == 0) {
      error = SystemIo::Unlink(log.c_str());
      if (error == 0) (void)SystemIo::SyncFolderOf(log);
    }
  }
  SystemIo::Close(handle);  // and its lock with it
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
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, now, sizeof now, offset);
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
  const FileLock::Range seat{offset, 2};
  if (const int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, seat); error != 0)
    return error;
  const char bytes[2] = {static_cast<char>(undo.Seat[0]), static_cast<char>(undo.Seat[1])};
  int error = SystemIo::WriteAt(handle, {bytes, 2}, offset).Error;
  if (error == 0) error = SystemIo::Sync(handle);
  const int unlocked = FileLock::Unlock(handle, seat);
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
    const SystemIo::Opened opened = OpenKept(base, O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return opened.Error;
    handle = opened.Handle;
  }
  struct stat status {};
  int error = SystemIo::Status(handle, status);
  const std::uint64_t id = slot.Id;
  const std::uint64_t index = slot.Seat.Index;
  if (error == 0 && !claimHeld)
    error = FileLock::Lock(handle, FileLock::Mode::Exclusive,
                           {FileLock::ClaimsStart + index, 1});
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
    error = FileLock::Lock(journal, FileLock::Mode::Exclusive, LogTurn);
    if (error == 0) {
      error = ReadSlot(journal, at, slot);
      settled = slot.State != Slot::Kind::Booking || slot.Id != id;
      if (error == 0 && !settled && slot.HasLog) {
        error = SettleTail(log, journal, at, slot, made);
      } else if (error == 0 && !settled) {
        error = FindEntry(log, slot, made);
      }
      const int unlocked = FileLock::Unlock(journal, LogTurn);
      if (error == 0) error = unlocked;
    }
  }
  if (error == 0 && !settled && !made)
    error = RestoreSeat(handle, slot.Seat, static_cast<std::uint64_t>(status.st_size));
  if (error == 0 && !settled) error = Empty(journal, at, true);
  if (!claimHeld) SystemIo::Close(handle);  // the claim with it
  return error;
}

// Made new (never through a link), its block written and flushed, and its
// name flushed with its folder, before anything relies on it.
int Make(const std::string& base, const std::string& name, int& handle) {
  SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, JournalMode);
  if (opened.Error == EEXIST) opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  else if (opened.Error == 0) {
    int error = WriteSynced(opened.Handle, std::string(JournalBlock, '\0'), 0);
    if (error == 0) error = SystemIo::SyncFolderOf(name);
    if (error != 0) {
      SystemIo::Close(opened.Handle);
      (void)SystemIo::Unlink(name.c_str());
      return error;
    }
  }
  if (opened.Error != 0) return opened.Error;
  struct stat status {};
  int error = SystemIo::Status(opened.Handle, status);
  // One found there is taken only when this program made it for this base.
  if (error == 0) error = TrustJournal(base, status);
  if (error != 0) {
    SystemIo::Close(opened.Handle);
    return error;
  }
  handle = opened.Handle;
  return 0;
}

// A free slot taken, the row grown by a block when every slot is held.
int TakeSlot(int handle, std::uint64_t& at) {
  for (;;) {
    struct stat status {};
    if (const int error = SystemIo::Status(handle, status); error != 0) return error;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > MostSlots * SlotSize) return DamagedJournal;
    for (at = 0; at + SlotSize <= size; at += SlotSize) {
      const int error = FileLock::TryLock(handle, FileLock::Mode::Exclusive, SlotRange(at));
      if (error == 0) return 0;
      if (error != EAGAIN) return error;
    }
    if (size + JournalBlock > MostSlots * SlotSize) return EMFILE;
    if (const int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, Growing); error != 0)
      return error;
    int error = SystemIo::Status(handle, status);
    if (error == 0 && static_cast<std::uint64_t>(status.st_size) == size) {
      error = SystemIo::WriteAt(handle, std::string(JournalBlock, '\0'), size - size % SlotSize).Error;
      if (error == 0) error = SystemIo::Sync(handle);
    }
    const int unlocked = FileLock::Unlock(handle, Growing);
    if (error != 0 || unlocked != 0) return error != 0 ? error : unlocked;
  }
}

std::uint64_t FirstId(std::uint64_t at) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                             static_cast<std::uint64_t>(now.tv_nsec);
  return (seed ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ at) | 1;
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

int HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal) {
  // Kept from one booking to the next of the same base, while it is still
  // the journal beside it (repair removes one of another base).
  if (journal.Handle >= 0 && journal.Base == base) {
    struct stat status {};
    if (SystemIo::Status(journal.Handle, status) == 0 && status.st_nlink > 0) return 0;
  }
  ReleaseBookingJournal(journal);
  journal = {base, log, BookingJournalName(base), -1, 0, 0, 0};
  int handle = -1;
  if (const int error = Make(base, journal.Name, handle); error != 0) return error;
  std::uint64_t at = 0;
  int error = TakeSlot(handle, at);
  if (error == 0) error = Settle(handle, at, base, log, -1);
  if (error != 0) {
    SystemIo::Close(handle);
    return error;
  }
  journal.Handle = handle;
  journal.Slot = at;
  journal.NextId = FirstId(at);
  return 0;
}

int SettlePlane(BookingJournal& journal, int claimed, std::uint64_t index) {
  std::string row;
  if (const int error = ReadRow(journal.Handle, row); error != 0) return error;
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (at == journal.Slot) continue;
    // A damaged slot names no plane; the opening of the base said so.
    const Slot slot = Decode(std::string_view(row).substr(at, SlotSize));
    if (slot.State != Slot::Kind::Booking || slot.Seat.Index != index) continue;
    if (const int error = Settle(journal.Handle, at, journal.Base, journal.Log, claimed); error != 0)
      return error;
  }
  return 0;
}

int WriteSeatPart(BookingJournal& journal, const SeatUndo& undo) {
  journal.Id = journal.NextId++;
  if (journal.Id == 0) journal.Id = journal.NextId++;
  std::string bytes = EncodeSeat(journal.Id, undo);
  if (undo.Entry.size() <= EntryRoom) bytes += undo.Entry;
  bytes.resize(SlotSize, '\0');  // and no log part yet
  return WriteSynced(journal.Handle, bytes, journal.Slot);
}

int TakeLogTurn(BookingJournal& journal) {
  if (const int error = FileLock::Lock(journal.Handle, FileLock::Mode::Exclusive, LogTurn);
      error != 0)
    return error;
  std::string row;
  int error = ReadRow(journal.Handle, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (at == journal.Slot) continue;
    const Slot slot = Decode(std::string_view(row).substr(at, SlotSize));
    if (slot.State != Slot::Kind::Booking || !slot.HasLog) continue;
    // Whole: made, or about to be emptied by its desk. Not whole: its desk
    // died in its turn; the seat waits for the plane's next settling.
    bool whole = false;
    error = SettleTail(journal.Log, journal.Handle, at, slot, whole);
  }
  if (error != 0) (void)FileLock::Unlock(journal.Handle, LogTurn);
  return error;
}

int WriteLogPart(BookingJournal& journal, const LogUndo& undo) {
  return SystemIo::WriteAt(journal.Handle, EncodeLog(journal.Id, undo), journal.Slot + LogPartAt)
      .Error;
}

int WithdrawEntry(BookingJournal& journal, bool logMade) {
  Slot slot;
  int error = ReadSlot(journal.Handle, journal.Slot, slot);
  if (error == 0 && slot.State == Slot::Kind::Booking && slot.HasLog && slot.Id == journal.Id) {
    error = PutTailBack(journal.Log, slot, logMade);
    if (error == 0) error = DropLog(journal.Handle, journal.Slot);
  }
  return error;
}

int EndLogTurn(BookingJournal& journal) { return FileLock::Unlock(journal.Handle, LogTurn); }

int UndoSeat(BookingJournal& journal, int claimed) {
  // Only this booking's: what an earlier one left (its emptying failed) is
  // another plane's, settled under that plane's claim.
  Slot slot;
  if (const int error = ReadSlot(journal.Handle, journal.Slot, slot); error != 0) return error;
  if (slot.State == Slot::Kind::Booking && slot.Id != journal.Id) return 0;
  return Settle(journal.Handle, journal.Slot, journal.Base, journal.Log, claimed);
}

int EndBooking(BookingJournal& journal) { return Empty(journal.Handle, journal.Slot, false); }

void ReleaseBookingJournal(BookingJournal& journal) {
  if (journal.Handle >= 0) SystemIo::Close(journal.Handle);
  journal.Handle = -1;
}

namespace {

bool MayNotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// For one who may read the journal but not write it: whether a booking cut
// short waits in it. Slots of desks still running are theirs; nothing else
// to settle means the base may be read as it is.
int LookForCutShort(const std::string& base, const std::string& name) {
  struct stat status {};
  const SystemIo::Opened opened = OpenKeptStat(name, O_RDONLY | O_CLOEXEC, status);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  int error = TrustJournal(base, status);
  std::string row;
  if (error == 0) error = ReadRow(opened.Handle, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (Decode(std::string_view(row).substr(at, SlotSize)).State == Slot::Kind::Empty) continue;
    error = FileLock::TryLock(opened.Handle, FileLock::Mode::Shared, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = NeedsWriter;
  }
  SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace

int RollBackBooking(const std::string& base, const std::string& log, std::string* leftAlone) {
  const std::string name = BookingJournalName(base);
  const SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  if (MayNotWrite(opened.Error)) return LookForCutShort(base, name);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  struct stat status {};
  int error = SystemIo::Status(opened.Handle, status);
  if (error == 0) error = TrustJournal(base, status);
  std::string row;
  if (error == 0) error = ReadRow(opened.Handle, row);
  // Each slot on its own: one that is damaged, or another base's, is named
  // and left, and every other is still settled.
  int firstLeft = 0;
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (std::memcmp(row.data() + at, Zeros, sizeof Zeros) == 0) continue;
    // A slot whose desk still holds it is left to that desk.
    error = FileLock::TryLock(opened.Handle, FileLock::Mode::Exclusive, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = Settle(opened.Handle, at, base, log, -1);
    if (const int unlocked = FileLock::Unlock(opened.Handle, SlotRange(at)); error == 0)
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
  SystemIo::Close(opened.Handle);
  return error != 0 ? error : firstLeft;
}

int ClearSlots(const std::string& base, std::string& cleared) {
  cleared.clear();
  const std::string name = BookingJournalName(base);
  const SystemIo::Opened opened = OpenKept(name, O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  std::string row;
  int error = ReadRow(opened.Handle, row);
  for (std::uint64_t at = 0; error == 0 && at + SlotSize <= row.size(); at += SlotSize) {
    if (std::memcmp(row.data() + at, Zeros, sizeof Zeros) == 0) continue;
    error = FileLock::TryLock(opened.Handle, FileLock::Mode::Exclusive, SlotRange(at));
    if (error == EAGAIN) {
      error = 0;
      continue;
    }
    if (error == 0) error = Empty(opened.Handle, at, true);
    if (error == 0) cleared += (cleared.empty() ? "" : ", ") + std::to_string(at / SlotSize);
    if (const int unlocked = FileLock::Unlock(opened.Handle, SlotRange(at)); error == 0)
      error = unlocked;
  }
  SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace Base
