#include "storage/file/CopyJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "os/SystemIo.h"
#include "storage/file/BaseJournal.h"
#include "storage/file/JournalCodec.h"
#include "storage/file/Reach.h"

namespace Storage::File {

namespace {

using Journal::Check;
using Journal::Get64;
using Journal::Put64;

// The magic, the folder's device and inode, what the base and the log were,
// and a check of all that.
constexpr char Magic[8] = {'O', 'R', 'V', 'C', 'O', 'P', 'Y', '1'};
constexpr std::size_t JournalLength = sizeof Magic + 2 * 8 + 2 + 8;

int FolderId(const std::string& base, std::uint64_t& device, std::uint64_t& inode) {
  struct stat status {};
  if (const int error = Os::SystemIo::StatPath(Os::SystemIo::FolderOf(base).c_str(), status); error != 0)
    return error;
  device = static_cast<std::uint64_t>(status.st_dev);
  inode = static_cast<std::uint64_t>(status.st_ino);
  return 0;
}

// False for one that is not whole: torn while it was written, before the
// copy made anything.
bool Decode(std::string_view bytes, std::uint64_t& device, std::uint64_t& inode,
            CopyRecord& record) {
  if (bytes.size() != JournalLength || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    return false;
  const std::size_t checked = bytes.size() - 8;
  if (Get64(bytes.data() + checked) != Check(bytes.substr(0, checked))) return false;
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

// The file at path as it was: gone, or empty again. A link planted there
// since is not followed.

}  // namespace

int PutBack(const std::string& path, Prior before) {
  if (before == Prior::Kept) return 0;
  if (before == Prior::Missing) return RemoveName(path);
  const Os::SystemIo::Opened opened = OpenKept(path, O_WRONLY | O_CLOEXEC);
  if (opened.Error == ENOENT) return 0;
  if (opened.Error != 0) return opened.Error;
  int error = Os::SystemIo::Truncate(opened.Handle, 0);
  if (error == 0) error = Os::SystemIo::Sync(opened.Handle);
  if (const int closed = Os::SystemIo::Close(opened.Handle); error == 0) error = closed;
  return error;
}

std::string CopyJournalName(const std::string& base) { return NameBeside(base, "-copy"); }

int BeginCopyJournal(const std::string& base, const CopyRecord& record, HeldJournal& held) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (const int error = FolderId(base, device, inode); error != 0) return error;
  std::string bytes(Magic, sizeof Magic);
  Put64(bytes, device);
  Put64(bytes, inode);
  bytes += static_cast<char>(record.Base);
  bytes += static_cast<char>(record.Log);
  Put64(bytes, Check(bytes));
  return CreateJournal(CopyJournalName(base), bytes, held);
}

SettledCopy SettleCopy(const std::string& base, const std::string& log) {
  SettledCopy settled;
  FoundJournal found = TakeJournal(base, CopyJournalName(base), JournalLength);
  settled.Error = found.Error;
  settled.Busy = found.Busy;
  if (!found.Found) return settled;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  CopyRecord record;
  int error = 0;
  if (Decode(found.Bytes, device, inode, record)) {
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    error = FolderId(base, folderDevice, folderInode);
    if (error == 0 && (folderDevice != device || folderInode != inode)) error = ForeignJournal;
    // The base first: without it, the copy is no base to anyone.
    if (error == 0) error = PutBack(base, record.Base);
    if (error == 0) error = PutBack(log, record.Log);
  }
  // Torn or not, its files may be there: the names are the copy's own.
  if (error == 0) error = RemoveName(CopyingName(base));
  if (error == 0) error = RemoveName(CopyingName(log));
  if (error == 0) error = Os::SystemIo::SyncFolderOf(base);
  if (error != 0) {
    settled.Error = error;
    LetJournalGo(found);
    return settled;
  }
  settled.Undone = true;
  settled.Error = RemoveJournal(found.Held);
  return settled;
}

}  // namespace Storage::File
