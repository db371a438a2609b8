#pragma once
// The journal of a copy into files: BASE-copy beside the destination's base
// ("vorla.dat-copy"), holding which folder it belongs to (device and inode)
// and what the base and the log were before: missing or empty (or, for the
// log, one kept as it is because it holds the log being copied already). The
// copy writes it before anything else, then the log and the base as
// LOG.copying and BASE.copying, renames the log into place and then the base,
// and removes the journal.
//
// A copy cut short is rolled back by the next opening of the base, wherever
// it was cut: its files go and the base and the log are missing or empty
// again, as they were. Nobody was told the copy was done, and the same copy
// run again makes it whole.
#include <cstdint>
#include <string>

#include "storage/journal/StepJournal.h"

namespace Storage::Journal {

std::string CopyJournalName(const std::string& base);

enum class Prior : std::uint8_t { Missing, Empty, Kept };

// A file the copy made put back as it was before it: removed where there was
// none, emptied where an empty one was. Gone already is done.
Status PutBack(const std::string& path, Prior before);

struct CopyRecord {
  Prior Base = Prior::Missing;
  Prior Log = Prior::Missing;
};

Status BeginCopyJournal(const std::string& base, const CopyRecord& record, HeldJournal& held);

// Failure's cause is ForeignJournal for a journal of another folder, or
// one this program did not make (Untrusted): it stays.
struct SettledCopy {
  Status Failure;
  bool Untrusted = false;
  bool Busy = false;    // a copy under way: left alone
  bool Undone = false;  // its files are gone again
};

// For every opening of the base: a copy cut short undone.
SettledCopy SettleCopy(const std::string& base, const std::string& log);

}  // namespace Storage::Journal
