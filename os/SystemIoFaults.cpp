// The fault seam's state and its hooks: the counts, the chosen call's
// fault, and the power cut's record of what the disk holds for sure. The
// plan's text is read and written in SystemIoFaultPlan.cpp.
#include "os/SystemIoFaults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/SystemIo.h"

namespace Os::SystemIo::Faults {

namespace {

// Kind::Count serves as the number of kinds, and as an index it means no kind at all.
constexpr std::size_t KindCount = static_cast<std::size_t>(Kind::Count);

// Device and inode identify a file under whatever name it has, so records still match after a
// rename.
struct FileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A changed file, reached through a description of the seam's own: the
// program's may be closed by the time of the cut, and one shared with it
// would share its locks.
struct KeptFile {
  FileId Id;
  int Handle = -1;
};

// Undone by cutting the file to SizeBefore and putting Covered back at Offset.
struct DataUndo {
  FileId Id;
  std::uint64_t Offset = 0;
  std::string Covered;
  std::uint64_t SizeBefore = 0;
};

enum class NameChange : std::uint8_t { Made, Renamed, Removed };

// The record can go only when both folders have been flushed. Where both ids are the same folder,
// a single flush sets both flags.
struct NameUndo {
  NameChange What = NameChange::Made;
  std::string Path;  // the name made, renamed to, or removed
  std::string From;  // a rename's old name
  // An open descriptor keeps the old content readable after its last name is gone. The record owns
  // it and must close it when dropped.
  int Old = -1;      // the file removed or replaced, to put back; -1 for none
  mode_t Mode = 0;
  FileId Folder;      // holding Path
  FileId FromFolder;  // holding From; Folder for the other changes
  bool FolderFlushed = false;
  bool FromFolderFlushed = false;
};

struct PowerCutState {
  // Data and Names are kept in the order the changes happened, which CutPower relies on when it
  // walks them backwards.
  std::vector<KeptFile> Files;
  std::vector<DataUndo> Data;
  std::vector<NameUndo> Names;
  // Taken before a name change or an open, kept once it has succeeded.
  bool HavePending = false;
  bool PendingName = false;
  NameUndo Name;
  bool PendingData = false;
  DataUndo Truncated;
};

struct SeamState {
  bool Loaded = false;
  Plan Active;
  std::array<std::uint64_t, KindCount> Counts{};
  std::uint64_t FiredCount = 0;
  bool FullNext = false;  // the next file call fails with ENOSPC
  // An empty path means that no report is wanted.
  char CountPath[4096] = {};
  PowerCutState Cut;
  std::size_t CutAt = KindCount;  // the kind of the call a power cut came before
};

SeamState Seam;

std::size_t Index(Kind kind) { return static_cast<std::size_t>(kind); }

// With plain system calls: the seam must not count its own report.
void WriteCounts() {
  if (Seam.CountPath[0] == '\0') return;
  std::string text;
  for (std::size_t i = 0; i < KindCount; ++i) {
    text += KindName(static_cast<Kind>(i));
    text += ' ';
    text += std::to_string(Seam.Counts[i]);
    text += '\n';
  }
  text += "fired ";
  text += std::to_string(Seam.FiredCount);
  text += '\n';
  if (Seam.CutAt < KindCount) {
    text += "cut ";
    text += KindName(static_cast<Kind>(Seam.CutAt));
    text += '\n';
  }
  const int handle = ::open(Seam.CountPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle < 0) return;
  if (::write(handle, text.data(), text.size()) < 0) {
    // A test that finds no count fails on that.
  }
  ::close(handle);
}

// --- The power cut, with plain system calls throughout -----------------------

bool Cutting() { return Seam.Active.Nth != 0 && Seam.Active.Error == PowerCut; }

bool IdOf(int handle, FileId& id, struct stat& status) {
  if (::fstat(handle, &status) != 0) return false;
  id = {status.st_dev, status.st_ino};
  return true;
}

FileId FolderOf(std::string_view path) {
  struct stat status {};
  if (::stat(Os::SystemIo::FolderOf(path).c_str(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}

bool ReadAllAt(int handle, std::string& into, std::uint64_t offset, std::uint64_t length) {
  into.assign(length, '\0');
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(handle, into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An early end counts as failure too, so a partly filled buffer is never taken for the old
    // bytes.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void WriteAllAt(int handle, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(handle, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// The seam's own description of the file open as handle; -1 when it cannot
// have one, and the file then keeps its changes.
int Kept(const FileId& id, int handle) {
  for (const KeptFile& file : Seam.Cut.Files)
    if (file.Id == id) return file.Handle;
  // Opening through /proc reaches the same file even if its name has changed or gone, and gives a
  // description with its own offset and locks. It asks for O_RDWR because old bytes are both read
  // and put back through it.
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  const int kept = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (kept < 0) return -1;
  Seam.Cut.Files.push_back({id, kept});
  return kept;
}

// The bytes [offset, offset + length) of the file as it is now, and its size.
void RecordChange(int handle, std::uint64_t offset, std::uint64_t length) {
  FileId id;
  struct stat status {};
  // Pipes, terminals and devices hold no bytes that could be put back, so they get no record.
  if (!IdOf(handle, id, status) || !S_ISREG(status.st_mode)) return;
  const int kept = Kept(id, handle);
  if (kept < 0) return;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  DataUndo undo{id, offset, {}, size};
  // A write of 20 bytes at 90 in a file of 100 covers 10 old bytes, and SizeBefore remembers the
  // 100. A pure append covers none, and the size alone undoes it.
  const std::uint64_t end = std::min(size, offset + length);
  if (end > offset && !ReadAllAt(kept, undo.Covered, offset, end - offset)) return;
  Seam.Cut.Data.push_back(std::move(undo));
}

void DropPending() {
  PowerCutState& cut = Seam.Cut;
  // The descriptor is closed only while the record is still pending; once the record has moved to
  // Names it belongs there.
  if (cut.PendingName && cut.Name.Old >= 0) ::close(cut.Name.Old);
  cut.HavePending = cut.PendingName = cut.PendingData = false;
  cut.Name = {};
  cut.Truncated = {};
}

// A description of the file now named path, to read it back after the cut.
void KeepOld(NameUndo& undo, const char* path) {
  struct stat status {};
  // lstat and O_NOFOLLOW keep a symbolic link from being taken for the file it points to. Old
  // stays -1 for a link, a folder or a missing name.
  if (::lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
  undo.Old = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  undo.Mode = status.st_mode & 07777;
}

void PutBack(const NameUndo& undo) {
  if (undo.Old < 0) return;
  struct stat status {};
  std::string bytes;
  // Read in full before the name is touched, so a failed read does not leave an empty file there.
  if (::fstat(undo.Old, &status) != 0 ||
      !ReadAllAt(undo.Old, bytes, 0, static_cast<std::uint64_t>(status.st_size)))
    return;
  // The umask can take bits from the mode given here, which is why fchmod sets it again after the
  // bytes are written.
  const int made =
      ::open(undo.Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, undo.Mode);
  if (made < 0) return;
  WriteAllAt(made, bytes, 0);
  (void)::fchmod(made, undo.Mode);
  ::close(made);
}

// The files as the disk holds them for sure: every data change undone
// through the files themselves, then every name change, newest first, so a
// file put back under a name has its lasting bytes.
void CutPower() {
  PowerCutState& cut = Seam.Cut;
  // Order matters when changes overlap: if X replaced a and then Y replaced X, going backwards
  // restores X and then a. Going forwards would end with X.
  for (auto undo = cut.Data.rbegin(); undo != cut.Data.rend(); ++undo) {
    const auto file = std::find_if(cut.Files.begin(), cut.Files.end(),
                                   [&](const KeptFile& kept) { return kept.Id == undo->Id; });
    if (file == cut.Files.end()) continue;
    // Works both ways: growth is cut off, while a file cut from 100 to 40 is stretched to 100
    // again and the 60 covered bytes fill the gap.
    if (::ftruncate(file->Handle, static_cast<off_t>(undo->SizeBefore)) != 0) continue;
    WriteAllAt(file->Handle, undo->Covered, undo->Offset);
  }
  // For a temporary created and then renamed over its target, the rename is undone first, so the
  // temporary has its own name again when the creation is undone by unlink.
  for (auto undo = cut.Names.rbegin(); undo != cut.Names.rend(); ++undo) {
    switch (undo->What) {
      case NameChange::Made:
        (void)::unlink(undo->Path.c_str());
        break;
      case NameChange::Renamed:
        (void)::rename(undo->Path.c_str(), undo->From.c_str());
        // Only after the new file has moved back to its old name; earlier, the O_TRUNC in PutBack
        // would empty that new file.
        PutBack(*undo);
        break;
      case NameChange::Removed:
        PutBack(*undo);
        break;
    }
  }
}

// Closes every descriptor held for undoing and changes no file.
void ForgetPowerCut() {
  DropPending();
  for (const KeptFile& file : Seam.Cut.Files) ::close(file.Handle);
  for (const NameUndo& undo : Seam.Cut.Names)
    if (undo.Old >= 0) ::close(undo.Old);
  Seam.Cut = {};
}

void AtExit() {
  WriteCounts();
  // The plan's call never came: the power fails right after the run.
  if (Cutting() && Seam.FiredCount == 0) CutPower();
}

void Load() {
  if (Seam.Loaded) return;
  // Set at once, so the environment is read and the exit handler registered a single time,
  // whichever entry point comes first.
  Seam.Loaded = true;
  if (const char* text = std::getenv("ORVELLAN_FAULT"); text != nullptr) {
    Plan plan;
    // Text that does not parse leaves the active plan unchanged.
    if (ParsePlan(text, plan)) Seam.Active = plan;
  }
  if (const char* path = std::getenv("ORVELLAN_FAULT_COUNT"); path != nullptr) {
    const std::string_view name(path);
    // A name shorter than the buffer leaves at least one of its zero bytes in place, which ends
    // the string for open. A longer name is ignored, not cut short.
    if (!name.empty() && name.size() < sizeof Seam.CountPath) name.copy(Seam.CountPath, name.size());
  }
  std::atexit(AtExit);
}

}  // namespace

void Arm(const Plan& plan) {
  // Loading first matters: otherwise the next Hit would load the environment's plan over the one
  // armed here.
  Load();
  ForgetPowerCut();
  Seam.Active = plan;
  Seam.Counts = {};
  Seam.FiredCount = 0;
  Seam.FullNext = false;
  Seam.CutAt = KindCount;
}

// This clears the counts as well, so Calls and Fired have to be read before it.
void Disarm() { Arm(Plan{}); }

std::uint64_t Calls(Kind kind) { return Seam.Counts[Index(kind)]; }

std::uint64_t Fired() { return Seam.FiredCount; }

int Hit(Kind kind, std::size_t* length) {
  Load();
  // Counted before any decision, so a call that is made to fail is in the counts too.
  const std::uint64_t ofKind = ++Seam.Counts[Index(kind)];
  const bool file = !IsTerminalKind(kind);
  const std::uint64_t ofAny = file ? ++Seam.Counts[Index(Kind::Any)] : 0;
  // A call passed as Kind::Terminal was already counted one line up, and adding to the total again
  // would count it twice.
  const std::uint64_t ofTerminal = file                    ? 0
                                   : kind == Kind::Terminal ? ofKind
                                                            : ++Seam.Counts[Index(Kind::Terminal)];
  const Plan& plan = Seam.Active;
  // The second half of a "full" plan: the nth call was shortened, and this next file call, of
  // whatever kind, finds the disk full. It does not raise FiredCount again.
  if (file && Seam.FullNext) {
    Seam.FullNext = false;
    return ENOSPC;
  }
  if (plan.Nth == 0) return 0;
  // With kind "any" and nth 3, the run open, tcgetattr, write, fsync fires at fsync, because the
  // terminal call is left out. Testing for equality makes a plan fire once.
  const bool chosen = plan.Target == Kind::Any        ? file && ofAny == plan.Nth
                      : plan.Target == Kind::Terminal ? !file && ofTerminal == plan.Nth
                                                      : plan.Target == kind && ofKind == plan.Nth;
  if (!chosen) return 0;
  ++Seam.FiredCount;
  if (plan.Error == PowerCut) {
    CutPower();
    // The counts up to the cut, and the kind of the call it came before.
    Seam.CutAt = Index(kind);
    // Written here because SIGKILL ends the process without running the exit handler.
    WriteCounts();
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached: SIGKILL cannot be caught
  }
  if (plan.Error == ShortTransfer || plan.Error == FillsUp) {
    // Half of 5 is 2, and a request of a single byte stays as it is, since halving it to 0 would
    // look like the end or a full disk.
    if (length != nullptr && *length >= 2) *length /= 2;
    Seam.FullNext = plan.Error == FillsUp;
    return 0;
  }
  // A call without a length has no bytes to count, so the plan fires without effect on it.
  if (plan.Error == ZeroTransfer) return length != nullptr ? ZeroTransfer : 0;
  // As a power switch or the kernel's OOM killer would: no handler runs, and
  // the call is never made.
  if (plan.Error == KilledBefore) ::kill(::getpid(), SIGKILL);
  return plan.Error;
}

void BeforeWrite(int handle, bool atPosition, std::uint64_t offset, std::size_t length) {
  Load();
  if (!Cutting() || length == 0) return;
  if (atPosition) {
    const int flags = ::fcntl(handle, F_GETFL);
    struct stat status {};
    if (flags < 0 || ::fstat(handle, &status) != 0) return;
    // An appending write lands at the end wherever the position stands. For other files the
    // position is asked for without moving it, and a pipe's failure means there is nothing to
    // record.
    const off_t at = (flags & O_APPEND) != 0 ? status.st_size : ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return;
    offset = static_cast<std::uint64_t>(at);
  }
  RecordChange(handle, offset, length);
}

void BeforeTruncate(int handle, std::uint64_t size) {
  Load();
  if (!Cutting()) return;
  struct stat status {};
  if (::fstat(handle, &status) != 0) return;
  const auto now = static_cast<std::uint64_t>(status.st_size);
  // Cutting 100 bytes to 40 records the 60 bytes from 40 on. Growing a file records no bytes, only
  // the old size to return to.
  RecordChange(handle, size, now > size ? now - size : 0);
}

void AfterSync(int handle) {
  Load();
  if (!Cutting()) return;
  FileId id;
  struct stat status {};
  if (!IdOf(handle, id, status)) return;
  PowerCutState& cut = Seam.Cut;
  if (S_ISDIR(status.st_mode)) {
    // A rename between two folders stays undoable until both are flushed, since either entry alone
    // could still be lost.
    std::erase_if(cut.Names, [&](NameUndo& undo) {
      if (undo.Folder == id) undo.FolderFlushed = true;
      if (undo.FromFolder == id) undo.FromFolderFlushed = true;
      const bool lasts = undo.FolderFlushed && undo.FromFolderFlushed;
      if (lasts && undo.Old >= 0) ::close(undo.Old);
      return lasts;
    });
    return;
  }
  std::erase_if(cut.Data, [&](const DataUndo& undo) { return undo.Id == id; });
  // No undo needs this description any more; the next change to the file opens a new one.
  std::erase_if(cut.Files, [&](const KeptFile& file) {
    if (!(file.Id == id)) return false;
    ::close(file.Handle);
    return true;
  });
}

void BeforeOpen(const char* path, int flags) {
  Load();
  DropPending();
  if (!Cutting()) return;
  PowerCutState& cut = Seam.Cut;
  struct stat status {};
  const bool exists = ::lstat(path, &status) == 0;
  if ((flags & O_CREAT) != 0 && !exists) {
    cut.PendingName = true;
    cut.Name.What = NameChange::Made;
    // Making a name touches one folder, so both ids are set to it and one flush is enough.
    cut.Name.Folder = cut.Name.FromFolder = FolderOf(path);
  }
  // What O_TRUNC cuts, read through a description kept for the file.
  if ((flags & O_TRUNC) != 0 && exists && ::stat(path, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size > 0) {
    // This handle only finds out which file it is; the bytes are read through the kept
    // description, which outlives it.
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (handle >= 0) {
      FileId id;
      const int kept = IdOf(handle, id, status) ? Kept(id, handle) : -1;
      const auto size = static_cast<std::uint64_t>(status.st_size);
      if (kept >= 0 && ReadAllAt(kept, cut.Truncated.Covered, 0, size)) {
        cut.Truncated.Id = id;
        cut.Truncated.SizeBefore = size;
        cut.PendingData = true;
      }
      ::close(handle);
    }
  }
  cut.HavePending = cut.PendingName || cut.PendingData;
}

void AfterOpen(const char* path, int handle) {
  PowerCutState& cut = Seam.Cut;
  if (!cut.HavePending) return;
  // A failed open made no name and cut nothing, so its records are dropped below.
  if (handle >= 0 && cut.PendingName) {
    cut.Name.Path = path;
    cut.Names.push_back(std::move(cut.Name));
  }
  if (handle >= 0 && cut.PendingData) cut.Data.push_back(std::move(cut.Truncated));
  cut.PendingName = false;
  DropPending();
}

void BeforeRename(const char* from, const char* to) {
  Load();
  DropPending();
  if (!Cutting()) return;
  PowerCutState& cut = Seam.Cut;
  cut.HavePending = cut.PendingName = true;
  cut.Name.What = NameChange::Renamed;
  cut.Name.Path = to;
  cut.Name.From = from;
  cut.Name.Folder = FolderOf(to);
  cut.Name.FromFolder = FolderOf(from);
  // Must happen before the rename, which takes the name away from the file now there.
  KeepOld(cut.Name, to);
}

void BeforeUnlink(const char* path) {
  Load();
  DropPending();
  if (!Cutting()) return;
  PowerCutState& cut = Seam.Cut;
  cut.HavePending = cut.PendingName = true;
  cut.Name.What = NameChange::Removed;
  cut.Name.Path = path;
  cut.Name.Folder = cut.Name.FromFolder = FolderOf(path);
  KeepOld(cut.Name, path);
}

void AfterNameChange(bool done) {
  PowerCutState& cut = Seam.Cut;
  if (done && cut.PendingName) {
    cut.Names.push_back(std::move(cut.Name));
    // Moving the record only copies the number in Old, so the source is reset and no longer
    // pending. DropPending would otherwise close the descriptor that Names now owns.
    cut.Name = {};
    cut.PendingName = false;
  }
  DropPending();
}

}  // namespace Os::SystemIo::Faults
