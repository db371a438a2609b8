#include "storage/journal/StepJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

namespace {

constexpr std::string_view CopyingSuffix = ".copying";

void CloseHeld(HeldJournal& held) {
  if (held.Handle >= 0) Os::SystemIo::Close(held.Handle);
  held.Handle = -1;
}

}  // namespace

std::string CopyingName(const std::string& target) { return NameBeside(target, CopyingSuffix); }

Status CreateJournal(const std::string& name, std::string_view bytes, HeldJournal& held) {
  held = {name, -1};
  // Made at its own name, not renamed into it, so that no temporary of its
  // own can be left. An opening that finds it before the lock is taken sees
  // a journal not whole and removes it: then the lock is had on a name gone,
  // and the journal is made again; while that opening holds it, the step
  // gives up with nothing changed.
  constexpr int Attempts = 3;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    struct stat status {};
    const Os::SystemIo::Opened opened =
        Folder::OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, JournalMode);
    if (opened.Error != 0) return SystemFailure(name, opened.Error);
    held.Handle = opened.Handle;
    int error = Os::SystemIo::LockWholeFile(held.Handle, true, false);
    if (error == 0) error = Os::SystemIo::Status(held.Handle, status);
    if (error == 0 && status.st_nlink == 0) {
      CloseHeld(held);
      continue;
    }
    if (error == 0) error = Os::SystemIo::WriteAt(held.Handle, bytes, 0).Error;
    if (error == 0) error = Os::SystemIo::Sync(held.Handle);
    if (error == 0) error = Os::SystemIo::SyncFolderOf(name);
    if (error == 0) return Done();
    if (error == EWOULDBLOCK) {
      CloseHeld(held);  // the opening removes it
      return SystemFailure(name, error);
    }
    // Nothing is changed yet, so the journal can go whatever it holds.
    (void)Os::SystemIo::Unlink(name.c_str());
    (void)Os::SystemIo::SyncFolderOf(name);
    CloseHeld(held);
    return SystemFailure(name, error);
  }
  return SystemFailure(name, EAGAIN);
}

Status RemoveJournal(HeldJournal& held) {
  // Once more after a failure: a journal that stays makes the next opening
  // settle a step already done, which it does, but only then.
  Status removed = RemoveName(held.Name);
  if (Failed(removed)) removed = RemoveName(held.Name);
  if (!Failed(removed))
    if (const int error = Os::SystemIo::SyncFolderOf(held.Name); error != 0)
      removed = SystemFailure(held.Name, error);
  CloseHeld(held);
  return removed;
}

FoundJournal TakeJournal(const std::string& base, const std::string& name, std::size_t longest) {
  FoundJournal found;
  struct stat status {};
  const Os::SystemIo::Opened opened = Folder::OpenKept(name, O_RDONLY | O_CLOEXEC);
  if (opened.Error != 0) {
    if (opened.Error != ENOENT) found.Failure = SystemFailure(name, opened.Error);
    return found;
  }
  found.Held = {name, opened.Handle};
  // The lock goes with the step's process: one that cannot be had belongs to
  // a step under way. Held until the journal is gone, so that two openings
  // never settle one step both.
  if (const int error = Os::SystemIo::LockWholeFile(opened.Handle, true, false); error != 0) {
    if (error == EWOULDBLOCK)
      found.Busy = true;
    else
      found.Failure = SystemFailure(name, error);
    CloseHeld(found.Held);
    return found;
  }
  if (const int error = Os::SystemIo::Status(opened.Handle, status); error != 0) {
    found.Failure = SystemFailure(name, error);
    CloseHeld(found.Held);
    return found;
  }
  // Removed between the open and the lock, by its step at its end or by
  // another opening that settled it.
  if (status.st_nlink == 0) {
    CloseHeld(found.Held);
    return found;
  }
  if (Failed(TrustJournal(base, status))) {
    found.Untrusted = true;
    found.Failure = Failure(Cause::ForeignJournal);
    CloseHeld(found.Held);
    return found;
  }
  found.Bytes.assign(longest + 1, '\0');
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(opened.Handle, found.Bytes.data(), found.Bytes.size(), 0);
  if (read.Error != 0) {
    found.Failure = SystemFailure(name, read.Error);
    CloseHeld(found.Held);
    return found;
  }
  found.Bytes.resize(read.Done);
  found.Found = true;
  return found;
}

void LetJournalGo(FoundJournal& found) { CloseHeld(found.Held); }

Status SettleJournal(const std::string& base, const std::string& name, std::size_t longest,
                     const std::function<Status(std::string_view bytes)>& settle, bool& untrusted,
                     bool& busy) {
  FoundJournal found = TakeJournal(base, name, longest);
  untrusted = found.Untrusted;
  busy = found.Busy;
  if (!found.Found) return found.Failure;
  Status settled = settle(found.Bytes);
  if (Failed(settled)) {
    LetJournalGo(found);
    return settled;
  }
  return RemoveJournal(found.Held);
}

Status RemoveName(const std::string& path) {
  const int error = Os::SystemIo::Unlink(path.c_str());
  return error == 0 || error == ENOENT ? Done() : SystemFailure(path, error);
}

Status BeginCopying(const std::string& target, unsigned mode, Os::SystemIo::Beside& copy) {
  copy = {};
  copy.Target = target;
  const std::string name = CopyingName(target);
  if (const Status removed = RemoveName(name); Failed(removed))
    return ErrorFailure(removed.Error, {});
  const Os::SystemIo::Opened opened =
      Folder::OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (opened.Error != 0) return ErrorFailure(opened.Error, {});
  copy.Handle = opened.Handle;
  copy.Temporary = name;
  return Done();
}

}  // namespace Storage::Journal
