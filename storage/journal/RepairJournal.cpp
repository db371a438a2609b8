#include "storage/journal/RepairJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/JournalCodec.h"
#include "storage/PlaneRecord.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

namespace {

// The magic, the base's device and inode, its old size, the piece's length
// and bytes, and a check of all that.
constexpr char Magic[8] = {'O', 'R', 'V', 'R', 'E', 'P', 'R', '1'};
constexpr std::size_t FixedLength = sizeof Magic + 3 * 8 + 1 + 8;
constexpr std::size_t LongestJournal = FixedLength + RecordSize - 1;

std::string Encode(const RepairRecord& record) {
  std::string out(Magic, sizeof Magic);
  Put64(out, record.Device);
  Put64(out, record.Inode);
  Put64(out, record.Size);
  out += static_cast<char>(record.Piece.size());
  out += record.Piece;
  Seal(out);
  return out;
}

// False for one that is not whole: torn while it was written, before the
// repair changed anything.
bool Decode(std::string_view bytes, RepairRecord& record) {
  if (bytes.size() < FixedLength || !Sealed(bytes, Magic)) return false;
  const char* at = bytes.data() + sizeof Magic;
  const std::size_t pieceLength = static_cast<std::uint8_t>(at[24]);
  if (bytes.size() != FixedLength + pieceLength) return false;
  record.Device = Get64(at);
  record.Inode = Get64(at + 8);
  record.Size = Get64(at + 16);
  if (pieceLength == 0 || pieceLength != record.Size % RecordSize) return false;
  record.Piece.assign(at + 25, pieceLength);
  return true;
}

// Whether the base open as handle, of size, still ends in the piece: not
// cut yet. 0 or the read's errno.
int StillWhole(int handle, std::uint64_t size, const RepairRecord& record, bool& whole) {
  whole = false;
  if (size != record.Size) return 0;
  std::string tail(record.Piece.size(), '\0');
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(handle, tail.data(), tail.size(), size - tail.size());
  if (read.Error != 0) return read.Error;
  whole = read.Done == tail.size() && tail == record.Piece;
  return 0;
}

// Under the base's lock. Before the cut only the copy is new: it goes. From
// the cut on, the copy (flushed with its folder before the cut) becomes the
// backup if it is not that yet, and the cut is flushed.
Status Settle(const std::string& base, const RepairRecord& record, SettledRepair& settled) {
  const Os::SystemIo::Opened opened = Folder::OpenKept(base, O_RDWR | O_CLOEXEC);
  const std::string copy = CopyingName(BackupName(base));
  if (opened.Error == ENOENT) {
    // No base to repair any more: only the copy's name is the repair's.
    settled.Undone = true;
    return RemoveName(copy);
  }
  if (opened.Error != 0) return SystemFailure(base, opened.Error);
  const int handle = opened.Handle;
  struct stat status {};
  int error = Os::SystemIo::Status(handle, status);
  if (error == 0 && (static_cast<std::uint64_t>(status.st_dev) != record.Device ||
                     static_cast<std::uint64_t>(status.st_ino) != record.Inode)) {
    Os::SystemIo::Close(handle);
    return Failure(Cause::ForeignJournal);
  }
  if (error == 0)
    error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Os::FileLock::WholeFile);
  if (error == 0) error = Os::SystemIo::Status(handle, status);
  bool notCut = false;
  if (error == 0)
    error = StillWhole(handle, static_cast<std::uint64_t>(status.st_size), record, notCut);
  Status done = error == 0 ? Done() : SystemFailure(base, error);
  if (!Failed(done) && notCut) {
    done = RemoveName(copy);
    settled.Undone = !Failed(done);
  } else if (!Failed(done)) {
    if (const int synced = Os::SystemIo::Sync(handle); synced != 0)
      done = SystemFailure(base, synced);
    // Only a file the repair made goes in as the backup; anything else
    // planted under the copy's name goes.
    struct stat there {};
    if (!Failed(done) && Os::SystemIo::LinkStatus(copy.c_str(), there) == 0) {
      if (!S_ISREG(there.st_mode))
        done = RemoveName(copy);
      else if (const int renamed = Os::SystemIo::Rename(copy.c_str(), BackupName(base).c_str());
               renamed != 0)
        done = SystemFailure(copy, renamed);
    }
    settled.Finished = !Failed(done);
    settled.PieceBytes = record.Piece.size();
  }
  if (!Failed(done))
    if (const int synced = Os::SystemIo::SyncFolderOf(base); synced != 0)
      done = SystemFailure(base, synced);
  Os::SystemIo::Close(handle);
  return done;
}

}  // namespace

std::string RepairJournalName(const std::string& base) { return NameBeside(base, "-repair"); }
// A base whose name is too long for the suffix gets a backup of a short name
// made from its own, as its journals do.
std::string BackupName(const std::string& base) {
  constexpr std::string_view Suffix = ".bak";
  const std::size_t slash = base.rfind('/');
  const std::size_t length = base.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (length + Suffix.size() <= LongestName) return base + std::string(Suffix);
  return NameBeside(base, Suffix);
}

Status BeginRepairJournal(const std::string& base, const RepairRecord& record, HeldJournal& held) {
  return CreateJournal(RepairJournalName(base), Encode(record), held);
}

SettledRepair SettleRepair(const std::string& base) {
  SettledRepair settled;
  const auto finish = [&](std::string_view bytes) {
    RepairRecord record;
    // Torn: the repair never began, and no copy was made.
    Status done = Decode(bytes, record) ? Settle(base, record, settled)
                                        : RemoveName(CopyingName(BackupName(base)));
    if (Failed(done)) settled.Finished = settled.Undone = false;
    return done;
  };
  settled.Failure = SettleJournal(base, RepairJournalName(base), LongestJournal, finish,
                                  settled.Untrusted, settled.Busy);
  return settled;
}

}  // namespace Storage::Journal
