#include "storage/journal/BaseJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/JournalCodec.h"
#include "storage/PlaneRecord.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

namespace {

// The journal: the magic, the old size (8 bytes, little-endian), the length
// of the old trailing piece and its bytes, then the base's device and inode
// when it was written and a digest of the last whole record before the
// append, then the first record the append writes (its length, at most 35,
// and its bytes), and a check of all that (8 bytes). The digest and the
// first record bind the journal to what the append leaves: the old records,
// then the first new one (or a part of it), whatever the device and inode
// are by now. Journals of the second form, without the first record, are
// bound by device, inode and digest as before; those of the first form, with
// nothing of the base, never.
constexpr char Magic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '3'};
constexpr char SecondMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '2'};
constexpr char FirstMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t FirstFixedLength = sizeof Magic + 8 + 1 + 8;
constexpr std::size_t SecondFixedLength = FirstFixedLength + 3 * 8;
constexpr std::size_t FixedLength = SecondFixedLength + 1;
constexpr std::size_t LongestJournal = FixedLength + 2 * RecordSize - 1;


struct JournalContent {
  bool Whole = false;
  std::uint64_t Size = 0;
  std::string Piece;
  bool Identified = false;  // the second form or the third
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Digest = 0;
  bool Bound = false;  // the third: the first record written is known
  std::string First;
};

bool HasMagic(std::string_view bytes, const char (&magic)[8]) {
  return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}

JournalContent Parse(std::string_view bytes) {
  JournalContent content;
  const bool third = HasMagic(bytes, Magic);
  const bool second = HasMagic(bytes, SecondMagic);
  const bool first = HasMagic(bytes, FirstMagic);
  const std::size_t fixed = third ? FixedLength : second ? SecondFixedLength : FirstFixedLength;
  if ((!first && !second && !third) || bytes.size() < fixed) return content;
  const std::uint64_t size = Get64(bytes.data() + sizeof Magic);
  const std::size_t pieceLength = static_cast<std::uint8_t>(bytes[sizeof Magic + 8]);
  if (pieceLength != size % RecordSize || bytes.size() < fixed + pieceLength) return content;
  std::size_t firstLength = 0;
  if (third) {
    firstLength = static_cast<std::uint8_t>(bytes[SecondFixedLength - 8 + pieceLength]);
    if (firstLength == 0 || firstLength > RecordSize) return content;
  }
  if (bytes.size() != fixed + pieceLength + firstLength) return content;
  if (!Sealed(bytes, third ? Magic : second ? SecondMagic : FirstMagic)) return content;
  content.Whole = true;
  content.Size = size;
  content.Piece = std::string(bytes.substr(sizeof Magic + 9, pieceLength));
  if (second || third) {
    const char* at = bytes.data() + sizeof Magic + 9 + pieceLength;
    content.Identified = true;
    content.Device = Get64(at);
    content.Inode = Get64(at + 8);
    content.Digest = Get64(at + 16);
  }
  if (third) {
    content.Bound = true;
    content.First = std::string(bytes.substr(SecondFixedLength - 7 + pieceLength, firstLength));
  }
  return content;
}

// A digest of the last whole record below size: what an append leaves as it
// was and a rollback restores against. 0 for a base of no whole record.
int DigestBelow(int handle, std::uint64_t size, std::uint64_t& digest) {
  digest = 0;
  const std::uint64_t whole = size - size % RecordSize;
  if (whole == 0) return 0;
  char record[RecordSize];
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(handle, record, RecordSize, whole - RecordSize);
  if (read.Error != 0) return read.Error;
  if (read.Done != RecordSize) return EIO;
  digest = Check({record, RecordSize});
  return 0;
}

