/*
 * Settles an interrupted repair first and an interrupted copy second, stopping at the first that
 * reports an error. Errors become a Status through one shared helper, while work finished or
 * undone is told through notice. No state is kept between calls.
 */
#include "storage/SettleSteps.h"

#include <cerrno>

#include "storage/BaseJournal.h"
#include "storage/BookingJournal.h"
#include "storage/CopyJournal.h"
#include "storage/FileHomeParts.h"
#include "storage/RepairJournal.h"
#include "storage/SystemFailure.h"

namespace Base {

namespace {

// The two journal codes must be tested before SystemFailure, which would read them as errno
// values.
Status Unsettled(const std::string& journal, int error, std::string_view what) {
  if (error == UntrustedJournal) return JournalFailure(journal, error);
  if (error == ForeignJournal)
    return Failure(Cause::ForeignJournal,
                   ShownName(journal) +
                       ": records another base than the one beside it, so it is left "
                       "alone; remove it once you know it is not this base's");
  Status failure = SystemFailure(journal, error);
  failure.Detail += "; " + std::string(what) + " cut short could not be settled (" + journal +
                    " stays)";
  return failure;
}

}  // namespace

Status SettleCutShortSteps(const std::string& base, const std::string& log, std::string& notice) {
  notice.clear();
  const SettledRepair repair = SettleRepair(base);
  if (repair.Error != 0) return Unsettled(RepairJournalName(base), repair.Error, "a repair");
  if (repair.Finished)
    notice = ShownName(base) + ": a repair cut short was finished; its partial record of " +
             CountOf(repair.PieceBytes, "byte") + " is in " + BackupName(base);
  if (repair.Undone)
    notice = ShownName(base) + ": a repair cut short was undone; the base is unchanged";
  const SettledCopy copy = SettleCopy(base, log);
  // By now notice may already hold the repair's line, so a caller can get a failed Status and a
  // notice together.
  if (copy.Error != 0) return Unsettled(CopyJournalName(base), copy.Error, "a copy");
  if (copy.Undone) {
    // With a repair and a copy both settled, notice holds two lines, the repair's first.
    if (!notice.empty()) notice += '\n';
    notice += ShownName(base) + ": a copy cut short was undone; copy it again";
  }
  return Done();
}

}  // namespace Base
