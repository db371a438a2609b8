#include "storage/journal/CopyJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/JournalCodec.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

namespace {

// The magic, the folder's device and inode, what the base and the log were,
// and a check of all that.
constexpr char Magic[8] = {'O', 'R', 'V', 'C', 'O', 'P', 'Y', '1'};
constexpr std::size_t JournalLength = sizeof Magic + 2 * 8 + 2 + 8;

Status FolderId(const std::string& base, std::uint64_t& device, std::uint64_t& inode) {
  struct stat status {};
  const std::string folder = Os::SystemIo::FolderOf(base);
  if (const int error = Os::SystemIo::StatPath(folder.c_str(), status); error != 0)
    return SystemFailure(folder, error);
  device = static_cast<std::uint64_t>(status.st_dev);
  inode = static_cast<std::uint64_t>(status.st_ino);
  return Done();
}

// False for one that is not whole: torn while it was written, before the
// copy made anything.
bool Decode(std::string_view bytes, std::uint64_t& device, std::uint64_t& inode,
            CopyRecord& record) {
  if (bytes.size() != JournalLength || !Sealed(bytes, Magic)) return false;
  const char* at = bytes.data() + sizeof Magic;
  device = Get64(at);
  inode = Get64(at + 8);
  const auto base = static_cast<std::uint8_t>(at[16]);
  const auto log = static_cast<std::uint8_t>(at[17]);
  if (base > 1 || log > 2) return false;
  record.Base = static_cast<Prior>(base);
  record.Log = static_cast<Prior>(log);
  return true;
}

}  // namespace

// A link planted at path since is not followed.
Status PutBack(const std::string& path, Prior before) {
  if (before == Prior::Kept) return Done();
  if (before == Prior::Missing) return RemoveName(path);
  const Os::SystemIo::Opened opened = Folder::OpenKept(path, O_WRONLY | O_CLOEXEC);
  if (opened.Error == ENOENT) return Done();
  if (opened.Error != 0) return SystemFailure(path, opened.Error);
  int error = Os::SystemIo::Truncate(opened.Handle, 0);
  if (error == 0) error = Os::SystemIo::Sync(opened.Handle);
  if (const int closed = Os::SystemIo::Close(opened.Handle); error == 0) error = closed;
  return error == 0 ? Done() : SystemFailure(path, error);
}

namespace {

// A copy cut short undone from its journal's bytes: its files put back as
// they were before it (not for a journal of another folder), and the names
// it made removed, the folder flushed.
Status Undo(const std::string& base, const std::string& log, std::string_view bytes) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  CopyRecord record;
  Status done;
  if (Decode(bytes, device, inode, record)) {
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    done = FolderId(base, folderDevice, folderInode);
    if (!Failed(done) && (folderDevice != device || folderInode != inode))
      done = Failure(Cause::ForeignJournal);
    // The base first: without it, the copy is no base to anyone.
    if (!Failed(done)) done = PutBack(base, record.Base);
    if (!Failed(done)) done = PutBack(log, record.Log);
  }
  // Torn or not, its files may be there: the names are the copy's own.
  if (!Failed(done)) done = RemoveName(CopyingName(base));
  if (!Failed(done)) done = RemoveName(CopyingName(log));
  if (!Failed(done))
    if (const int error = Os::SystemIo::SyncFolderOf(base); error != 0)
      done = SystemFailure(base, error);
  return done;
}

}  // namespace

std::string CopyJournalName(const std::string& base) { return NameBeside(base, "-copy"); }

Status BeginCopyJournal(const std::string& base, const CopyRecord& record, HeldJournal& held) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (Status found = FolderId(base, device, inode); Failed(found)) return found;
  std::string bytes(Magic, sizeof Magic);
  Put64(bytes, device);
  Put64(bytes, inode);
  bytes += static_cast<char>(record.Base);
  bytes += static_cast<char>(record.Log);
  Seal(bytes);
  return CreateJournal(CopyJournalName(base), bytes, held);
}

SettledCopy SettleCopy(const std::string& base, const std::string& log) {
  SettledCopy settled;
  const auto undo = [&](std::string_view bytes) {
    Status done = Undo(base, log, bytes);
    settled.Undone = !Failed(done);
    return done;
  };
  settled.Failure = SettleJournal(base, CopyJournalName(base), JournalLength, undo,
                                  settled.Untrusted, settled.Busy);
  return settled;
}

}  // namespace Storage::Journal