// Whether the base open as handle holds what the append the journal
// records would have left: the old records (by the digest of the last), then
// from the old end either nothing, the old piece (nothing written yet), or
// the first new record or a start of it. A base restored from a backup, or
// another base under the same inode, is not the journal's, and one that is
// is the journal's though it is seen under another device number now. A
// journal of the second form is bound by device and inode as well; one of
// the first form names no base: anyone could have put it there, so it is not
// applied either. A base cut below the journal's records since is the
// journal's all the same; there is nothing left to put back.
int BelongsTo(const JournalContent& content, int handle, const struct stat& status, bool& ours) {
  ours = false;
  if (!content.Identified) return 0;
  if (!content.Bound && (static_cast<std::uint64_t>(status.st_dev) != content.Device ||
                         static_cast<std::uint64_t>(status.st_ino) != content.Inode))
    return 0;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t whole = content.Size - content.Piece.size();
  if (size < whole) {
    ours = true;
    return 0;
  }
  std::uint64_t digest = 0;
  if (const int error = DigestBelow(handle, content.Size, digest); error != 0) return error;
  if (digest != content.Digest) return 0;
  if (!content.Bound) {
    ours = true;
    return 0;
  }
  std::string after(static_cast<std::size_t>(std::min<std::uint64_t>(size - whole, RecordSize)),
                    '\0');
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(handle, after.data(), after.size(), whole);
  if (read.Error != 0) return read.Error;
  if (read.Done != after.size()) return EIO;
  ours = (after.size() <= content.First.size() &&
          content.First.compare(0, after.size(), after) == 0) ||
         (size == content.Size && after == content.Piece);
  return 0;
}

// A name removed from a folder is gone from the disk only once the folder is
// flushed too.
int Remove(const std::string& journal) {
  if (const int error = Os::SystemIo::Unlink(journal.c_str()); error != 0 && error != ENOENT)
    return error;
  return Os::SystemIo::SyncFolderOf(journal);
}

}  // namespace

std::string NameBeside(const std::string& base, std::string_view suffix) {
  const std::size_t slash = base.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // Room too for the temporary a journal is first made under (NAME.xxxxxx).
  constexpr std::size_t TemporaryRoom = 7;
  if (base.size() - start + suffix.size() + TemporaryRoom <= LongestName)
    return base + std::string(suffix);
  // Too long with the suffix: a name made from the base's own, the same for
  // every program, short enough for any file system.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(Check(std::string_view(base).substr(start))));
  return base.substr(0, start) + ".orvellan-" + digits + std::string(suffix);
}

std::string JournalName(const std::string& base) { return NameBeside(base, JournalSuffix); }

Status UntrustedLine(const std::string& journal) {
  return Failure(Cause::ForeignJournal,
                 ShownName(journal) +
                     ": was not made by this program for this base (another user's, "
                     "writable by others, or not a plain file of one link), so it is "
                     "left alone; remove it once you know it is not yours");
}

Status TrustJournal(const std::string& base, const struct stat& journal) {
  const Status untrusted = Failure(Cause::ForeignJournal);
  if (!S_ISREG(journal.st_mode) || journal.st_nlink != 1 || (journal.st_mode & S_IWOTH) != 0)
    return untrusted;
  if (journal.st_uid == ::geteuid()) return Done();
  struct stat owner {};
  if (Os::SystemIo::StatPath(base.c_str(), owner) != 0) return untrusted;
  if (journal.st_uid == owner.st_uid) return Done();
  const bool groupWrites = (owner.st_mode & S_IWGRP) != 0 && journal.st_gid == owner.st_gid;
  return groupWrites ? Done() : untrusted;
}

Status ReadPiece(const std::string& base, int handle, std::uint64_t size, std::string& piece) {
  const std::uint64_t whole = size - size % RecordSize;
  piece.assign(static_cast<std::size_t>(size - whole), '\0');
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(handle, piece.data(), piece.size(), whole);
  if (read.Error != 0) return SystemFailure(base, read.Error);
  if (read.Done != piece.size()) return SystemFailure(base, EIO);  // shrank under us
  return Done();
}

