#pragma once
// The ring's intents and the log's turn, steps 4 and 6 of a booking (see
// storage/journal/BookingJournal.h), through the desk's journal and the open
// base and log.
#include <cstdint>

#include "storage/journal/BookingIntent.h"
#include "storage/journal/BookingJournal.h"
#include "storage/Status.h"

namespace Storage::File {

// The booking's intent, flushed; a full ring first has the seats and
// entries it covers flushed, through the open base and log.
Status WriteIntent(Journal::BookingJournal& journal, Journal::Intent& intent, int base, int log);
// Waits for the log's turn; an entry cut short by a desk that died in its
// turn is put back out first (unless the log is as journal.Left says).
Status TakeLogTurn(Journal::BookingJournal& journal, int log);
// In the turn, before the entry: where it goes and the log's size then.
Status WriteLogPart(Journal::BookingJournal& journal, std::uint64_t writeAt, std::uint64_t logSize);
Status EndLogTurn(Journal::BookingJournal& journal);
// A booking that failed after its intent: its seat put back where it was
// written, flushed, then the intent emptied, flushed.
Status WithdrawIntent(Journal::BookingJournal& journal, int base, const Journal::Intent& intent,
                      bool seatWritten);

}  // namespace Storage::File
