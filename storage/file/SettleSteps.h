#pragma once
// For every opening of a file base: a repair or a copy into files cut short
// is settled (see RepairJournal.h, CopyJournal.h) before anyone reads the
// base. notice then says what was done, for standard error; a journal of
// another base, or one that could not be settled, is a failure and stays.
#include <string>

#include "storage/Status.h"

namespace Storage::File {

Status SettleCutShortSteps(const std::string& base, const std::string& log, std::string& notice);

// What settling every journal beside a base found.
struct SettledJournals {
  // The journals left alone (another base's, not this program's own,
  // damaged), each with the line that says so: the base is read, never
  // changed, until an operator or a repair removes them.
  std::string LeftAlone;
  // One who may not write the booking journal found a booking there to
  // complete (its line is in Notice).
  bool NeedsWriter = false;
  // Every line for standard error, in the order of the journals: what was
  // left alone, and what was done.
  std::string Notice;
};
// The one settling of an opening, journal by journal: an import cut short
// undone, bookings completed (see storage/journal/BookingJournal.h), then
// a repair or a copy cut short (above). A journal that could not be settled
// is a failure and stays.
Status SettleJournals(const std::string& base, const std::string& log, SettledJournals& settled);

}  // namespace Storage::File
