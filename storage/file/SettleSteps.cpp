/*
 * Settles what interrupted changes left in the journals beside a base, and gathers the lines that
 * tell of it. SettleJournals takes the import and the bookings itself, then hands the repair and
 * the copy to SettleCutShortSteps. Another base's import or booking journal is noted and the
 * settling goes on; for a repair or a copy the same finding ends it, as does a journal that could
 * not be settled.
 */
#include "storage/file/SettleSteps.h"

#include <cerrno>

#include "storage/file/BookingSettle.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/CopyJournal.h"
#include "storage/journal/RepairJournal.h"
#include "storage/PlaneRecord.h"
#include "storage/SystemFailure.h"
#include "text/DecimalText.h"

namespace Storage::File {

namespace {

// The line names the journal, whichever file of the step failed: it is what
// stays, and what an operator looks at.
Status Unsettled(const std::string& journal, const Status& failure, bool untrusted,
                 std::string_view what) {
  // Tested before the cause, so an untrusted journal gets its own line whatever failure came with
  // it.
  if (untrusted) return Journal::UntrustedLine(journal);
  if (failure.Why == Cause::ForeignJournal)
    return Failure(Cause::ForeignJournal,
                   ShownName(journal) +
                       ": records another base than the one beside it, so it is left "
                       "alone; remove it once you know it is not this base's");
  Status unsettled = SystemFailure(journal, failure.Error);
  unsettled.Detail += "; " + std::string(what) + " cut short could not be settled (" + journal +
                      " stays)";
  return unsettled;
}

}  // namespace

Status SettleCutShortSteps(const std::string& base, const std::string& log, std::string& notice) {
  notice.clear();
  const Journal::SettledRepair repair = Journal::SettleRepair(base);
  if (Failed(repair.Failure))
    return Unsettled(Journal::RepairJournalName(base), repair.Failure, repair.Untrusted,
                     "a repair");
  if (repair.Finished)
    notice = ShownName(base) + ": a repair cut short was finished; its partial record of " +
             Text::CountOf(repair.PieceBytes, "byte") + " is in " + Journal::BackupName(base);
  if (repair.Undone)
    notice = ShownName(base) + ": a repair cut short was undone; the base is unchanged";
  const Journal::SettledCopy copy = Journal::SettleCopy(base, log);
  if (Failed(copy.Failure))
    return Unsettled(Journal::CopyJournalName(base), copy.Failure, copy.Untrusted, "a copy");
  if (copy.Undone) {
    // The repair may have left its line already; the copy's then starts on a new one.
    if (!notice.empty()) notice += '\n';
    notice += ShownName(base) + ": a copy cut short was undone; copy it again";
  }
  return Done();
}

Status SettleJournals(const std::string& base, const std::string& log, SettledJournals& settled) {
  settled = {};
  // The line break goes before a text, never after it: "a" then "b" gives "a\nb".
  const auto line = [&](const std::string& text) {
    settled.Notice += (settled.Notice.empty() ? "" : "\n") + text;
  };
  const auto leftAlone = [&](const std::string& text) {
    settled.LeftAlone += (settled.LeftAlone.empty() ? "" : "\n") + text;
    line(text);
  };
  const Journal::Rollback rollback = Journal::RollBackAppend(base);
  // Must come before the Failed test, which would return and leave the bookings, repair and copy
  // unsettled.
  if (rollback.Failure.Why == Cause::ForeignJournal) {
    leftAlone(rollback.Failure.Detail);
  } else if (Failed(rollback.Failure)) {
    Status failure = rollback.Failure;
    failure.Detail +=
        ": an import cut short could not be undone (" + Journal::JournalName(base) + " stays)";
    return failure;
  }
  // Size is in bytes: 3 * RecordSize is told as 3 records.
  if (rollback.Cut)
    line(ShownName(base) + ": an import cut short was undone; the base is back to its " +
         Text::CountOf(rollback.Size / RecordSize, "record"));
  const SettledBookings bookings = SettleBookings(base, log);
  if (bookings.Failure.Why == Cause::ForeignJournal) {
    leftAlone(bookings.Failure.Detail);
  } else if (bookings.NeedsWriter) {
    // Turned into a flag and a line instead of a return, so the repair and copy are still settled.
    settled.NeedsWriter = true;
    line(bookings.Failure.Detail);
  } else if (Failed(bookings.Failure)) {
    return bookings.Failure;
  }
  // A string of its own, since SettleCutShortSteps clears the one it is given: settled.Notice
  // would lose the lines gathered above.
  std::string steps;
  if (Status failure = SettleCutShortSteps(base, log, steps); Failed(failure)) return failure;
  if (!steps.empty()) line(steps);
  return Done();
}

}  // namespace Storage::File
