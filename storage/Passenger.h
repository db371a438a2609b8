#pragma once
// The passenger's three answers, as typed (code page 866 bytes), without
// their prompts, and the log entry a booking writes for them.
#include <string>

#include "storage/PlaneRecord.h"
#include "text/CountedString.h"

namespace Storage {

struct Passenger {
  Text::ShortText Name;
  Text::ShortText Passport;
  Text::ShortText SeatLabel;  // the seat as the passenger named it, not a count
};

// The seven CR LF lines of one entry (see PassengerEntry.h) for a booking of
// this plane: name, passport, the plane's number, destination and departure,
// the seat label and the line of hyphens.
std::string EntryText(const Passenger& passenger, const PlaneRecord& plane);

}  // namespace Storage
