#pragma once
// The forward settle of intents that desks gone left in the booking journal
// (see storage/journal/BookingJournal.h): a plane's intents completed under
// its claim, by the recovery column of the booking's steps
// (BookingSteps.h), and the opening's settle of the slots no desk holds. Failures carry their cause
// and errno, no line: Damaged or ForeignJournal for a slot left alone.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/journal/BookingIntent.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/EntryInLog.h"
#include "storage/Status.h"

namespace Storage::File {

// Under the plane's claim, held through the open base claimed, before its
// record is read: bookings of this plane that desks gone left are completed.
Status SettlePlane(Journal::BookingJournal& journal, int claimed, std::uint64_t index);

// One plane's intents, found in slots of desks gone, as its settle goes:
// through the journal and the base open as Journal and Base, under the
// plane's claim. Changed: the base was written, and is to be flushed.
struct PlaneRedo {
  int Journal = -1;
  int Base = -1;
  std::string Log;
  std::vector<Journal::Intent> OnPlane;
  bool Changed = false;
};

// The seat as the plane's intents leave it. A seat above every count they
// were read from is none they were read from: the journal records another
// base. A record cut since has no seat to lower.
Status RedoSeat(PlaneRedo& plane);
// In the log's turn: each entry not found past the text end its intent
// recorded goes to the log's end, in the order the intents were made.
Status RedoEntries(PlaneRedo& plane);

// An intent as the looks at the log read a booking (EntryInLog.h).
Journal::Slot AsSlot(const Journal::Intent& intent);

struct HeldSlot {
  std::uint64_t At = 0;
  std::vector<Journal::Intent> Intents;
  Status Left;  // why it is left alone, where it is
};

// For an opening: the slots of intents that no desk holds, each taken
// shared (a desk booking meanwhile may settle a plane of them too), settled
// plane by plane under the plane's claim, the base flushed, then emptied
// where no one else still shares them. Slots found recording another base
// are named in slots and left; left is why the first was, where no slot
// was left before.
Status SettleIntentSlots(int journal, const std::string& base, const std::string& log,
                         std::vector<HeldSlot>& held, std::string& slots, Status& left);

}  // namespace Storage::File
