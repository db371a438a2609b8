#pragma once
// The booking as a table of steps, in the order BookingJournal.h tells:
// each step's do, what a failure before the booking stands takes back of
// it, and how the settle of a plane completes it for an intent that a desk
// gone left. Book runs the table forward and, when a step fails, takes back
// the steps done in the reverse order; the settle of a plane's intents
// (IntentSettle.h) runs its recovery column in order.
#include <cstdint>
#include <span>
#include <string_view>

#include "storage/file/IntentSettle.h"
#include "storage/HomeTypes.h"
#include "storage/journal/BookingIntent.h"
#include "storage/Passenger.h"
#include "storage/Status.h"

namespace Storage::File {

struct FileHome;

// A booking under way, as its steps hand it on.
struct BookingRun {
  FileHome& Home;
  std::int64_t Index = 0;
  const Passenger& Who;
  Booking& Outcome;  // SoldOut once the record is read with no seat left
  Journal::Intent Wanted;     // the intent, as the steps fill it in
  bool SeatWritten = false;
};

struct BookingStep {
  std::string_view What;
  Status (*Do)(BookingRun& run);
  // What a failure of a later step takes back of this one, before the
  // booking stands; null: nothing (a read, a lock the next undo lets go
  // with it, or a step whose undo an earlier step's covers).
  void (*Undo)(BookingRun& run);
  // How the settle of a plane completes this step for an intent that
  // stands; null: nothing of it outlives its desk.
  Status (*Redo)(PlaneRedo& plane);
  // Done, the booking is made: a failure after it is told, nothing taken back.
  bool Stands = false;
};

std::span<const BookingStep> BookingSteps();

// The table run for one booking: the first failure told, after what was
// done is taken back; sold out, nothing written and the plane let go.
Status RunBooking(BookingRun& run);

}  // namespace Storage::File