Status BeginAppend(const std::string& base, std::uint64_t size, const std::string& piece,
                   std::string_view first, int& handle) {
  const std::string name = JournalName(base);
  first = first.substr(0, RecordSize);
  if (first.empty()) return SystemFailure(name, EINVAL);
  handle = -1;
  // Which base this is: its identity and a digest of what it restores against.
  struct stat status {};
  std::uint64_t digest = 0;
  {
    const Os::SystemIo::Opened opened = Folder::OpenKeptStat(base, O_RDONLY | O_CLOEXEC, status);
    if (opened.Error != 0) return SystemFailure(name, opened.Error);
    const int error = DigestBelow(opened.Handle, size, digest);
    Os::SystemIo::Close(opened.Handle);
    if (error != 0) return SystemFailure(name, error);
  }
  std::string journal(Magic, sizeof Magic);
  Put64(journal, size);
  journal += static_cast<char>(piece.size());
  journal += piece;
  Put64(journal, static_cast<std::uint64_t>(status.st_dev));
  Put64(journal, static_cast<std::uint64_t>(status.st_ino));
  Put64(journal, digest);
  journal += static_cast<char>(first.size());
  journal += first;
  Seal(journal);

  // Made whole beside its name (created new, never through a link), locked,
  // then renamed: under the journal's own name a journal is always whole and
  // already locked by its append.
  Os::SystemIo::Beside fresh = Os::SystemIo::BeginBeside(name, JournalMode);
  int error = fresh.Error;
  if (error == 0) error = Os::SystemIo::LockWholeFile(fresh.Handle, true, false);
  if (error == 0) error = Os::SystemIo::WriteAt(fresh.Handle, journal, 0).Error;
  if (error != 0) {
    Os::SystemIo::AbandonBeside(fresh);
    return SystemFailure(name, error);
  }
  if (const int committed = Os::SystemIo::CommitBeside(fresh, true); committed != 0) {
    // Nothing is appended yet, so no journal is needed.
    Os::SystemIo::AbandonBeside(fresh);
    (void)Os::SystemIo::Unlink(name.c_str());
    return SystemFailure(name, committed);
  }
  handle = fresh.Handle;
  return Done();
}

Status EndAppend(const std::string& base, int handle) {
  // Removed while still locked: unlocked, it would pass for one cut short.
  const std::string name = JournalName(base);
  const int error = Remove(name);
  if (handle >= 0) Os::SystemIo::Close(handle);
  return error == 0 ? Done() : SystemFailure(name, error);
}

Status RestoreBase(const std::string& base, int handle, std::uint64_t size,
                   const std::string& piece) {
  const std::uint64_t whole = size - piece.size();
  int error = Os::SystemIo::Truncate(handle, whole);
  if (error == 0) error = Os::SystemIo::WriteAt(handle, piece, whole).Error;
  if (error == 0) error = Os::SystemIo::Sync(handle);
  return error == 0 ? Done() : SystemFailure(base, error);
}

namespace {

// What a rollback holds while it runs: the journal, and the base when there
// is one (-1: removed since, so the journal has nothing to act on).
struct Held {
  int Journal = -1;
  int Base = -1;
};

// The whole base is held first, against every program adding and every
// reader, so a rollback under way is what a reader waits for, never one it
// reads through. A failure here, as every one of the rollback's own, names
// the base.
Status HoldBase(const std::string& base, int& handle) {
  const Os::SystemIo::Opened opened = Folder::OpenKept(base, O_RDWR | O_CLOEXEC);
  if (opened.Error == ENOENT) return Done();
  if (opened.Error != 0) return SystemFailure(base, opened.Error);
  handle = opened.Handle;
  const int error =
      Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, Os::FileLock::ToDataEnd(0));
  return error == 0 ? Done() : SystemFailure(base, error);
}

