#include "storage/BookingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/JournalCodec.h"
#include "os/ResultCodes.h"
#include "storage/PlaneRecord.h"
#include "storage/SystemFailure.h"

namespace Base {

namespace {

using Journal::Check;
using Journal::Get64;
using Journal::Put64;

// The magic, the base's and the log's device and inode, a flag byte, the
// log's old size, the write point, the covered bytes' length and the bytes,
// the record's index and its two old seat bytes, and a check of all that.
constexpr char Magic[8] = {'O', 'R', 'V', 'B', 'O', 'O', 'K', '1'};
constexpr std::size_t FixedLength = sizeof Magic + 4 * 8 + 1 + 3 * 8 + 8 + 2 + 8;
// The covered bytes are a run of end-of-file marks, usually none; more than
// this is no journal this program wrote.
constexpr std::size_t LongestCovered = 1 << 20;
// The journal keeps at least this size, written once when it is made: a
// booking then rewrites bytes in place, and its flush carries no change of
// size. An empty journal is one whose magic is zeros.
constexpr std::size_t JournalBlock = 4096;

std::string Encode(const BookingUndo& undo) {
  std::string out(Magic, sizeof Magic);
  Put64(out, undo.BaseDevice);
  Put64(out, undo.BaseInode);
  Put64(out, undo.LogDevice);
  Put64(out, undo.LogInode);
  out += static_cast<char>(undo.LogCreated ? 1 : 0);
  Put64(out, undo.LogSize);
  Put64(out, undo.WriteAt);
  Put64(out, undo.Covered.size());
  out += undo.Covered;
  Put64(out, undo.Index);
  out += static_cast<char>(undo.Seat[0]);
  out += static_cast<char>(undo.Seat[1]);
  Put64(out, Check(out));
  return out;
}

// False for a journal that is not whole: torn by a crash while it was
// written, before the booking wrote anything. What follows the record is
// left from a longer one before, or the block's zeros.
bool Decode(std::string_view bytes, BookingUndo& undo) {
  if (bytes.size() < FixedLength || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    return false;
  const std::uint64_t coveredLength = Get64(bytes.data() + sizeof Magic + 49);
  if (coveredLength > LongestCovered || FixedLength + coveredLength > bytes.size()) return false;
  bytes = bytes.substr(0, FixedLength + static_cast<std::size_t>(coveredLength));
  const std::size_t checked = bytes.size() - 8;
  if (Get64(bytes.data() + checked) != Check(bytes.substr(0, checked))) return false;
  const char* at = bytes.data() + sizeof Magic;
  undo.BaseDevice = Get64(at);
  undo.BaseInode = Get64(at + 8);
  undo.LogDevice = Get64(at + 16);
  undo.LogInode = Get64(at + 24);
  undo.LogCreated = at[32] != 0;
  undo.LogSize = Get64(at + 33);
  undo.WriteAt = Get64(at + 41);
  const std::uint64_t covered = Get64(at + 49);
  if (covered != bytes.size() - FixedLength || undo.WriteAt + covered != undo.LogSize) return false;
  undo.Covered.assign(at + 57, static_cast<std::size_t>(covered));
  at += 57 + covered;
  undo.Index = Get64(at);
  undo.Seat[0] = static_cast<std::uint8_t>(at[8]);
  undo.Seat[1] = static_cast<std::uint8_t>(at[9]);
  return true;
}

bool SameFile(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

// The record's seat bytes back as they were, flushed, under their lock so
// no reader sees them half written.
int RestoreSeat(int handle, const BookingUndo& undo, std::uint64_t baseSize) {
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

// The log back to its old size and bytes, flushed; a log the booking made
// goes again. One that is no longer the log the journal names is left.
int RestoreLog(const std::string& log, const BookingUndo& undo) {
  const SystemIo::Opened opened = SystemIo::Open(log.c_str(), O_RDWR | O_CLOEXEC);
  if (opened.Error == ENOENT) return 0;
  if (opened.Error != 0) return opened.Error;
  const int handle = opened.Handle;
  int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
  struct stat status {};
  if (error == 0) error = SystemIo::Status(handle, status);
  if (error == 0 && status.st_nlink > 0 && SameFile(status, undo.LogDevice, undo.LogInode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (undo.LogCreated && undo.LogSize == 0) {
      error = SystemIo::Unlink(log.c_str());
      if (error == 0) error = SystemIo::SyncFolderOf(log);
    } else if (size >= undo.WriteAt && size != undo.LogSize) {
      error = SystemIo::ReplaceAt(handle, undo.Covered, undo.WriteAt, size, true).Error;
    }
  }
  SystemIo::Close(handle);  // and its lock with it
  return error;
}

constexpr char Empty[sizeof Magic] = {};

// The journal emptied: its magic zeros, flushed before the booking is told
// done. A power cut that took the emptying back would have the next opening
// undo a booking the clerk was told was made.
int Clear(int handle) {
  const int error = SystemIo::WriteAt(handle, {Empty, sizeof Empty}, 0).Error;
  return error != 0 ? error : SystemIo::SyncData(handle);
}

// Whether the journal open as handle holds anything: its magic not zeros.
int HoldsRecord(int handle, bool& holds) {
  char magic[sizeof Magic];
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, magic, sizeof magic, 0);
  if (read.Error != 0) return read.Error;
  holds = read.Done > 0 && std::memcmp(magic, Empty, read.Done) != 0;
  return 0;
}

// What the journal open as handle records is put back, and the journal
// emptied; nothing when it is empty or torn. Under the journal's lock.
int Apply(const std::string& base, const std::string& log, int handle) {
  bool holds = false;
  if (const int error = HoldsRecord(handle, holds); error != 0 || !holds) return error;
  struct stat status {};
  if (const int error = SystemIo::Status(handle, status); error != 0) return error;
  if (static_cast<std::uint64_t>(status.st_size) > FixedLength + LongestCovered + JournalBlock)
    return ForeignJournal;
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, bytes.data(), bytes.size(), 0);
  if (read.Error != 0) return read.Error;
  bytes.resize(read.Done);
  BookingUndo undo;
  if (Decode(bytes, undo)) {
    const SystemIo::Opened opened = SystemIo::Open(base.c_str(), O_RDWR | O_CLOEXEC);
    if (opened.Error != 0) return opened.Error;
    struct stat baseStatus {};
    int error = SystemIo::Status(opened.Handle, baseStatus);
    if (error == 0 && !SameFile(baseStatus, undo.BaseDevice, undo.BaseInode)) error = ForeignJournal;
    // The log first: an entry never stays without its seat.
    if (error == 0) error = RestoreLog(log, undo);
    if (error == 0)
      error = RestoreSeat(opened.Handle, undo, static_cast<std::uint64_t>(baseStatus.st_size));
    SystemIo::Close(opened.Handle);
    if (error != 0) return error;
  }
  return Clear(handle);
}

// Made new (never through a link), its block written and flushed, and its
// name flushed with its folder, before anything relies on it.
int Make(const std::string& name, int& handle) {
  SystemIo::Opened opened =
      SystemIo::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST)
    opened = SystemIo::Open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  else if (opened.Error == 0) {
    const std::string block(JournalBlock, '\0');
    int error = SystemIo::WriteAt(opened.Handle, block, 0).Error;
    if (error == 0) error = SystemIo::Sync(opened.Handle);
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
  if (error == 0 && !S_ISREG(status.st_mode)) error = EINVAL;
  if (error != 0) {
    SystemIo::Close(opened.Handle);
    return error;
  }
  handle = opened.Handle;
  return 0;
}

}  // namespace

std::string BookingJournalName(const std::string& base) { return NameBeside(base, "-booking"); }

Status JournalFailure(const std::string& journal, int error) {
  if (error != ForeignJournal) return SystemFailure(journal, error);
  return Failure(Runtime::CodeForErrno(EACCES),
                 journal + ": records another base than the one beside it, so it is left "
                           "alone; remove it, or let orvellan-base repair decide");
}

int HoldBookingJournal(const std::string& base, const std::string& log, BookingJournal& journal) {
  // Kept open from one booking to the next of the same base.
  if (journal.Handle >= 0 && journal.Base != base) ReleaseBookingJournal(journal);
  if (journal.Handle < 0) {
    journal = {base, log, BookingJournalName(base), -1};
    if (const int error = Make(journal.Name, journal.Handle); error != 0) return error;
  }
  int error = FileLock::Lock(journal.Handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
  if (error == 0) {
    error = Apply(base, log, journal.Handle);
    if (error != 0) (void)FileLock::Unlock(journal.Handle, FileLock::WholeFile);
  }
  return error;
}

int WriteBookingJournal(BookingJournal& journal, const BookingUndo& undo) {
  const std::string bytes = Encode(undo);
  if (const int error = SystemIo::WriteAt(journal.Handle, bytes, 0).Error; error != 0) return error;
  return bytes.size() <= JournalBlock ? SystemIo::SyncData(journal.Handle)
                                      : SystemIo::Sync(journal.Handle);
}

int ClearBookingJournal(BookingJournal& journal) { return Clear(journal.Handle); }

int UndoBooking(BookingJournal& journal) { return Apply(journal.Base, journal.Log, journal.Handle); }

int UnlockBookingJournal(BookingJournal& journal) {
  return FileLock::Unlock(journal.Handle, FileLock::WholeFile);
}

void ReleaseBookingJournal(BookingJournal& journal) {
  if (journal.Handle >= 0) SystemIo::Close(journal.Handle);
  journal.Handle = -1;
}

int RollBackBooking(const std::string& base, const std::string& log) {
  const std::string name = BookingJournalName(base);
  const SystemIo::Opened opened = SystemIo::Open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (opened.Error != 0) return opened.Error == ENOENT ? 0 : opened.Error;
  bool holds = false;
  int error = HoldsRecord(opened.Handle, holds);
  // One under way is waited for; one cut short is put back.
  if (error == 0 && holds)
    error = FileLock::Lock(opened.Handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
  if (error == 0 && holds) error = Apply(base, log, opened.Handle);
  SystemIo::Close(opened.Handle);
  return error;
}

}  // namespace Base
