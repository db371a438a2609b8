#pragma once
// The two steps that change the base and the passenger log. Each is whole
// and flushed, under locks held only while it writes, so any number of desks
// and companion commands may share one base folder. The screens call only
// these to change anything; what is asked on the screen stays theirs.
#include <cstdint>

#include "storage/PlaneRecord.h"
#include "text/CountedString.h"
#include "storage/TextFile.h"

namespace Base {

// The three answers typed for a passenger, without their prompts.
struct Passenger {
  Runtime::Text Name;
  Runtime::Text Passport;
  Runtime::Text Seat;
};

enum class BookingResult : std::uint8_t { Booked, SoldOut };

// Adds the plane at the true end of the open base, whole and flushed.
void CommitPlane(const PlaneRecord& plane);

// Opens the passenger log for one entry (created when missing) before the
// passenger is asked anything, so a log that cannot be written stops the
// booking then. Nothing is written yet.
void OpenLog(Runtime::TextFile& log);

// The end of a booking, as one step under the plane's exclusive claim: the
// record at index is read again; with no free seat left nothing is written
// to either file and the log is closed (SoldOut). Otherwise the entry goes
// whole to the log's true end and is flushed, and then the seat count read
// just now is lowered by one (its two bytes only) and flushed. The base is
// open; failures are left pending.
BookingResult CommitBooking(Runtime::TextFile& log, std::int64_t index,
                            const Passenger& passenger);

}  // namespace Base