// The journal's own lock is the append's while it runs, and goes with its
// process: one that cannot be had belongs to an append under way, not one
// cut short (busy). Held until the journal is gone, so two rollbacks never
// overlap. With the base held whole, though, no append is under way (an
// append holds the base's end from before its journal is made until it is
// gone) and no other rollback either: a lock on the journal then is another
// program's, of another kind, and does not make it one under way.
Status ClaimJournal(const std::string& base, const Held& held, bool& busy) {
  const int error = Os::SystemIo::LockWholeFile(held.Journal, true, false);
  if (error != EWOULDBLOCK) return error == 0 ? Done() : SystemFailure(base, error);
  busy = held.Base < 0;
  return Done();
}

// The journal is written and flushed before the first byte is appended, so
// one that is not whole (empty, torn by a crash while it was written) means
// the append never began: the base is as it was, and only the journal goes.
Status ReadJournal(const std::string& base, int handle, JournalContent& content) {
  char bytes[LongestJournal + 1];
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, sizeof bytes, 0);
  if (read.Error != 0) return SystemFailure(base, read.Error);
  content = Parse({bytes, read.Done});
  return Done();
}

// Puts the base open as handle back as the whole journal content says.
// Another base's journal (a folder copied by hand, or crafted) is never
// applied here: it stays, and the base is only read until it goes.
Status PutBack(const std::string& base, const JournalContent& content, int handle,
               Rollback& rollback) {
  struct stat status {};
  int error = Os::SystemIo::Status(handle, status);
  bool ours = true;
  if (error == 0) error = BelongsTo(content, handle, status, ours);
  if (error == 0 && !ours) return JournalLine(JournalName(base), OtherBaseSlot());
  if (error == 0 && !Os::SystemIo::HasWriteBit(status)) error = EACCES;
  if (error != 0) return SystemFailure(base, error);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Shorter than the old whole records: cut by someone else since; never
  // lengthened. Otherwise put back, also after a rollback cut short.
  if (size < content.Size - content.Piece.size()) return Done();
  rollback.Cut = size != content.Size;
  rollback.Size = content.Size;
  return RestoreBase(base, handle, content.Size, content.Piece);
}

Status RollBackHeld(const std::string& base, Held& held, Rollback& rollback) {
  if (Status holding = HoldBase(base, held.Base); Failed(holding)) return holding;
  if (Status claimed = ClaimJournal(base, held, rollback.Busy); Failed(claimed) || rollback.Busy)
    return claimed;
  // Removed, or replaced by the journal of a newer append, since our open:
  // not ours to apply.
  struct stat journal {};
  if (Os::SystemIo::Status(held.Journal, journal) != 0 || journal.st_nlink == 0) {
    rollback.Found = false;
    return Done();
  }
  // One that this program did not make for this base is never applied.
  if (Failed(TrustJournal(base, journal))) {
    rollback.Untrusted = true;
    return UntrustedLine(JournalName(base));
  }
  JournalContent content;
  if (Status read = ReadJournal(base, held.Journal, content); Failed(read)) return read;
  if (content.Whole && held.Base >= 0)
    if (Status put = PutBack(base, content, held.Base, rollback); Failed(put)) return put;
  const int removed = Remove(JournalName(base));
  return removed == 0 ? Done() : SystemFailure(base, removed);
}

}  // namespace

Rollback RollBackAppend(const std::string& base) {
  Rollback rollback;
  const std::string name = JournalName(base);
  const Os::SystemIo::Opened opened = Folder::OpenKept(name, O_RDONLY | O_CLOEXEC);
  if (opened.Error != 0) {
    if (opened.Error != ENOENT) rollback.Failure = SystemFailure(base, opened.Error);
    return rollback;
  }
  rollback.Found = true;
  Held held;
  held.Journal = opened.Handle;
  rollback.Failure = RollBackHeld(base, held, rollback);
  if (held.Base >= 0) Os::SystemIo::Close(held.Base);
  Os::SystemIo::Close(held.Journal);
  // The base was not put back, or not for good while its journal stays.
  if (Failed(rollback.Failure)) rollback.Cut = false;
  return rollback;
}

}  // namespace Storage::Journal
