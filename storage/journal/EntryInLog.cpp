#include "storage/journal/EntryInLog.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/JournalCodec.h"
#include "storage/TextEnd.h"

namespace Storage::Journal {

namespace {


bool SameFile(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

// A log that is gone, or whose name is now a link not to be followed, holds
// no entry of a booking: what it wrote went with the file that was there.
bool LogGone(int error) { return error == ENOENT || error == ELOOP; }

// Whether the log is judged by what it holds: the slot carries the entry's
// bytes. A log seen under a new device or inode (a remounted file server, a
// copy renamed over it) is then the same log if its bytes say so; in a slot
// of an older desk only the identity it recorded tells.
bool Judged(const Slot& slot) { return !slot.Entry.empty(); }

// Whether the log's bytes from the write point to size are what the entry's
// write, cut short, leaves there: each byte the entry's own, the mark it
// covered, or not landed yet (a block lost with a power cut reads as zero).
Status LeftByEntry(int handle, const Slot& slot, std::uint64_t size, bool& left) {
  const std::uint64_t from = slot.Log.WriteAt;
  const std::uint64_t covered = slot.Log.LogSize - from;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, tail.data(), tail.size(), from);
  if (read.Error != 0) return CallFailure(read.Error);
  left = read.Done == tail.size();
  for (std::size_t at = 0; left && at < tail.size(); ++at) {
    const bool entrys = at < slot.Entry.size() && tail[at] == slot.Entry[at];
    const bool mark = at < covered && tail[at] == Storage::EndOfFileMark;
    left = entrys || mark || tail[at] == '\0';
  }
  return Done();
}

// Whether an entry of the slot's length and check begins at view[at] (read
// from the log at start), where an entry may begin, and no other intent
// took it.
bool EntryBegins(std::string_view view, std::size_t at, std::uint64_t start, const Slot& slot,
                 const std::vector<std::uint64_t>& taken) {
  const std::uint64_t from = slot.Seat.LogSize;
  const bool begins =
      start + at == from || (at > 0 && view[at - 1] == '\n') || (at == 0 && start > from);
  return begins && Check(view.substr(at, slot.EntryLength)) == slot.EntryCheck &&
         std::find(taken.begin(), taken.end(), start + at) == taken.end();
}

// The log opened to be read, look run on it (0 or an errno), then closed; a
// log that is gone holds nothing to look at.
template <typename Look>
Status LookAtLog(const std::string& log, Look look) {
  int handle = -1;
  struct stat status {};
  if (Status failure = OpenToRead(log, handle, status); Failed(failure) || handle < 0)
    return failure;
  const int error = look(handle, static_cast<const struct stat&>(status));
  Os::SystemIo::Close(handle);
  return CallFailure(error);
}

}  // namespace

Status OpenToRead(const std::string& log, int& handle, struct stat& status) {
  const Os::SystemIo::Opened opened = Folder::OpenKeptStat(log, O_RDONLY | O_CLOEXEC, status);
  if (LogGone(opened.Error)) return Done();
  if (opened.Error != 0) return CallFailure(opened.Error);
  handle = opened.Handle;
  return Done();
}

Status LookAtTail(const std::string& log, const Slot& slot, bool& whole) {
  whole = false;
  return LookAtLog(log, [&](int handle, const struct stat& status) {
    const std::uint64_t end = slot.Log.WriteAt + slot.EntryLength;
    const bool sameLog = Judged(slot) || SameFile(status, slot.Log.LogDevice, slot.Log.LogInode);
    if (status.st_nlink == 0 || !sameLog || static_cast<std::uint64_t>(status.st_size) < end)
      return 0;
    std::string entry(static_cast<std::size_t>(slot.EntryLength), '\0');
    const Os::SystemIo::Transfer read =
        Os::SystemIo::ReadAt(handle, entry.data(), entry.size(), slot.Log.WriteAt);
    whole = read.Error == 0 && read.Done == entry.size() && Check(entry) == slot.EntryCheck;
    return read.Error;
  });
}

Status FindEntry(const std::string& log, const Slot& slot, bool& whole,
                 const std::vector<std::uint64_t>& taken, std::uint64_t* foundAt) {
  whole = false;
  return LookAtLog(log, [&](int handle, const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (status.st_nlink == 0 ||
        (!Judged(slot) && !SameFile(status, slot.Seat.LogDevice, slot.Seat.LogInode)))
      return 0;
    constexpr std::uint64_t Piece = 1 << 20;
    std::string bytes;
    // Pieces overlap by an entry's length less one, so none is missed.
    for (std::uint64_t start = slot.Seat.LogSize; start + slot.EntryLength <= size;
         start += Piece) {
      const std::uint64_t end = std::min(size, start + Piece + slot.EntryLength - 1);
      bytes.assign(static_cast<std::size_t>(end - start), '\0');
      const Os::SystemIo::Transfer read =
          Os::SystemIo::ReadAt(handle, bytes.data(), bytes.size(), start);
      if (read.Error != 0) return read.Error;
      bytes.resize(read.Done);
      const std::string_view view(bytes);
      for (std::size_t at = 0; at + slot.EntryLength <= view.size() && at < Piece; ++at)
        if (EntryBegins(view, at, start, slot, taken)) {
          whole = true;
          if (foundAt != nullptr) *foundAt = start + at;
          return 0;
        }
    }
    return 0;
  });
}

Status PutTailBack(const std::string& log, const Slot& slot, bool made) {
  struct stat status {};
  const Os::SystemIo::Opened opened = Folder::OpenKept(log, O_RDWR | O_CLOEXEC);
  if (LogGone(opened.Error)) return Done();
  if (opened.Error != 0) return CallFailure(opened.Error);
  const int handle = opened.Handle;
  int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Os::FileLock::WholeFile);
  if (error == 0) error = Os::SystemIo::Status(handle, status);
  const LogUndo& undo = slot.Log;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t covered = undo.LogSize - undo.WriteAt;
  bool left = false;
  if (error == 0 && status.st_nlink > 0 && size >= undo.WriteAt &&
      size - undo.WriteAt <= std::max(slot.EntryLength, covered)) {
    if (Judged(slot)) error = LeftByEntry(handle, slot, size, left).Error;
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
  return CallFailure(error);
}

}  // namespace Storage::Journal
