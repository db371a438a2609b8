#pragma once
// The journal of a repair: BASE-repair beside the base ("vorla.dat-repair"),
// holding which base it belongs to (device and inode), its size before the
// repair and the trailing piece the repair cuts (at most 34 bytes). The
// repair writes it before anything else, then the copy of the base as
// BASE.bak.copying (flushed, with its folder), cuts the base, renames the
// copy over BASE.bak, and removes the journal.
//
// A repair cut short is settled by the next opening of the base: rolled
// forward once the base is cut, since the old backup may be gone by then and
// the copy holds the piece; rolled back before that, when only the copy is
// new. Either way nobody was told the repair was done, and a repair is the
// same however often it is made, so both ends are ones a repair may leave.
#include <cstdint>
#include <string>

#include "storage/journal/StepJournal.h"

namespace Storage::Journal {

std::string RepairJournalName(const std::string& base);
std::string BackupName(const std::string& base);

struct RepairRecord {
  std::uint64_t Device = 0;  // the base's
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;  // before the cut
  std::string Piece;       // its bytes after the last whole record
};

Status BeginRepairJournal(const std::string& base, const RepairRecord& record, HeldJournal& held);

// Failure's cause is ForeignJournal for a journal of another base, or one
// this program did not make (Untrusted): it stays.
struct SettledRepair {
  Status Failure;
  bool Untrusted = false;
  bool Busy = false;      // a repair under way: left alone
  bool Finished = false;  // rolled forward: the base cut, its copy the backup
  bool Undone = false;    // rolled back: nothing of it stays
  std::uint64_t PieceBytes = 0;
};

// For every opening of the base: a repair cut short finished or undone.
SettledRepair SettleRepair(const std::string& base);

}  // namespace Storage::Journal
