#pragma once
// The rollback journal of an append to the base: BASE-journal beside it
// ("vorla.dat-journal"), holding the base's size and its trailing piece from
// before the append. It exists only while an append is under way, so one
// found at any other time belongs to an append that was cut short (a kill, a
// crash, a power cut): the base is put back as the journal says before anyone
// reads or writes it.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/Status.h"

namespace Storage::Journal {

constexpr std::string_view JournalSuffix = "-journal";

// A journal that records another base than the one at its side (copied with
// a folder, or crafted), or one this program did not make for this base (see
// TrustJournal), is not applied: its cause is ForeignJournal, and it stays.

// Whether the journal beside base, whose status is journal, may be one this
// program made for it: a regular file of one link that no other user may
// write, owned by the one running or by the base's owner, or, in a folder
// shared by a group, by one of the base's group where that group may write
// the base anyway; another user's file could make the one running change
// what only that one may. Done, or ForeignJournal with no line (the caller
// names the journal).
Status TrustJournal(const std::string& base, const struct stat& journal);
// The line for a journal TrustJournal refused: left alone, never applied.
Status UntrustedLine(const std::string& journal);

// The longest name of a file in a folder (NAME_MAX on Linux file systems).
constexpr std::size_t LongestName = 255;

// base's name with suffix, beside it; a base whose name is too long for the
// suffix gets a short name of the same suffix made from its own, so that any
// name a file system takes for a base has its journals.
std::string NameBeside(const std::string& base, std::string_view suffix);

std::string JournalName(const std::string& base);

// The mode a journal is made with (less the umask): never writable by users
// outside the group, or it would not be trusted (see TrustJournal).
constexpr unsigned JournalMode = 0664;

// The bytes after the last whole record of a base of this size, open as
// handle: what an append writes over, and a rollback puts back. A failure
// names base.
Status ReadPiece(const std::string& base, int handle, std::uint64_t size, std::string& piece);

// Writes the journal for an append to the base, whose size is size and whose
// trailing piece is piece, and whose first record (the first 35 bytes of
// first) the append writes at the last whole record's end; then flushes the
// journal and its folder. Only
// after this may the append begin. The journal stays open and locked as
// handle while the append runs, so that it is never taken for one cut short.
// A failure names the journal.
Status BeginAppend(const std::string& base, std::uint64_t size, const std::string& piece,
                std::string_view first, int& handle);

// Once the appended records are flushed: removes the journal, flushes the
// folder, so the append cannot be undone by a journal that comes back, and
// closes handle.
Status EndAppend(const std::string& base, int handle);

// Cuts the base open as handle back to the size the journal gave, the old
// trailing piece restored, and flushes it. The journal stays. A failure
// names base.
Status RestoreBase(const std::string& base, int handle, std::uint64_t size,
                   const std::string& piece);

// Failure's cause is ForeignJournal for a journal left alone, another base's
// or one this program did not make (Untrusted), with the line that says so;
// any other failure names the base.
struct Rollback {
  Status Failure;
  bool Untrusted = false;
  bool Found = false;        // a journal was there
  bool Busy = false;         // held by an append still running: left alone
  bool Cut = false;          // and the base was put back by it
  std::uint64_t Size = 0;    // the base's size afterwards, when Cut
};

// Applies a journal left by an append that was cut short, and removes it. No
// journal: nothing is done. Called before every use of the base.
Rollback RollBackAppend(const std::string& base);

}  // namespace Storage::Journal
